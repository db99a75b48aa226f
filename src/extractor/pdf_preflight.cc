/*
 * Judges a PDF by decoding it under byte limits, in stages that can each end in a refusal: a scan
 * of the raw headers, a load whose object streams share one allowance, a size inventory of the
 * streams, the page count, then the page and CMap measurements. The order matters, because the
 * later stages read the loaded document and the page measurement also needs the inventory. A file
 * that neither load can read leaves early with success. The allowance, the document and the
 * inventory live in locals, so calls share nothing through them.
 */
#include "extractor/pdf_preflight.h"

#include <algorithm>

#include "extractor/pdf_preflight_internal.h"
#include "util/checked_math.h"

namespace vostrel::extractor {
namespace preflight {
namespace {

using pdf::BoundedDecode;
using pdf::PdfObject;
using Outcome = BoundedDecode::Outcome;


bool is_object_stream(const PdfObject& o) {
  const pdf::PdfStream* s = o.as_stream();
  if (!s) return false;
  const PdfObject* t = s->dict.get("Type");
  return t && t->is_name("ObjStm");
}

LoadResult result_of(const std::variant<pdf::WholeDocument, pdf::WholeLoadFailure>& r) {
  if (std::holds_alternative<pdf::WholeDocument>(r)) return LoadResult::kLoaded;
  return std::get<pdf::WholeLoadFailure>(r) == pdf::WholeLoadFailure::kOverCeiling ? LoadResult::kOverCeiling
                                                                                    : LoadResult::kUnreadable;
}

}  // namespace

LoadDecision decide_load(bool allowance_exceeded, LoadResult guarded, const std::function<LoadResult()>& plain_load) {
  using Next = LoadDecision::Next;
  const DocumentError over = size_limit("max_expanded_bytes", "object streams");
  // The flag is tested beside the load's result because the hook reports an overrun only through
  // it; the load itself may still come back as loaded.
  if (allowance_exceeded || guarded == LoadResult::kOverCeiling) return {Next::kRefuse, over};
  if (guarded == LoadResult::kLoaded) return {Next::kMeasure, {}};
  switch (plain_load()) {
    case LoadResult::kLoaded: return {Next::kRefuse, DocumentError::native_parser_error("pdf_unmeasurable")};
    // The plain load runs exactly on files the guarded one choked on, so it
    // has the same ceiling: an unbounded retry could exhaust memory, which no
    // crash guard catches.
    case LoadResult::kOverCeiling: return {Next::kRefuse, over};
    case LoadResult::kUnreadable: break;
  }
  return {Next::kPass, {}};
}

std::variant<pdf::WholeDocument, pdf::WholeLoadFailure> guarded_load(std::string_view bytes, uint64_t ceiling,
                                                                     bool& exceeded, std::optional<ObjectRef>* over) {
  uint64_t remaining = ceiling;
  exceeded = false;
  pdf::WholeLoadOptions options;
  // The hook refers to locals of guarded_load, so it must not be called after this function
  // returns. The allowance is spent across streams: with a ceiling of 1000, streams of 600 and 300
  // bytes leave 100, and one of 150 then sets `exceeded`.
  options.hook = [&remaining, &exceeded, over](ObjectRef id, const PdfObject& value) -> std::optional<PdfObject> {
    if (!is_object_stream(value)) return value;
    // Once over, the document is refused: later streams need no decoding.
    if (exceeded) return std::nullopt;
    const pdf::PdfStream& s = *value.as_stream();
    BoundedDecode d = pdf::decode_stream_within(s, remaining);
    if (d.outcome == Outcome::kOverCeiling) {
      exceeded = true;
      if (over) *over = id;
      return std::nullopt;
    }
    // A stream that does not decode goes back as it came and uses up none of the allowance.
    if (d.outcome == Outcome::kFailed) return value;
    remaining -= std::min(remaining, d.length);
    pdf::PdfDictionary dict = s.dict;
    // The new bytes are already decoded, so entries left here would make a reader decode them
    // again. preflight_pdf also takes a remaining Filter as the sign of an object stream that was
    // not expanded.
    dict.erase("Filter");
    dict.erase("DecodeParms");
    return PdfObject::stream(std::move(dict), pdf::SharedBytes(std::move(d.bytes)));
  };
  return pdf::load_whole_document(bytes, options);
}

std::vector<ObjectRef> page_content_ids(const pdf::WholeDocument& doc, ObjectRef page) {
  std::vector<ObjectRef> out;
  const PdfObject* p = doc.find(page);
  const pdf::PdfDictionary* d = p ? p->dict_view() : nullptr;
  const PdfObject* contents = d ? d->get("Contents") : nullptr;
  if (!contents) return out;
  const pdf::PdfArray* array = contents->as_array();
  if (const ObjectRef* r = contents->as_reference()) {
    const PdfObject* target = doc.find(*r);
    // The reference may lead to an array or straight to a stream. When the target is no array, or
    // is missing, the id itself is returned and the caller has to look it up.
    array = target ? target->as_array() : nullptr;
    if (!array) return {*r};
  }
  if (!array) return out;
  for (const PdfObject& e : *array) {
    // Direct elements have no id and are skipped; a stream listed twice is returned twice.
    if (const ObjectRef* r = e.as_reference()) out.push_back(*r);
  }
  return out;
}

bool has_form_subtype(const pdf::PdfStream& stream) {
  const PdfObject* s = stream.dict.get("Subtype");
  return s && s->is_name("Form");
}

DocResult<std::optional<std::string>> stream_bytes_within(const pdf::WholeDocument& doc, ObjectRef id,
                                                          uint64_t ceiling) {
  const PdfObject* o = doc.find(id);
  const pdf::PdfStream* s = o ? o->as_stream() : nullptr;
  if (!s) return std::optional<std::string>();
  BoundedDecode d = pdf::decode_stream_within(*s, ceiling);
  if (d.outcome == Outcome::kOverCeiling) return unexpected(size_limit("max_expanded_bytes", object_place(id)));
  if (d.outcome == Outcome::kFailed) return std::optional<std::string>(std::string(s->data.view()));
  return std::optional<std::string>(std::move(d.bytes));
}

DocResult<StreamFacts> stream_facts(ObjectRef id, const pdf::PdfStream& s, uint64_t ceiling, pdf::KeepBytes keep,
                                    bool content_test) {
  BoundedDecode d = pdf::decode_stream_within(s, ceiling, keep);
  if (d.outcome == Outcome::kOverCeiling) return unexpected(size_limit("max_expanded_bytes", object_place(id)));
  StreamFacts out;
  const bool stored = d.outcome == Outcome::kFailed;
  out.stored = stored;
  // `d.length` counts the whole decoded stream even when `keep` retains only part of it, so the
  // size does not depend on `keep`.
  out.size = stored ? s.data.size() : d.length;
  if (content_test) {
    std::optional<bool> content;
    if (stored) {
      content = looks_like_content(s.data.view());
    } else {
      // Equal sizes mean the kept bytes are the whole stream. Of 200000 decoded bytes with 65536
      // kept, the verdict may stay open, and only then is the stream decoded a second time.
      content = content_verdict(d.bytes, d.bytes.size() == d.length);
      if (!content) content = looks_like_content(pdf::decode_stream_within(s, ceiling, {}, d.length).bytes);
    }
    out.opaque = !*content;
  }
  // Moved last, because the content test above still reads these bytes.
  out.bytes = std::move(d.bytes);
  return out;
}

// Shows from the stored size alone that a stream fits the ceiling: with a ceiling of 2064000, up
// to 1000 stored bytes pass. False means only that this is not shown, and the caller then decodes.
// The division rounds down, which errs towards decoding.
bool decodes_under(const pdf::PdfStream& s, uint64_t ceiling) {
  // A lone Flate stage gives at most 1032 bytes an input byte (and its
  // recoveries read no more input); twice that leaves a margin.
  constexpr uint64_t kFlateBound = 2064;
  const PdfObject* filter = s.dict.get("Filter");
  if (!filter || !filter->is_name("FlateDecode") || s.dict.contains("DecodeParms")) return false;
  return s.data.size() <= ceiling / kFlateBound;
}

DocResult<Inventory> take_inventory(const pdf::WholeDocument& doc, uint64_t ceiling) {
  // Gathered before the loop below, which visits objects in the document's own order and must
  // already know which of them are page contents.
  StreamSet contents;
  for (ObjectRef page : doc.pages()) {
    for (ObjectRef id : page_content_ids(doc, page)) contents.insert(id);
  }
  Inventory out;
  uint64_t content_room = kKeptContentBytes;
  for (const auto& [id, o] : doc.objects()) {
    const pdf::PdfStream* s = o.as_stream();
    if (!s) continue;
    const PdfObject* parms = s->dict.get("DecodeParms");
    // Comes ahead of the decode below, so a stream refused for its row width costs no decoding
    // here.
    if (parms && parms->as_dictionary() && pdf::predictor_row_too_wide(*parms))
      return unexpected(size_limit("max_predictor_row_bits", object_place(id)));
    // Forms and page contents are measured again when drawn; of the others
    // only the bytes tell whether they are content, and their start nearly
    // always does: the rest is decoded only when it does not.
    const bool page_content = contents.count(id) != 0;
    const bool needs_bytes = !has_form_subtype(*s) && !page_content;
    // The state estimate reads the sizes of these whether drawn or not.
    const bool aux = s->dict.contains("N") || s->dict.contains("FunctionType");
    if (needs_bytes && !aux && decodes_under(*s, ceiling)) {
      // A stream put off here gets no size and no content verdict, so its absence from the other
      // tables is not an answer.
      out.undecoded.insert(id);
      continue;
    }
    const bool keeps_content = page_content && content_room > 0;
    // Streams under the content test keep a prefix, page contents are kept whole while room is
    // left, and the others yield only their length.
    const pdf::KeepBytes keep = needs_bytes     ? pdf::KeepBytes::first(kContentTestBytes)
                                : keeps_content ? pdf::KeepBytes::all()
                                                : pdf::KeepBytes::none();
    VOSTREL_ASSIGN_OR_RETURN(StreamFacts facts, stream_facts(id, *s, ceiling, keep, needs_bytes));
    out.stream_sizes[id] = facts.size;
    // The room is shared by the whole document and never wraps, since a body is subtracted only
    // when it fits. A body too large is passed over without closing the budget: with 2 MiB left,
    // one of 3 MiB is dropped and a later one of 1 MiB is still kept.
    if (keeps_content && !facts.stored && facts.bytes.size() <= content_room) {
      content_room -= facts.bytes.size();
      out.content_bytes.emplace(id, std::move(facts.bytes));
    }
    // Only streams that took the content test can land here; a form or page content missing from
    // the set has not been tested.
    if (facts.opaque) out.opaque_streams.insert(id);
  }
  return out;
}

}  // namespace preflight

DocResult<void> preflight_pdf(std::string_view bytes, uint64_t max_expanded_bytes, uint64_t max_blocks) {
  using namespace preflight;
  const uint64_t ceiling = max_expanded_bytes;
  // Works on the raw bytes, so a refusal here comes before any load has parsed the file.
  if (std::optional<DocumentError> refused = scan_object_headers(bytes)) return unexpected(std::move(*refused));

  bool exceeded = false;
  std::optional<ObjectRef> over;
  std::variant<pdf::WholeDocument, pdf::WholeLoadFailure> loaded = guarded_load(bytes, ceiling, exceeded, &over);
  const LoadDecision decision = decide_load(exceeded, result_of(loaded), [&] {
    pdf::WholeLoadOptions plain;
    plain.allowance = ceiling;
    // Only the outcome of this load is used and its document is dropped, because even a success
    // ends in a refusal.
    return result_of(pdf::load_whole_document(bytes, plain));
  });
  if (decision.next == LoadDecision::Next::kRefuse) {
    // The hook's id names the stream that ran over, a closer place than the general one in
    // decide_load's error.
    if (exceeded && over) return unexpected(size_limit("max_expanded_bytes", object_place(*over)));
    return unexpected(decision.error);
  }
  if (decision.next == LoadDecision::Next::kPass) return {};
  // std::get cannot throw here: kMeasure follows only from kLoaded, which result_of gives only for
  // a WholeDocument.
  const pdf::WholeDocument& doc = std::get<pdf::WholeDocument>(loaded);

  // An object stream still filtered was never expanded; one whose data did
  // not decode (damage, no usable key) is left for the engine to judge.
  for (const auto& [id, o] : doc.objects()) {
    if (is_object_stream(o) && o.as_stream()->dict.contains("Filter") && !doc.unexpanded_object_streams().count(id))
      return unexpected(size_limit("max_expanded_bytes", object_place(id)));
  }

  VOSTREL_ASSIGN_OR_RETURN(const Inventory inventory, take_inventory(doc, ceiling));
  // The limit itself is allowed: a max_blocks of 500 admits 500 pages and refuses 501.
  if (doc.pages().size() > max_blocks)
    return unexpected(size_limit("max_blocks", std::to_string(doc.pages().size()) + " pages"));
  VOSTREL_TRY(measure_pages(doc, ceiling, inventory));
  return measure_cmaps(doc, ceiling);
}

}  // namespace vostrel::extractor
