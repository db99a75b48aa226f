#include "targets/split.h"

#include "targets/tokens.h"
#include "util/utf8.h"

namespace vostrel::targets {
namespace {

// The candidate part of a window: the characters at positions `first` and up
// (position p being the p-th character after the piece start, from 0).
// Only this half is stored, so a huge ceiling costs no memory beyond the text.
struct Candidates {
  size_t first = 0;
  std::vector<char32_t> chars;
  std::vector<size_t> offsets;  // byte offset of each character from the piece start

  char32_t at(size_t p) const { return chars[p - first]; }
  size_t offset(size_t p) const { return offsets[p - first]; }

  bool ends_line(size_t p) const { return at(p - 1) == '\n'; }
  bool ends_sentence(size_t p) const {
    const char32_t c = at(p - 1);
    return (c == '.' || c == '!' || c == '?' || c == 0x3002) && utf8::is_unicode_whitespace(at(p));
  }
  bool ends_whitespace(size_t p) const { return utf8::is_unicode_whitespace(at(p - 1)); }

  // The best cut among positions n down to n / 2 + 1; n when no test holds.
  size_t choose_cut(size_t n) const {
    const size_t low = n / 2 + 1;
    for (size_t p = n; p >= low; --p)
      if (ends_line(p)) return p;
    for (size_t p = n; p >= low; --p)
      if (ends_sentence(p)) return p;
    for (size_t p = n; p >= low; --p)
      if (ends_whitespace(p)) return p;
    return n;
  }
};

// Fills `c` with the characters at positions n / 2 to n of `rest`.
void collect(std::string_view rest, size_t n, Candidates& c) {
  c.first = n / 2;
  c.chars.clear();
  c.offsets.clear();
  size_t pos = 0;
  for (size_t p = 0; p <= n && pos < rest.size(); ++p) {
    const size_t at = pos;
    const char32_t ch = utf8::decode_at(rest, pos);
    if (p >= c.first) {
      c.chars.push_back(ch);
      c.offsets.push_back(at);
    }
  }
}

// Byte offset of the character at position `p` of `rest`.
size_t offset_of(std::string_view rest, size_t p) {
  size_t pos = 0;
  for (size_t k = 0; k < p && pos < rest.size(); ++k) utf8::decode_at(rest, pos);
  return pos;
}

void add_piece(std::vector<std::string>& out, std::string_view piece) {
  const std::string_view t = utf8::trim(piece);
  if (!t.empty()) out.emplace_back(t);
}

// Token mode: the number of characters that fit under `ceiling`, or npos when
// the whole of `rest` fits.
size_t fitting_chars(std::string_view rest, uint64_t ceiling) {
  TokenRunState state = 0;
  uint64_t sum = 0;
  size_t count = 0;
  for (size_t pos = 0; pos < rest.size(); ++count) {
    sum += token_cost(state, utf8::decode_at(rest, pos));
    if (sum > ceiling) return count;
  }
  return std::string_view::npos;
}

// Token mode: the start of the longest tail of the first `cut` characters
// whose tokens, counted from the piece start, stay within `overlap`; `cut`
// when there is no overlap.
size_t overlap_start(std::string_view rest, size_t cut, uint64_t overlap) {
  std::vector<uint64_t> sums;
  sums.reserve(cut);
  TokenRunState state = 0;
  uint64_t sum = 0;
  size_t pos = 0;
  for (size_t k = 0; k < cut && pos < rest.size(); ++k) {
    sum += token_cost(state, utf8::decode_at(rest, pos));
    sums.push_back(sum);
  }
  const uint64_t size = sums.empty() ? 0 : sums.back();
  if (overlap == 0 || overlap >= size) return cut;
  for (size_t m = 0; m + 2 <= sums.size(); ++m)
    if (size - sums[m] <= overlap) return m + 1;
  return cut;
}

}  // namespace

std::vector<std::string> split_under_ceiling(std::string_view text, const ChunkLimits& limits) {
  std::vector<std::string> out;
  const uint64_t ceiling = limits.ceiling == 0 ? 1 : limits.ceiling;
  Candidates cand;
  size_t start = 0;
  while (start < text.size()) {
    const std::string_view rest = text.substr(start);
    size_t n;
    if (limits.token_mode) {
      const size_t k = fitting_chars(rest, ceiling);
      if (k == std::string_view::npos) {
        add_piece(out, rest);
        break;
      }
      n = k == 0 ? 1 : k;
    } else {
      // More than `ceiling` characters left? The ceiling-th character ends in
      // the text only then.
      const size_t end = offset_of(rest, static_cast<size_t>(
                                             std::min<uint64_t>(ceiling, rest.size())));
      if (end >= rest.size()) {
        add_piece(out, rest);
        break;
      }
      n = static_cast<size_t>(ceiling);
    }
    collect(rest, n, cand);
    const size_t cut = cand.choose_cut(n);
    add_piece(out, rest.substr(0, cand.offset(cut)));

    size_t next;
    if (limits.token_mode) {
      next = overlap_start(rest, cut, limits.overlap);
    } else {
      next = limits.overlap >= cut ? 1 : cut - static_cast<size_t>(limits.overlap);
    }
    start += next >= cand.first ? cand.offset(next) : offset_of(rest, next);
  }
  return out;
}

}  // namespace vostrel::targets
