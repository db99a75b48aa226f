#pragma once
// The single gate for text input: UTF-8 only. It tells bytes that are not
// text at all (EmptyOrBinary) from text that is merely not UTF-8
// (NativeParserError); the driver lets the next back-end try after both.

#include <string_view>

#include "document/document.h"

namespace vostrel::extractor {

// The text of `bytes` without one leading byte-order mark: a view into
// `bytes`, never a copy. Fails with EmptyOrBinary for no bytes, more than
// 30 % control characters, or (when not UTF-8) a zero byte or more than 30 %
// control bytes; with NativeParserError "replacement_character" for UTF-8
// holding U+FFFD and "invalid_utf8" for other non-UTF-8 text.
DocResult<std::string_view> decode_text_bytes(std::string_view bytes);

}  // namespace vostrel::extractor
