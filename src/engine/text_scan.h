#pragma once
// One pass over bytes as UTF-8: the length of the longest valid prefix and,
// within it, the counts of characters and of control characters.

#include <cstdint>
#include <string_view>

namespace vostrel::engine {

struct TextCounts {
  uint64_t valid_bytes = 0;  // length of the longest well-formed prefix
  uint64_t chars = 0;        // scalar values in that prefix
  // Code points below 32 other than TAB, LF and CR, and 127 to 159.
  uint64_t controls = 0;
  bool has_replacement = false;  // U+FFFD occurs in the prefix
};

TextCounts scan_utf8_prefix(std::string_view bytes);

}  // namespace vostrel::engine
