#pragma once
// The one deflate decoder of the tree: raw streams for ZIP entries and HWP 5
// streams, gzip-wrapped ones for archive layers. Callers keep their own
// loops, limits and messages; a step is one zlib call. A stream held whole
// in memory whose size is known may be decoded at once by libdeflate, about
// twice as fast; whatever that path refuses streams through zlib from the
// start, so damage, limits and partial output stay zlib's.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace vostrel {

enum class DeflateWrapper : uint8_t {
  kRaw,   // no header or trailer
  kGzip,  // one gzip member, header and CRC trailer checked
};

class Inflater {
 public:
  enum class Status : uint8_t {
    kProgress,  // decoded what it could; more input or room may take it on
    kStalled,   // could make no progress with the buffers given
    kEnd,       // the stream has ended (a gzip member: trailer checked)
    kError,     // damaged data or a decoder failure; message() may say why
  };
  struct Step {
    size_t consumed = 0;  // input bytes taken
    size_t produced = 0;  // output bytes written
    Status status = Status::kProgress;
  };

  explicit Inflater(DeflateWrapper wrapper);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // False when the decoder could not start (no memory); every step then
  // fails with kError.
  bool ready() const;

  // Decodes from `in` into `out`; at most 4 GiB - 1 of each is used per step.
  Step step(std::span<const uint8_t> in, std::span<uint8_t> out);

  // Before the first step: decodes the whole stream in `in` into `out` at
  // once, kEnd with the counts. None, with nothing consumed, when it cannot:
  // damaged or truncated data, more output than `out` holds, no memory. The
  // caller then streams with step() from the start.
  std::optional<Step> whole(std::span<const uint8_t> in, std::span<uint8_t> out);
  Step step(std::span<const char> in, std::span<char> out);

  // The decoder's own text for the last failure, or null.
  const char* message() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  DeflateWrapper wrapper_;
};

// The CRC-32 (as ZIP and gzip use it) of `bytes`, continued from `crc`.
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace vostrel
