// Pages of tests/fixtures/pdf-engine/rendering (made by make_fixtures.py,
// peer_fidelity) that the renderer once drew unlike both reference
// renderers, read as pixels at 72 dpi where the file fixes the colour.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "pdf_builder.h"
#include "pdf_engine/document.h"
#include "pdf_engine/page_renderer.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

using Rgb = std::array<int, 3>;

struct Probe {
  double x, y;  // page points, y counted down from the top
  Rgb want;
};

struct Case {
  const char* file;
  std::array<Probe, 3> probes;
};

RenderedPage render_fixture(const std::string& name, bool annotations = false) {
  auto doc = from_bytes(vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-engine" / "rendering" / name));
  EXPECT_TRUE(doc.ok()) << name;
  if (!doc.ok()) return {};
  RenderOptions options;
  options.dpi = 72;
  options.format = RenderFormat::kRgba;
  options.background = std::array<float, 4>{1, 1, 1, 1};
  options.annotations = annotations;
  PageRenderer renderer(options);
  auto rendered = render_page(renderer, 0, **doc);
  EXPECT_TRUE(rendered.ok()) << name << ": " << (rendered.ok() ? "" : rendered.error().message());
  return rendered.ok() ? std::move(rendered).value() : RenderedPage{};
}

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kBlack{0, 0, 0};

TEST(PeerFidelity, PagesDrawTheColoursTheirFilesFix) {
  const Case cases[] = {
      // The clip marked before its path is built is that path, not nothing.
      {"clip-before-path.pdf", {{{50, 50, kBlue}, {10, 10, kWhite}, {90, 50, kWhite}}}},
      // The soft mask shapes the composited group: white at 25% over black.
      {"masked-group-form.pdf", {{{50, 50, {191, 191, 255}}, {5, 5, {191, 191, 255}}, {95, 95, {191, 191, 255}}}}},
      // The palette entry through the DeviceN transform, as the fill beside it.
      {"indexed-devicen-image.pdf", {{{75, 50, {0x6d, 0x6b, 0xa6}}, {25, 50, {0x6d, 0x6b, 0xa6}}, {95, 5, {0x6d, 0x6b, 0xa6}}}}},
      // The embedded bar glyph, not an installed face's letter: picked by
      // code through the (3,0) cmap of a symbolic font, and through the
      // (1,0) one where the (3,1) table is a byte-pair one.
      {"symbolic-truetype-codes.pdf", {{{30, 55, kBlack}, {55, 55, kBlack}, {30, 30, kWhite}}}},
      {"truetype-format2-cmap.pdf", {{{15, 55, kBlack}, {55, 55, kBlack}, {30, 30, kWhite}}}},
      // The encoding's glyph for the code, not the ToUnicode text's letter.
      {"truetype-encoding-glyph.pdf", {{{15, 55, kBlack}, {55, 55, kBlack}, {30, 30, kWhite}}}},
      // A code outside /Widths advances by /MissingWidth.
      {"missing-width-given.pdf", {{{15, 58, kBlack}, {35, 58, kWhite}, {55, 58, kBlack}}}},
  };
  for (const Case& c : cases) {
    const RenderedPage page = render_fixture(c.file);
    ASSERT_EQ(page.width, 100u) << c.file;
    ASSERT_EQ(page.height, 100u) << c.file;
    for (const Probe& p : c.probes) {
      const std::size_t i = (static_cast<std::size_t>(p.y) * page.width + static_cast<std::size_t>(p.x)) * 4;
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_LE(std::abs(int{page.bytes[i + k]} - p.want[k]), 3)
            << c.file << " at (" << p.x << ", " << p.y << ") channel " << k << ": " << int{page.bytes[i + k]};
      }
    }
  }
}

Rgb rgb_at(const RenderedPage& page, std::size_t x, std::size_t y) {
  const std::size_t i = (y * page.width + x) * 4;
  return {page.bytes[i], page.bytes[i + 1], page.bytes[i + 2]};
}

// Appearances fitted to their rectangles only when the options ask for
// them; the hidden one never, the state dictionary's entry by /AS.
TEST(PeerFidelity, AnnotationAppearancesPaintWhenAsked) {
  const RenderedPage shown = render_fixture("annotation-appearances.pdf", true);
  ASSERT_EQ(shown.width, 100u);
  EXPECT_EQ(rgb_at(shown, 40, 60), kBlue);
  EXPECT_EQ(rgb_at(shown, 21, 79), kBlue);
  EXPECT_EQ(rgb_at(shown, 18, 60), kWhite);
  EXPECT_EQ(rgb_at(shown, 75, 25), kWhite);
  EXPECT_EQ(rgb_at(shown, 10, 90), (Rgb{0, 255, 0}));
  const RenderedPage plain = render_fixture("annotation-appearances.pdf", false);
  ASSERT_EQ(plain.width, 100u);
  EXPECT_EQ(rgb_at(plain, 40, 60), kWhite);
  EXPECT_EQ(rgb_at(plain, 10, 90), kWhite);
}

