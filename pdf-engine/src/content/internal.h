#pragma once
// Entry points shared between the content readers' source files.

#include <optional>
#include <string_view>
#include <vector>

#include "pdf_engine/content_parser.h"

namespace vostrel::pdf::content {

// parse_operation with the caller's operand list, reused across calls so a
// stream parse does not allocate one per operation.
std::optional<ParsedOperation> parse_operation_with(std::string_view bytes, std::vector<PdfObject>& operands,
                                                   UnclosedStrings* unclosed = nullptr);

}  // namespace vostrel::pdf::content
