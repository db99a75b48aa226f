// Shadings: finding the resource, axial and radial gradients under their
// extension masks, function-based grids, the Gouraud filler, mesh decoding
// (bit packing, flags, lattices, patches) and the per-page triangle budget.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture_sink.h"
#include "pdf_builder.h"
#include "pdf_engine/canvas.h"
#include "pdf_engine/document.h"
#include "pdf_engine/mesh_shading.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/parser.h"
#include "pdf_engine/shading.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

PdfObject obj(const std::string& text) {
  auto r = parse_object(text);
  const auto* ok = parsed_ok(r);
  EXPECT_NE(ok, nullptr) << text;
  return ok ? ok->value : PdfObject();
}

std::unique_ptr<PdfDocument> doc_with(const std::vector<std::pair<std::uint32_t, std::string>>& objects = {}) {
  auto doc = from_bytes(testing::objects_pdf(objects));
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::move(doc).value() : nullptr;
}

std::string stream_body(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// R, G, B, A bytes of a pixel.
std::array<int, 4> pixel(const Pixmap& p, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * p.width() + x) * kBytesPerPixel;
  const auto b = p.bytes();
  return {b[at + kChannelRed], b[at + kChannelGreen], b[at + kChannelBlue], b[at + kChannelAlpha]};
}

bool blank(const Pixmap& p) {
  for (const std::uint8_t b : p.bytes())
    if (b != 0) return false;
  return true;
}

Pixmap target(std::uint32_t w = 100, std::uint32_t h = 20) {
  auto t = Pixmap::create(w, h);
  EXPECT_TRUE(t.ok());
  return std::move(t).value();
}

struct Painted {
  Pixmap pixmap;
  PdfStatus status;
};

// Paints shading `body` (object 10) under the name Sh through `device`.
Painted paint(const std::string& body, std::uint32_t w = 100, std::uint32_t h = 20,
              const Matrix& device = Matrix::identity(),
              std::vector<std::pair<std::uint32_t, std::string>> extra = {}) {
  extra.emplace_back(10, body);
  auto doc = doc_with(extra);
  PageRenderer renderer{RenderOptions{}};
  Painted out{target(w, h), {}};
  out.status = render_shading(renderer, out.pixmap, "Sh", device, GraphicsState{},
                              obj("<< /Shading << /Sh 10 0 R >> >>"), *doc, nullptr);
  return out;
}

// ---- finding the shading ----

TEST(Shading, MissingAndUnsupportedAreWarnedAndSucceed) {
  auto doc = doc_with({{10, "<< /ShadingType 8 >>"}, {11, "<< /ColorSpace /DeviceRGB >>"}, {12, "(text)"}});
  PageRenderer renderer{RenderOptions{}};
  const struct {
    const char* resources;
    const char* message;
    const char* shading_type;
  } cases[] = {
      {"<< >>", "skipping missing shading resource", "<absent>"},
      {"<< /Font << >> >>", "skipping missing shading resource", "<absent>"},
      {"<< /Shading 5 >>", "skipping missing shading resource", "<absent>"},
      {"<< /Shading << /Other 10 0 R >> >>", "skipping missing shading resource", "<absent>"},
      {"<< /Shading << /Sh 99 0 R >> >>", "skipping missing shading resource", "<absent>"},  // free object
      {"<< /Shading << /Sh 12 0 R >> >>", "skipping missing shading resource", "<absent>"},
      {"<< /Shading << /Sh 10 0 R >> >>", "skipping unsupported shading", "8"},
      {"<< /Shading << /Sh 11 0 R >> >>", "skipping unsupported shading", "0"},
  };
  // Not damage to text: a shading holds none, and one that is missing or of
  // no known type paints nothing (checked); the line names it for a reader.
  for (const auto& c : cases) {
    testing::CaptureSink sink(LogLevel::kWarn);
    Pixmap t = target();
    EXPECT_TRUE(render_shading(renderer, t, "Sh", Matrix::identity(), GraphicsState{}, obj(c.resources), *doc, nullptr)
                    .ok())
        << c.resources;
    EXPECT_TRUE(blank(t)) << c.resources;
    const testing::Event* e = sink.find(c.message);
    ASSERT_NE(e, nullptr) << c.resources;
    EXPECT_EQ(e->target, "nurvi_native_pdf");
    EXPECT_EQ(e->field("operation"), "render_shading");
    EXPECT_EQ(e->field("shading_type"), c.shading_type) << c.resources;
  }
}

