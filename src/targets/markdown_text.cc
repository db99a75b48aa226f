/*
 * Turns Markdown into plain text in two layers. The outer one walks the text line by line with a
 * FenceState, passes fenced code through, drops table separators and rules, and gathers the
 * remaining lines in a buffer. That buffer goes as one block to InlinePass, a forward scan that
 * judges markers largely by what it has already written to the current line; clean_lines then
 * tidies the result. The scan does not step back, which BacktickRuns relies on, and an InlinePass
 * object serves a single run.
 */
#include "targets/markdown_text.h"

#include <unordered_map>

#include "targets/text_lines.h"
#include "targets/unicode.h"
#include "util/utf8.h"

namespace vostrel::targets {
namespace {

// A link destination longer than this is read as plain text; bounds the scan
// that every "](" starts, so hostile input stays linear.
constexpr size_t kMaxLinkDestinationChars = 4096;

bool is_ascii_punctuation(char32_t c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

bool is_ws(char32_t c) { return utf8::is_unicode_whitespace(c); }

// Yields 0 past the end, so callers can look one character ahead without a bounds check. `pos` is
// a copy, so the decoder's advance stays in here.
char32_t peek(std::string_view s, size_t pos) {
  if (pos >= s.size()) return 0;
  return utf8::decode_at(s, pos);
}

// Needs a pipe as well as a dash: "|:--|--:|" passes, while "---" is left to is_rule_line and an
// empty line fails both.
bool is_table_separator(std::string_view t) {
  bool pipe = false, dash = false;
  for (char c : t) {
    if (c == '|') {
      pipe = true;
    } else if (c == '-') {
      dash = true;
    } else if (c != ':' && c != ' ' && c != '\t') {
      return false;
    }
  }
  return pipe && dash;
}

// Each mark is tried alone, so "* * *" and "===" count but the mixed "-*-" does not. Blanks
// between marks are ignored, and two marks are too few.
bool is_rule_line(std::string_view t) {
  for (char mark : {'-', '*', '_', '='}) {
    size_t count = 0;
    bool only = true;
    for (char c : t) {
      if (c == mark) {
        ++count;
      } else if (c != ' ' && c != '\t') {
        only = false;
        break;
      }
    }
    if (only && count >= 3) return true;
  }
  return false;
}

// Backtick runs of a text by length, consumed front to back as the pass moves on.
class BacktickRuns {
 public:
  explicit BacktickRuns(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
      if (s[i] != '`') {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < s.size() && s[j] == '`') ++j;
      runs_[j - i].starts.push_back(i);
      i = j;
    }
  }

  // Start of the first maximal run of exactly `n` backticks at or after `from`.
  size_t next(size_t n, size_t from) {
    // The cursor of a length only moves forward, so `from` must not decrease between calls; in
    // return, the calls for one text together visit each stored run once.
    auto it = runs_.find(n);
    if (it == runs_.end()) return std::string_view::npos;
    Runs& r = it->second;
    while (r.cursor < r.starts.size() && r.starts[r.cursor] < from) ++r.cursor;
    return r.cursor < r.starts.size() ? r.starts[r.cursor] : std::string_view::npos;
  }

 private:
  struct Runs {
    std::vector<size_t> starts;
    size_t cursor = 0;
  };
  std::unordered_map<size_t, Runs> runs_;
};

class InlinePass {
 public:
  explicit InlinePass(std::string_view s) : s_(s), runs_(s) {
    // The last "]" of the text answers at once whether a "[" can still be closed, which spares a
    // search to the end for each unclosed one.
    const size_t last = s.rfind(']');
    last_close_ = last;
    out_.reserve(s.size());
  }

