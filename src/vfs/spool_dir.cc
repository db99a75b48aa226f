#include "vfs/spool_dir.h"

#include <system_error>

namespace vostrel {

SpoolDir::~SpoolDir() {
  if (!remove_on_release) return;
  // The standard library's remover opens every directory relative to its
  // parent with O_NOFOLLOW and unlinks links as links, so nothing outside
  // the spool is touched even when its content is swapped meanwhile.
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

}  // namespace vostrel
