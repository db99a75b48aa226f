/*
 * Carries failures as values: a function returns a PdfResult holding either its value or a
 * PdfError, and the macros at the end pass an error up to the caller. Errors are made through the
 * static factories, since the constructor is private, and each factory fills just the fields its
 * kind uses. The fields are shared between kinds, so check kind() before reading ref() or limit().
 * PdfResult<void> stores an optional error instead of a variant, and its empty state means
 * success.
 */
#pragma once
// Engine errors: 23 kinds, each with a fixed snake_case code and display
// text. Only ParseError and ParseWarning carry a byte offset.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "pdf_engine/object.h"

namespace vostrel::pdf {

enum class PdfErrorKind : std::uint8_t {
  InvalidHeader, UnsupportedVersion, ParseError, ParseWarning, InvalidXref, ObjectNotFound,
  InvalidObjectType, UnexpectedEof, IoError, Utf8Error, Unsupported, InvalidPdf, DecodeError,
  EncodeError, UnsupportedFilter, FontError, ImageError, CircularReference, RecursionLimitExceeded,
  InvalidOperation, LayoutAnalysisError, EncryptedPdf, Type4RuntimeError
};

class PdfError {
 public:
  static PdfError invalid_header(std::string found) { return text_error(PdfErrorKind::InvalidHeader, std::move(found)); }
  static PdfError unsupported_version(std::string v) { return text_error(PdfErrorKind::UnsupportedVersion, std::move(v)); }
  static PdfError parse_error(std::uint64_t offset, std::string reason) {
    PdfError e(PdfErrorKind::ParseError);
    e.offset_ = offset;
    e.text_ = std::move(reason);
    return e;
  }
  static PdfError parse_warning(std::uint64_t offset, std::string message) {
    PdfError e(PdfErrorKind::ParseWarning);
    e.offset_ = offset;
    e.text_ = std::move(message);
    return e;
  }
  static PdfError invalid_xref() { return PdfError(PdfErrorKind::InvalidXref); }
  static PdfError object_not_found(ObjectRef r) {
    PdfError e(PdfErrorKind::ObjectNotFound);
    e.ref_ = r;
    return e;
  }
  // text() returns the expected type for this kind; the found type is kept apart in text2_.
  static PdfError invalid_object_type(std::string expected, std::string found) {
    PdfError e(PdfErrorKind::InvalidObjectType);
    e.text_ = std::move(expected);
    e.text2_ = std::move(found);
    return e;
  }
  static PdfError unexpected_eof() { return PdfError(PdfErrorKind::UnexpectedEof); }
  static PdfError io_error(std::string what) { return text_error(PdfErrorKind::IoError, std::move(what)); }
  // valid_up_to bytes were valid; error_len absent when the input ended inside a sequence.
  static PdfError utf8_error(std::uint64_t valid_up_to, std::optional<std::uint8_t> error_len) {
    PdfError e(PdfErrorKind::Utf8Error);
    // The count of valid bytes borrows offset_, but offset() does not return it, because this is
    // not a parse kind.
    e.offset_ = valid_up_to;
    // The length shares limit_ with the recursion limit, and 0 stands for an absent length, so
    // limit() returns 0 when the input ended inside a sequence.
    e.limit_ = error_len ? *error_len : 0;
    return e;
  }
  static PdfError unsupported(std::string t) { return text_error(PdfErrorKind::Unsupported, std::move(t)); }
  static PdfError invalid_pdf(std::string t) { return text_error(PdfErrorKind::InvalidPdf, std::move(t)); }
  static PdfError decode_error(std::string t) { return text_error(PdfErrorKind::DecodeError, std::move(t)); }
  static PdfError encode_error(std::string t) { return text_error(PdfErrorKind::EncodeError, std::move(t)); }
  static PdfError unsupported_filter(std::string name) { return text_error(PdfErrorKind::UnsupportedFilter, std::move(name)); }
  static PdfError font_error(std::string t) { return text_error(PdfErrorKind::FontError, std::move(t)); }
  static PdfError image_error(std::string t) { return text_error(PdfErrorKind::ImageError, std::move(t)); }
  static PdfError circular_reference(ObjectRef r) {
    PdfError e(PdfErrorKind::CircularReference);
    e.ref_ = r;
    return e;
  }
  static PdfError recursion_limit_exceeded(std::uint32_t limit) {
    PdfError e(PdfErrorKind::RecursionLimitExceeded);
    e.limit_ = limit;
    return e;
  }
  static PdfError invalid_operation(std::string t) { return text_error(PdfErrorKind::InvalidOperation, std::move(t)); }
  static PdfError layout_analysis_error(std::string t) { return text_error(PdfErrorKind::LayoutAnalysisError, std::move(t)); }
  static PdfError encrypted_pdf() { return PdfError(PdfErrorKind::EncryptedPdf); }
  static PdfError type4_runtime_error(std::string t) { return text_error(PdfErrorKind::Type4RuntimeError, std::move(t)); }

