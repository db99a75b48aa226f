/*
 * Loads an archive password through a single descriptor. The file is opened first, and its type,
 * size, mode and location are then judged on that descriptor, so a rename in between cannot swap
 * in another file. Only after these checks are the bytes read into a SecretBuffer, trimmed of line
 * endings and moved into the shared ArchivePassword.
 */
#include "cli/archive_password_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "cli/setup_paths.h"
#include "platform/files.h"

namespace vostrel::cli {
namespace {

// The path of what the descriptor refers to: the file actually opened, not
// whatever the name points at by now.
platform::SysResult<std::filesystem::path> path_of_descriptor(int fd) {
  // Linux shows each open descriptor as a link in this directory, and resolving the link yields
  // the real path.
  return platform::canonicalize("/proc/self/fd/" + std::to_string(fd));
}

}  // namespace

Result<std::shared_ptr<ArchivePassword>> read_archive_password_file(const std::string& path, const std::string& input) {
  // O_NONBLOCK: a FIFO at that path must not hang the start; it is refused below.
  auto opened = platform::open_file(path, {.non_blocking = true});
  if (!opened.ok()) {
    return make_error("cannot access archive password file " + path + ": " + opened.error().text());
  }
  platform::UniqueFd fd = std::move(*opened);
  auto stat_result = platform::stat_fd(fd.get());
  if (!stat_result.ok()) {
    return make_error("cannot access archive password file " + path + ": " + stat_result.error().text());
  }
  const struct stat& st = *stat_result;
  if (!S_ISREG(st.st_mode)) return make_error("archive password path must be a regular file: " + path);
  // An early refusal by reported size; the read below enforces the limit again.
  if (static_cast<uint64_t>(st.st_size) > kMaxArchivePasswordBytes) {
    return make_error("archive password file must be " + std::to_string(kMaxArchivePasswordBytes) + " bytes or less");
  }
  // Any single group or other bit is enough to refuse: 0600 and 0400 pass, 0640 does not.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return make_error("archive password file " + path +
                      " must be accessible by its owner only (it is open to group or others; chmod 600 it)");
  }

  // Both paths are resolved before they are compared, so a symbolic link cannot hide that the
  // password lies inside the input.
  auto canonical_input = platform::canonicalize(input);
  if (!canonical_input.ok()) return unexpected(canonical_input.error().to_error());
  auto canonical_password = path_of_descriptor(fd.get());
  if (!canonical_password.ok()) return unexpected(canonical_password.error().to_error());
  auto input_st = platform::stat_entry(*canonical_input);
  const bool input_is_dir = input_st.ok() && S_ISDIR(input_st->st_mode);
  if (is_within(*canonical_password, *canonical_input, input_is_dir)) {
    return make_error("archive password file must be outside the input path");
  }

  // One byte more than allowed tells a file that grew since fstat.
  platform::SecretBuffer buffer(kMaxArchivePasswordBytes + 1);
  size_t used = 0;
  // A read may return fewer bytes than asked for, so it repeats until end of file or a full
  // buffer.
  while (used < buffer.capacity()) {
    auto n = platform::read_some(fd.get(), buffer.data() + used, buffer.capacity() - used);
    if (!n.ok()) return make_error(n.error().text());
    if (*n == 0) break;
    used += *n;
  }
  buffer.resize(used);
  // Checked before trimming, so line endings count: 4096 password bytes plus a newline make 4097
  // and are refused.
  if (used > kMaxArchivePasswordBytes) {
    return make_error("archive password file must be " + std::to_string(kMaxArchivePasswordBytes) + " bytes or less");
  }
  while (used > 0 && (buffer.data()[used - 1] == '\r' || buffer.data()[used - 1] == '\n')) --used;
  // A file holding "abc" and CR LF shrinks from 5 bytes to 3.
  buffer.resize(used);
  if (used == 0) return make_error("archive password file is empty");
  return std::make_shared<ArchivePassword>(std::move(buffer));
}

}  // namespace vostrel::cli
