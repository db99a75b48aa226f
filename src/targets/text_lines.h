#pragma once
// Line and word walks shared by the target builders.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace vostrel::targets {

// Steps through the lines of a text: a line ends at a line feed, which is not
// part of it; a carriage return right before the line feed is dropped; text
// after the last line feed is a last line; a final line feed opens no empty
// line. An empty text has no lines.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}

  // The next line, or false at the end.
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const size_t nl = text_.find('\n', pos_);
    size_t end = nl == std::string_view::npos ? text_.size() : nl;
    line = text_.substr(pos_, end - pos_);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Steps through the words of a text: maximal runs of non-White_Space characters.
class WordCursor {
 public:
  explicit WordCursor(std::string_view text) : text_(text) {}

  bool next(std::string_view& word);
  // Like next, and `ascii` tells whether the word has only ASCII bytes.
  bool next(std::string_view& word, bool& ascii);

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Length in bytes of the White_Space character at s[pos], or 0 (valid UTF-8).
inline size_t whitespace_len_at(std::string_view s, size_t pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
  // Every non-ASCII White_Space character starts with C2, E1, E2 or E3.
  if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3) return 0;
  size_t p = pos;
  const char32_t c = utf8::decode_at(s, p);
  return utf8::is_unicode_whitespace(c) ? p - pos : 0;
}

inline bool WordCursor::next(std::string_view& word, bool& ascii) {
  const size_t n = text_.size();
  while (pos_ < n) {
    const size_t w = whitespace_len_at(text_, pos_);
    if (w == 0) break;
    pos_ += w;
  }
  if (pos_ >= n) return false;
  const size_t start = pos_;
  unsigned char any = 0;
  while (pos_ < n) {
    const auto b = static_cast<unsigned char>(text_[pos_]);
    if (b < 0x80) {
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) break;
      ++pos_;
      continue;
    }
    if (whitespace_len_at(text_, pos_) != 0) break;
    any = 0x80;
    pos_ += b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  }
  if (pos_ > n) pos_ = n;
  word = text_.substr(start, pos_ - start);
  ascii = any == 0;
  return true;
}

inline bool WordCursor::next(std::string_view& word) {
  bool ascii;
  return next(word, ascii);
}

inline bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// utf8::trim_start / trim_end with the ASCII edges stripped in line; a
// non-ASCII edge byte falls back to the full decoder, so results are equal.
inline std::string_view fast_trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_ascii_space(s[i])) ++i;
  s.remove_prefix(i);
  if (!s.empty() && static_cast<unsigned char>(s.front()) >= 0x80) return utf8::trim_start(s);
  return s;
}

inline std::string_view fast_trim_end(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && is_ascii_space(s[n - 1])) --n;
  s = s.substr(0, n);
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0x80) return utf8::trim_end(s);
  return s;
}

inline std::string_view fast_trim(std::string_view s) { return fast_trim_end(fast_trim_start(s)); }

}  // namespace vostrel::targets
