// The large-stream planner.
#include "pdf_engine/large_stream.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "content/syntax.h"
#include "pdf_engine/content_numbers.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/text_scan.h"

namespace vostrel::pdf {

// A full buffer drops its oldest number, so the newest operands always sit at the end in stream
// order.
void LargeStreamStack::push(float v) {
  if (count == kNumbers) {
    std::move(numbers.begin() + 1, numbers.end(), numbers.begin());
    --count;
  }
  numbers[count++] = v;
}

namespace {
// Counts back from the newest number: after `0.1 0.2 0.3`, last(st, 2) is 0.1. The caller must
// have checked that `count` is above `back`, since the unsigned subtraction would wrap.
float last(const LargeStreamStack& st, std::size_t back) { return st.numbers[st.count - 1 - back]; }
}  // namespace

// Appends an entry even when the same font was set before and returns its index. Entries are not
// removed, so an index saved by q is still valid at the matching Q.
std::optional<std::size_t> stack_set_font(LargeStreamStack& st) {
  if (st.count < 1 || !st.pending_name) return std::nullopt;
  st.fonts.push_back({*st.pending_name, last(st, 0)});
  return st.fonts.size() - 1;
}

// With too few operands the previous colour stays, but the pending name is dropped either way.
void stack_fill_rgb(LargeStreamStack& st) {
  if (st.count >= 3) st.fill_color = Operator(op::SetFillRgb{last(st, 2), last(st, 1), last(st, 0)});
  st.pending_name.reset();
}

void stack_fill_gray(LargeStreamStack& st) {
  if (st.count >= 1) st.fill_color = Operator(op::SetFillGray{last(st, 0)});
  st.pending_name.reset();
}

void stack_fill_cmyk(LargeStreamStack& st) {
  if (st.count >= 4) st.fill_color = Operator(op::SetFillCmyk{last(st, 3), last(st, 2), last(st, 1), last(st, 0)});
  st.pending_name.reset();
}

// The number of operands is the number of components, so one to four are taken from the oldest on;
// any other count leaves the colour alone.
void stack_fill_components(LargeStreamStack& st) {
  if (st.count < 1 || st.count > 4) return;
  st.fill_color = Operator(op::SetFillColor{std::vector<float>(st.numbers.begin(), st.numbers.begin() + static_cast<std::ptrdiff_t>(st.count))});
}

void stack_fill_pattern(LargeStreamStack& st) {
  if (st.count > 4 || (st.count == 0 && !st.pending_name)) return;
  op::SetFillColorN n{std::vector<float>(st.numbers.begin(), st.numbers.begin() + static_cast<std::ptrdiff_t>(st.count)),
                      std::move(st.pending_name)};
  // A moved-from optional still holds a value, so without the reset an emptied name would count as
  // pending.
  st.pending_name.reset();
  st.fill_color = Operator(std::move(n));
}

void stack_fill_color_space(LargeStreamStack& st) {
  if (!st.pending_name) return;
  st.fill_color_space = std::move(st.pending_name);
  st.pending_name.reset();
  // Selecting a colour space also resets the colour, so components meant for the old space must
  // not be replayed in the new one.
  st.fill_color.reset();
}

namespace {

constexpr std::size_t kBackwardWindow = 4096;  // bytes a candidate's q is looked for
constexpr std::size_t kMarkedWindow = 256;     // bytes a block's marked content is looked for
// Do calls only count when they are not the bulk of the candidates: pages of
// thousands of tiled images would otherwise plan thousands of ranges.
constexpr std::size_t kMinDoForFilter = 51;
// With 60 Do calls and 5 text objects, 60 > 50 drops the Do candidates; with 6 text objects 60 >
// 60 fails and they stay.
constexpr std::size_t kDoPerTextFilter = 10;

// A q or Q may directly follow the end of a string or array, so closing brackets count as
// separators here as well as white space.
bool before_q(char c) {
  return content::is_scan_space(static_cast<unsigned char>(c)) || c == ')' || c == '>' || c == ']';
}
bool after_q(char c) {
  return content::is_scan_space(static_cast<unsigned char>(c)) || c == '%' || c == '(' || c == '/' || c == '<' ||
         c == '[' || content::is_ascii_digit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}
bool is_word_byte(char c) {
  return content::is_ascii_letter(static_cast<unsigned char>(c)) || content::is_ascii_digit(static_cast<unsigned char>(c));
}
// NUL is kept as part of a name here, whatever ends_name says of it.
bool ends_plan_name(char c) { return c != 0 && content::ends_name(static_cast<unsigned char>(c)); }

// `pos` is the offset of the operator's first byte, the B of BT or the D of Do.
struct Candidate {
  std::size_t pos = 0;
  bool is_bt = false;
};

// Where the /Name operand of the Do at `p` begins, or `p` when none stands
// right before it.
std::size_t do_name_start(std::string_view s, std::size_t p) {
  // Steps back over white space, then over the name. For `/Im1 Do` with `p` at 5, `k` goes to 4
  // and then to 1, where the slash before it gives 0.
  std::size_t k = p;
  while (k > 0 && content::is_lexer_space(static_cast<unsigned char>(s[k - 1]))) --k;
  const std::size_t name_end = k;
  while (k > 0 && !content::ends_name(static_cast<unsigned char>(s[k - 1]))) --k;
  if (k > 0 && s[k - 1] == '/' && k <= name_end) return k - 1;
  return p;
}

// A Do ends after its two letters. A text object runs to the end that find_end_text reports, or to
// the end of the stream when there is none.
std::size_t block_end(std::string_view s, const Candidate& c) {
  if (!c.is_bt) return std::min(c.pos + 2, s.size());
  return std::min(find_end_text(s, c.pos + 2).value_or(s.size()), s.size());
}

// Joins overlapping neighbours in place (the first block's state stands
// for a joined range), so no second list of states is built.
void join_sorted(std::vector<ByteRange>& ranges, std::vector<BlockState>* blocks) {
  // `ranges` must be sorted by start. Touching ranges join too: {0,10}, {10,20}, {30,40} become
  // {0,20}, {30,40}, and `kept` ends at 2.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (kept > 0 && ranges[i].start <= ranges[kept - 1].end) {
      ranges[kept - 1].end = std::max(ranges[kept - 1].end, ranges[i].end);
      continue;
    }
    if (kept != i) {
      ranges[kept] = ranges[i];
      if (blocks) (*blocks)[kept] = std::move((*blocks)[i]);
    }
    ++kept;
  }
  ranges.resize(kept);
  if (blocks) blocks->erase(blocks->begin() + static_cast<std::ptrdiff_t>(kept), blocks->end());
}

