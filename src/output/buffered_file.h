#pragma once
// An open output file behind an 8192-byte buffer, usable as a json::Writer
// sink. The first failed write is kept: later bytes are dropped and every
// later call reports the same error, so a writer can stream a whole record
// and look once at the end.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "output/file_system.h"

namespace vostrel::output {

class BufferedFile {
 public:
  static constexpr bool kCounting = false;
  // The buffer of every shard, JSON and Markdown file of the output.
  static constexpr size_t kBufferSize = 8192;

  BufferedFile(FileSystem& fs, OpenFile file) : fs_(&fs), file_(std::move(file)) {}
  BufferedFile(BufferedFile&&) = default;
  BufferedFile& operator=(BufferedFile&&) = default;
  // Writes what is buffered and closes the file; errors are dropped.
  ~BufferedFile();

  void append(const char* p, size_t n);
  void put(char c) {
    if (used_ == kBufferSize) spill();
    buffer_[used_++] = c;
  }
  void write(std::string_view s) { append(s.data(), s.size()); }

  // The first write error so far.
  const std::optional<SystemError>& error() const { return error_; }
  // Writes the buffered bytes to the file.
  SysResult<void> flush();
  // flush, then forces the file to disk.
  SysResult<void> sync();
  // flush, then closes; the file is closed whatever the result.
  SysResult<void> close();

 private:
  void spill();

  FileSystem* fs_;
  OpenFile file_;
  std::array<char, kBufferSize> buffer_;
  size_t used_ = 0;
  std::optional<SystemError> error_;
};

}  // namespace vostrel::output
