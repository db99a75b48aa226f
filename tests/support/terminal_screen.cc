/*
 * Replays a program's output on a small model of a terminal and returns the lines left on it. Each
 * step consumes one escape sequence, control character or printable character and moves a cursor
 * made of row and column. Rows are only ever added, and the row index always stays inside the
 * list.
 */
#include "support/terminal_screen.h"

#include <pty.h>
#include <unistd.h>

#include <cstdlib>

namespace vostrel::testing {
namespace {

// One cell per character; a cell holds the character's bytes.
using Line = std::vector<std::string>;

// Reads the length from the top bits of the first byte: 0xC3 begins with 110 and gives 2, 0xE2
// begins with 1110 and gives 3. A stray continuation byte counts as one character, so the loop
// still advances.
size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace

std::vector<std::string> terminal_lines(std::string_view bytes, size_t columns) {
  std::vector<Line> lines(1);
  size_t row = 0;
  size_t col = 0;
  bool pending_wrap = false;  // a character was written in the last column
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t j = i + 2;
      // Skips the parameter bytes up to the final one: "ESC [ 2 K" has the parameter "2" and the
      // final byte 'K'.
      while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) >= 0x20 &&
             static_cast<unsigned char>(bytes[j]) <= 0x3F) {
        ++j;
      }
      // A sequence cut off by the end of the input shows nothing.
      if (j >= bytes.size()) break;
      const std::string params(bytes.substr(i + 2, j - i - 2));
      const char final_byte = bytes[j];
      if (final_byte == 'A') {
        const long n = params.empty() ? 1 : std::strtol(params.c_str(), nullptr, 10);
        // Stops at the top instead of wrapping the unsigned index: 5 up from row 2 gives row 0.
        row = static_cast<size_t>(n) > row ? 0 : row - static_cast<size_t>(n);
        pending_wrap = false;
      } else if (final_byte == 'K' && params == "2") {
        // The column stays put, so text written next without a CR is padded with blanks on its
        // left.
        lines[row].clear();
      }
      i = j + 1;
      continue;
    }
    if (c == '\r') {
      col = 0;
      pending_wrap = false;
      ++i;
      continue;
    }
    if (c == '\n') {
      // Moves down only; returning to the first column takes a CR.
      ++row;
      if (row == lines.size()) lines.emplace_back();
      pending_wrap = false;
      ++i;
      continue;
    }
    const size_t len = utf8_length(c);
    // The wrap waits for the next character. A line that exactly fills the width and ends in CR LF
    // therefore takes one row, not two.
    if (pending_wrap) {
      ++row;
      if (row == lines.size()) lines.emplace_back();
      col = 0;
      pending_wrap = false;
    }
    Line& line = lines[row];
    if (line.size() <= col) line.resize(col + 1, " ");
    line[col] = std::string(bytes.substr(i, len));
    if (col + 1 == columns) {
      pending_wrap = true;
    } else {
      ++col;
    }
    i += len;
  }
  std::vector<std::string> out;
  for (const Line& line : lines) {
    std::string text;
    for (const std::string& cell : line) text += cell;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out.push_back(std::move(text));
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

bool pseudo_terminals_available() {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  ::close(master);
  ::close(slave);
  return true;
}

}  // namespace vostrel::testing