// ---- axial and radial ----

const char* kRedToBlue = "/ColorSpace /DeviceRGB /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";

TEST(Shading, AxialExtensionsLimitTheBand) {
  const std::string base = std::string("<< /ShadingType 2 ") + kRedToBlue + " /Coords [20 0 80 0] ";
  Painted none = paint(base + "/Extend [false false] >>");
  ASSERT_TRUE(none.status.ok());
  EXPECT_EQ(pixel(none.pixmap, 5, 10)[3], 0);   // before the start line
  EXPECT_EQ(pixel(none.pixmap, 95, 10)[3], 0);  // beyond the end line
  EXPECT_EQ(pixel(none.pixmap, 50, 10)[3], 255);
  const auto start = pixel(none.pixmap, 21, 10);
  EXPECT_GT(start[0], 240);
  EXPECT_LT(start[2], 15);
  const auto mid = pixel(none.pixmap, 50, 10);
  EXPECT_NEAR(mid[0], 128, 6);
  EXPECT_NEAR(mid[2], 128, 6);

  Painted both = paint(base + "/Extend [true true] >>");
  EXPECT_EQ(pixel(both.pixmap, 5, 10), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(both.pixmap, 95, 10), (std::array<int, 4>{0, 0, 255, 255}));
}

TEST(Shading, AxialDegenerateCases) {
  // Three coordinates: nothing, silently (no line either).
  testing::CaptureSink sink(LogLevel::kWarn);
  Painted short_coords = paint(std::string("<< /ShadingType 2 ") + kRedToBlue + " /Coords [0 0 1] >>");
  EXPECT_TRUE(short_coords.status.ok());
  EXPECT_TRUE(blank(short_coords.pixmap));
  EXPECT_TRUE(sink.events().empty());
  // Start and end at one point: the end colour everywhere.
  Painted point = paint(std::string("<< /ShadingType 2 ") + kRedToBlue + " /Coords [30 5 30 5] >>");
  EXPECT_EQ(pixel(point.pixmap, 0, 0), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(point.pixmap, 99, 19), (std::array<int, 4>{0, 0, 255, 255}));
}

