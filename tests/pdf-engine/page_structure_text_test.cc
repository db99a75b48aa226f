#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "capture_sink.h"
#include "pdf_builder.h"
#include "pdf_engine/structure_text.h"

namespace vostrel::pdf {
namespace {

TextSpan span(std::string text, float x, float y, std::optional<std::uint32_t> mcid,
              float size = 10) {
  TextSpan s;
  s.text = std::move(text);
  s.bbox = {x, y, 6.0f * static_cast<float>(s.text.size()), size};
  s.font_size = size;
  s.mcid = mcid;
  return s;
}

PageStructureItem item(std::uint32_t mcid, bool in_table = false, std::uint64_t block = 0) {
  return {mcid, std::nullopt, false, in_table, block};
}
PageStructureItem word_break() { return {std::nullopt, std::nullopt, true, false}; }

std::unique_ptr<PdfDocument> blank_doc() {
  auto doc = from_bytes(testing::objects_pdf({}));
  EXPECT_TRUE(doc);
  return doc ? std::move(*doc) : nullptr;
}

std::string write(std::vector<TextSpan> spans, std::vector<PageStructureItem> items,
                  const ActualTextIndex* index = nullptr, bool keep_all = true,
                  const std::unordered_set<std::uint32_t>& content_mcids = {}) {
  auto doc = blank_doc();
  return structure_order_text(*doc, 0, std::move(spans), keep_all, items, index, content_mcids);
}

TEST(StructureText, WalkOrderAndPhases) {
  // Not damage: nothing is dropped (the text shows it); the debug lines
  // trace the phases that placed each span.
  testing::CaptureSink sink(LogLevel::kDebug);
  // Heading written first although drawn last; MCID 1 referenced twice is
  // written once; 7 is unreferenced; the untagged span comes last.
  const std::string text = write({span("body", 72, 680, 1), span("free", 72, 500, std::nullopt),
                                  span("Title", 72, 700, 0), span("extra", 72, 600, 7)},
                                 {item(0), item(1), item(1)});
  EXPECT_EQ(text, "Title\n\nbody\nextra\nfree");
  EXPECT_EQ(sink.count("extracting text using cached structure order"), 1);
  EXPECT_EQ(
      sink.count("Appending 1 unreferenced MCIDs (e.g., from Form XObjects without StructParents)"),
      1);
  EXPECT_EQ(sink.count("Found 1 text spans without MCID (including form field widgets) - appending "
                       "sorted by position"),
            1);
}

TEST(StructureText, Separators) {
  // Table cells on different lines: exactly one line feed.
  EXPECT_EQ(
      write({span("Name", 72, 700, 0), span("alpha", 72, 600, 1)}, {item(0, true), item(1, true)}),
      "Name\nalpha");
  // A large gap: at most three line feeds.
  EXPECT_EQ(write({span("a", 72, 700, 0), span("b", 72, 100, 1)}, {item(0), item(1)}), "a\n\n\nb");
  // Single spacing (14 units at size 12) within one block reads on; across
  // blocks it is a line change, one line feed in a table.
  EXPECT_EQ(write({span("Heading", 72, 700, 0, 12), span("Body", 72, 686, 1, 12)},
                  {item(0, false, 1), item(1, false, 1)}),
            "Heading Body");
  EXPECT_EQ(write({span("Heading", 72, 700, 0, 12), span("Body", 72, 686, 1, 12)},
                  {item(0, false, 1), item(1, false, 2)}),
            "Heading\nBody");
  EXPECT_EQ(write({span("Name", 72, 700, 0, 12), span("Value", 300, 700, 1, 12),
                   span("alpha", 72, 686.2f, 2, 12)},
                  {item(0, true, 1), item(1, true, 2), item(2, true, 3)}),
            "Name Value\nalpha");
  // A superscript of another block stays on its line.
  EXPECT_EQ(write({span("x", 72, 700, 0, 12), span("2", 78, 704, 1, 7)},
                  {item(0, false, 1), item(1, false, 2)}),
            "x2");
  // A word break after text adds one space, at the start nothing.
  EXPECT_EQ(write({span("ab", 72, 700, 0), span("cd", 84, 700, 1)},
                  {word_break(), item(0), word_break(), item(1)}),
            "ab cd");
}

TEST(StructureText, ActualTextRuns) {
  ActualTextIndex index;
  const auto k = [](std::uint32_t m) { return MarkedContentKey::page(0, m); };
  for (std::uint32_t m : {1u, 2u, 3u}) {
    index.actual_text_covered.insert(k(m));
    index.actual_text_by_key[k(m)] = "Swapped";
  }
  // The first covered MCID without spans passes the text on to the next.
  EXPECT_EQ(write({span("Text", 72, 700, 0), span("one", 72, 700, 2), span("two", 90, 700, 3)},
                  {item(0), item(1), item(2), item(3)}, &index),
            "Text\nSwapped");
  // Text after a replacement is set apart from the replaced spans, also when
  // nothing was written before it.
  ActualTextIndex first;
  first.actual_text_covered.insert(k(0));
  first.actual_text_by_key[k(0)] = "Swapped";
  EXPECT_EQ(write({span("Text", 72, 700, 0), span("next", 72, 686, 1)}, {item(0), item(1)}, &first),
            "Swapped\nnext");
  EXPECT_EQ(
      write({span("Text", 72, 700, 0), span("next", 100, 700, 1)}, {item(0), item(1)}, &first),
      "Swapped next");
  // A replacement without letters over lettered content is not applied.
  ActualTextIndex dash;
  dash.actual_text_covered.insert(k(0));
  dash.actual_text_by_key[k(0)] = "-";
  EXPECT_EQ(write({span("word", 72, 700, 0)}, {item(0)}, &dash), "word");
}

// MCIDs whose content applied its own ActualText keep their spans, unless
// the run is drawn partly outside them: then the element's text is written
// once, at the run's first drawn key.
TEST(StructureText, ContentActualTextIsWrittenOnce) {
  const auto k = [](std::uint32_t m) { return MarkedContentKey::page(0, m); };
  ActualTextIndex index;
  for (std::uint32_t m : {1u, 2u}) {
    index.actual_text_covered.insert(k(m));
    index.actual_text_by_key[k(m)] = "Joined text";
  }
  index.actual_text_covered.insert(k(3));
  const std::vector<TextSpan> both = {span("Second", 72, 700, 1), span("tagged", 120, 700, 2),
                                      span("plain", 72, 600, 3)};
  const std::vector<PageStructureItem> items = {item(1), item(2), item(3)};
  const struct {
    std::vector<TextSpan> spans;
    std::unordered_set<std::uint32_t> content;
    const char* want;
  } cases[] = {
      {both, {}, "Joined text"},
      {both, {1}, "Joined text"},
      {both, {1, 2}, "Second tagged"},
      {{span("Second", 72, 700, 1)}, {1}, "Second"},
      {both, {1, 3}, "Joined text\n\n\nplain"},
  };
  for (const auto& c : cases) {
    std::string content;
    for (std::uint32_t m : c.content) content += std::to_string(m) + " ";
    SCOPED_TRACE(content);
    EXPECT_EQ(write(c.spans, items, &index, true, c.content), c.want);
  }
}

// Keys the index suppresses (covered on a page that is not their text's
// anchor) stay unwritten even when no key of this page receives the text.
TEST(StructureText, SuppressedKeysStaySuppressed) {
  ActualTextIndex index;
  index.actual_text_covered.insert(MarkedContentKey::page(0, 5));
  index.actual_text_suppressed.insert(MarkedContentKey::page(0, 5));
  EXPECT_EQ(
      write({span("kept", 72, 700, 4), span("hidden", 72, 680, 5)}, {item(4), item(5)}, &index),
      "kept");
}

TEST(StructureText, ArtifactsAndEmptyPages) {
  auto artifact = span("12", 300, 40, 3);
  artifact.artifact_kind = ArtifactKind{};
  EXPECT_EQ(write({artifact}, {item(3)}, nullptr, false), "");
  EXPECT_EQ(write({artifact}, {item(3)}, nullptr, true), "12");
  EXPECT_EQ(write({}, {item(3)}), "");
}

TEST(StructureText, RightToLeftGroupsWriteRightToLeft) {
  const std::string a = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", b = "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";
  // Drawn left to right inside one group: written right to left.
  std::vector<TextSpan> spans{span(b, 60, 700, 0), span(a, 120, 700, 0)};
  const std::string text = write(spans, {item(0)});
  EXPECT_LT(text.find("\xD7\xA9"), text.find("\xD7\xA2"));
  EXPECT_TRUE(spans_are_rtl(spans));
  EXPECT_FALSE(spans_are_rtl({span(a + "x", 0, 0, 0)}));
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// An Arabic line whose harakat are zero-width spans over the letters.
TEST(StructureText, RightToLeftMarksAttachToTheNearestLetter) {
  const std::string beh = "\xD8\xA8", teh = "\xD8\xAA", fatha = "\xD9\x8E", kasra = "\xD9\x90";
  auto letters = span(beh + teh, 100, 700, 0);
  letters.bbox.width = 20;
  letters.advances = {10, 10};
  auto m1 = span(fatha, 102, 700, 0);
  m1.bbox.width = 0;
  auto m2 = span(kasra, 113, 700, 0);
  m2.bbox.width = 0;
  auto rebuilt = rebuild_rtl_lines({letters, m1, m2});
  ASSERT_EQ(rebuilt.size(), 1u);
  EXPECT_EQ(rebuilt[0].text, beh + fatha + teh + kasra);
  EXPECT_TRUE(rebuilt[0].advances.empty());
  // A mark exactly on the letters' left edge does not trigger the rebuild;
  // the group keeps its input order.
  m1.bbox.x = 100;
  m2.bbox.x = 100;
  auto kept = rebuild_rtl_lines({m1, letters, m2});
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].text, fatha);
  // Latin letters in the line keep it as drawn.
  m1.bbox.x = 102;
  auto latin = span("ab", 130, 700, 0);
  EXPECT_EQ(rebuild_rtl_lines({letters, m1, latin}).size(), 3u);
}

}  // namespace
}  // namespace vostrel::pdf
