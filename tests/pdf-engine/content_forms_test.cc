/*
 * Checks that the names a content stream paints with Do are read in order, and that the form walk,
 * given those names, the resources that resolve them and the same name reader for the forms' own
 * content, collects the inks used.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_builder.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/page_resources.h"
#include "pdf_engine/parser.h"

namespace vostrel::pdf {
namespace {

TEST(ContentForms, DoNamesInStreamOrder) {
  // /C replaces /B before Do runs, and the Do in the comment, the string and the inline image data
  // does not count, which leaves A, C and F.
  auto names = parse_do_names("/A Do q /B /C Do Q % /Fake Do\n(/D Do) Tj BI ID /E Do EI /F Do");
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<std::string>{"A", "C", "F"}));
}

// An ink used only inside a form drawn by another form is found through the
// content parser.
TEST(ContentForms, WalkFindsInksOfNestedForms) {
  using testing::PdfBuilder;
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [] /Count 0 >>")
      .obj(4, "<< /Type /XObject /Subtype /Form /Resources << /XObject << /Inner 5 0 R /Unused 6 0 R >> >> "
              "/Length 31 >>\nstream\n% /Unused Do\nq /Inner Do Q 0 0 m\nendstream")
      .obj(5, "<< /Type /XObject /Subtype /Form /Resources << /ColorSpace << /S [/Separation /Gold /DeviceCMYK 0] >> >> "
              "/Length 9 >>\nstream\n/S cs 1 sc\nendstream")
      .obj(6, "<< /Type /XObject /Subtype /Form /Resources << /ColorSpace << /S [/Separation /Silver /DeviceCMYK 0] >> >> "
              "/Length 0 >>\nstream\n\nendstream");
  auto doc = from_bytes(b.finish());
  ASSERT_TRUE(doc.ok());
  auto page_names = parse_do_names("BT (x) Tj ET /Fm Do");
  ASSERT_TRUE(page_names.ok());
  // /Fm leads to object 4, whose content draws /Inner, object 5, with Gold. /Unused is named only
  // in a comment, so Silver must stay out.
  const auto resources = std::get<0>(parse_object("<< /XObject << /Fm 4 0 R >> >>")).value;
  std::vector<std::string> inks;
  ASSERT_TRUE(walk_form_xobjects(**doc, *page_names, resources, inks, parse_do_names).ok());
  EXPECT_EQ(inks, (std::vector<std::string>{"Gold"}));
}

}  // namespace
}  // namespace vostrel::pdf
