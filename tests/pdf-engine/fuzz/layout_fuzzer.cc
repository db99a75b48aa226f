// libFuzzer entry: page layout over span lists decoded from the bytes, 20
// bytes a span (x, y, width, height as raw f32, so NaN, infinities and huge
// values occur; then size, flags, text length and letter). Orders must be
// permutations with order equal to position, and a second run must agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdf_engine/reading_layout.h"

namespace {

using vostrel::pdf::TextSpan;

// Replays stay fast; larger pages add no new paths.
constexpr std::size_t kMaxSpans = 2000;

float f32_at(const std::uint8_t* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::vector<TextSpan> decode(const std::uint8_t* data, std::size_t size) {
  std::vector<TextSpan> spans;
  for (std::size_t off = 0; off + 20 <= size && spans.size() < kMaxSpans; off += 20) {
    const std::uint8_t* p = data + off;
    TextSpan s;
    s.bbox = {f32_at(p), f32_at(p + 4), f32_at(p + 8), f32_at(p + 12)};
    s.font_size = static_cast<float>(p[16]) / 4.0f;
    s.font_weight = (p[17] & 1) != 0 ? 700 : 400;
    static constexpr float kRotations[] = {
        0.0f, 0.4f, 0.9f, 90.0f, -90.0f, 180.0f, __builtin_nanf(""), 45.0f};
    s.rotation = kRotations[(p[17] >> 1) & 7];
    const char letter = (p[19] & 3) == 0 ? ' ' : static_cast<char>('a' + p[19] % 26);
    s.text.assign(p[18] % 48, letter);
    if ((p[17] & 0x10) != 0 && !s.text.empty())
      s.text.back() = static_cast<char>(0xC3);  // cut UTF-8
    s.sequence = spans.size();
    spans.push_back(std::move(s));
  }
  return spans;
}

void check_permutation(const std::vector<TextSpan>& out, std::size_t n) {
  if (out.size() != n) std::abort();
  std::vector<bool> seen(n, false);
  for (const TextSpan& s : out) {
    if (s.sequence >= n || seen[s.sequence]) std::abort();
    seen[s.sequence] = true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<TextSpan> spans = decode(data, size);
  const auto gutter = vostrel::pdf::find_column_gutter(spans);
  (void)vostrel::pdf::detect_text_columns(spans);
  const auto a = vostrel::pdf::xycut_order(vostrel::pdf::XYCutConfig{}, spans, gutter);
  const auto b = vostrel::pdf::xycut_order(vostrel::pdf::XYCutConfig{}, spans, gutter);
  std::vector<TextSpan> order;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].order != i || b[i].span.sequence != a[i].span.sequence) std::abort();
    order.push_back(a[i].span);
  }
  check_permutation(order, spans.size());
  if (auto front = vostrel::pdf::order_spans_by_columns(spans))
    check_permutation(*front, spans.size());
  check_permutation(vostrel::pdf::group_spans_by_rotation(spans), spans.size());
  (void)vostrel::pdf::filter_spans_in_region(spans, {100, 100, 200, 200},
                                             vostrel::pdf::RegionFilterMode::overlap(0.5f));
  return 0;
}
