// libFuzzer entry: shown-string decoding. The first byte picks a font kind
// (simple, symbolic, Type 3, and Type0 fonts of each code layout); the rest
// is the string.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pdf_engine/shown_string.h"
#include "pdf_engine/unicode_chain.h"

namespace pdf = vostrel::pdf;

namespace {

// Builds one of ten fonts, chosen by kind modulo 10: a first byte of 0x41 is 65 and gives case 5.
// Case 0 gives a null handle, so callers have to cope with having no font.
pdf::FontHandle font_of_kind(std::uint8_t kind) {
  pdf::PdfFont f;
  f.base_font = "Fuzz";
  switch (kind % 10) {
    case 0: return nullptr;
    case 1: f.subtype = "Type1"; f.encoding = pdf::StandardEncoding{"WinAnsiEncoding"}; break;
    case 2: f.subtype = "Type1"; f.base_font = "Symbol"; f.encoding = pdf::StandardEncoding{"SymbolicBuiltIn"}; break;
    case 3:
      f.subtype = "Type3";
      f.encoding = pdf::CustomEncoding{{{0x41, U'\uFB01'}, {0x42, U'\u2192'}}};
      // Code 0x41 has only an encoding entry, 0x43 only a glyph name, and 0x42 has both, so each
      // combination of the two sources occurs.
      f.differences = {{0x42, "minus"}, {0x43, "g1"}};
      break;
    case 4:
      f.subtype = "Type0";
      f.encoding = pdf::IdentityEncoding{};
      f.cid_system_info = pdf::CidSystemInfo{"Adobe", "Identity", 0};
      // Code 1 maps to U+2F00; code 2 maps to the surrogate pair D83D DE00, which is the single
      // character U+1F600.
      f.to_unicode = pdf::make_lazy_tounicode(
          "begincmap\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n2 beginbfchar\n<0001> <2F00>\n"
          "<0002> <D83DDE00>\nendbfchar\nendcmap\n");
      break;
    case 5: f.subtype = "Type0"; f.encoding = pdf::StandardEncoding{"90ms-RKSJ-H"}; break;
    case 6: f.subtype = "Type0"; f.encoding = pdf::StandardEncoding{"H"}; break;
    case 7:
      f.subtype = "Type0";
      f.encoding = pdf::StandardEncoding{"GBK-EUC-H"};
      f.cid_system_info = pdf::CidSystemInfo{"Adobe", "GB1", 5};
      break;
    case 8: f.subtype = "Type0"; f.encoding = pdf::StandardEncoding{"UniJIS-UTF8-H"}; break;
    default: {
      f.subtype = "Type0";
      f.encoding = pdf::IdentityEncoding{};
      auto cmap = std::make_shared<pdf::CidCMap>();
      // Codes of one, two and four bytes are mixed. The four-byte range spans all 32-bit values,
      // so it overlaps the shorter ones: a byte 0x41 is a whole one-byte code and also a possible
      // start of a four-byte code.
      cmap->codespace_ranges = {{0, 0x80, 1}, {0x8140, 0xFEFE, 2}, {0x00000000, 0xFFFFFFFF, 4}};
      f.encoding_cmap = cmap;
      break;
    }
  }
  return pdf::new_font_handle(std::move(f));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a selector byte there is no font to pick, and size - 1 below would wrap round to a
  // huge length.
  if (size == 0) return 0;
  const pdf::FontHandle font = font_of_kind(data[0]);
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string text;
  pdf::decode_shown_string(text, font, bytes);
  pdf::DecodeOptions options;
  options.expand_ligatures = true;
  pdf::DecodeIssues issues;
  (void)pdf::decode_bytes_to_unicode(bytes, font.get(), options, &issues);
  const pdf::CodeLayout layout = pdf::code_layout(font.get());
  // The cursor points at layout, so layout has to outlive the loop. The loop ends when
  // next_char_code returns nothing, which relies on each call moving the cursor forward.
  pdf::CodeCursor cursor{&layout, bytes, 0};
  while (auto c = pdf::next_char_code(cursor)) {
    if (font) (void)pdf::char_to_unicode(*font, c->code);
  }
  return 0;
}
