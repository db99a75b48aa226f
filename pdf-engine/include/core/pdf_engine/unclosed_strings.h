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
// Hexadecimal strings and dictionaries look for a ">" the same way: a search
// that found none tells that none follows any later position either.
//
// The scanner's array skip is memoised like strings: when an array runs to
// the end unclosed, every "[" still open at the end is unclosed as seen from
// itself, since the skip's reading of the bytes after a "[" does not depend
// on where it started. Only that one skip may ask and teach: another reader
// steps over strings and dictionaries its own way. The strict dictionary
// skip is memoised the same way, by the "<<" it left open.

#include <algorithm>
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

  // True: the scanner's array skip from the "[" at s[0] is known to run
  // unclosed to the end of `s`.
  bool known_unclosed_array(std::string_view s) const {
    return arrays_.known(s);
  }
  // The array skip from s[0] failed, having walked `scanned` bytes; `open`
  // holds the offsets in `s` of the "[" left open (s[0]'s among them).
  void learn_unclosed_arrays(std::string_view s, const std::vector<std::size_t>& open, std::size_t scanned);
  // Bytes walked by array skips that failed, for tests that check the work
  // is linear.
  std::size_t failed_array_bytes() const { return arrays_.failed_bytes; }
  // The same for the strict dictionary skip from the "<<" at s[0].
  bool known_unclosed_dictionary(std::string_view s) const {
    return dictionaries_.known(s);
  }
  void learn_unclosed_dictionaries(std::string_view s, const std::vector<std::size_t>& open, std::size_t scanned);
  std::size_t failed_dictionary_bytes() const { return dictionaries_.failed_bytes; }
  // The fast reader's TJ array walk, memoised the same way by every "[" it
  // stood on: its walk keeps no state but the position, so a later walk from
  // any of them fails where this one did.
  bool known_failed_text_array(std::string_view s) const {
    return text_arrays_.known(s);
  }
  void learn_failed_text_array(std::string_view s, const std::vector<std::size_t>& brackets, std::size_t scanned);
  std::size_t failed_text_array_bytes() const { return text_arrays_.failed_bytes; }

  // s.find('>', from), ending at once where an earlier search of the same
  // buffer found none from an earlier position.
  std::size_t find_angle(std::string_view s, std::size_t from) {
    if (from >= s.size() || known_no_angle(s, from)) return std::string_view::npos;
    const std::size_t at = s.find('>', from);
    if (at == std::string_view::npos) learn_no_angle(s, from);
    return at;
  }
  // Whether no ">" is known to follow `from` in `s`; what a search that found
  // none teaches.
  bool known_no_angle(std::string_view s, std::size_t from) const {
    return s.data() + s.size() == angle_end_ && s.size() - std::min(from, s.size()) <= no_angle_;
  }
  void learn_no_angle(std::string_view s, std::size_t from) {
    const std::size_t length = s.size() - std::min(from, s.size());
    if (s.data() + s.size() != angle_end_) no_angle_ = 0;
    angle_end_ = s.data() + s.size();
    no_angle_ = std::max(no_angle_, length);
  }

 private:
  const char* end_ = nullptr;
  // By the length of the suffix opening there, minus one: whether a "(" there
  // opens a string that never closes. Covers the suffix last learnt.
  std::vector<bool> unclosed_;
  std::size_t learnt_bytes_ = 0;
  // One skip's failures: by suffix length minus one, like unclosed_, whether
  // the skip from the opener there fails. Covers suffixes of the buffer
  // ending at `end`.
  struct FailedSkips {
    const char* end = nullptr;
    std::vector<bool> failed;
    std::size_t failed_bytes = 0;
    bool known(std::string_view s) const {
      return !s.empty() && s.data() + s.size() == end && s.size() <= failed.size() && failed[s.size() - 1];
    }
    // Marks each opener of `open` in `s` as failing, after a walk of
    // `scanned` bytes (the table restarts for another buffer).
    void learn(std::string_view s, const std::vector<std::size_t>& open, std::size_t scanned);
  };
  FailedSkips arrays_;
  FailedSkips dictionaries_;
  FailedSkips text_arrays_;
  // The longest suffix of the buffer ending at `angle_end_` known to hold no ">".
  const char* angle_end_ = nullptr;
  std::size_t no_angle_ = 0;
};

}  // namespace vostrel::pdf