// The part of the forward scan's state that q saves. Fonts are an
// append-only list, so the current index stands for it.
struct SavedState {
  std::optional<Operator> fill_color;
  std::optional<std::string> fill_color_space;
  std::optional<std::size_t> font;
  BlockState text;  // ctm and text-state numbers
};

// Walks the stream once from its beginning, tracking the state that a block replayed on its own
// would lack. `st_` collects operands and the live colour, `cur_` is the state that q saves, and
// marked sections are kept outside both because q and Q do not affect them.
class ForwardScan {
 public:
  explicit ForwardScan(std::string_view s) : s_(s) {}

  // Snapshots for `positions` (ascending).
  std::vector<BlockState> run(const std::vector<std::size_t>& positions) {
    marked_.clear();
    std::vector<BlockState> snaps;
    snaps.reserve(positions.size());
    std::size_t i = 0;
    const std::size_t n = s_.size();
    while (snaps.size() < positions.size()) {
      while (snaps.size() < positions.size() && positions[snaps.size()] <= i) snaps.push_back(snapshot());
      // The scan stops at the last wanted position, so `marked_` holds no section opened after it.
      if (snaps.size() == positions.size() || i >= n) break;
      i = step(i);
    }
    while (snaps.size() < positions.size()) snaps.push_back(snapshot());
    return snaps;
  }

