// Cache-entry reader: any bytes give an Entry or an error, never a crash. The
// same bytes streamed in small pieces give the same outcome, an Entry read
// writes back to text that reads back equal, and whatever the free-form value
// reader accepts the skipper accepts too, ending at the same byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "document/record_reader.h"
#include "support/chunk_stream.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto whole = vostrel::read_entry_from_string(text);
  vostrel::testing::ChunkStream source(text, 1 + size % 7);
  vostrel::json::Reader streamed(source);
  auto pieces = vostrel::read_entry_json(streamed);
  check(whole.ok() == pieces.ok());
  if (whole.ok()) {
    check(*whole == *pieces);
    auto again = vostrel::read_entry_from_string(vostrel::entry_json(*whole));
    check(again.ok() && *again == *whole);
  } else {
    check(whole.error().message() == pieces.error().to_string());
  }

  vostrel::json::Reader value_reader(text);
  vostrel::json::Reader skip_reader(text);
  if (value_reader.read_value().ok()) {
    check(skip_reader.skip_value().ok());
    check(skip_reader.position() == value_reader.position());
  }
  return 0;
}
