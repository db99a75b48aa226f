// libFuzzer entry: the ToUnicode CMap parser and the encoding CMap reader on
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf_engine/cmap.h"
#include "pdf_engine/font_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  auto cmap = vostrel::pdf::parse_cmap_stream(in);
  if (cmap.ok()) {
    for (std::uint32_t code : {0u, 0x41u, 0xFFFFu, 0xFFFFFFFFu}) (void)cmap->lookup(code);
  }
  const std::string text = vostrel::pdf::lossy_utf8(in);
  (void)vostrel::pdf::parse_cid_cmap(text, in.size());
  return 0;
}
