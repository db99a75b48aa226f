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

namespace {

DocumentError open_error(WorkbookError error, std::string_view name) {
  std::string detail = "xlsx open (";
  detail.append(final_name_component(name));
  detail.append("): ");
  detail.append(error.message);
  return from_reader_error(std::move(error), detail);
}

// Every non-empty sheet rendered. With a package preflight the XML
// worksheets the reader parses are measured from its pass; the preflight's
// verdict over every part is in before any other failure or the texts are
// returned.
DocResult<ExtractedText> render_workbook(Workbook& workbook, PackagePreflight* preflight) {
  ExtractedText out;
  // Names are copied: reading a range may not disturb the list, but the
  // list is the reader's.
  const std::vector<SheetInfo> sheets = workbook.sheets();
  if (preflight) {
    for (const SheetInfo& sheet : sheets) {
      if (auto member = workbook.xml_sheet_member(sheet.name)) preflight->defer(*member);
    }
    VOSTREL_TRY(preflight->measure_rest());
  }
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
    const std::optional<uint64_t> identity = workbook.range_identity(sheet.name);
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
    XmlSheetMeter* meter = nullptr;
    if (preflight) {
      if (auto member = workbook.xml_sheet_member(sheet.name)) meter = preflight->meter(*member);
    }
    auto range = workbook.read_range(sheet.name, meter);
    if (!range.ok()) {
      if (preflight && range.error().kind != WorkbookError::Kind::kLimit) VOSTREL_TRY(preflight->measure_deferred());
      return unexpected(from_reader_error(std::move(range).error(), "xlsx worksheet read failed"));
    }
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
  if (preflight) VOSTREL_TRY(preflight->measure_deferred());
  return out;
}

}  // namespace

DocResult<ExtractedText> extract_sheet_text(std::string_view bytes, std::string_view name) {
  if (bytes.starts_with(kCompoundFileSignature)) {
    VOSTREL_TRY(preflight_xls_workbook(bytes));
    auto workbook = Workbook::open(bytes);
    if (!workbook.ok()) return unexpected(open_error(std::move(workbook).error(), name));
    return render_workbook(*workbook, nullptr);
  }
  // One archive serves the preflight and every reader tried on it.
  const SheetArchive archive = open_sheet_archive(bytes);
  VOSTREL_ASSIGN_OR_RETURN(PackagePreflight preflight, PackagePreflight::start(archive));
  // Opening an XLSX workbook reads no cells, so it may come before the
  // second pass; the other formats (ODS reads its cells at open) and bytes
  // no format opens have the whole preflight first.
  auto xlsx = open_xlsx(archive);
  if (!xlsx.ok()) return unexpected(open_error(std::move(xlsx).error(), name));
  if (*xlsx) {
    Workbook workbook = Workbook::of(std::move(*xlsx));
    return render_workbook(workbook, &preflight);
  }
  VOSTREL_TRY(preflight.measure_rest());
  auto workbook = Workbook::open_package(archive);
  if (!workbook.ok()) return unexpected(open_error(std::move(workbook).error(), name));
  return render_workbook(*workbook, nullptr);
}

namespace {

// The driver names the input "{path}.{format}"; messages name the file.
std::string_view input_name(std::string_view virtual_name, const SheetExtractor& extractor) {
  const size_t dot = virtual_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || !extractor.supports(virtual_name.substr(dot + 1)))
    return virtual_name;
  return virtual_name.substr(0, dot);
}

}  // namespace

bool SheetExtractor::supports(std::string_view format) const {
  return format == "xlsx" || format == "xlsb" || format == "xls" || format == "ods";
}

DocResult<ExtractedText> SheetExtractor::extract(std::string_view bytes, std::string_view file_name) const {
  return extract_sheet_text(bytes, input_name(file_name, *this));
}

DocResult<ExtractedText> SheetExtractor::extract_plain(std::string_view bytes, std::string_view file_name) const {
  return extract_sheet_text(bytes, input_name(file_name, *this));
}

DocResult<Document> SheetExtractor::extract_structured(std::string_view bytes, std::string_view file_name,
                                                       const ExtractOptions& options) const {
  VOSTREL_ASSIGN_OR_RETURN(ExtractedText text, extract_sheet_text(bytes, input_name(file_name, *this)));
  return document_from_text(std::move(text), options.limits.max_output_bytes);
}

}  // namespace vostrel::sheet