 private:
  BlockState snapshot() const {
    BlockState b = cur_.text;
    if (cur_.font) {
      // The font is resolved from its index into a name and size here, so a snapshot does not
      // depend on the scan's list.
      b.font_name = st_.fonts[*cur_.font].name;
      b.font_size = st_.fonts[*cur_.font].size;
    }
    b.fill_color_space = st_.fill_color_space;
    b.fill_color = st_.fill_color;
    b.open_marked = open_marked_;
    return b;
  }

 public:
  std::vector<MarkedSection> take_marked() { return std::move(marked_); }

 private:
  // One token from `i`; returns the position after it.
  std::size_t step(std::size_t i) {
    const std::size_t n = s_.size();
    const char c = s_[i];
    const auto u = static_cast<unsigned char>(c);
    if (content::is_scan_space(u)) return i + 1;
    // Remembers where the operand run began, so that a marked-content range can include its tag
    // and properties. Letters are left out because they start operators.
    if (c != '%' && c != '\'' && c != '"' && !content::is_ascii_letter(u) && !operand_start_)
      operand_start_ = i;
    if (c == '+' || c == '-' || content::is_ascii_digit(u) ||
        (c == '.' && i + 1 < n && content::is_ascii_digit(static_cast<unsigned char>(s_[i + 1])))) {
      std::size_t e = i + 1;
      while (e < n && (content::is_ascii_digit(static_cast<unsigned char>(s_[e])) || s_[e] == '.')) ++e;
      // Text that does not parse, such as a lone sign, is stepped over without pushing a number.
      if (const auto v = parse_decimal_float(s_.substr(i, e - i))) st_.push(*v);
      return e;
    }
    switch (c) {
      case '%': return content::skip_comment(s_, i);
      case '(': return content::skip_literal_string(s_, i).value_or(n);
      case '/': {
        std::size_t e = i + 1;
        while (e < n && !ends_plan_name(s_[e])) ++e;
        const std::string_view name = s_.substr(i + 1, e - i - 1);
        // A name that is not valid UTF-8 clears the pending one, so a following Tf changes nothing
        // rather than using an older name.
        st_.pending_name = is_valid_utf8(name) ? std::optional<std::string>(std::string(name)) : std::nullopt;
        st_.count = 0;
        return e;
      }
      case '<': return skip_angle(i);
      case '\'':
        st_.clear_operands();
        operand_start_.reset();
        return i + 1;
      case '"':
        // The operands are word spacing, then character spacing; the string between them and the
        // operator is not pushed, so the two newest numbers are the right ones.
        if (st_.count >= 2) {
          cur_.text.word_spacing = last(st_, 1);
          cur_.text.char_spacing = last(st_, 0);
        }
        st_.clear_operands();
        operand_start_.reset();
        return i + 1;
      default: break;
    }
    if (!content::is_ascii_letter(u)) return i + 1;
    std::size_t e = i + 1;
    while (e < n && (content::is_ascii_letter(static_cast<unsigned char>(s_[e])) || s_[e] == '*' || s_[e] == '\'' ||
                     s_[e] == '"'))
      ++e;
    return apply(s_.substr(i, e - i), e);
  }

  std::size_t skip_angle(std::size_t i) {
    const std::size_t n = s_.size();
    if (content::opens_dictionary(s_, i)) return content::skip_dictionary_brackets(s_, i);
    return content::skip_hex_string(s_, i).value_or(n);
  }

