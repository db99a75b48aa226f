#pragma once
// Unicode character properties that the targets need beyond White_Space
// (util/utf8.h). The ICU calls live in unicode.cc only.

#include <string>
#include <string_view>

namespace vostrel::targets {

// The Alphabetic property, or a Numeric general category (Nd, Nl, No): what
// the targets call a letter or digit. ASCII is answered without a lookup, and
// nothing from U+0080 to U+00A9 qualifies.
bool is_alphanumeric(char32_t c);

// Full Unicode lower-casing (root locale; one character may become several).
// `s` must be valid UTF-8.
std::string to_lower_full(std::string_view s);

}  // namespace vostrel::targets
