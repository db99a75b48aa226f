#pragma once
// The clean line layout of stored texts, and whitespace collapsing.

#include <functional>
#include <string>
#include <string_view>

#include "document/markdown_text.h"

namespace vostrel::targets {

// `text` with trailing White_Space removed from every line, blank lines at the
// start and end dropped and every run of blank lines reduced to one; leading
// indentation stays. With `fence_aware`, lines inside fenced code blocks are
// copied unchanged. CR LF line ends become LF. Never fails.
std::string tidy_text(std::string_view text, bool fence_aware);

// tidy_text over a text given in pieces: the result of adding pieces is that
// of tidying their concatenation, so a caller joining many texts does not
// hold the joined copy beside the tidied one.
class TextTidier {
 public:
  // `capacity`: the bytes the whole text will have, reserved once. With a
  // `sink`, the tidied text goes to it in pieces as it grows (white space
  // at the end held back until more text follows) and finish returns an
  // empty string.
  TextTidier(bool fence_aware, size_t capacity,
             const std::function<void(std::string_view)>* sink = nullptr);
  void add(std::string_view piece);
  // The tidied text; the tidier is spent.
  std::string finish() &&;

 private:
  void line(std::string_view line);
  void flush();

  const std::function<void(std::string_view)>* sink_;

  bool fence_aware_;
  bool blank_pending_ = false;
  FenceState fence_;
  std::string out_;
  // The start of a line whose end is in a later piece.
  std::string partial_;
};

// The words of `text` (maximal runs of non-White_Space) joined by single
// blanks; empty when there is no word.
std::string collapse_whitespace(std::string_view text);

}  // namespace vostrel::targets
