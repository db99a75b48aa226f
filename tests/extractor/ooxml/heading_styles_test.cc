// Heading levels of paragraph styles: identifiers first, then the style's
// name, then the styles it is based on.

#include "extractor/ooxml/heading_styles.h"

#include <gtest/gtest.h>

namespace vostrel::ooxml {
namespace {

std::string style(std::string_view id, std::string_view name, std::string_view based_on = "",
                  std::string_view type = "paragraph") {
  std::string s = "<w:style";
  if (!type.empty()) s += " w:type=\"" + std::string(type) + "\"";
  s += " w:styleId=\"" + std::string(id) + "\">";
  if (!name.empty()) s += "<w:name w:val=\"" + std::string(name) + "\"/>";
  if (!based_on.empty()) s += "<w:basedOn w:val=\"" + std::string(based_on) + "\"/>";
  return s + "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>";
}

std::string part(std::string_view styles) {
  return "<?xml version=\"1.0\"?><w:styles xmlns:w=\"w\"><w:latentStyles>"
         "<w:lsdException w:name=\"heading 1\"/></w:latentStyles>" +
         std::string(styles) + "</w:styles>";
}

TEST(HeadingStyles, LevelsByIdentifierNameAndBase) {
  std::string chain;
  for (uint32_t i = 0; i < kMaxBasedOnSteps; ++i)
    chain += style("c" + std::to_string(i), "chain", "c" + std::to_string(i + 1));
  chain += style("c" + std::to_string(kMaxBasedOnSteps), "heading 4");
  HeadingStyles styles = HeadingStyles::parse(part(
      // Word in Korean, Chinese and Japanese: identifiers are numbers.
      style("1", "heading 1") + style("2", "heading 2") + style("a3", "Title") + style("a4", "Subtitle") +
      // An identifier that maps keeps its level whatever the name says.
      style("Heading5", "Normal") +
      // User styles based on a heading, directly or through another style.
      style("MyHead", "My heading", "2") + style("Deeper", "Deeper", "MyHead") + style("OnId", "x", "Heading3") +
      // Cycles and overlong chains give nothing.
      style("A", "a", "B") + style("B", "b", "A") + chain +
      // Not paragraph styles; no type is a paragraph style.
      style("9", "heading 1", "", "character") + style("8", "heading 6", "", "table") + style("7", "heading 3", "", "") +
      // The first of two styles with one identifier counts.
      style("dup", "heading 2") + style("dup", "heading 5") +
      // Names with references and blanks.
      style("ent", "heading&#32;6") + style("far", "heading 7")));
  struct Case {
    const char* id;
    std::optional<uint8_t> level;
  };
  const Case cases[] = {
      {"1", 1},         {"2", 2},      {"a3", 1},        {"a4", 2},       {"Heading5", 5},     {"Heading1", 1},
      {"MyHead", 2},    {"Deeper", 2}, {"OnId", 3},      {"A", {}},       {"B", {}},           {"c0", {}},
      {"c1", 4},        {"9", {}},     {"8", {}},        {"7", 3},        {"dup", 2},          {"ent", 6},
      {"far", {}},      {"missing", {}}, {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(styles.level(c.id), c.level) << c.id;
  // Without a styles part only identifiers count.
  EXPECT_EQ(HeadingStyles().level("1"), std::nullopt);
  EXPECT_EQ(HeadingStyles().level("Title"), 1);
}

TEST(HeadingStyles, DamageKeepsTheStylesBeforeIt) {
  const std::string good = style("1", "heading 1");
  const std::string cases[] = {
      part(good + "<w:style w:styleId=\"2\"><w:name w:val=\"heading 2\"/></w:oops>" + style("3", "heading 3")),
      part(good + "<w:style w:styleId=\"2\"><w:name w:val=\"heading 2\"/><") + style("3", "heading 3"),
      part(good + style("2", "heading 2\"") + style("3", "heading 3")),
      part(good).substr(0, part(good).size() - 3),
  };
  for (const std::string& text : cases) {
    HeadingStyles styles = HeadingStyles::parse(text);
    EXPECT_EQ(styles.level("1"), 1) << text;
    EXPECT_EQ(styles.level("3"), std::nullopt) << text;
  }
  // A value that is not well-formed leaves that attribute out.
  HeadingStyles bad_name = HeadingStyles::parse(part(style("1", "heading &bogus; 1") + style("2", "heading 2")));
  EXPECT_EQ(bad_name.level("1"), std::nullopt);
  EXPECT_EQ(bad_name.level("2"), 2);
  EXPECT_EQ(HeadingStyles::parse("").level("1"), std::nullopt);
  EXPECT_EQ(HeadingStyles::parse("not xml at all <<<").level("1"), std::nullopt);
}

TEST(HeadingStyles, ThePartIsReadOnlyWhenAnIdentifierNeedsIt) {
  int loads = 0;
  HeadingStyles styles([&]() -> DocResult<std::optional<std::string>> {
    ++loads;
    return std::optional<std::string>(part(style("1", "heading 1")));
  });
  EXPECT_EQ(styles.level("Heading2"), 2);
  EXPECT_EQ(styles.level("Title"), 1);
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(styles.level("1"), 1);
  EXPECT_EQ(styles.level("Normal"), std::nullopt);
  EXPECT_EQ(loads, 1);
  EXPECT_FALSE(styles.load_error());

  HeadingStyles failing([&]() -> DocResult<std::optional<std::string>> {
    ++loads;
    return doc_error(DocumentError::Kind::kSizeLimitExceeded);
  });
  EXPECT_EQ(failing.level("1"), std::nullopt);
  EXPECT_EQ(failing.level("2"), std::nullopt);
  EXPECT_EQ(loads, 2);
  ASSERT_TRUE(failing.load_error());
  EXPECT_EQ(failing.load_error()->kind(), DocumentError::Kind::kSizeLimitExceeded);
  EXPECT_EQ(failing.level("Heading4"), 4);

  HeadingStyles none([] { return DocResult<std::optional<std::string>>(std::nullopt); });
  EXPECT_EQ(none.level("1"), std::nullopt);
  EXPECT_FALSE(none.load_error());
}

}  // namespace
}  // namespace vostrel::ooxml
