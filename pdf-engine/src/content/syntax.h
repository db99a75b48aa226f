#pragma once
// The content readers' byte classes and their one lexer: the functions
// every reader steps over strings, names, comments, dictionaries and arrays
// with. Each reader states which white-space set it uses; these are the
// general reader's. Every skip is linear in what it passes over.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pdf_engine/unclosed_strings.h"

namespace vostrel::pdf::content {

inline bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The general reader's white space: TAB, LF, CR, SP (NUL and FF are not).
inline bool is_space(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// A byte that may start an operator token.
inline bool starts_operator(unsigned char c) { return is_ascii_letter(c) || c == '"' || c == '\'' || c == '*'; }
inline bool is_operator_byte(unsigned char c) { return starts_operator(c) || is_ascii_digit(c); }

// Length of the operator token at the start of `s` (0 when none starts there).
inline std::size_t operator_token_length(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_operator_byte(static_cast<unsigned char>(s[n]))) ++n;
  return n;
}

// Skips the general reader's white space only.
inline std::string_view skip_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_space(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// Skips the general reader's white space and % comments (to the next LF or
// CR): a comment's words must never be read as operators.
inline std::string_view skip_space_and_comments(std::string_view s) {
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && is_space(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size() || s[i] != '%') break;
    while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
  }
  return s.substr(i);
}

// The scanners' white space: NUL, TAB, LF, FF, CR, SP.
inline bool is_lexer_space(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
// TAB, LF, FF, CR, SP: the dispatcher's white space (NUL is not).
inline bool is_scan_space(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Bytes that end a name: the lexer's white space and the delimiters.
inline bool ends_name(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\f': case '\r': case ' ': case '%': case '(': case ')': case '/':
    case '<': case '>': case '[': case ']': case '{': case '}': return true;
    default: return false;
  }
}

// The scanner's byte classes.
enum class ByteClass : std::uint8_t { kSkip, kOperator, kString, kAngle, kArray, kName, kComment, kBad };
inline constexpr std::array<ByteClass, 256> kByteClasses = [] {
  std::array<ByteClass, 256> t{};
  for (auto& c : t) c = ByteClass::kBad;
  for (unsigned c : {0u, 9u, 10u, 12u, 13u, 32u, unsigned{'+'}, unsigned{'-'}, unsigned{'.'}}) t[c] = ByteClass::kSkip;
  for (unsigned c = '0'; c <= '9'; ++c) t[c] = ByteClass::kSkip;
  for (unsigned c = 'A'; c <= 'Z'; ++c) t[c] = ByteClass::kOperator;
  for (unsigned c = 'a'; c <= 'z'; ++c) t[c] = ByteClass::kOperator;
  t['"'] = t['\''] = t['*'] = ByteClass::kOperator;
  t['('] = ByteClass::kString;
  t['<'] = ByteClass::kAngle;
  t['['] = ByteClass::kArray;
  t['/'] = ByteClass::kName;
  t['%'] = ByteClass::kComment;
  return t;
}();
inline ByteClass byte_class(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }

// Position after the ")" closing the literal string whose "(" is at `open`
// (nesting counted, a backslash steps over the next byte); nothing when it
// does not close. `unclosed`, when given, is asked first and taught.
inline std::optional<std::size_t> skip_literal_string(std::string_view s, std::size_t open,
                                                      UnclosedStrings* unclosed = nullptr) {
  if (unclosed != nullptr && unclosed->known_unclosed(s.substr(open))) return std::nullopt;
  std::size_t depth = 1;
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return i + 1;
    }
  }
  if (unclosed != nullptr) unclosed->learn(s.substr(open));
  return std::nullopt;
}

// Position after the ">" closing the hexadecimal string whose "<" is at
// `open`; nothing when none follows. `unclosed`, when given, answers at
// once where an earlier search of the same bytes found none.
inline std::optional<std::size_t> skip_hex_string(std::string_view s, std::size_t open,
                                                  UnclosedStrings* unclosed = nullptr) {
  const std::size_t gt = unclosed != nullptr ? unclosed->find_angle(s, open + 1) : s.find('>', open + 1);
  if (gt == std::string_view::npos) return std::nullopt;
  return gt + 1;
}

// Whether "<<" opens at `i` (< s.size()).
inline bool opens_dictionary(std::string_view s, std::size_t i) {
  return s[i] == '<' && i + 1 < s.size() && s[i + 1] == '<';
}

