#pragma once
// Errors of the ZIP readers. The kind lets callers tell a missing or wrong
// password (an encrypted member) from damage without parsing message texts.

#include <string>
#include <string_view>

#include "util/result.h"

namespace vostrel::zip {

enum class ZipErrorKind {
  kIo,                // the byte source failed or came up short
  kCorrupt,           // damaged records or compressed data
  kUnsupported,       // a method or feature this reader does not decode
  kPasswordRequired,  // encrypted entry opened without a password
  kWrongPassword,     // the password check of an encrypted entry failed
  kChecksum,          // CRC-32 or authentication code mismatch at the end of an entry
  kNotFound,          // no entry of that name or index
};

class ZipError {
 public:
  ZipError() = default;
  ZipError(ZipErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ZipErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // Prefixes `context` to the message ("context: message").
  ZipError& context(std::string_view context) & {
    message_.insert(0, ": ");
    message_.insert(0, context);
    return *this;
  }
  ZipError&& context(std::string_view context) && { return std::move(this->context(context)); }

  Error to_error() const { return Error(message_); }

 private:
  ZipErrorKind kind_ = ZipErrorKind::kCorrupt;
  std::string message_;
};

template <class T>
using ZipResult = Result<T, ZipError>;

inline Unexpected<ZipError> zip_error(ZipErrorKind kind, std::string message) {
  return {ZipError(kind, std::move(message))};
}

// The text a password-less open of an encrypted entry reports; archive callers
// match on the kind, the text is kept stable for messages.
inline constexpr std::string_view kPasswordRequiredText = "Password required to decrypt file";

}  // namespace vostrel::zip
