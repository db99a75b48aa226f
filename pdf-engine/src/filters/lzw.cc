#include <fmt/format.h>

#include <cstring>
#include <vector>

#include "filters/lzw_length.h"
#include "filters/output_limit.h"
#include "pdf_engine/filters.h"

namespace vostrel::pdf {
namespace {

constexpr unsigned kClearCode = 256;
constexpr unsigned kEndCode = 257;
constexpr unsigned kFirstFreeCode = 258;
constexpr unsigned kMinCodeWidth = 9;
constexpr unsigned kMaxCodeWidth = 12;
constexpr unsigned kTableSize = 1u << kMaxCodeWidth;

// An entry past the literals is the previous code's bytes plus the first byte
// of the code after it, and those bytes lie back to back in the output: so an
// entry is a span of the output and no string is ever stored.
struct Span {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// Codes are read most significant bit first.
class CodeReader {
 public:
  explicit CodeReader(std::string_view data) : data_(data) {}
  // False when the input ends before a whole code.
  bool read(unsigned width, unsigned& code) {
    while (bits_ < width) {
      if (pos_ == data_.size()) return false;
      acc_ = (acc_ << 8) | static_cast<unsigned char>(data_[pos_++]);
      bits_ += 8;
    }
    bits_ -= width;
    code = (acc_ >> bits_) & ((1u << width) - 1);
    return true;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
  std::uint32_t acc_ = 0;  // only the low `bits_` bits matter; older bits may wrap away
  unsigned bits_ = 0;
};

}  // namespace

PdfResult<std::string> decode_lzw(std::string_view data, std::uint64_t limit, bool early_change) {
  std::vector<Span> table(kTableSize);
  std::string out;
  CodeReader reader(data);
  unsigned width = kMinCodeWidth;
  unsigned next = kFirstFreeCode;
  bool have_previous = false;
  Span previous;
  // The early switch widens codes one code before the table needs it.
  const unsigned switch_offset = early_change ? 1 : 0;
  for (;;) {
    if (width < kMaxCodeWidth && next + switch_offset == 1u << width) ++width;
    unsigned code = 0;
    if (!reader.read(width, code)) return out;  // a final partial code is padding
    if (code == kClearCode) {
      width = kMinCodeWidth;
      next = kFirstFreeCode;
      have_previous = false;
      continue;
    }
    if (code == kEndCode) return out;
    const bool repeats_previous = code == next && have_previous;
    if (code > next || (code == next && !have_previous)) {
      return PdfError::decode_error(
          fmt::format("Invalid LZW code: {} (next_code={}, code_bits={})", code, next, width));
    }
    const std::size_t start = out.size();
    const Span entry = code < 256 ? Span{}
                       : repeats_previous ? Span{previous.offset, previous.length + 1}
                                          : table[code];
    const std::size_t length = code < 256 ? 1 : entry.length;
    if (limit != 0 && start + length > limit) return output_limit_error("LZWDecode", start + length, limit);
    if (code < 256) {
      out.push_back(static_cast<char>(code));
    } else {
      out.resize(start + length);
      // The span of a repeated code ends on its own first byte, one past the
      // data written so far: copy what exists, then that byte.
      const std::size_t existing = repeats_previous ? previous.length : length;
      std::memcpy(out.data() + start, out.data() + entry.offset, existing);
      if (repeats_previous) out[start + existing] = out[entry.offset];
    }
    if (have_previous && next < kTableSize) table[next++] = Span{previous.offset, previous.length + 1};
    have_previous = true;
    previous = Span{start, length};
  }
}

internal::LzwLength internal::lzw_decoded_length(std::string_view data, bool early_change, std::uint64_t cap) {
  std::vector<std::uint64_t> lengths(kTableSize, 0);
  CodeReader reader(data);
  unsigned width = kMinCodeWidth;
  unsigned next = kFirstFreeCode;
  bool have_previous = false;
  std::uint64_t previous = 0;
  std::uint64_t total = 0;
  const unsigned switch_offset = early_change ? 1 : 0;
  for (;;) {
    if (width < kMaxCodeWidth && next + switch_offset == 1u << width) ++width;
    unsigned code = 0;
    if (!reader.read(width, code)) return {total, false};
    if (code == kClearCode) {
      width = kMinCodeWidth;
      next = kFirstFreeCode;
      have_previous = false;
      continue;
    }
    if (code == kEndCode) return {total, false};
    const bool repeats_previous = code == next && have_previous;
    if (code > next || (code == next && !have_previous)) return {std::nullopt, false};
    const std::uint64_t length = code < 256 ? 1 : repeats_previous ? previous + 1 : lengths[code];
    total += length;
    if (total > cap) return {std::nullopt, true};
    if (have_previous && next < kTableSize) lengths[next++] = previous + 1;
    have_previous = true;
    previous = length;
  }
}

}  // namespace vostrel::pdf
