#pragma once
// The HWP reader: format detection and the parses of HWP 5 compound files and
// HWPX packages into the model of model.h. It never throws on bad input:
// damage is a ReaderError, or a skipped section (ReaderDocument::section_errors).

#include <cstdint>
#include <string>
#include <string_view>

#include "extractor/hwp/model.h"
#include "util/result.h"

namespace vostrel::hwp {

enum class ReaderErrorKind : uint8_t {
  kIo,
  kUnknownFormat,
  kUnsupportedFormat,
  kEncrypted,
  kDistribution,
  kOle,
  kZip,
  kDecompression,
  kRecord,
  kXml,
  kInvalidData,
  kMissingComponent,
  kEncoding,
  kStyleNotFound,
  kResourceNotFound,
  // One of the parse's own limits (ParseLimits) was passed; callers report
  // it as a size limit, not as damage.
  kLimit,
};

struct ReaderError {
  ReaderErrorKind kind = ReaderErrorKind::kInvalidData;
  std::string detail;
  uint64_t offset = 0;  // kRecord only

  // The fixed text of the kind with the detail filled in, e.g.
  // "Invalid data: File too small" or "Record parsing error at offset 12: ...".
  std::string display() const;
};

template <class T>
using ReaderResult = Result<T, ReaderError>;

inline Unexpected<ReaderError> reader_error(ReaderErrorKind kind, std::string detail = {},
                                            uint64_t offset = 0) {
  return {ReaderError{kind, std::move(detail), offset}};
}

enum class Format : uint8_t { kHwp5, kHwpx, kHwp3 };

// From the first bytes: the compound-file signature is HWP 5, "PK\3\4" is
// HWPX, "HWP Document File V" is HWP 3, any other "HWP Document File" text is
// taken as HWP 5. Under 8 bytes: kInvalidData "File too small"; anything else
// kUnknownFormat.
ReaderResult<Format> detect_format(std::string_view bytes);

// Bounds of one parse. Defaults suit the text path, which takes no options.
struct ParseLimits {
  // Decompressed bytes of one HWP 5 stream or one HWPX member.
  uint64_t max_stream_bytes = 256ull << 20;
  // All binary items loaded as resources together.
  uint64_t max_resource_bytes = 64ull << 20;
  // Paragraphs and table cells of the whole document.
  uint64_t max_items = 1000000;
};

// Parse limits derived from extraction limits.
ParseLimits parse_limits(uint64_t max_expanded_bytes, uint64_t max_asset_bytes, uint64_t max_blocks);

// HWP 5. Fails for a damaged compound file or file header, a password
// (kEncrypted), an undecryptable distribution document (kDistribution), a
// missing DocInfo, and a passed limit (kLimit). A body section that cannot be
// read is skipped; with no readable section at all the document has none.
// With `load_resources`, BinData streams become resources.
ReaderResult<ReaderDocument> parse_hwp5(std::string_view bytes, bool load_resources, const ParseLimits& limits);

// HWPX. Fails for an unreadable ZIP archive and a passed limit. A section
// part that is missing or not well-formed is skipped. With `load_resources`,
// the members under "BinData/" become resources keyed by member name.
ReaderResult<ReaderDocument> parse_hwpx(std::string_view bytes, bool load_resources, const ParseLimits& limits);

// One HWP 5 body section from its record bytes (decompressed and
// decrypted), read with empty document information; for fuzzing and tests.
ReaderResult<Section> parse_hwp5_section(std::string_view records, uint32_t index, const ParseLimits& limits);

// One HWPX section part from its XML text, read without header or
// manifest; for fuzzing and tests.
ReaderResult<Section> parse_hwpx_section(std::string_view xml, uint32_t index, const ParseLimits& limits);

// Detection, then the matching parse; HWP 3 is kUnsupportedFormat.
ReaderResult<ReaderDocument> parse_document(std::string_view bytes, bool load_resources,
                                      const ParseLimits& limits);

}  // namespace vostrel::hwp