// A simple font without widths advances by the installed face's glyphs:
// four i stay in the left part of the page, none past x 60.
TEST(PeerFidelity, FontWithoutWidthsAdvancesByItsFace) {
  const RenderedPage page = render_fixture("widthless-font.pdf");
  ASSERT_EQ(page.width, 100u);
  std::size_t left = 0, right = 0;
  for (std::size_t y = 0; y < page.height; ++y)
    for (std::size_t x = 0; x < page.width; ++x)
      if (rgb_at(page, x, y)[0] < 128) ++(x < 60 ? left : right);
  EXPECT_GT(left, 0u);
  EXPECT_EQ(right, 0u);
}

// A code that /Widths leave out, in a font whose descriptor names no
// width, advances by nothing: i, j, i all lie left of x 30 (at a guessed
// width the second i stood past x 45).
TEST(PeerFidelity, CodeOutsideWidthsAdvancesByNothing) {
  const RenderedPage page = render_fixture("uncovered-code-width.pdf");
  ASSERT_EQ(page.width, 100u);
  std::size_t left = 0, right = 0;
  for (std::size_t y = 0; y < page.height; ++y)
    for (std::size_t x = 0; x < page.width; ++x)
      if (rgb_at(page, x, y)[0] < 128) ++(x < 30 ? left : right);
  EXPECT_GT(left, 0u);
  EXPECT_EQ(right, 0u);
}

// An axial shading under a skewed matrix keeps its colour along the mapped
// lines x = const of shading space: pixel (px, row) is page point
// (px + 0.5, 199.5 - row), whose shading x is ((X - 100) + 0.3 (Y - 20)) / 1.15.
TEST(PeerFidelity, SkewedAxialShadingFollowsShadingSpace) {
  const RenderedPage page = render_fixture("axial-skew.pdf");
  ASSERT_EQ(page.width, 200u);
  struct Probe {
    std::size_t x, y;
    std::array<int, 3> want;
  };
  const Probe probes[] = {{100, 10, {141, 0, 114}}, {160, 50, {35, 0, 220}}, {140, 100, {112, 0, 143}},
                          {60, 150, {255, 0, 0}}};
  for (const Probe& p : probes) {
    const auto got = rgb_at(page, p.x, p.y);
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_NEAR(int{got[k]}, p.want[k], 3) << p.x << "," << p.y << " channel " << k;
  }
}

// An embedded OpenType CFF program of a CIDFontType0 font draws its CIDs
// even where no ToUnicode map gives them text; nothing is reported lost.
TEST(PeerFidelity, CidKeyedOpenTypeDrawsCodesWithoutText) {
  const RenderedPage page = render_fixture("opentype-cid-no-text.pdf");
  ASSERT_EQ(page.width, 150u);
  std::size_t dark = 0;
  for (std::size_t y = 0; y < page.height; ++y)
    for (std::size_t x = 0; x < page.width; ++x)
      if (rgb_at(page, x, y)[0] < 128) ++dark;
  EXPECT_GT(dark, 200u);
  EXPECT_TRUE(page.omissions.empty());
}

std::string stream_object(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// What the picture leaves out is listed once a page, however often it is
// met: a pattern whose cell paints the pattern itself, filled twice, and an
// image whose data cannot be decoded, drawn twice.
TEST(RenderOmissions, EachKindOncePerPage) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"plain fill", "0 0 1 rg 0 0 50 50 re f", {}},
      {"pattern and image", "/Pattern cs /P1 scn 0 0 50 50 re f 50 50 50 50 re f /Im1 Do /Im1 Do",
       {"tiling pattern", "image"}},
      {"image, then pattern", "/Im1 Do /Pattern cs /P1 scn 0 0 50 50 re f /Im1 Do", {"image", "tiling pattern"}},
  };
  for (const Case& c : cases) {
    testing::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
                "/Resources << /Pattern << /P1 5 0 R >> /XObject << /Im1 6 0 R >> >> >>")
        .obj(4, stream_object("", c.content))
        .obj(5, stream_object("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                              "/Resources << /Pattern << /P1 5 0 R >> >>",
                              "/Pattern cs /P1 scn 0 0 10 10 re f"))
        .obj(6, stream_object("/Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 "
                              "/ColorSpace /DeviceGray /Filter /FlateDecode",
                              "not zlib data"));
    auto doc = from_bytes(b.finish());
    ASSERT_TRUE(doc.ok()) << c.name;
    PageRenderer renderer(RenderOptions{});
    auto page = render_page(renderer, 0, **doc);
    ASSERT_TRUE(page.ok()) << c.name;
    EXPECT_EQ(page->omissions, c.want) << c.name;
    EXPECT_FALSE(page->content_not_decoded) << c.name;
  }
}

}  // namespace
}  // namespace vostrel::pdf
