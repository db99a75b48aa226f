#include "page/page_caches.h"
#include "pdf_engine/page_access.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/content_numbers.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/font_cache.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_cache.h"
#include "pdf_engine/page_resources.h"
#include "pdf_engine/placed_pdf.h"
#include "pdf_engine/security.h"
#include "pdf_engine/span_extraction.h"
#include "pdf_engine/span_postprocess.h"

namespace vostrel::pdf {

namespace {

// The "failed after content decode failure" and "fallback font encoding"
// reports share their fields.
void warn_page_operation(std::string_view message, std::string_view operation, std::uint64_t page_index,
                         const PdfError& error) {
  if (!log_enabled(LogLevel::kWarn, target::kRoot)) return;
  std::vector<LogField> fields{{"operation", std::string(operation)}, {"page_index", page_index}};
  append_error_fields(fields, error);
  log_write_fields(LogLevel::kWarn, target::kRoot, std::string(message), std::move(fields));
}

// The page's content for a text run; a decoding failure is reported before
// it is returned.
PdfResult<std::shared_ptr<const std::string>> text_page_content(PdfDocument& doc, const Page& page) {
  auto content = page_content(doc, page);
  if (!content.ok())
    warn_page_operation("page text extraction failed after content decode failure", "decode_page_content",
                        page.index, content.error());
  return content;
}

// The character run: the content through the interpreter, then the last
// pending run flushed.
PdfStatus run_char_interpreter(TextExtractionState& state, std::string_view content) {
  PdfStatus ran = process_content_stream(state, content);
  if (!ran.ok()) return ran;
  return flush_tj_span_buffer(state);
}

// Gives the state the page's resources and fonts; a font failure is logged
// and the run goes on with the fallback encoding.
void load_page_fonts(PdfDocument& doc, std::uint64_t page_index, const PdfDictionary& page,
                     TextExtractionState& state) {
  const PdfObject* res = page.get("Resources");
  if (res == nullptr) return;
  state.resources = *res;
  state.document = &doc;
  PdfStatus loaded = load_font_resource(doc, *res, state.fonts);
  if (!loaded.ok()) warn_page_operation("using fallback font encoding", "load_page_fonts", page_index, loaded.error());
}

}  // namespace

PdfResult<std::shared_ptr<const std::string>> page_content_bytes(PdfDocument& doc, std::uint64_t page_index) {
  NURVI_PDF_TRY(initialize_encryption(doc));
  NURVI_PDF_ASSIGN_OR_RETURN(std::shared_ptr<const Page> page, load_page(doc, page_index));
  return page_content(doc, *page);
}

PdfResult<std::int32_t> page_rotation(PdfDocument& doc, std::uint64_t page_index) {
  NURVI_PDF_ASSIGN_OR_RETURN(std::shared_ptr<const Page> page, load_page(doc, page_index));
  return static_cast<std::int32_t>(page->rotation);
}

PdfResult<PageGeometry> page_geometry(PdfDocument& doc, std::uint64_t page_index) {
  NURVI_PDF_ASSIGN_OR_RETURN(std::shared_ptr<const Page> page, load_page(doc, page_index));
  return page->geometry;
}

PdfResult<std::vector<TextSpan>> extract_raw_page_spans(PdfDocument& doc, std::uint64_t page_index,
                                                        const TextExtractionConfig& config) {
  if (content_locked(doc)) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
                  "PDF is encrypted and could not be decrypted; returning no spans");
    return std::vector<TextSpan>{};
  }
  NURVI_PDF_ASSIGN_OR_RETURN(std::shared_ptr<const Page> page, load_page(doc, page_index));
  const PdfDictionary* pd = &page->dict();
  if (check_page_text_resources(doc, *pd)) {
    NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument, "skipping page text extraction",
                  {{"page_index", page_index}, {"reason", std::string("no /Font resources and no Form XObjects")}});
    return std::vector<TextSpan>{};
  }
  NURVI_PDF_ASSIGN_OR_RETURN(std::shared_ptr<const std::string> content, text_page_content(doc, *page));
  const std::string& bytes = *content;
  if (!has_text_or_xobject_operators(bytes)) {
    NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument, "skipping page text extraction",
                  {{"page_index", page_index},
                   {"content_bytes", std::uint64_t{bytes.size()}},
                   {"reason", std::string("content stream has no BT and no Do operator")}});
    return std::vector<TextSpan>{};
  }
  TextExtractionState state(config);
  state.document = &doc;
  state.content_sources.front() = PageStream{page_index};
  load_page_fonts(doc, page_index, *pd, state);
  PageCaches& caches = page_caches(doc);
  caches.span_runs.fetch_add(1, std::memory_order_relaxed);
  NURVI_PDF_ASSIGN_OR_RETURN(std::vector<TextSpan> spans, extract_text_spans(state, bytes));
  if (state.actual_text_mcids.empty())
    caches.actual_text_mcids.erase(page_index);
  else
    caches.actual_text_mcids.put(page_index, std::move(state.actual_text_mcids));
  return spans;
}

