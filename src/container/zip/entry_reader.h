#pragma once
// Streaming reader of one entry's bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "container/zip/zip_error.h"
#include "util/byte_stream.h"

namespace vostrel::zip {

class EntryReader {
 public:
  virtual ~EntryReader() = default;

  // Reads up to `out.size()` bytes; 0 means the entry has ended cleanly (its
  // CRC-32, and for AES its authentication code, matched). A damaged stream
  // gives kCorrupt, a mismatch at the end kChecksum; after an error every
  // later read repeats it. Never returns more than the decoder produced, even
  // when that passes the declared size: callers cap with TakeReader.
  virtual ZipResult<size_t> read(std::span<uint8_t> out) = 0;

  // Bytes delivered so far.
  virtual uint64_t position() const = 0;

  // Before the first read: the whole entry at once when it is known to fit
  // in `limit` bytes and can be decoded so (a deflate entry whose declared
  // size is within `limit`), checked as read() checks it; none, with nothing
  // read, otherwise. From a source not in memory the stored bytes, when
  // they are at most `limit`, are copied first, so the read holds up to
  // twice `limit` while it runs.
  virtual std::optional<ZipResult<std::string>> read_whole(uint64_t /*limit*/) { return std::nullopt; }
};

// Delivers at most `limit` bytes of `inner`, then reports the end; used as
// take(limit + 1) so that a caller sees one byte past its limit and stops,
// whatever the entry would expand to. Memory stays that of the decoder.
class TakeReader final : public EntryReader {
 public:
  TakeReader(EntryReader& inner, uint64_t limit) : inner_(inner), remaining_(limit) {}
  ZipResult<size_t> read(std::span<uint8_t> out) override;
  uint64_t position() const override { return delivered_; }

 private:
  EntryReader& inner_;
  uint64_t remaining_;
  uint64_t delivered_ = 0;
};

// An entry's bytes as a ByteStream, for the XML and JSON readers. A read
// failure of the entry (damage, CRC mismatch) is the stream's error, with the
// entry's message. The entry is borrowed and must outlive the stream.
class EntryInput final : public ByteStream {
 public:
  explicit EntryInput(EntryReader& entry) : entry_(entry) {}
  Result<size_t> read(std::span<char> out) override;

 private:
  EntryReader& entry_;
};

// Reads `reader` to its end, but no more than `limit` + 1 bytes in all
// (saturating), into a string. The caller compares the length with `limit`.
ZipResult<std::string> read_to_string(EntryReader& reader, uint64_t limit);

}  // namespace vostrel::zip
