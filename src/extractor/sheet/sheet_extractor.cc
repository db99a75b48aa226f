#include "extractor/sheet/sheet_extractor.h"

#include "extractor/sheet/preflight.h"
#include "extractor/sheet/render.h"
#include "extractor/sheet/workbook.h"

namespace vostrel::sheet {
namespace {

constexpr std::string_view kCompoundFileSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

DocumentError from_reader_error(WorkbookError error, std::string_view stage_detail) {
  if (error.kind == WorkbookError::Kind::kLimit) return DocumentError(DocumentError::Kind::kSizeLimitExceeded);
  return DocumentError::native_parser_error(std::string(stage_detail));
}

}  // namespace

std::string_view final_name_component(std::string_view name) {
  std::string_view rest = name;
  // Trailing separators and "." components name the component before them.
  for (;;) {
    if (rest.ends_with('/')) {
      rest.remove_suffix(1);
    } else if (rest == "." || rest.ends_with("/.")) {
      rest.remove_suffix(1);
    } else {
      break;
    }
  }
  const size_t slash = rest.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  if (last.empty() || last == "..") return name;
  return last;
}

DocResult<ExtractedText> extract_sheet_text(std::string_view bytes, std::string_view name) {
  if (bytes.starts_with(kCompoundFileSignature)) {
    VOSTREL_TRY(preflight_xls_workbook(bytes));
  } else {
    VOSTREL_TRY(preflight_sheet_package(bytes));
  }
  auto workbook = Workbook::open(bytes);
  if (!workbook.ok()) {
    std::string detail = "xlsx open (";
    detail.append(final_name_component(name));
    detail.append("): ");
    detail.append(workbook.error().message);
    return unexpected(from_reader_error(std::move(workbook).error(), detail));
  }
  ExtractedText out;
  // Names are copied: reading a range may not disturb the list, but the
  // list is the reader's.
  const std::vector<SheetInfo> sheets = workbook->sheets();
  for (const SheetInfo& sheet : sheets) {
    auto range = workbook->read_range(sheet.name);
    if (!range.ok()) return unexpected(from_reader_error(std::move(range).error(), "xlsx worksheet read failed"));
    if (range->empty()) continue;
    VOSTREL_TRY(render_sheet(sheet.name, *range, out.text, out.markdown));
  }
  return out;
}

bool SheetExtractor::supports(std::string_view format) const {
  return format == "xlsx" || format == "xlsb" || format == "xls" || format == "ods";
}

DocResult<ExtractedText> SheetExtractor::extract(std::string_view bytes, std::string_view file_name) const {
  return extract_sheet_text(bytes, file_name);
}

DocResult<ExtractedText> SheetExtractor::extract_plain(std::string_view bytes, std::string_view file_name) const {
  return extract_sheet_text(bytes, file_name);
}

DocResult<Document> SheetExtractor::extract_structured(std::string_view bytes, std::string_view file_name,
                                                       const ExtractOptions& options) const {
  VOSTREL_ASSIGN_OR_RETURN(ExtractedText text, extract_sheet_text(bytes, file_name));
  return document_from_text(std::move(text), options.limits.max_output_bytes);
}

}  // namespace vostrel::sheet
