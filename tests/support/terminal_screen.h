#pragma once
// What a terminal shows after a program wrote `bytes` to it, for tests of
// output that moves the cursor: printable characters (UTF-8, one column
// each) at the cursor with wrapping at `columns`, CR, LF, cursor up
// (ESC [ n A) and erase line (ESC [ 2 K); other escape sequences (colours)
// change nothing. Every line ever written is kept, as in a scroll-back
// buffer, so cursor-up never leaves the written lines.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::testing {

// The lines, trailing spaces removed, without the empty lines at the end.
std::vector<std::string> terminal_lines(std::string_view bytes, size_t columns);

// Whether this machine gives out pseudo-terminals (a container may not).
bool pseudo_terminals_available();

}  // namespace vostrel::testing
