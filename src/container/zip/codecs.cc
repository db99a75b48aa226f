// Library glue for the compression methods: libbz2, liblzma, libzstd, and
// deflate through the shared inflater. Only this file includes their headers.

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "container/inflate/inflater.h"
#include "container/zip/codec_internal.h"
#include "platform/large_buffer.h"

namespace vostrel::zip::detail {
namespace {

// XZ decoder memory cap: the xz -9e preset needs about 65 MiB; 256 MiB leaves
// room for custom dictionaries while refusing absurd headers.
constexpr uint64_t kXzMemoryLimit = 256ull << 20;
// Largest LZMA dictionary we allocate: the biggest 7-Zip writes (1.5 GiB).
// The dictionary is also clamped to the declared uncompressed size, since no
// match can reach further back than the output.
constexpr uint64_t kMaxLzmaDictionary = 1536ull << 20;
// Zstandard window cap (log2): libzstd's own default for decoders, 128 MiB.
constexpr int kZstdWindowLogMax = 27;

// Libraries take 32-bit counts; keep each call's slices below that.
constexpr size_t kMaxSlice = 1u << 30;

// The library name in `what` ends up in the message, so bzip2, xz, lzma, zstd and deflate data
// that stops early is reported alike, as kCorrupt.
Unexpected<ZipError> truncated(const char* what) {
  return zip_error(ZipErrorKind::kCorrupt, std::string(what) + " stream is truncated");
}

// Holds the unread rest of the current input chunk.
class Pending {
 public:
  // Keeps only a reference, so the input has to outlive this object and the decoder that owns it.
  explicit Pending(CompressedInput& input) : input_(input) {}
  // Ensures some bytes are pending unless the input has ended.
  ZipResult<void> fill() {
    // next() invalidates the chunk it handed out before, so a new one is requested only once the
    // current one is used up. An empty chunk means the end of the stored data and sets `ended_`,
    // after which next() is not called again. Callers must call fill() before bytes() and be ready
    // for an empty span when the input has ended.
    while (bytes_.empty() && !ended_) {
      VOSTREL_ASSIGN_OR_RETURN(bytes_, input_.next());
      if (bytes_.empty()) ended_ = true;
    }
    return {};
  }
  // The cap keeps the size within the `unsigned` counts of libbz2. A 3 GiB memory chunk is seen as
  // 1 GiB pieces; consume() then moves the full span forward, so the next call shows the following
  // piece.
  std::span<const uint8_t> bytes() const { return bytes_.first(std::min(bytes_.size(), kMaxSlice)); }
  void consume(size_t n) { bytes_ = bytes_.subspan(n); }
  // Turns true only after a fill() that found no more data. Using up the last chunk is not enough,
  // because the end is not known until next() returns empty.
  bool ended() const { return ended_ && bytes_.empty(); }

 private:
  CompressedInput& input_;
  std::span<const uint8_t> bytes_;
  bool ended_ = false;
};

// Deflate's largest expansion: a 258-byte match from each 2-bit code,
// about 1032 to 1. A declared size past that for the stored bytes is a lie.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Decodes raw deflate in one of two ways: decode_whole() inflates everything into one string,
// decode() streams. `started_` and `finished_` keep them apart: once streaming has begun the whole
// path declines, and after a successful whole read decode() reports the end.
class ZlibInflater final : public Decoder {
 public:
  ZlibInflater(CompressedInput& input, uint64_t declared_size)
      : input_(input), pending_(input), inflater_(DeflateWrapper::kRaw), declared_size_(declared_size) {}

