/*
 * Checks how an XML part becomes a tree of nodes and how names, attributes and placeholders are
 * looked up in it. Node 0 is a root that spans the whole text, and elements are numbered from 1 in
 * the order of their start tags; text and the XML declaration get no node. Many expected values
 * are such numbers, so adding an element to a test's XML shifts the ones after it. The second
 * argument of parse_part_tree is a memory budget, set high except where the budget itself is
 * tested.
 */
#include "extractor/pptx/part_tree.h"

#include <gtest/gtest.h>

#include <limits>

namespace vostrel::pptx {
namespace {

using Kind = DocumentError::Kind;

// Returns elements nested depth levels deep, so nested(2) is "<e><e></e></e>".
std::string nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<e>";
  for (int i = 0; i < depth; ++i) s += "</e>";
  return s;
}

TEST(PartTree, OneEmptyElementEndsBehindItsTag) {
  const std::string text = "<?xml version=\"1.0\"?>\n<p:sld a=\"1\"/>";
  auto tree = parse_part_tree(text, 1 << 20);
  ASSERT_TRUE(tree.ok());
  ASSERT_EQ(tree->size(), 2u);
  EXPECT_EQ(tree->document_element(), 1u);
  // Searching from index 2 skips the "<" that opens the XML declaration and finds the one of the
  // element.
  EXPECT_EQ(tree->node(1).start, text.find('<', 2));
  EXPECT_EQ(tree->node(1).end, text.size());
  EXPECT_EQ(tree->qualified_name(1), "p:sld");
  EXPECT_EQ(tree->local_name(1), "sld");
  EXPECT_EQ(tree->source(1), "<p:sld a=\"1\"/>");
  EXPECT_EQ(tree->node(0).end, text.size());
}

TEST(PartTree, NodesKnowTheirRangesAndFamily) {
  const std::string text = "<a><b x='1'>t<c/></b><d></d></a>";
  auto tree = parse_part_tree(text, 1 << 20);
  ASSERT_TRUE(tree.ok());
  ASSERT_EQ(tree->size(), 5u);
  // The numbers are a = 1, b = 2, c = 3 and d = 4. source covers the element from its start tag
  // through its end tag, whereas start_tag leaves out the angle brackets.
  EXPECT_EQ(tree->source(2), "<b x='1'>t<c/></b>");
  EXPECT_EQ(tree->start_tag(2), "b x='1'");
  EXPECT_EQ(tree->parent(3), 2u);
  EXPECT_EQ(tree->first_child(1), 2u);
  EXPECT_EQ(tree->next_sibling(2), 4u);
  EXPECT_EQ(tree->next_sibling(4), kNoNode);
  EXPECT_EQ(descendants_by_local_name(*tree, 1, "c"), std::vector<NodeId>{3});
  EXPECT_TRUE(descendants_by_local_name(*tree, 4, "c").empty());
}

TEST(PartTree, DepthLimitIs128BelowTheRoot) {
  EXPECT_TRUE(parse_part_tree(nested(128), 1 << 20).ok());
  auto deep = parse_part_tree(nested(129), 1 << 20);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().kind(), Kind::kSizeLimitExceeded);
}

TEST(PartTree, EveryElementIsCharged96Bytes) {
  std::string elements = "<r>";
  for (int i = 0; i < 8; ++i) elements += "<e/>";
  elements += "</r>";
  EXPECT_TRUE(parse_part_tree(elements, 960).ok());  // nine elements and the root
  // substr(3) cuts off the old "<r>", so this text has ten elements. With the root that is 11 x 96
  // = 1056, above the limit of 960, which the text before it meets exactly with 10 x 96.
  auto ten = parse_part_tree("<r><e/>" + elements.substr(3), 960);
  ASSERT_FALSE(ten.ok());
  EXPECT_EQ(ten.error().kind(), Kind::kSizeLimitExceeded);
}

TEST(PartTree, MalformedPartsAreInvalidPptxXml) {
  // The texts have crossed tags, a missing end tag, a wrong end tag, an end tag without a start,
  // an unclosed quote and a stray "<". They all give the same error value.
  for (const char* text : {"<a><b></a></b>", "<a><b></b>", "<a></b>", "</a>", "<a x=\"1></a>", "<a><</a>"}) {
    auto tree = parse_part_tree(text, 1 << 20);
    ASSERT_FALSE(tree.ok()) << text;
    EXPECT_EQ(tree.error(), DocumentError::native_parser_error("invalid_pptx_xml")) << text;
  }
}

