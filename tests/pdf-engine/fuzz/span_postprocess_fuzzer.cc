// libFuzzer entry: the span post-processing phases over a span table read
// from the input. Each 24-byte record is one span: five f32 (x, y, width,
// height, size), a rotation selector, flags and three text bytes; the
// floats are raw bit patterns, so NaN, infinities and huge values occur.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pdf_engine/page_access.h"
#include "pdf_engine/reading_layout.h"
#include "pdf_engine/span_postprocess.h"

namespace {

namespace pdf = vostrel::pdf;

float f32_at(const std::uint8_t* p) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, p, 4);
  return std::bit_cast<float>(bits);
}

// Texts that reach the phases' special cases: digits, accents, capitals,
// spaces of the special set and right-to-left letters.
constexpr const char* kPieces[] = {"2", "\u00B4", "W", "hen", "\u2009", "\u00AC", "1", "a", "\u05D0", " ", "Page 3",
                                   "", "\u200B", "e", "-1", "x"};

std::vector<pdf::TextSpan> read_spans(const std::uint8_t* data, std::size_t size) {
  std::vector<pdf::TextSpan> spans;
  for (std::size_t at = 0; at + 24 <= size && spans.size() < 2000; at += 24) {
    const std::uint8_t* r = data + at;
    pdf::TextSpan s;
    s.bbox = pdf::Rect{f32_at(r), f32_at(r + 4), f32_at(r + 8), f32_at(r + 12)};
    s.font_size = f32_at(r + 16);
    const float rotations[] = {0, 90, -90, 180, 0.4f, 45, std::bit_cast<float>(0x7FC00000u), 0};
    s.rotation = rotations[r[20] & 7];
    s.vertical = (r[20] & 8) != 0;
    s.font_name = (r[20] & 16) != 0 ? "ABCDEF+CMSY10" : "Helvetica";
    for (int k = 21; k < 24; ++k) s.text += kPieces[r[k] & 15];
    s.advances.assign(static_cast<std::size_t>(r[21] >> 6), s.bbox.width);
    s.sequence = spans.size();
    spans.push_back(std::move(s));
  }
  return spans;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<pdf::TextSpan> spans = read_spans(data, size);
  const std::array<float, 4> media{0, 0, 612, 792};
  pdf::clip_spans_to_box(spans, media);
  pdf::repair_symbol_decimal_points(spans);
  pdf::merge_drop_capitals(spans);
  if (size > 1 && (data[1] & 1) != 0) pdf::order_vertical_spans(spans);
  else pdf::sort_spans_row_aware(spans);
  spans = pdf::group_spans_by_rotation(std::move(spans));
  (void)pdf::filter_spans_outside_regions(spans, {pdf::Rect{0, 0, 300, 300}}, pdf::RegionFilterMode::overlap(0.5f));
  pdf::mark_margin_spans(spans, 1, media, {{"Page #", 0}});
  pdf::normalize_special_spaces(spans);
  for (auto& s : spans)
    if (auto at = pdf::glued_boundary_offset(s)) s.text.insert(*at, 1, ' ');
  pdf::convert_script_spans(spans);
  pdf::compose_lone_accents(spans);
  std::vector<pdf::TextChar> chars;
  for (const auto& s : spans) {
    pdf::TextChar c;
    c.character = s.text.empty() ? U'a' : static_cast<char32_t>(static_cast<unsigned char>(s.text[0]));
    c.origin = {s.bbox.x, s.bbox.y};
    c.bbox = s.bbox;
    chars.push_back(c);
  }
  pdf::order_page_chars(chars);
  pdf::assign_char_positions(spans, chars);
  return 0;
}
