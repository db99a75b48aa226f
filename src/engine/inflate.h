#pragma once
// A pull reader of raw deflate data (no zlib header) over bytes in memory,
// as HWP 5 stores its streams.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "util/byte_stream.h"
#include "util/result.h"

namespace vostrel::engine {

class RawInflateReader final : public ByteStream {
 public:
  // `input` is borrowed and must outlive the reader.
  explicit RawInflateReader(std::string_view input);
  ~RawInflateReader() override;
  RawInflateReader(const RawInflateReader&) = delete;
  RawInflateReader& operator=(const RawInflateReader&) = delete;

  // Damaged data, data that is not deflate at all and a stream cut before
  // its end are errors; once the stream has ended every read gives 0.
  Result<size_t> read(std::span<char> out) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vostrel::engine
