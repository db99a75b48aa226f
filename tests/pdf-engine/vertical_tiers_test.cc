#include "pdf_engine/vertical_tiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "pdf_engine/page_access.h"
#include "pdf_engine/page_lines.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/reading_order.h"
#include "pdf_engine/span_order.h"
#include "pdf_engine/span_postprocess.h"
#include "pdf_engine/text_assembly.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kSize = 10;

using Texts = std::vector<std::string>;

// A vertical run as the interpreter builds it: x on the column's centre
// line, y where the column starts, the width its advance down the column.
TextSpan column(std::string text, float x, float top, float chars) {
  TextSpan s;
  s.text = std::move(text);
  s.bbox = Rect{x, top, -kSize * chars, kSize};
  s.font_size = kSize;
  s.vertical = true;
  return s;
}

TextSpan horizontal(std::string text, float x, float y, float width) {
  TextSpan s;
  s.text = std::move(text);
  s.bbox = Rect{x, y, width, kSize};
  s.font_size = kSize;
  return s;
}

Texts texts(const std::vector<TextSpan>& spans) {
  Texts out;
  for (const TextSpan& s : spans) out.push_back(s.text);
  return out;
}

// Each vertical order of the engine: the content stream's, the page
// post-processing's and the page words'.
struct Order {
  const char* name;
  Texts (*run)(std::vector<TextSpan>);
};
const Order kOrders[] = {
    {"sort_tategaki",
     [](std::vector<TextSpan> s) {
       sort_tategaki(s);
       return texts(s);
     }},
    {"order_vertical_spans",
     [](std::vector<TextSpan> s) {
       order_vertical_spans(s);
       return texts(s);
     }},
    {"apply_reading_order",
     [](std::vector<TextSpan> s) {
       Texts out;
       for (OrderedSpan& o : apply_reading_order(StructureTreeStrategy{}, std::move(s), {}))
         out.push_back(o.span.text);
       return out;
     }},
};

// Two tiers of three columns 20 apart, ten characters each, the lower one
// starting `gap` below the upper one's end; given in content order, the
// lower tier's column after the upper one's at the same x.
std::vector<TextSpan> two_tiers(float gap) {
  std::vector<TextSpan> spans;
  for (int c = 0; c < 3; ++c) {
    const float x = 200.0f - 20.0f * static_cast<float>(c);
    spans.push_back(column("U" + std::to_string(c), x, 700, 10));
    spans.push_back(column("L" + std::to_string(c), x, 600 - gap, 10));
  }
  return spans;
}

TEST(VerticalTiers, EveryVerticalOrderReadsTiersTopDown) {
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    Texts expected;
  };
  const Texts tiered = {"U0", "U1", "U2", "L0", "L1", "L2"};
  const Texts one_tier = {"U0", "L0", "U1", "L1", "U2", "L2"};
  std::vector<Case> cases;
  cases.push_back({"two tiers", two_tiers(40), tiered});
  cases.push_back({"a gap of the limit parts tiers", two_tiers(kMinTierGapEms * kSize), tiered});
  cases.push_back({"a narrower gap is one tier", two_tiers(kMinTierGapEms * kSize - 1), one_tier});
  // The middle column stops early and goes on lower after an empty stretch
  // of four characters; its neighbours cross that stretch.
  cases.push_back({"a short column in one tier",
                   {column("A", 200, 700, 20), column("B2", 180, 560, 6),
                    column("B1", 180, 700, 10), column("C", 160, 700, 20)},
                   {"A", "B1", "B2", "C"}});
  {
    // A folio under the tiers, centred on the middle column, reads last; a
    // number set across inside a column stays in its tier.
    std::vector<TextSpan> spans = two_tiers(40);
    spans.insert(spans.begin(), horizontal("12", 175, 100, 10));
    spans.push_back(horizontal("34", 175, 650, 10));
    cases.push_back(
        {"a folio below the tiers", spans, {"U0", "U1", "34", "U2", "L0", "L1", "L2", "12"}});
  }
  {
    // A heading across the page between the tiers reads between them.
    std::vector<TextSpan> spans = two_tiers(40);
    spans.push_back(horizontal("Head", 150, 575, 60));
    cases.push_back(
        {"a heading between the tiers", spans, {"U0", "U1", "U2", "Head", "L0", "L1", "L2"}});
  }
  for (const Order& order : kOrders)
    for (const Case& c : cases)
      EXPECT_EQ(order.run(c.spans), c.expected) << order.name << ": " << c.name;
}

TEST(VerticalTiers, NaNPositionsKeepTheOrderWhole) {
  std::vector<TextSpan> spans = two_tiers(40);
  spans.push_back(column("nan-y", 180, kNaN, 3));
  spans.push_back(column("nan-x", kNaN, 500, 3));
  spans.push_back(column("nan-advance", 160, 680, kNaN));
  spans.push_back(horizontal("nan-height", 175, 100, 10));
  spans.back().bbox.height = kNaN;
  TextSpan no_size = column("nan-size", 140, 700, 2);
  no_size.font_size = kNaN;
  spans.push_back(no_size);
  for (const Order& order : kOrders) {
    // Input order must not matter beyond ties: reversed, every span still
    // comes out once and the tiers keep their places.
    for (bool reversed : {false, true}) {
      std::vector<TextSpan> input = spans;
      if (reversed) std::reverse(input.begin(), input.end());
      const Texts got = order.run(input);
      Texts sorted_got = got, sorted_in = texts(spans);
      std::sort(sorted_got.begin(), sorted_got.end());
      std::sort(sorted_in.begin(), sorted_in.end());
      EXPECT_EQ(sorted_got, sorted_in) << order.name;
      auto at = [&](const char* t) { return std::find(got.begin(), got.end(), t) - got.begin(); };
      // A NaN height has no place on the page: it reads first.
      EXPECT_EQ(at("nan-y"), 0) << order.name;
      EXPECT_LT(at("U2"), at("L0")) << order.name;
      EXPECT_LT(at("nan-advance"), at("L0")) << order.name;
      EXPECT_LT(at("L2"), at("nan-height")) << order.name;
    }
  }
  // Only NaN heights: one band, as given.
  EXPECT_EQ(split_vertical_tiers({column("a", 1, kNaN, 1), column("b", 2, kNaN, 1)}).size(), 1u);
}

