/*
 * Gives a PdfError its two texts: a fixed code for programs and logs, and a message for people.
 * Both are chosen by kind_. The message fills in the fields that the kind uses, and these fields
 * are shared between kinds, so the same member can mean different things. debug_error_offset adds
 * a text form of the optional offset for log fields.
 */
#include "pdf_engine/error.h"

#include <fmt/format.h>

namespace vostrel::pdf {

// The value of the kind is the index, so the table must keep the order of PdfErrorKind, and a new
// kind needs its code at the matching place. The returned text is static and outlives the error.
const char* PdfError::code() const {
  static const char* const kCodes[] = {
      "invalid_header",      "unsupported_version",      "parse_error",      "parse_warning",
      "invalid_xref",        "object_not_found",         "invalid_object_type", "unexpected_eof",
      "io_error",            "utf8_error",               "unsupported",      "invalid_pdf",
      "decode_error",        "encode_error",             "unsupported_filter", "font_error",
      "image_error",         "circular_reference",       "recursion_limit_exceeded", "invalid_operation",
      "layout_analysis_error", "encrypted_pdf",          "type4_runtime_error"};
  return kCodes[static_cast<int>(kind_)];
}

// Builds the text anew on each call from whichever of text_, text2_, offset_, ref_ and limit_ the
// kind uses.
std::string PdfError::message() const {
  switch (kind_) {
    case PdfErrorKind::kInvalidHeader: return fmt::format("Invalid PDF header: expected '%PDF-', found '{}'", text_);
    case PdfErrorKind::kUnsupportedVersion: return "Unsupported PDF version: " + text_;
    case PdfErrorKind::kParseError: return fmt::format("Failed to parse object at byte {}: {}", offset_, text_);
    case PdfErrorKind::kParseWarning: return fmt::format("Parse warning at byte {}: {}", offset_, text_);
    case PdfErrorKind::kInvalidXref: return "Invalid cross-reference table";
    case PdfErrorKind::kObjectNotFound: return fmt::format("Object not found: {} {} R", ref_.id, ref_.generation);
    case PdfErrorKind::kInvalidObjectType:
      // text_ holds the expected type and text2_ the one that was found.
      return fmt::format("Invalid object type: expected {}, found {}", text_, text2_);
    case PdfErrorKind::kUnexpectedEof: return "End of file reached unexpectedly";
    case PdfErrorKind::kIoError: return "IO error: " + text_;
    case PdfErrorKind::kUtf8Error:
      // Here limit_ is the length of the bad sequence, and zero means that the input ended inside
      // a character. With limit_ 1 and offset_ 5 the text speaks of 1 bytes from index 5.
      if (limit_ == 0) return fmt::format("UTF-8 decoding error: incomplete utf-8 byte sequence from index {}", offset_);
      return fmt::format("UTF-8 decoding error: invalid utf-8 sequence of {} bytes from index {}", limit_, offset_);
    case PdfErrorKind::kUnsupported: return "Unsupported feature: " + text_;
    case PdfErrorKind::kInvalidPdf: return "Invalid PDF: " + text_;
    case PdfErrorKind::kDecodeError: return "Stream decoding error: " + text_;
    case PdfErrorKind::kEncodeError: return "Encoding error: " + text_;
    case PdfErrorKind::kUnsupportedFilter: return "Unsupported filter: " + text_;
    case PdfErrorKind::kFontError: return "Font error: " + text_;
    case PdfErrorKind::kImageError: return "Image error: " + text_;
    case PdfErrorKind::kCircularReference: return "Circular reference detected: object " + display_ref(ref_);
    // For this kind limit_ is the depth that was allowed.
    case PdfErrorKind::kRecursionLimitExceeded: return fmt::format("Recursion depth limit exceeded (max: {})", limit_);
    case PdfErrorKind::kInvalidOperation: return "Invalid operation: " + text_;
    case PdfErrorKind::kLayoutAnalysisError: return "Layout analysis error: " + text_;
    case PdfErrorKind::kEncryptedPdf:
      return "PDF is encrypted and needs a password, which this program does not take";
    case PdfErrorKind::kType4RuntimeError: return "Type 4 runtime error: " + text_;
  }
  // Reached only by a value outside the enum, which gives an empty message.
  return {};
}

// An offset of 12 gives "Some(12)" and a missing one "None", so the log field has text in both
// cases.
std::string debug_error_offset(const PdfError& e) {
  if (auto o = e.offset()) return fmt::format("Some({})", *o);
  return "None";
}

}  // namespace vostrel::pdf
