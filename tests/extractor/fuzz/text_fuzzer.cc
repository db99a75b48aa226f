// The text gate and the Markdown and HTML back-ends over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extractor/html_extractor.h"
#include "document/markdown_text.h"
#include "extractor/text_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto text = vostrel::extractor::decode_text_bytes(bytes);
  if (text.ok()) (void)vostrel::markdown_to_plain_text(text->text);
  (void)vostrel::extractor::extract_html(bytes, true);
  return 0;
}
