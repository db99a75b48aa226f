/*
 * Builds the pull-style chain that archive expansion reads from: a source over a file or borrowed
 * memory, optionally wrapped in a gzip or bzip2 decoder. Callers see only ByteStream, where a
 * count of 0 stands for an empty request or the end. A decoder draws compressed bytes through its
 * own BufferedInput, decodes straight into the caller's span and loops until it has output, an
 * error or the end. Beside the chain, decode_gzip_whole handles a complete buffer in one call and
 * returns none when the streaming decoder has to settle the matter.
 */
#include "vfs/byte_streams.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "container/inflate/inflater.h"
#include "platform/files.h"
#include "platform/large_buffer.h"
#include "platform/system_error.h"

namespace vostrel {
namespace {

class FdStream final : public ByteStream {
 public:
  explicit FdStream(platform::UniqueFd file) : file_(std::move(file)) {}
  Result<size_t> read(std::span<char> out) override {
    // Answered without touching the file, so a 0 from here says nothing about its end.
    if (out.empty()) return size_t{0};
    auto n = platform::read_some(file_.get(), out.data(), out.size());
    if (!n.ok()) return make_error(n.error().text());
    return *n;
  }

 private:
  platform::UniqueFd file_;
};

class MemoryStream final : public ByteStream {
 public:
  explicit MemoryStream(std::string_view bytes) : bytes_(bytes) {}
  Result<size_t> read(std::span<char> out) override {
    // pos_ never passes the size, so the subtraction cannot wrap. With 10 bytes, pos_ at 8 and
    // room for 4, n is 2 and the next call gives 0.
    const size_t n = std::min(out.size(), bytes_.size() - pos_);
    if (n == 0) return size_t{0};  // empty bytes may have no address at all
    std::memcpy(out.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// Shared input handling of the two decoders: a fixed buffer refilled from
// the inner stream, and the test for another member after one has ended.
class BufferedInput {
 public:
  BufferedInput(std::unique_ptr<ByteStream> inner, size_t size) : inner_(std::move(inner)), buf_(size) {}

  // Refills when empty; false at the end of the inner stream.
  Result<bool> fill() {
    // Unread bytes are kept; the buffer is overwritten only once pos_ has caught up with len_.
    if (pos_ < len_) return true;
    auto n = inner_->read(buf_);
    if (!n.ok()) return unexpected(std::move(n).error());
    pos_ = 0;
    len_ = *n;
    return len_ > 0;
  }
  // True when the next bytes begin with `magic`, which stay unread; false
  // at the end or when they differ.
  Result<bool> next_starts_with(std::string_view magic) {
    // The magic may straddle two reads: with one byte left, that byte moves to the front and the
    // next read lands behind it. The buffer must be at least as long as the magic, or the read
    // would get an empty span and its 0 would pass for the end.
    while (available() < magic.size()) {
      std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
      len_ -= pos_;
      pos_ = 0;
      auto n = inner_->read(std::span<char>(buf_.data() + len_, buf_.size() - len_));
      if (!n.ok()) return unexpected(std::move(n).error());
      if (*n == 0) return false;
      len_ += *n;
    }
    return std::memcmp(buf_.data() + pos_, magic.data(), magic.size()) == 0;
  }
  char* data() { return buf_.data() + pos_; }
  size_t available() const { return len_ - pos_; }
  // n must not exceed available(), or the unsigned difference len_ - pos_ wraps.
  void consume(size_t n) { pos_ += n; }

 private:
  std::unique_ptr<ByteStream> inner_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
};

// A plain cast would wrap, turning 2^32 + 5 into 5; this gives 4294967295 instead.
unsigned int clamp_uint(size_t n) { return static_cast<unsigned int>(std::min<size_t>(n, UINT_MAX)); }

class GzipStream final : public ByteStream {
 public:
  explicit GzipStream(std::unique_ptr<ByteStream> inner)
      : in_(std::move(inner), kGzipInputBuffer) {}

  Result<size_t> read(std::span<char> out) override {
    if (out.empty() || ended_) return size_t{0};
    // There is no decoder before the first read, nor after a member that ended with output while
    // another follows.
    if (!member_ && !start_member()) return make_error("gzip decoder could not start");
    for (;;) {
      auto more = in_.fill();
      if (!more.ok()) return unexpected(std::move(more).error());
      // A member is open here, so running out of input means truncation. An inner stream with no
      // bytes at all fails this way too.
      if (!*more) return make_error("gzip stream ends inside a member");
      const Inflater::Step step =
          member_->step(std::span<const char>(in_.data(), in_.available()), out);
      // Done before the status is examined, because the test for another member must look at the
      // first byte after this one.
      in_.consume(step.consumed);
      const size_t produced = step.produced;
      if (step.status == Inflater::Status::kEnd) {
        member_.reset();
        auto again = in_.next_starts_with("\x1F\x8B");
        if (!again.ok()) return unexpected(std::move(again).error());
        if (!*again) ended_ = true;
        // A 0 may be returned only with ended_ set, since callers take it for the end. Output in
        // hand goes out first, and the next read starts the following member.
        if (produced > 0 || ended_) return produced;
        // An empty member: the next one starts afresh.
        if (!start_member()) return make_error("gzip decoder could not start");
        continue;
      }
      if (step.status == Inflater::Status::kError) {
        const char* why = member_->message();
        return make_error(std::string("invalid gzip data: ") +
                          (why != nullptr ? why : "decoder error"));
      }
      if (produced > 0) return produced;
      // Input was there and room for output: a decoder that takes neither
      // would spin for ever.
      if (step.consumed == 0) return make_error("invalid gzip data: decoder made no progress");
    }
  }

 private:
  // Leaves member_ empty on failure, so a filled member_ is one that reported ready.
  bool start_member() {
    member_.emplace(DeflateWrapper::kGzip);
    if (member_->ready()) return true;
    member_.reset();
    return false;
  }

  BufferedInput in_;
  std::optional<Inflater> member_;  // the decoder of the member being read
  bool ended_ = false;
};

class Bzip2Stream final : public ByteStream {
 public:
  explicit Bzip2Stream(std::unique_ptr<ByteStream> inner) : in_(std::move(inner), kBzip2InputBuffer) {}
  ~Bzip2Stream() override {
    // live_ holds from a successful init to its matching end, so a decoder abandoned midway or
    // after an error is released here, and a finished one is not released twice.
    if (live_) BZ2_bzDecompressEnd(&b_);
  }

  Result<size_t> read(std::span<char> out) override {
    if (out.empty() || ended_) return size_t{0};
    if (!live_) {
      // Null allocator hooks make libbzip2 use malloc and free.
      b_ = bz_stream{};
      if (BZ2_bzDecompressInit(&b_, 0, 0) != BZ_OK) return make_error("bzip2 decoder could not start");
      live_ = true;
    }
    for (;;) {
      auto more = in_.fill();
      if (!more.ok()) return unexpected(std::move(more).error());
      if (!*more) return make_error("bzip2 stream ends inside a block");
      // Set anew each round: fill may have replaced the buffer contents, and the output span
      // belongs to this call alone.
      b_.next_in = in_.data();
      b_.avail_in = clamp_uint(in_.available());
      b_.next_out = out.data();
      b_.avail_out = clamp_uint(out.size());
      const unsigned int in_before = b_.avail_in;
      const int rc = BZ2_bzDecompress(&b_);
      in_.consume(in_before - b_.avail_in);
      const size_t produced = out.size() - b_.avail_out;
      if (rc == BZ_STREAM_END) {
        // Released before the look-ahead, which can fail and return; with live_ already false the
        // destructor then leaves b_ alone.
        BZ2_bzDecompressEnd(&b_);
        live_ = false;
        auto again = in_.next_starts_with("BZh");
        if (!again.ok()) return unexpected(std::move(again).error());
        if (!*again) ended_ = true;
        if (produced > 0 || ended_) return produced;
        // Reached only when this stream gave no output and another follows. It restarts here
        // because returning 0 would read as the end.
        b_ = bz_stream{};
        if (BZ2_bzDecompressInit(&b_, 0, 0) != BZ_OK) return make_error("bzip2 decoder could not start");
        live_ = true;
        continue;
      }
      if (rc != BZ_OK) return make_error("invalid bzip2 data (error " + std::to_string(rc) + ")");
      if (produced > 0) return produced;
      // Nothing was produced either, so the same call would repeat for ever.
      if (in_before == b_.avail_in) return make_error("invalid bzip2 data: decoder made no progress");
    }
  }

 private:
  BufferedInput in_;
  bz_stream b_{};
  bool live_ = false;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<ByteStream> make_fd_stream(platform::UniqueFd file) {
  return std::make_unique<FdStream>(std::move(file));
}
std::unique_ptr<ByteStream> make_memory_stream(std::string_view bytes) {
  return std::make_unique<MemoryStream>(bytes);
}
std::unique_ptr<ByteStream> make_gzip_stream(std::unique_ptr<ByteStream> inner) {
  return std::make_unique<GzipStream>(std::move(inner));
}
uint64_t gzip_stated_size(std::string_view bytes) {
  // The trailer's ISIZE: the decoded size modulo 2^32, little-endian.
  if (bytes.size() < kGzipTrailerBytes) return 0;
  uint32_t size = 0;
  // The last byte is the most significant: a tail of 00 01 00 00 gives 256. Going through uint8_t
  // keeps a byte such as 0x80 at 128 where char is signed.
  for (size_t i = 0; i < 4; ++i) size |= uint32_t{static_cast<uint8_t>(bytes[bytes.size() - 4 + i])} << (8 * i);
  return size;
}

std::optional<std::string> decode_gzip_whole(std::string_view bytes, uint64_t max_size) {
  // Deflate's largest expansion; a larger stated size is a lie.
  constexpr uint64_t kMaxDeflateRatio = 1032;
  const uint64_t size = gzip_stated_size(bytes);
  // The stated size is checked before it decides an allocation. For 100 input bytes, 104231 / 1032
  // is 100 and passes, while 104232 gives 101 and is refused. A 0 also covers input too short for
  // a trailer.
  if (size == 0 || size > max_size || size / kMaxDeflateRatio > bytes.size()) return std::nullopt;
  std::string out;
  try {
    platform::resize_large(out, static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    // Too little memory for the whole output is no verdict on the data; the stream can still
    // decode it piecemeal.
    return std::nullopt;
  }
  Inflater member(DeflateWrapper::kGzip);
  const std::optional<Inflater::Step> step =
      member.whole(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                   std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
  // Another member or trailing data after the first is the stream's to judge.
  if (!step || step->consumed != bytes.size() || step->produced != out.size()) return std::nullopt;
  return out;
}

std::unique_ptr<ByteStream> make_bzip2_stream(std::unique_ptr<ByteStream> inner) {
  return std::make_unique<Bzip2Stream>(std::move(inner));
}
std::unique_ptr<ByteStream> make_tar_stream(ContainerKind kind, std::unique_ptr<ByteStream> inner) {
  switch (kind) {
    case ContainerKind::kTarGzip:
      return make_gzip_stream(std::move(inner));
    case ContainerKind::kTarBzip2:
      return make_bzip2_stream(std::move(inner));
    // A plain TAR needs no wrapper. kZip would also land here and come back undecoded, so callers
    // must rule it out.
    default:
      return inner;
  }
}

}  // namespace vostrel
