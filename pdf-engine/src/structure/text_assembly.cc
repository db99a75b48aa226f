#include "pdf_engine/text_assembly.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "pdf_engine/field_lines.h"
#include "pdf_engine/interpreter.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_resources.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/reading_layout.h"
#include "pdf_engine/security.h"
#include "pdf_engine/page_tables.h"
#include "pdf_engine/spans_text.h"

namespace vostrel::pdf {
namespace {

// Turns the spans of a page whose text mostly runs at a right angle into a
// frame where it runs left to right. /Rotate plays no part: it turns the
// display, not the content (a landscape page set turned is upright here).
// The turn it applied, if any. The form fields' spans turn with them.
std::optional<int> apply_rotated_frame(PdfDocument& doc, std::uint64_t page_index, std::vector<TextSpan>& spans,
                                       std::vector<TextSpan>& fields) {
  const std::optional<UprightFrame> frame = upright_frame_of(doc, page_index, spans);
  if (!frame) return std::nullopt;
  if (log_enabled(LogLevel::kDebug, target::kDocument)) {
    log_write(LogLevel::kDebug, target::kDocument,
              fmt::format("page {}: dominant text rotation {}\u00B0 \u2014 assembling text in rotated frame",
                          page_index, frame->turn == 270 ? -90 : frame->turn));
  }
  frame->turn_spans(spans);
  frame->turn_spans(fields);
  return frame->turn;
}

// Whether span `s` stands on the line of a text at baseline `y` and size
// `h`: each one's middle lies within the other's glyphs, a fifth of its size
// below its baseline to four fifths above.
bool on_line_of(const TextSpan& s, float y, float h) {
  const float sh = std::fabs(s.bbox.height);
  const auto within = [](float at, float base, float size) { return at >= base - 0.2f * size && at <= base + 0.8f * size; };
  return within(y + 0.3f * h, s.bbox.y, sh) && within(s.bbox.y + 0.3f * sh, y, h);
}

// Puts each upright field value into the page's ordered spans beside the
// text on its line (its label): after the last one left of it in reading
// order, else before the first one right of it. The column passes would
// read a column of values after the column of their labels. A value with
// no text on its line (a list's later rows) follows the last text above
// it; one with none above, or not upright, follows the page's text.
void place_field_values(std::vector<TextSpan>& spans, std::vector<TextSpan>& fields) {
  if (fields.empty()) return;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Each field's slot: the place in `spans` it goes before.
  struct Slot {
    std::size_t at;     // the place in `spans` it goes before
    bool below;         // none on its line: it goes after those that are
    std::size_t field;
  };
  std::vector<Slot> slots;
  std::vector<TextSpan> rest;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const TextSpan& f = fields[k];
    std::size_t after = kNone, before = kNone, above = kNone;
    if (f.rotation == 0.0f && std::isfinite(f.bbox.x) && std::isfinite(f.bbox.y) && std::isfinite(f.bbox.height)) {
      const float h = std::fabs(f.bbox.height);
      for (std::size_t i = 0; i < spans.size(); ++i) {
        const TextSpan& s = spans[i];
        if (!is_label_text(s) || !std::isfinite(s.bbox.x)) continue;
        if (!on_line_of(s, f.bbox.y, h)) {
          if (s.bbox.y > f.bbox.y) above = i;
          continue;
        }
        if (s.bbox.x + s.bbox.width <= f.bbox.x + 1.0f) {
          after = i;
        } else if (s.bbox.x >= f.bbox.x + f.bbox.width - 1.0f && before == kNone) {
          before = i;
        }
      }
    }
    const bool below = after == kNone && before == kNone;
    const std::size_t slot = after != kNone ? after + 1 : before != kNone ? before : above != kNone ? above + 1 : kNone;
    if (slot == kNone) {
      rest.push_back(std::move(fields[k]));
    } else {
      slots.push_back(Slot{slot, below, k});
    }
  }
  // Values at one slot: those on its line first, by their left edges, then
  // the others down the page.
  std::stable_sort(slots.begin(), slots.end(), [&](const Slot& a, const Slot& b) {
    if (a.at != b.at) return a.at < b.at;
    if (a.below != b.below) return !a.below;
    const Rect &ra = fields[a.field].bbox, &rb = fields[b.field].bbox;
    if (a.below && ra.y != rb.y) return ra.y > rb.y;
    return ra.x < rb.x;
  });
  std::vector<TextSpan> out;
  out.reserve(spans.size() + fields.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i <= spans.size(); ++i) {
    while (next < slots.size() && slots[next].at == i) out.push_back(std::move(fields[slots[next++].field]));
    if (i < spans.size()) out.push_back(std::move(spans[i]));
  }
  for (TextSpan& f : rest) out.push_back(std::move(f));
  spans = std::move(out);
  fields.clear();
}

}  // namespace

