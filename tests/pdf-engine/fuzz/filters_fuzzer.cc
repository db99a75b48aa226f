// libFuzzer entry: each filter and the predictors; the first byte picks them
// (bit 0x04 LZW, with 0x08 its late code-width switch).
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf_engine/filters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[] = {"FlateDecode", "ASCIIHexDecode", "ASCII85Decode", "RunLengthDecode"};
  const std::uint8_t sel = data[0];
  const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
  std::optional<vostrel::pdf::DecodeParams> params;
  if (sel & 0x10) params = vostrel::pdf::DecodeParams{(sel & 0x20) ? 12 : 2, 1 + (sel >> 6), 1, 8};
  if (sel & 0x08) {
    if (!params) params = vostrel::pdf::DecodeParams{};
    params->early_change = 0;
  }
  (void)vostrel::pdf::apply_filters(in, {(sel & 0x04) ? "LZWDecode" : kNames[sel & 3]}, params, std::nullopt);
  return 0;
}
