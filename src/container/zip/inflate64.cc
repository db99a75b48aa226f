// Deflate and Deflate64 decoding. Deflate64 differs from Deflate in three
// places: a 64 KiB window, length code 285 meaning 3 + a 16-bit extra value,
// and distance codes 30 and 31 (14 extra bits). zlib's Deflate64 decoder is
// not packaged, so this one is ours.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "container/zip/codec_internal.h"

namespace vostrel::zip::detail {
namespace {

constexpr int kMaxBits = 15;
constexpr int kFastBits = 10;
// The window keeps 64 KiB of history plus up to 64 KiB of undelivered output
// plus the longest Deflate64 match (65538 bytes); 256 KiB covers all three.
constexpr size_t kWindowSize = 256 * 1024;
constexpr size_t kWindowMask = kWindowSize - 1;
constexpr size_t kHistory = 64 * 1024;
constexpr size_t kMaxPendingOutput = 64 * 1024;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Canonical Huffman decoding table: a direct lookup for short codes and the
// count/symbol arrays for the rest.
struct Huffman {
  std::array<uint16_t, 1 << kFastBits> fast{};  // symbol << 4 | length, 0 = slow path
  std::array<uint16_t, kMaxBits + 1> count{};
  std::array<uint16_t, 320> symbols{};
  bool empty = true;

  // False for an over-subscribed code. Incomplete codes are allowed (a
  // single distance code is legal); unused bit patterns fail when met.
  bool build(const uint8_t* lengths, int n) {
    count.fill(0);
    fast.fill(0);
    for (int i = 0; i < n; ++i) count[lengths[i]]++;
    count[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left <<= 1;
      left -= count[len];
      if (left < 0) return false;
    }
    std::array<uint16_t, kMaxBits + 2> offs{};
    for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + count[len];
    empty = offs[kMaxBits + 1] == 0;
    for (int i = 0; i < n; ++i) {
      if (lengths[i]) symbols[offs[lengths[i]]++] = static_cast<uint16_t>(i);
    }
    // Fill the fast table by walking codes in canonical order.
    int code = 0, index = 0;
    for (int len = 1; len <= kFastBits; ++len) {
      for (int k = 0; k < count[len]; ++k, ++index, ++code) {
        // Deflate sends codes most significant bit first; the lookup is by
        // the bit-reversed (stream order) value.
        int rev = 0;
        for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1) << (len - 1 - b);
        for (int fill = rev; fill < (1 << kFastBits); fill += 1 << len) {
          fast[fill] = static_cast<uint16_t>(symbols[index] << 4 | len);
        }
      }
      code <<= 1;
    }
    return true;
  }
};

class Inflater final : public Decoder {
 public:
  Inflater(CompressedInput& input, bool deflate64)
      : input_(input), deflate64_(deflate64), window_(kWindowSize) {}

  ZipResult<size_t> decode(std::span<uint8_t> out) override {
    if (error_) return unexpected(*error_);
    while (pending_ == 0 && !(finished_)) {
      auto status = run();
      if (!status.ok()) {
        error_ = status.error();
        return unexpected(status.error());
      }
    }
    size_t n = std::min(out.size(), pending_);
    size_t start = (write_ - pending_) & kWindowMask;
    size_t first = std::min(n, kWindowSize - start);
    std::memcpy(out.data(), window_.data() + start, first);
    std::memcpy(out.data() + first, window_.data(), n - first);
    pending_ -= n;
    return n;
  }

 private:
  Unexpected<ZipError> corrupt(const std::string& what) {
    return zip_error(ZipErrorKind::kCorrupt,
                     std::string(deflate64_ ? "invalid deflate64 data: " : "invalid deflate data: ") + what);
  }

  // Refills the bit buffer to at least `n` bits (n <= 32). Past the end of
  // the input, zero bits are supplied and `overrun_` is set; callers check it
  // once per symbol.
  ZipResult<void> need(int n) {
    while (bit_count_ < n) {
      if (in_.empty()) {
        if (in_ended_) {
          // Zero bits past the end; consuming them is the overrun.
          padding_ += 8;
          bit_count_ += 8;
          continue;
        }
        VOSTREL_ASSIGN_OR_RETURN(in_, input_.next());
        if (in_.empty()) in_ended_ = true;
        continue;
      }
      bits_ |= static_cast<uint64_t>(in_[0]) << bit_count_;
      in_ = in_.subspan(1);
      bit_count_ += 8;
    }
    return {};
  }
  uint32_t take(int n) {
    uint32_t v = static_cast<uint32_t>(bits_ & ((1ull << n) - 1));
    bits_ >>= n;
    bit_count_ -= n;
    if (bit_count_ < padding_) overrun_ = true;
    return v;
  }
  ZipResult<uint32_t> read_bits(int n) {
    if (n == 0) return 0u;
    VOSTREL_TRY(need(n));
    return take(n);
  }

