#pragma once
// Spreadsheet workbooks ("xls", "xlsx", "xlsb", "ods"): a size preflight,
// then the spreadsheet reader, then every non-empty sheet rendered as
// tab-separated plain text and as a Markdown heading with a pipe table.

#include <string_view>

#include "engine/extractor.h"

namespace vostrel::sheet {

// The texts of the whole workbook, no metadata. Fails with the preflight's
// error (SizeLimitExceeded, or NativeParserError "xls_cfb_chain_cycle"),
// NativeParserError "xlsx open ({final name component}): Cannot detect file
// format" when no format opens the bytes (encrypted workbooks included),
// "xlsx worksheet read failed" when a listed sheet cannot be read, and
// SizeLimitExceeded when the texts pass 256 MiB or the reader's own caps are
// passed.
DocResult<ExtractedText> extract_sheet_text(std::string_view bytes, std::string_view name);

// The final path component of `name` ("book.xls" of "a/b/book.xls"), or the
// whole name when it has none (it ends in ".." or is only slashes).
std::string_view final_name_component(std::string_view name);

class SheetExtractor final : public engine::Extractor {
 public:
  std::string_view name() const override { return "SheetExtractor"; }
  bool supports(std::string_view format) const override;
  DocResult<ExtractedText> extract(std::string_view bytes, std::string_view file_name) const override;
  // The same as extract, Markdown included.
  DocResult<ExtractedText> extract_plain(std::string_view bytes, std::string_view file_name) const override;
  // extract, wrapped as a one-unit document under the options'
  // max_output_bytes (SizeLimitExceeded when 3 × text + 2 × Markdown pass it).
  DocResult<Document> extract_structured(std::string_view bytes, std::string_view file_name,
                                         const ExtractOptions& options) const override;
};

}  // namespace vostrel::sheet
