// HWPX section trees, the true table grid, table matching, picture
// references, the package check and the nested-table probe.

#include <gtest/gtest.h>

#include "extractor/hwp/hwp_builders.h"
#include "extractor/hwp/hwpx_package.h"
#include "extractor/hwp/hwpx_tables.h"
#include "extractor/hwp/structured.h"

namespace vostrel::hwp {
namespace {

using namespace vostrel::testing::hwp;
using vostrel::testing::build_zip;
using vostrel::testing::ZipBuildEntry;

// A parse failure is recorded with EXPECT and an empty element comes back, because gtest's fatal
// ASSERT macros cannot be used in a function that returns a value. The calling test then carries
// on with a tree that has no name and no children.
XmlElement tree(const std::string& xml, ExtractOptions options = {}) {
  auto root = read_section_tree(xml, options);
  EXPECT_TRUE(root.ok()) << (root.ok() ? "" : root.error().to_string());
  return root.ok() ? std::move(*root) : XmlElement{};
}

// Searches depth first in document order, so an enclosing table is found before the tables inside
// its cells. The result refers into the tree passed in, which must outlive it.
const XmlElement& first_table(const XmlElement& node) {
  // This one static element is shared by all the recursive calls and marks "not found" by its
  // address. Comparing contents instead would not do, since the marker is just an empty element.
  static const XmlElement none;
  if (node.name == "tbl") return node;
  for (const XmlElement& c : node.children) {
    const XmlElement& found = first_table(c);
    if (&found != &none) return found;
  }
  return none;
}

std::string p(const std::string& text) { return hwpx_paragraph(hwpx_run(text)); }

// The grid as text: cells "text(rowspan,colspan)", rows joined by ";".
std::string grid(const Block& table) {
  std::string out;
  for (size_t r = 0; r < table.rows.size(); ++r) {
    if (r > 0) out += ";";
    for (size_t c = 0; c < table.rows[r].size(); ++c) {
      if (c > 0) out += ",";
      const BlockCell& cell = table.rows[r][c];
      out += cell.text;
      // A cell that covers a single place prints its bare text, so a placeholder shows up as
      // nothing between two commas. The row span comes first: a cell one row high and two columns
      // wide ends in "(1,2)".
      if (cell.rowspan != 1 || cell.colspan != 1)
        out += std::string("(") + std::to_string(cell.rowspan) + "," + std::to_string(cell.colspan) + ")";
    }
  }
  return out;
}

// Wraps the table XML in a run, a paragraph and a section and reads it with the same strict reader
// as a real section, so malformed test XML is reported by tree before any grid is built. Pass doc
// when the test looks at diagnostics; without it they land in a local document and are dropped.
DocResult<Block> build(const std::string& table_xml, const Table* reader = nullptr, ExtractOptions options = {},
                       vostrel::Document* doc = nullptr) {
  const XmlElement root = tree(section_xml(hwpx_paragraph("<hp:run>" + table_xml + "</hp:run>")), options);
  vostrel::Document local = new_document();
  // Each call starts a fresh budget, so the cells and text of one case do not count against the
  // next.
  TableBudget budget;
  return build_hwpx_table(first_table(root), {}, doc ? *doc : local, options, budget, reader);
}

TEST(HwpxGrid, CellsSitWhereTheirAddressesSay) {
  struct Case {
    const char* what;
    // The cell initializers run column address, row address, column span, row span, content.
    // Column comes before row, the reverse of the order in which grid prints the spans: {0, 0, 2,
    // {}, ...} prints as "(1,2)".
    std::vector<std::vector<HwpxCell>> rows;
    std::string expected;
  };
  // Cells without an address go to the next place in their row. "wide" covers columns 0 and 1, so
  // "next" lands in column 2 and column 1 prints empty. "tall" reaches down into row 1, yet
  // "below" still lands in column 0 there and takes over the placeholder instead of being pushed
  // into a second column.
  const Case cases[] = {
      {"plain 2x2", {{{{}, {}, {}, {}, p("A")}, {{}, {}, {}, {}, p("B")}}, {{{}, {}, {}, {}, p("C")}, {{}, {}, {}, {}, p("D")}}},
       "A,B;C,D"},
      {"column span pushes the cursor",
       {{{0, 0, 2, {}, p("wide")}, {{}, {}, {}, {}, p("next")}}},
       "wide(1,2),,next"},
      {"row span leaves a placeholder that a later cell fills",
       {{{0, 0, {}, 2, p("tall")}}, {{{}, {}, {}, {}, p("below")}}},
       "tall(2,1);below"},
      {"the later of two cells at one address stays",
       {{{0, 0, {}, {}, p("first")}, {0, 0, {}, {}, p("second")}}},
       "second"},
  };
  for (const Case& c : cases) {
    auto block = build(hwpx_table(c.rows));
    ASSERT_TRUE(block.ok()) << c.what;
    EXPECT_EQ(grid(*block), c.expected) << c.what;
  }
}

TEST(HwpxGrid, NumberAttributesFallBackToTheirDefault) {
  // A value counts as a number when it is digits with at most one leading plus sign and fits in 64
  // bits. 18446744073709551616 is 2^64, one more than fits, so it yields the default rather than
  // wrapping to 0. The default of 7 equals none of the parsed results, which makes a fallback
  // visible.
  const std::pair<std::string, uint64_t> cases[] = {
      {"", 7}, {"+", 7}, {"-", 7}, {"-2", 7}, {"2x", 7}, {"18446744073709551616", 7}, {"+2", 2}, {"++2", 7},
      {"0", 0}, {"18446744073709551615", UINT64_MAX},
  };
  for (const auto& [value, expected] : cases) {
    XmlElement e;
    e.attributes = {{"rowSpan", value}};
    EXPECT_EQ(number_attribute(e, "rowSpan", 7), expected) << "'" << value << "'";
  }
  XmlElement none;
  EXPECT_EQ(number_attribute(none, "rowSpan", 7), 7u);
  // The two spans reach 1 by different ways: "0" is a valid number and has to be raised, while the
  // empty string is no number and takes the default. A span of 0 would leave the cell covering no
  // place in the grid.
  auto zero_span = build("<hp:tbl><hp:tr><hp:tc><hp:cellSpan rowSpan=\"0\" colSpan=\"\"/></hp:tc></hp:tr></hp:tbl>");
  ASSERT_TRUE(zero_span.ok());
  EXPECT_EQ(zero_span->rows.at(0).at(0).rowspan, 1u);
  EXPECT_EQ(zero_span->rows.at(0).at(0).colspan, 1u);
}

TEST(HwpxGrid, RowsWithoutCellsAndGridLimits) {
  // Two rows without cells give a table with no rows at all, not two empty rows.
  auto empty = build("<hp:tbl><hp:tr/><hp:tr/></hp:tbl>");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->rows.empty());

