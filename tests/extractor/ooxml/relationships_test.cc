// Relationship parts: target resolution, external targets, the path escape
// guard; core properties.

#include "extractor/ooxml/relationships.h"

#include <gtest/gtest.h>

#include "extractor/ooxml/office_package_builder.h"

namespace vostrel::ooxml {
namespace {

// The archive reads from bytes without copying it, so the two are kept and moved as a pair. bytes
// is declared first and so destroyed last, after the archive that points into it.
struct Opened {
  std::string bytes;
  std::optional<zip::Archive> archive;
};

Opened open(std::vector<std::pair<std::string, std::string>> parts) {
  Opened o;
  o.bytes = testing::office_zip(parts);
  auto a = zip::Archive::open_memory(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(o.bytes.data()), o.bytes.size()));
  EXPECT_TRUE(a.ok());
  if (a.ok()) o.archive.emplace(std::move(*a));
  return o;
}

// Stores the XML under the name relationship_part_name gives for the source, which is where the
// reader looks, so a test supplies only the XML. Each call replaces the archive kept from the call
// before.
DocResult<RelationshipMap> rels_of(std::string_view source, const std::string& rels_xml) {
  static Opened keep;  // the archive borrows its bytes
  keep = open({{relationship_part_name(source), rels_xml}});
  // 1 << 20 is 1,048,576 bytes, far more than these parts hold, so an error comes from the XML or
  // a target and not from the budget.
  uint64_t budget = 1 << 20;
  return read_relationships(*keep.archive, source, budget);
}

std::string rel(std::string_view attrs) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship " + std::string(attrs) + "/></Relationships>";
}

// The result is the directory, then _rels, then the file name with .rels added. root.xml has no
// directory, and the empty one leaves a leading slash.
TEST(Relationships, PartNames) {
  EXPECT_EQ(relationship_part_name("word/document.xml"), "word/_rels/document.xml.rels");
  EXPECT_EQ(relationship_part_name("ppt/slides/slide3.xml"), "ppt/slides/_rels/slide3.xml.rels");
  EXPECT_EQ(relationship_part_name("root.xml"), "/_rels/root.xml.rels");
}

TEST(Relationships, ResolvesTargets) {
  struct Case {
    const char* source;
    const char* target;
    const char* resolved;  // null: package_path_escape
  };
  // A relative target starts from the folder of the source, one with a leading slash from the
  // package root; empty and "." segments vanish. From ppt/slides, "../media/image2.png" drops
  // slides and gives ppt/media/image2.png. From word, the first ".." of "../../x.xml" reaches the
  // root and the second would climb above it, so the whole read fails.
  const Case cases[] = {
      {"ppt/slides/slide3.xml", "../media/image2.png", "ppt/media/image2.png"},
      {"word/document.xml", "/word/media/a.png", "word/media/a.png"},
      {"word/document.xml", "//word/x.xml", "word/x.xml"},
      {"word/document.xml", "media//./b.png", "word/media/b.png"},
      {"word/document.xml", "header1.xml", "word/header1.xml"},
      {"word/document.xml", "../docProps/app.xml", "docProps/app.xml"},
      {"word/document.xml", "../../x.xml", nullptr},
      {"word/document.xml", "/../x.xml", nullptr},
  };
  for (const Case& c : cases) {
    auto map = rels_of(c.source, rel(std::string("Id=\"r1\" Type=\"t\" Target=\"") + c.target + "\""));
    if (!c.resolved) {
      ASSERT_FALSE(map.ok()) << c.target;
      EXPECT_EQ(map.error().detail(), "package_path_escape");
      continue;
    }
    ASSERT_TRUE(map.ok()) << c.target << ": " << map.error().to_string();
    ASSERT_NE(map->find("r1"), nullptr);
    EXPECT_EQ(map->find("r1")->target, c.resolved) << c.target;
    EXPECT_FALSE(map->find("r1")->external);
  }
}

TEST(Relationships, ExternalTargetsStayVerbatim) {
  auto ext = rels_of("word/document.xml", rel("Id=\"r1\" Target=\"https://example.com/a/../b\" TargetMode=\"External\""));
  ASSERT_TRUE(ext.ok());
  EXPECT_EQ(ext->find("r1")->target, "https://example.com/a/../b");
  EXPECT_TRUE(ext->find("r1")->external);
  EXPECT_EQ(ext->find("r1")->type, "");
  // Without the mode (or with another spelling) the target is a relative path.
  auto lower = rels_of("word/document.xml", rel("Id=\"r1\" Target=\"https://example.com/x\" TargetMode=\"external\""));
  // The lower-case spelling does not count as external. Taken as a path, the target loses the
  // empty segment between the two slashes after "https:", which leaves one slash.
  ASSERT_TRUE(lower.ok());
  EXPECT_FALSE(lower->find("r1")->external);
  EXPECT_EQ(lower->find("r1")->target, "word/https:/example.com/x");
}

