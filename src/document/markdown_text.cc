/*
 * Turns Markdown into plain text. markdown_to_plain_text walks the lines: fence lines go, code
 * inside a fence is copied, and other lines gather in a buffer until a fence opens or the text
 * ends. The buffer then goes through InlinePass, which strips markup in one forward scan driven by
 * step(), and through clean_lines, which tidies white space. Inline markup can thus span lines but
 * not a fence. The scan decides by the last character it emitted and by what the line holds so
 * far, so markup already dropped doesn't count as text.
 */
#include "document/markdown_text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "util/utf8.h"

namespace vostrel {
namespace {

// The link destination scan gives up after this many characters.
constexpr size_t kLinkDestinationScan = 4096;

bool is_space_or_tab(char32_t c) { return c == U' ' || c == U'\t'; }

bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  }
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_ascii_punct(char32_t c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

// The text decoded once, so that rules can look at the next character.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) out.push_back(utf8::decode_at(text, pos));
  return out;
}

class InlinePass {
 public:
  // Finds the last "]" and the backtick runs of each length in advance, so that a search for a
  // missing partner can end at once instead of reading the rest of the text each time.
  explicit InlinePass(std::string_view text) : in_(decode(text)) {
    out_.reserve(text.size());
    for (size_t i = 0; i < in_.size();) {
      if (in_[i] != U'`') {
        if (in_[i] == U']') last_close_bracket_ = i;
        ++i;
        continue;
      }
      size_t n = 0;
      while (i + n < in_.size() && in_[i + n] == U'`') ++n;
      runs_[n].push_back(i);
      i += n;
    }
  }

  std::string run() {
    size_t i = 0;
    while (i < in_.size()) i = step(i);
    return std::move(out_);
  }

 private:
  bool at_line_start() const { return !line_has_text_; }
  bool next_is(size_t i, char32_t c) const { return i < in_.size() && in_[i] == c; }

  void emit(char32_t c) {
    utf8::append(out_, c);
    last_ = c;
    has_last_ = true;
    if (c == U'\n') {
      line_has_text_ = false;
      pipes_as_spaces_ = false;
    } else if (!utf8::is_unicode_whitespace(c)) {
      line_has_text_ = true;
    }
  }
  void emit_range(size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) emit(in_[k]);
  }
  bool last_is_space() const { return has_last_ && utf8::is_unicode_whitespace(last_); }

  // The next run of exactly `n` backticks starting after `from`.
  std::optional<size_t> closing_run(size_t n, size_t from) {
    auto it = runs_.find(n);
    if (it == runs_.end()) return std::nullopt;
    // The cursor only moves forward, which works because step() asks with growing positions; a
    // search from an earlier position could miss runs.
    size_t& cursor = cursors_[n];
    const std::vector<size_t>& starts = it->second;
    while (cursor < starts.size() && starts[cursor] < from) ++cursor;
    if (cursor == starts.size()) return std::nullopt;
    return starts[cursor];
  }

  std::optional<size_t> find_close_bracket(size_t from) const {
    if (!last_close_bracket_ || *last_close_bracket_ < from) return std::nullopt;
    for (size_t k = from; k < in_.size(); ++k)
      if (in_[k] == U']') return k;
    return std::nullopt;
  }

  // The position after the ")" that closes a destination starting at `from`.
  std::optional<size_t> link_destination_end(size_t from) const {
    // Starts at 1 for the "(" already passed: in "a(b)c)" the depth goes 1, 2, 1, 0, and the last
    // ")" ends the destination.
    size_t depth = 1;
    char32_t quote = 0;
    bool angle = false;
    for (size_t k = from, scanned = 0; k < in_.size() && scanned < kLinkDestinationScan; ++k, ++scanned) {
      const char32_t c = in_[k];
      if (c == U'\n') return std::nullopt;
      if (c == U'\\') {
        ++k;
        ++scanned;
        continue;
      }
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (angle) {
        if (c == U'>') angle = false;
        continue;
      }
      // A quote opens a title only after white space, so an apostrophe inside an address doesn't
      // hide the closing ")".
      if ((c == U'"' || c == U'\'') && k > from && utf8::is_unicode_whitespace(in_[k - 1])) {
        quote = c;
      } else if (c == U'<') {
        angle = true;
      } else if (c == U'(') {
        ++depth;
      } else if (c == U')') {
        if (--depth == 0) return k + 1;
      }
    }
    return std::nullopt;
  }

