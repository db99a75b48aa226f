/*
 * Builds Page records and reads what they show. make_page resolves the box and rotation entries of
 * a page dictionary once, then derives the geometry and the reduced rotation from them, so later
 * readers need no document access for those. page_box interprets the stored entries under
 * whichever reading its caller picks. page_content serves decoded content from the cache in the
 * document state; on a miss it sets up encryption, decodes, charges the bytes to the memory meter
 * if there is one, and stores the result. decode_page_content does the decoding alone, with
 * neither cache nor charge.
 */
#include "pdf_engine/page.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "document/internal.h"
#include "pdf_engine/float_util.h"

namespace vostrel::pdf {

using internal::state;
namespace {

// An Integer or Real, as f32.
std::optional<float> box_number(const PdfObject& v) {
  if (const std::int64_t* i = v.as_integer()) return static_cast<float>(*i);
  if (const double* d = v.as_real()) return to_f32(*d);
  return std::nullopt;
}

// An Integer's low 32 bits as signed; a Real truncated and saturated; 0 for
// anything else.
std::int32_t rotate_value(const PdfObject& v) {
  // The casts through unsigned types drop the high bits without signed overflow: 4294967386 (2^32
  // + 90) gives 90, and -90 stays -90.
  if (const std::int64_t* i = v.as_integer())
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*i)));
  if (const double* d = v.as_real()) return saturating_cast<std::int32_t>(*d);
  return 0;
}

// Nothing is returned for a missing key or a value that is not an array, which page_box then
// reports as no box. The array's full length is kept although at most four items are copied,
// because some readings demand four or more items and one demands exactly four.
std::optional<PageBoxEntry> box_entry(PdfDocument& doc, const PdfDictionary& pd, std::string_view key) {
  const PdfObject* v = pd.get(key);
  if (v == nullptr) return std::nullopt;
  const PdfObject resolved = resolve_indirect_reference(doc, *v);
  const PdfArray* a = resolved.as_array();
  if (a == nullptr) return std::nullopt;
  PageBoxEntry entry;
  entry.size = a->size();
  // An item may itself be a reference. Resolving it here lets page_box work without the document.
  for (std::size_t i = 0; i < 4 && i < a->size(); ++i) entry.items[i] = resolve_indirect_reference(doc, *a->get(i));
  return entry;
}

// Lenient boxes: a box of no area holds no text a reader could see, so it
// is no usable media box, as the renderer already treats it.
constexpr BoxReading kLenientMediaBox{BoxItems::kLetterForMissing, false, true};
// Differs from the media box in the last flag: a crop box of no area is still returned and ends up
// in the geometry.
constexpr BoxReading kLenientCropBox{BoxItems::kLetterForMissing, false, false};

// Both corners are narrowed to float before the subtraction. The lenient readings do not reorder
// corners, so a box written [612 0 0 792] gives x 612 and width -612.
Rect as_rect(const BoxCorners& c) {
  const auto x0 = static_cast<float>(c.x0), y0 = static_cast<float>(c.y0);
  return Rect{x0, y0, static_cast<float>(c.x1) - x0, static_cast<float>(c.y1) - y0};
}

// Decoded content with the charge for it, so the bytes are charged exactly
// as long as any cache or reader holds them.
struct ChargedContent {
  std::string text;
  MeterCharge charge;
};

// Without a usable media box the page is 612 by 792 (US Letter); without a crop box the field
// stays empty. The rotation is kept unreduced here, so 450 stays 450 while make_page stores 90 in
// Page::rotation.
PageGeometry read_geometry(const Page& page) {
  PageGeometry g{Rect{0, 0, 612, 792}, std::nullopt, rotate_value(page.rotate_entry)};
  if (auto media = page_box(page, PageBoxName::kMediaBox, kLenientMediaBox)) g.media_box = as_rect(*media);
  if (auto crop = page_box(page, PageBoxName::kCropBox, kLenientCropBox)) g.crop_box = as_rect(*crop);
  return g;
}

}  // namespace

// Null means a miss. The shared pointer is copied under the lock, so the text outlives whatever
// later happens to the cache entry.
std::shared_ptr<const std::string> PageContentCache::get(std::uint64_t page) {
  PoisonGuard lock = lock_or_recover(mu_);
  if (auto hit = pages_.get(page)) return *hit;
  return nullptr;
}

void PageContentCache::put(std::uint64_t page, std::shared_ptr<const std::string> content) {
  PoisonGuard lock = lock_or_recover(mu_);
  pages_.insert(page, std::move(content));
}