  std::string run() {
    size_t i = 0;
    const size_t n = s_.size();
    while (i < n) {
      const char c = s_[i];
      switch (c) {
        case '#': i = on_hash(i); break;
        case '>':
          // A dropped quote mark leaves line_has_text_ false, so nested markers fall one after the
          // other: ">> # Title" comes out as "Title".
          if (!line_has_text_) {
            ++i;
            if (i < n && s_[i] == ' ') ++i;
          } else {
            put('>');
            ++i;
          }
          break;
        case '*': {
          const size_t next = i + 1;
          // A star survives only as a free-standing sign after other text: "2 * 3" keeps it, while
          // the bullet in "* item" and the stars of "**bold**" go. last_ is the last character
          // written, not the last one read.
          if (line_has_text_ && last_ != 0 && is_ws(last_) && (next >= n || is_ws(peek(s_, next))))
            put('*');
          i = next;
          break;
        }
        case '_': {
          const char32_t nx = peek(s_, i + 1);
          const bool before = last_ != 0 && (last_ == '_' || is_alphanumeric(last_));
          const bool after = i + 1 < n && (nx == '_' || is_alphanumeric(nx));
          // An underscore stays only between word characters: "snake_case" is unchanged, "_word_"
          // becomes "word".
          if (before && after) put('_');
          ++i;
          break;
        }
        case '~':
          if (i + 1 < n && s_[i + 1] == '~') {
            i += 2;
          } else {
            put('~');
            ++i;
          }
          break;
        case '\\':
          // The escaped character is written here and skipped in the input, so it never reaches
          // the switch as a marker: "\*" gives a plain "*". Before anything but ASCII punctuation
          // the backslash itself is text.
          if (i + 1 < n && is_ascii_punctuation(static_cast<unsigned char>(s_[i + 1]))) {
            put(static_cast<unsigned char>(s_[i + 1]));
            i += 2;
          } else {
            put('\\');
            ++i;
          }
          break;
        case '`': i = on_backticks(i); break;
        case '[': i = on_bracket(i, i + 1); break;
        case '!':
          if (i + 1 < n && s_[i + 1] == '[') {
            // When no "]" follows, both characters are written as text and skipped together.
            if (has_close_after(i + 2)) {
              i = on_bracket(i, i + 2);
            } else {
              put('!');
              put('[');
              i += 2;
            }
          } else {
            put('!');
            ++i;
          }
          break;
        case '|':
          // A pipe that comes before any text marks the line as a table row, and from then on its
          // pipes turn into spaces: "| a | b |" loses all three, "a | b" keeps its one. note()
          // resets this at the line feed.
          if (line_has_text_ && !pipes_blanked_) {
            put('|');
          } else {
            put(' ');
            pipes_blanked_ = true;
          }
          ++i;
          break;
        default: {
          size_t p = i;
          const char32_t ch = utf8::decode_at(s_, p);
          put_bytes(s_.substr(i, p - i), ch);
          i = p;
          break;
        }
      }
    }
    return std::move(out_);
  }

 private:
  void put(char32_t c) {
    utf8::append(out_, c);
    note(c);
  }
  void put_bytes(std::string_view bytes, char32_t c) {
    out_.append(bytes);
    note(c);
  }
  // Has to see each character written, since the marker rules depend on last_ and the two line
  // flags. Whitespace does not count as text, so an indented marker is still at the line start.
  void note(char32_t c) {
    last_ = c;
    if (c == '\n') {
      line_has_text_ = false;
      pipes_blanked_ = false;
    } else if (!is_ws(c)) {
      line_has_text_ = true;
    }
  }
  // Copies a span of input unchanged.
  void copy(size_t from, size_t to) {
    size_t p = from;
    while (p < to) {
      const size_t start = p;
      const char32_t c = utf8::decode_at(s_, p);
      put_bytes(s_.substr(start, p - start), c);
    }
  }

  size_t on_hash(size_t i) {
    const size_t n = s_.size();
    if (line_has_text_) {
      put('#');
      return i + 1;
    }
    size_t j = i;
    while (j < n && s_[j] == '#') ++j;
    const size_t run = j - i;
    const bool ends = j >= n || s_[j] == ' ' || s_[j] == '\t' || s_[j] == '\n';
    // One to six marks followed by a blank or the line's end form a heading marker, which goes
    // with one blank: "## Title" gives "Title". "#tag" and a run of seven are copied.
    if (run <= 6 && ends) {
      if (j < n && (s_[j] == ' ' || s_[j] == '\t')) ++j;
      return j;
    }
    copy(i, j);
    return j;
  }

  size_t on_backticks(size_t i) {
    size_t j = i;
    while (j < s_.size() && s_[j] == '`') ++j;
    const size_t n = j - i;
    // A code span ends at the next run of the same length, so "``a`b``" gives "a`b". Its content
    // is copied without looking at markers; with no partner, the opening run is plain text.
    const size_t close = runs_.next(n, j);
    if (close == std::string_view::npos) {
      copy(i, j);
      return j;
    }
    copy(j, close);
    return close + n;
  }

  bool has_close_after(size_t from) const {
    return last_close_ != std::string_view::npos && last_close_ >= from;
  }

  // `open` is the first byte of "[" or "![", `inner` the first byte after "[".
  size_t on_bracket(size_t open, size_t inner) {
    if (!has_close_after(inner)) {
      put('[');
      return open + 1;
    }
    // Cannot miss, as has_close_after has just found a "]" at or after `inner`. The text up to
    // this first "]" is copied as it stands, markers included.
    const size_t close = s_.find(']', inner);
    copy(inner, close);
    size_t after = close + 1;
    if (after < s_.size() && s_[after] == '(') {
      // A closed destination is dropped, so "[site](u)" leaves "site". If it does not close, only
      // the brackets go and the scan resumes at the "(".
      const size_t end = destination_end(after + 1);
      if (end != std::string_view::npos) return end;
    }
    return after;
  }

