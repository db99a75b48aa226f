#pragma once
// A ByteStream over borrowed bytes that hands them out at most `chunk` at a
// time, so that every token boundary of a streaming reader meets a refill
// somewhere. The bytes must outlive the stream.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "util/byte_stream.h"

namespace vostrel::testing {

class ChunkStream final : public ByteStream {
 public:
  ChunkStream(std::string_view bytes, size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  Result<size_t> read(std::span<char> out) override {
    const size_t n = std::min({out.size(), chunk_, bytes_.size() - at_});
    if (n != 0) std::memcpy(out.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string_view bytes_;
  size_t chunk_;
  size_t at_ = 0;
};

}  // namespace vostrel::testing
