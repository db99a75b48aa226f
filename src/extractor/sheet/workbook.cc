#include "extractor/sheet/workbook.h"

namespace vostrel::sheet {

WorkbookError undetected() { return {WorkbookError::Kind::kUndetected, std::string(kCannotDetectFormat)}; }
WorkbookError damaged(std::string message) { return {WorkbookError::Kind::kDamaged, std::move(message)}; }
WorkbookError limit_error(std::string message) { return {WorkbookError::Kind::kLimit, std::move(message)}; }

WorkbookResult<Workbook> Workbook::open(std::string_view bytes) {
  using Opener = WorkbookResult<std::unique_ptr<FormatReader>> (*)(std::string_view);
  for (Opener opener : {&open_xls, &open_xlsx, &open_xlsb, &open_ods}) {
    auto reader = opener(bytes);
    if (!reader.ok()) return unexpected(std::move(reader).error());
    if (*reader) return Workbook(std::move(*reader));
  }
  return unexpected(undetected());
}

WorkbookResult<CellRange> Workbook::read_range(std::string_view name) {
  const std::vector<SheetInfo>& list = reader_->sheets();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].name == name) return reader_->read_range(i);
  }
  return unexpected(damaged("no sheet named " + std::string(name)));
}

}  // namespace vostrel::sheet