  ExtractOptions options;  // max_blocks 100000
  // Column addresses count from 0, so address 100000 needs a row of 100001 places, one over the
  // limit, while 99999 below needs exactly 100000 and fits. A single cell is enough to ask for a
  // huge grid, which is why the size has to be checked and not just the number of cells in the
  // XML.
  auto over = build(hwpx_table({{{100000, 0, {}, {}, p("far")}}}), nullptr, options);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind(), DocumentError::Kind::kSizeLimitExceeded);
  auto fits = build(hwpx_table({{{99999, 0, {}, {}, p("far")}}}), nullptr, options);
  EXPECT_TRUE(fits.ok());

  ExtractOptions text_limit;
  // The limit is inclusive: five bytes of text pass and six fail. The same options also reach the
  // tree reader, and tree would record a failure if that refused the input, so the refusal tested
  // here comes from building the table.
  text_limit.limits.max_output_bytes = 5;
  EXPECT_FALSE(build(hwpx_table({{{{}, {}, {}, {}, p("123456")}}}), nullptr, text_limit).ok());
  EXPECT_TRUE(build(hwpx_table({{{{}, {}, {}, {}, p("12345")}}}), nullptr, text_limit).ok());
}

TEST(HwpxGrid, NestedTablesBecomeCellBlocks) {
  const std::string nested = hwpx_table({{{{}, {}, {}, {}, p("a")}, {{}, {}, {}, {}, p("b")}}});
  // The nested table sits between two text elements of one run, so the run has to be split: "x",
  // the table and "y" become three blocks in document order.
  const std::string cell = hwpx_paragraph("<hp:run><hp:t>x</hp:t>" + nested + "<hp:t>y</hp:t></hp:run>");
  auto block = build(hwpx_table({{{{}, {}, {}, {}, cell}}}));
  ASSERT_TRUE(block.ok());
  const BlockCell& c = block->rows.at(0).at(0);
  // The flat text puts each block on its own line and joins the cells of a nested row with " / ",
  // while the blocks checked below keep the nested table as a real grid.
  EXPECT_EQ(c.text, "x\na / b\ny");
  ASSERT_EQ(c.blocks.size(), 3u);
  EXPECT_EQ(c.blocks[0].text, "x");
  EXPECT_EQ(c.blocks[1].kind, "table");
  EXPECT_EQ(grid(c.blocks[1]), "a,b");
  EXPECT_EQ(c.blocks[2].text, "y");

  // An empty text element still yields a paragraph block holding one inline with empty text, so
  // such a cell differs from one without blocks.
  auto empty_t = build(hwpx_table({{{{}, {}, {}, {}, hwpx_paragraph("<hp:run><hp:t/></hp:run>")}}}));
  ASSERT_TRUE(empty_t.ok());
  ASSERT_EQ(empty_t->rows[0][0].blocks.size(), 1u);
  EXPECT_EQ(empty_t->rows[0][0].blocks[0].inlines.size(), 1u);
  EXPECT_EQ(empty_t->rows[0][0].blocks[0].text, "");

  // Text under control, section property and picture elements does not belong to the cell's text,
  // even though it uses the same text element. Tabs and line breaks inside a text element become
  // "\t" and "\n" in place, without ending the text.
  const std::string hidden = hwpx_paragraph(
      "<hp:run><hp:ctrl><hp:t>ctrl</hp:t></hp:ctrl><hp:secPr><hp:t>sec</hp:t></hp:secPr>"
      "<hp:pic><hp:t>pic</hp:t></hp:pic><hp:t>seen<hp:tab/>tab<hp:lineBreak/>br</hp:t></hp:run>");
  auto skipped = build(hwpx_table({{{{}, {}, {}, {}, hidden}}}));
  ASSERT_TRUE(skipped.ok());
  EXPECT_EQ(skipped->rows[0][0].text, "seen\ttab\nbr");
}

