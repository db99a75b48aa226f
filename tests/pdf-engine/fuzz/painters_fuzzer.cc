// libFuzzer entry: the image, image-mask and tiling-pattern painters and the raster
// arithmetic under them, on a small page. The input is a dictionary in PDF
// syntax, optionally followed by "\nstream\n" and stream data; it is drawn
// as an image mask, as an image (serving as its own /SMask and /Mask) and,
// as the pattern /P, used to fill a path, through a
// few device transforms, with and without a clip. The data also serve as a
// raster for the resampler, the masks and the blends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_engine/blend.h"
#include "pdf_engine/canvas.h"
#include "pdf_engine/image_raster.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/painters.h"
#include "pdf_engine/parser.h"
#include "pdf_engine/resample.h"

namespace pdf = vostrel::pdf;

namespace {

// Side of the square target and clip in pixels; the device matrices below that scale by 24 map the
// unit square onto exactly this page.
constexpr std::uint32_t kPage = 24;

// Built once, on first use, and shared by all later inputs, so a change made to the document would
// carry over from one input to the next.
pdf::PdfDocument& empty_document() {
  static const std::unique_ptr<pdf::PdfDocument> doc = [] {
    // The offsets count bytes: the header takes 9, so object 1 starts at 9, and its 36 bytes put
    // xref at 45. Editing the text means updating both numbers.
    const std::string file =
        "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\nxref\n0 2\n0000000000 65535 f \n0000000009 00000 n \n"
        "trailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n45\n%%EOF\n";
    return std::move(pdf::from_bytes(file)).value();
  }();
  return *doc;
}

// Takes the raster sizes from the first four bytes and fills the raster from the whole data, those
// four included.
void raster_arithmetic(std::string_view data) {
  if (data.size() < 4) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  // Adding 1 after the modulo keeps each side above zero: a byte of 37 gives 37 % 16 + 1 = 6 here,
  // and 38 for a target side.
  const std::uint32_t sw = 1 + bytes[0] % 16;
  const std::uint32_t sh = 1 + bytes[1] % 16;
  const std::uint32_t dw = 1 + bytes[2] % 40;
  const std::uint32_t dh = 1 + bytes[3] % 40;
  // Four bytes a pixel, at most 4 × 16 × 16 = 1024. The data are repeated when they are shorter
  // than that.
  std::vector<std::uint8_t> raster(std::size_t{4} * sw * sh);
  for (std::size_t i = 0; i < raster.size(); ++i) raster[i] = bytes[i % data.size()];
  (void)pdf::resample_triangle(raster, sw, sh, dw, dh);
  // The same bytes backwards: equal in length to the raster, but with different colours for most
  // inputs.
  std::vector<std::uint8_t> backdrop(raster.rbegin(), raster.rend());
  for (int mode = 0; mode < 4; ++mode) {
    pdf::blend_nonseparable(backdrop, raster, static_cast<pdf::NonSeparableMode>(mode));
  }
  // May be empty, and its length has no tie to either size, so the mask functions also meet too
  // little or too much data.
  const std::span<const std::uint8_t> rest(bytes + 4, data.size() - 4);
  pdf::apply_stencil_mask(raster, sw, sh, rest, dw, dh, (bytes[0] & 1) != 0);
  (void)pdf::apply_sampled_mask(raster, sw, sh, rest, dw, dh, bytes[1]);
  (void)pdf::apply_color_key(raster, sw, sh, rest, {{bytes[2], bytes[3]}, {0, 255}});
  (void)pdf::apply_opacity_channel(raster, rest, (bytes[3] & 1) != 0);
  pdf::premultiply_rgba(raster);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // Without the separator split is npos, and substr(0, split) further down takes the whole input
  // as the object. The 8 added to split is the separator's length.
  const std::size_t split = in.find("\nstream\n");
  const std::string_view stream_data = split == std::string_view::npos ? std::string_view() : in.substr(split + 8);
  // Runs before the parse, so that input which is no valid object still reaches the raster code.
  raster_arithmetic(stream_data.empty() ? in : stream_data);

  const auto parsed = pdf::parse_object(in.substr(0, split));
  const auto* ok = pdf::parsed_ok(parsed);
  if (!ok) return 0;
  pdf::PdfObject object = ok->value;
  // Only a dictionary can become a stream; any other object goes to the painters as parsed.
  if (split != std::string_view::npos && object.as_dictionary()) {
    object = pdf::PdfObject::stream(*object.as_dictionary(), pdf::SharedBytes(std::string(stream_data)));
  }
  pdf::PdfDocument& doc = empty_document();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float big = 1e30f;
  // In order: the full page, a quarter turn that stays on the page, an image far smaller than a
  // pixel, huge values, NaN, and a vertical flip at unit scale.
  const pdf::Matrix devices[] = {{24, 0, 0, 24, 0, 0},   {0, 24, -24, 0, 24, 0}, {0.01f, 0, 0, 0.01f, 3, 3},
                                 {big, 0, 0, big, -big, 0}, {nan, 0, 0, 1, 0, 0}, {1, 0, 0, -1, 0, 24}};
  auto clip = pdf::Mask::create(kPage, kPage);
  if (!clip.ok()) return 0;
  // Sets 24 × 24 / 2 = 288 bytes, which is 12 rows of 24, so that the clip's edge runs across the
  // page.
  std::fill(clip.value().bytes.begin(), clip.value().bytes.begin() + kPage * kPage / 2, 255);

  pdf::PdfDictionary patterns;
  // The key has to equal state.fill_pattern below, since the tiling painter is given the pattern
  // only through these resources.
  patterns.set("P", object);
  pdf::PdfDictionary resources;
  resources.set("Pattern", pdf::PdfObject::dictionary(patterns));
  const pdf::PdfObject resource_object = pdf::PdfObject::dictionary(resources);
  pdf::Path path;
  // The triangle reaches from -2 to 30, beyond the page's 0 to 24, so at unit scale parts of it
  // fall outside.
  path.move_to(-2, -2);
  path.line_to(30, 1);
  path.line_to(12, 30);
  path.close();
  pdf::GraphicsState state;
  state.fill_pattern = "P";
  state.fill_rgb = {0.2f, 0.4f, 0.9f};
  state.fill_alpha = 0.7f;

  // Six transforms by two clip settings make twelve rounds.
  for (const pdf::Matrix& device : devices) {
    const pdf::Mask* const clips[] = {nullptr, &clip.value()};
    for (const pdf::Mask* c : clips) {
      // A fresh target each round, but shared by the three painters within it, so the later ones
      // draw over what the earlier ones left.
      auto target = pdf::Pixmap::create(kPage, kPage);
      if (!target.ok()) return 0;
      (void)pdf::draw_image_mask(target.value(), object, std::nullopt, device, doc, c, state);
      // Also made anew each round, so no renderer state passes from one transform or clip to the
      // next.
      pdf::PageRenderer renderer{pdf::RenderOptions{}};
      (void)pdf::draw_image_xobject(renderer, target.value(), object, std::nullopt, device, doc, c, object, object,
                                    state);
      (void)pdf::render_tiling_pattern(renderer, target.value(), path, device, device, pdf::FillRule::kEvenOdd, c,
                                       state, doc, 0, resource_object);
    }
  }
  return 0;
}
