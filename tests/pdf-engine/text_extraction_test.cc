#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture_sink.h"
#include "text_fonts.h"
#include "pdf_builder.h"
#include "pdf_engine/document.h"
#include "pdf_engine/span_extraction.h"
#include "text/span_entry.h"

namespace vostrel::pdf {
namespace {

std::unique_ptr<PdfDocument> one_page_document() {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>");
  auto doc = from_bytes(b.finish());
  EXPECT_TRUE(doc.ok());
  return std::move(doc).value();
}

TEST(SpanExtraction, ReturnsSpansAndLeavesStateEmpty) {
  TextExtractionState st;
  auto spans = extract_text_spans(st, "BT 1 0 0 1 10 700 Tm (Hello) Tj ET");
  ASSERT_TRUE(spans.ok());
  ASSERT_EQ(spans->size(), 1u);
  EXPECT_EQ((*spans)[0].text, "Hello");
  EXPECT_TRUE(st.spans.empty());
  auto empty = extract_text_spans(st, "");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// Text shown without a font in a sound file reads as Latin-1 and is no
// damage; in a file that lost fonts it is, once per page however many
// strings it shows so.
TEST(SpanExtraction, TextWithoutAFontIsDamageOnlyWhereFontsWereLost) {
  auto doc = one_page_document();
  {
    TextExtractionState st;
    st.document = doc.get();
    ASSERT_TRUE(extract_text_spans(st, "BT (abc) Tj ET").ok());
    EXPECT_TRUE(doc->damage().entries().empty());
  }
  doc->damage().record(Damage(DamageKind::kFontLost, DamageSeverity::kLost).on_object(ObjectRef{9, 0}));
  TextExtractionState st;
  st.document = doc.get();
  st.content_sources.front() = PageStream{0};
  ASSERT_TRUE(extract_text_spans(st, "BT (abc) Tj (def) Tj ET").ok());
  const auto entries = doc->damage().entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].kind, DamageKind::kTextUnmapped);
  EXPECT_EQ(entries[1].severity, DamageSeverity::kLost);
  EXPECT_EQ(entries[1].page, std::optional<std::uint64_t>(0));

  // Without a document nothing is recorded anywhere.
  TextExtractionState bare;
  ASSERT_TRUE(extract_text_spans(bare, "BT (ab) Tj ET").ok());
  EXPECT_EQ(doc->damage().entries().size(), 2u);
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

PdfResult<std::vector<TextSpan>> failing_body(TextExtractionState&, std::string_view) {
  return PdfError::invalid_pdf("broken stream");
}

TEST(SpanExtraction, FailureIsReportedOnce) {
  auto doc = one_page_document();
  // Not damage: the failure is the returned value; the log line is the one
  // report a user reads, printed once.
  testing::CaptureSink sink(LogLevel::kError);
  TextExtractionState st;
  st.document = doc.get();
  auto result = internal::run_span_extraction(st, "BT ET", failing_body);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), PdfErrorKind::kInvalidPdf);
  EXPECT_EQ(sink.count("PDF operation failed"), 1);
  EXPECT_EQ(sink.find("PDF operation failed")->field("operation"), "extract_text_spans");
}

TEST(SpanExtraction, CleanPageRecordsNoDamage) {
  // Not damage: the debug trace shows which ordering road a clean page took.
  testing::CaptureSink sink(LogLevel::kDebug);
  auto doc = one_page_document();
  {
    TextExtractionState st;
    st.document = doc.get();
    ASSERT_TRUE(extract_text_spans(st, "q 1 0 0 1 5 5 cm Q").ok());
  }
  EXPECT_TRUE(doc->damage().entries().empty());
  EXPECT_EQ(sink.count("Before sort_spans_by_reading_order(): 0 spans total, 0 space-only, 0 offset_semantic=true"),
            1);
  EXPECT_EQ(sink.count("Using simple"), 0);
}

}  // namespace
}  // namespace vostrel::pdf

#include "pdf_engine/interpreter.h"
#include "pdf_engine/large_stream.h"

namespace vostrel::pdf {
namespace {

FontHandle plain_font(float width) { return testing::uniform_width_font("Plain", width); }

// Marked sections on a line make a later block start before an earlier
// one, so the planner reorders its blocks; the planned route still shows
// what the whole parse shows.
TEST(SpanExtraction, ReorderedLargeStreamBlocksMatchTheWholeParse) {
  std::string content = "2 0 0 2 0 0 cm\n";
  for (int i = 0; i < 4000; ++i) {
    const std::string y = std::to_string(10 + i % 300);
    content += "q BT /F1 9 Tf 1 0 0 1 10 " + y + " Tm (a" + std::to_string(i) + ") Tj ET /P BMC BT /F2 " +
               std::to_string(5 + i % 7) + " Tf 1 0 0 1 200 " + y + " Tm (b" + std::to_string(i) + ") Tj ET EMC Q\n";
  }
  ASSERT_GT(content.size(), kLargeContentStreamBytes);
  const LargeStreamPlan plan = plan_large_content_stream(content);
  ASSERT_EQ(plan.kind, LargeStreamPlan::Kind::kBlocks);
  ASSERT_EQ(plan.ranges.size(), plan.blocks.size());
  for (std::size_t i = 1; i < plan.ranges.size(); ++i) EXPECT_LT(plan.ranges[i - 1].end, plan.ranges[i].start + 1);
  auto run = [&](bool whole) {
    TextExtractionState st;
    st.fonts["F1"] = plain_font(500);
    st.fonts["F2"] = plain_font(600);
    if (whole) st.excluded_inks = {"NoSuchInk"};
    EXPECT_TRUE(process_content_stream(st, content).ok());
    EXPECT_TRUE(flush_tj_span_buffer(st).ok());
    return std::move(st.spans);
  };
  const std::vector<TextSpan> planned = run(false), full = run(true);
  ASSERT_EQ(planned.size(), full.size());
  for (std::size_t i = 0; i < planned.size(); ++i) {
    EXPECT_EQ(planned[i].text, full[i].text) << i;
    EXPECT_EQ(planned[i].bbox, full[i].bbox) << i;
    EXPECT_EQ(planned[i].font_size, full[i].font_size) << i;
  }
}

}  // namespace
}  // namespace vostrel::pdf
