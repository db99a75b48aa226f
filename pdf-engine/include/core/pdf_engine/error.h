/*
 * Builds the error values that the engine passes back by return instead of throwing. A static
 * factory of PdfError fixes the kind and fills in the payload, and PdfResult or PdfStatus then
 * carries the error in place of a value. The two macros at the end test such a result and, on
 * failure, move its error into the enclosing function's own return value, so the payload travels
 * up the call chain unchanged.
 */
#pragma once
// Engine errors: 23 kinds, each with a fixed snake_case code and display
// text. Only ParseError and ParseWarning carry a byte offset.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "pdf_engine/basic_result.h"

#include "pdf_engine/object.h"

namespace vostrel::pdf {

// The PdfError constructor is private, so a new kind also needs a factory below before other code
// can produce it.
enum class PdfErrorKind : std::uint8_t {
  kInvalidHeader, kUnsupportedVersion, kParseError, kParseWarning, kInvalidXref, kObjectNotFound,
  kInvalidObjectType, kUnexpectedEof, kIoError, kUtf8Error, kUnsupported, kInvalidPdf, kDecodeError,
  kEncodeError, kUnsupportedFilter, kFontError, kImageError, kCircularReference, kRecursionLimitExceeded,
  kInvalidOperation, kLayoutAnalysisError, kEncryptedPdf, kType4RuntimeError
};

// One flat record serves every kind: a factory sets only the fields its kind uses and the rest
// keep their defaults. Check kind() before reading a payload, since an accessor can return a
// default or a value with another meaning.
class PdfError {
 public:
  static PdfError invalid_header(std::string found) { return text_error(PdfErrorKind::kInvalidHeader, std::move(found)); }
  static PdfError unsupported_version(std::string v) { return text_error(PdfErrorKind::kUnsupportedVersion, std::move(v)); }
  static PdfError parse_error(std::uint64_t offset, std::string reason) {
    PdfError e(PdfErrorKind::kParseError);
    e.offset_ = offset;
    e.text_ = std::move(reason);
    return e;
  }
  static PdfError parse_warning(std::uint64_t offset, std::string message) {
    PdfError e(PdfErrorKind::kParseWarning);
    e.offset_ = offset;
    e.text_ = std::move(message);
    return e;
  }
  static PdfError invalid_xref() { return PdfError(PdfErrorKind::kInvalidXref); }
  static PdfError object_not_found(ObjectRef r) {
    PdfError e(PdfErrorKind::kObjectNotFound);
    e.ref_ = r;
    return e;
  }
  // The expected type goes to text_ and the found one to text2_, so text() returns only the
  // expected half.
  static PdfError invalid_object_type(std::string expected, std::string found) {
    PdfError e(PdfErrorKind::kInvalidObjectType);
    e.text_ = std::move(expected);
    e.text2_ = std::move(found);
    return e;
  }
  static PdfError unexpected_eof() { return PdfError(PdfErrorKind::kUnexpectedEof); }
  static PdfError io_error(std::string what) { return text_error(PdfErrorKind::kIoError, std::move(what)); }
  // valid_up_to bytes were valid; error_len absent when the input ended inside a sequence.
  static PdfError utf8_error(std::uint64_t valid_up_to, std::optional<std::uint8_t> error_len) {
    PdfError e(PdfErrorKind::kUtf8Error);
    // Borrows offset_ for the count of valid bytes; offset() does not expose it for this kind.
    e.offset_ = valid_up_to;
    // An absent length is stored as 0. For example, utf8_error(5, std::nullopt) keeps 5 in offset_
    // and makes limit() return 0.
    e.limit_ = error_len ? *error_len : 0;
    return e;
  }
  static PdfError unsupported(std::string t) { return text_error(PdfErrorKind::kUnsupported, std::move(t)); }
  static PdfError invalid_pdf(std::string t) { return text_error(PdfErrorKind::kInvalidPdf, std::move(t)); }
  static PdfError decode_error(std::string t) { return text_error(PdfErrorKind::kDecodeError, std::move(t)); }
  static PdfError encode_error(std::string t) { return text_error(PdfErrorKind::kEncodeError, std::move(t)); }
  static PdfError unsupported_filter(std::string name) { return text_error(PdfErrorKind::kUnsupportedFilter, std::move(name)); }
  static PdfError font_error(std::string t) { return text_error(PdfErrorKind::kFontError, std::move(t)); }
  static PdfError image_error(std::string t) { return text_error(PdfErrorKind::kImageError, std::move(t)); }
  static PdfError circular_reference(ObjectRef r) {
    PdfError e(PdfErrorKind::kCircularReference);
    e.ref_ = r;
    return e;
  }
  static PdfError recursion_limit_exceeded(std::uint32_t limit) {
    PdfError e(PdfErrorKind::kRecursionLimitExceeded);
    e.limit_ = limit;
    return e;
  }
  static PdfError invalid_operation(std::string t) { return text_error(PdfErrorKind::kInvalidOperation, std::move(t)); }
  static PdfError layout_analysis_error(std::string t) { return text_error(PdfErrorKind::kLayoutAnalysisError, std::move(t)); }
  static PdfError encrypted_pdf() { return PdfError(PdfErrorKind::kEncryptedPdf); }
  static PdfError type4_runtime_error(std::string t) { return text_error(PdfErrorKind::kType4RuntimeError, std::move(t)); }

