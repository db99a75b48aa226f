// libFuzzer entry: the whole span pipeline (ordering, columns,
// deduplication, merging) over a content stream with a fixed-pitch and a
// proportional font, once with the word-split pass on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pdf_engine/span_extraction.h"
#include "text_fonts.h"

namespace {

void run(const std::string& in, bool split_words) {
  vostrel::pdf::TextExtractionConfig config;
  config.split_words = split_words;
  config.adaptive_tj_threshold = split_words;
  vostrel::pdf::TextExtractionState st(config);
  st.fonts["F1"] = vostrel::pdf::testing::uniform_width_font("Courier", 600);
  st.fonts["F2"] = vostrel::pdf::testing::uniform_width_font("Helvetica", 0);
  (void)vostrel::pdf::extract_text_spans(st, in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  run(in, false);
  run(in, true);
  return 0;
}
