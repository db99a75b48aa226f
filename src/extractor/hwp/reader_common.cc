/*
 * Turns the text, breaks, objects and tables of a source paragraph into model blocks, and works
 * out list markers and run faces along the way. ParagraphBuilder gathers text into a run, runs and
 * objects into a segment, and segments into the caller's block list; finish must come last or the
 * pending text is lost. NumberingState keeps counters across paragraphs, so its calls must follow
 * document order. ItemBudget is likewise shared by a whole parse.
 */
#include "extractor/hwp/reader_common.h"

#include "extractor/hwp/pua.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace vostrel::hwp {

namespace {

constexpr size_t kHangul = 0, kLatin = 1, kHanja = 2, kJapanese = 3, kOther = 4, kSymbol = 5, kUser = 6;
// Both orders name all seven slots, so a face with a known profile is found whichever slot it sits
// in; the order settles which one wins.
constexpr std::array<size_t, 7> kSymbolFirst = {kSymbol, kUser, kLatin, kHangul, kHanja, kJapanese, kOther};
constexpr std::array<size_t, 7> kHangulFirst = {kHangul, kUser, kSymbol, kLatin, kHanja, kJapanese, kOther};

std::optional<char32_t> first_private_use(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // decode_at moves pos past the character it reads, which is what ends this loop.
    const char32_t c = utf8::decode_at(text, pos);
    if (is_private_use(c)) return c;
  }
  return std::nullopt;
}

// Greedy from the largest value down; the subtractive pairs stand in the table as entries of their
// own, so 1994 becomes M, CM, XC, IV. Zero would give an empty string.
std::string roman(uint32_t n, bool capital) {
  static constexpr std::pair<uint32_t, std::string_view> kDigits[] = {
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"},
  };
  std::string out;
  for (const auto& [value, text] : kDigits) {
    while (n >= value) {
      out += text;
      n -= value;
    }
  }
  if (!capital) ascii_lower_in_place(out);
  return out;
}

// Letters count without a zero digit, hence the decrement before each division: 26 is Z, 27 is AA,
// and 28 goes to 27, gives B, leaves 1, and then gives A for AB.
std::string latin(uint32_t n, bool capital) {
  std::string out;
  while (n > 0) {
    --n;
    out.insert(out.begin(), static_cast<char>((capital ? 'A' : 'a') + n % 26));
    n /= 26;
  }
  return out;
}

std::string one_char(char32_t c) {
  std::string out;
  utf8::append(out, c);
  return out;
}

}  // namespace

std::optional<std::string> choose_face(const FaceSet& faces, std::string_view text) {
  const std::optional<char32_t> pua = first_private_use(text);
  if (pua) {
    const bool symbol_range = *pua >= 0xF000 && *pua <= 0xF0FF;
    for (size_t slot : symbol_range ? kSymbolFirst : kHangulFirst) {
      if (faces[slot] != nullptr && pua_profile(*faces[slot])) return *faces[slot];
    }
  }
  if (faces[kHangul] != nullptr) return *faces[kHangul];
  return std::nullopt;
}

// Zero is answered first because the n - 1 below would wrap. Circled digits lie in three separate
// code ranges, so 21 and 36 each start a new one. Letter and syllable kinds with a fixed set start
// over at its end (the 15th Hangul syllable is the first again), while kinds that run out fall
// through to plain digits.
std::string format_number(uint32_t n, NumberKind kind) {
  static constexpr char32_t kSyllables[] = {U'가', U'나', U'다', U'라', U'마', U'바', U'사',
                                            U'아', U'자', U'차', U'카', U'타', U'파', U'하'};
  static constexpr char32_t kJamo[] = {U'ㄱ', U'ㄴ', U'ㄷ', U'ㄹ', U'ㅁ', U'ㅂ', U'ㅅ',
                                       U'ㅇ', U'ㅈ', U'ㅊ', U'ㅋ', U'ㅌ', U'ㅍ', U'ㅎ'};
  static constexpr char32_t kIdeographs[] = {U'一', U'二', U'三', U'四', U'五',
                                             U'六', U'七', U'八', U'九', U'十'};
  if (n == 0) return "0";
  switch (kind) {
    case NumberKind::kCircledDigit:
      if (n <= 20) return one_char(0x2460 + n - 1);
      if (n <= 35) return one_char(0x3251 + n - 21);
      if (n <= 50) return one_char(0x32B1 + n - 36);
      break;
    case NumberKind::kRomanCapital:
    case NumberKind::kRomanSmall:
      if (n < 4000) return roman(n, kind == NumberKind::kRomanCapital);
      break;
    case NumberKind::kLatinCapital:
      return latin(n, true);
    case NumberKind::kLatinSmall:
      return latin(n, false);
    case NumberKind::kCircledLatinCapital:
      return one_char(0x24B6 + (n - 1) % 26);
    case NumberKind::kCircledLatinSmall:
      return one_char(0x24D0 + (n - 1) % 26);
    case NumberKind::kHangulSyllable:
      return one_char(kSyllables[(n - 1) % 14]);
    case NumberKind::kCircledHangulSyllable:
      return one_char(0x326E + (n - 1) % 14);
    case NumberKind::kHangulJamo:
      return one_char(kJamo[(n - 1) % 14]);
    case NumberKind::kCircledHangulJamo:
      return one_char(0x3260 + (n - 1) % 14);
    case NumberKind::kIdeograph:
      if (n <= 10) return one_char(kIdeographs[n - 1]);
      break;
    case NumberKind::kDigit:
      break;
  }
  return std::to_string(n);
}