// Position after the ">>" matching the "<<" at `open`, only the brackets
// counted (a string holding one counts too); the end when it does not close.
inline std::size_t skip_dictionary_brackets(std::string_view s, std::size_t open) {
  std::size_t depth = 1;
  std::size_t i = open + 2;
  while (i < s.size()) {
    if (s.compare(i, 2, "<<") == 0) {
      ++depth;
      i += 2;
    } else if (s.compare(i, 2, ">>") == 0) {
      i += 2;
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  return s.size();
}

// Steps over the dictionary whose "<<" is at `open`, strings inside stepped
// over, calling `bracket(i)` at each "<<" and ">>" (the one at `open`
// included); the position after the bracket where it returns true, nothing
// when a string does not close or the bytes run out first (`stopped`, when
// given, is then set to where: the string's start or the end).
template <class Bracket>
std::optional<std::size_t> walk_dictionary(std::string_view s, std::size_t open, UnclosedStrings* unclosed,
                                           Bracket&& bracket, std::size_t* stopped = nullptr) {
  std::size_t i = open;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '(') {
      const auto e = skip_literal_string(s, i, unclosed);
      if (!e) break;
      i = *e;
    } else if (opens_dictionary(s, i) || (c == '>' && i + 1 < s.size() && s[i + 1] == '>')) {
      if (bracket(i)) return i + 2;
      i += 2;
    } else if (c == '<') {
      const auto e = skip_hex_string(s, i, unclosed);
      if (!e) break;
      i = *e;
    } else {
      ++i;
    }
  }
  if (stopped != nullptr) *stopped = std::min(i, s.size());
  return std::nullopt;
}

// Teaches `unclosed` every "<<" that the failed skip from `open` left open.
// The walk after a "<<" does not depend on where it started, so each of
// them fails as seen from itself. Only failures pay it.
[[gnu::noinline]] inline void learn_unclosed_dictionaries(std::string_view s, std::size_t open,
                                                          UnclosedStrings& unclosed) {
  std::vector<std::size_t> open_at;
  std::size_t stopped = s.size();
  walk_dictionary(
      s, open, &unclosed,
      [&](std::size_t i) {
        if (s[i] == '<') open_at.push_back(i - open);
        else open_at.pop_back();
        return open_at.empty();
      },
      &stopped);
  unclosed.learn_unclosed_dictionaries(s.substr(open), open_at, stopped - open);
}

// Position after the ">>" closing the dictionary whose "<<" is at `open`,
// strings inside stepped over; nothing when it does not close. A failure
// teaches `unclosed`, so that a retry from each later "<<" it left open
// ends at once instead of walking to the end again. Out of line: the
// scanner's loop keeps its shape.
[[gnu::noinline]] inline std::optional<std::size_t> skip_dictionary(std::string_view s, std::size_t open,
                                                                   UnclosedStrings* unclosed) {
  if (unclosed != nullptr && unclosed->known_unclosed_dictionary(s.substr(open))) return std::nullopt;
  std::size_t depth = 0;
  const auto end = walk_dictionary(s, open, unclosed, [&](std::size_t i) {
    if (s[i] == '<') ++depth;
    else --depth;
    return depth == 0;
  });
  if (!end && unclosed != nullptr) learn_unclosed_dictionaries(s, open, *unclosed);
  return end;
}

// Position after the "]" matching the "[" at `open`, only literal strings
// inside stepped over; the end when it does not close.
inline std::size_t skip_array_loosely(std::string_view s, std::size_t open, UnclosedStrings* unclosed) {
  std::size_t depth = 1;
  std::size_t i = open + 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '(') {
      const auto e = skip_literal_string(s, i, unclosed);
      if (!e) return s.size();
      i = *e;
      continue;
    }
    if (c == '[') ++depth;
    else if (c == ']' && --depth == 0) return i + 1;
    ++i;
  }
  return s.size();
}

// Position after the name starting with "/" at `slash`.
inline std::size_t skip_name(std::string_view s, std::size_t slash) {
  std::size_t i = slash + 1;
  while (i < s.size() && !ends_name(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Position of the LF or CR ending the comment at `percent`, or the end.
inline std::size_t skip_comment(std::string_view s, std::size_t percent) {
  std::size_t i = percent;
  while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
  return i;
}

}  // namespace vostrel::pdf::content