// Fills four values by the chosen reading, then tests the area, then reorders the corners if
// asked. Nothing returned covers an absent entry, one the reading rejects, and a box without area
// where area is needed.
std::optional<BoxCorners> page_box(const Page& page, PageBoxName name, const BoxReading& reading) {
  const std::optional<PageBoxEntry>& entry = name == PageBoxName::kMediaBox ? page.media_box_entry : page.crop_box_entry;
  if (!entry) return std::nullopt;
  double v[4];
  switch (reading.items) {
    // Each bad item is replaced on its own: [10 20 /A 500] reads as 10, 20, 612, 500.
    case BoxItems::kLetterForMissing: {
      constexpr float kLetter[4] = {0, 0, 612, 792};
      for (std::size_t i = 0; i < 4; ++i) v[i] = box_number(entry->items[i]).value_or(kLetter[i]);
      break;
    }
    // Items past the fourth are ignored, but a shorter array is rejected as a whole.
    case BoxItems::kZeroForNonNumbers:
      if (entry->size < 4) return std::nullopt;
      for (std::size_t i = 0; i < 4; ++i) v[i] = box_number(entry->items[i]).value_or(0.0f);
      break;
    // The strictest reading: one item too many, or one that is no finite number, rejects the box.
    // Values stay doubles instead of passing through float.
    case BoxItems::kFiniteNumbers:
      if (entry->size != 4) return std::nullopt;
      for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<double> n = entry->items[i].number();
        if (!n || !std::isfinite(*n)) return std::nullopt;
        v[i] = *n;
      }
      break;
  }
  // Only equal coordinates count as no area, so the test works before reordering: [612 0 0 792]
  // passes, [5 0 5 792] does not.
  if (reading.need_area && (v[0] == v[2] || v[1] == v[3])) return std::nullopt;
  if (reading.normalise) return BoxCorners{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
  return BoxCorners{v[0], v[1], v[2], v[3]};
}

// The remainder keeps the sign of the input, hence the correction: -90 becomes 270 and 450 becomes
// 90. A value that is no quarter turn, such as 45, becomes 0.
std::uint32_t reduce_rotation(std::int64_t rotate) {
  std::int64_t r = rotate % 360;
  if (r < 0) r += 360;
  return r % 90 == 0 ? static_cast<std::uint32_t>(r) : 0;
}

// The object must be a dictionary, since its view is used unchecked; the callers test this
// beforehand.
std::shared_ptr<const Page> internal::make_page(PdfDocument& doc, std::uint64_t index, PdfObject object,
                                                std::optional<ObjectRef> ref) {
  auto page = std::make_shared<Page>();
  page->index = index;
  page->ref = ref;
  const PdfDictionary& pd = *object.dict_view();
  page->media_box_entry = box_entry(doc, pd, "MediaBox");
  page->crop_box_entry = box_entry(doc, pd, "CropBox");
  if (const PdfObject* r = pd.get("Rotate")) page->rotate_entry = resolve_indirect_reference(doc, *r);
  // Reads the three entries set above, so it has to follow them.
  page->geometry = read_geometry(*page);
  page->rotation = reduce_rotation(page->geometry.rotate);
  // pd points into object, so the move waits until the last read through it.
  page->object = std::move(object);
  return page;
}

