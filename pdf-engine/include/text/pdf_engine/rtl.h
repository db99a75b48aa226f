#pragma once
// Right-to-left runs: whether their letters were placed in visual order, and
// the reordering of visually stored text into reading order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vostrel::pdf {

enum class RtlOrderVerdict : std::uint8_t { kVisual = 0, kLogical = 1, kUndetermined = 2 };

// (character, user-space x at which it was placed).
using PlacedChar = std::pair<char32_t, float>;

// Visual when more than 90 % of the steps between consecutive Arabic or
// Hebrew letters go right, logical when more than 90 % go left. Fewer than
// four such letters, or any Arabic presentation form, leave it undetermined.
RtlOrderVerdict detect_rtl_visual_order(const std::vector<PlacedChar>& placed);

// `text` in logical order when the verdict is visual (or undetermined with
// the pen moving forward) and the text is visible; otherwise a copy.
std::string reorder_rtl_text(std::string_view text, RtlOrderVerdict verdict, bool advanced_forward, bool invisible);

// Reverses the characters but keeps each left-to-right run in stored order:
// a number (digits, separators between digits, and adjacent terminators such
// as "%"), and left-to-right letters with the neutrals lying between them
// (so a Latin phrase inside right-to-left text stays readable). Invalid UTF-8
// becomes U+FFFD.
std::string reorder_visual_to_logical(std::string_view text);
// The same reordering as stored indices: entry k is the index of the
// character that reorder_visual_to_logical puts at position k.
std::vector<std::size_t> visual_to_logical_order(std::u32string_view chars);

// The line unchanged: page text is already in logical order here.
std::string reorder_line_bidi(std::string_view line);

}  // namespace vostrel::pdf