// End colours with float noise outside 0..1 are clamped, not painted as
// opaque black; a sampled or stitching function keeps its middle colours.
TEST(Shading, AxialColoursFromTheFunction) {
  const struct {
    std::string function;
    int x;
    std::array<int, 4> want;
  } cases[] = {
      {"<< /FunctionType 2 /Domain [0 1] /C0 [1.0000001 0 -0.00001] /C1 [0 1.00001 0] /N 1 >>", 0, {255, 0, 0, 255}},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [1.0000001 0 -0.00001] /C1 [0 1.00001 0] /N 1 >>", 99, {0, 255, 0, 255}},
      // Stitching red > green > blue: the middle is green, not a red-blue mix.
      {"<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
       "<< /FunctionType 2 /C0 [1 0 0] /C1 [0 1 0] >> << /FunctionType 2 /C0 [0 1 0] /C1 [0 0 1] >>] >>",
       50, {0, 255, 0, 255}},
      // A sampled function (white, black, white) is no black-to-white ramp.
      {"11 0 R", 0, {255, 255, 255, 255}},
      {"11 0 R", 50, {0, 0, 0, 255}},
      {"11 0 R", 99, {255, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    Painted p = paint("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0.5 0 99.5 0] /Extend [true true] /Function " +
                          c.function + " >>",
                      100, 20, Matrix::identity(),
                      {{11, stream_body("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [3] /BitsPerSample 8",
                                        std::string("\xff\xff\xff\x00\x00\x00\xff\xff\xff", 9))}});
    const auto got = pixel(p.pixmap, static_cast<std::uint32_t>(c.x), 10);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.want[k], 4) << c.function << " at " << c.x << " channel " << k;
  }
}

TEST(Shading, RadialRingWithoutExtensions) {
  Painted ring = paint(std::string("<< /ShadingType 3 ") + kRedToBlue + " /Coords [50 50 10 50 50 40] >>", 100, 100);
  ASSERT_TRUE(ring.status.ok());
  EXPECT_EQ(pixel(ring.pixmap, 50, 50)[3], 0);  // inside the start circle: cut out
  EXPECT_EQ(pixel(ring.pixmap, 50, 95)[3], 0);  // outside the end circle
  EXPECT_EQ(pixel(ring.pixmap, 50, 75)[3], 255);
  Painted full = paint(std::string("<< /ShadingType 3 ") + kRedToBlue +
                           " /Coords [50 50 0 50 50 40] /Extend [false true] >>",
                       100, 100);
  EXPECT_EQ(pixel(full.pixmap, 50, 50)[3], 255);  // r0 = 0 cuts nothing
  EXPECT_EQ(pixel(full.pixmap, 2, 2), (std::array<int, 4>{0, 0, 255, 255}));
}

// ---- function-based ----

TEST(Shading, FunctionBasedGrid) {
  // No Function: (u, v) are the components; DeviceRGB reads the missing
  // blue as nothing, so the space falls to gray from u.
  Painted no_function =
      paint("<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 1 0 1] /Matrix [100 0 0 20 0 0] >>");
  ASSERT_TRUE(no_function.status.ok());
  EXPECT_LT(pixel(no_function.pixmap, 1, 10)[0], 10);
  EXPECT_GT(pixel(no_function.pixmap, 98, 10)[0], 245);
  // No ColorSpace: opaque black.
  Painted no_space = paint("<< /ShadingType 1 /Matrix [100 0 0 20 0 0] >>");
  EXPECT_EQ(pixel(no_space.pixmap, 50, 10), (std::array<int, 4>{0, 0, 0, 255}));
  // A stitching function that names itself ends at the depth limit; the
  // components stand in.
  Painted self = paint("<< /ShadingType 1 /ColorSpace /DeviceGray /Matrix [100 0 0 20 0 0] /Function 11 0 R >>", 100,
                       20, Matrix::identity(), {{11, "<< /FunctionType 3 /Domain [0 1] /Functions [11 0 R] >>"}});
  EXPECT_TRUE(self.status.ok());
  EXPECT_GT(pixel(self.pixmap, 98, 10)[0], 245);
  // A Type 4 function through the cache, evaluated at every grid point.
  Painted type4 = paint("<< /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [100 0 0 20 0 0] /Function 11 0 R >>", 100,
                        20, Matrix::identity(),
                        {{11, stream_body("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ pop 0 1 }")}});
  EXPECT_EQ(pixel(type4.pixmap, 1, 10)[2], 255);
  EXPECT_LT(pixel(type4.pixmap, 1, 10)[0], 10);
  EXPECT_GT(pixel(type4.pixmap, 98, 10)[0], 245);
}

// ---- Gouraud filler ----

TEST(Shading, GouraudTriangles) {
  const GouraudVertex a{0, 0, 1, 0, 0, 1};
  const GouraudVertex b{10, 0, 1, 0, 0, 1};
  const GouraudVertex c{0, 10, 1, 0, 0, 1};
  const GouraudVertex d{10, 10, 1, 0, 0, 1};
  {
    Pixmap t = target(10, 10);
    fill_gouraud_triangle(t, nullptr, a, b, c);
    EXPECT_EQ(pixel(t, 1, 1), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(t, 8, 8)[3], 0);
  }
  {
    // Collinear corners and zero alpha paint nothing.
    Pixmap t = target(10, 10);
    fill_gouraud_triangle(t, nullptr, a, b, GouraudVertex{5, 0, 1, 0, 0, 1});
    fill_gouraud_triangle(t, nullptr, GouraudVertex{0, 0, 1, 0, 0, 0}, GouraudVertex{10, 0, 1, 0, 0, 0},
                          GouraudVertex{0, 10, 1, 0, 0, 0});
    EXPECT_TRUE(blank(t));
  }
  {
    // Half alpha on both halves of a square: the shared diagonal is painted
    // twice; the clip mask scales alpha.
    Pixmap t = target(10, 10);
    const auto half = [](GouraudVertex v) {
      v.a = 0.5f;
      return v;
    };
    fill_gouraud_triangle(t, nullptr, half(a), half(b), half(c));
    fill_gouraud_triangle(t, nullptr, half(b), half(d), half(c));
    EXPECT_EQ(pixel(t, 1, 1)[3], 128);
    // Centre (4.5, 5.5) lies on the diagonal: round((128 / 255 × 0.5 + 0.5) × 255).
    EXPECT_EQ(pixel(t, 4, 5)[3], 192);
    auto clip = Mask::create(10, 10);
    ASSERT_TRUE(clip.ok());
    clip.value().bytes.assign(100, 51);
    Pixmap u = target(10, 10);
    fill_gouraud_triangle(u, &clip.value(), a, b, c);
    EXPECT_EQ(pixel(u, 1, 1), (std::array<int, 4>{51, 0, 0, 51}));
  }
  {
    // Far outside or NaN corners: nothing, and no crash.
    Pixmap t = target(10, 10);
    const float nan = std::nanf("");
    fill_gouraud_triangle(t, nullptr, GouraudVertex{-1e30f, 0, 1, 0, 0, 1}, GouraudVertex{1e30f, 0, 1, 0, 0, 1},
                          GouraudVertex{0, nan, 1, 0, 0, 1});
    fill_gouraud_triangle(t, nullptr, GouraudVertex{20, 20, 1, 0, 0, 1}, GouraudVertex{30, 20, 1, 0, 0, 1},
                          GouraudVertex{20, 30, 1, 0, 0, 1});
    EXPECT_TRUE(blank(t));
  }
}

// ---- mesh decoding ----

// Packs values of the given widths most significant bit first.
std::string pack(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& fields) {
  std::string out;
  std::uint64_t acc = 0;
  std::uint32_t bits = 0;
  for (const auto& [value, width] : fields) {
    for (std::uint32_t i = width; i-- > 0;) {
      acc = (acc << 1) | ((value >> i) & 1u);
      if (++bits == 8) {
        out.push_back(static_cast<char>(acc));
        acc = 0;
        bits = 0;
      }
    }
  }
  if (bits > 0) out.push_back(static_cast<char>(acc << (8 - bits)));
  return out;
}

TEST(Mesh, BitReader) {
  const std::string bytes("\xA5\x0F\xF0", 3);
  MeshBitReader r(bytes);
  EXPECT_EQ(r.read(1), 1u);
  EXPECT_EQ(r.read(3), 2u);
  EXPECT_EQ(r.read(12), 0x50Fu);
  EXPECT_EQ(r.remaining(), 8u);
  EXPECT_FALSE(r.read(9).has_value());
  EXPECT_FALSE(r.read(0).has_value());
  EXPECT_EQ(r.read(8), 0xF0u);
  const std::string more("\x12\x34\x56\x78\x9A", 5);
  MeshBitReader w(more);
  w.skip(4);
  EXPECT_EQ(w.read(32), 0x23456789u);
}

// Not damage to text: a mesh whose parameters no reader can take paints
// nothing; the warning names the shading type.
TEST(Mesh, Params) {
  testing::CaptureSink sink(LogLevel::kWarn);
  const std::string ok = " /Decode [0 1 0 1 0 1]";
  const struct {
    std::string entries;
    bool valid;
  } cases[] = {
      {"/BitsPerCoordinate 8 /BitsPerComponent 8" + ok, true},
      {"/BitsPerCoordinate 0 /BitsPerComponent 8" + ok, false},
      {"/BitsPerCoordinate 33 /BitsPerComponent 8" + ok, false},
      {"/BitsPerCoordinate 8" + ok, false},
      {"/BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 40" + ok, false},
      {"/BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 1 0 1]", false},
      {"/BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 1 0 1 0 1 0]", true},
      {"/BitsPerCoordinate 8 /BitsPerComponent 8 /VerticesPerRow 1000001" + ok, false},
      {"/BitsPerCoordinate 8 /BitsPerComponent 8 /VerticesPerRow 1000000" + ok, true},
      {"/BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 1 0 1 " + [] {
         std::string s;
         for (int i = 0; i < 33; ++i) s += "0 1 ";
         return s;
       }() + "]",
       false},
  };
  for (const auto& c : cases) {
    const PdfObject d = obj("<< " + c.entries + " >>");
    EXPECT_EQ(read_mesh_params(*d.dict_view()).has_value(), c.valid) << c.entries;
  }
  const std::optional<MeshParams> p = read_mesh_params(*obj("<< /BitsPerCoordinate 8 /BitsPerComponent 8" + ok + " >>").dict_view());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bits_per_flag, 8u);
  // Painting with invalid parameters warns.
  Painted bad = paint(stream_body("/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 0 /BitsPerComponent 8" + ok,
                                  "x"));
  EXPECT_TRUE(bad.status.ok());
  ASSERT_NE(sink.find("Mesh shading type 4: missing/invalid stream params"), nullptr);
  EXPECT_EQ(sink.find("Mesh shading type 4")->target, "nurvi_native_pdf::rendering::mesh_shading");
}