  std::optional<std::string> decode_whole(uint64_t limit) override {
    // The declared size comes from the directory, so it is held against the caller's limit before
    // anything is allocated for it. After decode() has run, part of the input is already taken and
    // a whole read would miss it.
    if (started_ || declared_size_ > limit) return std::nullopt;
    // The stored bytes of a source not in memory are copied once, within
    // the same limit as the output.
    const std::optional<std::span<const uint8_t>> in = input_.whole(limit);
    // Runs on each return below, so a copy made by whole() is released whether inflating succeeds,
    // fails or is not tried.
    struct Drop {
      CompressedInput& input;
      ~Drop() { input.drop_whole(); }
    } drop{input_};
    // Refuses an implausible size before allocating the output. For 1,000,000 declared bytes the
    // quotient is 968, so fewer than 968 stored bytes cannot produce them.
    if (!in || declared_size_ / kMaxDeflateRatio > in->size()) return std::nullopt;
    std::string out;
    platform::resize_large(out, static_cast<size_t>(declared_size_));
    const std::optional<Inflater::Step> step =
        inflater_.whole(*in, std::span(reinterpret_cast<uint8_t*>(out.data()), out.size()));
    // Neither flag has been set yet and whole() consumes nothing from the input, so the caller can
    // still fall back to decode().
    if (!step) return std::nullopt;
    out.resize(step->produced);
    // A directory that declared more than the data holds keeps no memory
    // past the read.
    if (out.size() < declared_size_) out.shrink_to_fit();
    finished_ = true;
    return out;
  }

  ZipResult<size_t> decode(std::span<uint8_t> out) override {
    if (!inflater_.ready()) return zip_error(ZipErrorKind::kIo, "cannot start the deflate decoder");
    if (finished_) return size_t{0};
    started_ = true;
    out = out.first(std::min(out.size(), kMaxSlice));
    // A return of 0 means the end of the stream to the caller, so the loop keeps feeding input
    // until there is output, an end or an error. Deflate may well take in a chunk, such as part of
    // a code table, without producing a byte.
    for (;;) {
      VOSTREL_TRY(pending_.fill());
      const Inflater::Step step = inflater_.step(pending_.bytes(), out);
      pending_.consume(step.consumed);
      if (step.status == Inflater::Status::kEnd) {
        finished_ = true;
        return step.produced;
      }
      if (step.status == Inflater::Status::kError) {
        const char* why = inflater_.message();
        return zip_error(ZipErrorKind::kCorrupt,
                         std::string("invalid deflate data: ") + (why ? why : "error"));
      }
      // Output is handed over before the truncation test, so bytes decoded from a cut stream still
      // reach the caller and the error follows on a later call.
      if (step.produced > 0) return step.produced;
      if (pending_.ended()) return truncated("deflate");
    }
  }

 private:
  CompressedInput& input_;
  Pending pending_;
  Inflater inflater_;
  uint64_t declared_size_;
  bool started_ = false, finished_ = false;
};

// Streams through libbz2. The constructor cannot return an error, so a failed init is kept in
// `ok_` and reported by the first decode(); the destructor ends the stream only if it was set up.
class Bzip2Decoder final : public Decoder {
 public:
  explicit Bzip2Decoder(CompressedInput& input) : pending_(input) {
    // Zeroed allocator pointers make libbz2 use its default malloc and free.
    stream_ = {};
    ok_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
  }
  ~Bzip2Decoder() override {
    if (ok_) BZ2_bzDecompressEnd(&stream_);
  }
  ZipResult<size_t> decode(std::span<uint8_t> out) override {
    if (!ok_) return zip_error(ZipErrorKind::kIo, "cannot start the bzip2 decoder");
    if (finished_) return size_t{0};
    out = out.first(std::min(out.size(), kMaxSlice));
    for (;;) {
      VOSTREL_TRY(pending_.fill());
      auto in = pending_.bytes();
      // libbz2 declares next_in as non-const although it only reads from it. Both buffers are set
      // again in each round because the pending chunk may have changed.
      stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
      stream_.avail_in = static_cast<unsigned>(in.size());
      stream_.next_out = reinterpret_cast<char*>(out.data());
      stream_.avail_out = static_cast<unsigned>(out.size());
      int rc = BZ2_bzDecompress(&stream_);
      // avail_in now holds what libbz2 left unread, so the difference is what it took. With 100
      // bytes offered and 30 left, 70 are consumed and the 30 are offered again.
      pending_.consume(in.size() - stream_.avail_in);
      size_t produced = out.size() - stream_.avail_out;
      if (rc == BZ_STREAM_END) {
        finished_ = true;
        return produced;
      }
      if (rc != BZ_OK) {
        return zip_error(ZipErrorKind::kCorrupt, "invalid bzip2 data (code " + std::to_string(rc) + ")");
      }
      if (produced > 0) return produced;
      // libbz2 answers BZ_OK even when it is starved of input, so the end of the data has to be
      // detected here or the loop would never stop.
      if (pending_.ended()) return truncated("bzip2");
    }
  }