TEST(Relationships, EntriesWithoutIdAreIgnoredAndLaterIdsReplace) {
  const std::string xml =
      "<Relationships><Relationship Type=\"a\" Target=\"no-id.xml\"/>"
      "<Relationship Id=\"r2\" Type=\"first\" Target=\"one.xml\"/>"
      "<x><Relationship Id=\"r3\" Target=\"deep.xml\"/></x>"
      "<Relationship Id=\"r2\" Type=\"second\" Target=\"two.xml\"/></Relationships>";
  auto map = rels_of("word/document.xml", xml);
  ASSERT_TRUE(map.ok());
  // Four Relationship elements leave two entries: the one without an Id is dropped, the nested r3
  // counts, and the second r2 replaces the first. r2 still comes before r3, although its last
  // definition follows r3.
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->entries()[0].first, "r2");
  EXPECT_EQ(map->find("r2")->target, "word/two.xml");
  EXPECT_EQ(map->find("r2")->type, "second");
  EXPECT_EQ(map->find("r3")->target, "word/deep.xml");
}

TEST(Relationships, AbsentPartIsEmptyAndBrokenPartFails) {
  Opened none = open({{"word/document.xml", "<w:document/>"}});
  uint64_t budget = 1 << 20;
  auto empty = read_relationships(*none.archive, "word/document.xml", budget);
  // A source without a relationship part is a normal case and gives an empty map, not an error.
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // A root-level part looks for "/_rels/...", which no entry has.
  Opened root = open({{"_rels/root.xml.rels", rel("Id=\"r\" Target=\"x\"")}});
  auto r = read_relationships(*root.archive, "root.xml", budget);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());

  // Each kind of damage has its own detail: an element that is never closed, a repeated attribute,
  // an unknown entity, and a lone byte E9, which in UTF-8 must be followed by two more bytes.
  EXPECT_EQ(rels_of("word/document.xml", "<Relationships><Relationship Id=\"a\"></Relationships>").error().detail(),
            "invalid_relationship_xml");
  EXPECT_EQ(rels_of("word/document.xml", rel("Id=\"a\" Id=\"b\"")).error().detail(), "invalid_xml_attribute");
  EXPECT_EQ(rels_of("word/document.xml", rel("Id=\"&bogus;\"")).error().detail(), "invalid_xml_entity");
  EXPECT_EQ(rels_of("word/document.xml", "caf\xe9").error().detail(), "invalid_xml_utf8");
}

TEST(CoreProperties, ReadsTitleAuthorCreated) {
  const std::string core =
      "<cp:coreProperties xmlns:cp=\"c\" xmlns:dc=\"d\" xmlns:dcterms=\"t\">"
      "<dc:title>  Annual &amp; Report  </dc:title><dc:creator></dc:creator>"
      "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2021-01-01T00:00:00Z</dcterms:created>"
      "</cp:coreProperties>";
  const Metadata m = parse_core_properties(core);
  // The outer spaces are trimmed and the entity is decoded. The empty creator below counts as
  // absent, not as an empty string.
  EXPECT_EQ(m.title, "Annual & Report");
  EXPECT_EQ(m.author, std::nullopt);
  EXPECT_EQ(m.created, "2021-01-01T00:00:00Z");
}

TEST(CoreProperties, ChildElementsLaterValuesAndDamage) {
  // The text before a child element is lost; the last non-empty value wins.
  EXPECT_EQ(parse_core_properties("<c><dc:title>lost<b>kept</b></dc:title></c>").title, std::nullopt);
  EXPECT_EQ(parse_core_properties("<c><title>one</title><title>two</title><title> </title></c>").title, "two");
  // The title is closed by the wrong tag. Values completed before the damage are kept, so the
  // author survives and the title does not.
  const Metadata cut = parse_core_properties("<c><dc:creator>Ann</dc:creator><dc:title>T</dc:creator>");
  EXPECT_EQ(cut.author, "Ann");
  EXPECT_EQ(cut.title, std::nullopt);
  EXPECT_EQ(parse_core_properties("").title, std::nullopt);
}

}  // namespace
}  // namespace vostrel::ooxml
