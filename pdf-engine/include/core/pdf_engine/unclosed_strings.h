#pragma once
// Literal strings that run to the end of a buffer without their closing
// parenthesis. A content reader that retries damaged content byte by byte
// meets such a string again at every later "(", and each meeting scanned to
// the end of the stream: quadratic in it. The nesting seen from any later "("
// is the nesting seen from the first unclosed one, shifted, so one scan from
// there tells for every later "(" whether its string closes; the readers ask
// here before scanning.
//
// A string is named by its suffix of the buffer, s[0] being its "(". Only
// suffixes of the buffer last learnt from are known; any other is unknown
// (scanned as usual), so one object may serve any reads of one buffer.

#include <cstddef>
#include <string_view>
#include <vector>

namespace vostrel::pdf {

class UnclosedStrings {
 public:
  // True: the literal string opening at s[0] is known to run unclosed to the
  // end of `s`. False: not known to (scan it).
  bool known_unclosed(std::string_view s) const {
    if (s.empty() || s.data() + s.size() != end_ || s.size() > unclosed_.size()) return false;
    return unclosed_[s.size() - 1];
  }

  // The caller's scan of the literal string opening at s[0] found no closing
  // parenthesis: learns the answer for every "(" of `s`, in one pass.
  void learn(std::string_view s);

  // Bytes examined by `learn`, for tests that check the work is linear.
  std::size_t learnt_bytes() const { return learnt_bytes_; }

 private:
  const char* end_ = nullptr;
  // By the length of the suffix opening there, minus one: whether a "(" there
  // opens a string that never closes. Covers the suffix last learnt.
  std::vector<bool> unclosed_;
  std::size_t learnt_bytes_ = 0;
};

}  // namespace vostrel::pdf
