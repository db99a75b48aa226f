#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/guard.h"
#include "extractor/pdf_engine_extractor.h"
#include "extractor/pdf_extractor.h"
#include "pdf_builder.h"
#include "pdf_engine/document.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/rtl.h"
#include "pdf_engine/text_assembly.h"
#include "util/utf8.h"
#include "support/testdata.h"

namespace vostrel::extractor {
namespace {

namespace pdf = vostrel::pdf;

pdf::TextSpan span(std::string text, float x, float y, float w = 10) {
  pdf::TextSpan s;
  s.text = std::move(text);
  s.bbox = pdf::Rect{x, y, w, 10};
  return s;
}

// Eight ideographs in two columns of four (x 100 and 80), read top to bottom
// in each column, right column first.
std::vector<pdf::TextSpan> vertical_columns(std::size_t count) {
  const char* chars[] = {"\xE4\xB8\x80", "\xE4\xBA\x8C", "\xE4\xB8\x89", "\xE5\x9B\x9B",
                         "\xE4\xBA\x94", "\xE5\x85\xAD", "\xE4\xB8\x83", "\xE5\x85\xAB"};
  std::vector<pdf::TextSpan> spans;
  // Stored left column first and bottom up, so only the sort gives the order.
  for (std::size_t i = count; i-- > 0;) {
    const float x = i < 4 ? 100 : 80;
    const float y = 700 - 12.0f * static_cast<float>(i % 4);
    spans.push_back(span(chars[i], x, y));
  }
  return spans;
}

TEST(VerticalCjkPage, EightStackedIdeographsReadRightColumnFirst) {
  float m = 0;
  ASSERT_TRUE(is_vertical_cjk_page(vertical_columns(8), m));
  EXPECT_EQ(m, 10);
  EXPECT_EQ(vertical_page_text(vertical_columns(8), m),
            "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE5\x9B\x9B\xE4\xBA\x94\xE5\x85\xAD\xE4\xB8\x83\xE5\x85\xAB");
}

TEST(VerticalCjkPage, Refusals) {
  float m = 0;
  EXPECT_FALSE(is_vertical_cjk_page(vertical_columns(7), m));  // too few CJK spans
  std::vector<pdf::TextSpan> latin;
  for (int i = 0; i < 12; ++i) latin.push_back(span("word", 100, 700 - 12.0f * i));
  EXPECT_FALSE(is_vertical_cjk_page(latin, m));
  // A row of ideographs is horizontal.
  std::vector<pdf::TextSpan> row;
  for (int i = 0; i < 10; ++i) row.push_back(span("\xE4\xB8\x80", 100 + 10.0f * i, 700));
  EXPECT_FALSE(is_vertical_cjk_page(row, m));
  // Mostly Latin text around the ideographs.
  std::vector<pdf::TextSpan> mixed = vertical_columns(8);
  mixed.push_back(span("a long Latin sentence beside the column", 300, 400));
  EXPECT_FALSE(is_vertical_cjk_page(mixed, m));
  // Hangul is not CJK here.
  std::vector<pdf::TextSpan> hangul;
  for (int i = 0; i < 10; ++i) hangul.push_back(span("\xEA\xB0\x80", 100, 700 - 12.0f * i));
  EXPECT_FALSE(is_vertical_cjk_page(hangul, m));
}

TEST(VerticalCjkPage, NanCoordinatesDoNotBreakTheSort) {
  std::vector<pdf::TextSpan> spans = vertical_columns(8);
  for (int i = 0; i < 30; ++i) spans.push_back(span("x", 100, i % 3 == 0 ? NAN : 10.0f * i));
  const std::string text = vertical_page_text(spans, 10);
  EXPECT_EQ(text.size(), 8u * 3 + 30);
}

TEST(RunPdfExtraction, CrashesAndEngineErrorsAreParserErrors) {
  const auto crashed = guard_pdf_run([]() -> DocResult<ExtractedText> { engine::panic("forced"); });
  ASSERT_FALSE(crashed.ok());
  EXPECT_EQ(crashed.error().to_string(), "native_parser_error: pdf_velto panic");
  EXPECT_EQ(engine::parser_depth(), 0u);
  const auto garbage = run_pdf_extraction("not a pdf at all", true);
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().kind(), DocumentError::Kind::kNativeParserError);
  EXPECT_EQ(garbage.error().detail().rfind("pdf_velto: ", 0), 0u) << garbage.error().detail();
}

TEST(RunPdfExtraction, PageCap) {
  const auto over = run_pdf_extraction(pdf::testing::make_page_tree_pdf(100001, 100), false);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind(), DocumentError::Kind::kSizeLimitExceeded);
  // Blank pages: the cap is not what refuses them.
  const auto blank = run_pdf_extraction(pdf::testing::make_page_tree_pdf(3), false);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().kind(), DocumentError::Kind::kNoTextLayer);
}

// The Writer export has two pages: one form feed between them, none after.
TEST(RunPdfExtraction, OneFormFeedBetweenPages) {
  const std::string bytes = testing::read_file(testing::fixtures_dir() / "extractor/pdf/writer_headings.pdf");
  const auto out = run_pdf_extraction(bytes, false);
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  const std::size_t ff = out->text.find('\f');
  ASSERT_NE(ff, std::string::npos) << out->text;
  EXPECT_EQ(out->text.find('\f', ff + 1), std::string::npos) << out->text;
  EXPECT_NE(out->text.substr(0, ff).find("Beta paragraph"), std::string::npos) << out->text;
  EXPECT_EQ(out->text.substr(ff + 1).rfind("2 Results", 0), 0u) << out->text;
  EXPECT_TRUE(out->markdown.empty());
}