TEST(HwpxGrid, PrivateUseCellsTakeTheReaderText) {
  const std::string pua = "\xEF\x81\xAC";  // U+F06C
  // The reader table has one cell, in row 0. It stands for what the other parser made of the same
  // cell, with the private-use character already turned into U+25CF.
  Table reader;
  Cell mapped;
  Paragraph para;
  para.items = {TextRun{"\xE2\x97\x8F mapped", std::nullopt, std::nullopt}};
  mapped.blocks = {ContentBlock{para}};
  reader.rows = {{mapped}};

  vostrel::Document doc = new_document();
  // The first cell takes the reader's whole text, so even its plain "raw" gives way to "mapped".
  // The second has no counterpart and keeps its private-use character, which accounts for the
  // single diagnostic expected below.
  auto taken = build(hwpx_table({{{{}, {}, {}, {}, p(pua + " raw")}, {{}, {}, {}, {}, p(pua)}}}), &reader, {}, &doc);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken->rows[0][0].text, "\xE2\x97\x8F mapped");
  EXPECT_EQ(taken->rows[0][0].blocks.at(0).text, "\xE2\x97\x8F mapped");
  EXPECT_EQ(taken->rows[0][1].text, pua) << "no reader cell for the second";
  ASSERT_EQ(doc.diagnostics.size(), 1u);
  EXPECT_EQ(doc.diagnostics[0].code, "hwpx_cell_font_mapping_unresolved");

  vostrel::Document nested_doc = new_document();
  // The text of an enclosing cell includes that of its nested table, so the same character is met
  // at both levels. The enclosing cell is reported although the reader table does have a cell at
  // its place.
  const std::string inner = hwpx_table({{{{}, {}, {}, {}, p(pua)}}});
  auto nested = build(hwpx_table({{{{}, {}, {}, {}, hwpx_paragraph("<hp:run>" + inner + "</hp:run>")}}}), &reader,
                      {}, &nested_doc);
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(nested_doc.diagnostics.size(), 2u) << "once for the nested cell, once for the enclosing one";
}

