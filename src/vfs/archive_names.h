#pragma once

#include <string_view>

namespace vostrel {

// True for the lower-case extensions that input discovery opens as archives:
// "gz", "zip", "tar", "tgz", "tbz", "bz2", "tbz2".
bool is_archive_extension(std::string_view lowercase_extension);

}  // namespace vostrel
