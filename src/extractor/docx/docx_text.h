#pragma once
// The plain reading of a DOCX package: word/document.xml walked as XML
// events into a text (one line per paragraph or table row) and a compact
// Markdown (headings from paragraph style ids, bold and italic runs, pipe
// tables), followed by the texts of footnotes, endnotes, headers and footers.

#include <cstdint>
#include <string_view>

#include "document/document.h"
#include "extractor/ooxml/package.h"

namespace vostrel::docx {

// Markdown a table may bring the document to before the reading stops.
inline constexpr uint64_t kMaxTableMarkdownBytes = 256ull << 20;

// The text, Markdown and core-property metadata of the package in `bytes`;
// part reads together may produce `read_budget` bytes. Fails with the
// package errors (a missing word/document.xml is "missing zip entry
// word/document.xml"), NativeParserError "xml parse error at {position}:
// {reason}" for a malformed document part (damage in the further parts only
// leaves them out), SizeLimitExceeded past the budgets, and NoTextLayer when
// no text is found. With `BodyPart::kOptional` a missing word/document.xml
// reads as an empty body, so the fallback of the structured slot still gives
// the document the further parts hold.
enum class BodyPart { kRequired, kOptional };
DocResult<ExtractedText> extract_docx_text(std::string_view bytes,
                                           uint64_t read_budget = ooxml::kPackageReadBudget,
                                           BodyPart body = BodyPart::kRequired);

}  // namespace vostrel::docx
