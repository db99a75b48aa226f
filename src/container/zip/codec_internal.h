#pragma once
// Internal to the ZIP readers: the layers of an entry stream. Stored bytes
// come from a CompressedInput (a source range, possibly decrypted); a Decoder
// turns them into the entry's bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "container/zip/entry.h"
#include "container/zip/entry_reader.h"
#include "container/zip/source.h"
#include "container/zip/zip_error.h"
#include "util/bytes.h"

namespace vostrel::zip::detail {

class CompressedInput {
 public:
  virtual ~CompressedInput() = default;
  // The next chunk of stored bytes, valid until the next call; empty at the
  // end of the entry's data.
  virtual ZipResult<std::span<const uint8_t>> next() = 0;
  // Called once the decoder has ended: layers that authenticate the whole
  // data read the rest and check it.
  virtual ZipResult<void> finish() { return {}; }
  // All the stored bytes at once while none has been taken: a view of
  // memory, or for another source a copy when there are at most
  // `max_copy` of them (held until drop_whole); none otherwise or when the
  // copy cannot be read. Taking them this way consumes nothing.
  virtual std::optional<std::span<const uint8_t>> whole(uint64_t /*max_copy*/) { return std::nullopt; }
  // Frees what whole() copied.
  virtual void drop_whole() {}
};

// A byte range of a source, read in chunks (zero-copy over memory).
class RangeInput final : public CompressedInput {
 public:
  RangeInput(std::shared_ptr<RandomAccessSource> source, uint64_t offset, uint64_t length);
  ZipResult<std::span<const uint8_t>> next() override;
  std::optional<std::span<const uint8_t>> whole(uint64_t max_copy) override;
  void drop_whole() override { std::vector<uint8_t>().swap(buffer_); }
  // Caps each chunk (memory sources otherwise give the whole range at once),
  // for layers that copy what they are given.
  void set_max_chunk(size_t n) { max_chunk_ = n; }

 private:
  std::shared_ptr<RandomAccessSource> source_;
  size_t max_chunk_ = SIZE_MAX;
  uint64_t offset_;
  uint64_t remaining_;
  uint64_t length_;
  std::vector<uint8_t> buffer_;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Fills some of `out`; 0 only at the clean end of the stream.
  virtual ZipResult<size_t> decode(std::span<uint8_t> out) = 0;
  // Before the first decode: the whole output at once when the decoder can
  // give it within `limit` bytes, the stream then ended; none, with nothing
  // consumed, when it cannot, and decode() streams from the start.
  virtual std::optional<std::string> decode_whole(uint64_t /*limit*/) { return std::nullopt; }
};

// A decoder for `entry.method` over `input`; kUnsupported for methods this
// reader cannot decode. `input` must outlive the decoder.
ZipResult<std::unique_ptr<Decoder>> make_decoder(const Entry& entry, CompressedInput& input);

// Deflate (RFC 1951) and Deflate64 decoder of our own; zlib lacks Deflate64.
std::unique_ptr<Decoder> make_own_inflater(CompressedInput& input, bool deflate64);

// PPMd variant I revision 1 (ZIP method 98) decoder of our own; no Debian
// library decodes it. Stops at `uncompressed_size` or at the end marker.
std::unique_ptr<Decoder> make_ppmd_decoder(CompressedInput& input, uint64_t uncompressed_size);

// Decrypting layers; both verify the password before the first byte is read.
// `input` covers the whole stored data of the entry (header included).
ZipResult<std::unique_ptr<CompressedInput>> make_zipcrypto_input(
    std::shared_ptr<RandomAccessSource> source, const Entry& entry, uint64_t data_offset,
    std::string_view password);
ZipResult<std::unique_ptr<CompressedInput>> make_aes_input(
    std::shared_ptr<RandomAccessSource> source, const Entry& entry, uint64_t data_offset,
    std::string_view password);

// Builds the full reader stack for an entry whose stored data starts at
// `data_offset` (after the local header).
ZipResult<std::unique_ptr<EntryReader>> open_entry_stream(
    std::shared_ptr<RandomAccessSource> source, const Entry& entry, uint64_t data_offset,
    std::optional<std::string_view> password, bool raw, bool check_crc = true);

// Where raw deflate data at the start of `data` ends, found by inflating it
// (output discarded); none when it is damaged or when input plus output
// pass `max_output` (the caller's work budget).
struct DeflateExtent {
  uint64_t consumed = 0;
  uint64_t output = 0;
  uint32_t crc = 0;
};
std::optional<DeflateExtent> measure_deflate(std::span<const uint8_t> data, uint64_t max_output);

// Parses the data offset from the local header at `entry.local_header_offset`
// and checks that the stored data lies inside the source.
ZipResult<uint64_t> locate_entry_data(RandomAccessSource& source, const Entry& entry);

// Checked arithmetic on offsets and lengths from input.
inline bool add_overflows(uint64_t a, uint64_t b, uint64_t* sum) {
  return __builtin_add_overflow(a, b, sum);
}

}  // namespace vostrel::zip::detail
