/*
 * Draws small content streams from one in-memory document and checks the text spans that Form
 * XObjects, optional content, ActualText and the large-stream route give. The stream tests share
 * one path: forms_document builds the document, page_state makes a state for page 0, and run_page
 * interprets the content and flushes the buffered run. A state points into its document, so the
 * document must outlive it. States made on one document share what that document caches, but each
 * starts with no spans and no recorded form placements.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "pdf_builder.h"
#include "pdf_engine/font_cache.h"
#include "pdf_engine/interpreter.h"
#include "pdf_engine/parser.h"

namespace vostrel::pdf {
namespace {

// /Length counts the data alone; the newline before endstream lies outside it, so "x" gives
// /Length 1.
std::string stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A page drawing a stamp whose font shares the page font's resource name, a
// self-drawing form, a clipped form and an optional-content section.
std::unique_ptr<PdfDocument> forms_document() {
  // /F1 is object 5 (Courier) in the page's resources but object 8 (Helvetica) in those of /Fm, so
  // a span's width tells where the name was looked up. Object 6 names itself as /Self, which makes
  // the recursion.
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> "
              "/XObject << /Fm 4 0 R /Self 6 0 R /Clip 7 0 R /Img 9 0 R /At 11 0 R >> /Properties << /oc1 10 0 R >> >> >>")
      .obj(4, stream("/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F1 8 0 R >> >>",
                     "BT /F1 10 Tf 1 0 0 1 100 100 Tm (Stamp) Tj ET"))
      .obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>")
      .obj(6, stream("/Type /XObject /Subtype /Form /Matrix [0.5 0 0 0.5 0 0] /Resources << /Font << /F1 5 0 R >> "
                     "/XObject << /Self 6 0 R >> >>",
                     "BT /F1 10 Tf (S) Tj ET /Self Do"))
      .obj(7, stream("/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /Font << /F1 5 0 R >> >>",
                     "BT /F1 10 Tf 1 0 0 1 10 10 Tm (in) Tj 1 0 0 1 300 300 Tm (out) Tj ET"))
      .obj(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .obj(9, stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                     "x"))
      .obj(10, "<< /Type /OCG /Name (Hidden layer) >>")
      .obj(11, stream("/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> >>",
                      "/P << /MCID 2 /ActualText (form) >> BDC BT /F1 10 Tf (f) Tj ET EMC"));
  auto doc = from_bytes(b.finish());
  // ASSERT macros return void and cannot be used in a helper with a result, so these helpers use
  // EXPECT.
  EXPECT_TRUE(doc.ok());
  return std::move(doc).value();
}

TextExtractionState page_state(PdfDocument& doc) {
  TextExtractionState st;
  st.document = &doc;
  auto page = get_page(doc, 0);
  EXPECT_TRUE(page.ok());
  st.resources = *page->dict_view()->get("Resources");
  // Fonts are loaded here because run_page only interprets content; F1 must already be in st.fonts
  // when the first Tf asks for it.
  EXPECT_TRUE(load_font_resource(doc, *st.resources, st.fonts).ok());
  return st;
}

struct Seen {
  std::string text;
  float width;
  ContentSource source;
};

std::vector<Seen> run_page(TextExtractionState& st, const std::string& content) {
  EXPECT_TRUE(process_content_stream(st, content).ok());
  // The last run can still be in the buffer when the content ends, and it joins st.spans only at
  // this flush.
  EXPECT_TRUE(flush_tj_span_buffer(st).ok());
  std::vector<Seen> out;
  for (const auto& s : st.spans) out.push_back({s.text, s.bbox.width, s.content_source});
  return out;
}

TEST(TextForms, StampRunsOnceInItsOwnFontAndThePageFontComesBack) {
  auto doc = forms_document();
  TextExtractionState st = page_state(*doc);
  // The second /Fm Do has the same CTM as the first, so it adds no span: three spans, not four.
  const auto spans = run_page(st, "BT /F1 10 Tf (page) Tj ET /Fm Do /Fm Do BT /F1 10 Tf (after) Tj ET");
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].text, "page");
  EXPECT_FLOAT_EQ(spans[0].width, 24);  // Courier: 4 × 6
  EXPECT_EQ(spans[1].text, "Stamp");
  // In thousandths of an em, S 667, t 278, a 556, m 833 and p 556 add up to 2890, which is 28.9 at
  // 10 pt.
  EXPECT_NEAR(spans[1].width, 28.9, 0.01);  // Helvetica widths, not Courier's 30
  EXPECT_EQ(spans[1].source, ContentSource(FormXObjectSource{{4, 0}}));
  EXPECT_EQ(spans[2].text, "after");
  EXPECT_FLOAT_EQ(spans[2].width, 30);  // the page's Courier again
  // The form put its own F1 in this map, so the page's entry must be back once the form ends.
  EXPECT_EQ(st.fonts.at("F1")->base_font, "Courier");
  EXPECT_EQ(st.graphics_stack.held(), 1u);

  // Placed at another CTM it runs again.
  TextExtractionState moved = page_state(*doc);
  const auto twice = run_page(moved, "/Fm Do 1 0 0 1 5 5 cm /Fm Do");
  EXPECT_EQ(twice.size(), 2u);
}

TEST(TextForms, SpanCacheReplaysWithFreshSequenceNumbers) {
  auto doc = forms_document();
  TextExtractionState first = page_state(*doc);
  // Run only to fill the cache. The next state shares nothing with this one but the document, so a
  // replay has to come from there.
  run_page(first, "/Fm Do");
  TextExtractionState second = page_state(*doc);
  const auto spans = run_page(second, "BT /F1 10 Tf (x) Tj ET /Fm Do");
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[1].text, "Stamp");
  // The stamp was the first span of the run that filled the cache; replayed after "x" it must be
  // numbered 1, not keep its old number.
  EXPECT_EQ(second.spans[1].sequence, 1u);
  // Inside a section with an MCID the cache is not used: the MCID reaches the form's span.
  TextExtractionState marked = page_state(*doc);
  run_page(marked, "/P << /MCID 3 >> BDC /Fm Do EMC");
  ASSERT_EQ(marked.spans.size(), 1u);
  EXPECT_EQ(marked.spans[0].mcid, 3u);
}

// Each level shows one S before drawing itself again, so the span count is the number of levels
// run. The scale halves from 0.5 to about 0.001 at the tenth level, and no two levels share a
// placement key, so the depth limit ends the recursion, not the check for repeated placements.
TEST(TextForms, SelfDrawingFormsEnd) {
  auto doc = forms_document();
  TextExtractionState st = page_state(*doc);
  const auto spans = run_page(st, "/Self Do");
  // A scaling /Matrix makes each level a new placement: ten levels run.
  EXPECT_EQ(spans.size(), kMaxTextFormDepth);
  // The depth must unwind fully, or later forms drawn with this state would meet the limit too
  // soon.
  EXPECT_EQ(st.form_depth, 0u);
}

TEST(TextForms, BBoxClipsAndImagesAreSkipped) {
  auto doc = forms_document();
  TextExtractionState st = page_state(*doc);
  // "in" starts at (10, 10), inside the form's 50 by 50 box, and "out" at (300, 300), outside it.
  // The image comes first, so skipping it must not stop the form after it.
  const auto spans = run_page(st, "/Img Do /Clip Do");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].text, "in");
}

TEST(TextForms, OptionalContentHiddenOnlyWhenNamed) {
  auto doc = forms_document();
  const std::string content = "/OC /oc1 BDC BT /F1 10 Tf (secret) Tj ET EMC BT /F1 10 Tf (shown) Tj ET";
  TextExtractionState open = page_state(*doc);
  EXPECT_EQ(run_page(open, content).size(), 2u);
  TextExtractionState hiding = page_state(*doc);
  // Layers are hidden by the /Name of their group: /oc1 leads through /Properties to object 10,
  // whose name is matched here. The resource name oc1 plays no part.
  hiding.hidden_oc_names = {"Hidden layer"};
  const auto spans = run_page(hiding, content);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].text, "shown");
}

// The MCIDs whose own properties carried the /ActualText put into the spans,
// of the page's content only: a form numbers its marked content apart.
TEST(TextForms, ActualTextMcidsOfThePageContent) {
  auto doc = forms_document();
  using Set = std::unordered_set<std::uint32_t>;
  // An MCID is wanted only if its own properties hold the /ActualText and the text was really put
  // in a span. So 3 is left out when a nested /Span carries the text, 5 when its section shows
  // nothing, and 6 when its layer is hidden. In the last case the form's MCID 2 stays out though
  // its text "form" comes first.
  const struct {
    const char* content;
    bool hide;
    Set want;
    const char* first_text;
  } cases[] = {
      {"/P << /MCID 3 /ActualText (fi) >> BDC BT /F1 10 Tf (f) Tj (i) Tj ET EMC", false, {3}, "fi"},
      {"/P << /MCID 3 >> BDC /Span << /ActualText (fi) >> BDC BT /F1 10 Tf (f) Tj ET EMC EMC", false, {}, "fi"},
      {"/P << /MCID 5 /ActualText (x) >> BDC EMC BT /F1 10 Tf (y) Tj ET", false, {}, "y"},
      {"/OC /oc1 BDC /P << /MCID 6 /ActualText (x) >> BDC BT /F1 10 Tf (s) Tj ET EMC EMC BT /F1 10 Tf (t) Tj ET", true, {}, "t"},
      {"/OC /oc1 BDC /P << /MCID 6 /ActualText (x) >> BDC BT /F1 10 Tf (s) Tj ET EMC EMC", false, {6}, "x"},
      {"/At Do /P << /MCID 4 /ActualText (z) >> BDC BT /F1 10 Tf [(a) 5 (b)] TJ ET EMC", false, {4}, "form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // The MCID set gathers in the state, so each case needs a new one.
    TextExtractionState st = page_state(*doc);
    if (c.hide) st.hidden_oc_names = {"Hidden layer"};
    const auto spans = run_page(st, c.content);
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans.front().text, c.first_text);
    EXPECT_EQ(st.actual_text_mcids, c.want);
  }
}

// Over a megabyte of paths with text after them and a Form at the end, each in
// a section opened well before it: the large-stream plan gives the spans of
// the whole parse, the hidden section's text dropped and the stamp drawn in
// its own font under the MCID of its section.
TEST(TextForms, LargeStreamPlanMatchesWholeParse) {
  auto doc = forms_document();
  // Three copies of this block make about 1.2 million bytes with no text operator in them.
  std::string paths;
  while (paths.size() < 400000) paths += "10 10 m 200 200 l 30 40 l h S\n";
  const std::string content =
      "/OC /oc1 BDC\n" + paths + "BT /F1 10 Tf 1 0 0 1 10 10 Tm (secret) Tj ET\nEMC\n" + paths +
      "BT /F1 10 Tf 1 0 0 1 10 30 Tm (shown) Tj ET\n/P << /MCID 4 >> BDC\n" + paths +
      "q 1 0 0 1 5 5 cm /Fm Do Q\nEMC\n";
  // Below this size the first run would not take the plan route, and the comparison would prove
  // nothing.
  ASSERT_GT(content.size(), kLargeContentStreamBytes);
  TextExtractionState planned = page_state(*doc);
  planned.hidden_oc_names = {"Hidden layer"};
  const auto a = run_page(planned, content);
  TextExtractionState full = page_state(*doc);
  full.hidden_oc_names = {"Hidden layer"};
  full.excluded_inks = {"NoSuchInk"};  // forces the whole parse
  const auto b = run_page(full, content);
  // The whole parse is checked against literal texts first, so that two runs wrong in the same way
  // cannot pass as equal.
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].text, "shown");
  EXPECT_EQ(b[1].text, "Stamp");
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].text, b[i].text) << i;
    EXPECT_EQ(a[i].width, b[i].width) << i;
    EXPECT_EQ(planned.spans[i].bbox, full.spans[i].bbox) << i;
    EXPECT_EQ(planned.spans[i].mcid, full.spans[i].mcid) << i;
  }
  EXPECT_EQ(full.spans[1].mcid, std::optional<std::uint32_t>{4});
}

TEST(TextForms, FormHelpers) {
  const auto d = [](const char* t) { return *std::get<0>(parse_object(t)).value.dict_view(); };
  // Entries that are missing or not numbers keep their identity value: here f stays 0, and below
  // /a gives a = 1 while d, e and f stay 1, 0, 0.
  EXPECT_EQ(read_form_matrix(d("<< /Matrix [2 0 0 2 5] >>")), (Matrix{2, 0, 0, 2, 5, 0}));
  EXPECT_EQ(read_form_matrix(d("<< /Matrix [/a 1 1] >>")), (Matrix{1, 1, 1, 1, 0, 0}));
  // Corners may come in any order; the result is least x, least y, greatest x, greatest y.
  EXPECT_EQ(read_form_bbox(d("<< /BBox [10 20 0 5] >>")), (std::array<float, 4>{0, 5, 10, 20}));
  // Unlike a matrix, a short box is not filled up: three numbers give no box.
  EXPECT_FALSE(read_form_bbox(d("<< /BBox [0 0 1] >>")).has_value());
  // Keys round to thousandths: 100.0001 and 100.0004 both become 100.000, while 0.0004 goes to 0
  // and 0.0006 to 0.001.
  EXPECT_EQ(form_placement_key({1, 0}, {100.0001f, 0, 0, 1, 0, 0}), form_placement_key({1, 0}, {100.0004f, 0, 0, 1, 0, 0}));
  EXPECT_NE(form_placement_key({1, 0}, {0.0004f, 0, 0, 1, 0, 0}), form_placement_key({1, 0}, {0.0006f, 0, 0, 1, 0, 0}));
  EXPECT_TRUE(has_text_or_xobject_operators("q /X Do Q"));
  // Operators match as whole tokens, so names that begin with BT or Do do not count, and neither
  // does Tf, which shows nothing.
  EXPECT_FALSE(has_text_or_xobject_operators("/BTX 1 Tf /Dox 2 w"));
  EXPECT_FALSE(has_text_or_xobject_operators("B"));
  auto doc = forms_document();
  EXPECT_EQ(*page_media_box(*doc, 0), (std::array<float, 4>{0, 0, 600, 800}));
}

}  // namespace
}  // namespace vostrel::pdf
