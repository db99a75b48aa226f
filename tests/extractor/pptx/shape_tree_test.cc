/*
 * Runs walk_shape_tree over part trees parsed from short XML strings and checks the records it
 * returns: kind, box, text, font size, placeholder type and nesting. slide_tree() makes the tree,
 * and walk() finds its spTree node and calls the walker with an optional layout and master. A box
 * that a slide placeholder lacks is sought in the layout and, through the placeholder matched
 * there, in the master. The closing tests cover rounding to 64-bit integers and the cache of
 * parsed related parts.
 */
#include "extractor/pptx/shape_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "extractor/pptx/pptx_builder.h"

namespace vostrel::pptx {
namespace {

using testing::Box;
using Kind = DocumentError::Kind;

// Layout and master trees in these tests are made here too, so their root is also p:sld; the
// placeholder lookup does not depend on the root's name.
PartTree slide_tree(const std::string& shapes) {
  auto tree = parse_part_tree(testing::pml_part("p:sld", testing::shape_tree(shapes)), 1 << 24);
  EXPECT_TRUE(tree.ok());
  return std::move(tree).value();
}

// The counter starts at zero on each call and is copied out even when the walk fails, so a test
// can see how far the count got. The tree must hold an spTree, since the lookup result is
// dereferenced unchecked; slide_tree() provides one.
DocResult<std::vector<ShapeRecord>> walk(const PartTree& tree, const PartTree* layout = nullptr,
                                         const PartTree* master = nullptr, uint64_t limit = 1000,
                                         uint64_t* counted = nullptr) {
  uint64_t counter = 0;
  const NodeId sp_tree = *first_descendant_by_local_name(tree, 0, "spTree");
  auto out = walk_shape_tree(tree, sp_tree, {}, layout, master, limit, counter);
  if (counted) *counted = counter;
  return out;
}

TEST(ShapeTree, Kinds) {
  const std::string custom = "<a:custGeom/>";
  const std::string preset = "<a:prstGeom prst='rect'/>";
  // The rows fix which mark wins. A ph makes an sp or a pic a placeholder, but a graphicFrame goes
  // by its content alone. custGeom outranks txBox, and txBox counts as set for "1" and "true";
  // with "yes" the geometry decides, giving an auto shape or, without any, other.
  const std::vector<std::pair<std::string, ShapeKind>> cases = {
      {testing::sp(Box{}, "", "type=\"title\""), ShapeKind::kPlaceholder},
      {testing::sp(Box{}, "", std::nullopt, "<p:cNvSpPr txBox=\"true\"/>"), ShapeKind::kTextBox},
      {testing::sp(Box{}, "", std::nullopt, "<p:cNvSpPr txBox=\"1\"/>", custom), ShapeKind::kFreeform},
      {testing::sp(Box{}, "", std::nullopt, "<p:cNvSpPr txBox=\"yes\"/>"), ShapeKind::kOther},
      {testing::sp(Box{}, "", std::nullopt, "<p:cNvSpPr txBox=\"yes\"/>", preset), ShapeKind::kAutoShape},
      {testing::sp(Box{}, "", std::nullopt, "", preset), ShapeKind::kAutoShape},
      {"<p:sp><p:spPr/></p:sp>", ShapeKind::kOther},
      {testing::picture(Box{}, "rId1"), ShapeKind::kPicture},
      {"<p:pic><p:nvPicPr><p:nvPr><p:ph type='pic'/></p:nvPr></p:nvPicPr></p:pic>", ShapeKind::kPlaceholder},
      {"<p:cxnSp><p:spPr/></p:cxnSp>", ShapeKind::kConnector},
      {"<p:graphicFrame><p:nvGraphicFramePr><p:nvPr><p:ph idx='1'/></p:nvPr></p:nvGraphicFramePr>"
       "<a:graphic><a:graphicData><a:tbl/></a:graphicData></a:graphic></p:graphicFrame>",
       ShapeKind::kTable},
      {"<p:graphicFrame><a:graphic><a:graphicData><c:chart r:id='rId2' xmlns:c='c'/></a:graphicData></a:graphic>"
       "</p:graphicFrame>",
       ShapeKind::kChart},
      {"<p:graphicFrame><p:nvGraphicFramePr><p:nvPr><p:ph/></p:nvPr></p:nvGraphicFramePr></p:graphicFrame>",
       ShapeKind::kOther},
      {"<p:contentPart r:id='rId3'/>", ShapeKind::kOther},
      {"<p:grpSp><p:grpSpPr/></p:grpSp>", ShapeKind::kGroup},
  };
  for (const auto& [xml, kind] : cases) {
    const PartTree tree = slide_tree(xml);
    auto shapes = walk(tree);
    ASSERT_TRUE(shapes.ok()) << xml;
    ASSERT_EQ(shapes->size(), 1u) << xml;
    // Comparing names instead of enum values makes a failure print a readable kind.
    EXPECT_EQ(shape_kind_name((*shapes)[0].kind), shape_kind_name(kind)) << xml;
  }
}

TEST(ShapeTree, OtherElementsAreNeitherShapesNorCounted) {
  const PartTree tree = slide_tree("<p:extLst/>" + testing::text_box(Box{}, "a") + "<p:foo/>");
  uint64_t counted = 0;
  auto shapes = walk(tree, nullptr, nullptr, 1000, &counted);
  ASSERT_TRUE(shapes.ok());
  EXPECT_EQ(shapes->size(), 1u);
  // The two unknown elements leave the counter alone, so they cannot use up the shape limit.
  EXPECT_EQ(counted, 1u);
}

TEST(ShapeTree, GeometryTextAndFontSize) {
  const PartTree tree = slide_tree(
      testing::sp(Box{10, 20, 30, 40},
                  "<p:txBody><a:p><a:r><a:rPr sz='1800'/><a:t> A </a:t></a:r><a:r><a:rPr sz='2400'/><a:t>B</a:t></a:r>"
                  "<a:r><a:rPr sz='big'/><a:t>C</a:t></a:r><a:r><a:rPr sz='nan'/><a:t>D</a:t></a:r></a:p></p:txBody>"));
  auto shapes = walk(tree);
  ASSERT_TRUE(shapes.ok());
  const ShapeRecord& s = (*shapes)[0];
  EXPECT_EQ(s.x, 10);
  EXPECT_EQ(s.y, 20);
  EXPECT_EQ(s.cx, 30);
  EXPECT_EQ(s.cy, 40);
  // Runs are joined without a separator and only the ends are trimmed: " A " + "B" + "C" + "D"
  // becomes "A BCD".
  EXPECT_EQ(s.text, "A BCD");
  // Sizes are in hundredths of a point and the largest run wins: 2400 / 100 = 24.0, over 18.0.
  // "big" and "nan" are skipped; a NaN let into the comparison could spoil the maximum.
  EXPECT_EQ(s.font_pt, 24.0);
  EXPECT_FALSE(s.placeholder_type);
}

TEST(ShapeTree, SlideNumberFooterAndDatePlaceholdersHaveNoText) {
  for (const char* type : {"sldNum", "ftr", "dt"}) {
    const PartTree tree = slide_tree(testing::sp(Box{}, testing::text_body({"12"}), std::string("type=\"") + type + "\""));
    auto shapes = walk(tree);
    ASSERT_TRUE(shapes.ok());
    EXPECT_EQ((*shapes)[0].text, "") << type;
    EXPECT_EQ((*shapes)[0].placeholder_type, type);
  }
  const PartTree tree = slide_tree(testing::sp(Box{}, testing::text_body({"x"}), "idx=\"1\""));
  // A ph element without a type counts as "obj".
  EXPECT_EQ((*walk(tree))[0].placeholder_type, "obj");
}

TEST(ShapeTree, GroupWithoutChildExtentPassesChildrenThrough) {
  const std::string members = testing::text_box(Box{5, 6, 7, 8}, "in");
  const PartTree tree = slide_tree(
      "<p:grpSp><p:grpSpPr><a:xfrm><a:off x='1000' y='1000'/><a:ext cx='10' cy='10'/><a:chOff x='0' y='0'/>"
      "</a:xfrm></p:grpSpPr>" +
      members + "</p:grpSp>");
  auto shapes = walk(tree);
  ASSERT_TRUE(shapes.ok());
  const ShapeRecord& g = (*shapes)[0];
  EXPECT_EQ(g.x, 1000);
  ASSERT_EQ(g.children.size(), 1u);
  // With no child extent there is no scale to work out, so the group's offset is not applied
  // either: x stays 5 and does not become 1005.
  EXPECT_EQ(g.children[0].x, 5);
  EXPECT_EQ(g.children[0].cy, 8);
}

TEST(ShapeTree, ZeroChildExtentScalesByOne) {
  const PartTree tree =
      slide_tree(testing::group(Box{1000, 0, 500, 500}, Box{0, 0, 0, 0}, testing::text_box(Box{10, 10, 30, 30}, "x")));
  auto shapes = walk(tree);
  ASSERT_TRUE(shapes.ok());
  const ShapeRecord& c = (*shapes)[0].children[0];
  // A child extent of 0 would mean dividing by zero, so the scale is taken as 1 and only the
  // offset acts: 1000 + (10 - 0) * 1 = 1010, and the width stays 30.
  EXPECT_EQ(c.x, 1010);
  EXPECT_EQ(c.cx, 30);
}

TEST(ShapeTree, NestedGroupsMapInnermostFirst) {
  // Outer group maps its child space onto itself; the inner one doubles x and moves it to 1000.
  const std::string shape = testing::text_box(Box{50 + 100, 0, 10, 10}, "x");
  const std::string inner = testing::group(Box{1000, 0, 200, 100}, Box{50, 0, 100, 100}, shape);
  const PartTree tree = slide_tree(testing::group(Box{7, 7, 300, 300}, Box{7, 7, 300, 300}, inner));
  auto shapes = walk(tree);
  ASSERT_TRUE(shapes.ok());
  const ShapeRecord& leaf = (*shapes)[0].children[0].children[0];
  // The inner scale is 200 / 100 = 2, so x = 1000 + (150 - 50) * 2 = 1200 and the width is 10 * 2
  // = 20. The outer group then changes nothing.
  EXPECT_EQ(leaf.x, 1200);
  EXPECT_EQ(leaf.cx, 20);
  // A group's own box is mapped by its parents and not by its own child space: 7 + (1000 - 7) * 1
  // = 1000.
  EXPECT_EQ((*shapes)[0].children[0].x, 1000);
}

TEST(ShapeTree, PlaceholderBoxesComeFromLayoutThenMaster) {
  // The slide title has no box; the layout's idx-less placeholder has none
  // either and is a ctrTitle, so the master's "title" placeholder box is used.
  const PartTree slide = slide_tree(testing::sp(std::nullopt, testing::text_body({"T"}), "type=\"title\""));
  const PartTree layout = slide_tree(testing::sp(std::nullopt, "", "type=\"ctrTitle\""));
  const PartTree master = slide_tree(testing::sp(Box{1, 2, 3, 4}, "", "type=\"title\""));
  auto shapes = walk(slide, &layout, &master);
  ASSERT_TRUE(shapes.ok());
  EXPECT_EQ((*shapes)[0].x, 1);
  EXPECT_EQ((*shapes)[0].cy, 4);

  // A layout box fills what the slide lacks; the slide's own values stay.
  const PartTree partial = slide_tree(
      "<p:sp><p:nvSpPr><p:nvPr><p:ph type='title'/></p:nvPr></p:nvSpPr><p:spPr><a:xfrm><a:off x='9' y='oops'/>"
      "</a:xfrm></p:spPr></p:sp>");
  const PartTree layout_box = slide_tree(testing::sp(Box{100, 200, 300, 400}, "", "type=\"title\""));
  auto mixed = walk(partial, &layout_box, &master);
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ((*mixed)[0].x, 9);
  // "oops" is not a number, so y counts as missing. Each of the four values is filled on its own:
  // x stays 9 from the slide, while y and the extents come from the layout.
  EXPECT_EQ((*mixed)[0].y, 200);
  EXPECT_EQ((*mixed)[0].cx, 300);
}

TEST(ShapeTree, MasterIsConsultedOnlyThroughALayoutHit) {
  const PartTree slide = slide_tree(testing::sp(std::nullopt, "", "type=\"body\" idx=\"7\""));
  const PartTree layout = slide_tree(testing::sp(Box{5, 5, 5, 5}, "", "type=\"body\" idx=\"1\""));
  const PartTree master = slide_tree(testing::sp(Box{1, 2, 3, 4}, "", "type=\"body\""));
  auto shapes = walk(slide, &layout, &master);
  ASSERT_TRUE(shapes.ok());
  // Both placeholders are of type body, but idx 7 does not match idx 1. With no layout hit the
  // master's body is not tried, and the box stays zero.
  EXPECT_EQ((*shapes)[0].x, 0);
  EXPECT_EQ((*shapes)[0].cy, 0);
  auto without_layout = walk(slide, nullptr, &master);
  EXPECT_EQ((*without_layout)[0].x, 0);
}

TEST(ShapeTree, LayoutObjectPlaceholdersFindTheMasterBody) {
  const PartTree slide = slide_tree(testing::sp(std::nullopt, "", "idx=\"1\""));
  const PartTree layout = slide_tree(testing::sp(std::nullopt, "", "idx=\"1\""));  // type obj -> body
  const PartTree master = slide_tree(testing::sp(Box{11, 12, 13, 14}, "", "type=\"body\" idx=\"1\""));
  auto shapes = walk(slide, &layout, &master);
  ASSERT_TRUE(shapes.ok());
  EXPECT_EQ((*shapes)[0].x, 11);
}

TEST(ShapeTree, ShapeLimitIsCountedAcrossGroups) {
  const std::string a = testing::text_box(Box{}, "a");
  const PartTree tree = slide_tree(a + a + testing::group(Box{}, Box{}, a + a));
  uint64_t counted = 0;
  auto shapes = walk(tree, nullptr, nullptr, 3, &counted);
  ASSERT_FALSE(shapes.ok());
  EXPECT_EQ(shapes.error().kind(), Kind::kSizeLimitExceeded);
  EXPECT_EQ(counted, 4u);  // the group is the third, its first child the fourth
  // The tree holds five shapes, so a count equal to the limit passes.
  EXPECT_TRUE(walk(tree, nullptr, nullptr, 5).ok());
}

TEST(ShapeTree, AttributeErrorsEndTheWalk) {
  const PartTree tree = slide_tree(testing::sp(Box{}, "", std::nullopt, "<p:cNvSpPr a='1' a='2' txBox='1'/>"));
  auto shapes = walk(tree);
  ASSERT_FALSE(shapes.ok());
  // The tree parsed without complaint, so the repeated attribute comes to light only when the walk
  // reads this element's attributes.
  EXPECT_EQ(shapes.error().detail(), "invalid_xml_attribute");
}

TEST(ShapeTree, RoundToI64) {
  // Halves round away from zero, NaN gives 0 and values out of range stop at the nearest limit.
  EXPECT_EQ(round_to_i64(2.5), 3);
  EXPECT_EQ(round_to_i64(-2.5), -3);
  EXPECT_EQ(round_to_i64(2.4999), 2);
  EXPECT_EQ(round_to_i64(std::nan("")), 0);
  EXPECT_EQ(round_to_i64(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(round_to_i64(-1e300), std::numeric_limits<int64_t>::min());
  // This is 2^63, exact as a double but one above the int64_t maximum, so a plain cast would be
  // undefined.
  EXPECT_EQ(round_to_i64(9223372036854775808.0), std::numeric_limits<int64_t>::max());
}

TEST(ShapeTree, RelatedPartCacheParsesOncePerChange) {
  const std::unordered_map<std::string, std::string> texts = {{"a", "<x/>"}, {"b", "<y><z/></y>"}};
  RelatedPartCache cache;
  uint64_t total = 0;
  auto first = load_related_part(cache, std::string("a"), texts, total, 100, 1 << 20);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ((*first)->size(), 2u);
  EXPECT_TRUE(load_related_part(cache, std::string("a"), texts, total, 100, 1 << 20).ok());
  // The total counts bytes of parsed text: "<x/>" is 4, and the second request for "a" comes from
  // the cache and adds nothing.
  EXPECT_EQ(total, 4u);
  EXPECT_TRUE(load_related_part(cache, std::string("b"), texts, total, 100, 1 << 20).ok());
  // "<y><z/></y>" is 11 bytes, and 4 + 11 = 15.
  EXPECT_EQ(total, 15u);
  // No part name, or a name with no text, is a success holding a null pointer, so callers must
  // test the pointer as well as the result.
  EXPECT_EQ(*load_related_part(cache, std::nullopt, texts, total, 100, 1 << 20), nullptr);
  EXPECT_EQ(*load_related_part(cache, std::string("c"), texts, total, 100, 1 << 20), nullptr);
  // "b" has replaced "a" in the cache, so "a" is charged again: 15 + 4 = 19, over the limit of 18.
  auto over = load_related_part(cache, std::string("a"), texts, total, 18, 1 << 20);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind(), Kind::kSizeLimitExceeded);
}

}  // namespace
}  // namespace vostrel::pptx