  PdfErrorKind kind() const { return kind_; }
  // The byte offset of a ParseError or ParseWarning; nothing for other kinds.
  std::optional<std::uint64_t> offset() const {
    // The test on the kind is needed because utf8_error also fills offset_, and the other kinds
    // leave it at 0, which would look like a real position.
    if (kind_ == PdfErrorKind::kParseError || kind_ == PdfErrorKind::kParseWarning) return offset_;
    return std::nullopt;
  }
  // The payload text (reason, message, name or expected type).
  const std::string& text() const { return text_; }
  // Set for object_not_found and circular_reference; a default ObjectRef otherwise.
  ObjectRef ref() const { return ref_; }
  // The recursion limit, or for a kUtf8Error the length of the invalid sequence.
  std::uint32_t limit() const { return limit_; }
  // "parse_error", "invalid_pdf", ...
  const char* code() const;
  // The display text, e.g. "Object not found: 7 0 R".
  std::string message() const;

  // Compares the payload as well as the kind: two parse errors with the same reason at offsets 10
  // and 20 are unequal.
  friend bool operator==(const PdfError&, const PdfError&) = default;

 private:
  explicit PdfError(PdfErrorKind k) : kind_(k) {}
  static PdfError text_error(PdfErrorKind k, std::string t) {
    PdfError e(k);
    e.text_ = std::move(t);
    return e;
  }
  PdfErrorKind kind_;
  std::uint64_t offset_ = 0;
  std::string text_;
  std::string text2_;
  ObjectRef ref_{};
  std::uint32_t limit_ = 0;
};

inline const char* error_code(const PdfError& e) { return e.code(); }
inline std::string format_pdf_error(const PdfError& e) { return e.message(); }
// "Some(1234)" or "None".
std::string debug_error_offset(const PdfError& e);

// A value or a PdfError; the engine's own result type.
template <class T>
using PdfResult = BasicResult<T, PdfError>;

using PdfStatus = PdfResult<void>;

}  // namespace vostrel::pdf

#define NURVI_PDF_CONCAT_INNER_(a, b) a##b
#define NURVI_PDF_CONCAT_(a, b) NURVI_PDF_CONCAT_INNER_(a, b)

// Returns the error of `expr` (a PdfResult) from the enclosing function.
#define NURVI_PDF_TRY(expr)                                                 \
  do {                                                                      \
    auto nurvi_pdf_try_r_ = (expr);                                         \
    if (!nurvi_pdf_try_r_.ok()) return std::move(nurvi_pdf_try_r_).error(); \
  } while (0)

// `lhs` = the value of `expr`, or returns its error from the enclosing function.
#define NURVI_PDF_ASSIGN_OR_RETURN(lhs, expr) \
  NURVI_PDF_ASSIGN_OR_RETURN_IMPL_(NURVI_PDF_CONCAT_(nurvi_pdf_assign_r_, __LINE__), lhs, expr)
// Not wrapped in a block, because `lhs` may declare a variable that must outlive the macro. It
// therefore expands to several statements and cannot be the body of an if without braces. Two uses
// on one line in the same scope would declare `tmp` twice. `lhs` is assigned only on success, and
// a comma outside parentheses in either argument splits it.
#define NURVI_PDF_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                                     \
  if (!tmp.ok()) return std::move(tmp).error();          \
  lhs = std::move(tmp).value()