TEST(PartTree, LocalNamesIgnorePrefixesButNotCase) {
  auto tree = parse_part_tree("<r><p:sp/><x:y:sp/><SP/><p:spTree/><sp/></r>", 1 << 20);
  ASSERT_TRUE(tree.ok());
  // The prefix ends at the last colon, so "x:y:sp" counts as "sp". "SP" is node 4 and "p:spTree"
  // node 5, and neither matches.
  EXPECT_EQ(descendants_by_local_name(*tree, 0, "sp"), (std::vector<NodeId>{2, 3, 6}));
  EXPECT_EQ(child_by_local_name(*tree, 1, "spTree"), std::optional<NodeId>(5));
  EXPECT_EQ(first_descendant_by_local_name(*tree, 0, "SP"), std::optional<NodeId>(4));
}

TEST(PartTree, AttributeAsI64) {
  auto tree = parse_part_tree(
      "<r a='' b='12.5' c='-7' d='+5' e='9223372036854775808' f='-9223372036854775808' g='1 ' h='-'/>", 1 << 20);
  ASSERT_TRUE(tree.ok());
  // A value that is not a whole integer in range reads as 0 and not as an error. "e" is one above
  // the largest int64_t, while "f" is exactly the smallest and is kept; "g" fails on its trailing
  // space and "h" for want of digits.
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"absent", 0}, {"a", 0}, {"b", 0}, {"c", -7}, {"d", 5}, {"e", 0}, {"f", std::numeric_limits<int64_t>::min()},
      {"g", 0},      {"h", 0}};
  for (const auto& [name, want] : cases) {
    auto v = attribute_as_i64(*tree, 1, name);
    ASSERT_TRUE(v.ok()) << name;
    EXPECT_EQ(*v, want) << name;
  }
}

TEST(PartTree, AttributeErrorsArePassedOn) {
  auto tree = parse_part_tree("<r a='1' a='2' b='&bogus;'/>", 1 << 20);
  ASSERT_TRUE(tree.ok());
  // "b" fails on its unknown entity. The part itself parsed, so such a fault shows up when the
  // attribute is read.
  auto repeated = read_node_attribute(*tree, 1, "b");
  ASSERT_FALSE(repeated.ok());
  EXPECT_EQ(repeated.error().detail(), "invalid_xml_attribute");
  // Of two attributes with the same name the first one is returned.
  auto first = read_node_attribute(*tree, 1, "a");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, "1");
}

TEST(PartTree, PrefixedOnlyAttributes) {
  auto tree = parse_part_tree("<sldId id='256' r:id='rId2'/>", 1 << 20);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(*read_node_attribute(*tree, 1, "id"), "256");
  // The flag limits the search to names with a prefix, which tells r:id from the plain id on the
  // same element.
  EXPECT_EQ(*read_node_attribute(*tree, 1, "id", true), "rId2");
}

TEST(PartTree, ParseI64) {
  EXPECT_EQ(parse_i64("0"), 0);
  EXPECT_EQ(parse_i64("+42"), 42);
  EXPECT_EQ(parse_i64("-42"), -42);
  EXPECT_EQ(parse_i64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  // The whole text must be decimal digits after at most one sign. The last two values lie one step
  // outside the range on either side.
  for (const char* bad : {"", "+", "-", "+-1", "1e3", " 1", "0x10", "9223372036854775808", "-9223372036854775809"}) {
    EXPECT_EQ(parse_i64(bad), std::nullopt) << bad;
  }
}

TEST(PartTree, PlaceholderPathsAndCsld) {
  auto tree = parse_part_tree(
      "<sld><cSld name='N'><spTree>"
      "<sp><nvSpPr><nvPr><ph type='title'/></nvPr></nvSpPr></sp>"
      "<pic><nvPicPr><nvPr><ph idx='3'/></nvPr></nvPicPr></pic>"
      "<sp><nvPr><ph/></nvPr></sp>"
      "</spTree></cSld></sld>",
      1 << 20);
  ASSERT_TRUE(tree.ok());
  const std::vector<NodeId> shapes = descendants_by_local_name(*tree, 0, "sp");
  const std::vector<NodeId> pics = descendants_by_local_name(*tree, 0, "pic");
  ASSERT_EQ(shapes.size(), 2u);
  // A placeholder is found under the non-visual properties that belong to the element's kind:
  // nvSpPr for sp, nvPicPr for pic.
  ASSERT_TRUE(placeholder_of(*tree, shapes[0]));
  EXPECT_EQ(*read_node_attribute(*tree, *placeholder_of(*tree, shapes[0]), "type"), "title");
  EXPECT_EQ(*read_node_attribute(*tree, *placeholder_of(*tree, pics[0]), "idx"), "3");
  EXPECT_FALSE(placeholder_of(*tree, shapes[1]));  // nvPr not under nvSpPr
  EXPECT_EQ(find_csld(*tree), std::optional<NodeId>(2));
}

}  // namespace
}  // namespace vostrel::pptx