MeshParams params(std::uint32_t flag, std::uint32_t coord, std::uint32_t comp, std::uint64_t per_row = 0) {
  MeshParams p;
  p.bits_per_flag = flag;
  p.bits_per_coordinate = coord;
  p.bits_per_component = comp;
  p.vertices_per_row = per_row;
  p.decode = {{0, 100}, {0, 100}, {0, 1}};
  return p;
}

TEST(Mesh, FreeFormTriangles) {
  // Flags of 2 bits, coordinates of 12, one 8-bit component: no padding.
  const MeshParams p = params(2, 12, 8);
  const std::uint32_t top = 4095;
  const auto v = [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    return std::vector<std::pair<std::uint32_t, std::uint32_t>>{{x, 12}, {y, 12}, {c, 8}};
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> f = {{0, 2}};
  const auto first = v(0, 0, 0);
  f.insert(f.end(), first.begin(), first.end());
  f.emplace_back(0, 2);  // the flags before B and C are read and skipped
  const auto second = v(top, 0, 255);
  f.insert(f.end(), second.begin(), second.end());
  f.emplace_back(0, 2);
  const auto third = v(0, top, 51);
  f.insert(f.end(), third.begin(), third.end());
  f.emplace_back(1, 2);
  const auto fourth = v(top, top, 255);
  f.insert(f.end(), fourth.begin(), fourth.end());
  f.emplace_back(2, 2);
  const auto fifth = v(top / 2, top / 2, 0);
  f.insert(f.end(), fifth.begin(), fifth.end());
  const std::string data = pack(f);
  const MeshTriangles mesh = decode_free_form_triangles(data, p);
  ASSERT_EQ(mesh.triangles.size(), 3u);
  EXPECT_FLOAT_EQ(mesh.vertex(mesh.triangles[0][1]).x, 100);
  EXPECT_FLOAT_EQ(mesh.vertex(mesh.triangles[0][2]).color[0], 0.2f);
  // f = 1: (p1, p2, A); f = 2: (p0, p2, A) of the triangle before.
  EXPECT_EQ(mesh.triangles[1][0], mesh.triangles[0][1]);
  EXPECT_EQ(mesh.triangles[1][1], mesh.triangles[0][2]);
  EXPECT_EQ(mesh.triangles[2][0], mesh.triangles[1][0]);
  EXPECT_EQ(mesh.triangles[2][1], mesh.triangles[1][2]);
  // Cut in the middle of the last vertex: the triangles before remain.
  EXPECT_EQ(decode_free_form_triangles(data.substr(0, data.size() - 3), p).triangles.size(), 2u);
  // A first flag of 1 or 2 continues nothing; a flag of 3 ends decoding.
  for (std::uint32_t first : {1u, 2u, 3u}) {
    auto g = f;
    g[0].first = first;
    EXPECT_TRUE(decode_free_form_triangles(pack(g), p).triangles.empty()) << first;
  }
}

TEST(Mesh, Lattice) {
  const MeshParams p = params(0, 8, 8, 3);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> f;
  for (int k = 0; k < 8; ++k) {  // two rows and two vertices of a third
    f.emplace_back(k % 3 * 100, 8);
    f.emplace_back(k / 3 * 100, 8);
    f.emplace_back(0, 8);
  }
  const MeshTriangles mesh = decode_lattice_triangles(pack(f), p);
  EXPECT_EQ(mesh.triangles.size(), 4u);
  EXPECT_EQ(mesh.xy.size(), 12u);  // six pooled vertices
  EXPECT_TRUE(decode_lattice_triangles(pack(f), params(0, 8, 8, 1)).triangles.empty());
  EXPECT_TRUE(decode_lattice_triangles(pack(f), params(0, 8, 8, 0)).triangles.empty());
}

// A Coons patch with straight edges and inner points at the thirds, and a
// tensor patch with the interior points that implies, both over
// (0, 0)-(90, 90).
MeshPatch straight_patch() {
  MeshPatch q;
  const Point pts[12] = {{0, 0}, {0, 30}, {0, 60}, {0, 90}, {30, 90}, {60, 90},
                         {90, 90}, {90, 60}, {90, 30}, {90, 0}, {60, 0}, {30, 0}};
  for (int i = 0; i < 12; ++i) q.p[static_cast<std::size_t>(i)] = pts[i];
  return q;
}

TEST(Mesh, PatchSurfaces) {
  const MeshPatch coons = straight_patch();
  MeshPatch tensor = coons;
  tensor.interior = {Point{30, 30}, Point{30, 60}, Point{60, 60}, Point{60, 30}};
  const std::array<ShadingRgba, 4> corners = {ShadingRgba{0, 0, 0, 1}, ShadingRgba{1, 0, 0, 1},
                                              ShadingRgba{1, 1, 0, 1}, ShadingRgba{0, 1, 0, 1}};
  for (std::uint32_t i = 0; i <= 4; ++i) {
    for (std::uint32_t j = 0; j <= 4; ++j) {
      const GouraudVertex c = eval_patch_vertex(4, false, coons, Matrix::identity(), corners, i, j);
      const GouraudVertex t = eval_patch_vertex(4, true, tensor, Matrix::identity(), corners, i, j);
      // Bilinear: u runs along x (P0 to P9), v along y (P0 to P3).
      EXPECT_NEAR(c.x, 90.0f * static_cast<float>(i) / 4, 1e-3f);
      EXPECT_NEAR(c.y, 90.0f * static_cast<float>(j) / 4, 1e-3f);
      EXPECT_NEAR(t.x, c.x, 1e-3f);
      EXPECT_NEAR(t.y, c.y, 1e-3f);
      EXPECT_NEAR(c.r, static_cast<float>(j) / 4, 1e-6f);
      EXPECT_NEAR(c.g, static_cast<float>(i) / 4, 1e-6f);
    }
  }
}

TEST(Mesh, PatchFlagsAndCulling) {
  MeshParams p = params(8, 8, 8);
  p.decode = {{0, 255}, {0, 255}, {0, 1}};
  const auto patch_fields = [](std::uint32_t flag, std::uint32_t points, std::uint32_t colors, std::uint32_t dx) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> f = {{flag, 8}};
    for (std::uint32_t i = 0; i < points; ++i) {
      f.emplace_back(dx + i % 4, 8);
      f.emplace_back(i, 8);
    }
    for (std::uint32_t i = 0; i < colors; ++i) f.emplace_back(255, 8);
    return f;
  };
  auto f = patch_fields(0, 12, 4, 0);
  const auto next = patch_fields(2, 8, 2, 10);
  f.insert(f.end(), next.begin(), next.end());
  const MeshPatches mesh = decode_patches(pack(f), p, false);
  ASSERT_EQ(mesh.patches.size(), 2u);
  // f = 2: P0..P3 are the previous P6..P9.
  EXPECT_FLOAT_EQ(mesh.patches[1].p[0].x, mesh.patches[0].p[6].x);
  EXPECT_FLOAT_EQ(mesh.patches[1].p[3].y, mesh.patches[0].p[9].y);
  EXPECT_EQ(mesh.colors.size(), 8u);
  // A first flag of 3 continues nothing; a tensor stream needs 16 points.
  EXPECT_TRUE(decode_patches(pack(patch_fields(3, 12, 4, 0)), p, false).patches.empty());
  EXPECT_TRUE(decode_patches(pack(patch_fields(0, 12, 4, 0)), p, true).patches.empty());
  EXPECT_EQ(decode_patches(pack(patch_fields(0, 16, 4, 0)), p, true).patches.size(), 1u);
}

