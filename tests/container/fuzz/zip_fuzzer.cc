// Strict ZIP reader: open, then read every entry (with a password, so the
// decryption paths run too) up to a small cap.
#include <cstddef>
#include <cstdint>

#include "container/zip/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto archive = vostrel::zip::Archive::open_memory({data, size});
  if (!archive.ok()) return 0;
  for (size_t i = 0; i < archive->size() && i < 64; ++i) {
    for (auto password : {std::optional<std::string_view>(), std::optional<std::string_view>("secret")}) {
      auto reader = archive->open_entry(i, password);
      if (reader.ok()) (void)vostrel::zip::read_to_string(**reader, 1 << 20);
    }
    auto raw = archive->open_raw(i);
    if (raw.ok()) (void)vostrel::zip::read_to_string(**raw, 1 << 16);
  }
  return 0;
}
