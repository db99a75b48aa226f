#pragma once
// The text operations of the structured HWP back-end: plain text and
// Markdown through the reader's renderer, with the structured extraction
// taking over for HWPX packages whose tables hold tables.

#include <cstdint>
#include <string_view>

#include "document/document.h"
#include "extractor/hwp/model.h"
#include "extractor/hwp/markdown_render.h"

namespace vostrel::hwp {

// The fixed limit of the table estimate and the renderer's output, the
// default output budget (the text operations take no options).
inline constexpr uint64_t kTextPathLimit = 268435456;

// Plain text, Markdown and metadata of an HWP 5 or HWPX document, trimmed.
// NativeParserError "vostrel_hwp: {reader error}" when the reader cannot
// read the bytes (HWP 3: "Unsupported format: ..."; under 8 bytes: "Invalid
// data: File too small"), "vostrel_hwp panic" when it crashes;
// SizeLimitExceeded when the tables' estimated Markdown, the rendered
// Markdown or the reader's limits pass kTextPathLimit; NoTextLayer when
// nothing but white space is left.
DocResult<ExtractedText> extract_hwp_text(std::string_view bytes);

// The running estimate of the sections' top-level tables: per table, its
// widest row (by column spans) times twice its rows plus 48, saturating.
uint64_t table_markdown_estimate(const std::vector<Section>& sections);

// The renderer settings of the text operations.
RenderSettings text_path_settings(bool body_size_unique);

// Sections' paragraphs and table cells, one per line (headers and footers
// left out).
std::string reader_plain_text(const std::vector<Section>& sections);

}  // namespace vostrel::hwp
