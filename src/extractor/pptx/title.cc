/*
 * Picks the shape that serves as a slide's title and describes it for the design record.
 * select_slide_title flattens the shapes and goes over the list for a title placeholder with text,
 * then, if there is none, again for the best shape that is_title_candidate admits. The choice
 * points into the caller's records, which must outlive it until title_design has turned it into
 * JSON.
 */
#include "extractor/pptx/title.h"

#include <unicode/uchar.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "util/utf8.h"

namespace vostrel::pptx {
namespace {

// Maps a double onto a signed integer ordered as IEEE 754 totalOrder.
int64_t total_order_key(double v) {
  // Negative doubles grow in bit pattern as they fall in value, so all bits but the sign are
  // flipped. -0.0 becomes -1, just below 0 for +0.0, and NaN gets a fixed place too, which keeps
  // comparisons consistent.
  const int64_t bits = std::bit_cast<int64_t>(v);
  return bits < 0 ? bits ^ std::numeric_limits<int64_t>::max() : bits;
}

// Covers more than decimal digits: Roman numeral characters and fractions such as ½ count as well.
bool is_numeric(char32_t c) {
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

json::Value ratio(int64_t value, int64_t divisor) {
  if (divisor == 0) return nullptr;
  // Rounds to three decimals: 1234567 of 9144000 gives 0.135.
  const double r = std::round(static_cast<double>(value) / static_cast<double>(divisor) * 1000) / 1000;
  if (!std::isfinite(r)) return nullptr;
  return r;
}

}  // namespace

void flatten_shapes(const std::vector<ShapeRecord>& records, std::vector<const ShapeRecord*>& out) {
  // Group nesting is bounded by the part tree's depth limit.
  for (const ShapeRecord& r : records) {
    // Groups enter the list too, so its users have to test `kind` themselves.
    out.push_back(&r);
    flatten_shapes(r.children, out);
  }
}

bool is_title_candidate(int64_t slide_height, const ShapeRecord& record) {
  if (record.kind == ShapeKind::kGroup || record.text.empty()) return false;
  if (utf8::count_scalars(record.text) > kMaxHeuristicTitleChars) return false;
  // With a slide height of 6858000 the limit is 1714500: a top edge exactly there passes, one unit
  // lower does not.
  if (!(0.25 * static_cast<double>(slide_height) >= static_cast<double>(record.y))) return false;
  int qualifying = 0;
  const std::string_view text(record.text);
  // Keeps page and section numbers out: "12" has no qualifying character and "3. A" only one,
  // while "1. Go" has two.
  for (size_t pos = 0; pos < text.size() && qualifying < 2;) {
    const char32_t c = utf8::decode_at(text, pos);
    if (c != U'.' && !utf8::is_unicode_whitespace(c) && !is_numeric(c)) ++qualifying;
  }
  return qualifying >= 2;
}

std::optional<TitleChoice> select_slide_title(const std::vector<ShapeRecord>& records, int64_t slide_height) {
  std::vector<const ShapeRecord*> flat;
  flatten_shapes(records, flat);
  for (const ShapeRecord* r : flat) {
    // Placeholders face no test of length or position. An empty one is skipped, which lets the
    // heuristic find another shape.
    if (r->kind == ShapeKind::kGroup || r->text.empty() || !r->placeholder_type) continue;
    if (*r->placeholder_type == "title" || *r->placeholder_type == "ctrTitle") return TitleChoice{r, "placeholder"};
  }
  const ShapeRecord* best = nullptr;
  for (const ShapeRecord* r : flat) {
    if (!is_title_candidate(slide_height, *r)) continue;
    if (!best) {
      best = r;
      continue;
    }
    const int64_t mine = total_order_key(r->font_pt), theirs = total_order_key(best->font_pt);
    // A 40 pt shape beats a 32 pt one wherever they stand; of two at 32 pt, y 200 beats y 500. If
    // y is equal too, the earlier in pre-order stays.
    if (mine > theirs || (mine == theirs && r->y < best->y)) best = r;
  }
  if (!best) return std::nullopt;
  return TitleChoice{best, "heuristic"};
}

std::string join_lines(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // A line feed byte cannot be part of a multi-byte UTF-8 character, so replacing bytes is
    // enough.
    if (c == '\n') c = ' ';
  }
  return out;
}

// choice.shape must not be null; select_slide_title returns only choices with a shape set.
json::Value title_design(int64_t slide_width, int64_t slide_height, const TitleChoice& choice) {
  const ShapeRecord& s = *choice.shape;
  json::Value::Object out;
  out.emplace("box_emu", json::Value::Array{s.x, s.y, s.cx, s.cy});
  out.emplace("box_ratio", json::Value::Array{ratio(s.x, slide_width), ratio(s.y, slide_height),
                                              ratio(s.cx, slide_width), ratio(s.cy, slide_height)});
  // A size of 0 is written as null, as are NaN and infinity, which JSON numbers cannot express.
  out.emplace("font_pt", s.font_pt == 0 || !std::isfinite(s.font_pt) ? json::Value() : json::Value(s.font_pt));
  out.emplace("source", std::string(choice.source));
  out.emplace("text", join_lines(s.text));
  return out;
}

}  // namespace vostrel::pptx
