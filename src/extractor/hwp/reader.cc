/*
 * Tells which HWP format a buffer holds, hands it to the matching parser, and puts reader errors
 * into words. parse_document runs detect_format first, so a buffer that is too short or of unknown
 * kind fails before a parser sees it. parse_limits turns extraction limits into the bounds that
 * travel with the bytes into either parser. Nothing here keeps state between calls.
 */
#include "extractor/hwp/reader.h"

#include <algorithm>

#include "util/checked_math.h"

namespace vostrel::hwp {

namespace {

constexpr std::string_view kCompoundSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::string_view kZipSignature = "PK\x03\x04";
constexpr std::string_view kHwpText = "HWP Document File";
// Eight is the length of the compound signature. The 17-character text header needs no size check
// of its own, since starts_with is simply false for a shorter buffer.
constexpr size_t kMinBytes = 8;

}  // namespace

std::string ReaderError::display() const {
  switch (kind) {
    case ReaderErrorKind::kIo:
      return "I/O error: " + detail;
    case ReaderErrorKind::kUnknownFormat:
      return "Unknown file format";
    case ReaderErrorKind::kUnsupportedFormat:
      return "Unsupported format: " + detail;
    case ReaderErrorKind::kEncrypted:
      return "Document is encrypted";
    case ReaderErrorKind::kDistribution:
      return "Document is a restricted distribution document";
    case ReaderErrorKind::kOle:
      return "OLE container error: " + detail;
    case ReaderErrorKind::kZip:
      return "ZIP archive error: " + detail;
    case ReaderErrorKind::kDecompression:
      return "Decompression error: " + detail;
    case ReaderErrorKind::kRecord:
      return "Record parsing error at offset " + std::to_string(offset) + ": " + detail;
    case ReaderErrorKind::kXml:
      return "XML parsing error: " + detail;
    // A passed limit reads the same as damaged data here, so code that must tell them apart has to
    // test kind, not this text.
    case ReaderErrorKind::kInvalidData:
    case ReaderErrorKind::kLimit:
      return "Invalid data: " + detail;
    case ReaderErrorKind::kMissingComponent:
      return "Missing required component: " + detail;
    case ReaderErrorKind::kEncoding:
      return "Text encoding error: " + detail;
    case ReaderErrorKind::kStyleNotFound:
      return "Style reference not found: " + detail;
    case ReaderErrorKind::kResourceNotFound:
      return "Resource not found: " + detail;
  }
  return detail;
}

ReaderResult<Format> detect_format(std::string_view bytes) {
  if (bytes.size() < kMinBytes) return reader_error(ReaderErrorKind::kInvalidData, "File too small");
  if (bytes.starts_with(kCompoundSignature)) return Format::kHwp5;
  if (bytes.starts_with(kZipSignature)) return Format::kHwpx;
  if (bytes.starts_with(kHwpText)) {
    const std::string_view rest = bytes.substr(kHwpText.size());
    if (rest.starts_with(" V")) return Format::kHwp3;
    return Format::kHwp5;
  }
  return reader_error(ReaderErrorKind::kUnknownFormat);
}

// The item bound has a floor of 1000: 50 blocks give 1000 items, 200 give 2000. The multiplication
// saturates, so a huge max_blocks cannot wrap round to a small bound.
ParseLimits parse_limits(uint64_t max_expanded_bytes, uint64_t max_asset_bytes, uint64_t max_blocks) {
  ParseLimits limits;
  limits.max_stream_bytes = max_expanded_bytes;
  limits.max_resource_bytes = max_asset_bytes;
  // Ten items a block: cells and the paragraphs inside them come on top of
  // the blocks the document keeps, and the document's own checks come later.
  limits.max_items = std::max<uint64_t>(saturating_mul(max_blocks, 10), 1000);
  return limits;
}

ReaderResult<ReaderDocument> parse_document(std::string_view bytes, bool load_resources,
                                      const ParseLimits& limits) {
  VOSTREL_ASSIGN_OR_RETURN(const Format format, detect_format(bytes));
  switch (format) {
    case Format::kHwp5:
      return parse_hwp5(bytes, load_resources, limits);
    case Format::kHwpx:
      return parse_hwpx(bytes, load_resources, limits);
    case Format::kHwp3:
      break;
  }
  return reader_error(ReaderErrorKind::kUnsupportedFormat, "HWP 3.x support is not built into this reader");
}

}  // namespace vostrel::hwp
