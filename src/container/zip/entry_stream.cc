// The layers of an entry stream: source range, decryption, decoder, CRC check.

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "container/inflate/inflater.h"
#include "container/zip/codec_internal.h"
#include "container/zip/entry_reader.h"

namespace vostrel::zip {
namespace detail {
namespace {

// Chunk of stored bytes read from a non-memory source at a time.
constexpr size_t kInputChunk = 64 * 1024;
// Fixed part of a local file header.
constexpr size_t kLocalHeaderSize = 30;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;

// Top layer of an open entry. Each read pulls decoded bytes from decoder_, which pulls stored
// bytes from input_, and the CRC is gathered over what comes out. An expected_crc of nullopt turns
// off both the computing and the comparison.
class EntryStream final : public EntryReader {
 public:
  EntryStream(std::unique_ptr<CompressedInput> input, std::unique_ptr<Decoder> decoder,
              std::optional<uint32_t> expected_crc)
      : input_(std::move(input)), decoder_(std::move(decoder)), expected_crc_(expected_crc) {}

  ZipResult<size_t> read(std::span<uint8_t> out) override {
    if (error_) return unexpected(*error_);
    // An empty buffer must not reach the decoder: CopyDecoder would answer it with 0, which the
    // code below takes as the end of the entry.
    if (done_ || out.empty()) return size_t{0};
    auto got = decoder_->decode(out);
    if (!got.ok()) return fail(std::move(got).error());
    // Zero from the decoder means the end. The input's finish() runs before the CRC comparison, so
    // its failure is the one reported when both would fail. fail() stores the error, and since
    // error_ is tested ahead of done_, later reads repeat it instead of returning 0.
    if (*got == 0) {
      done_ = true;
      if (auto finished = input_->finish(); !finished.ok()) return fail(std::move(finished).error());
      if (expected_crc_ && crc_ != *expected_crc_) {
        return fail(ZipError(ZipErrorKind::kChecksum, "CRC-32 mismatch: expected " + hex(*expected_crc_) +
                                                          ", computed " + hex(crc_)));
      }
      return size_t{0};
    }
    if (expected_crc_) crc_ = crc32_update(crc_, out.first(*got));
    position_ += *got;
    return *got;
  }

  std::optional<ZipResult<std::string>> read_whole(uint64_t limit) override {
    // Only a fresh stream qualifies. Once bytes have been delivered, a whole decode could not line
    // up with position_ and crc_.
    if (error_ || done_ || position_ != 0) return std::nullopt;
    std::optional<std::string> whole = decoder_->decode_whole(limit);
    if (!whole) return std::nullopt;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(whole->data()), whole->size());
    if (expected_crc_) crc_ = crc32_update(crc_, bytes);
    position_ = whole->size();
    // Everything is handed over at once, so a later read() reports the end, or the stored error if
    // a check below fails.
    done_ = true;
    if (auto finished = input_->finish(); !finished.ok()) return fail(std::move(finished).error());
    if (expected_crc_ && crc_ != *expected_crc_) {
      return fail(ZipError(ZipErrorKind::kChecksum, "CRC-32 mismatch: expected " + hex(*expected_crc_) +
                                                        ", computed " + hex(crc_)));
    }
    return ZipResult<std::string>(std::move(*whole));
  }
  uint64_t position() const override { return position_; }

 private:
  static std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
  }
  // Keeps a copy in error_ for later reads and returns the error in the form that converts to
  // either result type.
  Unexpected<ZipError> fail(ZipError e) {
    error_ = e;
    return unexpected(std::move(e));
  }

  // Declared before decoder_ so that it is destroyed after it: the decoder holds a reference to
  // the object owned here.
  std::unique_ptr<CompressedInput> input_;
  std::unique_ptr<Decoder> decoder_;
  std::optional<uint32_t> expected_crc_;
  uint32_t crc_ = 0;
  uint64_t position_ = 0;
  bool done_ = false;
  std::optional<ZipError> error_;
};

// Stored bytes passed through unchanged.
class CopyDecoder final : public Decoder {
 public:
  explicit CopyDecoder(CompressedInput& input) : input_(input) {}
  ZipResult<size_t> decode(std::span<uint8_t> out) override {
    // At most one input chunk is served per call. With 65536 bytes pending and room for 50000, the
    // calls return 50000, then 15536, and only then is next() asked again.
    while (pending_.empty()) {
      if (ended_) return size_t{0};
      VOSTREL_ASSIGN_OR_RETURN(pending_, input_.next());
      if (pending_.empty()) ended_ = true;
    }
    size_t n = std::min(out.size(), pending_.size());
    std::memcpy(out.data(), pending_.data(), n);
    pending_ = pending_.subspan(n);
    return n;
  }