PdfResult<std::string> extract_page_text(PdfDocument& doc, std::uint64_t page_index, std::vector<TextSpan> spans,
                                         const TextAssemblyOptions& options) {
  if (content_locked(doc)) {
    log_write(LogLevel::kWarn, target::kDocument, "PDF is encrypted and could not be decrypted; returning empty text");
    return std::string();
  }
  // Tables are found in the frame of the whole page's text: a region whose
  // text runs otherwise would place them in another frame than its spans.
  const bool filtered = !options.exclusion_regions.empty() || options.region;
  std::optional<int> page_turn;
  if (options.detect_tables && filtered) {
    if (const auto frame = upright_frame_of(doc, page_index, spans)) page_turn = frame->turn;
  }
  if (!options.exclusion_regions.empty()) {
    spans = filter_spans_outside_regions(spans, options.exclusion_regions, options.exclusion_mode);
  }
  if (options.region) spans = filter_spans_in_region(spans, options.region->first, options.region->second);
  const std::shared_ptr<const StructTree> tree = cached_structure_tree(doc);
  // The span road sets values on their rows as the back-end reads them, so
  // that each joins its label's line (those that cannot be keep their
  // widget's box); the structure road reads them after the page's text, one
  // span a widget.
  std::vector<TextSpan> fields;
  if (tree) {
    fields = form_field_spans(doc, page_index);
  } else {
    ShownFields shown = shown_field_spans(doc, page_index);
    fields = std::move(shown.spans);
    for (TextSpan& f : shown.unplaced) fields.push_back(std::move(f));
  }
  const std::optional<int> turn = apply_rotated_frame(doc, page_index, spans, fields);
  std::vector<PdfTable> tables;
  // Tables of a turned page are found in the frame its spans are turned into.
  if (options.detect_tables && (!filtered || page_turn == turn))
    tables = detect_page_tables(doc, page_index, spans, options);
  // The span road reads the values beside their labels once the page's own
  // text is in order.
  if (tree || spans.empty()) {
    for (TextSpan& f : fields) spans.push_back(std::move(f));
    fields.clear();
  }

  if (spans.empty()) {
    auto page = get_page(doc, page_index);
    if (!page.ok()) return std::move(page).error();
    const PdfDictionary* dict = page->dict_view();
    if (dict == nullptr) return PdfError::parse_error(0, "Page is not a dictionary");
    bool annotation_road = check_page_text_resources(doc, *dict);
    if (!annotation_road) {
      const auto bytes = page_content_bytes(doc, page_index);
      annotation_road = bytes.ok() && !has_text_or_xobject_operators(**bytes);
    }
    if (annotation_road) {
      std::string text;
      annotation_text_spans(doc, page_index, text);
      return text;
    }
  }

  std::string text;
  if (tree) {
    ensure_structure_order_cached(doc, *tree);
    auto ordered = extract_text_by_structure_order(doc, page_index, spans, options.include_artifacts);
    if (!ordered.ok()) return std::move(ordered).error();
    text = std::move(*ordered);
  } else {
    apply_structure_actual_text(doc, page_index, spans);
    remove_table_duplicate_spans(spans, tables);
    order_page_columns(spans, tables, options.include_artifacts);
    place_field_values(spans, fields);
    repair_rtl_spans(spans);
    drop_non_finite_spans(spans);
    attach_script_spans(spans);
    text = assemble_page_lines(spans, tables);
  }
  return normalize_page_text(std::move(text), options);
}

}  // namespace vostrel::pdf
