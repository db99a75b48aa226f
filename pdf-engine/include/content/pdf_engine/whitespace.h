#pragma once
// The blank-run rules page text assembly applies to its output.

#include <string>
#include <string_view>

namespace vostrel::pdf {

// Every run of two or more U+0020 becomes one; TAB and other blanks stay.
std::string collapse_space_runs(std::string_view text);
// Every run of three or more LF becomes exactly three; shorter runs stay.
std::string limit_line_feed_runs(std::string_view text);

}  // namespace vostrel::pdf
