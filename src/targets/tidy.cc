#include "targets/tidy.h"

#include "document/markdown_text.h"
#include "targets/text_lines.h"
#include "util/utf8.h"

namespace vostrel::targets {

std::string tidy_text(std::string_view text, bool fence_aware) {
  std::string out;
  // The last line gets a newline the input may lack; one byte short would
  // double the buffer of a whole document's text.
  out.reserve(text.size() + 1);
  FenceState fence;
  bool blank_pending = false;
  LineCursor lines(text);
  std::string_view line;
  while (lines.next(line)) {
    if (fence_aware) {
      const bool was_open = fence.open();
      const bool fence_line = update_code_fence(fence, line);
      if (was_open && !fence_line) {
        out.append(line);
        out.push_back('\n');
        continue;
      }
    }
    const std::string_view kept = fast_trim_end(line);
    if (kept.empty()) {
      if (!out.empty()) blank_pending = true;
      continue;
    }
    if (blank_pending) out.push_back('\n');
    out.append(kept);
    out.push_back('\n');
    blank_pending = false;
  }
  out.resize(fast_trim_end(out).size());
  return out;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  WordCursor words(text);
  std::string_view w;
  while (words.next(w)) {
    if (!out.empty()) out.push_back(' ');
    out.append(w);
  }
  return out;
}

}  // namespace vostrel::targets
