#pragma once
// Internal to the ZIP readers: parsing of directory records shared by the
// strict and the lenient reader.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "container/zip/entry.h"
#include "container/zip/zip_error.h"

namespace vostrel::zip::detail {

constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kEocdSignature = 0x06054b50;
constexpr uint32_t kZip64EocdSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kEocdSize = 22;
constexpr size_t kZip64EocdSize = 56;
constexpr size_t kZip64LocatorSize = 20;
// End record plus the longest comment.
constexpr size_t kEocdSearchSpan = 65535 + kEocdSize;

// Parses one central-directory record at the start of `bytes`. On success
// fills `entry` and returns the record's length. `offset` is only for messages.
ZipResult<size_t> parse_central_record(std::span<const uint8_t> bytes, uint64_t offset, Entry& entry);

// Applies the extra fields (ZIP64 sizes and offset, WinZip AES) to `entry`.
// `has_offset` says whether the record carries a local-header offset field
// (central records do, local headers do not).
ZipResult<void> apply_extra_fields(std::span<const uint8_t> extra, bool has_offset, uint64_t offset,
                                   Entry& entry);

// Sets `name` from `raw_name` by the UTF-8 flag.
void decode_entry_name(Entry& entry);

}  // namespace vostrel::zip::detail
