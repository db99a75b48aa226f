// Markup Compatibility resolution, part text, attribute lookup, part reads
// and line clean-up.

#include "extractor/ooxml/office_xml.h"

#include <gtest/gtest.h>

#include "extractor/ooxml/office_package_builder.h"

namespace vostrel::ooxml {
namespace {

// Checks the office XML helpers on small literal inputs, mostly as tables of input and expected
// output. Wrapper cases go through resolved(), which records a failure and returns an empty
// string, so the loop still reaches the remaining cases. Refused inputs are recognised by the
// error's detail string. One test joins the steps: a part is read from an in-memory ZIP, checked
// for UTF-8 and then stripped of its wrappers. The three declarations here are spliced into root
// tags, so that a case decides which prefixes are bound.
constexpr const char* kMc = "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
constexpr const char* kWps = "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"";
constexpr const char* kWp14 = "xmlns:wp14=\"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing\"";

std::string resolved(const std::string& text) {
  auto r = resolve_alternate_content(text);
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a successful result.
  EXPECT_TRUE(r.ok()) << text << ": " << r.error().to_string();
  return r.ok() ? *r : std::string();
}

TEST(AlternateContent, KeepsOneBranchAndDropsTheWrappers) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Binds mc, wps and wp14. Since wp14 is bound but not accepted, naming it in Requires is how
  // these cases force the Fallback. Expected outputs repeat root because the opening tag,
  // declarations included, has to come through unchanged.
  const std::string root = std::string("<r ") + kMc + " " + kWps + " " + kWp14 + ">";
  const Case cases[] = {
      // An understood Choice wins; its wrapper tags and the Fallback vanish.
      {root + "<x/><mc:AlternateContent><mc:Choice Requires=\"wps\"><c>1</c></mc:Choice>"
              "<mc:Fallback><v:shape>2</v:shape></mc:Fallback></mc:AlternateContent><y/></r>",
       root + "<x/><c>1</c><y/></r>"},
      // A Choice needing a namespace outside the list: the Fallback is kept.
      {root + "<mc:AlternateContent><mc:Choice Requires=\"wp14\"><c/></mc:Choice>"
              "<mc:Fallback><f/></mc:Fallback></mc:AlternateContent></r>",
       root + "<f/></r>"},
      // Unbound prefixes: v is understood, w14 is not.
      {"<r " + std::string(kMc) + "><mc:AlternateContent><mc:Choice Requires=\"v\"><c/></mc:Choice>"
                                  "<mc:Fallback><f/></mc:Fallback></mc:AlternateContent></r>",
       "<r " + std::string(kMc) + "><c/></r>"},
      {"<r " + std::string(kMc) + "><mc:AlternateContent><mc:Choice Requires=\"w14\"><c/></mc:Choice>"
                                  "<mc:Fallback><f/></mc:Fallback></mc:AlternateContent></r>",
       "<r " + std::string(kMc) + "><f/></r>"},
      // Every prefix of the list must be understood.
      {root + "<mc:AlternateContent><mc:Choice Requires=\"wps wp14\"><c/></mc:Choice>"
              "<mc:Fallback><f/></mc:Fallback></mc:AlternateContent></r>",
       root + "<f/></r>"},
      // The Choice's own declaration counts.
      {"<r " + std::string(kMc) + "><mc:AlternateContent><mc:Choice " + kWps +
           " Requires=\"wps\"><c/></mc:Choice><mc:Fallback/></mc:AlternateContent></r>",
       "<r " + std::string(kMc) + "><c/></r>"},
      // An empty or blank Requires is never taken; no Requires is.
      {root + "<mc:AlternateContent><mc:Choice Requires=\" \"><c/></mc:Choice>"
              "<mc:Fallback><f/></mc:Fallback></mc:AlternateContent></r>",
       root + "<f/></r>"},
      {root + "<mc:AlternateContent><mc:Choice><c/></mc:Choice><mc:Fallback><f/></mc:Fallback>"
              "</mc:AlternateContent></r>",
       root + "<c/></r>"},
      // Two acceptable Choices: only the first survives.
      {root + "<mc:AlternateContent><mc:Choice Requires=\"wps\"><one/></mc:Choice>"
              "<mc:Choice Requires=\"wps\"><two/></mc:Choice></mc:AlternateContent></r>",
       root + "<one/></r>"},
      // Nothing acceptable and no Fallback: the whole block disappears.
      {root + "a<mc:AlternateContent><mc:Choice Requires=\"wp14\"><c/></mc:Choice></mc:AlternateContent>b</r>",
       root + "ab</r>"},
      // Nested blocks inside the kept branch are resolved too.
      {root + "<mc:AlternateContent><mc:Choice Requires=\"wps\"><o><mc:AlternateContent>"
              "<mc:Choice Requires=\"wp14\"><no/></mc:Choice><mc:Fallback><yes/></mc:Fallback>"
              "</mc:AlternateContent></o></mc:Choice></mc:AlternateContent></r>",
       root + "<o><yes/></o></r>"},
      // Comments, entities and white space of kept markup stay byte for byte.
      {root + "<!-- c --> <t>a &amp; b</t>\n<mc:AlternateContent/></r>", root + "<!-- c --> <t>a &amp; b</t>\n</r>"},
  };
  // Whole strings are compared, so kept markup that was written out again with other quotes or
  // spacing would fail.
  for (const Case& c : cases) EXPECT_EQ(resolved(c.in), c.out) << c.in;
}

// The first input is not well-formed, yet it comes back unchanged because it lacks the word
// AlternateContent. The second holds that word merely as character data, which is enough to start
// the parser, and the mismatched end tag is then an error.
TEST(AlternateContent, TextWithoutWrappersIsNotParsed) {
  const std::string broken = "<a><b></a>";
  EXPECT_EQ(resolved(broken), broken);
  auto mentioned = resolve_alternate_content("<a>AlternateContent<b></a>");
  ASSERT_FALSE(mentioned.ok());
  EXPECT_EQ(mentioned.error().detail(), "invalid_document_xml");
}

TEST(AlternateContent, MisboundReservedPrefixIsInvalidXml) {
  // XML namespaces reserve the prefix xml for one fixed URI, so binding it to another is refused
  // even though the tags themselves nest correctly.
  auto r = resolve_alternate_content("<a xmlns:xml=\"urn:other\"><mc:AlternateContent/></a>");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "invalid_document_xml");
  // XML predefines only amp, lt, gt, apos and quot. Requires has to be unescaped before its
  // prefixes can be judged, so &nbsp; there is an error, while xml_part_text below accepts it in
  // character data.
  auto entity = resolve_alternate_content(std::string("<r ") + kMc +
                                          "><mc:AlternateContent><mc:Choice Requires=\"&nbsp;\"/>"
                                          "</mc:AlternateContent></r>");
  ASSERT_FALSE(entity.ok());
  EXPECT_EQ(entity.error().detail(), "invalid_xml_entity");
}

