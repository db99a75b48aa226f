#pragma once
// What every spreadsheet fuzzer runs on a workbook: the preflight the
// back-end would run, the reader over every sheet, and the rendering of
// every range up to a million cells (larger ones are legitimate but slow
// under the fuzzer's instrumentation; the unit tests render those).
#include <string>
#include <string_view>

#include "extractor/sheet/preflight.h"
#include "extractor/sheet/render.h"
#include "extractor/sheet/workbook.h"

namespace vostrel::sheet {

inline void fuzz_workbook(std::string_view bytes) {
  const bool compound = bytes.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  if (!(compound ? preflight_xls_workbook(bytes) : preflight_sheet_package(bytes)).ok()) return;
  auto workbook = Workbook::open(bytes);
  if (!workbook.ok()) return;
  std::string plain, markdown;
  const std::vector<SheetInfo> sheets = workbook->sheets();
  for (const SheetInfo& sheet : sheets) {
    auto range = workbook->read_range(sheet.name);
    if (!range.ok() || range->empty() || range->area() > (uint64_t{1} << 20)) continue;
    if (!render_sheet(sheet.name, *range, plain, markdown).ok()) return;
  }
}

}  // namespace vostrel::sheet