 private:
  Pending pending_;
  bz_stream stream_;
  bool ok_ = false;
  bool finished_ = false;
};

// Gives the wording for decode() and start(); codes without a text of their own are shown as
// numbers.
std::string lzma_error_text(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_MEMLIMIT_ERROR: return "needs more memory than allowed";
    case LZMA_FORMAT_ERROR: return "not an xz stream";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_DATA_ERROR: return "corrupt data";
    case LZMA_BUF_ERROR: return "truncated data";
    default: return "error " + std::to_string(static_cast<int>(rc));
  }
}

// Raw LZMA1 with the ZIP header (version, properties size, 5 properties
// bytes) or an XZ stream. Without an end marker, the LZMA stream ends at the
// declared uncompressed size.
class LzmaDecoder final : public Decoder {
 public:
  LzmaDecoder(CompressedInput& input, const Entry& entry, bool xz)
      : pending_(input), xz_(xz), uncompressed_size_(entry.uncompressed_size), flags_(entry.flags) {}
  ~LzmaDecoder() override {
    if (started_) lzma_end(&stream_);
  }

  // Setup waits for the first call because the raw LZMA parameters sit in the stored data, and
  // reading them can fail.
  ZipResult<size_t> decode(std::span<uint8_t> out) override {
    if (!started_) VOSTREL_TRY(start());
    if (finished_) return size_t{0};
    // Bit 1 of the entry flags tells that the LZMA data carries an end marker. Without it nothing
    // in the data marks the end, so the declared size decides; XZ streams have their own end.
    bool stop_at_size = !xz_ && !(flags_ & 0x0002);
    if (stop_at_size) {
      // Cannot underflow, since `out` is cut to `left` below. With 10 bytes declared and a 64-byte
      // buffer, the first call offers liblzma 10 bytes; once they are produced, the next call
      // finds 0 left and ends the stream.
      uint64_t left = uncompressed_size_ - produced_;
      if (left == 0) {
        finished_ = true;
        return size_t{0};
      }
      out = out.first(static_cast<size_t>(std::min<uint64_t>(out.size(), left)));
    }
    for (;;) {
      VOSTREL_TRY(pending_.fill());
      auto in = pending_.bytes();
      stream_.next_in = in.data();
      stream_.avail_in = in.size();
      stream_.next_out = out.data();
      stream_.avail_out = out.size();
      // LZMA_FINISH tells liblzma that no more input will come, so that it can report a cut stream
      // instead of waiting for more.
      lzma_ret rc = lzma_code(&stream_, pending_.ended() ? LZMA_FINISH : LZMA_RUN);
      pending_.consume(in.size() - stream_.avail_in);
      size_t produced = out.size() - stream_.avail_out;
      produced_ += produced;
      if (rc == LZMA_STREAM_END) {
        finished_ = true;
        return produced;
      }
      if (rc != LZMA_OK) {
        // The memory limit is our own choice rather than damage in the data, hence kUnsupported
        // and not kCorrupt.
        if (rc == LZMA_MEMLIMIT_ERROR) {
          return zip_error(ZipErrorKind::kUnsupported, "xz stream needs more than " +
                                                           std::to_string(kXzMemoryLimit) + " bytes of memory");
        }
        return zip_error(ZipErrorKind::kCorrupt,
                         std::string(xz_ ? "invalid xz data: " : "invalid lzma data: ") + lzma_error_text(rc));
      }
      if (produced > 0) return produced;
      if (pending_.ended()) return truncated(xz_ ? "xz" : "lzma");
    }
  }