  PdfErrorKind kind() const { return kind_; }
  // The byte offset of a ParseError or ParseWarning; nothing for other kinds.
  std::optional<std::uint64_t> offset() const {
    if (kind_ == PdfErrorKind::ParseError || kind_ == PdfErrorKind::ParseWarning) return offset_;
    return std::nullopt;
  }
  // The payload text (reason, message, name or expected type).
  const std::string& text() const { return text_; }
  // Set only for ObjectNotFound and CircularReference; other kinds return a default ObjectRef.
  ObjectRef ref() const { return ref_; }
  std::uint32_t limit() const { return limit_; }
  // "parse_error", "invalid_pdf", ...
  const char* code() const;
  // The display text, e.g. "Object not found: 7 0 R".
  std::string message() const;

  // Compares every field, so two parse errors with the same reason at offsets 10 and 20 are
  // unequal.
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
class [[nodiscard]] PdfResult {
 public:
  // Both constructors are implicit so that a function can return a plain value or a plain
  // PdfError; the macros below rely on this. The alternative is chosen by index, not by type.
  PdfResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  PdfResult(PdfError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Throws std::bad_variant_access when the result holds an error, as do the operators built on
  // it, so test ok() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // Moves the payload out but leaves the variant's index alone, so ok() stays true on a result
  // whose value has been taken.
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const PdfError& error() const& { return std::get<1>(v_); }
  PdfError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, PdfError> v_;
};

template <>
class [[nodiscard]] PdfResult<void> {
 public:
  // A default-constructed status is success, so "return {};" ends a function that has nothing to
  // report.
  PdfResult() = default;
  PdfResult(PdfError error) : e_(std::move(error)) {}  // NOLINT
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Call only after ok() returned false: unlike the variant form, this dereferences an empty
  // optional on success, which is undefined behaviour.
  const PdfError& error() const& { return *e_; }
  PdfError&& error() && { return std::move(*e_); }

 private:
  std::optional<PdfError> e_;
};

using PdfStatus = PdfResult<void>;

}  // namespace vostrel::pdf

// The extra level lets __LINE__ expand before ## pastes it; pasting directly would join the
// literal word __LINE__ to the name.
#define PDF_CONCAT_INNER(a, b) a##b
#define PDF_CONCAT(a, b) PDF_CONCAT_INNER(a, b)
// Evaluates expr once and discards a successful value. The enclosing function must return a type
// that a PdfError converts to. The do/while makes it one statement, usable under an unbraced if.
// An argument with a comma outside parentheses, as in f<A, B>(x), needs its own parentheses.
#define PDF_TRY(expr)                                   \
  do {                                                  \
    auto pdf_try_r_ = (expr);                           \
    if (!pdf_try_r_.ok()) return std::move(pdf_try_r_).error(); \
  } while (0)
// Expands to several statements without a block, so that lhs can declare a variable that outlives
// the macro. For that reason it cannot be the body of an unbraced if.
#define PDF_ASSIGN_IMPL(tmp, lhs, expr)   \
  auto tmp = (expr);                      \
  if (!tmp.ok()) return std::move(tmp).error(); \
  lhs = std::move(tmp).value()
// The line number makes the temporary's name unique, so several uses fit in one scope as long as
// each stands on its own line.
#define PDF_ASSIGN_OR_RETURN(lhs, expr) PDF_ASSIGN_IMPL(PDF_CONCAT(pdf_assign_r_, __LINE__), lhs, expr)