  // A "[" at `i`: returns where to go on, or none when no "]" follows.
  std::optional<size_t> bracket(size_t i) {
    std::optional<size_t> close = find_close_bracket(i + 1);
    if (!close) return std::nullopt;
    // The label is copied as it stands, without stripping markup in it. When no destination
    // follows or its end isn't found, the scan goes on right after the "]" and treats a "(" as
    // text.
    emit_range(i + 1, *close);
    size_t next = *close + 1;
    if (next_is(next, U'(')) {
      if (std::optional<size_t> end = link_destination_end(next + 1)) next = *end;
    }
    return next;
  }

  // Handles the character at `i` and returns where to go on, which must be past `i`, or run()
  // would not end.
  size_t step(size_t i) {
    const char32_t c = in_[i];
    switch (c) {
      case U'#': {
        if (!at_line_start()) {
          emit(c);
          return i + 1;
        }
        size_t n = 0;
        while (next_is(i + n, U'#')) ++n;
        const size_t after = i + n;
        // One to six "#" go, with one space or tab after them: "## A" gives "A", while "#tag" and
        // a run of seven stay. Since a dropped ">" emits nothing, "> # A" also gives "A".
        if (n <= 6 && (after == in_.size() || in_[after] == U' ' || in_[after] == U'\t' || in_[after] == U'\n'))
          return (after < in_.size() && is_space_or_tab(in_[after])) ? after + 1 : after;
        emit_range(i, after);
        return after;
      }
      case U'>':
        if (at_line_start()) return next_is(i + 1, U' ') ? i + 2 : i + 1;
        emit(c);
        return i + 1;
      case U'*': {
        const bool next_space = i + 1 == in_.size() || utf8::is_unicode_whitespace(in_[i + 1]);
        // A lone star between spaces stays, as in "2 * 3"; list markers at the line start and
        // emphasis such as "**b**" go.
        if (line_has_text_ && last_is_space() && next_space) emit(c);
        return i + 1;
      }
      case U'_': {
        const bool before = has_last_ && (is_letter_or_digit(last_) || last_ == U'_');
        const bool after = i + 1 < in_.size() && (is_letter_or_digit(in_[i + 1]) || in_[i + 1] == U'_');
        // Stays inside a word, as in "max_size", and goes at its edges, as in "_word_".
        if (before && after) emit(c);
        return i + 1;
      }
      case U'~':
        if (next_is(i + 1, U'~')) return i + 2;
        emit(c);
        return i + 1;
      case U'\\':
        if (i + 1 < in_.size() && is_ascii_punct(in_[i + 1])) {
          emit(in_[i + 1]);
          return i + 2;
        }
        emit(c);
        return i + 1;
      case U'`': {
        size_t n = 0;
        while (next_is(i + n, U'`')) ++n;
        // In ``a`b`` the run of 2 at position 0 is closed by the next run of exactly 2, at
        // position 5, and positions 2 to 4, a`b, are emitted unchanged.
        if (std::optional<size_t> close = closing_run(n, i + n)) {
          emit_range(i + n, *close);
          return *close + n;
        }
        emit_range(i, i + n);
        return i + n;
      }
      case U'[':
        if (std::optional<size_t> next = bracket(i)) return *next;
        emit(c);
        return i + 1;
      case U'!':
        if (next_is(i + 1, U'[')) {
          if (std::optional<size_t> next = bracket(i + 1)) return *next;
          emit(U'!');
          emit(U'[');
          return i + 2;
        }
        emit(c);
        return i + 1;
      case U'|':
        // A pipe at the line start marks a table row, and the pipes from there to the line feed
        // become spaces: "| a | b |" loses its three, "a | b" keeps its one.
        if (line_has_text_ && !pipes_as_spaces_) {
          emit(c);
        } else {
          emit(U' ');
          pipes_as_spaces_ = true;
        }
        return i + 1;
      default:
        emit(c);
        return i + 1;
    }
  }

