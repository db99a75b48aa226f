#pragma once
// The spreadsheet reader: XLS (BIFF8 in a compound file), XLSX, XLSB and ODS
// workbooks opened from memory, their sheet list, and one sheet's cells at a
// time.
//
// ZIP packages are read with the same strict archive and member access as
// the size preflight (package_access.h). Independently of the preflight the
// reader holds its own hard caps: a sheet's range may not span more than
// kMaxSheetArea cells and the shared strings of a workbook may not pass
// kSheetByteBudget bytes; passing either is a kLimit error, so whatever a
// preflight missed cannot make the reader allocate without bound.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extractor/sheet/cells.h"
#include "extractor/sheet/package_access.h"
#include "util/result.h"

namespace vostrel::sheet {

enum class WorkbookFormat : uint8_t { kXls, kXlsx, kXlsb, kOds };

enum class SheetKind : uint8_t { kWorksheet, kChartsheet, kDialogsheet, kMacrosheet, kOther };
enum class SheetVisibility : uint8_t { kVisible, kHidden, kVeryHidden };

struct SheetInfo {
  std::string name;
  SheetKind kind = SheetKind::kWorksheet;
  SheetVisibility visibility = SheetVisibility::kVisible;
};

// The one message of a failed open.
inline constexpr std::string_view kCannotDetectFormat = "Cannot detect file format";

struct WorkbookError {
  enum class Kind : uint8_t {
    kUndetected,  // no format opens the bytes (also encrypted workbooks)
    kDamaged,     // a sheet cannot be read
    kLimit,       // one of the reader's own caps was passed
  };
  Kind kind = Kind::kDamaged;
  std::string message;
};

template <class T>
using WorkbookResult = Result<T, WorkbookError>;

class XmlSheetMeter;  // preflight_scans.h

// One format's reader behind Workbook.
class FormatReader {
 public:
  virtual ~FormatReader() = default;
  virtual WorkbookFormat format() const = 0;
  virtual const std::vector<SheetInfo>& sheets() const = 0;
  // The range of sheet `index` (an index into sheets()).
  virtual WorkbookResult<CellRange> read_range(size_t index) = 0;
  // What sheet `index` is read from (a package member, a stream position),
  // when other sheets may be read from the same place and so have the same
  // range; none when its range is its own.
  virtual std::optional<uint64_t> source_of(size_t /*index*/) const { return std::nullopt; }
  // The package member whose XML read_range parses for sheet `index`, when
  // it takes a meter for it.
  virtual std::optional<size_t> xml_sheet_member(size_t /*index*/) const { return std::nullopt; }
  // read_range, feeding every event of that member to `meter` (may be null);
  // fails with kLimit when the meter finds the part over its limits.
  virtual WorkbookResult<CellRange> read_range_metered(size_t index, XmlSheetMeter* /*meter*/) { return read_range(index); }
};

class Workbook {
 public:
  // Tries XLS, XLSX, XLSB and ODS in this order over `bytes` (borrowed: they
  // must outlive the workbook) and keeps the first that opens. Fails with
  // kUndetected "Cannot detect file format" when none does, or kLimit when
  // an opened workbook's shared strings pass the cap.
  static WorkbookResult<Workbook> open(std::string_view bytes);
  // The package formats (XLSX, XLSB, ODS, in this order) over an archive
  // already opened; kUndetected when none opens it (or it is null).
  static WorkbookResult<Workbook> open_package(const SheetArchive& archive);
  // A workbook over a reader one of the open_* functions gave.
  static Workbook of(std::unique_ptr<FormatReader> reader) { return Workbook(std::move(reader)); }

  WorkbookFormat format() const { return reader_->format(); }
  // Every sheet in workbook order: hidden ones and other kinds included.
  const std::vector<SheetInfo>& sheets() const { return reader_->sheets(); }
  // The range of the first sheet named `name` (exact bytes). An empty range
  // for a sheet without cells and for XLSX chart and dialog sheets (with a
  // warning under the spreadsheet log target). Fails with kDamaged for an
  // unknown name or a sheet that cannot be read, kLimit past the area cap.
  WorkbookResult<CellRange> read_range(std::string_view name, XmlSheetMeter* meter = nullptr);
  // The member whose XML read_range(name) parses and can meter; none for
  // other formats, other sheet kinds and unknown names.
  std::optional<size_t> xml_sheet_member(std::string_view name) const;
  // Equal for two names exactly when read_range gives both the same range:
  // the same first sheet of that name, or sheets read from one source.
  // None for a name no sheet has.
  std::optional<uint64_t> range_identity(std::string_view name) const;

 private:
  explicit Workbook(std::unique_ptr<FormatReader> reader);
  // The index of the first sheet named `name`.
  std::optional<size_t> first_named(std::string_view name) const;

  std::unique_ptr<FormatReader> reader_;
  // Sheet names (viewing the reader's list) to their first index.
  std::unordered_map<std::string_view, size_t> first_index_;
};

// The format readers; each gives none when the bytes (the archive, which may
// be null) are not its format or cannot be opened as it, or a kLimit error.
// The package readers share the archive with the caller.
WorkbookResult<std::unique_ptr<FormatReader>> open_xls(std::string_view bytes);
WorkbookResult<std::unique_ptr<FormatReader>> open_xlsx(const SheetArchive& archive);
WorkbookResult<std::unique_ptr<FormatReader>> open_xlsb(const SheetArchive& archive);
WorkbookResult<std::unique_ptr<FormatReader>> open_ods(const SheetArchive& archive);

// Errors the readers share.
WorkbookError undetected();
WorkbookError damaged(std::string message);
WorkbookError limit_error(std::string message);

}  // namespace vostrel::sheet