  // The byte after the ")" that closes a link destination starting at `p`, or npos.
  size_t destination_end(size_t p) const {
    // Starts at 1 for the "(" already passed, so the inner pair in "(a(b)c)" does not end the
    // destination.
    int64_t depth = 1;
    char32_t quote = 0;
    bool angle = false;
    char32_t prev = '(';
    for (size_t scanned = 0; p < s_.size() && scanned < kMaxLinkDestinationChars; ++scanned) {
      const char32_t c = utf8::decode_at(s_, p);
      if (c == '\n') return std::string_view::npos;
      if (c == '\\') {
        prev = c;
        // The escaped character is skipped without being tested, so "\)" does not close. It counts
        // towards the scan limit too.
        if (p < s_.size()) {
          prev = utf8::decode_at(s_, p);
          ++scanned;
        }
        continue;
      }
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (angle) {
        // A quote opens a title only after whitespace, so an apostrophe inside a destination does
        // not hide the closing parenthesis.
        if (c == '>') angle = false;
      } else if ((c == '"' || c == '\'') && is_ws(prev)) {
        quote = c;
      } else if (c == '<') {
        angle = true;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) return p;
      }
      prev = c;
    }
    return std::string_view::npos;
  }

  std::string_view s_;
  BacktickRuns runs_;
  size_t last_close_;
  std::string out_;
  char32_t last_ = 0;
  bool line_has_text_ = false;
  bool pipes_blanked_ = false;
};

std::string clean_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  unsigned blanks = 0;
  LineCursor lines(text);
  std::string_view line;
  while (lines.next(line)) {
    // Runs of blank lines shrink to two: five in a row leave two line feeds, and blanks within
    // them are lost.
    if (utf8::is_blank(line)) {
      ++blanks;
      if (blanks <= 2) out.push_back('\n');
      continue;
    }
    out.append(utf8::trim_end(line));
    out.push_back('\n');
    blanks = 0;
  }
  return std::string(utf8::trim(out));
}

}  // namespace

bool update_code_fence(FenceState& state, std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  const size_t indent = i;
  if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return false;
  const char mark = line[i];
  size_t j = i;
  while (j < line.size() && line[j] == mark) ++j;
  const uint64_t run = j - i;
  // Four spaces of indent or fewer than three marks make it an ordinary line; a tab is not skipped
  // as indent.
  if (indent >= 4 || run < 3) return false;
  const std::string_view rest = line.substr(j);
  if (state.open()) {
    // Only the opening character, in a run at least as long, closes a fence: after "````" a "```"
    // line is content. Text behind the run also keeps it open.
    if (mark != state.marker || run < state.length) return false;
    if (!utf8::is_blank(rest)) return false;
    state = FenceState{};
    return true;
  }
  // A further backtick means inline code such as "```a```" on one line, not an opening fence.
  if (mark == '`' && rest.find('`') != std::string_view::npos) return false;
  state.marker = mark;
  state.length = run;
  return true;
}

std::string strip_markdown_line(std::string_view text) {
  InlinePass pass(text);
  return clean_lines(pass.run());
}

std::string markdown_to_plain_text(std::string_view text) {
  FenceState fence;
  std::string out;
  std::string buffer;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    // Read before the update, because afterwards an opening and a closing line can no longer be
    // told apart here.
    const bool was_open = fence.open();
    if (update_code_fence(fence, line)) {
      // Text gathered before the fence must be written before its code. The stripped text comes
      // back trimmed, so the line feed is added again.
      if (!was_open && !buffer.empty()) {
        out.append(strip_markdown_line(buffer));
        out.push_back('\n');
        buffer.clear();
      }
      continue;
    }
    // Comes before the separator and rule tests, so a "---" inside code is kept. An unclosed fence
    // passes the rest of the text through.
    if (fence.open()) {
      out.append(line);
      continue;
    }
    const std::string_view t = utf8::trim(line);
    if (is_table_separator(t) || is_rule_line(t)) continue;
    // Lines are gathered rather than stripped singly, so a code span may run over a line end.
    buffer.append(line);
  }
  if (!buffer.empty()) out.append(strip_markdown_line(buffer));
  // Only line feeds are trimmed here; trimming spaces would eat the indent of a first code line.
  size_t a = 0, b = out.size();
  while (a < b && out[a] == '\n') ++a;
  while (b > a && out[b - 1] == '\n') --b;
  return out.substr(a, b - a);
}

void flush_markdown_paragraph(std::vector<std::string_view>& lines, std::vector<std::string>& out) {
  if (lines.empty()) return;
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) joined.push_back('\n');
    joined.append(lines[i]);
  }
  out.push_back(markdown_to_plain_text(joined));
  lines.clear();
}

}  // namespace vostrel::targets