TEST(XmlPartText, CollectsTextRunsTabsAndBreaks) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Element names count without their prefix: w:p, a:p, hp:p and p each end in a newline, and a
  // break gives one more, hence two for the paragraph holding only br. The table case gains its
  // second newline from the table markup. A deletion hides text and tabs but not paragraph ends:
  // with x and y deleted across two paragraphs, a and b still land on separate lines.
  const Case cases[] = {
      {"<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>", "a\tb\n"},
      {"<w:p><w:r><w:instrText>PAGE</w:instrText><w:t>x</w:t><w:delText>gone</w:delText></w:r></w:p>", "x\n"},
      {"<w:p><w:r><w:t>R&amp;D &#x41;&nbsp;</w:t></w:r></w:p>", "R&D A\n"},
      {"<w:tbl><w:tr><w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr></w:tbl>", "c\n\n"},
      {"<a:p><a:r><a:t>one</a:t></a:r><a:br/><a:r><a:t><![CDATA[<two>]]></a:t></a:r></a:p>", "one\n<two>\n"},
      {"<hp:p><hp:run><hp:t>x<hp:tab/>y</hp:t></hp:run></hp:p>", "x\ty\n"},
      {"<p><br></br></p>", "\n\n"},
      // HWPX tracked deletions: left out, also across paragraphs; a stray end mark changes nothing.
      {"<hp:p><hp:run><hp:t>a<hp:deleteBegin Id=\"1\"/>x<hp:tab/>&amp;<hp:deleteEnd Id=\"1\"/>b</hp:t></hp:run></hp:p>",
       "ab\n"},
      {"<hp:p><hp:t>a<hp:deleteBegin/>x</hp:t></hp:p><hp:p><hp:t>y<hp:deleteEnd/>b</hp:t></hp:p>", "a\nb\n"},
      {"<hp:t>a<hp:deleteBegin></hp:deleteBegin>x<hp:deleteEnd></hp:deleteEnd>b</hp:t>", "ab"},
      {"<hp:t>a<hp:deleteEnd/>b<hp:insertBegin/>c<hp:insertEnd/></hp:t>", "abc"},
  };
  for (const Case& c : cases) {
    auto r = xml_part_text(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

TEST(XmlPartText, ParseErrorsNameTheirPosition) {
  auto r = xml_part_text("<a><b></a>");
  ASSERT_FALSE(r.ok());
  // The position is a zero-based offset: <a> fills 0 to 2 and <b> fills 3 to 5, so the mismatched
  // end tag starts at 6. Only the start of the message is compared, leaving the parser's own
  // wording free.
  EXPECT_TRUE(r.error().detail().starts_with("xml parse error at 6: ")) << r.error().detail();
}

TEST(FindXmlAttribute, MatchesLocalNamesAndUnescapes) {
  xml::Reader reader("<a:blip embed=\"plain\" r:embed=\"rId&amp;1\" r:link=\"x\"/>");
  auto ev = reader.next();
  ASSERT_TRUE(ev.ok());
  // With false the first attribute of that local name wins, prefixed or not; with true the
  // unprefixed embed is passed over and r:embed is found. The outer star unwraps the result and
  // the inner one the optional, since a missing attribute is a success without a value.
  EXPECT_EQ(**find_xml_attribute(*ev, "embed", false), "plain");
  EXPECT_EQ(**find_xml_attribute(*ev, "embed", true), "rId&1");
  EXPECT_FALSE(find_xml_attribute(*ev, "missing", false)->has_value());

  // The unquoted x=1 does not stop next(). It surfaces during the lookup, which has to pass x
  // before it can reach the sound y.
  xml::Reader bad("<a x=1 y=\"2\"/>");
  auto bev = bad.next();
  ASSERT_TRUE(bev.ok());
  EXPECT_EQ(find_xml_attribute(*bev, "y", false).error().detail(), "invalid_xml_attribute");

  // Only the requested value is unescaped: asking for v fails on its entity, while asking for w
  // passes v without complaint. Reaching z means passing the second w, and a repeated attribute
  // name is not well-formed.
  xml::Reader entity("<a v=\"&nbsp;\" w=\"1\" w=\"2\" z=\"3\"/>");
  auto eev = entity.next();
  ASSERT_TRUE(eev.ok());
  EXPECT_EQ(find_xml_attribute(*eev, "v", false).error().detail(), "invalid_xml_entity");
  // Attributes after the first match are not examined; before it they are.
  EXPECT_EQ(**find_xml_attribute(*eev, "w", false), "1");
  EXPECT_EQ(find_xml_attribute(*eev, "z", false).error().detail(), "invalid_xml_attribute");
}

TEST(ReadXmlPart, ChecksUtf8AndResolves) {
  const std::string zip = testing::office_zip(
      {{"ok.xml", std::string("<r ") + kMc + "><mc:AlternateContent><mc:Fallback><f/></mc:Fallback>"
                                             "</mc:AlternateContent></r>"},
       {"latin1.xml", "<r>caf\xe9</r>"}});
  auto archive = zip::Archive::open_memory(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(zip.data()), zip.size()));
  ASSERT_TRUE(archive.ok());
  uint64_t budget = 1 << 20;
  EXPECT_EQ(*read_xml_part(*archive, "ok.xml", budget), std::string("<r ") + kMc + "><f/></r>");
  // 0xE9 opens a three-byte UTF-8 sequence, but the next byte is the < of the end tag.
  EXPECT_EQ(read_xml_part(*archive, "latin1.xml", budget).error().detail(), "invalid_xml_utf8");
  EXPECT_EQ(read_xml_part(*archive, "none.xml", budget).error().detail(), "missing_package_part");
}

TEST(NormalizeTextLines, CleansLinesAndBlankRuns) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Trailing white space goes from each line, while leading white space goes only at the start of
  // the whole text: "indented" loses its two spaces and "kept" keeps them. Lines holding just
  // blanks count as empty, and a run of empty lines shrinks to one. No newline is left at the end.
  const Case cases[] = {
      {"a\n\n\n\nb", "a\n\nb"},
      {"\n\n  indented  \n  kept\t\n", "indented\n  kept"},
      {"x\r\ny\r\n", "x\ny"},
      {"one\n \n\t\ntwo\n\n", "one\n\ntwo"},
      {"\xc2\xa0x\xe3\x80\x80\n", "x"},  // U+00A0 and U+3000 are white space
      {"", ""},
      {"\n \n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_text_lines(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vostrel::ooxml
