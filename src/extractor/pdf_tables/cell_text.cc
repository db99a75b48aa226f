#include "extractor/pdf_tables/cell_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "util/utf8.h"

namespace vostrel::extractor::pdf_tables {
namespace {

namespace pdf = vostrel::pdf;

// Pieces within this share of the first piece's size (and at least 1.0)
// from its baseline are on its line.
constexpr float kLineToleranceRatio = 0.3f;
constexpr float kMinLineTolerance = 1.0f;
// A gap wider than this share of the font size separates words.
constexpr float kWordGapRatio = 0.2f;

std::int32_t total_order_key(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}

bool starts_with_space(std::string_view s) {
  if (s.empty()) return false;
  std::size_t pos = 0;
  return utf8::is_unicode_whitespace(utf8::decode_at(s, pos));
}

bool ends_with_space(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t pos = start;
  return utf8::is_unicode_whitespace(utf8::decode_at(s, pos));
}

// Text of white space only; an empty text is not.
bool is_white_space_piece(const pdf::TextSpan& p) {
  if (p.text.empty()) return false;
  for (std::size_t pos = 0; pos < p.text.size();) {
    if (!utf8::is_unicode_whitespace(utf8::decode_at(p.text, pos))) return false;
  }
  return true;
}

// The non-white-space characters of `s`, in order.
std::vector<char32_t> visible_chars(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = utf8::decode_at(s, pos);
    if (!utf8::is_unicode_whitespace(c)) out.push_back(c);
  }
  return out;
}

}  // namespace

std::variant<CellText, OrderMismatch> assemble_cell_text(std::vector<pdf::TextSpan> pieces, bool recovery_mode) {
  std::vector<char32_t> fingerprint;
  if (recovery_mode) {
    for (const pdf::TextSpan& p : pieces) {
      const std::vector<char32_t> v = visible_chars(p.text);
      fingerprint.insert(fingerprint.end(), v.begin(), v.end());
    }
  }
  // Pieces are whole spans, one per character: their order is found on
  // small keys and each piece is moved once.
  const std::size_t n = pieces.size();
  std::vector<std::array<std::int32_t, 2>> keys;
  keys.reserve(n);
  for (const pdf::TextSpan& p : pieces) keys.push_back({total_order_key(p.bbox.y), total_order_key(p.bbox.x)});
  std::vector<std::size_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a][0] != keys[b][0]) return keys[a][0] > keys[b][0];
    return keys[a][1] < keys[b][1];
  });
  // Lines run from the first piece left in them; each is then read by x.
  std::vector<std::size_t> line_ends;
  for (std::size_t i = 0; i < n;) {
    const pdf::TextSpan& head = pieces[order[i]];
    const float tolerance = std::max(head.font_size * kLineToleranceRatio, kMinLineTolerance);
    std::size_t j = i + 1;
    while (j < n && std::fabs(pieces[order[j]].bbox.y - head.bbox.y) <= tolerance) ++j;
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j),
                     [&](std::size_t a, std::size_t b) { return keys[a][1] < keys[b][1]; });
    line_ends.push_back(j);
    i = j;
  }
  std::vector<pdf::TextSpan> sorted;
  sorted.reserve(n);
  for (std::size_t k : order) sorted.push_back(std::move(pieces[k]));
  CellText out;
  std::size_t i = 0;
  for (std::size_t j : line_ends) {
    const auto first = sorted.begin() + static_cast<std::ptrdiff_t>(i);
    const auto last = sorted.begin() + static_cast<std::ptrdiff_t>(j);
    i = j;
    // A white-space piece only separates visible text of its own line: one
    // the cell cut off from either neighbour adds nothing, not even a line.
    const auto visible = [](const pdf::TextSpan& p) { return !is_white_space_piece(p); };
    const auto first_visible = std::find_if(first, last, visible);
    const auto after_visible =
        std::find_if(std::make_reverse_iterator(last), std::make_reverse_iterator(first), visible).base();
    if (first_visible == last && std::any_of(first, last, is_white_space_piece)) continue;
    if (!out.text.empty()) out.text += '\n';
    const pdf::TextSpan* prev = nullptr;
    for (auto it = first; it != last; ++it) {
      if (is_white_space_piece(*it) &&
          (it < first_visible || it >= after_visible || ends_with_space(out.text))) {
        continue;
      }
      if (prev != nullptr && it->bbox.x - prev->bbox.x - prev->bbox.width > it->font_size * kWordGapRatio &&
          !ends_with_space(out.text) && !starts_with_space(it->text)) {
        out.text += ' ';
      }
      out.text += it->text;
      prev = &*it;
    }
  }
  if (recovery_mode && visible_chars(out.text) != fingerprint) return OrderMismatch{};
  out.pieces = std::move(sorted);
  return out;
}

}  // namespace vostrel::extractor::pdf_tables
