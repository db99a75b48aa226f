/*
 * Sorts input bytes into usable UTF-8 text, data that is no text, and text in some other encoding.
 * One scan settles the valid case; only when it stops short of the end does a bytewise pass choose
 * between the two errors. The replacement flag travels in DecodedText to decoded_text_document,
 * which turns it into a diagnostic.
 */
#include "extractor/text_decode.h"

#include "engine/text_scan.h"

namespace vostrel::extractor {

DocResult<DecodedText> decode_text_bytes(std::string_view bytes) {
  using Kind = DocumentError::Kind;
  if (bytes.empty()) return doc_error(Kind::kEmptyOrBinary);
  const engine::TextCounts all = engine::scan_utf8_prefix(bytes);
  if (all.valid_bytes == bytes.size()) {
    std::string_view text = bytes;
    engine::TextCounts counts = all;
    if (text.starts_with("\xEF\xBB\xBF")) {
      text.remove_prefix(3);
      // The scan counted the mark as a character, so it is taken out of the ratio below.
      counts.chars -= 1;
    }
    // A lone mark is valid empty text, whereas no bytes at all is an error.
    if (text.empty()) return DecodedText{text};
    // Integer form of controls / chars > 0.3.
    if (counts.controls * 10 > counts.chars * 3) return doc_error(Kind::kEmptyOrBinary);
    return DecodedText{text, counts.has_replacement};
  }
  uint64_t controls = 0;
  for (const char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == 0) return doc_error(Kind::kEmptyOrBinary);
    if ((c < 32 && c != 9 && c != 10 && c != 12 && c != 13) || c == 127) ++controls;
  }
  // Exactly 30 % still passes: 3 controls in 10 bytes compare 30 with 30.
  if (controls * 10 > uint64_t{bytes.size()} * 3) return doc_error(Kind::kEmptyOrBinary);
  return unexpected(DocumentError::native_parser_error("invalid_utf8"));
}

DocResult<Document> decoded_text_document(ExtractedText reading, const DecodedText& decoded, uint64_t budget) {
  VOSTREL_ASSIGN_OR_RETURN(Document doc, document_from_text(std::move(reading), budget));
  if (decoded.has_replacement) mark_partial(doc, "replacement_character");
  return doc;
}

}  // namespace vostrel::extractor
