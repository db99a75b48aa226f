// Tiling-pattern fills: which patterns are handled, the nesting limit, and
// the renderer's tables and ink surfaces restored after a cell renders.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdf_builder.h"
#include "pdf_engine/canvas.h"
#include "pdf_engine/document.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/painters.h"
#include "pdf_engine/parser.h"
#include "pdf_engine/tiling_cell.h"

namespace vostrel::pdf {
namespace {

// A failed parse is recorded without stopping the test and comes back as null, so callers assert
// the pointer before they dereference it.
std::unique_ptr<PdfDocument> doc_with(const std::vector<std::pair<std::uint32_t, std::string>>& objects) {
  auto doc = from_bytes(testing::objects_pdf(objects));
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::move(doc).value() : nullptr;
}

// The length is computed from the content, here 12 bytes, so the drawing can be edited without
// breaking the stream. The content fills a 5 x 5 square and sets no colour; in a 10 x 10 /BBox it
// covers a quarter of the cell.
std::string pattern_stream(const std::string& entries) {
  const std::string content = "0 0 5 5 re f";
  return "<< /PatternType 1 " + entries + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
         "\nendstream";
}

PdfObject obj(const std::string& text) {
  auto r = parse_object(text);
  const auto* ok = parsed_ok(r);
  EXPECT_NE(ok, nullptr) << text;
  return ok ? ok->value : PdfObject();
}

// The two values are kept apart because a pattern can count as handled and still leave the target
// untouched.
struct Fill {
  PdfResult<bool> result = false;
  bool painted = false;
};

// Each call paints a 20 x 20 square on a pixmap of its own, so cases never see each other's
// pixels. The renderer belongs to the caller, who can set its state before the fill and inspect it
// afterwards.
Fill fill_with(PdfDocument& doc, PageRenderer& renderer, const std::string& name, const Matrix& device) {
  auto target = Pixmap::create(20, 20);
  EXPECT_TRUE(target.ok());
  Path path;
  path.move_to(0, 0);
  path.line_to(20, 0);
  path.line_to(20, 20);
  path.line_to(0, 20);
  path.close();
  GraphicsState state;
  state.fill_color_space = "Pattern";
  state.fill_pattern = name;
  // This dictionary is the same for every test, so a name resolves only if the test's document
  // defines that object number.
  const PdfObject resources = obj("<< /Pattern << /P1 3 0 R /P2 4 0 R /Big 5 0 R /Shade 6 0 R /NoBox 7 0 R >> >>");
  Fill out;
  out.result = render_tiling_pattern(renderer, target.value(), path, Matrix{1, 0, 0, 1, 0, 0}, device,
                                     FillRule::kNonZero, nullptr, state, doc, 0, resources);
  // One non-zero byte counts as paint, which relies on a new pixmap being all zero.
  for (const std::uint8_t b : target.value().bytes()) out.painted = out.painted || b != 0;
  return out;
}

TEST(TilingPattern, HandledOrNot) {
  auto doc = doc_with({
      {3, pattern_stream("/PaintType 1 /BBox [0 0 10 10]")},
      {4, pattern_stream("/PaintType 2 /BBox [0 0 10 10] /XStep 0")},
      {5, pattern_stream("/PaintType 1 /BBox [0 0 5000 10]")},
      {6, "<< /PatternType 2 /Shading << >> >>"},
      {7, pattern_stream("/PaintType 1")},
  });
  ASSERT_TRUE(doc);
  PageRenderer renderer{RenderOptions{}};
  const Matrix id{1, 0, 0, 1, 0, 0};
  const struct {
    const char* name;
    bool handled;
  } cases[] = {
      {"P1", true},      // a coloured cell: rendered, then tiled or found empty
      {"P2", true},      // uncoloured with XStep 0: the average colour
      {"Big", false},    // a cell 5000 pixels wide
      {"Shade", false},  // PatternType 2
      {"NoBox", true},   // no /BBox: unusable, so nothing is painted
      {"Missing", false},
  };
  for (const auto& c : cases) {
    Fill f = fill_with(*doc, renderer, c.name, id);
    // Declining a pattern is not an error: the result is ok and holds false.
    ASSERT_TRUE(f.result.ok()) << c.name;
    EXPECT_EQ(f.result.value(), c.handled) << c.name;
  }
  EXPECT_FALSE(fill_with(*doc, renderer, "NoBox", id).painted);
  // A path wholly off the page is handled without drawing.
  Fill off = fill_with(*doc, renderer, "P2", Matrix{1, 0, 0, 1, 500, 500});
  // The offset moves the path to 500..520, far outside the 20-pixel target.
  ASSERT_TRUE(off.result.ok());
  EXPECT_TRUE(off.result.value());
  EXPECT_FALSE(off.painted);
}

// Past the nesting limit a pattern paints nothing (the plain paint would
// blacken the area).
TEST(TilingPattern, NestingLimitPaintsNothing) {
  auto doc = doc_with({{3, pattern_stream("/PaintType 1 /BBox [0 0 10 10]")}});
  ASSERT_TRUE(doc);
  PageRenderer renderer{RenderOptions{}};
  // Starting at the limit makes a single fill enough, with no need for a chain of nested patterns.
  renderer.pattern_depth = kMaxPatternNesting;
  Fill f = fill_with(*doc, renderer, "P1", Matrix{1, 0, 0, 1, 0, 0});
  ASSERT_TRUE(f.result.ok());
  EXPECT_TRUE(f.result.value());
  EXPECT_FALSE(f.painted);
  // The refused fill must leave the counter as it found it.
  EXPECT_EQ(renderer.pattern_depth, static_cast<std::uint32_t>(kMaxPatternNesting));
}

TEST(TilingPattern, RendererStateIsRestored) {
  // CS0 exists only in the cell's own resources, so finding it in the renderer's table later would
  // mean it leaked.
  auto doc = doc_with({{3, pattern_stream("/PaintType 1 /BBox [0 0 10 10] /Resources << /ColorSpace << /CS0 /DeviceRGB >> >>")}});
  ASSERT_TRUE(doc);
  PageRenderer renderer{RenderOptions{}};
  renderer.color_spaces["Page"] = PdfObject::name("DeviceGray");
  SurfaceRecord surface;
  surface.width = 20;
  surface.height = 20;
  // The filler 7 is non-zero so that a cleared buffer would show up as well as an overwritten one.
  surface.cmyk_canvas.assign(20 * 20 * 4, 7);
  renderer.surface = surface;
  Fill f = fill_with(*doc, renderer, "P1", Matrix{1, 0, 0, 1, 0, 0});
  ASSERT_TRUE(f.result.ok());
  EXPECT_EQ(renderer.pattern_depth, 0u);
  // The size check catches an added CS0, the lookup below a lost Page.
  ASSERT_EQ(renderer.color_spaces.size(), 1u);
  EXPECT_EQ(renderer.color_spaces.count("Page"), 1u);
  // Comparing whole vectors checks the length, 1600 bytes, along with the contents.
  EXPECT_EQ(renderer.surface->cmyk_canvas, std::vector<std::uint8_t>(20 * 20 * 4, 7));
}

}  // namespace
}  // namespace vostrel::pdf
