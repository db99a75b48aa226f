/*
 * Estimates token counts by sorting characters into four classes and charging each 0 or 1. The
 * table answers ASCII and classify() the rest, while a run length carried from character to
 * character decides which letters and digits cost a token. Counting and truncating share these
 * rules, so their results agree.
 */
#include "targets/tokens.h"

#include <array>

#include "targets/unicode.h"
#include "util/utf8.h"

namespace vostrel::targets {
namespace {

enum class CharClass : uint8_t { kSpace, kCjk, kWord, kOther };

constexpr std::array<CharClass, 128> make_ascii_classes() {
  std::array<CharClass, 128> t{};
  for (int c = 0; c < 128; ++c) {
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      t[c] = CharClass::kSpace;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      t[c] = CharClass::kWord;
    } else {
      t[c] = CharClass::kOther;
    }
  }
  return t;
}
constexpr std::array<CharClass, 128> kAscii = make_ascii_classes();

bool is_cjk(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0x3130 && c <= 0x318F) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// CJK is tested before letters because Hangul and kana are alphabetic too, and would otherwise be
// charged as a word run.
CharClass classify(char32_t c) {
  if (c < 0x80) return kAscii[c];
  if (utf8::is_unicode_whitespace(c)) return CharClass::kSpace;
  if (is_cjk(c)) return CharClass::kCjk;
  if (is_alphanumeric(c)) return CharClass::kWord;
  return CharClass::kOther;
}

inline uint32_t cost_of(TokenRunState& state, CharClass k) {
  switch (k) {
    case CharClass::kSpace: state = 0; return 0;
    case CharClass::kWord: {
      // Charges the 1st, 4th, 7th character of a run, so "abcd" costs 2. Any other class resets
      // the run: "a-b" costs 3.
      const uint32_t cost = state % 3 == 0 ? 1 : 0;
      ++state;
      return cost;
    }
    default: state = 0; return 1;
  }
}

}  // namespace

uint32_t token_cost(TokenRunState& state, char32_t c) { return cost_of(state, classify(c)); }

uint64_t estimate_tokens(std::string_view text) {
  TokenRunState state = 0;
  uint64_t sum = 0;
  size_t i = 0;
  const size_t n = text.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  while (i < n) {
    const unsigned char b = p[i];
    if (b >= 0x80) {
      // decode_at moves i past the whole character, hence no increment here.
      sum += cost_of(state, classify(utf8::decode_at(text, i)));
      continue;
    }
    const CharClass k = kAscii[b];
    if (k != CharClass::kWord) {
      sum += k == CharClass::kSpace ? 0 : 1;
      state = 0;
      ++i;
      continue;
    }
    // A run of ASCII letters and digits: one token per multiple of 3 it passes.
    size_t j = i + 1;
    while (j < n && p[j] < 0x80 && kAscii[p[j]] == CharClass::kWord) ++j;
    const uint64_t len = j - i;
    // Equals charging one by one, even when a non-ASCII letter began the run: state 2 and len 2
    // give 6/3 - 4/3 = 1.
    sum += (state + len + 2) / 3 - (state + 2) / 3;
    state += len;
    i = j;
  }
  return sum;
}

void truncate_to_tokens(std::string& text, uint64_t limit) {
  TokenRunState state = 0;
  uint64_t sum = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    sum += token_cost(state, utf8::decode_at(text, i));
    if (sum > limit) {
      // Cuts before the character that exceeded the limit; free White_Space ahead of it stays.
      text.resize(start);
      return;
    }
  }
}

}  // namespace vostrel::targets
