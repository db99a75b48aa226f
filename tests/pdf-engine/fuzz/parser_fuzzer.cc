// libFuzzer entry: the object parser and the cross-reference readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf_engine/parser.h"
#include "pdf_engine/xref.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // No reader uses another's result, so input that one rejects still reaches the rest. Both direct
  // xref readers start at offset 0.
  const std::string in(reinterpret_cast<const char*>(data), size);
  (void)vostrel::pdf::parse_object(in);
  (void)vostrel::pdf::parse_traditional_xref(in, 0);
  (void)vostrel::pdf::parse_xref_stream(in, 0);
  (void)vostrel::pdf::reconstruct_xref(in);
  return 0;
}