namespace {

// The page's raw spans: those the running-text index kept for this turn,
// else a run of the interpreter, whose summary the index keeps.
PdfResult<std::vector<TextSpan>> take_raw_page_spans(PdfDocument& doc, std::uint64_t page_index) {
  PageCaches& caches = page_caches(doc);
  std::optional<KeptRawPage> kept = caches.kept_raw_spans.take(page_index);
  keep_page_content(doc, page_index, kept ? std::move(kept->content) : nullptr);
  if (kept) return std::move(kept->spans);
  NURVI_PDF_ASSIGN_OR_RETURN(std::vector<TextSpan> raw, extract_raw_page_spans(doc, page_index, {}));
  note_margin_summary(doc, page_index, raw);
  return raw;
}

}  // namespace

PdfResult<std::vector<TextSpan>> extract_page_spans(PdfDocument& doc, std::uint64_t page_index) {
  PageCaches& caches = page_caches(doc);
  if (auto hit = caches.spans.get(page_index)) return std::vector<TextSpan>(*hit);
  NURVI_PDF_ASSIGN_OR_RETURN(std::vector<TextSpan> raw, take_raw_page_spans(doc, page_index));
  NURVI_PDF_ASSIGN_OR_RETURN(std::vector<TextSpan> spans, postprocess_page_spans(doc, page_index, std::move(raw)));
  caches.spans.put(page_index, std::make_shared<const std::vector<TextSpan>>(spans));
  return spans;
}

PdfResult<std::vector<TextSpan>> extract_page_spans_unmarked(PdfDocument& doc, std::uint64_t page_index) {
  // Marked spans differ only in what words never read: artifact kinds and
  // character positions.
  if (auto hit = page_caches(doc).spans.get(page_index)) return std::vector<TextSpan>(*hit);
  NURVI_PDF_ASSIGN_OR_RETURN(std::vector<TextSpan> raw, take_raw_page_spans(doc, page_index));
  return postprocess_page_spans(doc, page_index, std::move(raw), RunningText::kUnmarked);
}

std::unordered_set<std::uint32_t> content_actual_text_mcids(PdfDocument& doc, std::uint64_t page_index) {
  return page_caches(doc).actual_text_mcids.get(page_index).value_or(std::unordered_set<std::uint32_t>{});
}

TextRunCounts text_run_counts(PdfDocument& doc) {
  const PageCaches& caches = page_caches(doc);
  return TextRunCounts{caches.span_runs.load(std::memory_order_relaxed),
                       caches.char_runs.load(std::memory_order_relaxed)};
}

PdfResult<std::shared_ptr<const std::vector<TextChar>>> extract_page_chars(PdfDocument& doc,
                                                                           std::uint64_t page_index) {
  PageCaches& caches = page_caches(doc);
  if (auto hit = caches.chars.get(page_index)) return hit;
  std::vector<TextChar> chars;
  // Without a key the content is ciphertext: interpreting it gives noise, so
  // the page has no characters, as it has no spans.
  const bool locked = content_locked(doc);
  if (!locked) {
    NURVI_PDF_ASSIGN_OR_RETURN(std::shared_ptr<const Page> page, load_page(doc, page_index));
    const PdfDictionary* pd = &page->dict();
    NURVI_PDF_ASSIGN_OR_RETURN(std::shared_ptr<const std::string> content, text_page_content(doc, *page));
    const std::string& bytes = *content;
    if (has_text_or_xobject_operators(bytes)) {
      TextExtractionState state{TextExtractionConfig{}};
      state.document = &doc;
      state.span_mode = false;
      state.keep_placed_pdf_text = check_placed_pdf_duplicates(bytes);
      state.content_sources.front() = PageStream{page_index};
      load_page_fonts(doc, page_index, *pd, state);
      caches.char_runs.fetch_add(1, std::memory_order_relaxed);
      NURVI_PDF_TRY(run_char_interpreter(state, bytes));
      chars = std::move(state.chars);
    }
    order_page_chars(chars);
  }
  auto shared = std::make_shared<const std::vector<TextChar>>(std::move(chars));
  caches.chars.put(page_index, shared);
  return shared;
}

