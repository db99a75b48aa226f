#pragma once
// One archive member copied to the run's spool directory. Its declared size
// is counted in the spool's `used` from admission until release; the file
// has no name on disk once created (it is unlinked at once), so closing it
// removes it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "document/document.h"
#include "platform/files.h"
#include "vfs/spool_dir.h"

namespace vostrel {

class SpoolFile {
 public:
  // Counts `size` bytes in the spool's `used` when they fit below its limit;
  // none (nothing counted) when they do not.
  static std::optional<SpoolFile> admit(std::shared_ptr<SpoolDir> spool, uint64_t size);

  SpoolFile(SpoolFile&& other) noexcept;
  SpoolFile& operator=(SpoolFile&& other) noexcept;
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  // Gives the size back to the spool and closes (so deletes) the file.
  ~SpoolFile() { release(); }

  // Creates the file ".tmp" + 6 random characters in the spool directory
  // (a new name when one exists) and unlinks it. The error is spool_error's.
  std::optional<DocumentError> create();

  int fd() const { return file_.get(); }
  uint64_t size() const { return size_; }
  void release();

 private:
  SpoolFile(std::shared_ptr<SpoolDir> spool, uint64_t size) : spool_(std::move(spool)), size_(size) {}
  std::shared_ptr<SpoolDir> spool_;
  uint64_t size_ = 0;
  platform::UniqueFd file_;
};

// DiskFull for a full disk or quota, else Other "spool: {error text}".
DocumentError spool_error(int error_number);

}  // namespace vostrel
