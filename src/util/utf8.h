#pragma once
// UTF-8 helpers. Texts inside the program are valid UTF-8; outside bytes pass
// through `repair_utf8` (or `make_valid_utf8`) where they become text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vostrel::utf8 {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid(std::string_view s);

// Length of the well-formed sequence that starts at s[pos] (pos < size), or
// 0 when none does.
size_t sequence_length_at(std::string_view s, size_t pos);

// `s` with every ill-formed subsequence replaced by U+FFFD (one per maximal
// invalid subpart, the WHATWG decoder's rule).
std::string repair(std::string_view s);
// Repairs `s` in place; leaves it untouched (no allocation) when already valid.
void make_valid(std::string& s);

// Number of Unicode scalar values of valid UTF-8 `s`.
uint64_t count_scalars(std::string_view s);

// Length of the longest prefix of `s` of at most `limit` bytes that ends on a
// character boundary.
size_t floor_boundary(std::string_view s, size_t limit);
// Cuts `s` in place to at most `limit` bytes on a character boundary.
void truncate_to(std::string& s, size_t limit);

// Decodes one scalar at `s[pos]` of valid UTF-8 and advances `pos`.
char32_t decode_at(std::string_view s, size_t& pos);
// Appends the UTF-8 form of scalar `c`.
void append(std::string& out, char32_t c);
// Appends the UTF-16LE code units in `bytes` (an odd last byte is ignored):
// a high surrogate followed by a low one becomes one scalar; every other
// surrogate unit becomes U+FFFD, so the output is always valid UTF-8.
void append_utf16le(std::string& out, std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);
// `s` without leading and trailing Unicode white space (valid UTF-8 expected).
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim_start(std::string_view s);
// True when nothing is left after trimming.
inline bool is_blank(std::string_view s) { return trim(s).empty(); }

}  // namespace vostrel::utf8
