// Pages of short rows (tests/fixtures/pdf-sparse-rows, made by
// make_fixtures.py) read row by row on every road: an empty strip between
// the words of a row, or between a form's cells, is no column gutter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/structured_pdf/structured_pdf.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_lines.h"
#include "pdf_engine/text_assembly.h"
#include "support/testdata.h"

namespace vostrel::extractor {
namespace {

namespace pdf = vostrel::pdf;

void expect_in_order(const std::string& text, const std::vector<std::string>& pieces, const std::string& what) {
  std::size_t at = 0;
  for (const std::string& p : pieces) {
    const std::size_t found = text.find(p, at);
    ASSERT_NE(found, std::string::npos) << what << ": \"" << p << "\" missing or out of order in\n" << text;
    at = found + p.size();
  }
}

std::vector<std::string> field_rows() {
  std::vector<std::string> out = {"Field survey sheet"};
  for (int k = 1; k <= 5; ++k) {
    out.push_back("left" + std::to_string(k) + "\n");
    out.push_back("right" + std::to_string(k) + "\n");
  }
  int n = 1;
  for (int row = 0; row < 5; ++row) {
    for (int cell = 0; cell < 6; ++cell) out.push_back("field" + std::to_string(n++));
    out.push_back("note" + std::to_string(n++));
  }
  return out;
}

TEST(SparseRows, EachRowReadsWhole) {
  struct Case {
    const char* file;
    std::vector<std::string> pieces;  // in reading order
  };
  const Case cases[] = {
      {"short_rows.pdf",
       {"North", "Harbour", "North", "Harbour", "North", "Harbour", "N o r t h", "H a r b o u r"}},
      {"field_rows.pdf", field_rows()},
      {"title_block.pdf",
       {"4", "3", "2", "1", "D", "Pump housing, general arrangement", "DRAWN:", "DATED:", "TITLE:", "J. Miller",
        "2019-03-04", "Pump housing", "CHECKED:", "DATED:", "SIZE:", "A. Novak", "2019-03-11", "A3", "RELEASED:",
        "DATED:", "SHEET:", "T. Berg", "2019-03-25", "1 OF 1"}},
      // The zone number above the note is no cell of it, nor are the note's lines a table.
      {"frame_note.pdf", {"4", "3", "2", "1", "D", "C", "Test Plus minus", "Symbol: \u00b1", "B", "A"}},
  };
  for (const Case& c : cases) {
    auto doc = pdf::from_bytes(testing::read_file(testing::fixtures_dir() / "pdf-sparse-rows" / c.file));
    ASSERT_TRUE(doc.ok()) << c.file;
    pdf::PdfDocument& d = **doc;
    auto spans = pdf::extract_page_spans(d, 0);
    ASSERT_TRUE(spans.ok()) << c.file;
    pdf::TextAssemblyOptions options;
    options.detect_tables = true;
    auto text = pdf::extract_page_text(d, 0, *spans, options);
    ASSERT_TRUE(text.ok()) << c.file;
    // Rows of the text road join their words with spaces.
    std::vector<std::string> unbroken;
    for (const std::string& p : c.pieces) unbroken.push_back(p.back() == '\n' ? p.substr(0, p.size() - 1) : p);
    expect_in_order(*text, unbroken, std::string(c.file) + " text");

    auto lines = pdf::extract_page_lines(d, 0);
    ASSERT_TRUE(lines.ok()) << c.file;
    std::string line_text;
    for (const pdf::TextLine& l : *lines) line_text += l.text + "\n";
    expect_in_order(line_text, c.pieces, std::string(c.file) + " lines");

    auto out = structured_pdf::extract_structured_pdf(d, ExtractOptions{}, false);
    ASSERT_TRUE(out.ok()) << c.file;
    ASSERT_EQ(out->units.size(), 1u) << c.file;
    expect_in_order(out->units[0].markdown, c.pieces, std::string(c.file) + " markdown");
  }
}

}  // namespace
}  // namespace vostrel::extractor