  std::u32string in_;
  std::string out_;
  char32_t last_ = 0;
  bool has_last_ = false;
  bool line_has_text_ = false;
  bool pipes_as_spaces_ = false;
  std::optional<size_t> last_close_bracket_;
  // Start positions of the backtick runs of each length, in order.
  std::unordered_map<size_t, std::vector<size_t>> runs_;
  std::unordered_map<size_t, size_t> cursors_;
};

std::string clean_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int blanks = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (!utf8::is_blank(line)) {
      out += utf8::trim_end(line);
      out += '\n';
      blanks = 0;
    } else if (++blanks <= 2) {
      out += '\n';
    }
    if (last) break;
    pos = end + 1;
  }
  return std::string(utf8::trim(out));
}

bool consists_of(std::string_view t, std::string_view allowed) {
  return t.find_first_not_of(allowed) == std::string_view::npos;
}

bool is_table_separator(std::string_view t) {
  return t.find('|') != std::string_view::npos && t.find('-') != std::string_view::npos &&
         consists_of(t, "|-: \t");
}

// At least three of one character, with only spaces or tabs besides: "* * *" and "===" match,
// "--*" doesn't.
bool is_rule_line(std::string_view t) {
  for (const char ch : {'-', '*', '_', '='}) {
    const char allowed[] = {ch, ' ', '\t', '\0'};
    if (std::count(t.begin(), t.end(), ch) >= 3 && consists_of(t, allowed)) return true;
  }
  return false;
}

}  // namespace

bool update_code_fence(FenceState& state, std::string_view line) {
  size_t a = 0;
  while (a < line.size() && line[a] == ' ') ++a;
  if (a >= line.size() || (line[a] != '`' && line[a] != '~')) return false;
  const char ch = line[a];
  size_t i = 0;
  while (a + i < line.size() && line[a + i] == ch) ++i;
  if (a >= 4 || i < 3) return false;
  const std::string_view rest = line.substr(a + i);
  if (state.open()) {
    // Only the same character in a run at least as long closes the fence: one opened by four
    // backticks keeps a line of three as code.
    if (ch != state.marker || i < state.length) return false;
    if (!utf8::is_blank(rest)) return false;
    state = FenceState{};
    return true;
  }
  // A backtick later in the line means inline code, as in ```a```.
  if (ch == '`' && rest.find('`') != std::string_view::npos) return false;
  state.marker = ch;
  state.length = i;
  return true;
}

std::string strip_markdown_line(std::string_view text) { return clean_lines(InlinePass(text).run()); }

std::string markdown_to_plain_text(std::string_view text) {
  FenceState fence;
  std::string out;
  std::string buffer;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    // Taken before the call, which changes `fence`: buffered text must be flushed when a fence
    // opens, to keep its place before the code.
    const bool was_open = fence.open();
    if (update_code_fence(fence, line)) {
      if (!was_open && !buffer.empty()) {
        out += strip_markdown_line(buffer);
        // strip_markdown_line trims its result, so the line feed ahead of the code is put back.
        out += '\n';
        buffer.clear();
      }
      continue;
    }
    if (fence.open()) {
      out += line;
      continue;
    }
    const std::string_view t = utf8::trim(line);
    // Dropped before the inline pass, which would leave dashes and equal signs behind as text.
    if (is_table_separator(t) || is_rule_line(t)) continue;
    buffer += line;
  }
  if (!buffer.empty()) out += strip_markdown_line(buffer);
  // Only line feeds are cut from the ends; a full trim would also take the indentation of code
  // that comes first.
  const size_t first = out.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  const size_t last = out.find_last_not_of('\n');
  return out.substr(first, last - first + 1);
}

void flush_markdown_paragraph(std::vector<std::string_view>& lines, std::vector<std::string>& out) {
  if (lines.empty()) return;
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  // Joining the lines first lets inline markup span them.
  out.push_back(markdown_to_plain_text(joined));
  lines.clear();
}

}  // namespace vostrel