  std::size_t apply(std::string_view t, std::size_t end) {
    BlockState& ts = cur_.text;
    if (t == "q") {
      // Saves beyond the depth limit are only counted. With a full stack and two more q, the next
      // two Q bring `uncopied_` back to 0, and only the third restores a state.
      if (saved_.size() < kMaxGraphicsStateDepth) saved_.push_back(cur_);
      else ++uncopied_;
    } else if (t == "Q") {
      if (uncopied_ > 0) {
        --uncopied_;
      } else if (!saved_.empty()) {
        cur_ = std::move(saved_.back());
        saved_.pop_back();
        // The builders work on the live colour; put the restored one back.
        st_.fill_color = cur_.fill_color;
        st_.fill_color_space = cur_.fill_color_space;
      }
    } else if (t == "g") stack_fill_gray(st_);
    else if (t == "k") stack_fill_cmyk(st_);
    else if (t == "rg") stack_fill_rgb(st_);
    else if (t == "sc") stack_fill_components(st_);
    else if (t == "scn") stack_fill_pattern(st_);
    else if (t == "cs") stack_fill_color_space(st_);
    else if (t == "Tf") {
      if (auto f = stack_set_font(st_)) cur_.font = f;
    } else if (t == "cm") {
      // `cm` acts only on a full operand buffer; a shorter run leaves the matrix alone. The new
      // matrix is the left factor, so it applies before the one already in force.
      if (st_.count == LargeStreamStack::kNumbers) {
        const auto& a = st_.numbers;
        ts.ctm = Matrix::multiply(Matrix{a[0], a[1], a[2], a[3], a[4], a[5]}, ts.ctm);
      }
    } else if (st_.count >= 1 && (t == "Tc" || t == "Tw" || t == "Tz" || t == "TL" || t == "Ts" || t == "Tr")) {
      const float v = last(st_, 0);
      if (t == "Tc") ts.char_spacing = v;
      else if (t == "Tw") ts.word_spacing = v;
      else if (t == "Tz") ts.horizontal_scaling = v;
      else if (t == "TL") ts.leading = v;
      else if (t == "Ts") ts.text_rise = v;
      else ts.render_mode = saturating_cast<std::uint8_t>(v);
    } else if (t == "TD") {
      // TD sets the leading to the negated vertical move: `0 -14 TD` gives 14.
      if (st_.count >= 2) ts.leading = -last(st_, 0);
    } else if (t == "BMC" || t == "BDC") {
      // For `/Span BMC` at offset 10 the range is 10 to 19; without operands it covers the
      // operator alone.
      open_section(ByteRange{operand_start_.value_or(end - t.size()), end});
    } else if (t == "EMC") {
      close_section();
    } else if (t == "BI") {
      st_.count = 0;
      operand_start_.reset();
      // Image samples must not be read as operators, so the scan jumps past them; the max keeps it
      // from stepping back before the end of BI.
      return std::max(skip_inline_image(s_, end), end);
    }
    // The builders changed only `st_`; copying the colour into `cur_` lets the next q save it.
    cur_.fill_color = st_.fill_color;
    cur_.fill_color_space = st_.fill_color_space;
    st_.clear_operands();
    operand_start_.reset();
    return end;
  }

  // Sections nest no deeper than the interpreter holds them; deeper ones
  // are counted so their EMCs stay balanced.
  void open_section(ByteRange op) {
    if (open_depth_ >= kMaxGraphicsStateDepth) {
      ++unheld_sections_;
      return;
    }
    // Sections form a tree through parent indices: in `/A BMC /B BMC EMC`, B is entry 1 with
    // parent 0, and the EMC makes 0 the open one again. Closed entries stay in the list, so
    // indices in earlier snapshots keep their meaning.
    marked_.push_back(MarkedSection{op, open_marked_});
    open_marked_ = marked_.size() - 1;
    ++open_depth_;
  }

  // Unheld sections are the innermost, so their EMCs come first and are used up before a held one
  // closes. An EMC with nothing open is ignored.
  void close_section() {
    if (unheld_sections_ > 0) {
      --unheld_sections_;
    } else if (open_marked_) {
      open_marked_ = marked_[*open_marked_].parent;
      --open_depth_;
    }
  }

