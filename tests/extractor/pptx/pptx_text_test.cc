/*
 * Builds small presentation archives in memory and checks the text, Markdown, metadata or error
 * that extract_pptx_text gives back. slide() wraps a string as slide XML, package() adds the
 * presentation part and its relationships to the parts a test supplies, and the bytes go straight
 * to the extractor. The slide list and the parts in the archive are set separately, so a test can
 * make them disagree.
 */
#include "extractor/pptx/pptx_text.h"

#include <gtest/gtest.h>

#include "extractor/pptx/pptx_builder.h"

namespace vostrel::pptx {
namespace {

using testing::Box;
using Kind = DocumentError::Kind;

// Empty text gives a shape tree with no shapes, so the slide part exists but has nothing to read.
std::string slide(std::string_view text) {
  return testing::pml_part("p:sld", testing::shape_tree(text.empty() ? "" : testing::text_box(Box{}, text)));
}

// A package whose presentation lists `order` (relationship ids rId{n} to slides/slide{n}.xml).
std::string package(const std::vector<int>& order, std::vector<std::pair<std::string, std::string>> parts,
                    std::vector<testing::RelEntry> rels = {}) {
  std::string list = "<p:sldIdLst>";
  for (int n : order) list += "<p:sldId id=\"" + std::to_string(255 + n) + "\" r:id=\"rId" + std::to_string(n) + "\"/>";
  list += "</p:sldIdLst>";
  std::vector<testing::RelEntry> all;
  // Twelve targets are declared whatever `order` holds, so a listed id can resolve to a part that
  // the archive lacks.
  for (int n = 1; n <= 12; ++n) all.push_back({"rId" + std::to_string(n), "slide", "slides/slide" + std::to_string(n) + ".xml"});
  all.insert(all.end(), rels.begin(), rels.end());  // later entries replace earlier ones
  parts.emplace_back("ppt/presentation.xml", testing::pml_part("p:presentation", list));
  parts.emplace_back("ppt/_rels/presentation.xml.rels", testing::relationships_part(all));
  return testing::office_zip(parts);
}

TEST(PptxText, PresentationOrderNumbersSlidesByPosition) {
  auto text = extract_pptx_text(package(
      {3, 1, 2}, {{"ppt/slides/slide1.xml", slide("one")}, {"ppt/slides/slide2.xml", slide("two")},
                  {"ppt/slides/slide3.xml", slide("three")}}));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->text, "three\n\none\n\ntwo");
  // slide3.xml is listed first and is headed Slide 1; the number in the file name plays no part.
  EXPECT_EQ(text->markdown, "## Slide 1\n\nthree\n\n## Slide 2\n\none\n\n## Slide 3\n\ntwo");
}

TEST(PptxText, MissingListedSlideSwitchesToNaturalOrder) {
  auto text = extract_pptx_text(package(
      {10, 2, 4}, {{"ppt/slides/slide10.xml", slide("ten")}, {"ppt/slides/slide2.xml", slide("two")}}));
  ASSERT_TRUE(text.ok());
  // Slide 4 is listed but absent, so the listed order 10, 2 is dropped. Natural order compares
  // numbers; a plain string compare would put slide10 before slide2.
  EXPECT_EQ(text->text, "two\n\nten");
}

TEST(PptxText, RepeatedSlideIsReadOnceAndEmptySlidesKeepTheirNumbers) {
  auto text = extract_pptx_text(package({1, 2, 1, 3}, {{"ppt/slides/slide1.xml", slide("one")},
                                                       {"ppt/slides/slide2.xml", slide("")},
                                                       {"ppt/slides/slide3.xml", slide("three")}}));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->text, "one\n\nthree");
  // The list is 1, 2, 1, 3. The repeat takes no number, or slide 3 would be headed 4; the empty
  // slide 2 takes one but gets no heading.
  EXPECT_EQ(text->markdown, "## Slide 1\n\none\n\n## Slide 3\n\nthree");
}

TEST(PptxText, NotesOnlyPresentation) {
  auto text = extract_pptx_text(package(
      {1}, {{"ppt/slides/slide1.xml", slide("")},
            {"ppt/notesSlides/notesSlide1.xml", testing::pml_part("p:notes", "<a:p><a:r><a:t>said</a:t></a:r></a:p>")},
            {"ppt/notesSlides/notesSlide2.xml", "<broken"}}));
  // The malformed notesSlide2.xml does not fail the reading, though a malformed slide does.
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->text, "said");
  EXPECT_EQ(text->markdown, "");
}

TEST(PptxText, NoSlidesOrNoTextIsNoTextLayer) {
  auto none = extract_pptx_text(testing::office_zip({{"ppt/presentation.xml", testing::pml_part("p:presentation", "")}}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), Kind::kNoTextLayer);
  auto blank = extract_pptx_text(package({1}, {{"ppt/slides/slide1.xml", slide("")}}));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().kind(), Kind::kNoTextLayer);
}

TEST(PptxText, RelationshipTargets) {
  // A target with a slash names that part; one without names it under ppt/.
  auto text = extract_pptx_text(
      package({12, 11}, {{"ppt/slides/s.xml", slide("rooted")}, {"ppt/other/o.xml", slide("relative")}},
              {{"rId12", "slide", "/ppt/slides/s.xml"}, {"rId11", "slide", "other/o.xml"}}));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->text, "rooted\n\nrelative");
}

TEST(PptxText, MalformedSlideEndsTheReading) {
  auto text = extract_pptx_text(package({1}, {{"ppt/slides/slide1.xml", "<p:sld><a:t>x</p:sld>"}}));
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().kind(), Kind::kNativeParserError);
  // Only the prefix is compared, so the position after it may change freely.
  EXPECT_TRUE(text.error().detail().starts_with("xml parse error at ")) << text.error().detail();
}

TEST(PptxText, MetadataFromCoreProperties) {
  auto text = extract_pptx_text(package(
      {1}, {{"ppt/slides/slide1.xml", slide("x")},
            {"docProps/core.xml", "<cp:coreProperties xmlns:cp='c' xmlns:dc='d'><dc:creator> Ann </dc:creator>"
                                  "</cp:coreProperties>"}}));
  ASSERT_TRUE(text.ok());
  ASSERT_TRUE(text->metadata);
  // The spaces around the name in the XML are trimmed.
  EXPECT_EQ(text->metadata->author, "Ann");
}

TEST(PptxText, DamagedCentralDirectoryIsReadLeniently) {
  std::string bytes = package({1}, {{"ppt/slides/slide1.xml", slide("survives")}});
  // An end record without a comment is 22 bytes long, so 30 also reaches the directory entry
  // before it.
  bytes.resize(bytes.size() - 30);  // cut into the end record
  auto text = extract_pptx_text(bytes);
  ASSERT_TRUE(text.ok()) << text.error().to_string();
  EXPECT_EQ(text->text, "survives");
}

}  // namespace
}  // namespace vostrel::pptx
