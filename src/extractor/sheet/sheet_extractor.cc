#include "extractor/sheet/sheet_extractor.h"

#include <unordered_map>

#include "extractor/sheet/preflight.h"
#include "extractor/sheet/render.h"
#include "extractor/sheet/sheet_limits.h"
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
  // A sheet is read by name, so a later sheet with an earlier one's name
  // shows that range again, and sheets read from one source (a package
  // member named twice) show the same range too. Their texts are copied from
  // the first rendering, under their own heading, instead of reading and
  // rendering the range again: a list repeating one sheet then costs what
  // its output costs, not a pass over the workbook per repeat.
  struct Rendered {
    bool empty = true;
    size_t plain_from = 0, plain_to = 0;  // its rows, without the line feed before them
    size_t table_from = 0, table_to = 0;  // the Markdown after its heading
    uint64_t unchecked = 0;               // bytes past render_sheet's last budget check
  };
  std::unordered_map<uint64_t, Rendered> rendered;
  for (const SheetInfo& sheet : sheets) {
    const std::optional<uint64_t> identity = workbook->range_identity(sheet.name);
    if (auto seen = identity ? rendered.find(*identity) : rendered.end(); seen != rendered.end()) {
      const Rendered& r = seen->second;
      if (r.empty) continue;
      const uint64_t plain_add = r.plain_to - r.plain_from, table_add = r.table_to - r.table_from;
      const uint64_t heading = 2 + 3 + sheet.name.size() + 1;  // "\n\n## " name "\n"
      const uint64_t grown =
          out.text.size() + (plain_add > 0 ? plain_add + 1 : 0) + out.markdown.size() + heading + table_add;
      if (grown - r.unchecked > kSheetByteBudget) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
      if (plain_add > 0) {
        out.text.push_back('\n');
        out.text.append(out.text, r.plain_from, plain_add);
      }
      out.markdown.append("\n\n## ");
      out.markdown.append(sheet.name);
      out.markdown.push_back('\n');
      out.markdown.append(out.markdown, r.table_from, table_add);
      continue;
    }
    auto range = workbook->read_range(sheet.name);
    if (!range.ok()) return unexpected(from_reader_error(std::move(range).error(), "xlsx worksheet read failed"));
    Rendered fresh;
    if (!range->empty()) {
      const size_t plain_before = out.text.size(), markdown_before = out.markdown.size();
      VOSTREL_TRY(render_sheet(sheet.name, *range, out.text, out.markdown));
      fresh.empty = false;
      fresh.plain_from = plain_before + (plain_before > 0 && out.text.size() > plain_before ? 1 : 0);
      fresh.plain_to = out.text.size();
      fresh.table_from = markdown_before + (markdown_before > 0 ? 2 : 0) + 3 + sheet.name.size() + 1;
      fresh.table_to = out.markdown.size();
      fresh.unchecked = bytes_after_last_check(*range);
    }
    if (identity) rendered.emplace(*identity, fresh);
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
