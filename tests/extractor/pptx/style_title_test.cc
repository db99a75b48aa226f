/*
 * Checks how slide XML turns into a style summary and how shape records turn into a slide title.
 * The style tests mostly parse small slides through tree_of and compare the summary's JSON text
 * exactly, so key order and absent entries are pinned along with the counts. The title tests skip
 * the XML: record builds shapes by hand, which go to is_title_candidate and select_slide_title,
 * while title_design gets a choice made directly. The tests share no state.
 */
#include <gtest/gtest.h>

#include "extractor/pptx/pptx_builder.h"
#include "extractor/pptx/style.h"
#include "extractor/pptx/title.h"
#include "util/json_writer.h"

namespace vostrel::pptx {
namespace {

using testing::Box;

// Puts the shapes into a p:sld part and parses it. The check is an EXPECT because the fatal ASSERT
// macros cannot be used in a function that returns a value.
PartTree tree_of(const std::string& shapes) {
  auto tree = parse_part_tree(testing::pml_part("p:sld", testing::shape_tree(shapes)), 1 << 24);
  EXPECT_TRUE(tree.ok());
  return std::move(tree).value();
}

std::string json_text(const json::Value& v) {
  std::string out;
  json::StringSink sink{out};
  json::Writer<json::StringSink> w(sink);
  w.value(v);
  return out;
}

// The two identical runs give the counts of 2. The outline's 00FF00, the 0000FF of endParaRPr, the
// lumMod modifier, the empty ea typeface and the cs typeface must all leave no trace, and ff0000
// comes out in upper case.
TEST(StyleSummary, FillFontColoursAndTypefaces) {
  const std::string run =
      "<a:r><a:rPr><a:solidFill><a:schemeClr val='tx1'><a:lumMod val='50000'/></a:schemeClr></a:solidFill>"
      "<a:latin typeface='Arial'/><a:ea typeface=''/><a:cs typeface='Mangal'/></a:rPr><a:t>x</a:t></a:r>";
  const PartTree tree = tree_of(
      "<p:sp><p:spPr><a:solidFill><a:srgbClr val='ff0000'/></a:solidFill><a:ln><a:solidFill><a:srgbClr "
      "val='00FF00'/></a:solidFill></a:ln></p:spPr><p:txBody><a:p>" +
      run + run + "<a:endParaRPr><a:solidFill><a:srgbClr val='0000FF'/></a:solidFill></a:endParaRPr></a:p></p:txBody></p:sp>");
  auto summary = slide_style_summary(tree);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(json_text(*summary),
            "{\"fill_colors\":{\"#FF0000\":1},\"font_colors\":{\"scheme:tx1\":2},\"fonts\":{\"ea\":{},\"latin\":"
            "{\"Arial\":2}},\"tables\":[]}");
}

// A sysClr yields its lastClr when it has one and its name otherwise. An srgbClr without val still
// gives a bare "#", whereas scrgbClr and hslClr give no key. Upper-casing follows Unicode, so one
// ß becomes two letters and 'fß' ends as "#FSS".
TEST(StyleSummary, ColourKeys) {
  const PartTree tree = tree_of(
      "<x><a:sysClr val='windowText' lastClr='000000'/><a:sysClr val='window'/><a:prstClr val='red'/>"
      "<a:srgbClr/><a:scrgbClr r='0' g='0' b='0'/><a:hslClr/><a:srgbClr val='aBcDeF'/><a:srgbClr val='fß'/></x>");
  const NodeId parent = *first_descendant_by_local_name(tree, 0, "x");
  std::vector<std::optional<std::string>> keys;
  for (NodeId c = tree.first_child(parent); c != kNoNode; c = tree.next_sibling(c)) keys.push_back(*colour_key(tree, c));
  const std::vector<std::optional<std::string>> want = {"#000000", "sys:window", "preset:red", "#",
                                                        std::nullopt, std::nullopt, "#ABCDEF", "#FSS"};
  EXPECT_EQ(keys, want);
}

TEST(StyleSummary, Tables) {
  const std::string fill = "<a:solidFill><a:schemeClr val='accent%'/></a:solidFill>";
  // Puts a digit in place of the % so that cells can differ in scheme colour: f('2') gives
  // accent2.
  auto f = [&](char n) {
    std::string s = fill;
    s[s.find('%')] = n;
    return s;
  };
  // Header fills come from the first row only and are listed once each: accent1, accent1, accent2
  // shrink to two entries, and accent3 in the second row is left out. Of the firstRow values
  // tried, '1' sets first_row_style and 'true' does not.
  const PartTree tree = tree_of(
      testing::table_frame(Box{}, {testing::cell("a", "", f('1')) + testing::cell("b", "", f('1')) + testing::cell("c", "", f('2')),
                                   testing::cell("d", "", f('3'))},
                           "<a:tblPr firstRow='1'><a:tableStyleId>{5C22544A}</a:tableStyleId></a:tblPr>") +
      testing::table_frame(Box{}, {testing::cell("e")}, "<a:tblPr firstRow='true'/>") +
      testing::table_frame(Box{}, {testing::cell("e")}));
  auto summary = slide_style_summary(tree);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(json_text(summary->at("tables")),
            "[{\"first_row_style\":true,\"header_fills\":[\"scheme:accent1\",\"scheme:accent2\"],\"style_id\":"
            "\"{5C22544A}\"},{\"first_row_style\":false,\"header_fills\":[],\"style_id\":null},"
            "{\"first_row_style\":false,\"header_fills\":[],\"style_id\":null}]");
  // Every cell fill of a table counts as a fill as well.
  EXPECT_EQ(json_text(summary->at("fill_colors")), "{\"scheme:accent1\":2,\"scheme:accent2\":1,\"scheme:accent3\":1}");
}

TEST(StyleSummary, EmptySlide) {
  auto summary = slide_style_summary(tree_of(""));
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(json_text(*summary), "{\"fill_colors\":{},\"font_colors\":{},\"fonts\":{\"ea\":{},\"latin\":{}},\"tables\":[]}");
}

// The repeated attribute gets through the parse in tree_of and is reported only when the summary
// reads the colour's attributes. The error then replaces the whole result, with no partial counts.
TEST(StyleSummary, AttributeErrorsEndTheSummary) {
  auto summary = slide_style_summary(tree_of("<p:spPr><a:solidFill><a:srgbClr a='1' a='1' val='FF0000'/></a:solidFill></p:spPr>"));
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error().detail(), "invalid_xml_attribute");
}

// The paragraph gives 3 (a, b, c), as the tab, no-break space and ideographic space do not count.
// The table gives 2 from "x y"; its own text and the paragraph nested in a cell add nothing.
TEST(StyleSummary, VisibleCharacters) {
  std::vector<Block> blocks;
  blocks.emplace_back("paragraph", "a b\tc\u00a0\u3000");
  Block table("table", "ignored text");
  table.rows = {{BlockCell{"x y", 1, 1, {}}, BlockCell{"", 1, 1, {Block("paragraph", "nested")}}}};
  blocks.push_back(table);
  EXPECT_EQ(count_visible_chars(blocks), 5u);
}

// A shape given a placeholder type becomes a placeholder, any other a text box. Fields not set
// here keep their defaults.
ShapeRecord record(std::string text, int64_t y, double font_pt, std::optional<std::string> ph = {}) {
  ShapeRecord r;
  r.kind = ph ? ShapeKind::kPlaceholder : ShapeKind::kTextBox;
  r.text = std::move(text);
  r.y = y;
  r.font_pt = font_pt;
  r.placeholder_type = std::move(ph);
  return r;
}

// The title lies low on the slide and has the smaller type, 10 against 60, yet still wins by its
// placeholder type.
TEST(SlideTitle, PlaceholderWinsOverLargerText) {
  std::vector<ShapeRecord> shapes = {record("Big words", 0, 60), record("Real title", 5000000, 10, "ctrTitle")};
  auto title = select_slide_title(shapes, 6858000);
  ASSERT_TRUE(title);
  EXPECT_EQ(title->shape, &shapes[1]);
  EXPECT_EQ(title->source, "placeholder");
  // An empty title placeholder is passed over; the heuristic then decides.
  shapes[1].text.clear();
  title = select_slide_title(shapes, 6858000);
  ASSERT_TRUE(title);
  EXPECT_EQ(title->shape, &shapes[0]);
  EXPECT_EQ(title->source, "heuristic");
}

// Equal sizes are decided by the smaller y. A shape must also start within the top quarter of the
// slide: 6858000 / 4 is 1714500, so the 99 pt text at 1714501 is out by one unit.
TEST(SlideTitle, HeuristicPrefersLargerTypeThenHigher) {
  std::vector<ShapeRecord> shapes = {record("Lower", 500000, 24), record("Higher", 300000, 24)};
  EXPECT_EQ(select_slide_title(shapes, 6858000)->shape, &shapes[1]);
  shapes.push_back(record("Larger", 1700000, 28));
  EXPECT_EQ(select_slide_title(shapes, 6858000)->shape, &shapes[2]);
  shapes.push_back(record("Too low", 1714501, 99));
  EXPECT_EQ(select_slide_title(shapes, 6858000)->shape, &shapes[2]);
}

// Bare numbers, dates, a lone "A1", numeral characters and a single letter are refused, and 100
// characters is the longest text accepted. With a slide height of 0 the quarter is 0 too, so y = 0
// still passes and y = 1 does not.
TEST(SlideTitle, HeuristicCandidates) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"3.14", false}, {"2024", false}, {"A1", false}, {"A1 word", true}, {"12.05.2024", false},
      {"Ab", true},    {"x", false},    {"Ⅻ Ⅻ", false}, {std::string(100, 'a'), true}, {std::string(101, 'a'), false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_title_candidate(6858000, record(text, 0, 10)), want) << text;
  EXPECT_TRUE(is_title_candidate(0, record("Ab", 0, 10)));
  EXPECT_FALSE(is_title_candidate(0, record("Ab", 1, 10)));
  EXPECT_TRUE(is_title_candidate(100, record("Ab", -5, 10)));
  ShapeRecord group = record("Group text", 0, 10);
  group.kind = ShapeKind::kGroup;
  EXPECT_FALSE(is_title_candidate(100, group));
}

