/*
 * Picks the reader that opens the bytes and puts access by sheet name in front of its access by
 * index. A name is resolved once through a map built at construction, and the index found goes to
 * the reader. The shared error constructors are here too.
 */
#include "extractor/sheet/workbook.h"

namespace vostrel::sheet {

WorkbookError undetected() { return {WorkbookError::Kind::kUndetected, std::string(kCannotDetectFormat)}; }
WorkbookError damaged(std::string message) { return {WorkbookError::Kind::kDamaged, std::move(message)}; }
WorkbookError limit_error(std::string message) { return {WorkbookError::Kind::kLimit, std::move(message)}; }

WorkbookResult<Workbook> Workbook::open(std::string_view bytes) {
  auto xls = open_xls(bytes);
  // An error ends the search at once, while a null reader means "not this format" and lets the
  // package formats try.
  if (!xls.ok()) return unexpected(std::move(xls).error());
  if (*xls) return Workbook(std::move(*xls));
  return open_package(open_sheet_archive(bytes));
}

WorkbookResult<Workbook> Workbook::open_package(const SheetArchive& archive) {
  using Opener = WorkbookResult<std::unique_ptr<FormatReader>> (*)(const SheetArchive&);
  for (Opener opener : {&open_xlsx, &open_xlsb, &open_ods}) {
    auto reader = opener(archive);
    if (!reader.ok()) return unexpected(std::move(reader).error());
    if (*reader) return Workbook(std::move(*reader));
  }
  return unexpected(undetected());
}

Workbook::Workbook(std::unique_ptr<FormatReader> reader) : reader_(std::move(reader)) {
  // The map's keys view the names in the reader's own list. The reader is held by pointer, so
  // moving the workbook leaves them valid, but a reader that changed its list would break them.
  const std::vector<SheetInfo>& list = reader_->sheets();
  first_index_.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) first_index_.emplace(list[i].name, i);  // the first one stays
}

std::optional<size_t> Workbook::first_named(std::string_view name) const {
  auto it = first_index_.find(name);
  if (it == first_index_.end()) return std::nullopt;
  return it->second;
}

WorkbookResult<CellRange> Workbook::read_range(std::string_view name, XmlSheetMeter* meter) {
  // With sheets 1 and 4 both named "Data", this reads sheet 1 for either.
  if (auto index = first_named(name)) return reader_->read_range_metered(*index, meter);
  return unexpected(damaged("no sheet named " + std::string(name)));
}

std::optional<size_t> Workbook::xml_sheet_member(std::string_view name) const {
  const std::optional<size_t> index = first_named(name);
  if (!index) return std::nullopt;
  return reader_->xml_sheet_member(*index);
}

std::optional<uint64_t> Workbook::range_identity(std::string_view name) const {
  const std::optional<size_t> index = first_named(name);
  if (!index) return std::nullopt;
  // Sources are below 2^63 (member indexes, stream positions); a sheet of
  // its own is told apart by its index above them.
  if (auto source = reader_->source_of(*index)) return *source;
  return (uint64_t{1} << 63) | *index;
}

}  // namespace vostrel::sheet
