#pragma once
// Measuring HWP 5 streams before any back-end parses them: bounded draining
// of compressed streams and a walk of body-section record headers. Both add
// to one expanded-byte tally per input (saturating) and fail as soon as it
// passes the budget.

#include <cstdint>
#include <string>
#include <string_view>

#include "document/document.h"
#include "engine/inflate.h"

namespace vostrel::engine {

// Bytes asked of a decompressor per read.
inline constexpr size_t kProbeReadPiece = 16 * 1024;
// The table control record, and the bytes a table cell is expected to cost.
inline constexpr uint32_t kHwp5TableTag = 77;
inline constexpr uint64_t kHwp5TableCellEstimate = 80;

// Walks the record headers of one body section. Records whose data runs past
// the end are walked into (their data read as headers), not refused. Fails
// with SizeLimitExceeded when table estimates (rows x columns x 80) take the
// tally past `budget`, and with NativeParserError "hwp5_truncated_record"
// when the section ends inside an extended (8-byte) header.
DocResult<void> walk_hwp5_records(std::string_view section, uint64_t& tally, uint64_t budget);

// How many more bytes a bounded read may ask for: budget - tally + 1 (1 when
// the tally is above the budget, unlimited when the addition overflows).
uint64_t probe_allowance(uint64_t tally, uint64_t budget);

// Drains `reader` in 16 KiB pieces, counting into `tally`; the bytes are
// dropped. A read error ends the drain quietly. Fails with SizeLimitExceeded
// as soon as the tally passes `budget`.
DocResult<void> read_bounded(ByteStream& reader, uint64_t& tally, uint64_t budget);

// As read_bounded, but keeps the bytes (at most the allowance) in `out`.
DocResult<void> read_bounded_into(ByteStream& reader, uint64_t& tally, uint64_t budget,
                                  std::string& out);

// The published HWP 5 distribution-document scheme: derives the AES-128 key
// from a 260-byte distribution record (4-byte record header and 256 bytes of
// data) and decrypts `data` (ECB). Fails when the record is short or the
// data is not a whole number of blocks.
Result<std::string> hwp5_decrypt_distribution(std::string_view record, std::string_view data);

}  // namespace vostrel::engine
