/*
 * Checks byte accounting at two levels: a meter charged by hand, and a meter attached to small
 * PDFs built in memory and opened through from_bytes. The document tests open the file inside a
 * MemoryMeterScope, let the scope end, then extract text and read held() and peak(). The meter is
 * shared, so it outlives the document and can show that the bytes come back on destruction. A
 * document that hits the ceiling is expected to stay readable: the lost page gets a damage entry
 * while the other page's text survives.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf_builder.h"
#include "pdf_engine/damage.h"
#include "pdf_engine/document.h"
#include "pdf_engine/memory_meter.h"
#include "pdf_engine/page_access.h"

namespace vostrel::pdf {
namespace {

TEST(MemoryMeter, CountsHeldAndPeakAndRefusesPastTheCeiling) {
  // Declared before the meter because the callback holds a reference to it and must not outlive
  // it.
  std::vector<std::uint64_t> peaks;
  MemoryMeter meter(3 * kMeterPeakStep, [&](std::uint64_t p) { peaks.push_back(p); });
  EXPECT_TRUE(meter.try_charge(kMeterPeakStep / 2));
  EXPECT_TRUE(peaks.empty());  // under one step: not reported yet
  EXPECT_TRUE(meter.try_charge(kMeterPeakStep));
  // Half a step plus a whole one crosses the first step; the callback gets the real peak, 1.5
  // steps, not a rounded figure.
  EXPECT_EQ(peaks, std::vector<std::uint64_t>{kMeterPeakStep * 3 / 2});
  meter.release(kMeterPeakStep);
  EXPECT_EQ(meter.held(), kMeterPeakStep / 2);
  EXPECT_EQ(meter.peak(), kMeterPeakStep * 3 / 2);
  // Exactly to the ceiling fits; one byte more does not, and charges nothing.
  EXPECT_TRUE(meter.try_charge(3 * kMeterPeakStep - kMeterPeakStep / 2));
  EXPECT_FALSE(meter.try_charge(1));
  EXPECT_EQ(meter.held(), 3 * kMeterPeakStep);
  // The second report comes from the charge that raised the peak from 1.5 to 3 steps; the refused
  // byte adds none.
  EXPECT_EQ(peaks.size(), 2u);
  // Releasing more than held stops at zero.
  meter.release(UINT64_MAX);
  EXPECT_EQ(meter.held(), 0u);
}

TEST(MemoryMeter, ChargeGivesItsBytesBackOnceWhenDroppedOrMoved) {
  auto meter = std::make_shared<MemoryMeter>();
  ASSERT_TRUE(meter->try_charge(100));
  {
    // Constructing a MeterCharge books nothing: the 100 bytes were charged by the call above, and
    // the object only takes over giving them back.
    MeterCharge a(meter, 100);
    MeterCharge b(std::move(a));
    MeterCharge c;
    c = std::move(b);
    EXPECT_EQ(meter->held(), 100u);
  }
  EXPECT_EQ(meter->held(), 0u);
  ASSERT_TRUE(meter->try_charge(0));
  MeterCharge empty;
  empty.reset();
  EXPECT_EQ(meter->held(), 0u);
}

// Two pages: a small one, then one whose content is `big_bytes` long.
std::string two_pages(std::size_t big_bytes) {
  const std::string small = "BT /F1 12 Tf 72 700 Td (first page) Tj ET";
  // Filler is PDF comment lines, so the page grows without gaining text. Whole lines are added, so
  // the result may run past big_bytes; for 10 the opening text is already longer and no filler is
  // added.
  std::string big = "BT /F1 12 Tf 72 700 Td (second page) Tj ET\n";
  while (big.size() < big_bytes) big += "% filler line that makes the content long\n";
  auto stream = [](const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> >> ";
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
      .obj(3, page + "/Contents 6 0 R >>")
      .obj(4, page + "/Contents 7 0 R >>")
      .obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .obj(6, stream(small))
      .obj(7, stream(big));
  return b.finish();
}

std::string span_text(const std::vector<TextSpan>& spans) {
  std::string out;
  for (const TextSpan& s : spans) out += s.text;
  return out;
}

TEST(MemoryMeter, DocumentOpenedInAScopeChargesItsDecodedContentWhileHeld) {
  auto meter = std::make_shared<MemoryMeter>();
  {
    auto opened = [&] {
      // The scope ends when the lambda returns, before any page is read; later charges reach the
      // meter because the document keeps it.
      const MemoryMeterScope scope(meter);
      return from_bytes(two_pages(200'000));
    }();
    ASSERT_TRUE(opened.ok());
    PdfDocument& doc = **opened;
    EXPECT_EQ(memory_meter(doc), meter);
    auto spans = extract_page_spans(doc, 1);
    ASSERT_TRUE(spans.ok());
    EXPECT_NE(span_text(*spans).find("second page"), std::string::npos);
    EXPECT_GE(meter->peak(), 200'000u);
    EXPECT_GE(meter->held(), 200'000u);  // the content cache still has the page
  }
  EXPECT_EQ(meter->held(), 0u);
  // Outside the scope a document has no meter.
  auto plain = from_bytes(two_pages(10));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(memory_meter(**plain), nullptr);
}

TEST(MemoryMeter, PagePastTheCeilingIsLostWithADamageEntryAndTheRestRead) {
  // 65,536 bytes: room for the first page's short content, far too little for the 200,000 of the
  // second.
  auto meter = std::make_shared<MemoryMeter>(64 * 1024);
  auto opened = [&] {
    const MemoryMeterScope scope(meter);
    return from_bytes(two_pages(200'000));
  }();
  ASSERT_TRUE(opened.ok());
  PdfDocument& doc = **opened;
  auto first = extract_page_spans(doc, 0);
  ASSERT_TRUE(first.ok());
  EXPECT_NE(span_text(*first).find("first page"), std::string::npos);
  auto second = extract_page_spans(doc, 1);
  // Losing the content is not an error for the caller: the call succeeds without the text, and the
  // damage list tells why.
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(span_text(*second).find("second page"), std::string::npos);
  EXPECT_LE(meter->peak(), 64u * 1024);
  // Keeps the loop from passing when no limit entry exists at all.
  bool found = false;
  for (const Damage& d : doc.damage().entries()) {
    if (d.kind != DamageKind::kLimitReached) continue;
    EXPECT_EQ(d.page, std::optional<std::uint64_t>(1));
    EXPECT_EQ(d.limit, "document_memory_ceiling");
    found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(doc.damage().has(DamageKind::kLimitReached, 0));
}

// The spans a form produced, kept for its next placement, are held on the
// meter while kept and given back with the document; the text is the same.
TEST(MemoryMeter, KeptFormSpansAreChargedWhileKept) {
  // Two placements of one form, so the spans made for the first can serve the second.
  const std::string page_content = "/Fm0 Do /Fm0 Do";
  const std::string form = "BT /F1 12 Tf 72 700 Td (inside the form) Tj ET";
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /XObject << /Fm0 4 0 R >> >> "
              "/Contents 6 0 R >>")
      .obj(4, "<< /Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> >> /Length " +
                  std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream")
      .obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .obj(6, "<< /Length " + std::to_string(page_content.size()) + " >>\nstream\n" + page_content + "\nendstream");
  const std::string bytes = b.finish();
  auto meter = std::make_shared<MemoryMeter>();
  {
    auto opened = [&] {
      const MemoryMeterScope scope(meter);
      return from_bytes(bytes);
    }();
    ASSERT_TRUE(opened.ok());
    auto spans = extract_page_spans(**opened, 0);
    ASSERT_TRUE(spans.ok());
    EXPECT_NE(span_text(*spans).find("inside the form"), std::string::npos);
    // The page's content is all the cache holds besides the form's spans.
    EXPECT_GT(meter->held(), page_content.size() + sizeof(TextSpan));
  }
  EXPECT_EQ(meter->held(), 0u);
}

}  // namespace
}  // namespace vostrel::pdf
