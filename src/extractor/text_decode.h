#pragma once
// The single gate for text input: UTF-8 only. It tells bytes that are not
// text at all (EmptyOrBinary) from text that is merely not UTF-8
// (NativeParserError); the driver lets the next back-end try after both.

#include <cstdint>
#include <string_view>

#include "document/document.h"

namespace vostrel::extractor {

struct DecodedText {
  // A view into the decoded bytes, never a copy.
  std::string_view text;
  // The text holds U+FFFD: whatever wrote it had already lost characters.
  bool has_replacement = false;
};

// The text of `bytes` without one leading byte-order mark. Fails with
// EmptyOrBinary for no bytes, more than 30 % control characters, or (when
// not UTF-8) a zero byte or more than 30 % control bytes; with
// NativeParserError "invalid_utf8" for other non-UTF-8 text. Valid UTF-8
// holding U+FFFD passes, flagged, so that the text is kept and the loss shown.
DocResult<DecodedText> decode_text_bytes(std::string_view bytes);

// document_from_text of a reading of `decoded`; the document records the
// diagnostic "replacement_character" (and is "partial") when the decoded text
// holds U+FFFD. SizeLimitExceeded as document_from_text.
DocResult<Document> decoded_text_document(ExtractedText reading, const DecodedText& decoded, uint64_t budget);

}  // namespace vostrel::extractor
