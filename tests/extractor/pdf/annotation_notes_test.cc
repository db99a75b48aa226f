/*
 * Builds small PDFs in memory whose pages carry chosen annotations, and checks which of them
 * become notes, with what text, and which diagnostics they leave. annotated() writes the file,
 * with annotations given inline or as numbered extra objects, and drawn_field() supplies the
 * objects for a form field's appearance. run() passes the pages in order to a single
 * AnnotationNotes, because its budgets carry over from page to page. It returns the note texts per
 * page and the diagnostics of the whole document, so each test compares plain strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/structured_pdf/annotation_notes.h"
#include "pdf_builder.h"

namespace vostrel::extractor::structured_pdf {
namespace {

namespace pdf = vostrel::pdf;
using pdf::testing::PdfBuilder;

// Pages 3.. each listing the /Annots given; objects from 20 on are extra.
std::string annotated(const std::vector<std::string>& annots_per_page,
                      const std::vector<std::pair<std::uint32_t, std::string>>& extra = {}) {
  PdfBuilder b;
  std::string kids;
  // Pages take the object numbers from 3 up, so two pages give "3 0 R 4 0 R ". With extra objects
  // starting at 20, there is room for 17 pages before the numbers collide.
  for (std::size_t i = 0; i < annots_per_page.size(); ++i) kids += std::to_string(3 + i) + " 0 R ";
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(annots_per_page.size()) + " >>");
  for (std::size_t i = 0; i < annots_per_page.size(); ++i) {
    b.obj(static_cast<std::uint32_t>(3 + i), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " +
                                                 annots_per_page[i] + " >>");
  }
  for (const auto& [n, body] : extra) b.obj(n, body);
  return b.finish();
}

// notes has one entry per page, empty when the page yields nothing, so an index is a page number
// counted from 0. codes covers the whole document.
struct NotesRun {
  std::vector<std::vector<std::string>> notes;  // per page
  std::vector<std::string> codes;
};

NotesRun run(const std::string& bytes, std::size_t pages, Limits limits = {},
             std::vector<Block> blocks = {}) {
  auto doc = pdf::from_bytes(bytes);
  EXPECT_TRUE(doc.ok());
  Document document = new_document();
  AnnotationNotes notes(limits);
  NotesRun r;
  for (std::size_t p = 0; p < pages; ++p) {
    Unit unit;
    unit.id = "page-" + std::to_string(p + 1);
    // The blocks must be in place before add_page_notes, which drops a note whose text the page
    // body already contains. Each page gets the same blocks.
    unit.blocks = blocks;
    notes.add_page_notes(**doc, p, unit, document);
    r.notes.emplace_back();
    for (const Block& n : unit.notes) {
      EXPECT_EQ(n.kind, "annotation");
      r.notes.back().push_back(n.text);
    }
  }
  // Joins code and unit id, as in "pdf_annotation_budget_exceeded@page-2"; a diagnostic without a
  // location ends in a bare "@".
  for (const auto& d : document.diagnostics) r.codes.push_back(d.code + "@" + d.location.value_or(""));
  return r;
}

TEST(AnnotationNotes, WhichAnnotationsSpeak) {
  std::vector<Block> blocks;
  blocks.emplace_back("paragraph", "Quarterly report for the board");
  // Of the twelve entries, four become notes and one a diagnostic. Object 20 is listed twice and
  // 28 differs from it only in spacing, so one note remains. 21 and 22 repeat body text once white
  // space is folded. /F 6 is 4 + 2, print and hidden, and the hidden bit silences 24, while /F 4
  // alone does not silence 25. 27 takes both name and value from its parent. The octal escape in
  // 29 is a control character, which gives the diagnostic instead of a note.
  const std::string bytes = annotated(
      {"/Annots [20 0 R 21 0 R 22 0 R 23 0 R 24 0 R 25 0 R 26 0 R 27 0 R 28 0 R 20 0 R 29 0 R 30 0 R]"},
      {
          {20, "<< /Subtype /Text /Contents (Check the totals) >>"},
          {21, "<< /Subtype /Text /Contents (Quarterly  report for\\nthe board) >>"},  // equals a paragraph
          {22, "<< /Subtype /Text /Contents (for the) >>"},                             // part of a block
          {23, "<< /Subtype /Link /Contents (a link) >>"},
          {24, "<< /Subtype /Text /F 6 /Contents (hidden) >>"},
          {25, "<< /Subtype /Text /F 4 /Contents (printed) >>"},
          {26, "<< /Subtype /Widget /T (city) /V (Seoul) >>"},
          {27, "<< /Subtype /Widget /Parent 31 0 R >>"},  // value on the parent, no own /T
          {28, "<< /Subtype /Text /Contents (Check  the totals) >>"},  // same note again
          {29, "<< /Subtype /Text /Contents (bad\\177) >>"},
          {30, "<< /Subtype /Popup /Contents (popup) >>"},
          {31, "<< /V (Busan) /T (town) >>"},
      });
  const NotesRun r = run(bytes, 1, {}, blocks);
  EXPECT_EQ(r.notes[0], (std::vector<std::string>{"Check the totals", "printed", "city: Seoul", "town: Busan"}));
  EXPECT_EQ(r.codes, (std::vector<std::string>{"pdf_annotation_extraction_failed@page-1"}));
}

TEST(AnnotationNotes, WidgetWithoutName) {
  // With no /T on the widget or a parent, the value stands alone, without a "name: " prefix.
  const NotesRun r = run(annotated({"/Annots [<< /Subtype /Widget /V (alone) >>]"}), 1);
  EXPECT_EQ(r.notes[0], (std::vector<std::string>{"alone"}));
}

// The appearance stream of a widget "name" showing `shown`, as object 40
// with its font 41.
std::vector<std::pair<std::uint32_t, std::string>> drawn_field(const std::string& shown) {
  const std::string content = "BT /Helv 12 Tf 2 6 Td " + shown + " ET";
  // /Length counts the content bytes only, without the line break before endstream, so it is
  // computed from the string and follows whatever is shown.
  return {{40, "<< /Subtype /Form /BBox [0 0 150 22] /Resources << /Font << /Helv 41 0 R >> >> /Length " +
                   std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"},
          {41, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
}

// A field without /V speaks through what its appearance draws; a value,
// when there is one, still wins over the drawing.
TEST(AnnotationNotes, FieldWithoutValueGivesItsAppearance) {
  struct Case {
    const char* name;
    std::string annot;
    std::string shown;
    std::vector<std::string> notes;
  };
  // /F 32 is the no-view flag: the drawing is then ignored, but a typed value still gives its
  // note. A drawing of spaces alone gives no note. In "no appearance" object 40 is in the file,
  // but the widget does not refer to it.
  const Case cases[] = {
      {"drawn only", "/T (Text9) /AP << /N 40 0 R >>", "(hello ) Tj 28 0 Td (world) Tj", {"Text9: hello world"}},
      {"value wins", "/T (Text9) /V (typed) /AP << /N 40 0 R >>", "(drawn) Tj", {"Text9: typed"}},
      {"blank drawing", "/T (Text9) /AP << /N 40 0 R >>", "(   ) Tj", {}},
      {"no appearance", "/T (Text9)", "(drawn) Tj", {}},
      {"appearance never shown", "/T (Text9) /F 32 /AP << /N 40 0 R >>", "(drawn) Tj", {}},
      {"value of an unshown field", "/T (Text9) /F 32 /V (typed) /AP << /N 40 0 R >>", "(drawn) Tj",
       {"Text9: typed"}},
      {"printed flag", "/T (Text9) /F 4 /AP << /N 40 0 R >>", "(drawn) Tj", {"Text9: drawn"}},
  };
  for (const Case& c : cases) {
    const NotesRun r = run(annotated({"/Annots [<< /Subtype /Widget " + c.annot + " >>]"}, drawn_field(c.shown)), 1);
    EXPECT_EQ(r.notes[0], c.notes) << c.name;
    EXPECT_TRUE(r.codes.empty()) << c.name;
  }
}

// A password field's value is a secret wherever it comes from: its own /V,
// an ancestor's, or what its appearance draws. Only text fields have the flag.
TEST(AnnotationNotes, PasswordFieldsAreMasked) {
  struct Case {
    const char* name;
    std::string annot;
    std::vector<std::string> notes;
  };
  // The password flag is bit 14, value 8192. 12290 is 8192 + 4096 + 2, so it has the bit and is
  // masked; 4096 alone lacks it and shows the value. The mask is eight asterisks for the six
  // letters of "secret", so it does not give away the length. A field with neither value nor
  // drawing gets no note, not even a mask.
  const Case cases[] = {
      {"own value", "/FT /Tx /Ff 8192 /T (pw) /V (secret)", {"pw: ********"}},
      {"flag among others", "/FT /Tx /Ff 12290 /T (pw) /V (secret)", {"pw: ********"}},
      {"type and flag inherited", "/Parent 50 0 R /T (pw) /V (secret)", {"pw: ********"}},
      {"value inherited", "/FT /Tx /Ff 8192 /Parent 51 0 R", {"login: ********"}},
      {"drawn only", "/FT /Tx /Ff 8192 /T (pw) /AP << /N 40 0 R >>", {"pw: ********"}},
      {"indirect flags", "/FT /Tx /Ff 52 0 R /T (pw) /V (secret)", {"pw: ********"}},
      {"no value, no drawing", "/FT /Tx /Ff 8192 /T (pw)", {}},
      {"plain text field", "/FT /Tx /Ff 4096 /T (pw) /V (secret)", {"pw: secret"}},
      {"choice field with bit 14", "/FT /Ch /Ff 8192 /T (pick) /V (secret)", {"pick: secret"}},
  };
  std::vector<std::pair<std::uint32_t, std::string>> extra = drawn_field("(secret) Tj");
  // Object 50 passes down type and flags, 51 a name and value, and 52 is a bare number that /Ff
  // reaches by reference.
  extra.push_back({50, "<< /FT /Tx /Ff 8192 >>"});
  extra.push_back({51, "<< /T (login) /V (secret) >>"});
  extra.push_back({52, "8192"});
  for (const Case& c : cases) {
    const NotesRun r = run(annotated({"/Annots [<< /Subtype /Widget " + c.annot + " >>]"}, extra), 1);
    EXPECT_EQ(r.notes[0], c.notes) << c.name;
  }
}

TEST(AnnotationNotes, BudgetsSpanTheDocument) {
  const std::string five = "/Annots [<< /Contents (a) >> << /Contents (b) >> << /Contents (c) >> "
                           "<< /Contents (d) >> << /Contents (e) >>]";
  Limits limits;
  // Page 1 uses up the 3 blocks with a, b and c. The count is not reset for page 2, which gets
  // nothing and still reports its own diagnostic.
  limits.max_blocks = 3;
  const NotesRun r = run(annotated({five, five}), 2, limits);
  EXPECT_EQ(r.notes[0], (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(r.notes[1].empty());
  EXPECT_EQ(r.codes, (std::vector<std::string>{"pdf_annotation_budget_exceeded@page-1",
                                               "pdf_annotation_budget_exceeded@page-2"}));
  Limits bytes;
  // Each note is one byte, so a and b fill the budget of 2. Page 2 is empty because of the budget
  // and not as a repeat, since repeats are dropped only within a page, as the last check shows.
  bytes.max_output_bytes = 2;
  const NotesRun b = run(annotated({five, five}), 2, bytes);
  EXPECT_EQ(b.notes[0], (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(b.notes[1].empty());
  EXPECT_EQ(b.codes, (std::vector<std::string>{"pdf_annotation_budget_exceeded@page-1",
                                               "pdf_annotation_budget_exceeded@page-2"}));
  // The same contents on two pages: one note each.
  const NotesRun same = run(annotated({"/Annots [<< /Contents (x) >>]", "/Annots [<< /Contents (x) >>]"}), 2);
  EXPECT_EQ(same.notes, (std::vector<std::vector<std::string>>{{"x"}, {"x"}}));
}

}  // namespace
}  // namespace vostrel::extractor::structured_pdf
