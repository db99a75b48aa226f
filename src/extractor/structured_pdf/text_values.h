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
#include "pdf_engine/object.h"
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

// A reference replaced by the object it names (none when it cannot be
// loaded); any other value copied.
std::optional<vostrel::pdf::PdfObject> resolve_value(vostrel::pdf::PdfDocument& doc,
                                                     const vostrel::pdf::PdfObject& value);

// A string object (or a reference to one) as trimmed text with LF line
// breaks: UTF-16 by byte-order mark, UTF-8 by its mark or when valid and not
// ASCII, PDFDocEncoding otherwise.
TextValue decode_text_value(vostrel::pdf::PdfDocument& doc, const vostrel::pdf::PdfObject& value);
// The bytes alone, for values already resolved.
TextValue decode_text_bytes(std::string_view bytes);

// `key` of the annotation or of its nearest field ancestor having it,
// following /Parent through at most 10 ancestors, a reference resolved;
// none at a loop, a missing or unloadable parent.
std::optional<vostrel::pdf::PdfObject> inherited_field_entry(vostrel::pdf::PdfDocument& doc,
                                                             const vostrel::pdf::PdfDictionary& annotation,
                                                             std::string_view key);

// inherited_field_entry of `key` ("V" or "T") as text.
TextValue inherited_field_text(vostrel::pdf::PdfDocument& doc, const vostrel::pdf::PdfDictionary& annotation,
                               std::string_view key);

// One string entry of the information dictionary: marked strings are
// UTF-16 or UTF-8, unmarked ones PDFDocEncoding (bytes the table leaves
// undefined keep their ISO-8859-1 code point); trimmed; none when missing,
// not a string, undecodable or blank.
std::optional<std::string> pdf_info_text(const vostrel::pdf::PdfDictionary& info, std::string_view key);

// Title, Author and CreationDate of the trailer's indirect /Info, each a
// string or a reference to one; none when the entry is missing, direct,
// unloadable, or yields none of the three.
std::optional<Metadata> read_pdf_info_metadata(vostrel::pdf::PdfDocument& doc);

// One span per character of the lines, in line, word and character order:
// the character's text, box and size in "Helvetica", weight 400, upright,
// outside any artifact; the pieces ruled-table cells are built from.
// Between two words of a line a " " piece fills the gap: the words' own
// characters hold no spaces, and tightly set words stand closer than any
// gap rule could tell from a kerned pair.
std::vector<vostrel::pdf::TextSpan> char_spans(const std::vector<vostrel::pdf::TextLine>& lines);

}  // namespace vostrel::extractor::structured_pdf
