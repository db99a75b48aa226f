// Image decoding of a generated 50-page scan-like PDF: every image found by
// page discovery, decoded to pixels. Pages cycle through a 600 dpi A4 1-bit
// Flate scan, a 150 dpi RGB JPEG, a 150 dpi CMYK JPEG (Adobe inverted) and a
// 300 dpi 8-bit gray Flate scan. Reports images/s and the peak RSS.
//   build/bench/pdf-engine/pdf_images_bench --benchmark_min_time=1
// With PDF_IMAGES_BENCH_WRITE=FILE the PDF is also written to FILE (for
// compare_pdfimages.sh). BM_EncodePngAssets times the PNG encoding of image
// assets.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "jpeg_writer.h"
#include "pdf_builder.h"
#include "pdf_engine/document.h"
#include "pdf_engine/image_decode.h"
#include "pdf_engine/page_images.h"
#include "pdf_engine/png_encode.h"

namespace pdf = vostrel::pdf;

namespace {

constexpr int kPages = 50;

// Rows of "text": dark runs on a light page with some speckle, so the data
// compresses like a scan rather than like a flat fill.
std::string scan_samples(int w, int h, int channels, bool one_bit) {
  const int row_bytes = one_bit ? (w + 7) / 8 : w * channels;
  std::string out(static_cast<std::size_t>(row_bytes) * static_cast<std::size_t>(h), '\0');
  unsigned seed = 12345;
  for (int y = 0; y < h; ++y) {
    const bool text_line = (y / 40) % 2 == 0 && (y % 40) > 8;
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const bool ink = text_line && ((x / 23) % 3 != 0) && ((seed >> 16) % 5 != 0);
      if (one_bit) {
        if (!ink) out[static_cast<std::size_t>(y * row_bytes + x / 8)] |= static_cast<char>(0x80 >> (x % 8));
      } else {
        for (int c = 0; c < channels; ++c)
          out[static_cast<std::size_t>(y * row_bytes + x * channels + c)] =
              static_cast<char>(ink ? 30 + 20 * c : 235 - static_cast<int>((seed >> 20) % 16));
      }
    }
  }
  return out;
}

std::string deflate(const std::string& in) {
  uLongf len = compressBound(static_cast<uLong>(in.size()));
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()),
            static_cast<uLong>(in.size()), 6);
  out.resize(len);
  return out;
}

std::string jpeg(int w, int h, int channels) {
  return pdf::testing::encode_jpeg(scan_samples(w, h, channels, false), w, h, channels, 80);
}

std::string stream_obj(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

const std::string& scan_pdf() {
  static const std::string s = [] {
    const std::string images[4] = {
        stream_obj("/Type /XObject /Subtype /Image /Width 4960 /Height 7016 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 1 /Filter /FlateDecode",
                   deflate(scan_samples(4960, 7016, 1, true))),
        stream_obj("/Type /XObject /Subtype /Image /Width 1240 /Height 1754 /ColorSpace /DeviceRGB "
                   "/BitsPerComponent 8 /Filter /DCTDecode",
                   jpeg(1240, 1754, 3)),
        stream_obj("/Type /XObject /Subtype /Image /Width 1240 /Height 1754 /ColorSpace /DeviceCMYK "
                   "/BitsPerComponent 8 /Filter /DCTDecode",
                   jpeg(1240, 1754, 4)),
        stream_obj("/Type /XObject /Subtype /Image /Width 2480 /Height 3508 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 8 /Filter /FlateDecode",
                   deflate(scan_samples(2480, 3508, 1, false))),
    };
    pdf::testing::PdfBuilder b;
    std::string kids;
    for (int p = 0; p < kPages; ++p) kids += std::to_string(10 + 3 * p) + " 0 R ";
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
    for (int i = 0; i < 4; ++i) b.obj(static_cast<std::uint32_t>(3 + i), images[i]);
    const std::string content = "q 595 0 0 842 0 0 cm /Im Do Q";
    for (int p = 0; p < kPages; ++p) {
      const auto n = static_cast<std::uint32_t>(10 + 3 * p);
      b.obj(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im " +
                   std::to_string(3 + p % 4) + " 0 R >> >> /Contents " + std::to_string(n + 1) + " 0 R >>");
      b.obj(n + 1, stream_obj("", content));
    }
    std::string out = b.finish();
    if (const char* path = std::getenv("PDF_IMAGES_BENCH_WRITE")) std::ofstream(path, std::ios::binary) << out;
    return out;
  }();
  return s;
}

void BM_ScanPdfImagesToPixels(benchmark::State& state) {
  const std::string& bytes = scan_pdf();
  std::int64_t images = 0;
  for (auto _ : state) {
    auto doc = pdf::from_bytes(bytes);
    if (!doc.ok()) {
      state.SkipWithError("open failed");
      return;
    }
    for (int p = 0; p < kPages; ++p) {
      auto found = pdf::walk_page_images(**doc, static_cast<std::uint64_t>(p));
      if (!found.ok()) continue;
      for (const auto& img : *found) {
        const auto ref = std::get<pdf::XObjectImageSource>(img.source).ref;
        auto obj = pdf::load_object(**doc, ref);
        auto decoded = pdf::decode_image_xobject(**doc, *obj, ref, &img.color_space_resources);
        if (!decoded.ok()) continue;
        auto px = pdf::decode_image_pixels(*decoded);
        benchmark::DoNotOptimize(px);
        ++images;
      }
    }
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["images/s"] = benchmark::Counter(static_cast<double>(images), benchmark::Counter::kIsRate);
  state.counters["peak_rss_mib"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ScanPdfImagesToPixels)->Unit(benchmark::kMillisecond);

// Image assets are written as PNG: a 300 dpi A4 gray scan and a 150 dpi RGB
// page of the same rows. Reports input MB/s and the output's share of it.
void BM_EncodePngAssets(benchmark::State& state) {
  const bool rgb = state.range(0) == 3;
  const int w = rgb ? 1240 : 2480, h = rgb ? 1754 : 3508;
  const std::string samples = scan_samples(w, h, rgb ? 3 : 1, false);
  const std::span<const std::uint8_t> px(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size());
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    auto png = pdf::encode_png(px, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                               rgb ? pdf::PngColor::kRgb : pdf::PngColor::kGray);
    if (!png.ok()) {
      state.SkipWithError("encode failed");
      return;
    }
    out_bytes = png->size();
    benchmark::DoNotOptimize(png);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(samples.size()));
  state.counters["out_percent"] = 100.0 * static_cast<double>(out_bytes) / static_cast<double>(samples.size());
}
BENCHMARK(BM_EncodePngAssets)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
