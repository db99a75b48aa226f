#pragma once
// Helpers the text painters share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "pdf_engine/page_renderer.h"
#include "pdf_engine/system_fonts.h"
#include "pdf_engine/text_painting.h"

namespace vostrel::pdf::rendering_detail {

// Names from font files, PDFs and the file system with control characters
// escaped (the debug form without its quotes), so that they cannot forge
// log lines.
std::string log_escaped(std::string_view text);

// The program with rebuilt horizontal metrics, or none when
// repair_missing_metrics would return it unchanged.
std::optional<std::vector<std::uint8_t>> repaired_program(std::span<const std::uint8_t> program);

// `base` switched to a matched system face.
inline UnicodeRunFont with_system_face(UnicodeRunFont base, const SystemFontMatch& m) {
  base.system_face = true;
  base.face_id = m.face_id;
  base.bytes = m.bytes;
  base.face_index = m.face_index;
  return base;
}

// The renderer's handle on the process-wide database, taken on first use.
const SystemFontDatabase& system_font_database(PageRenderer& renderer);

// Calls f(code point, byte offset) for each UTF-8 character; a malformed
// byte reads as U+FFFD and takes one byte.
template <typename F>
void for_each_char(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    std::uint32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1Fu) : n == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    if (!ok) {
      f(std::uint32_t{0xFFFD}, i);
      ++i;
      continue;
    }
    f(cp, i);
    i += n;
  }
}

}  // namespace vostrel::pdf::rendering_detail