TEST(HwpxTree, ReadsStrictlyAndWithinLimits) {
  // The returned root is a container around the document element, hence children[0] below.
  // Prefixes are dropped from element and attribute names, but case counts: "rowaddr" is present
  // in the XML and still reads as absent, and its value 2 does not disturb rowAddr.
  const XmlElement root = tree("<hp:a hp:rowAddr=\"1\" rowaddr=\"2\" colSpan=\"3\" hp:colSpan=\"4\">a&amp;b</hp:a>");
  ASSERT_EQ(root.children.size(), 1u);
  const XmlElement& a = root.children[0];
  EXPECT_EQ(a.name, "a");
  ASSERT_NE(a.attribute("rowAddr"), nullptr);
  EXPECT_EQ(*a.attribute("rowAddr"), "1");
  EXPECT_EQ(a.attribute("rowaddr"), nullptr);
  ASSERT_NE(a.attribute("colSpan"), nullptr);
  EXPECT_EQ(*a.attribute("colSpan"), "4") << "a repeated local name replaces the earlier value";
  // The entity reference splits the text into three nodes, "a", "&" and "b". The node count
  // further down depends on this.
  ASSERT_EQ(a.children.size(), 3u);
  EXPECT_EQ(a.children[1].text, "&");

  // Malformed nesting, an unquoted attribute, an unknown entity and a character reference to zero
  // or to a surrogate each fail the whole section with one and the same message. Nothing is
  // repaired or skipped, in attributes as in text.
  const char* invalid[] = {
      "<a x=\"&foo;\"/>",       "<a>", "<hp:tc></hp:tr>", "</a>", "<a>&#0;</a>", "<a>&unknown;</a>",
      "<a>&#xD800;</a>",        "<a b=c/>",
  };
  for (const char* xml : invalid) {
    auto got = read_section_tree(xml, ExtractOptions{});
    ASSERT_FALSE(got.ok()) << xml;
    EXPECT_EQ(got.error().to_string(), "native_parser_error: hwpx_structure_invalid") << xml;
  }

  ExtractOptions one;
  one.limits.max_blocks = 1;
  // The root, fifteen elements and the fifteen spaces between them make 31 nodes. The closing
  // "<y/>" brings this to 32, which still passes with max_blocks at 1; the text node of "&amp;" is
  // the 33rd and goes over. Text therefore counts towards the limit as elements do.
  std::string nodes = "<r>";
  for (int i = 0; i < 15; ++i) nodes += "<x/> ";  // with the root: 31 counted nodes
  EXPECT_TRUE(read_section_tree(nodes + "<y/></r>", one).ok());
  auto over = read_section_tree(nodes + "<y/>&amp;</r>", one);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind(), DocumentError::Kind::kSizeLimitExceeded);

  auto nest = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    for (int i = 0; i < depth; ++i) s += "</e>";
    return s;
  };
  // 128 open elements are accepted and 129 are refused, as an exceeded limit and not as broken
  // structure. The bound matters to code that walks the tree by recursion, as first_table does,
  // since it uses one stack frame per level.
  EXPECT_TRUE(read_section_tree(nest(128), ExtractOptions{}).ok());
  auto deep = read_section_tree(nest(129), ExtractOptions{});
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().kind(), DocumentError::Kind::kSizeLimitExceeded);
}

