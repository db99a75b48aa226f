#pragma once
// The clean line layout of stored texts, and whitespace collapsing.

#include <string>
#include <string_view>

namespace vostrel::targets {

// `text` with trailing White_Space removed from every line, blank lines at the
// start and end dropped and every run of blank lines reduced to one; leading
// indentation stays. With `fence_aware`, lines inside fenced code blocks are
// copied unchanged. CR LF line ends become LF. Never fails.
std::string tidy_text(std::string_view text, bool fence_aware);

// The words of `text` (maximal runs of non-White_Space) joined by single
// blanks; empty when there is no word.
std::string collapse_whitespace(std::string_view text);

}  // namespace vostrel::targets
