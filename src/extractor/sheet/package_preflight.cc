// The package preflight's driver: a first pass over the members for the
// shared-string size tables, a second for the worksheet areas and the ODS
// content estimate.

#include "extractor/sheet/package_access.h"
#include "extractor/sheet/preflight.h"
#include "extractor/sheet/preflight_scans.h"

namespace vostrel::sheet {
namespace {

Unexpected<DocumentError> too_large() { return doc_error(DocumentError::Kind::kSizeLimitExceeded); }

bool is_bin_sheet_name(std::string_view name) {
  if (!name.ends_with(".bin") || name.size() < 14) return false;
  return name.starts_with("xl/worksheets/") || name.starts_with("xl/chartsheets/") ||
         name.starts_with("xl/dialogsheets/");
}

}  // namespace

DocResult<void> preflight_sheet_package(std::string_view bytes) {
  std::optional<zip::Archive> archive = open_sheet_archive(bytes);
  if (!archive) return {};

  StringSizeTable xml_table, bin_table;
  for (size_t i = 0; i < archive->size(); ++i) {
    const std::string name = normalize_entry_name(archive->entry(i).raw_name);
    const bool xml_strings = name.size() >= 17 && name.ends_with("sharedstrings.xml");
    const bool bin_strings = !xml_strings && name == "xl/sharedstrings.bin";
    if (!xml_strings && !bin_strings) continue;
    std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(*archive, i);
    if (!entry) continue;
    if (xml_strings) {
      zip::EntryInput entry_input(*entry);
      NonAsciiMasked input(entry_input);
      auto sizes = scan_shared_strings_xml(input);
      if (!sizes) return too_large();
      merge_size_table(xml_table, *sizes);
    } else {
      EntryByteStream input(*entry);
      auto sizes = scan_shared_strings_bin(input);
      if (!sizes) return too_large();
      merge_size_table(bin_table, *sizes);
    }
  }

  for (size_t i = 0; i < archive->size(); ++i) {
    const std::string name = normalize_entry_name(archive->entry(i).raw_name);
    enum class Scan { kNone, kOds, kXmlSheet, kBinSheet } scan = Scan::kNone;
    if (name == "content.xml") {
      scan = Scan::kOds;
    } else if (name.ends_with(".xml")) {
      scan = Scan::kXmlSheet;
    } else if (is_bin_sheet_name(name)) {
      scan = Scan::kBinSheet;
    }
    if (scan == Scan::kNone) continue;
    std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(*archive, i);
    if (!entry) continue;
    if (scan == Scan::kOds) {
      zip::EntryInput entry_input(*entry);
      NonAsciiMasked input(entry_input);
      if (estimate_ods_content(input) > kSheetByteBudget) return too_large();
    } else if (scan == Scan::kXmlSheet) {
      zip::EntryInput entry_input(*entry);
      NonAsciiMasked input(entry_input);
      if (estimate_xml_sheet(input, xml_table).over_limit()) return too_large();
    } else {
      EntryByteStream input(*entry);
      if (estimate_bin_sheet(input, bin_table).over_limit()) return too_large();
    }
  }
  return {};
}

}  // namespace vostrel::sheet
