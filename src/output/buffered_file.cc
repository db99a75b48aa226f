/*
 * Collects small pieces in memory and writes them out in call order, either from the buffer or
 * directly after emptying it.
 */
#include "output/buffered_file.h"

#include <cstring>

namespace vostrel::output {

BufferedFile::~BufferedFile() {
  if (file_.is_open()) (void)close();
}

void BufferedFile::spill() {
  if (used_ != 0 && !error_) {
    if (auto w = fs_->write_all(file_.fd(), std::string_view(buffer_.data(), used_)); !w.ok()) error_ = w.error();
  }
  // Emptied even after an error, which drops the bytes and keeps `used_` within the buffer.
  used_ = 0;
}

void BufferedFile::append(const char* p, size_t n) {
  // With 8000 bytes used, 192 more still fit; the full buffer is written by the next call that
  // needs room.
  if (n <= kBufferSize - used_) {
    std::memcpy(buffer_.data() + used_, p, n);
    used_ += n;
    return;
  }
  spill();
  if (n >= kBufferSize) {
    // Large pieces go straight to the file, as the buffer would only add a copy.
    if (!error_) {
      if (auto w = fs_->write_all(file_.fd(), std::string_view(p, n)); !w.ok()) error_ = w.error();
    }
    return;
  }
  std::memcpy(buffer_.data(), p, n);
  used_ = n;
}

SysResult<void> BufferedFile::flush() {
  spill();
  if (error_) return unexpected(*error_);
  return {};
}

SysResult<void> BufferedFile::sync() {
  VOSTREL_TRY(flush());
  if (auto s = fs_->sync(file_.fd()); !s.ok()) {
    error_ = s.error();
    return s;
  }
  return {};
}

SysResult<void> BufferedFile::close() {
  SysResult<void> flushed = flush();
  // Closes even when the flush failed, whose error then takes precedence.
  SysResult<void> closed = file_.close();
  if (!flushed.ok()) return flushed;
  return closed;
}

}  // namespace vostrel::output