// Builds a type 6 shading stream of one straight patch over device
// (x0, y0)-(x0 + s, y0 + s) with 16-bit coordinates in 0..65535.
std::string coons_shading(float x0, float y0, float s) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> f = {{0, 8}};
  const float pts[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
  for (const auto& q : pts) {
    f.emplace_back(static_cast<std::uint32_t>(q[0] * 10000), 16);
    f.emplace_back(static_cast<std::uint32_t>(q[1] * 10000), 16);
  }
  for (int c = 0; c < 4; ++c) f.emplace_back(255, 8);
  const std::string decode = "[" + std::to_string(x0) + " " + std::to_string(x0 + s * 65535.0f / 30000.0f) + " " +
                             std::to_string(y0) + " " + std::to_string(y0 + s * 65535.0f / 30000.0f) + " 0 1]";
  return stream_body("/ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 16 /BitsPerComponent 8 "
                     "/BitsPerFlag 8 /Decode " + decode,
                     pack(f));
}

TEST(Mesh, PatchesPaintWhereTheirCornersAre) {
  const struct {
    float x0, y0, s;
    bool painted;
  } cases[] = {
      {10, 5, 30, true},        // inside
      {-200, -200, 230, true},  // one corner inside
      {-500, -500, 2000, true}, // corners all outside, their box covers the target
      {200, 0, 30, false},      // all to the right
      {0, -100, 30, false},     // all above
  };
  for (const auto& c : cases) {
    Painted p = paint(coons_shading(c.x0, c.y0, c.s));
    ASSERT_TRUE(p.status.ok());
    EXPECT_EQ(!blank(p.pixmap), c.painted) << c.x0 << "," << c.y0;
  }
}