TEST(SlideTitle, Design) {
  ShapeRecord r = record("Quarterly\nResults", 685800, 0, "title");
  r.x = 609600;  // one twentieth of the width
  r.cx = 10972800;
  r.cy = 1143000;
  // The choice points at r, so the later change of font_pt shows in the second call without
  // building a new choice.
  const TitleChoice choice{&r, "placeholder"};
  // Ratios are rounded to three places: 1143000 / 6858000 is 0.1667 and prints as 0.167. A font
  // size of 0 becomes null, and the line break in the text becomes a blank.
  EXPECT_EQ(json_text(title_design(12192000, 6858000, choice)),
            "{\"box_emu\":[609600,685800,10972800,1143000],\"box_ratio\":[0.05,0.1,0.9,0.167],\"font_pt\":null,"
            "\"source\":\"placeholder\",\"text\":\"Quarterly Results\"}");
  r.font_pt = 44;
  // A slide width of 0 cannot be divided by, so the two horizontal ratios are null while the
  // vertical ones stay.
  EXPECT_EQ(json_text(title_design(0, 6858000, choice)),
            "{\"box_emu\":[609600,685800,10972800,1143000],\"box_ratio\":[null,0.1,null,0.167],\"font_pt\":44.0,"
            "\"source\":\"placeholder\",\"text\":\"Quarterly Results\"}");
}

}  // namespace
}  // namespace vostrel::pptx