// habibi.pdf draws "habibi" between two copies of an Arabic word. The
// back-end's text is the page text reordered line by line: the Arabic word
// logical at the start.
TEST(RunPdfExtraction, RightToLeftTextReorderedPerLine) {
  const auto path = testing::shared_testdata_dir() / "pdf/py-pdf/habibi.pdf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
  const std::string bytes = testing::read_file(path);
  const auto out = run_pdf_extraction(bytes, false);
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  const std::string word = "\xD8\xAD\xD9\x8E\xD8\xA8\xD9\x8A\xD8\xA8\xD9\x8A";  // logical
  // The page's three words as pdftotext finds them, each Arabic word in
  // logical order.
  EXPECT_EQ(out->text, word + " habibi " + word);
}

// Word's bottom-to-top table text: each line is drawn rotated 90 degrees
// counter-clockwise, so lines advance to the right and the leftmost column
// is the first line (the tagged order, MCID 2, 4, 6, agrees). Both the text
// and the structured path read it left column first.
TEST(RunPdfExtraction, BottomToTopLinesReadLeftColumnFirst) {
  const auto path = testing::shared_testdata_dir() / "pdf/pdfminer/contrib__issue-449-vertical.pdf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
  const auto out = run_pdf_extraction(testing::read_file(path), true);
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  for (const std::string* text : {&out->text, &out->markdown}) {
    const std::size_t test = text->find("Test");
    const std::size_t vertical = text->find("Vertical");
    const std::size_t layout = text->find("Layout");
    ASSERT_NE(layout, std::string::npos) << *text;
    EXPECT_LT(test, vertical) << *text;
    EXPECT_LT(vertical, layout) << *text;
  }
}

// A throw from deep inside the engine, on a real file, ends the document
// with "pdf_velto panic" and leaves the parser depth as it was. The log sink
// is the one callback the engine makes into the host; the check runs in a
// child process so the throwing sink never reaches other tests.
TEST(RunPdfExtractionDeathTest, EngineCrashOnARealFile) {
  struct ThrowingSink final : vostrel::pdf::LogSink {
    bool enabled(vostrel::pdf::LogLevel, std::string_view) const override { throw std::runtime_error("forced"); }
    void write(vostrel::pdf::LogLevel, std::string_view, std::span<const vostrel::pdf::LogField>) override {}
  };
  const std::string bytes = testing::read_file(testing::fixtures_dir() / "extractor/pdf/writer_headings.pdf");
  EXPECT_EXIT(
      {
        static ThrowingSink sink;
        vostrel::pdf::set_log_sink(&sink);
        const auto out = run_pdf_extraction(bytes, true);
        vostrel::pdf::set_log_sink(nullptr);
        const bool panicked = !out.ok() && out.error().to_string() == "native_parser_error: pdf_velto panic";
        std::fprintf(stderr, "%s depth=%llu\n", out.ok() ? "ok" : out.error().to_string().c_str(),
                     static_cast<unsigned long long>(engine::parser_depth()));
        std::exit(panicked && engine::parser_depth() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "native_parser_error: pdf_velto panic depth=0");
}

// A file the engine cannot open ends with the page-text road's error, as
// when that road opened it again; a password-protected one with its own.
TEST(PdfBackEndRetry, UnopenableAndLockedFilesEndWithTheRetrysError) {
  for (const std::string& bytes : {std::string("not a pdf at all"), std::string("%PDF-1.4\n%%EOF\n")}) {
    const auto doc = PdfExtractor().extract_structured(bytes, "x.pdf", ExtractOptions{});
    const auto text = run_pdf_extraction(bytes, true);
    ASSERT_FALSE(doc.ok());
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(doc.error().to_string(), text.error().to_string()) << bytes;
    EXPECT_EQ(doc.error().to_string().rfind("native_parser_error: pdf_velto: ", 0), 0u) << bytes;
  }
}

}  // namespace
}  // namespace vostrel::extractor

namespace vostrel::extractor {
namespace {

TEST(CappedTextSink, WholeWritesUnderTheCap) {
  CappedTextSink sink(5);
  EXPECT_TRUE(sink.append("abc"));
  EXPECT_FALSE(sink.append("def"));  // would pass the cap: nothing of it
  EXPECT_TRUE(sink.exceeded());
  EXPECT_TRUE(sink.append("de"));  // exactly the cap
  EXPECT_FALSE(sink.append('x'));
  EXPECT_EQ(sink.text(), "abcde");
  EXPECT_EQ(sink.accepted_bytes(), 5u);
  EXPECT_TRUE(sink.exceeded());
}

TEST(PdfTextPath, Outcomes) {
  const auto garbage = extract_pdf_text("not a pdf at all");
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().detail().rfind("pdftext: ", 0), 0u) << garbage.error().detail();
  const auto blank = extract_pdf_text(pdf::testing::make_page_tree_pdf(2));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().kind(), DocumentError::Kind::kNoTextLayer);
  const PdfExtractor e;
  EXPECT_TRUE(e.supports("pdf"));
  EXPECT_FALSE(e.supports("Pdf"));
}

}  // namespace
}  // namespace vostrel::extractor