// Past the page's triangle budget the rest of a mesh is skipped with a
// warning; the budget counts the pixels visited.
TEST(Mesh, TriangleBudget) {
  auto doc = doc_with({{10, coons_shading(0, 0, 20)}});
  const PdfObject resources = obj("<< /Shading << /Sh 10 0 R >> >>");
  PageRenderer renderer{RenderOptions{}};
  Pixmap t = target();
  ASSERT_TRUE(render_shading(renderer, t, "Sh", Matrix::identity(), GraphicsState{}, resources, *doc, nullptr).ok());
  EXPECT_FALSE(blank(t));
  EXPECT_GT(renderer.mesh_triangle_pixels, 200u);
  EXPECT_LT(renderer.mesh_triangle_pixels, 2000u);

  // Not damage to text: the budget stops the painting of a mesh, which holds
  // no text (the blank pixmap is checked); the count checks one warning.
  testing::CaptureSink sink(LogLevel::kWarn);
  renderer.mesh_triangle_pixels = kMeshTrianglePixelBudget - 10;
  Pixmap u = target();
  ASSERT_TRUE(render_shading(renderer, u, "Sh", Matrix::identity(), GraphicsState{}, resources, *doc, nullptr).ok());
  EXPECT_TRUE(blank(u));
  EXPECT_EQ(sink.count("triangle pixel budget"), 1);
  renderer.reset_page();
  EXPECT_EQ(renderer.mesh_triangle_pixels, 0u);
}

