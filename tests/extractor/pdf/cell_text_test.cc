/*
 * Places pieces of text at chosen coordinates and checks the string that assemble_cell_text joins
 * them into. Pieces form lines from top to bottom, where a larger y is higher, and run left to
 * right within a line. Without recovery they are sorted into that order; with it, pieces that
 * arrive in another order are refused. text_of() turns the refusal into "<mismatch>", so both
 * outcomes fit one table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/pdf_tables/cell_text.h"

namespace vostrel::extractor::pdf_tables {
namespace {

namespace pdf = vostrel::pdf;

// The size serves as both box height and font size. With the default width of 6, a piece at x 10
// ends at 16.
pdf::TextSpan piece(std::string text, float x, float y, float width = 6, float size = 10) {
  pdf::TextSpan s;
  s.text = std::move(text);
  s.bbox = pdf::Rect{x, y, width, size};
  s.font_size = size;
  return s;
}

std::string text_of(std::vector<pdf::TextSpan> pieces, bool recovery = false) {
  auto r = assemble_cell_text(std::move(pieces), recovery);
  if (std::holds_alternative<OrderMismatch>(r)) return "<mismatch>";
  return std::get<CellText>(r).text;
}

TEST(AssembleCellText, Cases) {
  // At size 10 the gap that adds a space must exceed 2: A ends at 16, so B at 18 joins it and B at
  // 18.01 does not. Heights 2.9 apart share a line, 3.1 apart do not.
  const struct {
    std::vector<pdf::TextSpan> pieces;
    bool recovery;
    std::string want;
  } cases[] = {
      {{piece("A", 10, 100), piece("B", 16, 100), piece("C", 30, 100)}, false, "AB C"},
      {{piece("A", 10, 100), piece("B", 18, 100)}, false, "AB"},        // gap exactly 0.2 x size
      {{piece("A", 10, 100), piece("B", 18.01f, 100)}, false, "A B"},
      {{piece("b", 10, 97.1f), piece("a", 10, 100)}, false, "ab"},  // 2.9 apart: one line
      {{piece("lo", 10, 96.9f), piece("hi", 10, 100)}, false, "hi\nlo"},
      {{piece("x", 10, 100, 1, 2), piece("y", 20, 98.9f, 1, 2)}, false, "x\ny"},  // tolerance 1.0 at size 2
      {{piece("x", 10, 100, 1, 2), piece("y", 20, 99.1f, 1, 2)}, false, "x y"},
      {{piece("a", 10, 100), piece(" ", 30, 100), piece("b", 50, 100)}, false, "a b"},
      // Word-gap pieces keep tight words apart but never pad a line or a cell.
      {{piece("a", 10, 100), piece(" ", 16, 100, 1), piece("b", 17, 100)}, false, "a b"},
      {{piece(" ", 4, 100, 6), piece("a", 10, 100), piece(" ", 16, 100, 1)}, false, "a"},
      {{piece("a", 10, 100), piece(" ", 10, 80, 6), piece("b", 10, 60)}, false, "a\nb"},
      {{piece(" ", 10, 100, 1), piece(" ", 11, 100, 1)}, true, ""},
      {{piece("1", 10, 100), piece(" ", 16, 100, 0), piece(" ", 16, 100, 0), piece("2", 16, 100)}, true, "1 2"},
      {{piece("2", 20, 100), piece("1", 10, 100)}, true, "<mismatch>"},
      {{piece("1", 10, 100), piece("2", 20, 100)}, true, "1 2"},
      {{piece("top", 10, 100), piece("low", 10, 80)}, true, "top\nlow"},
      {{}, true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.pieces, c.recovery), c.want);
  // The pieces are returned in reading order too, not only the text: b is passed first, but a
  // comes out at index 0.
  auto r = assemble_cell_text({piece("b", 20, 100), piece("a", 10, 100)}, false);
  const auto& pieces = std::get<CellText>(r).pieces;
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].text, "a");
}

}  // namespace
}  // namespace vostrel::extractor::pdf_tables
