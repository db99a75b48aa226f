#pragma once
// Reading the ZIP password of --archive-password-file.

#include <memory>
#include <string>

#include "util/result.h"
#include "vfs/archive_password.h"

namespace vostrel::cli {

// Largest password file accepted.
inline constexpr uint64_t kMaxArchivePasswordBytes = 4096;

// Opens the file once and judges that descriptor: a regular file ("archive
// password path must be a regular file: {}") of at most 4096 bytes ("archive
// password file must be 4096 bytes or less"), accessible by its owner only,
// outside the input ("archive password file must be outside the input
// path"). Reads at most 4097 bytes straight into the password buffer and
// drops trailing CR and LF bytes; nothing left is "archive password file is
// empty". Other bytes, spaces included, stay as they are.
Result<std::shared_ptr<ArchivePassword>> read_archive_password_file(const std::string& path, const std::string& input);

}  // namespace vostrel::cli
