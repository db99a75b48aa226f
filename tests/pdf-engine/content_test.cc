/*
 * Checks the general content parser and the number conversions beneath it. Operands gather until
 * an operator token arrives, which turns them into one typed operation; unreadable bytes are
 * skipped one at a time up to a limit on failures in a row. Most tests compare the joined text of
 * the operations with a table, and the rest look at the remaining input, the stop reason or the
 * raw values. The last test damages valid streams with a fixed random sequence and runs the
 * parser, the writer and the other scanners over the results.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "content_describe.h"
#include "pdf_engine/content_numbers.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/sync.h"
#include "pdf_engine/text_scan.h"

namespace vostrel::pdf {
namespace {


// Leaves out why the parse stopped; tests that need that pass a ContentEnd themselves.
std::string parse(std::string_view in) { return testing::join_operators(parse_content_stream(in)); }

struct Case {
  std::string in, want;
};

TEST(ContentParse, StreamTable) {
  // Do takes its name from the last operand: /Im1 wins over /A and /B, and "/A 1 Do" yields an
  // empty name because the last operand is a number. The double-quote operator reads by position
  // instead, so in "(a) (b) 2" no operand has the type its place needs and all three fall back. In
  // "/F#201" the escape is #20, a space, and the 1 after it belongs to the name.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"BT /F1 12 Tf 72 712 Td (Hi) Tj ET",
       "BeginText(); SetFont(\"F1\", 12); MoveText(72, 712); ShowText(b\"Hi\"); EndText()"},
      {"1 0 0 RG 0.5 g", "SetStrokeRgb(1, 0, 0); SetFillGray(0.5)"},
      {"/A /B /Im1 Do", "PaintXObject(\"Im1\")"},
      {"/A 1 Do", "PaintXObject(\"\")"},
      {"0.1 0.2 /P1 scn", "SetFillColorN([0.1, 0.2], \"P1\")"},
      {"/P1 scn", "SetFillColorN([], \"P1\")"},
      {"0.1 0.2 SCN", "SetStrokeColorN([0.1, 0.2], None)"},
      {"[(a) 120 /x (b)] TJ", "ShowTextArray([b\"a\", 120, b\"b\"])"},
      {"[(a) -0.5] TJ 5 TJ", "ShowTextArray([b\"a\", -0.5]); ShowTextArray([])"},
      {"/P <</MCID 3>> BDC", "BeginMarkedContentProps(\"P\", Dictionary({\"MCID\": Integer(3)}))"},
      {"/P BDC EMC", "BeginMarkedContentProps(\"P\", Null); EndMarkedContent()"},
      {"10 20 d0", "Other(\"d0\", Integer(10), Integer(20))"},
      {"BX EX MP DP ID EI", "Other(\"BX\"); Other(\"EX\"); Other(\"MP\"); Other(\"DP\"); Other(\"ID\"); Other(\"EI\")"},
      {"f F f* B* b* W W* n", "Fill(); Fill(); FillEvenOdd(); FillStrokeEvenOdd(); CloseFillStrokeEvenOdd(); Clip(); "
                              "ClipEvenOdd(); EndPath()"},
      // Stray bytes cost one failure each; the next operation reads normally.
      {"q ) Q", "SaveState(); RestoreState()"},
      // Keywords where an operator may start are operator tokens.
      {"true Tj", "Other(\"true\"); ShowText(b\"\")"},
      {"[true null] TJ", "ShowTextArray([])"},
      {"(a) (b) 2 \"", "NextLineShowTextSpaced(0, 0, b\"\")"},
      {"1 2 (x) \"", "NextLineShowTextSpaced(1, 2, b\"x\")"},
      {"(x) '", "NextLineShowText(b\"x\")"},
      {"[3 1.5] 2 d", "SetDash([3, 1.5], 2)"},
      {"1 2 3 4 5 6 c 1 2 3 4 v 1 2 3 4 y 1 2 3 4 re", "CurveTo(1, 2, 3, 4, 5, 6); CurveToV(1, 2, 3, 4); "
                                                       "CurveToY(1, 2, 3, 4); Rectangle(1, 2, 3, 4)"},
      {"2 0 0 2 10 20 cm", "ConcatMatrix(2, 0, 0, 2, 10, 20)"},
      {"1e999 Tc", "Other(\"e999\", Integer(1)); SetCharSpacing(0)"},
      {"/F#201 1 Tf", "SetFont(\"F 1\", 1)"},
      // A comment never runs as an operator, wherever it stands.
      {"q % save\nQ", "SaveState(); RestoreState()"},
      {"% 0 0 1 rg\n(x) %(y) Tj\r Tj", "ShowText(b\"x\")"},
      {"1 %c\n2 %d\rTd", "MoveText(1, 2)"},
      {"%only a comment", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.in), c.want) << c.in;
}

// What an operator yields with no operands and with ill-typed ones.
TEST(ContentParse, OperandDefaults) {
  // An ill-typed operand keeps the default of its own position, as in "(a) 2 Tm", where only the
  // second number changes. The byte-sized operands accept integers only, so "2.0 Tr" gives 0, and
  // they keep the low eight bits: 258 becomes 2 and -1 becomes 255. This differs from the graphics
  // reader, which clamps. Colour and dash lists drop what is not a number and keep the rest in
  // order.
  const Case cases[] = {
      {"Td", "MoveText(0, 0)"},
      {"TD", "MoveTextSetLeading(0, 0)"},
      {"Tm", "SetTextMatrix(1, 0, 0, 1, 0, 0)"},
      {"(a) 2 Tm", "SetTextMatrix(1, 2, 0, 1, 0, 0)"},
      {"cm", "ConcatMatrix(1, 0, 0, 1, 0, 0)"},
      {"Tj", "ShowText(b\"\")"},
      {"'", "NextLineShowText(b\"\")"},
      {"\"", "NextLineShowTextSpaced(0, 0, b\"\")"},
      {"TJ", "ShowTextArray([])"},
      {"Tc", "SetCharSpacing(0)"},
      {"Tw", "SetWordSpacing(0)"},
      {"Tz", "SetHorizontalScaling(100)"},
      {"(x) Tz", "SetHorizontalScaling(100)"},
      {"TL", "SetLeading(0)"},
      {"Ts", "SetTextRise(0)"},
      {"Tf", "SetFont(\"\", 12)"},
      {"(F1) /x Tf", "SetFont(\"\", 12)"},
      {"Tr", "SetRenderMode(0)"},
      {"2.0 Tr", "SetRenderMode(0)"},
      {"258 Tr", "SetRenderMode(2)"},
      {"-1 J", "SetLineCap(255)"},
      {"1.5 j", "SetLineJoin(0)"},
      {"rg RG", "SetFillRgb(0, 0, 0); SetStrokeRgb(0, 0, 0)"},
      {"g G", "SetFillGray(0); SetStrokeGray(0)"},
      {"k K", "SetFillCmyk(0, 0, 0, 0); SetStrokeCmyk(0, 0, 0, 0)"},
      {"cs CS", "SetFillColorSpace(\"DeviceGray\"); SetStrokeColorSpace(\"DeviceGray\")"},
      {"sc (a) 1 /n 2.5 SC", "SetFillColor([]); SetStrokeColor([1, 2.5])"},
      {"Do", "PaintXObject(\"\")"},
      {"m l", "MoveTo(0, 0); LineTo(0, 0)"},
      {"c", "CurveTo(0, 0, 0, 0, 0, 0)"},
      {"v y re", "CurveToV(0, 0, 0, 0); CurveToY(0, 0, 0, 0); Rectangle(0, 0, 0, 0)"},
      {"w", "SetLineWidth(1)"},
      {"d", "SetDash([], 0)"},
      {"[1 /x 2] d", "SetDash([1, 2], 0)"},
      {"M", "SetMiterLimit(10)"},
      {"ri", "SetRenderingIntent(\"RelativeColorimetric\")"},
      {"i", "SetFlatness(1)"},
      {"gs sh BMC", "SetGraphicsStateParams(\"\"); PaintShading(\"\"); BeginMarkedContent(\"\")"},
      {"BDC", "BeginMarkedContentProps(\"\", Null)"},
      {"q Q BT ET h S s T* EMC", "SaveState(); RestoreState(); BeginText(); EndText(); ClosePath(); Stroke(); "
                                 "CloseStroke(); NextLine(); EndMarkedContent()"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.in), c.want) << c.in;
}

TEST(ContentParse, OperationRestStartsAfterToken) {
  // The rest begins directly after the operator's last letter, with no separator needed before
  // "(". Blank input, a stray delimiter and operands without an operator all give no operation.
  auto r = parse_operation("  1 2 Td(rest)");
  ASSERT_TRUE(r);
  EXPECT_EQ(describe_operator(r->op), "MoveText(1, 2)");
  EXPECT_EQ(r->rest, "(rest)");
  EXPECT_FALSE(parse_operation("  \r\n"));
  EXPECT_FALSE(parse_operation("1 2 )"));
  EXPECT_FALSE(parse_operation("1 2"));
}

TEST(ContentParse, RealsBeyondF32BecomeInfinity) {
  // Sixty nines are about 1e60, far above the largest float of about 3.4e38, so the operands must
  // become signed infinities and not fail the operation.
  auto ops = parse_content_stream(std::string(60, '9') + ".0 -" + std::string(60, '9') + ".0 Td");
  ASSERT_EQ(ops.size(), 1u);
  const auto* t = ops[0].get<op::MoveText>();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->x, std::numeric_limits<float>::infinity());
  EXPECT_EQ(t->y, -std::numeric_limits<float>::infinity());
}

TEST(ContentParse, ConsecutiveFailureLimit) {
  // 1,023 unreadable bytes are survived, the 1,024th in a row ends the parse.
  std::string bad;
  // The blank after each "}" is no failure of its own, so this makes exactly 1,023 failures.
  for (int i = 0; i < 1023; ++i) bad += "} ";
  {
    ContentEnd end;
    EXPECT_EQ(testing::join_operators(parse_content_stream(bad + "q", &end)), "SaveState()");
    EXPECT_EQ(end.stop, ContentStop::kEnd);
  }
  {
    ContentEnd end;
    const std::string in = bad + "} q";
    EXPECT_EQ(testing::join_operators(parse_content_stream(in, &end)), "");
    EXPECT_EQ(end.stop, ContentStop::kParseErrors);
    EXPECT_EQ(end.unread, 3u);  // from the failing "}" on
  }
  // A success in between resets the count.
  ContentEnd end;
  // This input holds 2,046 failures in total, but the n between the two runs keeps either run
  // below the limit.
  EXPECT_EQ(testing::join_operators(parse_content_stream(bad + "n " + bad + "q", &end)), "EndPath(); SaveState()");
  EXPECT_EQ(end.stop, ContentStop::kEnd);
}

TEST(ContentParse, OperationCap) {
  std::string in;
  in.reserve(2 * 1000001);
  // Each operation takes two bytes, so the one past the cap leaves "n\n" unread. The newline
  // before it is not counted, since white space is skipped before the rest is measured.
  for (int i = 0; i < 1000001; ++i) in += "n\n";
  // The parser holds no document: the stop is its answer, which a caller
  // reading a page records on the damage list.
  ContentEnd end;
  const auto ops = parse_content_stream(in, &end);
  EXPECT_EQ(ops.size(), 1000000u);
  EXPECT_EQ(end.stop, ContentStop::kOperationCap);
  EXPECT_EQ(end.unread, 2u);
  // Exactly at the cap nothing is left unread.
  in.resize(2 * 1000000);
  // The input now ends with the newline after the last allowed operation. White space alone does
  // not count as unread, so the stop is a normal end.
  ContentEnd full;
  EXPECT_EQ(parse_content_stream(in, &full).size(), 1000000u);
  EXPECT_EQ(full.stop, ContentStop::kEnd);
}

TEST(ContentInlineImage, Table) {
  // CR LF after ID counts as one separator, so "\r\n\nx" leaves two data bytes. An EI glued to the
  // data closes it only when no properly separated EI follows: "ab EIx EI" yields the six bytes
  // "ab EIx". In the dictionary, "5 /W /H 3" is read in pairs from the front; the pair whose key
  // is not a name is dropped and H = 3 stays. A repeated key takes the later value, and operands
  // before BI are discarded.
  const Case cases[] = {
      {"BI /W 2 /H 2 /BPC 8 /CS /G ID \x01\x02\x03\x04 EI q",
       "InlineImage(Dictionary({\"W\": Integer(2), \"H\": Integer(2), \"BPC\": Integer(8), \"CS\": Name(\"G\")}), "
       "4 bytes); SaveState()"},
      // Exactly one white-space byte follows ID: leading blanks are data.
      {"BI /W 1 ID   x EI", "InlineImage(Dictionary({\"W\": Integer(1)}), 3 bytes)"},
      {"BI ID\r\n\nx EI", "InlineImage(Dictionary({}), 2 bytes)"},
      {"BI ID\rx EI", "InlineImage(Dictionary({}), 1 bytes)"},
      // NUL and FF after ID are data.
      {std::string("BI ID\0x EI", 10), "InlineImage(Dictionary({}), 2 bytes)"},
      // A white-space byte, EI and a delimiter end the data early.
      {"BI ID ab EI/ c EI", "InlineImage(Dictionary({}), 2 bytes); CurveTo(0, 0, 0, 0, 0, 0); Other(\"EI\")"},
      {"BI ID ab EIx EI", "InlineImage(Dictionary({}), 6 bytes)"},
      // ID glued to its data is a key: the image fails and the bytes after
      // its B are read as content.
      {"BI IDxyz EI", "Other(\"I\"); Other(\"IDxyz\"); Other(\"EI\")"},
      // A damaged end: an EI glued to the data still closes it; with no EI
      // the image runs to the end, and its bytes are never read as operators.
      {"BI /W 1 ID abc", "InlineImage(Dictionary({\"W\": Integer(1)}), 3 bytes)"},
      {"BI ID 1 2 3 4 5 6 c EIx", "InlineImage(Dictionary({}), 17 bytes)"},
      {"BI ID abcEI q", "InlineImage(Dictionary({}), 3 bytes); SaveState()"},
      {"BI ID abcEIx dEI", "InlineImage(Dictionary({}), 8 bytes)"},
      {"BI ID", "InlineImage(Dictionary({}), 0 bytes)"},
      {"BI /W", "Other(\"I\"); Clip()"},  // no ID: the dictionary fails
      {"BI 5 /W /H 3 ID x EI", "InlineImage(Dictionary({\"H\": Integer(3)}), 1 bytes)"},
      {"BI /W 1 /W 2 ID x EI", "InlineImage(Dictionary({\"W\": Integer(2)}), 1 bytes)"},
      {"1 2 BI ID x EI", "InlineImage(Dictionary({}), 1 bytes)"},
      {"BI /W %c\n 1 %d\nID x EI", "InlineImage(Dictionary({\"W\": Integer(1)}), 1 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.in), c.want) << c.in;
}

TEST(ContentInlineImage, DataBytesAreKept) {
  // The explicit length keeps the NUL, at which a plain literal would be cut. Only the space after
  // ID is a separator; the newline, tab and NUL that follow must reach the data unchanged.
  auto r = parse_operation(std::string_view("BI ID \n\t\0z EI", 13));
  ASSERT_TRUE(r);
  const auto* im = r->op.get<op::InlineImage>();
  ASSERT_TRUE(im);
  EXPECT_EQ(im->data, std::string("\n\t\0z", 4));
  EXPECT_EQ(r->rest, "");
}

TEST(ContentInlineImage, EndFinders) {
  EXPECT_FALSE(find_inline_image_end("EI"));
  // The result is the offset of the white-space byte before EI, which is where the data ends, not
  // the offset of EI. NUL counts as white space here, so "ab\0EI)" gives 2.
  EXPECT_EQ(find_inline_image_end(" EI"), 0u);
  EXPECT_EQ(find_inline_image_end(std::string_view("ab\0EI)", 6)), 2u);
  EXPECT_FALSE(find_inline_image_end("ab EIx"));
  // The looser rule: no NUL before EI, fewer delimiters after it.
  const std::string_view s = "BI ID ab\0EI) x EI(";
  EXPECT_EQ(skip_inline_image(s, 2), s.size() - 1);
  // This skipper accepts an EI at its start position with nothing before it and returns the offset
  // after it. When "BI xyz" holds no EI it returns 5, the last byte's offset.
  EXPECT_EQ(skip_inline_image("EI", 0), 2u);
  EXPECT_EQ(skip_inline_image("BI xyz", 2), 5u);
  EXPECT_EQ(skip_inline_image("BI", 2), 2u);
  EXPECT_EQ(skip_inline_image("", 0), 0u);
}

// The whole text must be one number: a leading blank, trailing letters, a second sign or an
// exponent without digits gives no value. Hex and nan(1), which strtod takes, are refused. Values
// out of range still succeed, as infinity or zero.
TEST(ContentNumbers, DecimalFloat) {
  struct N {
    const char* in;
    std::optional<float> want;
  } cases[] = {
      {"1", 1.0f},        {"+1.5", 1.5f},    {"-2", -2.0f},      {".5", 0.5f},     {"5.", 5.0f},
      {"1e3", 1000.0f},   {"1E-2", 0.01f},   {"+1e+2", 100.0f},  {"0.1", 0.1f},    {"1e39", INFINITY},
      {"-1e39", -INFINITY}, {"1e-50", 0.0f}, {"inf", INFINITY},  {"-Infinity", -INFINITY},
      {"+INF", INFINITY}, {"", std::nullopt}, {"+", std::nullopt}, {"+-1", std::nullopt}, {"++1", std::nullopt},
      {"1x", std::nullopt}, {" 1", std::nullopt}, {"0x10", std::nullopt}, {"nan(1)", std::nullopt},
      {".", std::nullopt}, {"1e", std::nullopt},
      {"100000000000000000000000000000000000000000000000000", INFINITY},
      {"0.000000000000000000000000000000000000000000000000000000001", 0.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal_float(c.in), c.want) << c.in;
  // NaN is unequal to itself, so these texts cannot stand in the table above.
  for (const char* t : {"nan", "NaN", "-nan", "+NAN"}) {
    auto v = parse_decimal_float(t);
    ASSERT_TRUE(v) << t;
    EXPECT_TRUE(std::isnan(*v)) << t;
  }
}

// Short decimals, the bulk of every content stream, come out bit for bit as
// the standard conversion rounds them: digit runs up to and past 2^24, up
// to and past ten fraction digits, signs, leading zeros and bare points.
TEST(ContentNumbers, ShortDecimalsRoundAsTheStandardConversion) {
  // Texts compared here must be ones from_chars accepts: it refuses a leading plus, and on failure
  // v would stay 0. That is why the samples carry only minus signs.
  const auto standard = [](std::string_view t) {
    float v = 0;
    std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    return v;
  };
  // A float holds every integer up to 2^24 = 16777216 exactly; 16777217 is the first that must
  // round, and it lies halfway between two floats.
  std::vector<std::string> texts = {"16777215", "16777216", "16777217", "0.16777217", "-0", "-0.0", "000000001.5",
                                    "0.0000000001", "0.00000000001", "1234567.891", "99999999", ".0000001"};
  // The fixed start makes each run use the same texts. It must not be zero, because the shifts and
  // xors below would then yield zero forever.
  std::uint32_t x = 2463534242u;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int n = 0; n < 200000; ++n) {
    std::string t = next() % 4 == 0 ? "-" : "";
    // The point index runs from 0 to digits + 1, while the loop reaches only digits - 1. With
    // three digits, 0 gives ".ddd", 1 gives "d.dd", and 3 or 4 gives no point at all.
    const std::uint32_t digits = 1 + next() % 9, point = next() % (digits + 2);
    for (std::uint32_t d = 0; d < digits; ++d) {
      if (d == point) t += '.';
      t += static_cast<char>('0' + next() % 10);
    }
    texts.push_back(std::move(t));
  }
  for (const std::string& t : texts) {
    const std::optional<float> v = parse_decimal_float(t);
    ASSERT_TRUE(v) << t;
    const float want = standard(t);
    // Comparing bits tells -0 from 0, which == on floats would treat as equal.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*v), std::bit_cast<std::uint32_t>(want)) << t;
  }
}

// Fractions are cut toward zero, values out of range go to the nearest limit and NaN becomes 0.
// 9.3e18 lies just above 2^63, about 9.22e18, and 4294967040 is the largest float below 2^32, so
// it must pass unclamped.
TEST(ContentNumbers, SaturatingCast) {
  EXPECT_EQ((saturating_cast<std::uint8_t>(2.6f)), 2);
  EXPECT_EQ((saturating_cast<std::uint8_t>(300.0f)), 255);
  EXPECT_EQ((saturating_cast<std::uint8_t>(-4.0f)), 0);
  EXPECT_EQ((saturating_cast<std::uint8_t>(255.99f)), 255);
  EXPECT_EQ((saturating_cast<std::uint8_t>(NAN)), 0);
  EXPECT_EQ((saturating_cast<std::int32_t>(-2.5)), -2);
  EXPECT_EQ((saturating_cast<std::int32_t>(1e30f)), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ((saturating_cast<std::int32_t>(-INFINITY)), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ((saturating_cast<std::int64_t>(9.3e18f)), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ((saturating_cast<std::int64_t>(-9.3e18)), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ((saturating_cast<std::uint32_t>(4294967040.0f)), 4294967040u);
}

TEST(ContentNumbers, ToF32) {
  EXPECT_EQ(to_f32(0.5), 0.5f);
  EXPECT_EQ(to_f32(3.4028234663852886e38), std::numeric_limits<float>::max());
  // Narrowing rounds to nearest, so a double slightly above the largest float still becomes that
  // float. The halfway point to 2^128 is about 3.40282357e38: this value lies below it, and the
  // next one lies above and becomes infinity.
  EXPECT_EQ(to_f32(3.40282356e38), std::numeric_limits<float>::max());
  EXPECT_EQ(to_f32(3.4028236e38), INFINITY);
  EXPECT_EQ(to_f32(-1e300), -INFINITY);
  EXPECT_TRUE(std::isnan(to_f32(NAN)));
}

// Deterministic mutations of small streams: every reader returns, what it
// hands back lies inside its input, and written-back operations read back
// unchanged.
TEST(ContentParse, MutatedStreamsStayInBounds) {
  // The three seeds cover text, paths and graphics state, and marked content with an inline image,
  // so that edits strike each kind of syntax.
  const std::string seeds[] = {
      "BT /F1 12 Tf 72 712 Td [(H) -250 (i)] TJ (x) ' 1 2 (y) \" ET",
      "q 1 0 0 1 50 50 cm 0 0 m 10 10 l 1 2 3 4 5 6 c h S 0 0 100 50 re f* Q",
      "/P <</MCID 3 /ActualText (x)>> BDC BI /W 2 /H 2 ID \x01\x02 EI EMC % c\n0.5 g",
  };
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // The array holds a NUL in its middle, so its length comes from sizeof, less the terminator;
  // strlen would stop at the NUL and drop the letters and digits after it.
  const char alphabet[] = "()<>[]{}/%\\ \r\n\t\0BIDEQqTtj0123456789.-+e";
  for (int round = 0; round < 2000; ++round) {
    std::string s = seeds[static_cast<std::size_t>(round) % 3];
    const int edits = 1 + static_cast<int>(next() % 8);
    // The empty check protects the modulo by s.size() below, as an edit may erase a byte.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const std::size_t at = next() % s.size();
      const char c = alphabet[next() % (sizeof alphabet - 1)];
      switch (next() % 4) {
        case 0: s[at] = c; break;
        case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        case 2: s.erase(at, 1); break;
        // Repeats everything before the position, so "abcd" at 2 becomes "ababcd". This produces
        // nested openings and repeated operators that single-byte edits seldom reach.
        default: s.insert(at, s.substr(0, at)); break;
      }
    }
    const auto ops = parse_content_stream(s);
    // What is written back reads as the same operations.
    ASSERT_EQ(testing::join_operators(parse_content_stream(write_content_stream(ops))), testing::join_operators(ops)) << s;
    // The joined text shows only the byte count of an inline image, so equal texts could hide
    // changed data. Comparing the operations themselves closes that gap.
    ASSERT_TRUE(parse_content_stream(write_content_stream(ops)) == ops) << s;
    (void)parse_content_operations(s);
    (void)tokenize_content_stream(s);
    (void)parse_text_object_operation(s);
    // The handler accepts whatever it gets, so a failed status could come only from the scan,
    // which must put up with damaged input.
    struct Discard final : TextOperationHandler {
      PdfStatus handle_text_operator(Operator&) override { return {}; }
    } discard;
    EXPECT_TRUE(dispatch_text_operations(s, discard).ok());
    if (auto r = parse_operation(s)) {
      // The rest is a view into s, so its start and end must both lie within that buffer.
      ASSERT_GE(r->rest.data(), s.data());
      ASSERT_LE(r->rest.data() + r->rest.size(), s.data() + s.size());
    }
    // Starting halfway through puts the skipper at arbitrary bytes, often with no image there, and
    // the position it returns must still not pass the end.
    const std::size_t pos = skip_inline_image(s, s.size() / 2);
    ASSERT_LE(pos, s.size());
  }
}

}  // namespace
}  // namespace vostrel::pdf