// Not damage to text: the mesh paints nothing (checked), and holds no text;
// the line names the shading whose data failed.
TEST(Mesh, StreamDecodeFailureIsWarned) {
  testing::CaptureSink sink(LogLevel::kWarn);
  Painted p = paint("<< /ShadingType 5 /Filter /FlateDecode /Length 4 >>\nstream\nxxxx\nendstream");
  EXPECT_TRUE(p.status.ok());
  EXPECT_TRUE(blank(p.pixmap));
  const testing::Event* e = sink.find("mesh shading stream decode failed");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->field("shading_type"), "5");
  EXPECT_NE(e->field("error_code"), "<absent>");
}

// ---- shading patterns ----

TEST(Shading, PatternFillsInsideThePath) {
  auto doc = doc_with({{10, std::string("<< /PatternType 2 /Matrix [1 0 0 1 0 0] /Shading << /ShadingType 2 ") +
                                kRedToBlue + " /Coords [0 0 100 0] /Extend [true true] >> >>"},
                       {11, "<< /PatternType 1 >>"}});
  PageRenderer renderer{RenderOptions{}};
  Path left;
  left.move_to(0, 0);
  left.line_to(50, 0);
  left.line_to(50, 20);
  left.line_to(0, 20);
  left.close();
  GraphicsState state;
  state.fill_color_space = "Pattern";
  const PdfObject resources = obj("<< /Pattern << /Sp 10 0 R /Tp 11 0 R >> >>");
  for (const char* name : {"Sp", "Tp", "None"}) {
    state.fill_pattern = name;
    Pixmap t = target();
    auto handled = render_shading_pattern(renderer, t, left, Matrix::identity(), Matrix::identity(),
                                          FillRule::kNonZero, nullptr, state, *doc, resources);
    ASSERT_TRUE(handled.ok());
    EXPECT_EQ(*handled, std::string(name) == "Sp") << name;
    if (*handled) {
      EXPECT_EQ(pixel(t, 1, 10)[3], 255);
      EXPECT_GT(pixel(t, 1, 10)[0], 240);
      EXPECT_EQ(pixel(t, 75, 10)[3], 0);
    }
  }
}

