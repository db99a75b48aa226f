#include "pdf_engine/page.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "document/internal.h"
#include "pdf_engine/float_util.h"

namespace vostrel::pdf {

using internal::state;
namespace {

// An Integer or Real (references resolved), as f32.
std::optional<float> box_number(PdfDocument& doc, const PdfObject* v) {
  if (v == nullptr) return std::nullopt;
  const PdfObject resolved = resolve_indirect_reference(doc, *v);
  if (const std::int64_t* i = resolved.as_integer()) return static_cast<float>(*i);
  if (const double* d = resolved.as_real()) return to_f32(*d);
  return std::nullopt;
}

// An Integer's low 32 bits as signed; a Real truncated and saturated; 0 for
// anything else.
std::int32_t rotate_value(PdfDocument& doc, const PdfDictionary& page) {
  const PdfObject* v = page.get("Rotate");
  if (v == nullptr) return 0;
  const PdfObject resolved = resolve_indirect_reference(doc, *v);
  if (const std::int64_t* i = resolved.as_integer())
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*i)));
  if (const double* d = resolved.as_real()) return saturating_cast<std::int32_t>(*d);
  return 0;
}

// Lenient box: as far as the array reaches, with 0 0 612 792 for what is
// missing or not a number.
Rect lenient_box(PdfDocument& doc, const PdfArray& a) {
  const float defaults[4] = {0, 0, 612, 792};
  float v[4];
  for (std::size_t i = 0; i < 4; ++i) v[i] = box_number(doc, a.get(i)).value_or(defaults[i]);
  return Rect{v[0], v[1], v[2] - v[0], v[3] - v[1]};
}

PageGeometry read_geometry(PdfDocument& doc, const PdfDictionary& pd) {
  PageGeometry g{Rect{0, 0, 612, 792}, std::nullopt, rotate_value(doc, pd)};
  auto box_array = [&](std::string_view key) -> std::optional<PdfObject> {
    const PdfObject* v = pd.get(key);
    if (v == nullptr) return std::nullopt;
    PdfObject resolved = resolve_indirect_reference(doc, *v);
    if (resolved.as_array() == nullptr) return std::nullopt;
    return resolved;
  };
  // A box of no area holds no text a reader could see: it is no usable box,
  // as the renderer already treats it.
  if (auto media = box_array("MediaBox")) {
    const Rect box = lenient_box(doc, *media->as_array());
    if (box.width != 0 && box.height != 0) g.media_box = box;
  }
  if (auto crop = box_array("CropBox")) g.crop_box = lenient_box(doc, *crop->as_array());
  return g;
}

}  // namespace

std::shared_ptr<const std::string> PageContentCache::get(std::uint64_t page) {
  PoisonGuard lock = lock_or_recover(mu_);
  if (auto hit = pages_.get(page)) return *hit;
  return nullptr;
}

void PageContentCache::put(std::uint64_t page, std::shared_ptr<const std::string> content) {
  PoisonGuard lock = lock_or_recover(mu_);
  pages_.insert(page, std::move(content));
}

std::uint32_t reduce_rotation(std::int64_t rotate) {
  std::int64_t r = rotate % 360;
  if (r < 0) r += 360;
  return r % 90 == 0 ? static_cast<std::uint32_t>(r) : 0;
}

std::shared_ptr<const Page> internal::make_page(PdfDocument& doc, std::uint64_t index, PdfObject object,
                                                std::optional<ObjectRef> ref) {
  auto page = std::make_shared<Page>();
  page->index = index;
  page->ref = ref;
  page->geometry = read_geometry(doc, *object.dict_view());
  page->rotation = reduce_rotation(page->geometry.rotate);
  page->object = std::move(object);
  return page;
}

PdfResult<std::shared_ptr<const std::string>> page_content(PdfDocument& doc, const Page& page) {
  internal::DocumentState& st = state(doc);
  if (auto hit = st.page_content.get(page.index)) return hit;
  NURVI_PDF_TRY(initialize_encryption(doc));
  const PdfObject* contents = page.dict().get("Contents");
  const bool blank = contents == nullptr || contents->is_null();
  NURVI_PDF_ASSIGN_OR_RETURN(std::string bytes, decode_page_content(doc, page.object, page.index));
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  // Blank pages are decided anew on every call.
  if (blank) return shared;
  NURVI_PDF_LOG(LogLevel::kTrace, target::kDocument, "retrieved page content data",
                {{"page", page.index}, {"bytes", std::uint64_t{shared->size()}}});
  st.page_content.put(page.index, shared);
  return shared;
}

std::shared_ptr<const std::string> cached_page_content(PdfDocument& doc, std::uint64_t index) {
  return state(doc).page_content.get(index);
}

void keep_page_content(PdfDocument& doc, std::uint64_t index, std::shared_ptr<const std::string> content) {
  if (content) state(doc).page_content.put(index, std::move(content));
}

PdfResult<std::string> decode_page_content(PdfDocument& doc, const PdfObject& page,
                                           std::optional<std::uint64_t> page_index) {
  const PdfDictionary* pd = page.dict_view();
  const PdfObject* c = pd ? pd->get("Contents") : nullptr;
  if (c == nullptr || c->is_null()) {
    NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument,
                  fmt::format("Page {} has no /Contents (blank page)", page_index.value_or(0)));
    return std::string();
  }
  state(doc).page_content_decodes.fetch_add(1, std::memory_order_relaxed);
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

PageWorkCounts page_work_counts(const PdfDocument& doc) {
  const internal::DocumentState& st = state(doc);
  return PageWorkCounts{st.page_tree_walks.load(std::memory_order_relaxed),
                        st.page_content_decodes.load(std::memory_order_relaxed)};
}

}  // namespace vostrel::pdf