  std::string_view s_;
  LargeStreamStack st_;
  SavedState cur_;
  std::vector<SavedState> saved_;
  std::uint64_t uncopied_ = 0;
  std::optional<std::size_t> operand_start_;  // first operand since the last operator
  std::vector<MarkedSection> marked_;
  std::optional<std::size_t> open_marked_;
  std::size_t open_depth_ = 0;
  std::uint64_t unheld_sections_ = 0;
};

// The neighbours must not be letters or digits, so the three letters inside a longer word do not
// match.
bool is_marked_token_at(std::string_view s, std::size_t p) {
  if (s.compare(p, 3, "BMC") != 0 && s.compare(p, 3, "BDC") != 0) return false;
  if (p > 0 && is_word_byte(s[p - 1])) return false;
  return !(p + 3 < s.size() && is_word_byte(s[p + 3]));
}

// Looks back for the nearest marked-content operator and starts at the beginning of its line, so
// its operands come along. Without a line break in the window the window's edge is used, and
// without such an operator the block starts at its BT or Do.
std::size_t block_start(std::string_view s, const Candidate& c) {
  const std::size_t lo = c.pos > kMarkedWindow ? c.pos - kMarkedWindow : 0;
  std::size_t start = c.pos;
  for (std::size_t k = c.pos; k > lo;) {
    --k;
    if (k + 3 <= s.size() && is_marked_token_at(s, k)) {
      start = lo;
      for (std::size_t j = k; j > lo;) {
        --j;
        if (s[j] == '\n' || s[j] == '\r') {
          start = j + 1;
          break;
        }
      }
      break;
    }
  }
  if (!c.is_bt) start = std::min(start, do_name_start(s, c.pos));
  return start;
}

// Extends a text object over the first separate EMC shortly after its end, so a section closed
// there is closed in the replay too. A Do is not extended.
std::size_t block_range_end(std::string_view s, const Candidate& c) {
  const std::size_t e = block_end(s, c);
  if (!c.is_bt) return e;
  const std::size_t limit = std::min(e + kMarkedWindow, s.size());
  // Searched within the window only: a search to the end per block made
  // streams of many text objects and no EMC quadratic.
  const std::string_view window = s.substr(0, limit);
  for (std::size_t p = window.find("EMC", e); p != std::string_view::npos; p = window.find("EMC", p + 1)) {
    if (p == 0 || !content::is_scan_space(static_cast<unsigned char>(s[p - 1]))) continue;
    if (p + 3 < s.size() && !content::is_scan_space(static_cast<unsigned char>(s[p + 3]))) continue;
    return p + 3;
  }
  return e;
}

}  // namespace

