#pragma once
// Plans for content streams too large to scan operation by operation: the
// byte ranges around their text objects and Do calls, and where a range
// cannot be read on its own, the state in force at its start.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_engine/operator.h"

namespace vostrel::pdf {

struct ByteRange {
  std::size_t start = 0, end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The state in force just before one text block.
struct BlockState {
  std::optional<std::string> font_name;
  float font_size = 0;  // meaningful only with a font name
  std::optional<std::string> fill_color_space;
  // SetFillGray, SetFillCmyk, SetFillRgb, SetFillColor or SetFillColorN.
  std::optional<Operator> fill_color;
  Matrix ctm;
  float char_spacing = 0;
  float word_spacing = 0;
  float horizontal_scaling = 100;
  float leading = 0;
  float text_rise = 0;
  std::uint8_t render_mode = 0;
  // The innermost marked-content section open here: an index into the
  // plan's `marked`; absent when none is open.
  std::optional<std::size_t> open_marked;
  friend bool operator==(const BlockState&, const BlockState&) = default;
};

// One BMC or BDC operation (its operands included) and the section it
// opened inside, if any (an index into the same list, always smaller).
struct MarkedSection {
  ByteRange operation;
  std::optional<std::size_t> parent;
  friend bool operator==(const MarkedSection&, const MarkedSection&) = default;
};

struct LargeStreamPlan {
  enum class Kind : std::uint8_t { kNothing, kRanges, kBlocks };
  Kind kind = Kind::kNothing;
  // Sorted by start, not overlapping.
  std::vector<ByteRange> ranges;
  // For kBlocks: one state per range, paired by position.
  std::vector<BlockState> blocks;
  // For kBlocks: the marked-content sections the states refer to. Sections
  // opened long before a text object are replayed from here, so their MCID,
  // ActualText, artifact and visibility apply to it as in a whole parse.
  std::vector<MarkedSection> marked;
};

// Never fails and interprets nothing. A Do range starts at its name operand,
// so it reads as the Do it stands for.
LargeStreamPlan plan_large_content_stream(std::string_view bytes);

// The planner's window of recent operands and the fill-colour and font
// operations it builds from them.
struct LargeStreamStack {
  static constexpr std::size_t kNumbers = 6;
  std::array<float, kNumbers> numbers{};  // the most recent last
  std::size_t count = 0;
  std::optional<std::string> pending_name;
  std::optional<Operator> fill_color;
  std::optional<std::string> fill_color_space;
  struct FontRef {
    std::string name;
    float size = 0;
  };
  std::vector<FontRef> fonts;

  // Pushes a number, dropping the oldest when six are held.
  void push(float v);
  void clear_operands() {
    count = 0;
    pending_name.reset();
  }
};

// Tf: with a number and a pending name, appends (name, last number) and
// returns its index; nothing otherwise.
std::optional<std::size_t> stack_set_font(LargeStreamStack& st);
void stack_fill_rgb(LargeStreamStack& st);         // rg: the last three numbers
void stack_fill_gray(LargeStreamStack& st);        // g: the last number
void stack_fill_cmyk(LargeStreamStack& st);        // k: the last four numbers
void stack_fill_components(LargeStreamStack& st);  // sc: one to four numbers
void stack_fill_pattern(LargeStreamStack& st);     // scn: up to four numbers and the pending name
void stack_fill_color_space(LargeStreamStack& st);  // cs: the pending name

}  // namespace vostrel::pdf
