/*
 * Feeds HTML strings to `extract_html` and checks the plain text, Markdown, metadata and errors
 * that come back. Most tests go through `html()`, which expects success and returns the result,
 * while tests that expect a refusal call `extract_html` directly. Very wide tables and very deep
 * nesting, built by loops and by `nest()`, pin the table budget, the depth guard and the work
 * estimate made before parsing. The last tests read an installed manual, when there is one, and
 * call the same extraction through `HtmlExtractor`.
 */
#include "extractor/html_extractor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "extractor/html_nesting.h"
#include "support/testdata.h"

namespace vostrel::extractor {
namespace {

// A failure is recorded with its error text, but the caller still gets an empty result, so the
// test goes on to its own comparisons instead of reading a missing value. EXPECT is needed here
// because ASSERT can't be used in a function that returns a value.
ExtractedText html(const std::string& page, bool md = true) {
  auto r = extract_html(page, md);
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  return r.ok() ? *r : ExtractedText{};
}

TEST(Html, SkippedElementsAndTitle) {
  const auto r = html(
      "<html><head><title> The  <b>Page</b>\n title </title><style>p{x}</style><script>var s;</script>"
      "<meta name=\"author\" content=\"  Kim  \"></head><body><noscript>hidden</noscript>"
      "<p>One two.</p><h2>Head</h2><ul><li>a</li><li>b</li></ul></body></html>");
  // Plain text joins the blocks with single spaces; block structure survives in the Markdown
  // alone.
  EXPECT_EQ(r.text, "One two. Head a b");
  EXPECT_EQ(r.markdown, "One two.\n\n\n## Head\n\n- a\n- b");
  ASSERT_TRUE(r.metadata);
  // HTML treats title content as text, not markup, so the `<b>` tags stay as characters. Runs of
  // white space, the newline included, shrink to one space and the ends are trimmed.
  EXPECT_EQ(r.metadata->title, "The <b>Page</b> title");
  EXPECT_EQ(r.metadata->author, "Kim");
  EXPECT_FALSE(r.metadata->created);
}

TEST(Html, AdjacentTextNodesAreSeparateWords) {
  const auto r = html("<p>a<b>b</b>c</p>");
  EXPECT_EQ(r.text, "a b c");
  // The Markdown keeps the text nodes touching, as in the source, while the plain text above puts
  // a space between them.
  EXPECT_EQ(r.markdown, "a**b**c");
}

TEST(Html, InlineMarks) {
  // An anchor without href still becomes a link, with an empty target. The `&amp;` in the address
  // is decoded, and `<br>` gives a bare newline.
  EXPECT_EQ(html("<p><em>e</em> <code>c</code> <a>t</a> <a href='/x?a=1&amp;b'>l</a><br>n</p>").markdown,
            "*e* `c` [t]() [l](/x?a=1&b)\nn");
  EXPECT_EQ(html("<p><a href=x></a></p>", false).markdown, "[](x)");  // no words: Markdown anyway
  // With words on the page and no Markdown asked for, the field stays empty.
  EXPECT_EQ(html("<p>words</p>", false).markdown, "");
}

TEST(Html, PreAndTables) {
  // The fence has to be longer than the longest run of backticks inside: four in the content, so
  // five around it.
  EXPECT_EQ(html("<pre>a ````\n  b</pre>").markdown, "`````\na ````\n  b\n`````");
  EXPECT_EQ(html("<pre></pre>").markdown, "```\n\n```");
  // A pipe inside a cell is escaped so that it can't start a new column. The second row has one
  // cell and is not padded to the header's two.
  EXPECT_EQ(html("<table><tr><th>h|1</th><th>h2</th></tr><tr><td>c</td></tr></table>").markdown,
            "| h\\|1 | h2 |\n| --- | --- |\n| c |");
  // The caption is dropped, and a row without cells leaves only the opening pipe on both the row
  // and its separator.
  EXPECT_EQ(html("<table><caption>x</caption><tr></tr></table>").markdown, "|\n|");
  // A nested table is flattened into the text of the cell that holds it, since a Markdown cell
  // can't hold rows.
  EXPECT_EQ(html("<table><tr><td>o<table><tr><td>in</td></tr></table></td></tr></table>").markdown,
            "| o in |\n| --- |");
}

TEST(Html, SpannedCellsKeepLaterCellsUnderTheirColumns) {
  struct Case {
    const char* name;
    std::string table;
    std::string markdown;
  };
  // A position covered by a span is written as an empty cell. In the first case 2024 covers column
  // 0 of the next row, so that row starts with an empty cell and Feb stays under Month. Positions
  // that nothing covers are not filled in: the row with f ends after the covered second column,
  // without a third cell.
  const Case cases[] = {
      {"rowspan and colspan",
       "<tr><th>Year</th><th>Month</th><th>Revenue</th></tr><tr><td rowspan=\"2\">2024</td><td>Jan</td><td>$134</td></tr>"
       "<tr><td>Feb</td><td>$150</td></tr><tr><td colspan=\"2\">Total</td><td>$284</td></tr>",
       "| Year | Month | Revenue |\n| --- | --- | --- |\n| 2024 | Jan | $134 |\n|  | Feb | $150 |\n"
       "| Total |  | $284 |"},
      {"a header spanning columns", "<tr><th colspan=2>Q1</th></tr><tr><td>a</td><td>b</td></tr>",
       "| Q1 |  |\n| --- | --- |\n| a | b |"},
      {"covered positions at the end of a row", "<tr><td>a</td><td rowspan=2 colspan=2>b</td></tr><tr><td>c</td></tr>",
       "| a | b |  |\n| --- | --- | --- |\n| c |  |  |"},
      {"a covered column between cells",
       "<tr><td>a</td><td rowspan=3>b</td><td>c</td></tr><tr><td>d</td><td>e</td></tr><tr><td>f</td></tr>",
       "| a | b | c |\n| --- | --- | --- |\n| d |  | e |\n| f |  |"},
      // Browsers' reading of the attributes: 0 is one column, or every
      // remaining row; junk after the digits is ignored; none is 1.
      {"attribute forms", "<tr><td colspan=0>a</td><td colspan=' +2px'>b</td><td colspan=x>c</td></tr>"
                          "<tr><td rowspan=0>d</td></tr><tr><td>e</td></tr><tr><td>f</td></tr>",
       "| a | b |  | c |\n| --- | --- | --- | --- |\n| d |\n|  | e |\n|  | f |"},
      // Spans over 1,000 are 1,000; a row span past the last row ends there.
      {"clamped", "<tr><td colspan=99999 rowspan=99999>a</td><td>b</td></tr>",
       "| a |" + [] { std::string s; for (int i = 1; i < 1000; ++i) s += "  |"; return s; }() + " b |\n|" +
           [] { std::string s; for (int i = 0; i < 1001; ++i) s += " --- |"; return s; }()},
      // A cell placed over positions a row span covers ends where they begin.
      {"overlapping cells", "<tr><td>a</td><td rowspan=2>b</td></tr><tr><td colspan=3>c</td><td>d</td></tr>",
       "| a | b |\n| --- | --- |\n| c |  | d |"},
  };
  for (const Case& c : cases) EXPECT_EQ(html("<table>" + c.table + "</table>").markdown, c.markdown) << c.name;
}

TEST(Html, HostileSpansStopAtTheTableBudget) {
  // 100,000 cells of 1,000 columns each would render 300 MB of Markdown.
  std::string row;
  // The cells are never closed; each new `<td>` ends the one before it, so they all end up side by
  // side in one row.
  for (int i = 0; i < 100'000; ++i) row += "<td colspan=1000>";
  auto wide = extract_html("<table><tr>" + row + "</table>", true);
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().kind(), DocumentError::Kind::kSizeLimitExceeded);
  // Row spans cost their covered positions only in the rows they reach.
  std::string rows = "<tr><td rowspan=1000 colspan=1000>x</td></tr>";
  // The first cell reaches 1,000 rows, so about half of these 2,001 rows lie below it and have no
  // covered positions.
  for (int i = 0; i < 2000; ++i) rows += "<tr><td>y</td></tr>";
  auto tall = extract_html("<table>" + rows + "</table>", true);
  ASSERT_TRUE(tall.ok()) << tall.error().to_string();
  // About 1,000 rows times 1,000 columns times 3 bytes is 3 MB. Charging the span to all 2,001
  // rows would give about 6 MB and break this bound.
  EXPECT_LT(tall->markdown.size(), 4'000'000u);
  // The plain text needs no Markdown and is unaffected.
  auto plain = extract_html("<p>words</p><table><tr>" + row + "</table>", false);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->text, "words");
}

TEST(Html, FramesetHasNoBody) {
  // In HTML a frameset takes the place of the body, so there is no text to collect, but the head
  // is still read for the title.
  const auto r = html("<html><head><title>F</title></head><frameset><frame src=a></frameset></html>");
  EXPECT_EQ(r.text, "");
  ASSERT_TRUE(r.metadata);
  EXPECT_EQ(r.metadata->title, "F");
}

TEST(Html, FirstAuthorMetaDecides) {
  // The first author tag has no content, yet it settles the matter and "late" is not used. With no
  // title either, the metadata as a whole stays unset.
  const auto r = html("<meta name=author><meta name=author content=late><p>x");
  EXPECT_FALSE(r.metadata);
  EXPECT_FALSE(html("<meta name=Author content=x><p>y").metadata);  // the value compares exactly
}

// Writes opening tags only. The parser has to close them at the end of the input, so `inner` sits
// `depth` levels down.
std::string nest(const std::string& tag, size_t depth, const std::string& inner) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "<" + tag + ">";
  s += inner;
  return s;
}

