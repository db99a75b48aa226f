#pragma once
// Our TAR reader: ustar, GNU and pre-POSIX headers with checksum checks, GNU
// long names and long link names, PAX local headers ("path", "size" and the
// GNU sparse records), and GNU sparse members (old GNU headers with their
// extension blocks, PAX sparse formats 0.0, 0.1 and 1.0), read back with
// holes as zero bytes. It pulls exactly what it needs from its stream (the
// 512-byte blocks, extension records, data, skipped data) and reads nothing
// ahead, so a caller can meter every step by the bytes the stream gives.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"
#include "vfs/byte_streams.h"

namespace vostrel {

// The allowance shared between the TAR expansion and its limited reader.
struct TarReadLimit {
  uint64_t remaining = 0;  // bytes the reader may still return
  uint64_t consumed = 0;   // bytes returned from the stream so far (saturating)
  bool exceeded = false;   // a read was refused with data still in the stream
};

inline constexpr std::string_view kTarLimitText = "tar expansion limit exceeded";

// The only path by which the TAR reader reads. With the allowance used up it
// probes one byte: a clean end is an end, anything else fails with "tar
// expansion limit exceeded" and sets `exceeded` (the byte is not delivered).
class LimitedTarReader final : public ByteStream {
 public:
  LimitedTarReader(std::unique_ptr<ByteStream> inner, TarReadLimit& limit) : inner_(std::move(inner)), limit_(limit) {}
  Result<size_t> read(std::span<char> out) override;

 private:
  std::unique_ptr<ByteStream> inner_;
  TarReadLimit& limit_;
};

struct TarEntry {
  char type = '0';
  // The name as stored: the GNU long name (one trailing NUL removed), else
  // the PAX path (or the GNU sparse name), else prefix "/" name for ustar,
  // else the name field up to its first NUL.
  std::string raw_name;
  // Bytes the entry's data occupies in the stream (PAX "size", else the
  // header's size field, 0 when that is not a number).
  uint64_t stored_size = 0;
  // Bytes its data reads as (for a sparse member the expanded size).
  uint64_t data_size = 0;
  bool sparse = false;
};

class TarReader {
 public:
  explicit TarReader(ByteStream& stream) : in_(stream) {}

  // Skips what is left of the previous entry with its padding, then reads
  // the next header and the extension records that belong to it. None at a
  // clean end of the stream or at an all-zero block. Fails on a bad
  // checksum, a header or extension cut short, an end inside skipped data,
  // a malformed sparse map, and on read errors of the stream.
  Result<std::optional<TarEntry>> next();

  // The current entry's data: up to `out.size()` bytes, 0 at its end. A
  // stream that ends early ends the data early (the caller sees fewer bytes
  // than declared); the next call of next() then fails.
  Result<size_t> read_data(std::span<char> out);

  // Stored bytes of the current entry not yet read.
  uint64_t unread_stored() const { return stored_left_; }

 private:
  struct Segment {
    uint64_t offset;
    uint64_t size;
  };
  Result<size_t> read_full(std::span<char> out);
  Result<void> skip(uint64_t n, std::string_view what);
  Result<std::string> read_extension(uint64_t size, std::string_view what);
  Result<size_t> read_stored(std::span<char> out);

  ByteStream& in_;
  uint64_t stored_left_ = 0;   // stored data bytes of the current entry still in the stream
  uint64_t padding_left_ = 0;  // padding after them
  bool failed_ = false;
  // Sparse state of the current entry.
  bool sparse_ = false;
  std::vector<Segment> segments_;
  size_t segment_ = 0;
  uint64_t logical_ = 0;
  uint64_t data_size_ = 0;
};

}  // namespace vostrel