TEST(HwpxTables, OutermostTablesPairWithTheReaderTables) {
  const std::string nested = hwpx_table({{{{}, {}, {}, {}, p("n")}}});
  const std::string outer = hwpx_table({{{{}, {}, {}, {}, hwpx_paragraph("<hp:run>" + nested + "</hp:run>")}}});
  const XmlElement root = tree(section_xml(hwpx_paragraph("<hp:run>" + outer + "<tbl/><TBL/></hp:run>")));
  std::vector<Block> blocks;
  vostrel::Document doc = new_document();
  TableBudget budget;
  size_t cursor = 0;
  // The list of reader tables is empty here, yet the cursor still moves on by one for each
  // outermost table. The cursor and the budget belong to the caller and are updated through the
  // call.
  ASSERT_TRUE(collect_hwpx_tables(root, blocks, {}, doc, ExtractOptions{}, budget, {}, cursor).ok());
  EXPECT_EQ(blocks.size(), 2u) << "hp:tbl and tbl count, the nested one and TBL do not";
  EXPECT_EQ(cursor, 2u);
  // The two cells are the outer one and the nested one: a nested table is not listed by itself but
  // still spends the shared budget. The empty table adds nothing.
  EXPECT_EQ(budget.cells, 2u);
}

TEST(HwpxTables, MismatchedTableCountsUseTheReaderTables) {
  HwpxSpec spec;
  const std::string two_reader_tables =
      hwpx_paragraph("<hp:run>" + hwpx_table({{{0, 0, {}, {}, p("one")}}}) + "</hp:run>") +
      hwpx_paragraph("<hp:run>" + hwpx_table({{{0, 0, 3, {}, p("two")}}}) + "</hp:run>");
  // This section is the control case: its XML and the reader both hold two tables, so they pair up
  // in order and the true grid is used.
  spec.sections.push_back(section_xml(two_reader_tables));
  // The second section's XML gets an extra table in its header, which the
  // reader keeps as header paragraphs.
  spec.sections.push_back(section_xml(hwpx_paragraph(
      "<hp:run><hp:ctrl><hp:header><hp:subList>" +
      hwpx_paragraph("<hp:run>" + hwpx_table({{{{}, {}, {}, {}, p("h")}}}) + "</hp:run>") +
      "</hp:subList></hp:header></hp:ctrl>" + hwpx_table({{{0, 0, 2, {}, p("body")}}}) + "</hp:run>")));
  auto doc = extract_hwp_structured(build_hwpx(spec), "", ExtractOptions{});
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  ASSERT_EQ(doc->units.size(), 2u);
  const Block& first = doc->units[0].blocks.at(1);
  EXPECT_EQ(grid(first), "two(1,3),,") << "the true grid: three columns";
  // In the second section the XML walk meets two tables, header and body, where the reader has one
  // in the body. Pairing by position would match the header table with the body's cells, so the
  // section falls back to the reader's table. The location counts sections from 1, so units[1] is
  // "section-2".
  ASSERT_EQ(doc->diagnostics.size(), 1u);
  EXPECT_EQ(doc->diagnostics[0].code, "hwpx_table_order_unresolved");
  EXPECT_EQ(doc->diagnostics[0].location, "section-2");
  const Block& reader_table = doc->units[1].blocks.at(0);
  // The same kind of span gave "two(1,3),," in the first section, with a place for each covered
  // column. Here the covered column has no entry, so a column index into this row is not a grid
  // column.
  EXPECT_EQ(grid(reader_table), "body(1,2)") << "the reader's cells, without placeholders";
}

TEST(HwpxTables, SectionPartsMustMatchTheReader) {
  HwpxSpec spec;
  spec.sections.push_back(section_xml(p("fine")));
  const std::string bytes = build_hwpx(spec);
  ReaderDocument reader;
  reader.sections.resize(1);
  reader.sections[0].index = 1;  // beyond the package's one section
  // Handing in a made-up reader result makes it possible to set an index that points past the
  // section list. The build fails as a whole instead of leaving the section out or pairing it with
  // another part.
  auto doc = build_hwp_document(bytes, reader, ExtractOptions{});
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().to_string(), "native_parser_error: hwpx_structure_invalid");
}