// An error from the encryption set-up or from decoding is returned and nothing is cached, so the
// next call tries again.
PdfResult<std::shared_ptr<const std::string>> page_content(PdfDocument& doc, const Page& page) {
  internal::DocumentState& st = state(doc);
  if (auto hit = st.page_content.get(page.index)) return hit;
  NURVI_PDF_TRY(initialize_encryption(doc));
  const PdfObject* contents = page.dict().get("Contents");
  // The same test by which decode_page_content returns an empty string. An empty array is not
  // blank in this sense, and its empty text is cached.
  const bool blank = contents == nullptr || contents->is_null();
  NURVI_PDF_ASSIGN_OR_RETURN(std::string bytes, decode_page_content(doc, page.object, page.index));
  std::shared_ptr<const std::string> shared;
  if (const std::shared_ptr<MemoryMeter>& meter = st.meter) {
    // Taken before bytes is moved from, as the charge below needs the same number.
    const std::uint64_t size = bytes.size();
    if (!meter->try_charge(size)) {
      // Read as blank, not cached: the rest of the document still fits.
      doc.damage().record(Damage(DamageKind::kLimitReached, DamageSeverity::kLost)
                              .on_page(page.index)
                              .under_limit("document_memory_ceiling")
                              .because(fmt::format("page content of {} bytes passes the document's memory "
                                                   "ceiling of {} bytes ({} held)",
                                                   size, meter->ceiling(), meter->held())));
      return std::make_shared<const std::string>();
    }
    auto held = std::make_shared<ChargedContent>(ChargedContent{std::move(bytes), MeterCharge(meter, size)});
    // The pointer addresses the text but shares ownership of the whole ChargedContent, so the
    // charge lasts until the last holder lets go.
    shared = std::shared_ptr<const std::string>(held, &held->text);
  } else {
    shared = std::make_shared<const std::string>(std::move(bytes));
  }
  // Blank pages are decided anew on every call.
  if (blank) return shared;
  NURVI_PDF_LOG(LogLevel::kTrace, target::kDocument, "retrieved page content data",
                {{"page", page.index}, {"bytes", std::uint64_t{shared->size()}}});
  st.page_content.put(page.index, shared);
  return shared;
}

// Looks in the cache alone and does not decode; null when the page is not there.
std::shared_ptr<const std::string> cached_page_content(PdfDocument& doc, std::uint64_t index) {
  return state(doc).page_content.get(index);
}

// A null pointer is dropped, because get uses null to mean a miss.
void keep_page_content(PdfDocument& doc, std::uint64_t index, std::shared_ptr<const std::string> content) {
  if (content) state(doc).page_content.put(index, std::move(content));
}

// /Contents may be a stream reference, an array given directly or by reference, or another direct
// object. A failure of a single stream is returned to the caller, while a failed array part is
// recorded and skipped. The page index serves logs and damage entries only.
PdfResult<std::string> decode_page_content(PdfDocument& doc, const PdfObject& page,
                                           std::optional<std::uint64_t> page_index) {
  const PdfDictionary* pd = page.dict_view();
  const PdfObject* c = pd ? pd->get("Contents") : nullptr;
  if (c == nullptr || c->is_null()) {
    NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument,
                  fmt::format("Page {} has no /Contents (blank page)", page_index.value_or(0)));
    return std::string();
  }
  // Counted after the blank test and before any decoding, so blank pages do not count and failed
  // decodes do.
  state(doc).page_content.count_decode();
  // Declared out here because parts may point into it during the loop below.
  PdfObject array_holder;
  const PdfArray* parts = c->as_array();
  if (const ObjectRef* r = c->as_reference()) {
    NURVI_PDF_ASSIGN_OR_RETURN(array_holder, load_object(doc, *r));
    parts = array_holder.as_array();
    if (parts == nullptr) return decode_stream(doc, array_holder, r->id, r->generation);
  } else if (parts == nullptr) {
    return decode_stream_data(*c, nullptr, 0, 0);
  }
  // A bad part of an array costs only that part: the rest of the page still
  // draws. Every part ends with a line break so no operator runs across two.
  std::string out;
  for (const PdfObject& part : *parts) {
    if (part.is_null()) continue;
    PdfResult<std::string> bytes = part.as_reference() ? decode_stream(doc, *part.as_reference())
                                                       : decode_stream_data(part, nullptr, 0, 0);
    if (!bytes.ok()) {
      if (log_enabled(LogLevel::kWarn, target::kRoot)) {
        std::vector<LogField> fields{{"operation", std::string("decode_optional_page_content")},
                                     {"page_index", page_index.value_or(0)}};
        append_error_fields(fields, bytes.error());
        log_write_fields(LogLevel::kWarn, target::kRoot, "skipping corrupt optional page content stream",
                         std::move(fields));
      }
      doc.damage().record(Damage(DamageKind::kPageContentLost, DamageSeverity::kLost)
                              .on_object(part.as_reference()
                                             ? std::optional<ObjectRef>(*part.as_reference())
                                             : std::nullopt)
                              .on_page(page_index)
                              .because("content stream not decoded: " + bytes.error().message()));
      continue;
    }
    out += *bytes;
    out += '\n';
  }
  return out;
}

// A walk counts once a page tree root has been found, even if collecting from it then fails.
PageWorkCounts page_work_counts(const PdfDocument& doc) {
  const internal::DocumentState& st = state(doc);
  return PageWorkCounts{st.pages.walks(), st.page_content.decodes()};
}

}  // namespace vostrel::pdf