 private:
  // Prepares `stream_` and sets `started_` only on success, which is also what allows the
  // destructor to call lzma_end().
  ZipResult<void> start() {
    stream_ = LZMA_STREAM_INIT;
    if (xz_) {
      lzma_ret rc = lzma_stream_decoder(&stream_, kXzMemoryLimit, 0);
      if (rc != LZMA_OK) return zip_error(ZipErrorKind::kIo, "cannot start the xz decoder");
      started_ = true;
      return {};
    }
    uint8_t header[9];
    size_t have = 0;
    // The nine header bytes may be spread over several chunks. If the first chunk holds 4 bytes,
    // the next round copies 5 more, and the rest of that chunk stays pending as the start of the
    // LZMA data.
    while (have < sizeof header) {
      VOSTREL_TRY(pending_.fill());
      if (pending_.ended()) return zip_error(ZipErrorKind::kCorrupt, "lzma header is truncated");
      auto in = pending_.bytes();
      size_t n = std::min(in.size(), sizeof header - have);
      std::copy_n(in.data(), n, header + have);
      pending_.consume(n);
      have += n;
    }
    if (load_le16(header + 2) != 5) {
      return zip_error(ZipErrorKind::kCorrupt,
                       "lzma properties size is " + std::to_string(load_le16(header + 2)));
    }
    // liblzma expects the filter list to be closed by an LZMA_VLI_UNKNOWN entry.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    // With a null allocator liblzma allocates the options with malloc, so each path below must
    // release them with free().
    if (lzma_properties_decode(&filters[0], nullptr, header + 4, 5) != LZMA_OK) {
      return zip_error(ZipErrorKind::kCorrupt, "invalid lzma properties");
    }
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    uint64_t dict = options->dict_size;
    // A header asking for 64 MiB on a 1 MiB entry gets 1 MiB. The floor of 4096 keeps tiny or
    // empty entries from shrinking the dictionary below what liblzma accepts.
    dict = std::min<uint64_t>(dict, std::max<uint64_t>(uncompressed_size_, 4096));
    if (dict > kMaxLzmaDictionary) {
      std::free(options);
      return zip_error(ZipErrorKind::kUnsupported, "lzma dictionary of " + std::to_string(dict) + " bytes is too large");
    }
    // Raises a header value below liblzma's minimum, such as 0. The limit above already ensures
    // that the value fits in 32 bits.
    options->dict_size = static_cast<uint32_t>(std::max<uint64_t>(dict, LZMA_DICT_SIZE_MIN));
    lzma_ret rc = lzma_raw_decoder(&stream_, filters);
    std::free(options);
    if (rc != LZMA_OK) return zip_error(ZipErrorKind::kCorrupt, "cannot start the lzma decoder: " + lzma_error_text(rc));
    started_ = true;
    return {};
  }

