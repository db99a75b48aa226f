// The package preflight's driver: a first pass over the members for the
// shared-string size tables, a second for the worksheet areas and the ODS
// content estimate; the worksheets a reader parses can be measured from its
// pass instead.

#include "extractor/sheet/package_access.h"
#include "extractor/sheet/preflight.h"
#include "extractor/sheet/preflight_scans.h"

namespace vostrel::sheet {
namespace {

Unexpected<DocumentError> too_large() { return doc_error(DocumentError::Kind::kSizeLimitExceeded); }

// Expects a normalised name, as the prefixes are compared in lower case with '/'.
bool is_bin_sheet_name(std::string_view name) {
  if (!name.ends_with(".bin") || name.size() < 14) return false;
  return name.starts_with("xl/worksheets/") || name.starts_with("xl/chartsheets/") ||
         name.starts_with("xl/dialogsheets/");
}

// What the second pass does with a member, by its normalised name.
enum class Scan { kNone, kOds, kXmlSheet, kBinSheet };

// The order matters: "content.xml" also ends in ".xml" and would otherwise be measured as a
// worksheet. Any other XML member counts as a worksheet whatever its folder, "xl/content.xml"
// included, whereas binary sheets must lie in one of the three known folders.
Scan second_pass_scan(std::string_view raw_name) {
  const std::string name = normalize_entry_name(raw_name);
  if (name == "content.xml") return Scan::kOds;
  if (name.ends_with(".xml")) return Scan::kXmlSheet;
  if (is_bin_sheet_name(name)) return Scan::kBinSheet;
  return Scan::kNone;
}

}  // namespace

DocResult<PackagePreflight> PackagePreflight::start(SheetArchive shared) {
  PackagePreflight out;
  out.archive_ = std::move(shared);
  // Without an archive the later steps pass too: defer adds nothing, so measure_deferred has no
  // member for which it would dereference archive_.
  if (!out.archive_) return out;
  const zip::Archive& archive = *out.archive_;
  for (size_t i = 0; i < archive.size(); ++i) {
    const std::string name = normalize_entry_name(archive.entry(i).raw_name);
    const bool xml_strings = name.size() >= 17 && name.ends_with("sharedstrings.xml");
    const bool bin_strings = !xml_strings && name == "xl/sharedstrings.bin";
    if (!xml_strings && !bin_strings) continue;
    std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(archive, i);
    // A member that cannot be opened is skipped, not refused; the same holds in the later passes.
    if (!entry) continue;
    if (xml_strings) {
      zip::EntryInput entry_input(*entry);
      NonAsciiMasked input(entry_input);
      auto sizes = scan_shared_strings_xml(input);
      if (!sizes) return too_large();
      // Several tables merge index by index, keeping the larger size: {5, 2} and {3, 9, 1} give
      // {5, 9, 1}. A sheet is thus measured against the largest string any table holds at that
      // index.
      merge_size_table(out.tables_->xml, *sizes);
    } else {
      EntryByteStream input(*entry);
      auto sizes = scan_shared_strings_bin(input);
      if (!sizes) return too_large();
      merge_size_table(out.tables_->bin, *sizes);
    }
  }
  return out;
}

void PackagePreflight::defer(size_t index) {
  if (!archive_ || index >= archive_->size()) return;
  if (second_pass_scan(archive_->entry(index).raw_name) != Scan::kXmlSheet) return;
  // The meter is built on the XML string table, which start has already filled. Deferring the same
  // index again leaves the existing meter and its handed_out flag alone.
  deferred_.try_emplace(index, Deferred{XmlSheetMeter(tables_->xml)});
}

DocResult<void> PackagePreflight::measure_rest() {
  if (!archive_) return {};
  const zip::Archive& archive = *archive_;
  for (size_t i = 0; i < archive.size(); ++i) {
    const Scan scan = second_pass_scan(archive.entry(i).raw_name);
    if (scan == Scan::kNone || deferred_.contains(i)) continue;
    std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(archive, i);
    if (!entry) continue;
    if (scan == Scan::kOds) {
      zip::EntryInput entry_input(*entry);
      NonAsciiMasked input(entry_input);
      // An estimate equal to the budget still passes.
      if (estimate_ods_content(input) > kSheetByteBudget) return too_large();
    } else if (scan == Scan::kXmlSheet) {
      zip::EntryInput entry_input(*entry);
      NonAsciiMasked input(entry_input);
      if (estimate_xml_sheet(input, tables_->xml).over_limit()) return too_large();
    } else {
      EntryByteStream input(*entry);
      if (estimate_bin_sheet(input, tables_->bin).over_limit()) return too_large();
    }
  }
  return {};
}

// Handing a meter out only once keeps two reader passes from feeding the same one.
XmlSheetMeter* PackagePreflight::meter(size_t index) {
  auto it = deferred_.find(index);
  if (it == deferred_.end() || it->second.handed_out) return nullptr;
  it->second.handed_out = true;
  return &it->second.meter;
}

// Run this after the reader has finished with its meters. A meter without an exact result costs
// the member a pass of its own, with the same estimate_xml_sheet call that measure_rest would have
// made, so deferring does not let a sheet escape the limit.
DocResult<void> PackagePreflight::measure_deferred() {
  for (auto& [index, deferred] : deferred_) {
    if (deferred.meter.exact()) {
      if (deferred.meter.result().over_limit()) return too_large();
      continue;
    }
    std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(*archive_, index);
    if (!entry) continue;
    zip::EntryInput entry_input(*entry);
    NonAsciiMasked input(entry_input);
    if (estimate_xml_sheet(input, tables_->xml).over_limit()) return too_large();
  }
  return {};
}

DocResult<void> preflight_sheet_package(std::string_view bytes) {
  // Nothing is deferred here, so measure_rest covers every member and measure_deferred is not
  // needed.
  VOSTREL_ASSIGN_OR_RETURN(PackagePreflight preflight, PackagePreflight::start(open_sheet_archive(bytes)));
  return preflight.measure_rest();
}

}  // namespace vostrel::sheet
