#include "vfs/spool_dir.h"

#include <system_error>

namespace vostrel {

SpoolDir::~SpoolDir() {
  if (!remove_on_release) return;
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

}  // namespace vostrel
