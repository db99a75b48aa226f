#pragma once
// A simple Type 1 font for text tests: WinAnsi codes 32 to 126, each
// `width` units wide.

#include <string>
#include <utility>
#include <vector>

#include "pdf_engine/font.h"

namespace vostrel::pdf::testing {

inline FontHandle uniform_width_font(std::string base, float width) {
  PdfFont f;
  f.subtype = "Type1";
  f.base_font = std::move(base);
  f.encoding = StandardEncoding{"WinAnsiEncoding"};
  f.first_char = 32;
  f.widths = std::vector<float>(95, width);
  return new_font_handle(std::move(f));
}

}  // namespace vostrel::pdf::testing