// Finds the text objects and Do calls worth replaying, then chooses between two plans. When the
// bytes back to an enclosing q look sufficient, plain ranges are returned. Otherwise a forward
// scan records the state at each block's start, and the blocks come with those states and the
// marked sections they refer to. Without candidates the plan is returned as constructed.
LargeStreamPlan plan_large_content_stream(std::string_view s) {
  const std::size_t n = s.size();
  LargeStreamPlan plan;
  std::vector<Candidate> cands;
  for (std::size_t p = 0; p < n; ++p) {
    if (s[p] == 'B' && is_operator_token_at(s, p, 'T')) cands.push_back({p, true});
    else if (s[p] == 'D' && is_operator_token_at(s, p, 'o')) cands.push_back({p, false});
  }
  if (cands.empty()) return plan;
  const std::size_t bts = static_cast<std::size_t>(std::count_if(cands.begin(), cands.end(), [](const Candidate& c) { return c.is_bt; }));
  const std::size_t dos = cands.size() - bts;
  if (dos >= kMinDoForFilter && dos > kDoPerTextFilter * bts) {
    std::erase_if(cands, [](const Candidate& c) { return !c.is_bt; });
    if (cands.empty()) return plan;
  }

  // A section opened before a text object must be replayed with it, which
  // only the forward scan can do.
  std::size_t first_marked = n;
  for (std::size_t p = 0; p + 3 <= n; ++p) {
    if (s[p] == 'B' && is_marked_token_at(s, p)) {
      first_marked = p;
      break;
    }
  }
  bool needs_state = false;
  std::vector<ByteRange> ranges;
  ranges.reserve(cands.size());
  for (const Candidate& c : cands) {
    const std::size_t p = c.pos;
    const std::size_t w = p > kBackwardWindow ? p - kBackwardWindow : 0;
    std::size_t start = p;
    bool cm = false;
    long long depth = 0;
    // Walks backwards to the q that encloses the candidate, with `depth` counting Q operators
    // whose q is still ahead. In `q q Q BT` the Q raises it to 1, the inner q lowers it to 0, and
    // the outer q becomes the start.
    for (std::size_t j = p; j > w;) {
      --j;
      const char ch = s[j];
      if (ch == 'Q' || ch == 'q') {
        const bool before_ok = j == w || before_q(s[j - 1]);
        const bool after_ok = j + 1 == p || after_q(s[j + 1]);
        if (!before_ok || !after_ok) continue;
        if (ch == 'Q') {
          ++depth;
        } else if (depth <= 0) {
          start = j;
          break;
        } else {
          --depth;
        }
      } else if (ch == 'm') {
        if (j == w) break;
        // Only a cm at depth 0 matters, since one inside a closed q/Q pair no longer acts on the
        // candidate.
        if (s[j - 1] == 'c' && depth == 0) {
          const bool before_ok = j - 1 == w || before_q(s[j - 2]);
          const bool after_ok = j + 1 == p || content::is_scan_space(static_cast<unsigned char>(s[j + 1])) || s[j + 1] == '%';
          if (before_ok && after_ok) cm = true;
        }
      }
    }
    if (!c.is_bt && start == p) start = do_name_start(s, p);
    ranges.push_back({start, block_end(s, c)});
    // One such candidate switches the whole stream to the forward scan. Past the window the
    // backward walk cannot see the stream's beginning, so earlier state could be missed.
    if (p > kBackwardWindow || cm || first_marked < p) needs_state = true;
  }

  if (!needs_state) {
    // Starts can be out of order although candidates are not: in `q q BT ET Q BT ET` the first
    // block starts at the inner q and the second at the outer one.
    std::stable_sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    join_sorted(ranges, nullptr);
    plan.kind = LargeStreamPlan::Kind::kRanges;
    plan.ranges = std::move(ranges);
    return plan;
  }

  // A block replays from its start, which may lie before its BT or Do
  // (back to the line of a marked-content operator): the state it starts
  // from is the one there, or the q, Q and cm between would count twice.
  std::vector<ByteRange> blocks;
  blocks.reserve(cands.size());
  for (const auto& c : cands) blocks.push_back({block_start(s, c), block_range_end(s, c)});
  std::stable_sort(blocks.begin(), blocks.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  std::vector<std::size_t> positions;
  positions.reserve(blocks.size());
  // Taken after the sort, because the scan needs ascending positions and returns one state per
  // block in that same order.
  for (const ByteRange& b : blocks) positions.push_back(b.start);
  ForwardScan scan(s);
  std::vector<BlockState> snaps = scan.run(positions);
  // The snapshots' `open_marked` values are indices into this list, so the two must travel
  // together.
  plan.marked = scan.take_marked();
  std::vector<ByteRange>& sorted_ranges = blocks;
  std::vector<BlockState>& sorted_states = snaps;
  // Joining waits until after the scan, while each state still pairs with its own block; both
  // lists then shrink in step.
  join_sorted(sorted_ranges, &sorted_states);
  plan.kind = LargeStreamPlan::Kind::kBlocks;
  plan.ranges = std::move(sorted_ranges);
  plan.blocks = std::move(sorted_states);
  return plan;
}

}  // namespace vostrel::pdf
