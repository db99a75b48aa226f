// libFuzzer entry: PDF functions in both families. The input is a function
// object in PDF syntax, optionally followed by "\nstream\n" and the data of
// a function stream; it is evaluated at a few points, directly and inside
// an array and a stitching function, and through a shading's cache.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_engine/functions.h"
#include "pdf_engine/parser.h"

namespace pdf = vostrel::pdf;

namespace {

pdf::PdfDocument& empty_document() {
  static const std::unique_ptr<pdf::PdfDocument> doc = [] {
    const std::string file =
        "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\nxref\n0 2\n0000000000 65535 f \n0000000009 00000 n \n"
        "trailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n45\n%%EOF\n";
    return std::move(pdf::from_bytes(file)).value();
  }();
  return *doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t split = in.find("\nstream\n");
  const auto parsed = pdf::parse_object(in.substr(0, split));
  const auto* ok = pdf::parsed_ok(parsed);
  if (!ok) return 0;
  pdf::PdfObject fn = ok->value;
  if (split != std::string_view::npos && fn.as_dictionary())
    fn = pdf::PdfObject::stream(*fn.as_dictionary(), pdf::SharedBytes(std::string(in.substr(split + 8))));
  pdf::PdfDocument& doc = empty_document();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::vector<float>> points = {{}, {0.5f}, {0, 1}, {-3, 7, 0.25f}, {nan, nan},
                                                  {1, 1, 1, 1, 1, 1, 1, 1}};
  pdf::PdfDictionary stitching;
  stitching.set("FunctionType", pdf::PdfObject::integer(3));
  stitching.set("Domain", ok->value.dict_view() && ok->value.dict_view()->get("Domain")
                              ? *ok->value.dict_view()->get("Domain")
                              : pdf::PdfObject::null());
  stitching.set("Functions", pdf::PdfObject::array(pdf::PdfArray({fn, fn})));
  stitching.set("Bounds", pdf::PdfObject::array(pdf::PdfArray({pdf::PdfObject::real(0.5)})));
  const pdf::PdfObject wrapped[] = {fn, pdf::PdfObject::array(pdf::PdfArray({fn, fn})),
                                    pdf::PdfObject::dictionary(stitching)};
  for (const pdf::PdfObject& f : wrapped) {
    // A shading's cache over all points: it must give what direct calls give.
    pdf::ShadingFunctionCache cache;
    for (const auto& x : points) {
      const auto direct = pdf::eval_shading_function(f, doc, x);
      const auto cached = pdf::eval_shading_function(f, doc, x, std::nullopt, &cache);
      if (direct.has_value() != cached.has_value()) __builtin_trap();
      // NaN outputs compare unequal to themselves; compare the bits.
      const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
      if (direct && !std::ranges::equal(*direct, *cached, {}, bits, bits)) __builtin_trap();
      (void)pdf::eval_shading_function(f, doc, x, in);
      (void)pdf::eval_tint_function(f, doc, x);
      (void)pdf::eval_tint_transform(f, x, doc);
    }
  }
  return 0;
}