TEST(Html, DeepMarkupIsFlattenedPastTheDepthGuard) {
  // Depths 300 and 200 lie on either side of the guard. Past it the words are kept but inline
  // marks are lost.
  const auto r = html(nest("span", 300, "<b>deep</b> words"));
  EXPECT_EQ(r.text, "deep words");
  EXPECT_EQ(r.markdown, "deep words");  // no ** at that depth
  const auto shallow = html(nest("span", 200, "<b>deep</b> words"));
  EXPECT_EQ(shallow.markdown, "**deep** words");
}

TEST(Html, HundredThousandLevelsNeitherCrashNorHang) {
  const auto start = std::chrono::steady_clock::now();
  // Cheap for the tree builder: extracted, walked without recursion.
  const auto spans = html(nest("span", 100000, "bottom"));
  EXPECT_EQ(spans.text, "bottom");
  // Quadratic for the tree builder: refused before parsing.
  auto divs = extract_html(nest("div", 100000, "bottom"), true);
  ASSERT_FALSE(divs.ok());
  EXPECT_EQ(divs.error().to_string(), "depth_limit_exceeded");
  // The time covers both extractions; the limit is wide, so that it catches a hang and not a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(HtmlNesting, EstimateFollowsImpliedClosings) {
  std::string paragraphs, items;
  for (int i = 0; i < 10000; ++i) paragraphs += "<p>text";
  for (int i = 0; i < 10000; ++i) items += "<li>item";
  // A new `<p>` closes the open one and a new `<li>` its sibling, so the depth stays flat and
  // 10,000 tags may cost fewer than 3 units each.
  EXPECT_LT(estimate_html_nesting_work(paragraphs), 30000u);
  EXPECT_LT(estimate_html_nesting_work("<ul>" + items), 30000u);
  // Tags inside a script or a comment are not markup and must add next to nothing.
  EXPECT_LT(estimate_html_nesting_work("<script>" + nest("div", 10000, "") + "</script>"), 10u);
  EXPECT_LT(estimate_html_nesting_work("<!--" + nest("div", 10000, "") + "-->"), 10u);
  // Each div opens below all earlier ones, so the work is at least 0 + 1 + ... + 9,999 =
  // 49,995,000.
  EXPECT_GT(estimate_html_nesting_work(nest("div", 10000, "")), 10000u * 9999 / 2);
  // HTML ignores the slash in `<div/>`, so these nest just as deeply as plain divs.
  EXPECT_GT(estimate_html_nesting_work(nest("div/", 10000, "")), 10000u * 9999 / 2);
}

