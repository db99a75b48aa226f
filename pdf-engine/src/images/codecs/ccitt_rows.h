#pragma once
// The engine's own CCITT row decoder (Group 3 one- and two-dimensional,
// Group 4), its row packer and padding. Internal to the image library.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_engine/error.h"

namespace vostrel::pdf::ccitt {

// A read position in bits from the most significant bit of data[0]. Reads
// never pass the end; bits past it read as 0 when peeked.
class BitCursor {
 public:
  explicit BitCursor(std::string_view data) : data_(data), total_(std::uint64_t{data.size()} * 8) {}
  std::uint64_t position() const { return pos_; }
  void seek(std::uint64_t pos) { pos_ = pos; }
  std::uint64_t remaining() const { return total_ - pos_; }
  bool at_end() const { return pos_ >= total_; }
  // The next `n` (<= 24) bits, most significant first, zero past the end.
  std::uint32_t peek(unsigned n) const;
  // The next bit; only called when !at_end().
  unsigned bit() const {
    return (unsigned{static_cast<unsigned char>(data_[pos_ >> 3])} >> (7u - (pos_ & 7u))) & 1u;
  }
  void skip(std::uint64_t n) { pos_ += n; }

 private:
  std::string_view data_;
  std::uint64_t total_;
  std::uint64_t pos_ = 0;
};

// The columns where a row changes colour, starting white.
using ChangingElements = std::vector<std::uint16_t>;

enum class RowOutcome : std::uint8_t { kComplete, kEndOfImage, kFailure, kAllocationFailure };

// One two-dimensionally coded row against `reference`, appended to `coding`.
RowOutcome decode_ccitt_2d_row(BitCursor& cursor, const ChangingElements& reference, ChangingElements& coding,
                               std::uint16_t width);

// Appends one packed row of ceil(width / 8) bytes.
PdfResult<void> pack_ccitt_row(std::span<const std::uint16_t> elements, std::uint64_t width, std::string& out);

// Appends white rows until `out` holds `rows` rows (nothing without rows).
PdfResult<void> pad_ccitt_rows(std::string& out, std::uint64_t row_bytes, std::uint16_t width,
                               std::optional<std::uint32_t> rows);

// A run-length code of the white or black table: `bits` holds `length`
// bits, most significant first.
struct RunCode {
  std::uint16_t bits;
  std::uint8_t length;
  std::uint16_t run;
};
// The 104 codes of a colour's table, in table order.
std::span<const RunCode> run_codes(bool black);

// The refusal of an image whose packed form would exceed kMaxImageBytes.
PdfError size_guard_error(std::uint64_t bytes);

}  // namespace vostrel::pdf::ccitt
