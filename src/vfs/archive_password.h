#pragma once
// The password for encrypted ZIP members, shared by reference count between
// the discovery threads. The buffer read from the password file is the
// password itself (no copy is made); it is zeroed when the last holder
// releases it.

#include <string_view>

#include "platform/secret_buffer.h"

namespace vostrel {

class ArchivePassword {
 public:
  explicit ArchivePassword(platform::SecretBuffer bytes) : bytes_(std::move(bytes)) {}
  std::string_view bytes() const { return bytes_.view(); }

 private:
  platform::SecretBuffer bytes_;
};

}  // namespace vostrel
