/*
 * Recognises archive extensions by exact comparison, so the caller must pass them lower-cased and
 * without the dot: "ZIP" and ".zip" fail.
 */
#include "vfs/archive_names.h"

#include <array>

namespace vostrel {

bool is_archive_extension(std::string_view ext) {
  static constexpr std::array<std::string_view, 7> kArchives = {"gz", "zip", "tar", "tgz",
                                                                "tbz", "bz2", "tbz2"};
  for (std::string_view a : kArchives) {
    if (ext == a) return true;
  }
  return false;
}

}  // namespace vostrel