namespace {

// Line order: finite y before the rest; rounded y descending; x ascending
// with non-finite x last.
struct LineKey {
  bool finite_y = false;
  std::int32_t rounded_y = 0;
  bool finite_x = false;
  float x = 0;
};

bool line_key_less(const LineKey& a, const LineKey& b) {
  if (a.finite_y != b.finite_y) return a.finite_y;
  if (a.finite_y && a.rounded_y != b.rounded_y) return a.rounded_y > b.rounded_y;
  if (a.finite_x != b.finite_x) return a.finite_x;
  return a.finite_x && a.x < b.x;
}

// The positions of `keys` in stable sorted order. Sorting small keys and
// moving each character once afterwards gives the order a stable sort of
// the characters themselves gives, without moving them log n times.
template <class Key, class Less>
std::vector<std::size_t> stable_order(const std::vector<Key>& keys, Less less) {
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Content is mostly shown in reading order already.
  if (std::is_sorted(keys.begin(), keys.end(), less)) return order;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return less(keys[a], keys[b]); });
  return order;
}

}  // namespace

void order_page_chars(std::vector<TextChar>& chars) {
  if (chars.empty()) return;
  const std::size_t before = chars.size();
  std::vector<LineKey> line_keys;
  line_keys.reserve(before);
  for (const TextChar& c : chars) {
    LineKey k;
    k.finite_y = std::isfinite(c.bbox.y);
    if (k.finite_y) k.rounded_y = saturating_round<std::int32_t>(c.bbox.y);
    k.finite_x = std::isfinite(c.bbox.x);
    k.x = c.bbox.x;
    line_keys.push_back(k);
  }
  OverlapMemory memory;
  std::vector<TextChar> kept;
  kept.reserve(before);
  for (std::size_t i : stable_order(line_keys, line_key_less))
    if (dedupe_overlapping_chars(memory, chars[i])) kept.push_back(std::move(chars[i]));
  NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument,
                fmt::format("Deduplicated {} overlapping characters ({} -> {} chars)", before - kept.size(), before,
                            kept.size()));
  if (kept.size() < 2) {
    chars = std::move(kept);
    return;
  }
  std::vector<std::array<float, 2>> positions;
  positions.reserve(kept.size());
  for (const TextChar& c : kept) positions.push_back({c.bbox.y, c.bbox.x});
  const auto by_position = [](const std::array<float, 2>& a, const std::array<float, 2>& b) {
    if (const auto o = compare_f32(a[0], b[0]); o != 0) return o > 0;  // NaN first
    return compare_f32(a[1], b[1]) < 0;                                // NaN last
  };
  chars.clear();
  for (std::size_t i : stable_order(positions, by_position)) chars.push_back(std::move(kept[i]));
}

namespace {

// The spans an appearance stream shows, in content order; none when it
// shows no text or anything on the way cannot be read.
std::optional<std::vector<TextSpan>> appearance_spans(PdfDocument& doc, const ObjectRef& nref,
                                                      const std::unordered_set<std::string>& ocg_names,
                                                      bool shows_text_only = false) {
  auto stream = load_object(doc, nref);
  if (!stream.ok() || stream->dict_view() == nullptr) return std::nullopt;
  auto bytes = decode_stream(doc, *stream, nref.id, nref.generation);
  if (!bytes.ok() || !has_text_or_xobject_operators(*bytes)) return std::nullopt;
  // A mark drawn as a path (a radio button's dot) often sits in an empty
  // text object: without a show operator or a Form its fonts are not loaded.
  if (shows_text_only) {
    const std::string_view b = *bytes;
    const bool shows = b.find("Tj") != std::string_view::npos || b.find("TJ") != std::string_view::npos ||
                       b.find('\'') != std::string_view::npos || b.find('"') != std::string_view::npos ||
                       b.find("Do") != std::string_view::npos;
    if (!shows) return std::nullopt;
  }
  TextExtractionState state{TextExtractionConfig{}};
  if (!ocg_names.empty()) state.hidden_oc_names = HiddenGroupNames(ocg_names.begin(), ocg_names.end());
  const PdfObject* res = stream->dict_view()->get("Resources");
  if (res == nullptr) return std::nullopt;
  PdfObject resources = *res;
  if (const ObjectRef* rr = res->as_reference()) {
    if (auto loaded = load_object(doc, *rr); loaded.ok()) resources = std::move(*loaded);
  }
  state.resources = resources;
  state.document = &doc;
  (void)load_font_resource(doc, resources, state.fonts);
  auto spans = extract_text_spans(state, *bytes);
  if (!spans.ok() || spans->empty()) return std::nullopt;
  return std::move(*spans);
}

std::optional<std::string> joined_text(const std::vector<TextSpan>& spans) {
  std::string joined;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += spans[i].text;
  }
  if (text::trim_unicode_ws(joined).empty()) return std::nullopt;
  return joined;
}

}  // namespace

