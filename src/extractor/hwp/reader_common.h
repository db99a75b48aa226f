#pragma once
// Pieces both HWP parsers share: the paragraph builder that turns a stream of
// text, breaks, objects and tables into model blocks, the choice of a run's
// face, list numbering, and the item budget.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/hwp/model.h"
#include "extractor/hwp/reader.h"

namespace vostrel::hwp {

// Faces of one character shape by language slot: Hangul, Latin, Hanja,
// Japanese, other, symbol, user (null where unknown).
using FaceSet = std::array<const std::string*, 7>;

// The face a run's private-use characters are read with. Runs without them
// take the Hangul face. Otherwise the slots are tried in an order that
// depends on the first private-use character (symbol and user slots first
// for the U+F0xx symbol-font range, the Hangul slot first for the rest) and
// the first face with a known profile wins; with none, the Hangul face.
std::optional<std::string> choose_face(const FaceSet& faces, std::string_view text);

struct RunStyle {
  // Identifies the character shape; runs split where it changes.
  int64_t id = -1;
  FaceSet faces{};
  std::optional<float> size;
};

// Number kinds shared by both formats' numbering definitions.
enum class NumberKind : uint8_t {
  kDigit = 0,
  kCircledDigit = 1,
  kRomanCapital = 2,
  kRomanSmall = 3,
  kLatinCapital = 4,
  kLatinSmall = 5,
  kCircledLatinCapital = 6,
  kCircledLatinSmall = 7,
  kHangulSyllable = 8,
  kCircledHangulSyllable = 9,
  kHangulJamo = 10,
  kCircledHangulJamo = 11,
  kIdeograph = 12,
};

std::string format_number(uint32_t n, NumberKind kind);

struct NumberingDef {
  std::array<std::string, 7> formats;  // "^1." where ^k is level k's number
  std::array<NumberKind, 7> kinds{};
  std::array<uint32_t, 7> starts{1, 1, 1, 1, 1, 1, 1};
};

// Running counters of numbered paragraphs, per numbering definition.
class NumberingState {
 public:
  // Counts one paragraph at `level` (0 to 6) of definition `key` and returns
  // its marker text; deeper levels start again.
  std::string next(uint32_t key, uint8_t level, const NumberingDef& def);

 private:
  struct Counters {
    std::array<uint32_t, 7> value{};
    std::array<bool, 7> started{};
  };
  std::map<uint32_t, Counters> counters_;
};

// Counts paragraphs and cells against the parse's limit.
class ItemBudget {
 public:
  explicit ItemBudget(uint64_t max_items) : max_(max_items) {}
  ReaderResult<void> take();

 private:
  uint64_t max_;
  uint64_t used_ = 0;
};

// Builds the blocks of one source paragraph. Text joins the current run
// until the style changes; objects become inline items; a table ends the
// current segment, so text before a table, the table and text after it are
// separate blocks. Blocks handed to `defer` (captions, text-box contents) are
// emitted when the current segment ends. Attributes (heading level, list
// marker) go to the first emitted segment.
class ParagraphBuilder {
 public:
  ParagraphBuilder(std::vector<ContentBlock>& out, uint8_t heading_level, std::optional<ListMarker> marker)
      : out_(out), heading_level_(heading_level), marker_(std::move(marker)) {}

  void text(std::string_view utf8, const RunStyle& style);
  void line_break();
  void item(InlineItem item);
  // Text between begin_link and end_link becomes one link item.
  void begin_link(std::optional<std::string> target);
  void end_link();
  void table(Table table);
  void defer(std::vector<ContentBlock> blocks);
  // Emits what is left. An empty source paragraph still gives one empty
  // paragraph block, unless it held a table.
  void finish();

 private:
  void flush_run();
  void end_segment();

  std::vector<ContentBlock>& out_;
  uint8_t heading_level_;
  std::optional<ListMarker> marker_;
  bool attributes_given_ = false;
  bool had_table_ = false;
  Paragraph current_;
  std::string run_text_;
  RunStyle run_style_;
  std::optional<Link> link_;
  std::vector<ContentBlock> deferred_;
};

// All paragraphs of `blocks`, tables opened up into their cells' paragraphs
// (for places that hold paragraphs only: headers, footers, notes).
std::vector<Paragraph> flatten_blocks(std::vector<ContentBlock> blocks);

// A table nested too deep, as the blocks of its cells in reading order.
std::vector<ContentBlock> table_as_blocks(Table table);

}  // namespace vostrel::hwp
