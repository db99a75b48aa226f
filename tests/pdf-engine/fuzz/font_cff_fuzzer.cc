// libFuzzer entry: the readers of embedded CFF and Type 1 programs, bare or
// in an OpenType container, through every entry point the font loader uses.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "pdf_engine/cff.h"
#include "pdf_engine/font_program.h"

namespace {

// Every name resolves, so that all the map-building paths run.
std::optional<char32_t> any_name(std::string_view name) { return static_cast<char32_t>(name.size()); }

std::optional<std::string_view> code_name(std::uint16_t code) {
  if (code < 32 || code > 126) return std::nullopt;
  return vostrel::pdf::cff_standard_string(static_cast<std::uint16_t>(code - 31));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pdf = vostrel::pdf;
  const std::span<const std::uint8_t> program(data, size);
  (void)pdf::parse_type1_builtin_encoding(program, any_name);
  (void)pdf::parse_cff_builtin_encoding(program, any_name);
  (void)pdf::cff_standard_code_to_gid(program, code_name);
  (void)pdf::cff_glyph_names(program);
  static const std::string_view kDifferences[] = {"", "A", "f_f_i", "space"};
  for (const pdf::CffEncodingKind kind :
       {pdf::CffEncodingKind::kCustom, pdf::CffEncodingKind::kIdentity, pdf::CffEncodingKind::kStandard}) {
    for (std::string_view name : {"StandardEncoding", "MacRomanEncoding", "WinAnsiEncoding"}) {
      const pdf::CffCodeNames names{kind, name, kDifferences, code_name};
      (void)pdf::build_cff_code_to_gid(program, names, "F");
      if (kind != pdf::CffEncodingKind::kStandard) break;
    }
  }
  return 0;
}
