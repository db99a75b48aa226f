#pragma once
// Heading levels read off the outline marker that a one-line paragraph starts with.

#include <cstdint>
#include <string_view>

namespace vostrel::targets {

// The heading level of `text` (1 outermost, up to 11) from its leading marker:
// Markdown "#" marks, Roman numerals, 제…장/편/절, decimal numbering, Korean list
// letters, bracketed and circled numbers, box bullets; 0 when it is no heading
// (more than one line, under 2 or over 60 characters, a label with a value,
// leader dots, a sentence ending). Depends on nothing but the text.
uint8_t infer_heading_level(std::string_view text);

}  // namespace vostrel::targets
