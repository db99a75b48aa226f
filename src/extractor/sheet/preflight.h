#pragma once
// Size preflights: estimates, from the raw bytes alone, of what a workbook
// would expand to, so that oversized workbooks are refused before the
// spreadsheet reader allocates anything for them. Both pass whatever they
// cannot make sense of; the reader then decides.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "container/zip/archive.h"
#include "document/document.h"
#include "extractor/sheet/package_access.h"
#include "extractor/sheet/preflight_scans.h"

namespace vostrel::sheet {

// XLSX, XLSB and ODS packages: shared-string tables, worksheet areas and the
// ODS content estimate, streamed member by member. Fails only with
// SizeLimitExceeded; bytes that are no readable ZIP archive pass.
DocResult<void> preflight_sheet_package(std::string_view bytes);

// preflight_sheet_package in steps, for a caller whose spreadsheet reader
// parses worksheet parts anyway: such parts are measured by meters fed from
// the reader's pass instead of a pass of their own. Every step fails only
// with SizeLimitExceeded, and together they fail exactly when
// preflight_sheet_package does.
class PackagePreflight {
 public:
  // The first pass, the shared-string tables, over `archive` (shared with
  // the readers; null passes everything).
  static DocResult<PackagePreflight> start(SheetArchive archive);

  // Leaves member `index` to a meter when the second pass would measure it
  // as an XML worksheet; call before measure_rest.
  void defer(size_t index);
  // The second pass over every member not deferred.
  DocResult<void> measure_rest();
  // The meter of deferred member `index`, once; null otherwise. It stays
  // valid for the preflight's life.
  XmlSheetMeter* meter(size_t index);
  // Measures every deferred member whose meter did not give the exact
  // estimate, and checks those that did.
  DocResult<void> measure_deferred();

 private:
  SheetArchive archive_;
  // On the heap, where the meters find the XML table after a move.
  struct Tables {
    StringSizeTable xml, bin;
  };
  std::unique_ptr<Tables> tables_ = std::make_unique<Tables>();
  struct Deferred {
    XmlSheetMeter meter;
    bool handed_out = false;
  };
  std::map<size_t, Deferred> deferred_;  // by member index; nodes stay where they are
};

// Legacy workbooks in a compound file (`bytes` starts with its signature):
// the workbook stream found through the file's own sector tables, then
// estimated. Fails with SizeLimitExceeded, or NativeParserError
// "xls_cfb_chain_cycle" for a sector chain longer than the file has sectors.
DocResult<void> preflight_xls_workbook(std::string_view bytes);

// The estimate of a BIFF8 workbook stream: shared strings, and per sheet its
// cells, formulas, grid and declared dimensions. Fails only with
// SizeLimitExceeded; truncated records end the walk concerned.
DocResult<void> estimate_xls_workbook(std::string_view stream);

// The parts of the compound-file walk, exposed for tests.
inline constexpr std::string_view kChainCycleDetail = "xls_cfb_chain_cycle";
DocumentError chain_cycle_error();

struct CfbDirEntry {
  std::string name;  // UTF-8, up to the first U+0000 of the 32 units
  uint32_t start_sector = 0;
  uint64_t size = 0;
};

// One entry per whole 128-byte slice of `directory`, in stream order.
std::vector<CfbDirEntry> read_cfb_directory(std::string_view directory, uint64_t sector_size);
// The first entry named "Workbook", else "Book", "WORKBOOK", "BOOK" (exact).
std::optional<CfbDirEntry> find_workbook_entry(const std::vector<CfbDirEntry>& entries);

}  // namespace vostrel::sheet
