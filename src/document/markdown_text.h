#pragma once
// Fenced-code tracking and the line-oriented Markdown-to-plain-text
// converter: block markup (fences, table separator rows, rules, setext
// underlines) is removed, inline markup is stripped, and fenced code passes
// through unchanged. All linear in the length of the text; none fails.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel {

// An open code fence: its character ('`' or '~'; 0 when no fence is open)
// and the length of its opening run.
struct FenceState {
  char marker = 0;
  uint64_t length = 0;
  bool open() const { return marker != 0; }
};

// True when `line` (with or without its line feed) opens or closes a fence;
// `state` is updated.
bool update_code_fence(FenceState& state, std::string_view line);

std::string markdown_to_plain_text(std::string_view text);

// The inline pass over one or more lines, then the line clean-up (trailing
// white space removed, at most two empty lines together, trimmed).
std::string strip_markdown_line(std::string_view text);

// When `lines` holds at least one line: joins them with line feeds, appends
// their plain text (even when empty) to `out`, and empties `lines`.
void flush_markdown_paragraph(std::vector<std::string_view>& lines, std::vector<std::string>& out);

}  // namespace vostrel
