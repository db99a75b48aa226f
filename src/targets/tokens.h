#pragma once
// A fixed, language-aware estimate of language-model tokens: every CJK, kana
// or Hangul character is one token, a run of letters and digits costs one
// token per started group of three, any other non-White_Space character one.

#include <cstdint>
#include <string>
#include <string_view>

namespace vostrel::targets {

// The number of letters and digits of the current run; 0 at the start of a walk.
using TokenRunState = uint64_t;

// The cost (0 or 1) of `c` after the characters already walked; updates `state`.
uint32_t token_cost(TokenRunState& state, char32_t c);

// The sum of `token_cost` over valid UTF-8 `text`, from a fresh run state.
uint64_t estimate_tokens(std::string_view text);

// Cuts `text` to its longest prefix of whole characters whose estimate does
// not exceed `limit`. A limit of 0 keeps only the leading White_Space.
void truncate_to_tokens(std::string& text, uint64_t limit);

}  // namespace vostrel::targets
