// Raster work of the image painters: the triangle resampler reducing scans to
// a 1280-pixel page (source megapixels per second), and the whole per-image
// raster preparation at that size (masks, premultiplication, reduction), and
// draw_image_xobject of a scan onto a 1280-pixel page; whole A4 pages at a
// 1280-pixel long side with 10,000 small paints under a soft mask, on the
// CMYK canvas with overprint and spot inks, and plain; a letter page of
// Forms nested 14 and 40 deep.
//   build/bench/pdf-engine/pdf_rendering_bench --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pdf_builder.h"
#include "pdf_engine/blend.h"
#include "pdf_engine/canvas.h"
#include "pdf_engine/document.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/painters.h"
#include "pdf_engine/image_raster.h"
#include "pdf_engine/resample.h"

namespace pdf = vostrel::pdf;

namespace {

std::vector<std::uint8_t> noise(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out(std::size_t{4} * width * height);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < out.size(); i += 4) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<std::uint8_t>(x >> 24);
    out[i + 1] = static_cast<std::uint8_t>(x >> 16);
    out[i + 2] = static_cast<std::uint8_t>(x >> 8);
    out[i + 3] = 255;
  }
  return out;
}

// A 300 dpi A4 scan (2480 × 3508) reduced to the 1280-pixel long side, and
// a 4:1 and a near-1:1 reduction.
void BM_ResampleTriangle(benchmark::State& state) {
  const auto sw = static_cast<std::uint32_t>(state.range(0));
  const auto sh = static_cast<std::uint32_t>(state.range(1));
  const auto dw = static_cast<std::uint32_t>(state.range(2));
  const auto dh = static_cast<std::uint32_t>(state.range(3));
  const auto source = noise(sw, sh);
  for (auto _ : state) {
    auto out = pdf::resample_triangle(source, sw, sh, dw, dh);
    benchmark::DoNotOptimize(out);
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(sw) * sh / 1e6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleTriangle)
    ->Args({2480, 3508, 905, 1280})
    ->Args({4000, 4000, 1000, 1000})
    ->Args({1400, 1400, 1280, 1280})
    ->Unit(benchmark::kMillisecond);

// The raster steps of one full-page image at 1280 px from a 2480 × 3508
// source with a soft mask: sampled mask, premultiply, size choice, reduction.
void BM_ImageRasterAt1280(benchmark::State& state) {
  const std::uint32_t sw = 2480, sh = 3508;
  const auto source = noise(sw, sh);
  std::vector<std::uint8_t> soft_mask(std::size_t{620} * 877, 200);
  const pdf::Matrix device{905, 0, 0, -1280, 0, 1280};
  for (auto _ : state) {
    auto raster = source;
    pdf::apply_sampled_mask(raster, sw, sh, soft_mask, 620, 877, 0);
    pdf::premultiply_rgba(raster);
    const pdf::Matrix t = pdf::image_to_device_transform(device, sw, sh);
    const auto size = pdf::image_reduction_size(t, sw, sh);
    auto out = pdf::resample_triangle(raster, sw, sh, size->first, size->second);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ImageRasterAt1280)->Unit(benchmark::kMillisecond);

// draw_image_xobject end to end: a Flate-coded 2480 × 3508 RGB scan decoded,
// premultiplied, reduced and drawn onto a 905 × 1280 page.
void BM_DrawImageXObjectAt1280(benchmark::State& state) {
  const std::uint32_t sw = 2480, sh = 3508;
  const auto rgba = noise(sw, sh);
  std::string rgb;
  rgb.reserve(std::size_t{3} * sw * sh);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    // Smooth content compresses like a scan; the noise keeps every byte live.
    rgb.push_back(static_cast<char>((i / 4 % sw) * 255 / sw));
    rgb.push_back(static_cast<char>(rgba[i] >> 4));
    rgb.push_back(static_cast<char>((i / 4 / sw) * 255 / sh));
  }
  const std::string data = pdf::testing::zlib_compress(rgb);
  const std::string body = "<< /Type /XObject /Subtype /Image /Width 2480 /Height 3508 /ColorSpace /DeviceRGB "
                           "/BitsPerComponent 8 /Filter /FlateDecode /Length " +
                           std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  auto doc = pdf::from_bytes(pdf::testing::objects_pdf({{3, body}}));
  auto image = pdf::load_object(*doc.value(), 3, 0);
  auto target = pdf::Pixmap::create(905, 1280);
  pdf::PageRenderer renderer{pdf::RenderOptions{}};
  const pdf::Matrix device{905, 0, 0, -1280, 0, 1280};
  for (auto _ : state) {
    auto status = pdf::draw_image_xobject(renderer, target.value(), image.value(), pdf::ObjectRef{3, 0}, device,
                                          *doc.value(), nullptr, std::nullopt, std::nullopt, pdf::GraphicsState());
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_DrawImageXObjectAt1280)->Unit(benchmark::kMillisecond);

// A 1280 × 905 page composited in Luminosity mode.
void BM_BlendNonSeparable(benchmark::State& state) {
  auto destination = noise(1280, 905);
  const auto source = noise(1280, 905);
  for (auto _ : state) {
    pdf::blend_nonseparable(destination, source, pdf::NonSeparableMode::kLuminosity);
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] =
      benchmark::Counter(1280.0 * 905 / 1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlendNonSeparable)->Unit(benchmark::kMillisecond);

std::string stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

enum class PageKind : int { kPlain = 0, kMasked = 1, kInkCanvas = 2 };

// An A4 page of 10,000 small rectangles spread over it: plain RGB, under a
// luminosity soft mask (a grey ramp), or overprinting CMYK and Separation
// fills (which give the page its ink canvas and a spot lane).
std::string paints_page(PageKind kind) {
  std::string content;
  if (kind == PageKind::kMasked) content += "/M gs\n";
  if (kind == PageKind::kInkCanvas) content += "/O gs\n";
  std::uint32_t x = 1;
  for (int i = 0; i < 10000; ++i) {
    x = x * 1664525u + 1013904223u;
    const int px = static_cast<int>(x >> 8) % 575, py = static_cast<int>(x >> 18) % 832;
    if (kind == PageKind::kInkCanvas) {
      content += i % 3 == 0 ? "/Gold cs 0.7 scn " : i % 3 == 1 ? "0 1 0 0 k " : "0.2 0 0.9 0 k ";
    } else {
      content += i % 2 == 0 ? "1 0 0 rg " : "0 0.5 1 rg ";
    }
    content += std::to_string(px) + " " + std::to_string(py) + " 20 10 re f\n";
  }
  std::string ramp;
  for (int i = 0; i < 20; ++i)
    ramp += std::to_string(i / 19.0) + " g 0 " + std::to_string(i * 42.1) + " 595 42.1 re f\n";
  pdf::testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /ExtGState "
           "<< /M << /SMask << /S /Luminosity /G 5 0 R >> >> /O << /OP true /op true /OPM 1 >> >> "
           "/ColorSpace << /Gold [/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
           "/C0 [0 0 0 0] /C1 [0 0.2 0.9 0.1] /N 1 >>] >> >> >>");
  b.obj(4, stream("", content));
  b.obj(5, stream("/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Group << /S /Transparency >>", ramp));
  return b.finish();
}

// Renders the first page of `bytes` with its long side, `long_side_points`
// long, at 1280 pixels.
void render_at_1280(benchmark::State& state, const std::string& bytes, float long_side_points) {
  auto doc = pdf::from_bytes(bytes);
  pdf::RenderOptions options;
  options.fixed_scale = 1280.0f / long_side_points;
  options.format = pdf::RenderFormat::kRgba;
  pdf::PageRenderer renderer{options};
  for (auto _ : state) {
    auto page = pdf::render_page(renderer, 0, *doc.value());
    benchmark::DoNotOptimize(page);
  }
}

void BM_RenderTenThousandPaintsAt1280(benchmark::State& state) {
  render_at_1280(state, paints_page(static_cast<PageKind>(state.range(0))), 842.0f);
}
BENCHMARK(BM_RenderTenThousandPaintsAt1280)
    ->ArgName("plain0_masked1_ink2")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

// A letter page of Forms nested `depth` deep, each drawing the next twice
// (the second at half size), the innermost a small square; every Form has
// the page as its box. The form-run cap ends the fan-out, so the time is
// that of 10,000 Form runs and their box clips.
std::string nested_forms_page(int depth) {
  pdf::testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /F 5 0 R >> >> "
           "/Contents 4 0 R >>");
  b.obj(4, stream("", "q /F Do Q"));
  for (int level = 0; level < depth; ++level) {
    const int number = 5 + level;
    const bool last = level + 1 == depth;
    const std::string body = last ? "0 0 1 rg 10 10 20 20 re f" : "q /F Do Q q 0.5 0 0 0.5 3 2 cm /F Do Q";
    const std::string resources = last ? "<< >>" : "<< /XObject << /F " + std::to_string(number + 1) + " 0 R >> >>";
    b.obj(number, stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + resources, body));
  }
  return b.finish();
}

void BM_RenderNestedFormsAt1280(benchmark::State& state) {
  render_at_1280(state, nested_forms_page(static_cast<int>(state.range(0))), 792.0f);
}
BENCHMARK(BM_RenderNestedFormsAt1280)->ArgName("depth")->Arg(14)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
