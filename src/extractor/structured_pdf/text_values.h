#pragma once
// Clean text out of PDF string objects for outline titles, annotation
// contents, form-field values and the document information dictionary.
// Nothing here fails: unusable values come back absent or rejected.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "document/document.h"
#include "pdf_engine/document.h"
#include "pdf_engine/annotations.h"
#include "pdf_engine/page_lines.h"
#include "pdf_engine/text_span.h"

namespace vostrel::extractor::structured_pdf {

// Absent: no usable string. Rejected: a string whose bytes failed decoding
// (callers that report bad values tell it apart from absence).
struct TextAbsent {};
struct TextRejected {};
using TextValue = std::variant<std::string, TextAbsent, TextRejected>;

// `text` with every white-space character removed: the form in which page
// texts, titles and notes are compared.
std::string compact_text(std::string_view text);

// The text of a TextValue, none when absent or rejected.
std::optional<std::string> text_of(const TextValue& value);

// A PDF text string as trimmed text with LF line breaks: UTF-16 by
// byte-order mark, UTF-8 by its mark or when valid and not ASCII,
// PDFDocEncoding otherwise (kTextValueReading).
TextValue decode_text_bytes(std::string_view bytes);
// The same for a text the engine decoded so.
TextValue text_value_of(const vostrel::pdf::AnnotationText& text);

// Title, Author and CreationDate of the information dictionary
// (read_info_strings), trimmed; none when none of the three has text.
std::optional<Metadata> read_pdf_info_metadata(vostrel::pdf::PdfDocument& doc);

// One span per character of the lines, in line, word and character order:
// the character's text, box and size in "Helvetica", weight 400, upright,
// outside any artifact; the pieces ruled-table cells are built from.
// Between two words of a line a " " piece fills the gap: the words' own
// characters hold no spaces, and tightly set words stand closer than any
// gap rule could tell from a kerned pair.
std::vector<vostrel::pdf::TextSpan> char_spans(const std::vector<vostrel::pdf::TextLine>& lines);

}  // namespace vostrel::extractor::structured_pdf
