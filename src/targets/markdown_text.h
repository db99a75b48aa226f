#pragma once
// Fenced-code tracking and the line-oriented Markdown-to-plain-text converter
// that the chunker, the text tidying and the agent view apply to Markdown.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::targets {

// An open code fence: its character ('`' or '~') and the length of its
// opening run. marker == 0 means no fence is open.
struct FenceState {
  char marker = 0;
  uint64_t length = 0;

  bool open() const { return marker != 0; }
};

// Feeds one line (with or without its line feed). True when the line opens or
// closes a fence; `state` is updated. Never fails.
bool update_code_fence(FenceState& state, std::string_view line);

// The plain text of a Markdown text: block markup (fence lines, table
// separator rows, rules and setext underlines) removed, inline markup
// stripped, fenced code passed through unchanged. Never fails; linear time.
std::string markdown_to_plain_text(std::string_view text);

// The inline pass of `markdown_to_plain_text` over one or more lines,
// followed by its line clean-up. Never fails; linear time.
std::string strip_markdown_line(std::string_view text);

// When `lines` holds at least one line: joins them with line feeds, appends
// the plain text (even when empty) to `out` and empties `lines`.
void flush_markdown_paragraph(std::vector<std::string_view>& lines, std::vector<std::string>& out);

}  // namespace vostrel::targets
