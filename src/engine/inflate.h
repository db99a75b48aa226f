#pragma once
// A pull reader of raw deflate data (no zlib header) over bytes in memory,
// as HWP 5 stores its streams.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "util/result.h"

namespace vostrel::engine {

// A source of bytes read in pieces: the count read, 0 at the end, or an error.
class PullReader {
 public:
  virtual ~PullReader() = default;
  virtual Result<size_t> read(std::span<char> out) = 0;
};

class RawInflateReader final : public PullReader {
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
