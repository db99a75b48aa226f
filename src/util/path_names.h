#pragma once
// Facts read off a path's text alone (no file system access).

#include <string>
#include <string_view>

namespace vostrel {

// The last path component: the text after the last '/' or '\'.
std::string_view last_path_component(std::string_view path);

// The text after the last '.' of the last component, ASCII-lower-cased, when
// it has 1 to 16 bytes all in 33..126; otherwise "". Never fails.
std::string lowercase_extension(std::string_view path);

// True for media and binary files that hold no document text (by extension),
// and for office lock files (a last component starting "~$").
bool is_binary_media_path(std::string_view path);

}  // namespace vostrel