TEST(HwpxImages, PictureReferencesResolveToOneAsset) {
  // One identifier may stand for several assets, as image2 does here, and then no single picture
  // can be chosen.
  const BinaryItemAssets assets = {{"image1", {"a1"}}, {"image2", {"a2", "a3"}}};
  struct Case {
    std::string pic;
    std::optional<std::string> target;
    std::optional<std::string> asset;
    std::string diagnostic;
  };
  // The reference is kept as the target even when no asset can be named: two candidates are
  // ambiguous, and "IMAGE1" finds nothing because identifiers compare with case. An image element
  // without a reference is passed over and the search goes on into deeper elements. A picture with
  // no image element gives no value and no diagnostic.
  const Case cases[] = {
      {"<hp:pic><hc:img binaryItemIDRef=\"image1\"/></hp:pic>", "image1", "a1", ""},
      {"<hp:pic><hc:img binaryItemIDRef=\"image2\"/></hp:pic>", "image2", std::nullopt, "ambiguous_image_reference"},
      {"<hp:pic><hc:img binaryItemIDRef=\"IMAGE1\"/></hp:pic>", "IMAGE1", std::nullopt, "missing_image_resource"},
      {"<hp:pic><hc:img/><x><hc:img binaryItemIDRef=\"image1\"/></x></hp:pic>", "image1", "a1", ""},
      {"<hp:pic><hp:t>no picture</hp:t></hp:pic>", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const XmlElement root = tree(c.pic);
    vostrel::Document doc = new_document();
    auto got = resolve_image_reference(root.children.at(0), assets, doc);
    ASSERT_EQ(got.has_value(), c.target.has_value()) << c.pic;
    if (got) {
      EXPECT_EQ(got->kind, "image");
      EXPECT_EQ(got->target, c.target);
      EXPECT_EQ(got->asset_id, c.asset);
    }
    if (c.diagnostic.empty()) {
      EXPECT_TRUE(doc.diagnostics.empty()) << c.pic;
    } else {
      ASSERT_EQ(doc.diagnostics.size(), 1u) << c.pic;
      EXPECT_EQ(doc.diagnostics[0].code, c.diagnostic);
      EXPECT_EQ(doc.diagnostics[0].location, c.target);
    }
  }
}

std::string package(std::vector<ZipBuildEntry> entries) { return build_zip(entries); }

// Items tie an id to a part name and the spine orders the ids, so a part counts as listed when an
// itemref names its item's id.
std::string manifest(const std::string& items, const std::string& spine) {
  return "<opf:package xmlns:opf=\"x\"><opf:manifest>" + items + "</opf:manifest><opf:spine>" + spine +
         "</opf:spine></opf:package>";
}

TEST(HwpxPackage, SectionListFromTheSpineOrByName) {
  const std::string xml = "<hs:sec/>";
  struct Case {
    const char* what;
    std::vector<ZipBuildEntry> entries;
    std::vector<std::string> expected;
  };
  // A usable spine decides the order, even against the numbers in the names. Without one, names
  // sort by bytes, so section10 comes before section2 because '1' is less than '2'. The digits may
  // be absent, as in section.xml, but the folder, the word and the extension must match in case. A
  // package with no sections is a success with an empty list, not an error.
  const Case cases[] = {
      {"spine order, not sorted",
       {{"Contents/content.hpf",
         manifest("<opf:item id=\"s0\" href=\"Contents/section0.xml\"/><opf:item id=\"s1\" href=\"Contents/section1.xml\"/>",
                  "<opf:itemref idref=\"s1\"/><opf:itemref idref=\"s0\"/>")},
        {"Contents/section0.xml", xml},
        {"Contents/section1.xml", xml}},
       {"Contents/section1.xml", "Contents/section0.xml"}},
      {"byte order without a manifest",
       {{"Contents/section2.xml", xml}, {"Contents/section10.xml", xml}, {"Contents/section1.xml", xml}},
       {"Contents/section1.xml", "Contents/section10.xml", "Contents/section2.xml"}},
      {"names compared exactly",
       {{"contents/section0.xml", xml}, {"Contents/section0.XML", xml}, {"Contents/Section0.xml", xml},
        {"Contents/section.xml", xml}},
       {"Contents/section.xml"}},
      {"a spine without sections falls back",
       {{"Contents/content.hpf", manifest("<opf:item id=\"h\" href=\"Contents/header.xml\"/>", "<opf:itemref idref=\"h\"/>")},
        {"Contents/section0.xml", xml}},
       {"Contents/section0.xml"}},
      {"a manifest that is not UTF-8 counts as absent",
       {{"Contents/content.hpf", "\xFF\xFE<opf:spine>"}, {"Contents/section0.xml", xml}},
       {"Contents/section0.xml"}},
      {"nothing to list", {{"mimetype", "application/hwp+zip"}}, {}},
  };
  for (const Case& c : cases) {
    auto names = check_hwpx_package(package(c.entries));
    ASSERT_TRUE(names.ok()) << c.what;
    EXPECT_EQ(*names, c.expected) << c.what;
  }
  // The second string starts with the signature of a compound file, the container of HWP 5. It is
  // refused here with the same message as plain garbage.
  for (const std::string& bytes : {std::string("not a zip"), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 and so on")}) {
    auto bad = check_hwpx_package(bytes);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().to_string(), "native_parser_error: hwpx_structure_invalid");
  }
}

TEST(HwpxPackage, NestedTableProbe) {
  // With listed_only_first set, the later sections are still written to the zip but are named in
  // neither the manifest nor the spine.
  auto with_sections = [](std::vector<std::string> sections, bool listed_only_first = false) {
    std::vector<ZipBuildEntry> entries;
    std::string items, spine;
    for (size_t i = 0; i < sections.size(); ++i) {
      const std::string name = "Contents/section" + std::to_string(i) + ".xml";
      entries.push_back({name, sections[i]});
      if (listed_only_first && i > 0) continue;
      items += "<opf:item id=\"s" + std::to_string(i) + "\" href=\"" + name + "\"/>";
      spine += "<opf:itemref idref=\"s" + std::to_string(i) + "\"/>";
    }
    entries.push_back({"Contents/content.hpf", manifest(items, spine)});
    return build_zip(entries);
  };
  // The inner table lies inside a cell of the outer one, which is what counts as nested. The flat
  // section below also has two tables, but side by side.
  const std::string nested = "<hs:sec><hp:tbl><hp:tr><hp:tc><hp:subList><hp:p><hp:run><hp:tbl/></hp:run></hp:p>"
                             "</hp:subList></hp:tc></hp:tr></hp:tbl></hs:sec>";
  const std::string flat = "<hs:sec><hp:tbl><hp:tr><hp:tc><hp:subList><hp:p/></hp:subList></hp:tc></hp:tr></hp:tbl>"
                           "<hp:tbl/></hs:sec>";
  // Local names decide, whatever the prefix, and a table inside a cell is enough even with no
  // outer table element around the cell.
  const std::string other_ns = "<hs:sec><x:tc><x:tbl/></x:tc></hs:sec>";
  // The mismatched end tag comes before the nested table, so the scan of this section ends without
  // having seen it. That makes the answer false for this section alone; a later section is still
  // read and can turn it to true.
  const std::string broken_first = "<hs:sec><a></b><tc><tbl/></tc></hs:sec>";
  EXPECT_TRUE(hwpx_has_nested_table(with_sections({nested})));
  EXPECT_FALSE(hwpx_has_nested_table(with_sections({flat})));
  EXPECT_TRUE(hwpx_has_nested_table(with_sections({other_ns})));
  EXPECT_FALSE(hwpx_has_nested_table(with_sections({broken_first})));
  EXPECT_TRUE(hwpx_has_nested_table(with_sections({broken_first, nested})));
  EXPECT_FALSE(hwpx_has_nested_table(with_sections({flat, nested}, true))) << "unlisted parts are not read";
  // The probe answers yes or no and has no error result, so a package without sections and bytes
  // that are no zip both come out as false.
  EXPECT_FALSE(hwpx_has_nested_table(build_zip({{"mimetype", "x"}})));
  EXPECT_FALSE(hwpx_has_nested_table("not a zip"));
}

}  // namespace
}  // namespace vostrel::hwp
