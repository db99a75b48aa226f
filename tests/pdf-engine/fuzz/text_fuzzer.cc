// libFuzzer entry: the text interpreter over a content stream, with a
// fixed-pitch and a proportional font, by the inline route and the whole
// parse, and right-to-left reordering of the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pdf_engine/interpreter.h"
#include "pdf_engine/rtl.h"

namespace {

vostrel::pdf::FontHandle font(const char* base, float width) {
  vostrel::pdf::PdfFont f;
  f.subtype = "Type1";
  f.base_font = base;
  f.encoding = vostrel::pdf::StandardEncoding{"WinAnsiEncoding"};
  f.first_char = 32;
  f.widths = std::vector<float>(95, width);
  return vostrel::pdf::new_font_handle(std::move(f));
}

void run(const std::string& in, bool whole_parse) {
  vostrel::pdf::TextExtractionState st;
  st.fonts["F1"] = font("Courier", 600);
  st.fonts["F2"] = font("Helvetica", 0);
  if (whole_parse) st.excluded_inks = {"Spot"};
  (void)vostrel::pdf::process_content_stream(st, in);
  (void)vostrel::pdf::flush_tj_span_buffer(st);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  run(in, false);
  run(in, true);
  (void)vostrel::pdf::reorder_visual_to_logical(in);
  return 0;
}