std::string NumberingState::next(uint32_t key, uint8_t level, const NumberingDef& def) {
  if (level > 6) level = 6;
  Counters& c = counters_[key];
  if (c.started[level]) {
    // Stops at the top value instead of wrapping to zero.
    if (c.value[level] < UINT32_MAX) ++c.value[level];
  } else {
    c.value[level] = def.starts[level];
    c.started[level] = true;
  }
  // Clearing the flag is enough: the old value is replaced by the start value when that level is
  // next used.
  for (size_t deeper = level + 1; deeper < 7; ++deeper) c.started[deeper] = false;
  // A level shown without its parents counts them as begun, so the next
  // parent-level paragraph goes on from their start.
  for (size_t parent = 0; parent < level; ++parent) {
    if (!c.started[parent]) {
      c.value[parent] = def.starts[parent];
      c.started[parent] = true;
    }
  }

  // With starts of 1, digit kinds and the format "^1.^2.", a first paragraph at level 1 gives
  // "1.1."; a following one at level 0 then counts as 2.
  const std::string& format = def.formats[level];
  if (format.empty()) return format_number(c.value[level], def.kinds[level]) + ".";
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '^' && i + 1 < format.size() && format[i + 1] >= '1' && format[i + 1] <= '7') {
      const size_t k = static_cast<size_t>(format[i + 1] - '1');
      // A level deeper than the current one has no running number, so its start value is shown.
      const uint32_t value = k <= level ? c.value[k] : def.starts[k];
      out += format_number(value, def.kinds[k]);
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// Exactly max_ calls succeed. The count is not taken back on failure, so later calls fail too.
ReaderResult<void> ItemBudget::take() {
  if (++used_ > max_)
    return reader_error(ReaderErrorKind::kLimit, "more than " + std::to_string(max_) + " paragraphs and cells");
  return {};
}

// The face is chosen from the whole run, so the strings the style's FaceSet points to must still
// be alive when the run is flushed, not just when its text was added.
void ParagraphBuilder::flush_run() {
  if (run_text_.empty()) return;
  TextRun run;
  run.face = choose_face(run_style_.faces, run_text_);
  run.size = run_style_.size;
  run.text = std::move(run_text_);
  run_text_.clear();
  current_.items.emplace_back(std::move(run));
}

void ParagraphBuilder::text(std::string_view utf8, const RunStyle& style) {
  if (utf8.empty()) return;
  if (link_) {
    link_->text += utf8;
    return;
  }
  // Styles are compared by id alone; a change of face or size under the same id does not split the
  // run.
  if (!run_text_.empty() && style.id != run_style_.id) flush_run();
  if (run_text_.empty()) run_style_ = style;
  run_text_ += utf8;
}

void ParagraphBuilder::line_break() {
  if (link_) {
    link_->text += '\n';
    return;
  }
  flush_run();
  current_.items.emplace_back(LineBreak{});
}

void ParagraphBuilder::item(InlineItem item) {
  flush_run();
  current_.items.push_back(std::move(item));
}

void ParagraphBuilder::begin_link(std::optional<std::string> target) {
  // Links do not nest: a link still open is emitted before the new one starts.
  end_link();
  flush_run();
  link_ = Link{{}, std::move(target)};
}

void ParagraphBuilder::end_link() {
  if (!link_) return;
  flush_run();
  current_.items.emplace_back(std::move(*link_));
  link_.reset();
}

void ParagraphBuilder::end_segment() {
  end_link();
  flush_run();
  if (!current_.items.empty()) {
    // Attributes wait for the first segment that has items, so an empty segment before a table
    // does not use them up.
    if (!attributes_given_) {
      current_.heading_level = heading_level_;
      current_.list_marker = marker_;
      attributes_given_ = true;
    }
    out_.emplace_back(std::move(current_));
  }
  current_ = Paragraph{};
  // Deferred blocks go out even if the segment was empty, and land before a table that ends the
  // segment.
  for (ContentBlock& block : deferred_) out_.push_back(std::move(block));
  deferred_.clear();
}

void ParagraphBuilder::table(Table table) {
  end_segment();
  out_.emplace_back(std::move(table));
  had_table_ = true;
}

void ParagraphBuilder::defer(std::vector<ContentBlock> blocks) {
  for (ContentBlock& block : blocks) deferred_.push_back(std::move(block));
}

void ParagraphBuilder::finish() {
  end_link();
  flush_run();
  // The empty block is for a paragraph that has emitted nothing. If only deferred blocks are left,
  // they stand alone without an empty paragraph before them.
  if (current_.items.empty() && !attributes_given_ && !had_table_ && deferred_.empty()) {
    current_.heading_level = heading_level_;
    current_.list_marker = marker_;
    attributes_given_ = true;
    out_.emplace_back(std::move(current_));
    current_ = Paragraph{};
    return;
  }
  end_segment();
}

// Recurses through nested tables, so paragraphs come out row by row and cell by cell, at the place
// where their table stood.
std::vector<Paragraph> flatten_blocks(std::vector<ContentBlock> blocks) {
  std::vector<Paragraph> out;
  for (ContentBlock& block : blocks) {
    if (!block.is_table()) {
      out.push_back(std::move(block.paragraph()));
      continue;
    }
    for (auto& row : block.table().rows)
      for (Cell& cell : row)
        for (Paragraph& p : flatten_blocks(std::move(cell.blocks))) out.push_back(std::move(p));
  }
  return out;
}

// Opens one level only; a table inside a cell stays a table block.
std::vector<ContentBlock> table_as_blocks(Table table) {
  std::vector<ContentBlock> out;
  for (auto& row : table.rows)
    for (Cell& cell : row)
      for (ContentBlock& block : cell.blocks) out.push_back(std::move(block));
  return out;
}

}  // namespace vostrel::hwp