  ZipResult<int> decode_symbol(const Huffman& h) {
    if (h.empty) return corrupt("use of an empty code");
    VOSTREL_TRY(need(kMaxBits));
    uint16_t e = h.fast[bits_ & ((1u << kFastBits) - 1)];
    if (e) {
      take(e & 15);
      return e >> 4;
    }
    // Slow path: canonical decoding bit by bit from length kFastBits + 1.
    int code = 0, first = 0, index = 0;
    uint64_t b = bits_;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>(b & 1);
      b >>= 1;
      int count = h.count[len];
      if (code - count < first) {
        take(len);
        return h.symbols[index + (code - first)];
      }
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return corrupt("invalid Huffman code");
  }

  void put(uint8_t byte) {
    window_[write_ & kWindowMask] = byte;
    ++write_;
    ++pending_;
    if (filled_ < kHistory) ++filled_;
  }

  // Decodes until some output is pending (at most about kMaxPendingOutput
  // plus one match) or the stream ends.
  ZipResult<void> run() {
    while (pending_ < kMaxPendingOutput) {
      if (state_ == State::kHeader) {
        if (last_block_) {
          finished_ = true;
          return {};
        }
        VOSTREL_ASSIGN_OR_RETURN(uint32_t header, read_bits(3));
        if (overrun_) return corrupt("stream is truncated");
        last_block_ = header & 1;
        uint32_t type = header >> 1;
        if (type == 0) {
          // Stored block: skip to a byte boundary; LEN and NLEN follow.
          take(bit_count_ % 8);
          VOSTREL_ASSIGN_OR_RETURN(uint32_t len, read_bits(16));
          VOSTREL_ASSIGN_OR_RETURN(uint32_t nlen, read_bits(16));
          if (overrun_) return corrupt("stream is truncated");
          if ((len ^ 0xFFFF) != nlen) return corrupt("stored block length check failed");
          stored_left_ = len;
          state_ = State::kStored;
        } else if (type == 1) {
          build_fixed();
          state_ = State::kCodes;
        } else if (type == 2) {
          VOSTREL_TRY(read_dynamic());
          state_ = State::kCodes;
        } else {
          return corrupt("reserved block type");
        }
      } else if (state_ == State::kStored) {
        while (stored_left_ > 0 && pending_ < kMaxPendingOutput) {
          VOSTREL_ASSIGN_OR_RETURN(uint32_t byte, read_bits(8));
          if (overrun_) return corrupt("stream is truncated");
          put(static_cast<uint8_t>(byte));
          --stored_left_;
        }
        if (stored_left_ == 0) state_ = State::kHeader;
      } else {
        VOSTREL_TRY(decode_codes());
      }
    }
    return {};
  }

  ZipResult<void> decode_codes() {
    while (pending_ < kMaxPendingOutput) {
      VOSTREL_ASSIGN_OR_RETURN(int sym, decode_symbol(lit_));
      if (overrun_) return corrupt("stream is truncated");
      if (sym < 256) {
        put(static_cast<uint8_t>(sym));
        continue;
      }
      if (sym == 256) {
        state_ = State::kHeader;
        return {};
      }
      sym -= 257;
      if (sym >= 29) return corrupt("invalid length code");
      uint32_t length;
      if (sym == 28 && deflate64_) {
        VOSTREL_ASSIGN_OR_RETURN(uint32_t extra, read_bits(16));
        length = 3 + extra;
      } else {
        VOSTREL_ASSIGN_OR_RETURN(uint32_t extra, read_bits(kLengthExtra[sym]));
        length = kLengthBase[sym] + extra;
      }
      VOSTREL_ASSIGN_OR_RETURN(int dsym, decode_symbol(dist_));
      if (dsym >= (deflate64_ ? 32 : 30)) return corrupt("invalid distance code");
      VOSTREL_ASSIGN_OR_RETURN(uint32_t dextra, read_bits(kDistExtra[dsym]));
      if (overrun_) return corrupt("stream is truncated");
      uint32_t distance = kDistBase[dsym] + dextra;
      if (distance > filled_ || distance > (deflate64_ ? 65536u : 32768u)) {
        return corrupt("distance too far back");
      }
      // SAFETY: indices are masked into the ring; the window holds the
      // history plus pending output plus this match (see kWindowSize).
      for (uint32_t i = 0; i < length; ++i) put(window_[(write_ - distance) & kWindowMask]);
    }
    return {};
  }

