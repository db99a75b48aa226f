/*
 * These tests pin how text extraction tracks its state: colour operators, resource lookups,
 * marked-content sections, and the order of right-to-left text. Most of them build a
 * TextExtractionState, drive it with operators or begin and end calls, and read its fields
 * afterwards. Excluded ink, placed PDF and hidden optional content are separate flags on that
 * state, and text_suppressed() answers from them. PDF objects are written as source text, and a
 * small in-memory document is built where a reference has to resolve. CaptureSink collects log
 * events, so message wording and the number of events are part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "capture_sink.h"
#include "pdf_builder.h"
#include "pdf_engine/color.h"
#include "pdf_engine/marked_content.h"
#include "pdf_engine/parser.h"
#include "pdf_engine/rtl.h"
#include "pdf_engine/text_state.h"

namespace vostrel::pdf {
namespace {

// The parse result is used without a check of its own, so callers must pass well-formed PDF
// syntax.
PdfObject obj(const std::string& text) { return std::get<0>(parse_object(text)).value; }

// The text must parse to a dictionary, because the view is dereferenced at once. Returning by
// value matters: the parsed object is a temporary that ends with this statement.
PdfDictionary dict(const std::string& text) { return *obj(text).dict_view(); }

// A document whose objects 3.. are the given bodies.
std::unique_ptr<PdfDocument> doc_with(const std::vector<std::string>& bodies) {
  testing::PdfBuilder b;
  // The catalog and an empty page tree take numbers 1 and 2, so the first body is written as 3 0 R
  // in the tests and the second as 4 0 R.
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  std::uint32_t n = 3;
  for (const auto& body : bodies) b.obj(n++, body);
  auto doc = from_bytes(b.finish());
  // ASSERT_TRUE would not compile here, since it needs a function returning void. EXPECT_TRUE
  // records the failure and goes on to the return.
  EXPECT_TRUE(doc.ok());
  return std::move(doc).value();
}

// ---- colour ----

TEST(TextColor, DeviceOperatorsAndExcludedInkFlag) {
  TextExtractionState st;
  // Raised by hand so that the check after the CMYK operator can see it being cleared.
  st.fill_is_excluded_ink = true;
  ASSERT_TRUE(apply_text_color_operator(st, op::SetFillCmyk{0, 0, 0, 1}));
  // The expected colour comes from the library's own conversion, so this pins that the operator
  // uses cmyk_to_rgb, not which values the conversion yields.
  const RgbFloat black = cmyk_to_rgb(0, 0, 0, 1);
  EXPECT_EQ(st.top().fill_rgb, (std::array<float, 3>{black.r, black.g, black.b}));
  EXPECT_FALSE(st.fill_is_excluded_ink);
  // rg keeps the CMYK values.
  ASSERT_TRUE(apply_text_color_operator(st, op::SetFillRgb{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(st.top().fill_rgb, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(st.top().fill_cmyk, (std::array<float, 4>{0, 0, 0, 1}));
  // Stroke operators never touch the excluded-ink flag.
  st.fill_is_excluded_ink = true;
  ASSERT_TRUE(apply_text_color_operator(st, op::SetStrokeGray{0.5f}));
  EXPECT_TRUE(st.fill_is_excluded_ink);
  EXPECT_EQ(st.top().stroke_rgb, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
  // A false return means the operator is not a colour operator.
  EXPECT_FALSE(apply_text_color_operator(st, op::MoveTo{1, 2}));
}

TEST(TextColor, ColorSpaceResetsToBlack) {
  TextExtractionState st;
  ASSERT_TRUE(apply_text_color_operator(st, op::SetFillGray{0.7f}));
  // Planted so that its absence later proves cs dropped it. The 0.7 gray set before serves the
  // same end, since a fresh colour could already be black.
  st.top().fill_cmyk = std::array<float, 4>{1, 1, 1, 1};
  ASSERT_TRUE(apply_text_color_operator(st, op::SetFillColorSpace{"DeviceGray"}));
  EXPECT_EQ(st.top().fill_rgb, (std::array<float, 3>{0, 0, 0}));
  EXPECT_FALSE(st.top().fill_cmyk.has_value());
}

// One row of the sc table: the space name in force, the operands, and the colour and log message
// expected from them.
struct ComponentCase {
  const char* space;
  std::vector<float> components;
  std::array<float, 3> rgb;  // expected; {-1,...} = unchanged
  const char* message;       // substring of the TRACE event of sc, "" for none
};

TEST(TextColor, ComponentTableOfSc) {
  // Each row starts from this colour, and no conversion in the table yields 0.25 gray, so finding
  // it afterwards means sc left the colour alone.
  const std::array<float, 3> kUnchanged{0.25f, 0.25f, 0.25f};
  const RgbFloat cmyk = cmyk_to_rgb(0.1f, 0.2f, 0.3f, 0.4f);
  // Lab divides the lightness by 100, so 50 gives 0.5. Separation inverts its tint, so 0.25 gives
  // 0.75. DeviceN with four components is read as CMYK, but with two it inverts the first, so 0.2
  // gives 0.8 and the 0.5 is ignored. A name or component count without a rule of its own falls
  // back on the count: one is gray, three are RGB, and two or none change nothing.
  const std::vector<ComponentCase> cases = {
      {"DeviceGray", {0.3f}, {0.3f, 0.3f, 0.3f}, ""},
      {"CalRGB", {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}, ""},
      {"DeviceCMYK", {0.1f, 0.2f, 0.3f, 0.4f}, {cmyk.r, cmyk.g, cmyk.b}, ""},
      {"Lab", {50, 0, 0}, {0.5f, 0.5f, 0.5f}, "Lab color space simplified to grayscale"},
      {"ICCBased", {0.1f, 0.2f}, kUnchanged, "ICCBased color space using simplified conversion"},
      {"ICCBased", {0.6f}, {0.6f, 0.6f, 0.6f}, "ICCBased color space using simplified conversion"},
      {"Separation", {0.25f}, {0.75f, 0.75f, 0.75f}, "Separation color space simplified to grayscale"},
      {"DeviceN", {0.1f, 0.2f, 0.3f, 0.4f}, {cmyk.r, cmyk.g, cmyk.b}, "DeviceN color space using simplified"},
      {"DeviceN", {0.2f, 0.5f}, {0.8f, 0.8f, 0.8f}, "DeviceN color space using simplified"},
      {"DeviceN", {}, kUnchanged, "Unknown fill color space DeviceN with 0 components"},
      // The operand of cs is compared, never the space it names.
      {"CS0", {0.5f}, {0.5f, 0.5f, 0.5f}, "Unknown fill color space CS0 with 1 components"},
      {"Separation", {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}, "Unknown fill color space Separation with 3"},
      {"Pattern", {0.1f, 0.2f}, kUnchanged, "Unknown fill color space Pattern with 2 components"},
  };
  for (const auto& c : cases) {
    // Not damage: a text colour is no extracted content; the note says which
    // colour stood in.
    testing::CaptureSink sink;
    TextExtractionState st;
    // Written directly, because going through cs would also reset the colour to black.
    st.top().fill_color_space = c.space;
    st.top().fill_rgb = kUnchanged;
    ASSERT_TRUE(apply_text_color_operator(st, op::SetFillColor{c.components}));
    EXPECT_EQ(st.top().fill_rgb, c.rgb) << c.space << " " << c.components.size();
    // An empty message demands complete silence, not just the absence of one text. Other rows must
    // log their message exactly once.
    if (*c.message == '\0') {
      EXPECT_TRUE(sink.events().empty()) << c.space;
    } else {
      EXPECT_EQ(sink.count(c.message), 1) << c.space << " " << c.components.size();
    }
  }
}

TEST(TextColor, ScnLogsOnlyTheFallbackAndPatternsKeepTheColour) {
  // Not damage: a text colour is no extracted content.
  testing::CaptureSink sink;
  TextExtractionState st;
  st.top().stroke_color_space = "Lab";
  ASSERT_TRUE(apply_text_color_operator(st, op::SetStrokeColorN{{50, 0, 0}, std::nullopt}));
  EXPECT_EQ(st.top().stroke_rgb, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
  // The conversion is the same as for SC, 50 to 0.5, but SCN does it silently. The SC call at the
  // end of this test logs it.
  EXPECT_TRUE(sink.events().empty());
  st.top().fill_rgb = {0.2f, 0.3f, 0.4f};
  // With a pattern name present the component 1 is not used as a colour, so the earlier fill stays
  // and only the message tells of the pattern.
  ASSERT_TRUE(apply_text_color_operator(st, op::SetFillColorN{{1}, std::string("P1")}));
  EXPECT_EQ(st.top().fill_rgb, (std::array<float, 3>{0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(sink.count("Pattern fill color not yet supported: P1"), 1);
  ASSERT_TRUE(apply_text_color_operator(st, op::SetStrokeColor{{50, 0, 0}}));
  EXPECT_EQ(sink.count("Lab stroke color space simplified to grayscale"), 1);
}

// ---- resources ----

TEST(TextResources, ExcludedInks) {
  // Object 3 holds only the colorant names, so that N2 below has to follow a reference to find
  // them.
  auto doc = doc_with({"[/Cyan /Spot1]"});
  TextExtractionState st;
  st.document = doc.get();
  st.resources = obj(
      "<< /ColorSpace << /S1 [/Separation /Spot1 /DeviceCMYK 0] /N1 [/DeviceN [/Cyan /Spot1] /DeviceCMYK 0] "
      "/N2 [/DeviceN 3 0 R /DeviceCMYK 0] /Bare [/Separation] /Idx [/Indexed /DeviceRGB 1 <00>] "
      "/Lost [/Separation 9 0 R /DeviceCMYK 0] >> >>");
  EXPECT_FALSE(is_excluded_ink(st, "S1"));  // empty set: inert
  st.excluded_inks = {"Spot1"};
  EXPECT_TRUE(is_excluded_ink(st, "S1"));
  // One matching colorant is enough for DeviceN: Spot1 is second in the list here, and Cyan, the
  // first, matches further down.
  EXPECT_TRUE(is_excluded_ink(st, "N1"));
  EXPECT_TRUE(is_excluded_ink(st, "N2"));
  // Bare has no colorant name, Idx is not an ink space, Lost points to an object the document does
  // not have, and Missing is not in the resources. Each gives a plain false rather than an error.
  EXPECT_FALSE(is_excluded_ink(st, "Bare"));
  EXPECT_FALSE(is_excluded_ink(st, "Idx"));
  EXPECT_FALSE(is_excluded_ink(st, "Lost"));
  EXPECT_FALSE(is_excluded_ink(st, "Missing"));
  st.excluded_inks = {"spot1"};
  EXPECT_FALSE(is_excluded_ink(st, "S1"));  // names are case-sensitive
  st.excluded_inks = {"Cyan"};
  EXPECT_TRUE(is_excluded_ink(st, "N1"));

  // cs sets the flag; sc keeps it; g clears it.
  st.excluded_inks = {"Spot1"};
  ASSERT_TRUE(apply_text_color_operator(st, op::SetFillColorSpace{"S1"}));
  EXPECT_TRUE(st.fill_is_excluded_ink);
  EXPECT_TRUE(st.text_suppressed());
  ASSERT_TRUE(apply_text_color_operator(st, op::SetFillColor{{1}}));
  EXPECT_TRUE(st.fill_is_excluded_ink);
  ASSERT_TRUE(apply_text_color_operator(st, op::SetFillGray{0}));
  EXPECT_FALSE(st.fill_is_excluded_ink);
}

TEST(TextResources, XObjectLookup) {
  auto doc = doc_with({"<< /Type /XObject /Subtype /Form /Length 0 >>\nstream\n\nendstream"});
  TextExtractionState st;
  st.document = doc.get();
  // The result has two layers: ok() says the lookup itself worked, and the inner optional says
  // whether a reference was found. Without resources the lookup succeeds and is empty.
  auto none = lookup_xobject_ref(st, "Fm");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  st.resources = obj("<< /XObject << /Fm 3 0 R /Direct << /Subtype /Form >> >> >>");
  // The earlier miss for the same name must not stick: once resources are set, Fm has to be found.
  auto fm = lookup_xobject_ref(st, "Fm");
  ASSERT_TRUE(fm.ok());
  EXPECT_EQ(*fm, (ObjectRef{3, 0}));
  auto direct = lookup_xobject_ref(st, "Direct");
  ASSERT_TRUE(direct.ok());
  EXPECT_FALSE(direct->has_value());  // only indirect XObjects are drawn
  // Both names have an entry, so Direct is recorded too although it yields no reference.
  EXPECT_EQ(st.xobject_refs.size(), 2u);
}

// Resources that read as nothing (a reference to a missing object) give no
// XObject and no excluded ink.
TEST(TextResources, UnreadableResourcesGiveNothing) {
  auto doc = doc_with({});
  TextExtractionState st;
  st.document = doc.get();
  st.resources = PdfObject::reference({40, 0});
  // With an empty set the answer would be false whatever the resources hold, so one ink is needed
  // for the check to mean anything.
  st.excluded_inks = {"Spot1"};
  EXPECT_FALSE(is_excluded_ink(st, "S1"));
  auto r = lookup_xobject_ref(st, "Fm");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
}

// ---- marked content ----

TEST(MarkedContent, McidNesting) {
  TextExtractionState st;
  begin_marked_content_props(st, "P", obj("<< /MCID 3 >>"));
  begin_marked_content_props(st, "Span", obj("<< /MCID 5 >>"));
  EXPECT_EQ(st.current_mcid, 5u);
  begin_marked_content_props(st, "Span", obj("<< /Lang (en) >>"));
  EXPECT_EQ(st.current_mcid, 5u);  // a section without MCID keeps the one in force
  // The first end closes the /Lang section and the second closes MCID 5, which brings back the 3
  // of the outer section.
  end_marked_content(st);
  end_marked_content(st);
  EXPECT_EQ(st.current_mcid, 3u);
  end_marked_content(st);
  EXPECT_FALSE(st.current_mcid.has_value());
  // Not damage: a stray EMC changes nothing, and says nothing either.
  testing::CaptureSink sink;
  end_marked_content(st);  // nothing open: nothing changes, nothing logged
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(st.marked_content.empty());
}

TEST(MarkedContent, McidRange) {
  // Not damage: the text is kept; an id no structure element can carry
  // names nothing, and the note says which was skipped.
  testing::CaptureSink sink(LogLevel::kWarn);
  // The largest 32-bit value is still a valid id; one more, and anything negative, is refused.
  EXPECT_EQ(mcid_to_u32(4294967295LL), 4294967295u);
  EXPECT_EQ(mcid_to_u32(0), 0u);
  EXPECT_FALSE(mcid_to_u32(-1).has_value());
  EXPECT_FALSE(mcid_to_u32(4294967296LL).has_value());
  // Only the two refused values log. This is an assertion because the next lines dereference the
  // event found, and it stands before the /MCID -1 section below, which is refused as well.
  ASSERT_EQ(sink.count("marked-content id is out of range, skipping"), 2);
  EXPECT_EQ(sink.find("out of range")->field("raw_mcid"), "-1");
  EXPECT_EQ(sink.find("out of range")->target, "nurvi_native_pdf::structure::parser");
  TextExtractionState st;
  // An id is already in force, so that an out-of-range MCID can be seen to act like a missing one:
  // the outer id is kept.
  st.current_mcid = 7;
  begin_marked_content_props(st, "P", obj("<< /MCID -1 >>"));
  EXPECT_EQ(st.current_mcid, 7u);
}

TEST(MarkedContent, ActualTextAndFlags) {
  TextExtractionState st;
  // The hex string is UTF-16BE behind its FEFF mark: 0066 and 0069 come out as "fi".
  begin_marked_content_props(st, "Span", obj("<< /ActualText <FEFF00660069> /E (exp) >>"));
  // The inner section has no ActualText, so the search below must go past the top of the stack to
  // the enclosing Span.
  begin_marked_content(st, "Artifact");
  MarkedContentEntry* at = st.marked_content.innermost_actual_text();
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->actual_text, "fi");
  EXPECT_EQ(at->tag, "Span");
  EXPECT_EQ(at->expansion, "exp");
  // The pointer refers to the stack entry itself, not to a copy. A later lookup must see the mark,
  // or the replacement text could be emitted again.
  at->actual_text_emitted = true;
  EXPECT_TRUE(st.marked_content.innermost_actual_text()->actual_text_emitted);
  EXPECT_TRUE(st.marked_content.top()->is_artifact);
  end_marked_content(st);
  end_marked_content(st);
  EXPECT_EQ(st.marked_content.innermost_actual_text(), nullptr);

  begin_marked_content(st, "PlacedPDF");
  EXPECT_TRUE(st.in_placed_pdf);
  EXPECT_TRUE(st.text_suppressed());
  // The option changes only the answer of text_suppressed(); in_placed_pdf goes on saying where
  // the text stands.
  st.keep_placed_pdf_text = true;
  EXPECT_FALSE(st.text_suppressed());
  end_marked_content(st);
  EXPECT_FALSE(st.in_placed_pdf);

  EXPECT_FALSE(st.reversed_chars_seen);
  begin_marked_content_props(st, "ReversedChars", obj("<< >>"));
  EXPECT_FALSE(st.reversed_chars_seen);  // only BMC sets it
  begin_marked_content(st, "ReversedChars");
  end_marked_content(st);
  end_marked_content(st);
  // This flag outlives its section: it is still set after both ends, unlike in_placed_pdf, which
  // its end clears.
  EXPECT_TRUE(st.reversed_chars_seen);
}

TEST(MarkedContent, ArtifactKinds) {
  struct Case {
    const char* props;
    std::optional<ArtifactKind> kind;
  };
  // Type names match without regard to case, as /PAGE and /BackGround show, but a string such as
  // (Page) is no name and gives no kind. /Watermark is recognised without a /Type, while
  // /PageNumber is not. An unknown /Type wins over a known /Subtype, so /Other with /Header gives
  // nothing.
  const std::vector<Case> cases = {
      {"<< /Type /Pagination /Subtype /Header >>", ArtifactKind::kPaginationHeader},
      {"<< /Type /Pagination /Subtype /Page >>", ArtifactKind::kPaginationPageNumber},
      {"<< /Type /Pagination >>", ArtifactKind::kPaginationOther},
      {"<< /Subtype /Watermark >>", ArtifactKind::kPaginationWatermark},
      {"<< /Subtype /PageNumber >>", std::nullopt},
      {"<< /Type /PAGE >>", ArtifactKind::kPage},
      {"<< /Type /Layout >>", ArtifactKind::kLayout},
      {"<< /Type /BackGround >>", ArtifactKind::kBackground},
      {"<< /Type (Page) >>", std::nullopt},
      {"<< /Type /Other /Subtype /Header >>", std::nullopt},
      {"<< >>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_artifact(dict(c.props)), c.kind) << c.props;
  EXPECT_STREQ(artifact_kind_name(ArtifactKind::kPaginationHeader), "Pagination(Header)");

  // An inner BMC artifact takes the kind of an enclosing BDC artifact.
  TextExtractionState st;
  begin_marked_content_props(st, "Artifact", obj("<< /Type /Pagination /Subtype /Footer >>"));
  begin_marked_content(st, "Artifact");
  // The inner entry's own kind stays empty; innermost_artifact_kind() finds the Footer by
  // searching outwards.
  EXPECT_FALSE(st.marked_content.top()->artifact_kind.has_value());
  EXPECT_EQ(st.marked_content.innermost_artifact_kind(), ArtifactKind::kPaginationFooter);
}

TEST(MarkedContent, OptionalContentHidesOnlyNamedGroups) {
  auto doc = doc_with({"<< /Type /OCG /Name (Layer1) >>"});
  TextExtractionState st;
  st.document = doc.get();
  // The chain is oc1, then object 3, then its /Name. The hidden set holds Layer1, the group's
  // name, not the resource name oc1.
  st.resources = obj("<< /Properties << /oc1 3 0 R >> >>");
  begin_marked_content_props(st, "OC", PdfObject::name("oc1"));
  EXPECT_FALSE(st.in_hidden_content);  // no hidden names: inert
  end_marked_content(st);
  st.hidden_oc_names = {"Layer1"};
  begin_marked_content_props(st, "OC", PdfObject::name("oc1"));
  EXPECT_TRUE(st.in_hidden_content);
  EXPECT_TRUE(st.text_suppressed());
  // A section opened inside a hidden one is hidden too, though it names no group itself.
  begin_marked_content(st, "Span");
  EXPECT_TRUE(st.in_hidden_content);
  end_marked_content(st);
  end_marked_content(st);
  EXPECT_FALSE(st.in_hidden_content);
  // The same name outside /OC hides nothing.
  begin_marked_content_props(st, "Span", PdfObject::name("oc1"));
  EXPECT_FALSE(st.in_hidden_content);
}

TEST(MarkedContent, VisibilityPoliciesAndExpressions) {
  // One /Name is a string and the other a name. The rows that hide both groups need both forms to
  // be read.
  auto doc = doc_with({"<< /Type /OCG /Name (g1) >>", "<< /Type /OCG /Name /g2 >>"});
  // With this set, object 3 (g1) is off and object 4 (g2) is on, which lets each policy give a
  // telling answer.
  const HiddenGroupNames hidden = {"g1"};
  const HiddenGroupNames both = {"g1", "g2"};
  const HiddenGroupNames none;
  struct Case {
    const char* props;
    const HiddenGroupNames* hidden;
    bool visible;
  };
  // Without /P one group that is on is enough: visible with g1 hidden, not with both. AllOff needs
  // both hidden, and AnyOff fails when none is. A missing or unresolvable group list leaves the
  // content visible. In the first /VE row, Or of off and on is true, and Not turns it to false.
  // With no operands, And is true, while Or and Not are false.
  const std::vector<Case> cases = {
      {"<< /Type /OCMD /OCGs [3 0 R 4 0 R] /P /AllOff >>", &hidden, false},
      {"<< /Type /OCMD /OCGs [3 0 R 4 0 R] /P /AllOff >>", &both, true},
      {"<< /Type /OCMD /OCGs [3 0 R 4 0 R] /P /AnyOff >>", &hidden, true},
      {"<< /Type /OCMD /OCGs [3 0 R 4 0 R] /P /AnyOff >>", &none, false},
      {"<< /Type /OCMD /OCGs [3 0 R 4 0 R] /P /AllOn >>", &hidden, false},
      {"<< /Type /OCMD /OCGs [3 0 R 4 0 R] >>", &hidden, true},
      {"<< /Type /OCMD /OCGs [3 0 R 4 0 R] >>", &both, false},
      {"<< /Type /OCMD /OCGs 3 0 R >>", &hidden, false},
      {"<< /Type /OCMD /OCGs [9 0 R] >>", &hidden, true},
      {"<< /Type /OCMD >>", &hidden, true},
      {"<< /Type /OCMD /VE [/Not [/Or 3 0 R 4 0 R]] >>", &hidden, false},
      {"<< /Type /OCMD /VE [/And] >>", &hidden, true},
      {"<< /Type /OCMD /VE [/Or] >>", &hidden, false},
      {"<< /Type /OCMD /VE [/Not] >>", &hidden, false},
      {"<< /Type /OCMD /VE [/And 3 0 R] >>", &hidden, false},
      {"<< /Name (g1) >>", &hidden, false},
      {"<< /Name /g2 >>", &hidden, true},
      {"<< /Name 5 >>", &hidden, true},
      {"<< /Foo 1 >>", &hidden, true},
      {"<< >>", &hidden, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_optional_content_visible(dict(c.props), *doc, *c.hidden), c.visible) << c.props;
  // The /VE value is depth 0: a group reached at depth 17 counts visible
  // unexamined; at depth 16 it is still examined.
  std::string at16 = "3 0 R", at17 = "3 0 R";
  // [/And x] has the value of x, so the wraps change only the depth. After 16 of them the hidden
  // g1 still decides and the result is false; the 17th puts it past the limit and the result is
  // true.
  for (int i = 0; i < 16; ++i) at16 = "[/And " + at16 + "]";
  for (int i = 0; i < 17; ++i) at17 = "[/And " + at17 + "]";
  EXPECT_FALSE(evaluate_visibility_expression(obj(at16), *doc, hidden, 0));
  EXPECT_TRUE(evaluate_visibility_expression(obj(at17), *doc, hidden, 0));
}

// Hostile nesting stays bounded and balanced.
TEST(MarkedContent, DeepNestingIsCapped) {
  TextExtractionState st;
  begin_marked_content_props(st, "P", obj("<< /MCID 1 >>"));
  for (int i = 0; i < 200000; ++i) begin_marked_content_props(st, "Span", obj("<< >>"));
  // Begins beyond the cap are not stored, but their ends must still be matched. If a surplus end
  // popped a stored entry, the 200000 ends below would close the outer P too, and its MCID 1 would
  // be lost.
  EXPECT_EQ(st.marked_content.held(), MarkedContentStack::kMaxDepth);
  EXPECT_EQ(st.current_mcid, 1u);
  for (int i = 0; i < 200000; ++i) end_marked_content(st);
  EXPECT_EQ(st.current_mcid, 1u);
  EXPECT_EQ(st.marked_content.held(), 1u);
  end_marked_content(st);
  EXPECT_TRUE(st.marked_content.empty());
}

// ---- right-to-left ----

std::vector<PlacedChar> letters(char32_t c, std::vector<float> xs) {
  std::vector<PlacedChar> out;
  for (float x : xs) out.emplace_back(c, x);
  return out;
}

TEST(Rtl, Verdicts) {
  // Three letters are too few for a verdict. With four, rising x means the text is stored in
  // visual order, and falling x means logical order.
  EXPECT_EQ(detect_rtl_visual_order(letters(0x05D0, {10, 20, 30})), RtlOrderVerdict::kUndetermined);
  EXPECT_EQ(detect_rtl_visual_order(letters(0x0628, {10, 20, 30, 40})), RtlOrderVerdict::kVisual);
  EXPECT_EQ(detect_rtl_visual_order(letters(0x0628, {40, 30, 20, 10})), RtlOrderVerdict::kLogical);
  // All steps rise, but by only 0.3 each, too little to count as movement.
  EXPECT_EQ(detect_rtl_visual_order(letters(0x0628, {10, 10.3f, 10.6f, 10.9f})), RtlOrderVerdict::kUndetermined);
  // 9 rising of 10 steps is not more than 90 %.
  EXPECT_EQ(detect_rtl_visual_order(letters(0x05D1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5})),
            RtlOrderVerdict::kUndetermined);
  EXPECT_EQ(detect_rtl_visual_order(letters(0x05D1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})), RtlOrderVerdict::kVisual);
  auto with_form = letters(0x0628, {10, 20, 30, 40});
  // A single Arabic presentation form withdraws the verdict: the x values still rise, and the same
  // four letters without it gave kVisual.
  with_form.emplace_back(0xFE8D, 50);
  EXPECT_EQ(detect_rtl_visual_order(with_form), RtlOrderVerdict::kUndetermined);
  // Latin letters do not count.
  EXPECT_EQ(detect_rtl_visual_order(letters(U'a', {10, 20, 30, 40})), RtlOrderVerdict::kUndetermined);
}

// The literals give storage order; an editor may display them differently. An invalid byte such as
// FF becomes U+FFFD and then moves like any other character, so here it ends up in front.
TEST(Rtl, ReorderVisualToLogical) {
  struct Case {
    const char* stored;
    const char* logical;
  };
  // Letters reverse, but a number moves as one piece, so 1,234 keeps its digits and comma, and 50%
  // and $5 keep their signs. A comma with no digit after it is not part of the number: "1," before
  // a letter turns into the letter, the comma and then the 1. Arabic-Indic digits keep their order
  // too.
  const std::vector<Case> cases = {
      {"גבא", "אבג"},
      {"1,234 גבא", "אבג 1,234"},
      {"1,א", "א,1"},
      {"", ""},
      {"ב 50% א", "א 50% ב"},
      {"$5 א", "א $5"},
      {"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4 \xD8\x8C\xD9\x85\xD9\x84\xD8\xA7\xD8\xB9\xD9\x84\xD8\xA7",
       "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85\xD8\x8C \xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4"},
      {"אב\xFF",
       "\xEF\xBF\xBD"
       "בא"},
  };
  for (const auto& c : cases) EXPECT_EQ(reorder_visual_to_logical(c.stored), c.logical) << c.stored;
}

// Left-to-right runs inside visually stored right-to-left text keep their
// letters in order; only the right-to-left runs and the run order reverse.
TEST(Rtl, ReorderKeepsLeftToRightRuns) {
  struct Case {
    const char* name;
    const char* stored;
    const char* logical;
  };
  // The space in "hello world" and the number in "Version 2" belong to the Latin run and move with
  // it, while 2024 between Arabic words is a run of its own. The combining accent must stay behind
  // its e. Text that is Latin throughout is a single run and comes back unchanged.
  const std::vector<Case> cases = {
      {"pure Arabic", "ملاعلاب ابحرم", "مرحبا بالعالم"},
      {"pure Hebrew", "םלוע םולש", "שלום עולם"},
      {"Arabic with a Latin phrase", "hello world ابحرم", "مرحبا hello world"},
      {"Arabic with digits", "انه 2024 ددعلا", "العدد 2024 هنا"},
      {"Hebrew with punctuation", "!םלוע ,םולש", "שלום, עולם!"},
      {"Latin word and its number", "השדח Version 2 הסרג", "גרסה Version 2 חדשה"},
      {"Latin with a combining mark", "cafe\xCC\x81 םולש", "שלום cafe\xCC\x81"},
      {"Latin only", "abc def", "abc def"},
  };
  for (const auto& c : cases) EXPECT_EQ(reorder_visual_to_logical(c.stored), c.logical) << c.name;
}

TEST(Rtl, ReorderRules) {
  // The arguments after the text are the verdict, a fallback and the invisible flag. The fallback
  // matters only for kUndetermined: kVisual reorders even when it is false, and kLogical keeps the
  // order even when it is true.
  EXPECT_EQ(reorder_rtl_text("גבא", RtlOrderVerdict::kVisual, false, false), "אבג");
  EXPECT_EQ(reorder_rtl_text("גבא", RtlOrderVerdict::kLogical, true, false), "גבא");
  EXPECT_EQ(reorder_rtl_text("גבא", RtlOrderVerdict::kUndetermined, true, false), "אבג");
  EXPECT_EQ(reorder_rtl_text("גבא", RtlOrderVerdict::kUndetermined, false, false), "גבא");
  // Invisible text keeps its order whatever the verdict.
  EXPECT_EQ(reorder_rtl_text("גבא", RtlOrderVerdict::kVisual, true, true), "גבא");
  EXPECT_EQ(reorder_rtl_text("גבא", RtlOrderVerdict::kUndetermined, true, true), "גבא");
  // Hebrew letters followed by a digit come back unchanged here, whereas reorder_visual_to_logical
  // would reverse the runs.
  EXPECT_EQ(reorder_line_bidi("\xD7\x90\xD7\x91 1"), "\xD7\x90\xD7\x91 1");
}

TEST(TextConfig, Defaults) {
  const TextExtractionConfig cfg;
  EXPECT_EQ(cfg.tj_threshold, -120.0f);
  EXPECT_EQ(cfg.margin_ratio, 0.1f);
  EXPECT_FALSE(cfg.adaptive_tj_threshold);
  EXPECT_FALSE(cfg.split_words);
  TextExtractionConfig split;
  split.split_words = true;
  // The state takes split_words over from the configuration when it is constructed.
  const TextExtractionState st(split);
  EXPECT_TRUE(st.word_split);
  EXPECT_TRUE(st.span_mode);
  // One graphics state exists from the start, which is why top() can be used on a new state before
  // any save.
  EXPECT_EQ(st.graphics_stack.held(), 1u);
  EXPECT_FALSE(st.text_suppressed());
}

}  // namespace
}  // namespace vostrel::pdf
