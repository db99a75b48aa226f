/*
 * Checks the reader that keeps graphics operations and leaves out text objects, along with the
 * small helpers for number runs and text skipping. Expected results are written as the text that
 * join_operators makes of the operations. Several rows pin where this reader differs from the
 * general parser, to which it hands operand runs it does not read itself. The stop reason and the
 * count of unread bytes come back through ContentEnd.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "content_describe.h"
#include "pdf_engine/content_parser.h"

namespace vostrel::pdf {
namespace {


struct Case {
  std::string in, want;
};

std::string paths(std::string_view in) { return testing::join_operators(parse_content_operations(in)); }

TEST(ContentPaths, Table) {
  // In the /X row the general parser fills operands by position: the name leaves the first at its
  // default 1, and 1 0 0 1 10 fill the other five, so the last 10 is unused. In "1e2 0 m" the
  // number ends at the 1, e2 becomes an unknown operator that takes it, and m has only the 0 left.
  const Case cases[] = {
      {"10 20 m 30 40 l S", "MoveTo(10, 20); LineTo(30, 40); Stroke()"},
      {"0 0 100 50 re f", "Rectangle(0, 0, 100, 50); Fill()"},
      {"0 0 m 5 5 l s", "MoveTo(0, 0); LineTo(5, 5); ClosePath(); Stroke()"},
      {"1 0 0 1 10 10 cm", "ConcatMatrix(1, 0, 0, 1, 10, 10)"},
      // A name among the operands sends cm to the general parser.
      {"/X 1 0 0 1 10 10 cm", "ConcatMatrix(1, 1, 0, 0, 1, 10)"},
      {"BT /F1 12 Tf (abc) Tj ET 0 0 m", "MoveTo(0, 0)"},
      {"0 0 m BT (abc) Tj", "MoveTo(0, 0)"},
      {"0.5 0.5 0.5 rg /CS0 cs 0.5 sc", "SetFillRgb(0.5, 0.5, 0.5)"},
      // Numbers are clamped and truncated here, unlike the general parser.
      {"1.5 w 2.6 J 300 j", "SetLineWidth(1.5); SetLineCap(2); SetLineJoin(255)"},
      {"1e2 0 m", "Other(\"e2\", Integer(1)); MoveTo(0, 0)"},
      {"1 2 3 4 5 6 c 1 2 3 4 v 1 2 3 4 y", "CurveTo(1, 2, 3, 4, 5, 6); CurveToV(1, 2, 3, 4); CurveToY(1, 2, 3, 4)"},
      {"0.2 g 0.3 G 4 M 1 i", "SetFillGray(0.2); SetStrokeGray(0.3); SetMiterLimit(4)"},
      {"B b n W h q Q F", "FillStroke(); CloseFillStroke(); EndPath(); Clip(); ClosePath(); SaveState(); "
                         "RestoreState(); Fill()"},
      {"B* b* f* W*", "FillStrokeEvenOdd(); CloseFillStrokeEvenOdd(); FillEvenOdd(); ClipEvenOdd()"},
      {"0 0 0 1 k 1 0 0 0 K 1 0 0 RG", "SetFillCmyk(0, 0, 0, 1); SetStrokeCmyk(1, 0, 0, 0); SetStrokeRgb(1, 0, 0)"},
      {"[3 1] 0 d", "SetDash([3, 1], 0)"},
      {"/Im1 Do", "PaintXObject(\"Im1\")"},
      {"1 2 Td /F1 1 Tf (x) Tj /Sh sh /P ri", ""},
      // A keyword does not end the operand run; the general parser then reads
      // it as an operator token, and the scan resumes after it.
      {"true 1 2 m", "Other(\"true\"); MoveTo(1, 2)"},
      // Too few numbers: the general parser and its defaults decide.
      {"5 m", "MoveTo(5, 0)"},
      {"BI /W 1 ID x EI 1 2 l", "InlineImage(Dictionary({\"W\": Integer(1)}), 1 bytes); LineTo(1, 2)"},
      {"(unclosed 1 2 m", "MoveTo(1, 2)"},
      {"% 1 2 m\n3 4 m", "MoveTo(3, 4)"},
  };
  for (const auto& c : cases) EXPECT_EQ(paths(c.in), c.want) << c.in;
}

TEST(ContentPaths, BadByteLimit) {
  std::string bad;
  // Each "}" is one failure, so this prefix stops one short of the limit of 1,024 in a row, and
  // one more "}" ends the scan before q is read.
  for (int i = 0; i < 1023; ++i) bad += "} ";
  {
    ContentEnd end;
    EXPECT_EQ(testing::join_operators(parse_content_operations(bad + "q", &end)), "SaveState()");
    EXPECT_EQ(end.stop, ContentStop::kEnd);
  }
  ContentEnd end;
  EXPECT_EQ(testing::join_operators(parse_content_operations(bad + "} q", &end)), "");
  EXPECT_EQ(end.stop, ContentStop::kParseErrors);
  EXPECT_EQ(end.unread, 2u);  // after the bad byte that ended the scan
}

TEST(ContentPieces, NumberReaders) {
  // Tab and form feed separate numbers and a leading plus is allowed. Too few numbers or a foreign
  // byte gives no value, while input after the last number wanted is ignored, as the seventh
  // number below shows.
  EXPECT_EQ(parse_three_numbers(" 1\t+2.5\f-3 x"), (std::array<float, 3>{1, 2.5f, -3}));
  EXPECT_FALSE(parse_three_numbers("1 2"));
  EXPECT_FALSE(parse_three_numbers("1 x 3"));
  EXPECT_FALSE(parse_three_numbers(std::string("1\0 2 3", 6)));  // NUL does not separate
  EXPECT_FALSE(parse_three_numbers("1 2 \xff"));
  EXPECT_EQ(parse_four_numbers("1e1 inf 0 0"), (std::array<float, 4>{10, INFINITY, 0, 0}));
  EXPECT_EQ(parse_six_numbers("1 0 0 1 5 5 7"), (std::array<float, 6>{1, 0, 0, 1, 5, 5}));
}

// The input begins after BT, and the result is what follows the closing ET. ET counts only as a
// token of its own: the one in (a ET b) or xET is passed over, but ")" before it or "%" after it
// is boundary enough. With no such ET, or an unclosed string before it, there is no result.
TEST(ContentPieces, SkipTextObject) {
  struct T {
    std::string in;
    std::optional<std::string> rest;
  } cases[] = {
      {" (a ET b) Tj ET q", " q"},
      {" <45 54> Tj ET", ""},
      {" (x)ET%", "%"},
      {"ET", ""},
      {" xET ET", ""},
      {" ETx", std::nullopt},
      {" (unclosed ET", std::nullopt},
      {" <4554 ET", std::nullopt},
      {"E", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = skip_text_object(c.in);
    EXPECT_EQ(r ? std::optional<std::string>(std::string(*r)) : std::nullopt, c.rest) << c.in;
  }
}

}  // namespace
}  // namespace vostrel::pdf