  void build_fixed() {
    uint8_t lengths[320];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    lit_.build(lengths, 288);
    std::fill(lengths, lengths + 32, 5);
    dist_.build(lengths, 32);
  }

  ZipResult<void> read_dynamic() {
    VOSTREL_ASSIGN_OR_RETURN(uint32_t hlit, read_bits(5));
    VOSTREL_ASSIGN_OR_RETURN(uint32_t hdist, read_bits(5));
    VOSTREL_ASSIGN_OR_RETURN(uint32_t hclen, read_bits(4));
    hlit += 257;
    hdist += 1;
    hclen += 4;
    if (hlit > 286 && !deflate64_) return corrupt("too many length codes");
    if (hlit > 288) return corrupt("too many length codes");
    uint8_t cl_lengths[19] = {};
    for (uint32_t i = 0; i < hclen; ++i) {
      VOSTREL_ASSIGN_OR_RETURN(uint32_t v, read_bits(3));
      cl_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
    }
    if (overrun_) return corrupt("stream is truncated");
    Huffman cl;
    if (!cl.build(cl_lengths, 19)) return corrupt("invalid code lengths code");
    uint8_t lengths[320] = {};
    uint32_t total = hlit + hdist;
    for (uint32_t i = 0; i < total;) {
      VOSTREL_ASSIGN_OR_RETURN(int sym, decode_symbol(cl));
      if (overrun_) return corrupt("stream is truncated");
      if (sym < 16) {
        lengths[i++] = static_cast<uint8_t>(sym);
        continue;
      }
      uint32_t repeat;
      uint8_t value = 0;
      if (sym == 16) {
        if (i == 0) return corrupt("repeat with no previous length");
        value = lengths[i - 1];
        VOSTREL_ASSIGN_OR_RETURN(uint32_t r, read_bits(2));
        repeat = 3 + r;
      } else if (sym == 17) {
        VOSTREL_ASSIGN_OR_RETURN(uint32_t r, read_bits(3));
        repeat = 3 + r;
      } else {
        VOSTREL_ASSIGN_OR_RETURN(uint32_t r, read_bits(7));
        repeat = 11 + r;
      }
      if (i + repeat > total) return corrupt("code lengths overflow");
      std::fill(lengths + i, lengths + i + repeat, value);
      i += repeat;
    }
    if (lengths[256] == 0) return corrupt("no end-of-block code");
    if (!lit_.build(lengths, static_cast<int>(hlit))) return corrupt("invalid literal/length code");
    if (!dist_.build(lengths + hlit, static_cast<int>(hdist))) return corrupt("invalid distance code");
    return {};
  }

  enum class State { kHeader, kStored, kCodes };

  CompressedInput& input_;
  bool deflate64_;
  std::vector<uint8_t> window_;
  size_t write_ = 0;    // total bytes written (ring position = write_ & mask)
  size_t pending_ = 0;  // written but not yet delivered
  size_t filled_ = 0;   // history available for matches, up to kHistory
  std::span<const uint8_t> in_;
  bool in_ended_ = false;
  bool overrun_ = false;
  int padding_ = 0;
  uint64_t bits_ = 0;
  int bit_count_ = 0;
  State state_ = State::kHeader;
  bool last_block_ = false;
  bool finished_ = false;
  uint32_t stored_left_ = 0;
  Huffman lit_, dist_;
  std::optional<ZipError> error_;
};

}  // namespace

std::unique_ptr<Decoder> make_own_inflater(CompressedInput& input, bool deflate64) {
  return std::make_unique<Inflater>(input, deflate64);
}

}  // namespace vostrel::zip::detail