 private:
  CompressedInput& input_;
  // A view into memory the input owns. It is drained before next() is called, because RangeInput
  // reuses its buffer for the following chunk.
  std::span<const uint8_t> pending_;
  bool ended_ = false;
};

}  // namespace

// The range is not checked here. The caller passes one that lies inside the source, as
// locate_entry_data() establishes.
RangeInput::RangeInput(std::shared_ptr<RandomAccessSource> source, uint64_t offset, uint64_t length)
    : source_(std::move(source)), offset_(offset), remaining_(length), length_(length) {}

// Offers the full range as one view, only while next() has consumed nothing. offset_ and
// remaining_ are left alone, so next() can still stream from the first byte afterwards.
std::optional<std::span<const uint8_t>> RangeInput::whole(uint64_t max_copy) {
  if (remaining_ != length_) return std::nullopt;
  // A memory source needs no copy, so max_copy does not apply to it.
  if (auto* memory = dynamic_cast<MemorySource*>(source_.get())) return memory->bytes().subspan(offset_, remaining_);
  if (length_ > max_copy) return std::nullopt;
  // Running out of memory here is not an error of the entry: the caller can still stream it in
  // small chunks.
  try {
    buffer_.resize(static_cast<size_t>(length_));
  } catch (const std::bad_alloc&) {
    drop_whole();
    return std::nullopt;
  }
  // A failed read is left to the streamed read, which meets it in order.
  if (!read_exact_at(*source_, offset_, buffer_).ok()) {
    drop_whole();
    return std::nullopt;
  }
  return std::span<const uint8_t>(buffer_);
}

// An empty view means the end of the range. For a source not in memory, the view lasts only until
// the next call, which overwrites buffer_.
ZipResult<std::span<const uint8_t>> RangeInput::next() {
  if (remaining_ == 0) return std::span<const uint8_t>();
  if (auto* memory = dynamic_cast<MemorySource*>(source_.get())) {
    // The range was checked against the size when the entry was opened.
    size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, max_chunk_));
    auto view = memory->bytes().subspan(offset_, n);
    offset_ += n;
    remaining_ -= n;
    return view;
  }
  if (buffer_.empty()) buffer_.resize(kInputChunk);
  // With a 64 KiB buffer and full reads, a 150000-byte range arrives as 65536, 65536 and 18928
  // bytes. A short read is fine, since only the bytes received are counted.
  size_t want = static_cast<size_t>(std::min<uint64_t>(remaining_, buffer_.size()));
  VOSTREL_ASSIGN_OR_RETURN(size_t got, source_->read_at(offset_, std::span(buffer_).first(want)));
  // Bytes are still owed at this point, so an empty read is an error; returned as an empty view it
  // would pass for a normal end.
  if (got == 0) {
    return zip_error(ZipErrorKind::kIo, "entry data ends early at offset " + std::to_string(offset_));
  }
  offset_ += got;
  remaining_ -= got;
  return std::span<const uint8_t>(buffer_.data(), got);
}

// Finds where the entry's data starts. The name and extra lengths come from the local header
// itself, as they may differ from the central record's. A header at 1000 with an 8-byte name and
// 20 extra bytes gives 1000 + 30 + 8 + 20 = 1058.
ZipResult<uint64_t> locate_entry_data(RandomAccessSource& source, const Entry& entry) {
  const uint64_t at = entry.local_header_offset;
  uint8_t header[kLocalHeaderSize];
  uint64_t header_end;
  if (add_overflows(at, kLocalHeaderSize, &header_end) || header_end > source.size()) {
    return zip_error(ZipErrorKind::kCorrupt,
                     "local header at offset " + std::to_string(at) + " lies outside the archive");
  }
  VOSTREL_TRY(read_exact_at(source, at, header));
  if (load_le32(header) != kLocalHeaderSignature) {
    return zip_error(ZipErrorKind::kCorrupt, "bad local header signature at offset " + std::to_string(at));
  }
  uint64_t data;
  if (add_overflows(header_end, uint64_t{load_le16(header + 26)} + load_le16(header + 28), &data)) {
    return zip_error(ZipErrorKind::kCorrupt, "local header overflows");
  }
  uint64_t data_end;
  // Data may end exactly at the end of the source. RangeInput's unchecked subspan on memory
  // sources relies on this test.
  if (add_overflows(data, entry.compressed_size, &data_end) || data_end > source.size()) {
    return zip_error(ZipErrorKind::kCorrupt, "entry data at offset " + std::to_string(data) +
                                                 " runs past the end of the archive");
  }
  return data;
}