// ---- the sh operator on a page ----

// Seven shadings, each painted with `sh` inside its own clipped cell.
TEST(Shading, ShOperatorPaintsInsideTheClip) {
  auto doc = from_bytes(
      vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-shading" / "sh-operators.pdf"));
  ASSERT_TRUE(doc.ok());
  RenderOptions options;
  options.dpi = 72;
  options.format = RenderFormat::kRgba;
  options.background = std::array<float, 4>{1, 1, 1, 1};
  PageRenderer renderer(options);
  auto page = render_page(renderer, 0, **doc);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->width, 612u);
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * page->width + x) * 4;
    return std::array<int, 4>{page->bytes[i], page->bytes[i + 1], page->bytes[i + 2], page->bytes[i + 3]};
  };
  const std::array<int, 4> white{255, 255, 255, 255};
  for (std::uint32_t i = 0; i < 7; ++i) {
    // Cell i: x from 10 + 150 (i mod 4), y from 400 + 150 (i div 4), 100 a side.
    const std::uint32_t x = 10 + (i % 4) * 150;
    const std::uint32_t top = 792 - (400 + (i / 4) * 150) - 100;
    EXPECT_NE(at(x + 50, top + 20), white) << "cell " << i;
    EXPECT_EQ(at(x - 4, top + 50), white) << "left of cell " << i;
    EXPECT_EQ(at(x + 50, top - 4), white) << "above cell " << i;
  }
}

}  // namespace
}  // namespace vostrel::pdf
