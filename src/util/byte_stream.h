#pragma once
// The forward-only byte stream every streaming reader pulls from: the XML
// and JSON readers, archive expansion's decoders and ZIP entries.

#include <cstddef>
#include <span>

#include "util/result.h"

namespace vostrel {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to `out.size()` bytes; 0 only at the end of the stream. A failure
  // carries its text; after one, later reads may fail again.
  virtual Result<size_t> read(std::span<char> out) = 0;
};

}  // namespace vostrel
