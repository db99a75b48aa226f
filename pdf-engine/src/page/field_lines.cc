#include "pdf_engine/field_lines.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "pdf_engine/annotations.h"
#include "pdf_engine/interpreter.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_text_passes.h"
#include "pdf_engine/byte_text.h"
#include "pdf_engine/utf8_chars.h"

namespace vostrel::pdf {
namespace {

// A widget's text sits this far inside its border.
constexpr float kFieldPadding = 2.0f;
// Without the glyphs, a character is taken as half its size wide and a space
// as a little over a quarter, as in common text faces: wider spaces would
// read as gaps between table columns.
constexpr float kCharWidthShare = 0.5f;
constexpr float kSpaceWidthShare = 0.28f;
constexpr float kLeading = 1.15f;

bool is_blank(std::string_view s) { return text::trim_unicode_ws(s).empty(); }

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n' && text[i] != '\r') continue;
    out.push_back(text.substr(start, i - start));
    if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return out;
}

// A value pressed into less than this share of its width is not set as its
// widget shows it (a box turned on its side, text scrolled out of view):
// characters that thin would read as one text printed over itself.
constexpr float kMinWidthShare = 0.5f;
// A mark this short ("[x]" of a small check box) runs past its box instead.
constexpr std::size_t kMaxOverflowChars = 3;

// One line of a value, its characters spread from the box's left edge; none
// when it does not fit.
std::optional<TextSpan> placed_line(const TextSpan& field, std::string_view line, float baseline,
                                         float size) {
  TextSpan s = field;
  // Invalid bytes become U+FFFD, one advance each.
  s.text = encode_chars(decode_chars(line));
  s.advances.clear();
  float total = 0;
  for_each_char(s.text, [&](char32_t c) {
    s.advances.push_back((is_white_space_char(c) ? kSpaceWidthShare : kCharWidthShare) * size);
    total += s.advances.back();
  });
  const float room = field.bbox.width - 2 * kFieldPadding;
  if (!(room > 0) || total * kMinWidthShare > room) {
    if (s.advances.size() > kMaxOverflowChars || field.bbox.height > field.bbox.width) return std::nullopt;
  } else if (total > room) {
    for (float& a : s.advances) a *= room / total;
    total = room;
  }
  s.bbox = Rect{field.bbox.x + kFieldPadding, baseline, total, size};
  s.font_size = size;
  // A turned field's box runs along its own axes from its origin: the
  // line's offset from that origin turns with it.
  if (field.rotation != 0.0f) {
    const double a = static_cast<double>(field.rotation) * 3.14159265358979323846 / 180.0;
    const float c = static_cast<float>(std::round(std::cos(a))), n = static_cast<float>(std::round(std::sin(a)));
    const float dx = s.bbox.x - field.bbox.x, dy = s.bbox.y - field.bbox.y;
    s.bbox.x = field.bbox.x + dx * c - dy * n;
    s.bbox.y = field.bbox.y + dx * n + dy * c;
  }
  return s;
}

// The middle of a field's box on the page, its box turned with its text.
std::pair<float, float> field_middle(const TextSpan& f) {
  const Rect& r = f.bbox;
  if (f.rotation == 0.0f) return {r.x + r.width / 2, r.y + r.height / 2};
  const double a = static_cast<double>(f.rotation) * 3.14159265358979323846 / 180.0;
  const float c = static_cast<float>(std::cos(a)), n = static_cast<float>(std::sin(a));
  return {r.x + (r.width / 2) * c - (r.height / 2) * n, r.y + (r.width / 2) * n + (r.height / 2) * c};
}

// The places in /Annots of the page's password fields that hold a value or
// draw one: an empty one shows nothing, not its mask. `last` is the highest
// place asked about; the entries are read once.
std::unordered_set<std::size_t> filled_passwords(PdfDocument& doc, std::uint64_t page_index, std::size_t last) {
  std::unordered_set<std::size_t> out;
  const auto annots = read_page_annotations(doc, page_index, last + 1);
  if (!annots) return out;
  for (const PageAnnotation& a : annots->entries) {
    if (!a.usable || !a.password_field) continue;
    bool filled = a.field_value.state == AnnotationText::State::kText && !is_blank(a.field_value.text);
    if (!filled) {
      const std::optional<std::string> drawn = annotation_appearance_text(doc, a);
      filled = drawn && !is_blank(*drawn);
    }
    if (filled) out.insert(a.position);
  }
  return out;
}

// The baseline of the page's upright text left of a value's box whose
// glyphs' middle lies within the box's height, or half the value's size
// past it (the value's label): the one nearest the box's middle. A reader
// sees the value on that line.
std::optional<float> label_baseline(const std::vector<TextSpan>& spans, const Rect& box, float size) {
  std::optional<float> best;
  float best_off = 0;
  const float middle = box.y + box.height / 2;
  for (const TextSpan& s : spans) {
    if (!is_label_text(s) || !std::isfinite(s.bbox.y) || !(s.bbox.x + s.bbox.width <= box.x + 1.0f)) continue;
    const float mid = s.bbox.y + 0.3f * std::fabs(s.bbox.height);
    if (!(mid >= box.y - 0.5f * size && mid <= box.y + box.height + 0.5f * size)) continue;
    const float off = std::fabs(mid - middle);
    if (!best || off < best_off) {
      best = s.bbox.y;
      best_off = off;
    }
  }
  return best;
}

}  // namespace