  Pending pending_;
  bool xz_;
  uint64_t uncompressed_size_;
  uint16_t flags_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool started_ = false;
  bool finished_ = false;
  uint64_t produced_ = 0;
};

// Decodes one or more Zstandard frames in a row. `frame_done_` remembers whether the last call
// closed a frame, which is what separates a proper end of input from a cut one.
class ZstdDecoder final : public Decoder {
 public:
  explicit ZstdDecoder(CompressedInput& input) : pending_(input), stream_(ZSTD_createDStream()) {
    if (stream_) ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, kZstdWindowLogMax);
  }
  ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }

  ZipResult<size_t> decode(std::span<uint8_t> out) override {
    if (!stream_) return zip_error(ZipErrorKind::kIo, "cannot start the zstd decoder");
    if (finished_) return size_t{0};
    for (;;) {
      VOSTREL_TRY(pending_.fill());
      auto in = pending_.bytes();
      // Must come before the library call: another call after a completed frame would begin a new
      // one and make a complete stream look truncated.
      if (in.empty() && frame_done_) {
        finished_ = true;
        return size_t{0};
      }
      ZSTD_inBuffer zin{in.data(), in.size(), 0};
      ZSTD_outBuffer zout{out.data(), out.size(), 0};
      size_t rc = ZSTD_decompressStream(stream_, &zout, &zin);
      pending_.consume(zin.pos);
      if (ZSTD_isError(rc)) {
        return zip_error(ZipErrorKind::kCorrupt, std::string("invalid zstd data: ") + ZSTD_getErrorName(rc));
      }
      // 0 means that the frame is fully decoded and flushed; other values only hint at how much
      // input is wanted next.
      frame_done_ = rc == 0;
      if (zout.pos > 0) return zout.pos;
      if (pending_.ended()) {
        if (frame_done_) {
          finished_ = true;
          return size_t{0};
        }
        if (zin.pos == 0) return truncated("zstd");
      }
    }
  }

 private:
  Pending pending_;
  ZSTD_DStream* stream_;
  bool frame_done_ = false;
  bool finished_ = false;
};

}  // namespace

// Inflates into one scratch buffer that is overwritten each round, so memory use stays constant
// whatever the output size. The CRC and the output count are therefore updated before the next
// step.
std::optional<DeflateExtent> measure_deflate(std::span<const uint8_t> data, uint64_t max_output) {
  Inflater inflater(DeflateWrapper::kRaw);
  if (!inflater.ready()) return std::nullopt;
  std::vector<uint8_t> scratch(64 * 1024);
  DeflateExtent extent;
  size_t offset = 0;
  for (;;) {
    const size_t in = std::min(data.size() - offset, kMaxSlice);
    const Inflater::Step step = inflater.step(data.subspan(offset, in), scratch);
    offset += step.consumed;
    extent.crc = crc32_update(extent.crc, std::span(scratch).first(step.produced));
    extent.output += step.produced;
    if (step.status == Inflater::Status::kEnd) {
      extent.consumed = offset;
      return extent;
    }
    // The budget counts both directions: with a budget of 1,000,000, having read 500,000 bytes and
    // written 600,000 stops the measurement.
    if (step.status == Inflater::Status::kError || extent.output + offset > max_output)
      return std::nullopt;
    // Having read all the data is not enough to call it cut, since the inflater may still hold
    // output; only a round without output shows that.
    if (step.produced == 0 && offset == data.size()) return std::nullopt;  // truncated
  }
}

// LZMA and XZ share a class, told apart by the last argument. The library decoders defined here do
// not report setup failures at this point but from their first decode().
ZipResult<std::unique_ptr<Decoder>> make_decoder(const Entry& entry, CompressedInput& input) {
  switch (entry.method) {
    case kDeflate: return std::unique_ptr<Decoder>(std::make_unique<ZlibInflater>(input, entry.uncompressed_size));
    case kDeflate64: return make_own_inflater(input, true);
    case kBzip2: return std::unique_ptr<Decoder>(std::make_unique<Bzip2Decoder>(input));
    case kLzma: return std::unique_ptr<Decoder>(std::make_unique<LzmaDecoder>(input, entry, false));
    case kXz: return std::unique_ptr<Decoder>(std::make_unique<LzmaDecoder>(input, entry, true));
    case kZstd: return std::unique_ptr<Decoder>(std::make_unique<ZstdDecoder>(input));
    case kPpmd: return make_ppmd_decoder(input, entry.uncompressed_size);
    default:
      return zip_error(ZipErrorKind::kUnsupported,
                       "unsupported compression method " + std::to_string(entry.method));
  }
}

}  // namespace vostrel::zip::detail
