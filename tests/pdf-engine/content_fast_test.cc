#include <gtest/gtest.h>

#include <string>

#include "content_describe.h"
#include "pdf_engine/content_parser.h"

namespace vostrel::pdf {
namespace {

std::string fast(std::string_view in) {
  auto r = parse_text_object_operation(in);
  return r ? describe_operator(r->op) + "|" + std::string(r->rest) : "fail";
}
std::string general(std::string_view in) {
  auto r = parse_operation(in);
  return r ? describe_operator(r->op) + "|" + std::string(r->rest) : "fail";
}

struct Case {
  std::string in, want;
};

TEST(ContentFast, Table) {
  const Case cases[] = {
      {"/F1 9.5 Tf x", "SetFont(\"F1\", 9.5)| x"},
      {"[(A) -250 (B)] TJ", "ShowTextArray([b\"A\", -250, b\"B\"])|"},
      {"[(A) /N (B)] TJ", "ShowTextArray([b\"A\", b\"B\"])|"},
      // The first "]" ends the array even after a nested "["; the stray "]"
      // then sends the whole operation to the general parser.
      {"[(A) [1] true (B)] TJ", "ShowTextArray([b\"A\", b\"B\"])|"},
      {"1 2 3 4 5 6 7 8 9 10 sc", "SetFillColor([1, 2, 3, 4, 5, 6, 7, 8])|"},
      {"1.5.3 Td", "MoveText(1.5, 0.3)|"},
      {". -. Td", "MoveText(0, -0)|"},
      {"+2 -3 Td", "MoveText(2, -3)|"},
      {std::string("\0\f 72 712 Td", 12), "MoveText(72, 712)|"},
      {"(a\\053b) Tj", "ShowText(b\"a+b\")|"},
      {"(a\\\nb) Tj", "ShowText(b\"ab\")|"},
      {"(a\\\r\nb) Tj", "ShowText(b\"ab\")|"},
      {"(a(b)c\\)\\n\\q) Tj", "ShowText(b\"a(b)c)\\nq\")|"},
      {"(\\777) Tj", "ShowText(b\"\\xff\")|"},
      {"<48 65 6C6C 6F> Tj", "ShowText(b\"Hello\")|"},
      {"<4> Tj", "ShowText(b\"@\")|"},
      {"<41G42> Tj", "ShowText(b\"AB\")|"},
      {"1 2 (x) \"", "NextLineShowTextSpaced(1, 2, b\"x\")|"},
      {"(x) '", "NextLineShowText(b\"x\")|"},
      {"true 5 null Tc", "SetCharSpacing(5)|"},
      {"1 0 0 1 5 6 Tm", "SetTextMatrix(1, 0, 0, 1, 5, 6)|"},
      {"(x) 2 Tm", "SetTextMatrix(1, 2, 0, 1, 0, 0)|"},
      {"0.1 /P1 scn", "SetFillColorN([0.1], \"P1\")|"},
      {"/P1 0.1 scn", "SetFillColorN([0.1], None)|"},
      {"/A /Fm Do", "PaintXObject(\"Fm\")|"},
      {"/Name\xff Tf", "SetFont(\"Name\xEF\xBF\xBD\", 12)|"},
      {std::string(400, '1') + " Tc", "SetCharSpacing(inf)|"},
      {"0." + std::string(400, '5') + " Tc", "SetCharSpacing(0.5555556)|"},
      // Where the fast route declines, the general parser answers.
      {"1e3 g", "Other(\"e3\", Integer(1))| g"},
      {"0 0 m", "MoveTo(0, 0)|"},
      {"/P <</MCID 2>> BDC", "BeginMarkedContentProps(\"P\", Dictionary({\"MCID\": Integer(2)}))|"},
      {"(unclosed Tj", "fail"},
      {"+x Tc", "Other(\"x\", Integer(0))| Tc"},
  };
  for (const auto& c : cases) EXPECT_EQ(fast(c.in), c.want) << c.in;
}

// The differences between the fast route and the general parser that the
// fast route keeps on purpose.
TEST(ContentFast, DiffersFromGeneralParser) {
  const struct {
    std::string in, fast, general;
  } cases[] = {
      {"/F#201 1 Tf", "SetFont(\"F#201\", 1)|", "SetFont(\"F 1\", 1)|"},
      {"2.6 Tr", "SetRenderMode(2)|", "SetRenderMode(0)|"},
      {"300 Tr", "SetRenderMode(255)|", "SetRenderMode(44)|"},
      {"-4 Tr", "SetRenderMode(0)|", "SetRenderMode(252)|"},
      {"2.6 J", "SetLineCap(2)|", "SetLineCap(0)|"},
      {"i", "SetFlatness(0)|", "SetFlatness(1)|"},
      {"1 2 3 4 5 6 7 8 9 sc", "SetFillColor([1, 2, 3, 4, 5, 6, 7, 8])|",
       "SetFillColor([1, 2, 3, 4, 5, 6, 7, 8, 9])|"},
      {"[(a) /x 3 (b)] TJ", "ShowTextArray([b\"a\", 3, b\"b\"])|", "ShowTextArray([b\"a\", 3, b\"b\"])|"},
      {"[(a) true (b)] TJ", "ShowTextArray([b\"a\", b\"b\"])|", "ShowTextArray([b\"a\", b\"b\"])|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fast(c.in), c.fast) << c.in;
    EXPECT_EQ(general(c.in), c.general) << c.in;
  }
}

// Arrays past the first reserve are counted and reserved whole; what they
// hold reads as the general parser reads it, whatever the count guessed.
TEST(ContentFast, LongArraysReadWhole) {
  const std::string pieces[] = {"(a) -12.5 ", "<41> ", "(b\\)) ", "+3 ", "/n ", "(c (d) e) .5 ", "[ ", "] "};
  for (int shape = 0; shape < 3; ++shape) {
    std::string array;
    for (int i = 0; i < 700; ++i) array += pieces[(i * (shape + 1) + i / 7) % (shape == 2 ? 6 : 5)];
    const std::string in = "[" + array + "] TJ";
    EXPECT_EQ(fast(in), general(in)) << shape;
    EXPECT_NE(fast(in).find("ShowTextArray("), std::string::npos) << shape;
  }
  // A long array without its "]" leaves the fast route, as a short one does.
  std::string unclosed = "[";
  for (int i = 0; i < 700; ++i) unclosed += "(a) -1 ";
  EXPECT_EQ(fast(unclosed), general(unclosed));
}

TEST(ContentFast, StringReaders) {
  EXPECT_FALSE(read_literal_string_fast("(", 0));
  EXPECT_FALSE(read_literal_string_fast("(a(b)", 0));
  auto s = read_literal_string_fast("x(ab)c", 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->bytes, "ab");
  EXPECT_EQ(s->end, 5u);
  EXPECT_FALSE(read_hex_string_fast("<41", 0));
  auto h = read_hex_string_fast("<4 1>z", 0);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->bytes, "A");
  EXPECT_EQ(h->end, 5u);
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// A TJ array keeps its elements up to the first string past the kept bytes
// and reads over the rest to its operator; what it keeps does not grow with
// the array (counted for N and 2N elements).
TEST(ContentFast, ArrayPastTheKeptBytesIsReadOverNotHeld) {
  const auto array = [](int pairs) {
    std::string s = "[";
    for (int i = 0; i < pairs; ++i) s += "(abcdefg ) -12.5 ";
    return s + "] TJ (after) Tj";
  };
  const struct {
    std::uint64_t kept;
    std::size_t elements;  // for 1,000 pairs; the same for 2,000 unless all are kept
  } cases[] = {{0, 1}, {8, 3}, {20, 5}, {UINT64_MAX, 2000}};
  for (const auto& c : cases) {
    for (const int pairs : {1000, 2000}) {
      const std::string in = array(pairs);
      auto r = parse_text_object_operation(in, nullptr, c.kept);
      ASSERT_TRUE(r) << c.kept;
      const auto* tj = r->op.get<op::ShowTextArray>();
      ASSERT_NE(tj, nullptr);
      const std::size_t want = c.kept == UINT64_MAX ? 2u * pairs : c.elements;
      EXPECT_EQ(tj->elements.size(), want) << c.kept << " " << pairs;
      EXPECT_EQ(tj->elements.front().text, "abcdefg ");
      EXPECT_EQ(r->rest, " (after) Tj") << c.kept;
    }
  }
}

}  // namespace
}  // namespace vostrel::pdf
