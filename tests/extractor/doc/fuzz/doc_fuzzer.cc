// The DOC reader and back-end over arbitrary bytes. Inputs whose first byte
// is odd are wrapped: the rest, split at the offset in the next two bytes,
// becomes the WordDocument and 1Table streams of a compound file, so that
// mutations reach the FIB, piece table and paragraph pages directly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/cfb_builder.h"
#include "extractor/doc/word97_extractor.h"
#include "extractor/doc/word_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string wrapped;
  if (size >= 3 && (data[0] & 1)) {
    const size_t split = std::min<size_t>(size - 3, data[1] | (size_t{data[2]} << 8));
    vostrel::testing::CfbBuilder cfb;
    cfb.add_stream("WordDocument", std::string(bytes.substr(3, split)));
    cfb.add_stream((data[0] & 2) ? "0Table" : "1Table", std::string(bytes.substr(3 + split)));
    wrapped = cfb.build();
    bytes = wrapped;
  }
  (void)vostrel::doc::read_word_document(bytes);
  (void)vostrel::doc::Word97Extractor().extract(bytes, "fuzz.doc");
  return 0;
}
