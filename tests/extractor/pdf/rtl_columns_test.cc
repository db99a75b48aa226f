// Two-column pages (tests/fixtures/pdf-rtl-columns, made by
// make_fixture.py): a right-to-left page reads its right column first, a
// left-to-right page its left one, whatever a few words of the other
// direction inside it, on every road.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/structured_pdf/structured_pdf.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_lines.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/text_assembly.h"
#include "support/testdata.h"

namespace vostrel::extractor {
namespace {

namespace pdf = vostrel::pdf;

// Each paragraph's opening words, in reading order.
const std::vector<std::string> kArabic = {"الفقرة الأولى", "الفقرة الثانية", "الفقرة الثالثة",
                                          "الفقرة الرابعة", "الفقرة الخامسة", "الفقرة السادسة"};
const std::vector<std::string> kLatin = {"The first paragraph", "The second paragraph", "The third paragraph",
                                         "The fourth paragraph", "The fifth paragraph", "The sixth paragraph"};

// Each search starts where the previous match ended, so an opening that stands before its
// predecessor counts as missing. The ASSERT leaves only this helper: the calling test goes on to
// its next road and page, and one run can report several failures.
void expect_in_order(const std::string& text, const std::vector<std::string>& openings, const std::string& what) {
  std::size_t at = 0;
  for (const std::string& o : openings) {
    const std::size_t found = text.find(o, at);
    ASSERT_NE(found, std::string::npos) << what << ": " << o << " missing or out of order in\n" << text;
    at = found + o.size();
  }
}

TEST(RtlColumns, EachPageReadsItsColumnsInItsDirection) {
  auto doc = pdf::from_bytes(testing::read_file(testing::fixtures_dir() / "pdf-rtl-columns" / "columns.pdf"));
  ASSERT_TRUE(doc.ok());
  pdf::PdfDocument& d = **doc;
  auto out = structured_pdf::extract_structured_pdf(d, ExtractOptions{}, false);
  ASSERT_TRUE(out.ok());
  // The loop below indexes units by page number, 0 to 2, so this check has to come before it.
  ASSERT_EQ(out->units.size(), 3u);
  // One entry per page in page order: the first page is checked against the Arabic openings, the
  // second and third against the Latin ones.
  const std::vector<const std::vector<std::string>*> pages = {&kArabic, &kLatin, &kLatin};
  for (std::uint64_t p = 0; p < pages.size(); ++p) {
    const std::string page = "page " + std::to_string(p + 1);
    auto spans = pdf::extract_page_spans(d, p);
    ASSERT_TRUE(spans.ok()) << page;
    pdf::TextAssemblyOptions options;
    options.detect_tables = true;
    auto text = pdf::extract_page_text(d, p, *spans, options);
    ASSERT_TRUE(text.ok()) << page;
    expect_in_order(*text, *pages[p], page + " text");

    auto words = pdf::extract_page_words(d, p);
    ASSERT_TRUE(words.ok()) << page;
    std::string joined;
    // A single space after each word lets a multi-word opening such as "The first paragraph" match
    // only where its words come out next to each other.
    for (const pdf::TextBlock& w : words->words) joined += w.text + " ";
    expect_in_order(joined, *pages[p], page + " words");

    auto lines = pdf::extract_page_lines(d, p);
    ASSERT_TRUE(lines.ok()) << page;
    std::string line_text;
    // The newline keeps neighbouring lines apart, so an opening has to lie within one line to be
    // found; one broken over two lines fails here.
    for (const pdf::TextLine& l : *lines) line_text += l.text + "\n";
    expect_in_order(line_text, *pages[p], page + " lines");

    expect_in_order(out->units[p].markdown, *pages[p], page + " markdown");
  }
}

}  // namespace
}  // namespace vostrel::extractor