std::optional<PdfObject> normal_appearance_entry(PdfDocument& doc, const PdfDictionary& annotation) {
  if (annotation.empty()) return std::nullopt;
  const PdfObject* ap_entry = annotation.get("AP");
  if (ap_entry == nullptr) return std::nullopt;
  const PdfResult<PdfObject> ap = resolve_object(doc, *ap_entry);
  if (!ap.ok()) return std::nullopt;
  const PdfDictionary* apd = ap->dict_view();
  if (apd == nullptr || apd->empty()) return std::nullopt;
  const PdfObject* n = apd->get("N");
  if (n == nullptr) return std::nullopt;
  return PdfObject(*n);
}

std::optional<std::string> appearance_stream_spans(PdfDocument& doc, const PdfDictionary& annotation,
                                                   const std::unordered_set<std::string>& ocg_names) {
  const auto n = normal_appearance_entry(doc, annotation);
  const ObjectRef* nref = n ? n->as_reference() : nullptr;
  if (nref == nullptr) return std::nullopt;
  const auto spans = appearance_spans(doc, *nref, ocg_names);
  return spans ? joined_text(*spans) : std::nullopt;
}

std::optional<std::string> appearance_state_text(PdfDocument& doc, const PdfDictionary& annotation,
                                                 std::string_view state) {
  const auto n = normal_appearance_entry(doc, annotation);
  if (!n) return std::nullopt;
  const PdfResult<PdfObject> states = resolve_object(doc, *n);
  if (!states.ok()) return std::nullopt;
  const PdfDictionary* d = states->as_dictionary();
  if (d == nullptr) return std::nullopt;
  const PdfObject* entry = d->get(state);
  const ObjectRef* sref = entry ? entry->as_reference() : nullptr;
  if (sref == nullptr) return std::nullopt;
  const auto spans = appearance_spans(doc, *sref, {}, true);
  return spans ? joined_text(*spans) : std::nullopt;
}

std::vector<AppearanceRow> appearance_text_rows(PdfDocument& doc, const PdfDictionary& annotation) {
  std::vector<AppearanceRow> rows;
  const auto n = normal_appearance_entry(doc, annotation);
  const ObjectRef* nref = n ? n->as_reference() : nullptr;
  if (nref == nullptr) return rows;
  const auto spans = appearance_spans(doc, *nref, {});
  if (!spans) return rows;
  // Where each row stands in the form's box, from its bottom edge.
  float low = NAN, high = NAN;
  if (auto stream = load_object(doc, *nref); stream.ok() && stream->dict_view() != nullptr) {
    const PdfObject* b = stream->dict_view()->get("BBox");
    const PdfObject box = b ? resolve_indirect_reference(doc, *b) : PdfObject();
    if (const PdfArray* a = box.as_array(); a != nullptr && a->size() == 4) {
      const auto number = [](const PdfObject& v) {
        if (const auto* i = v.as_integer()) return static_cast<float>(*i);
        if (const auto* r = v.as_real()) return static_cast<float>(*r);
        return NAN;
      };
      low = std::fmin(number((*a)[1]), number((*a)[3]));
      high = std::fmax(number((*a)[1]), number((*a)[3]));
    }
  }
  // Spans on about one baseline are one row; rows run down the box. A box
  // shows no more rows than this: past it each span would be matched
  // against every row found.
  constexpr std::size_t kMaxAppearanceRows = 256;
  struct Found {
    float baseline;
    std::string text;
    float size;  // the largest of its spans'
  };
  std::vector<Found> found;
  for (const TextSpan& s : *spans) {
    if (text::trim_unicode_ws(s.text).empty() || !std::isfinite(s.bbox.y)) continue;
    const float tolerance = 0.5f * std::fabs(s.bbox.height);
    auto it = std::find_if(found.begin(), found.end(), [&](const Found& r) {
      return std::fabs(r.baseline - s.bbox.y) <= tolerance;
    });
    if (it == found.end()) {
      if (found.size() == kMaxAppearanceRows) break;
      found.push_back(Found{s.bbox.y, s.text, std::fabs(s.bbox.height)});
    } else {
      it->text += ' ';
      it->text += s.text;
      it->size = std::fmax(it->size, std::fabs(s.bbox.height));
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return total_order_f32(a.baseline, b.baseline) > 0; });
  for (Found& r : found) {
    float share = NAN;
    if (high - low > 0) share = std::clamp((r.baseline - low) / (high - low), 0.0f, 1.0f);
    // The box clips what is drawn past it (a list's rows below its last
    // shown one): a row whose letters, up to seven tenths of its size above
    // its baseline and a fifth below, lie wholly outside shows nothing.
    const bool clipped =
        high - low > 0 && (r.baseline + 0.7f * r.size < low || r.baseline - 0.2f * r.size > high);
    rows.push_back(AppearanceRow{std::string(text::trim_unicode_ws(r.text)), share, clipped});
  }
  return rows;
}

}  // namespace vostrel::pdf
