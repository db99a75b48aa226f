#include "pdf_engine/unclosed_strings.h"

#include <cstdint>
#include <utility>

namespace vostrel::pdf {

void UnclosedStrings::learn(std::string_view s) {
  if (s.empty() || s[0] != '(') return;
  const char* end = s.data() + s.size();
  if (end == end_ && s.size() <= unclosed_.size()) return;  // already known
  learnt_bytes_ += s.size();
  // Every "(" met, with the depth whose closing would close its string: a
  // plain "(" opens that depth, an escaped one (\() sits at the current one.
  // A ")" closing depth d closes the strings of every entry at d, which are
  // the top of the stack.
  struct Open {
    std::size_t at;
    std::size_t depth;
  };
  std::vector<Open> open{{0, 1}};
  std::size_t depth = 1;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\') {
      if (i + 1 < s.size() && s[i + 1] == '(') open.push_back({i + 1, depth});
      ++i;  // the byte after a backslash is never a delimiter
    } else if (c == '(') {
      open.push_back({i, ++depth});
    } else if (c == ')') {
      if (depth == 1) return;  // it closes after all: the caller was wrong, learn nothing
      while (!open.empty() && open.back().depth == depth) open.pop_back();
      --depth;
    }
  }
  end_ = end;
  unclosed_.assign(s.size(), false);
  for (const Open& o : open) unclosed_[s.size() - o.at - 1] = true;
}

void UnclosedStrings::FailedSkips::learn(std::string_view s, const std::vector<std::size_t>& open,
                                        std::size_t scanned) {
  failed_bytes += scanned;
  if (s.empty()) return;
  const char* s_end = s.data() + s.size();
  if (s_end != end) {
    end = s_end;
    failed.clear();
  }
  if (failed.size() < s.size()) failed.resize(s.size(), false);
  for (const std::size_t at : open) {
    if (at < s.size()) failed[s.size() - at - 1] = true;
  }
}

void UnclosedStrings::learn_unclosed_arrays(std::string_view s, const std::vector<std::size_t>& open,
                                           std::size_t scanned) {
  arrays_.learn(s, open, scanned);
}

void UnclosedStrings::learn_unclosed_dictionaries(std::string_view s, const std::vector<std::size_t>& open,
                                                  std::size_t scanned) {
  dictionaries_.learn(s, open, scanned);
}

void UnclosedStrings::learn_failed_text_array(std::string_view s, const std::vector<std::size_t>& brackets,
                                              std::size_t scanned) {
  text_arrays_.learn(s, brackets, scanned);
}

}  // namespace vostrel::pdf
