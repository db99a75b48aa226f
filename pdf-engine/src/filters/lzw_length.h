#pragma once
// Private to the filters library: the length LZW data decode to, without
// decoding them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vostrel::pdf::internal {

struct LzwLength {
  // Nothing: a code the table does not hold yet (decode_lzw fails there).
  std::optional<std::uint64_t> length;
  // The count stopped once it passed the cap.
  bool over_cap = false;
};

// Walks the codes as decode_lzw does, keeping only entry lengths.
LzwLength lzw_decoded_length(std::string_view data, bool early_change, std::uint64_t cap);

}  // namespace vostrel::pdf::internal