TEST(VerticalTiers, BandsAboveBetweenAndBelow) {
  std::vector<TextSpan> spans = two_tiers(40);
  spans.push_back(horizontal("below", 150, 300, 60));
  spans.push_back(horizontal("above", 150, 720, 60));
  spans.push_back(horizontal("between", 150, 575, 60));
  const std::vector<std::vector<TextSpan>> bands = split_vertical_tiers(spans);
  std::vector<Texts> got;
  for (const auto& b : bands) got.push_back(texts(b));
  EXPECT_EQ(got, (std::vector<Texts>{
                     {"above"}, {"U0", "U1", "U2"}, {"between"}, {"L0", "L1", "L2"}, {"below"}}));
  // One tier: the spans alone, in their order.
  const std::vector<TextSpan> single = {column("b", 180, 700, 5), horizontal("f", 100, 100, 10),
                                        column("a", 200, 700, 5)};
  const auto one = split_vertical_tiers(single);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(texts(one[0]), (Texts{"b", "f", "a"}));
  EXPECT_EQ(split_vertical_tiers({}).size(), 1u);
}

// jo.pdf is set in an upper and a lower tier; every stage reads the upper
// tier's columns, right to left, before the lower tier's.
TEST(VerticalTiers, SharedTwoTierPageReadsUpperTierFirst) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  auto doc = from_bytes(vostrel::testing::read_file(vostrel::testing::shared_testdata_dir() /
                                                    "pdf" / "pdfminer" / "jo.pdf"));
  ASSERT_TRUE(doc.ok());
  const std::string lighting = "\u3072\u3068\u3064\u306e\u9752\u3044\u7167\u660e\u3067\u3059";
  const std::string next_upper =
      "\uff08\u3042\u3089\u3086\u308b\u900f\u660e\u306a\u5e7d\u970a\u306e\u8907\u5408\u4f53\uff09";
  const std::string last_upper =
      "\u307f\u3093\u306a\u306e\u304a\u306e\u304a\u306e\u306e\u306a\u304b\u306e\u3059\u3079\u3066"
      "\u3067\u3059\u304b\u3089"
      "\uff09";
  const std::string first_lower =
      "\u3051\u308c\u3069\u3082\u3053\u308c\u3089\u65b0\u4e16\u4ee3\u6c96\u7a4d\u4e16\u306e";
  const std::string phenomenon = "\u308f\u305f\u304f\u3057\u3068\u3044\u3075\u73fe\u8c61\u306f";
  // The stage's pieces in order: the lighting column, then the upper
  // tier's next column; the lower tier after the upper tier's last column.
  auto check = [&](const char* stage, const std::vector<std::string>& pieces) {
    auto at = [&](const std::string& t) {
      for (std::size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i].find(t) != std::string::npos) return i;
      ADD_FAILURE() << stage << ": missing " << t;
      return pieces.size();
    };
    const std::size_t i = at(lighting);
    ASSERT_LT(i + 1, pieces.size()) << stage;
    EXPECT_NE(pieces[i + 1].find(next_upper), std::string::npos) << stage << ": " << pieces[i + 1];
    EXPECT_LT(at(last_upper), at(first_lower)) << stage;
  };

  auto spans = extract_page_spans(**doc, 0);
  ASSERT_TRUE(spans.ok());
  std::vector<std::string> pieces;
  for (const TextSpan& s : *spans)
    if (s.text.find_first_not_of(" \u3000") != std::string::npos) pieces.push_back(s.text);
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], "\u3000\u3000\u5e8f");
  EXPECT_EQ(pieces[1], phenomenon);
  check("spans", pieces);

  auto text = extract_page_text(**doc, 0, *spans, TextAssemblyOptions{});
  ASSERT_TRUE(text.ok());
  pieces.clear();
  for (std::size_t b = 0; b < text->size();) {
    std::size_t e = text->find('\n', b);
    if (e == std::string::npos) e = text->size();
    if (text->find_first_not_of(" \u3000", b) < e) pieces.push_back(text->substr(b, e - b));
    b = e + 1;
  }
  check("text", pieces);

  auto words = extract_page_words(**doc, 0);
  ASSERT_TRUE(words.ok());
  pieces.clear();
  for (const TextBlock& w : words->words) pieces.push_back(w.text);
  check("words", pieces);

  auto lines = extract_page_lines(**doc, 0);
  ASSERT_TRUE(lines.ok());
  pieces.clear();
  for (const TextLine& l : *lines) pieces.push_back(l.text);
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], "\u5e8f");
  EXPECT_EQ(pieces[1], phenomenon);
  check("lines", pieces);
}

}  // namespace
}  // namespace vostrel::pdf