ShownFields shown_field_spans(PdfDocument& doc, std::uint64_t page_index) {
  ShownFields out;
  std::vector<TextSpan> fields = form_field_spans(doc, page_index);
  if (fields.empty()) return out;
  const auto media = page_media_box(doc, page_index);
  const auto position_of = [](const TextSpan& f) {
    return static_cast<std::size_t>(f.sequence - kFormFieldSequenceBase);
  };
  std::optional<std::size_t> last_mask;
  for (const TextSpan& f : fields) {
    if (f.text == kPasswordFieldText && f.sequence >= kFormFieldSequenceBase) {
      last_mask = std::max(last_mask.value_or(0), position_of(f));
    }
  }
  const std::unordered_set<std::size_t> filled =
      last_mask ? filled_passwords(doc, page_index, *last_mask) : std::unordered_set<std::size_t>{};
  std::optional<std::vector<TextSpan>> page_spans;  // read at the first upright one-line value
  for (TextSpan& f : fields) {
    if (f.sequence < kFormFieldSequenceBase) continue;
    const std::size_t position = position_of(f);
    // The mask stands where the field does; its length tells nothing.
    if (f.text == kPasswordFieldText && filled.count(position) == 0) continue;
    const Rect& r = f.bbox;
    const auto [cx, cy] = field_middle(f);
    if (!std::isfinite(cx) || !std::isfinite(cy)) {
      out.unplaced.push_back(std::move(f));
      continue;
    }
    if (media.ok()) {
      const auto& m = *media;
      if (cx < std::min(m[0], m[2]) || cx > std::max(m[0], m[2]) || cy < std::min(m[1], m[3]) ||
          cy > std::max(m[1], m[3])) {
        out.unplaced.push_back(std::move(f));
        continue;
      }
    }
    const std::vector<std::string_view> lines = text_lines(f.text);
    std::vector<TextSpan> placed;
    bool fits = true;
    if (lines.size() == 1) {
      // One line stands in the middle of the box, as a reader draws it.
      const float size = std::min(f.font_size > 0 ? f.font_size : r.height, r.height);
      float baseline = r.y + r.height / 2 - 0.3f * size;
      // Only a box taller than two lines leaves its value's line in doubt.
      if (f.rotation == 0.0f && r.height >= 2 * size) {
        if (!page_spans) {
          auto got = extract_page_spans(doc, page_index);
          page_spans = got.ok() ? std::move(*got) : std::vector<TextSpan>{};
        }
        if (const auto at = label_baseline(*page_spans, r, size)) baseline = *at;
      }
      auto line = placed_line(f, lines[0], baseline, size);
      fits = line.has_value();
      if (line) placed.push_back(std::move(*line));
    } else {
      // Several run down from the top.
      const float size = f.font_size > 0 ? f.font_size : 10.0f;
      float baseline = r.y + r.height - kFieldPadding - size;
      for (std::string_view text : lines) {
        if (!is_blank(text)) {
          auto line = placed_line(f, text, baseline, size);
          fits = fits && line.has_value();
          if (line) placed.push_back(std::move(*line));
        }
        baseline -= kLeading * size;
      }
    }
    // A value that cannot be set whole stays a note.
    if (!fits || placed.empty()) {
      out.unplaced.push_back(std::move(f));
      continue;
    }
    for (TextSpan& line : placed) out.spans.push_back(std::move(line));
    out.positions.insert(position);
    if (f.rotation != 0.0f) out.turned.emplace_back(position, f.rotation);
  }
  return out;
}

}  // namespace vostrel::pdf