// Builds the layers from the bottom up: input, decoder, then EntryStream, which takes ownership of
// both.
ZipResult<std::unique_ptr<EntryReader>> open_entry_stream(std::shared_ptr<RandomAccessSource> source,
                                                          const Entry& entry, uint64_t data_offset,
                                                          std::optional<std::string_view> password,
                                                          bool raw, bool check_crc) {
  std::unique_ptr<CompressedInput> input;
  // Raw mode delivers the stored bytes, still compressed and encrypted, so no password is needed.
  // The entry's CRC describes the decoded data and cannot be compared.
  if (raw) {
    input = std::make_unique<RangeInput>(source, data_offset, entry.compressed_size);
    auto decoder = std::make_unique<CopyDecoder>(*input);
    return std::unique_ptr<EntryReader>(
        std::make_unique<EntryStream>(std::move(input), std::move(decoder), std::nullopt));
  }
  std::optional<uint32_t> crc;
  if (check_crc) crc = entry.crc32;
  switch (entry.encryption) {
    case Encryption::kNone:
      input = std::make_unique<RangeInput>(source, data_offset, entry.compressed_size);
      break;
    case Encryption::kZipCrypto: {
      // Only absence is tested; a password that is present but empty goes on to the decryption
      // layer.
      if (!password) return zip_error(ZipErrorKind::kPasswordRequired, std::string(kPasswordRequiredText));
      VOSTREL_ASSIGN_OR_RETURN(input, make_zipcrypto_input(source, entry, data_offset, *password));
      break;
    }
    case Encryption::kAes: {
      if (!password) return zip_error(ZipErrorKind::kPasswordRequired, std::string(kPasswordRequiredText));
      VOSTREL_ASSIGN_OR_RETURN(input, make_aes_input(source, entry, data_offset, *password));
      // AE-2 stores no CRC; the authentication code protects the data instead.
      if (entry.aes_vendor_version == 2) crc.reset();
      break;
    }
  }
  std::unique_ptr<Decoder> decoder;
  if (entry.method == kStored) {
    decoder = std::make_unique<CopyDecoder>(*input);
  } else {
    VOSTREL_ASSIGN_OR_RETURN(decoder, make_decoder(entry, *input));
  }
  // Moving the unique_ptr leaves the input object at its address, so the decoder's reference to it
  // stays valid.
  return std::unique_ptr<EntryReader>(
      std::make_unique<EntryStream>(std::move(input), std::move(decoder), crc));
}

}  // namespace detail

ZipResult<size_t> MemorySource::read_at(uint64_t offset, std::span<uint8_t> out) {
  // Also keeps the subtraction below from wrapping. With 100 bytes, a read of 64 at offset 90
  // returns 10.
  if (offset >= bytes_.size()) return size_t{0};
  size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), bytes_.size() - offset));
  std::memcpy(out.data(), bytes_.data() + offset, n);
  return n;
}

// Repeats short reads until `out` is full. An empty `out` succeeds without touching the source; on
// failure the front of `out` may already be overwritten.
ZipResult<void> read_exact_at(RandomAccessSource& source, uint64_t offset, std::span<uint8_t> out) {
  while (!out.empty()) {
    VOSTREL_ASSIGN_OR_RETURN(size_t got, source.read_at(offset, out));
    if (got == 0) return zip_error(ZipErrorKind::kIo, "failed to fill whole buffer");
    out = out.subspan(got);
    offset += got;
  }
  return {};
}

ZipResult<size_t> TakeReader::read(std::span<uint8_t> out) {
  // At the limit, `inner` is not asked again, so its checks at the end of the entry do not run.
  if (remaining_ == 0 || out.empty()) return size_t{0};
  if (out.size() > remaining_) out = out.first(static_cast<size_t>(remaining_));
  VOSTREL_ASSIGN_OR_RETURN(size_t got, inner_.read(out));
  remaining_ -= got;
  delivered_ += got;
  return got;
}

Result<size_t> EntryInput::read(std::span<char> out) {
  auto got = entry_.read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
  if (!got.ok()) return unexpected(got.error().to_error());
  return std::min(*got, out.size());
}

ZipResult<std::string> read_to_string(EntryReader& reader, uint64_t limit) {
  if (auto whole = reader.read_whole(limit)) return std::move(*whole);
  // With a limit of 100 the cap is 101. A 5000-byte entry stops at 101 bytes, its CRC unchecked,
  // while one of exactly 100 still has a byte of allowance left, so the last read reaches the
  // entry's end and its checks.
  uint64_t cap = limit == std::numeric_limits<uint64_t>::max() ? limit : limit + 1;
  TakeReader take(reader, cap);
  std::string out;
  // Read pieces; the string grows with what really arrives, not with declared sizes.
  constexpr size_t kPiece = 64 * 1024;
  for (;;) {
    size_t old = out.size();
    out.resize(old + kPiece);
    auto got = take.read(std::span(reinterpret_cast<uint8_t*>(out.data()) + old, kPiece));
    if (!got.ok()) return unexpected(std::move(got).error());
    // Trims the piece to what arrived; the final empty read restores the old length.
    out.resize(old + *got);
    if (*got == 0) break;
  }
  return out;
}

}  // namespace vostrel::zip
