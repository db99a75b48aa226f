/*
 * Finds the CMYK output profile of a document by going through the catalog's /OutputIntents in
 * order. The first entry whose profile has four components, decodes and parses is used. An entry
 * that fails is passed over, with a report or warning if loading, decoding or parsing went wrong,
 * so one broken intent does not hide a later good one. The result is null when none fits.
 */
#include "document/internal.h"
#include "pdf_engine/page_resources.h"

namespace vostrel::pdf {

using internal::state;
namespace {

std::shared_ptr<const IccProfile> compute(PdfDocument& doc) {
  auto cat = catalog(doc);
  if (!cat.ok()) return nullptr;
  const PdfDictionary* cd = cat->dict_view();
  if (!cd || cd->empty()) return nullptr;
  const PdfObject* oi = cd->get("OutputIntents");
  if (!oi) return nullptr;
  auto intents = resolve_object(doc, *oi);
  if (!intents.ok() || !intents->as_array()) return nullptr;
  for (const auto& element : *intents->as_array()) {
    auto intent = resolve_object(doc, element);
    if (!intent.ok()) {
      report_degraded("load_output_intent_entry", intent.error());
      continue;
    }
    const PdfDictionary* id = intent->dict_view();
    if (!id || id->empty()) continue;
    const PdfObject* dop = id->get("DestOutputProfile");
    if (!dop) continue;
    auto profile = resolve_object(doc, *dop);
    if (!profile.ok()) {
      report_degraded("load_output_intent_profile", profile.error());
      continue;
    }
    const PdfStream* ps = profile->as_stream();
    if (!ps) continue;
    const PdfObject* nv = ps->dict.get("N");
    // /N is the number of colour components, so RGB (3) and grey (1) profiles are passed over
    // before any decoding.
    if (!nv || !nv->as_integer() || *nv->as_integer() != 4) continue;
    // Decoded under the profile's own object number, so an encrypted
    // document's profile is decrypted with the right key.
    const ObjectRef* r = dop->as_reference();
    auto bytes = r ? decode_stream(doc, *profile, r->id, r->generation) : decode_stream_data(*profile, nullptr, 0, 0);
    if (!bytes.ok()) {
      report_degraded("decode_output_intent_profile", bytes.error());
      continue;
    }
    // Parsing is told to expect four components, in line with the check on /N.
    if (auto icc = parse_icc_profile(std::move(bytes).value(), 4)) return std::make_shared<const IccProfile>(std::move(*icc));
    NURVI_PDF_LOG(LogLevel::kWarn, target::kRoot, "skipping invalid CMYK output profile",
              {{"operation", std::string("parse_output_intent_profile")},
               {"error_code", std::string("invalid_icc_profile")}});
  }
  return nullptr;
}

}  // namespace

// `compute` is handed over as a callable and runs only when `output_intent` invokes it.
std::shared_ptr<const IccProfile> load_output_intent_profile(PdfDocument& doc) {
  return state(doc).notes.output_intent([&] { return compute(doc); });
}

}  // namespace vostrel::pdf
