#pragma once
// Operating-system errors as values: the errno beside its readable text, so
// that callers can tell "not found" from other failures and still print the
// system's own words.

#include <string>

#include "util/result.h"

namespace vostrel::platform {

struct SystemError {
  int code = 0;

  bool not_found() const;
  // "No such file or directory".
  std::string text() const;
  Error to_error() const { return Error(text()); }
};

// The readable text of an errno value, in the form of SystemError::text().
std::string system_error_text(int code);

inline Unexpected<SystemError> system_error(int code) { return {SystemError{code}}; }

template <class T>
using SysResult = Result<T, SystemError>;

}  // namespace vostrel::platform
