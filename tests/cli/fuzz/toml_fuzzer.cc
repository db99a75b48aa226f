// Settings text → TOML reader and key mapping. Must never crash, hang or
// exceed the nesting cap; accepted texts must map without faults.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/settings_file.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vostrel::utf8::is_valid(text)) return 0;  // the loader refuses these before parsing
  auto parsed = vostrel::toml::parse(text);
  if (parsed.ok()) (void)vostrel::cli::parse_settings(text);
  if (!parsed.ok() && parsed.error().offset > size) __builtin_trap();
  return 0;
}