TEST(Html, DocBookManual) {
  const std::filesystem::path manual = "/usr/share/doc/bzip2/manual.html";
  if (!std::filesystem::is_regular_file(manual)) GTEST_SKIP() << manual << " not installed";
  const auto r = html(testing::read_file(manual));
  EXPECT_EQ(r.text.find('\n'), std::string::npos);
  EXPECT_EQ(r.text.find("turquoise"), std::string::npos);  // no CSS from the style block
  ASSERT_TRUE(r.metadata);
  EXPECT_EQ(r.metadata->title, "bzip2 and libbzip2, version 1.0.8");
  EXPECT_NE(r.markdown.find("\n# "), std::string::npos);
  EXPECT_NE(r.markdown.find("]("), std::string::npos);
}

TEST(HtmlExtractor, StructuredSlot) {
  const HtmlExtractor h;
  auto doc = h.extract_structured("<title>T</title><p>x</p>", "a.html", ExtractOptions{});
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->plain_text, "x");
  ASSERT_TRUE(doc->metadata);
  EXPECT_EQ(doc->metadata->title, "T");
  // The length is given because a C string would end at the first NUL and leave nothing to test.
  // NUL bytes must be refused as binary, not parsed.
  auto binary = h.extract_structured(std::string("\0\0\0\0", 4), "a.html", ExtractOptions{});
  ASSERT_FALSE(binary.ok());
  EXPECT_EQ(binary.error().kind(), DocumentError::Kind::kEmptyOrBinary);
}

}  // namespace
}  // namespace vostrel::extractor
