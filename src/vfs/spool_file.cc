/*
 * Books a member's size against the shared spool limit, then gives it a disk file reachable
 * through its descriptor alone. admit counts the size and hands out the object; create, called on
 * an admitted object, makes the file; release undoes both. Moving passes the booking and the
 * descriptor on together, so one object at a time gives the size back.
 */
#include "vfs/spool_file.h"

#include <cerrno>
#include <random>

#include "platform/files.h"
#include "platform/system_error.h"

namespace vostrel {
namespace {

// Names drawn before creation gives up; clashes are all but impossible.
constexpr int kNameTries = 64;

std::string random_suffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng(std::random_device{}());
  // The array has 62 characters and a closing NUL, so sizeof gives 63 and the last usable index is
  // 61.
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string s(6, 'A');
  for (char& c : s) c = kChars[pick(rng)];
  return s;
}

}  // namespace

std::optional<SpoolFile> SpoolFile::admit(std::shared_ptr<SpoolDir> spool, uint64_t size) {
  // Adding before testing keeps two threads from both taking the same free bytes. With a limit of
  // 100, 90 used and a size of 20, free_bytes is 10, so the 20 are taken back.
  const uint64_t before = spool->used.fetch_add(size);
  const uint64_t free_bytes = before > spool->limit ? 0 : spool->limit - before;
  if (free_bytes < size) {
    spool->used.fetch_sub(size);
    return std::nullopt;
  }
  return SpoolFile(std::move(spool), size);
}

SpoolFile::SpoolFile(SpoolFile&& other) noexcept
    : spool_(std::move(other.spool_)), size_(other.size_), file_(std::move(other.file_)) {
  other.spool_.reset();
}

SpoolFile& SpoolFile::operator=(SpoolFile&& other) noexcept {
  if (this != &other) {
    release();
    spool_ = std::move(other.spool_);
    other.spool_.reset();
    size_ = other.size_;
    file_ = std::move(other.file_);
  }
  return *this;
}

void SpoolFile::release() {
  // An object that was moved from or already released has no spool, so a second call gives nothing
  // back.
  if (spool_) {
    spool_->used.fetch_sub(size_);
    spool_.reset();
  }
  if (file_.valid()) (void)file_.close();
}

std::optional<DocumentError> SpoolFile::create() {
  int err = EEXIST;
  for (int i = 0; i < kNameTries; ++i) {
    const std::string path = (spool_->directory / (".tmp" + random_suffix())).string();
    auto opened = platform::open_file(
        path, {.read_write = true, .create = true, .exclusive = true, .no_follow = true, .mode = 0600});
    if (!opened.ok()) {
      err = opened.error().code;
      if (err == EEXIST) continue;
      return spool_error(err);
    }
    file_ = std::move(*opened);
    // Nameless from now on: closing the file removes it, whatever happens.
    (void)platform::remove_file(path);
    return std::nullopt;
  }
  return spool_error(err);
}

DocumentError spool_error(int error_number) {
  if (error_number == ENOSPC || error_number == EDQUOT) return DocumentError(DocumentError::Kind::kDiskFull);
  return DocumentError::other("spool: " + platform::system_error_text(error_number));
}

}  // namespace vostrel
