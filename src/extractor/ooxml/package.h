#pragma once
// Office Open XML packages (DOCX, PPTX, XLSX, HWPX): ZIP archives of XML
// parts, opened from the document's bytes and read by part name. Part names
// are compared byte for byte, case-sensitively, as the archive stores them.
//
// Two readers use this layer: the plain-text back-ends open a package with
// `open_ooxml_package` (strict ZIP reader, else a lenient one whose XML
// parts are preloaded) and read parts under the package's read budget; the
// structured readers open the strict archive themselves and read whole
// parts with `read_package_part` under a caller-held expansion budget.
// Every read asks the decompressor for at most one byte beyond its budget,
// so a small, highly compressed package cannot expand without limit.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "container/zip/archive.h"
#include "container/zip/entry_reader.h"
#include "document/document.h"

namespace vostrel::ooxml {

// What reads of one opened package may produce in all, and what the lenient
// preload may hold: 256 MiB, the default expansion limit of a document.
inline constexpr uint64_t kPackageReadBudget = 256ull << 20;

class OoxmlPackage {
 public:
  // The live form: `archive` over the caller's bytes, which must outlive it.
  explicit OoxmlPackage(zip::Archive archive, uint64_t read_budget = kPackageReadBudget);
  // The preloaded form: part name (as stored) to its UTF-8 text.
  explicit OoxmlPackage(std::map<std::string, std::string> parts,
                        uint64_t read_budget = kPackageReadBudget);

  bool is_live() const { return archive_.has_value(); }
  const zip::Archive* archive() const { return archive_ ? &*archive_ : nullptr; }
  const std::map<std::string, std::string>& preloaded() const { return parts_; }
  // Bytes that live reads may still return; only decreases.
  uint64_t read_budget() const { return read_budget_; }
  uint64_t& read_budget() { return read_budget_; }

 private:
  std::optional<zip::Archive> archive_;
  std::map<std::string, std::string> parts_;
  uint64_t read_budget_;
};

// Opens `bytes` (borrowed: they must outlive the package) with the strict
// ZIP reader; when it refuses them, with the lenient reader, preloading every
// ".xml" and ".rels" part (suffix compared without ASCII case) that reads as
// UTF-8. Parts that cannot be read are silently absent. Fails with
// SizeLimitExceeded when the preloaded texts pass `read_budget`, and with
// NativeParserError "zip open: {strict error}; lenient fallback: {display of
// the lenient error}" when neither reader opens the bytes.
DocResult<OoxmlPackage> open_ooxml_package(std::string_view bytes,
                                           uint64_t read_budget = kPackageReadBudget);

// The part's text, or none when there is no such part or it cannot be read
// (a password, a damaged header or stream, text that is not UTF-8). Fails
// only with SizeLimitExceeded when a live read passes the read budget.
DocResult<std::optional<std::string>> read_optional_part(OoxmlPackage& package, std::string_view name);

// The part's text. Fails with NativeParserError "missing zip entry {name}"
// (preloaded form), "zip entry {name}: {reason}" (live lookup failure), "read
// zip entry: {reason}" (a read or UTF-8 failure), or SizeLimitExceeded.
DocResult<std::string> read_required_part(OoxmlPackage& package, std::string_view name);

// Names of the parts that begin with `prefix` and end in ".xml" (bytes,
// case-sensitive), sorted stably by `part_name_order`.
std::vector<std::string> list_xml_parts(const OoxmlPackage& package, std::string_view prefix);

// True when part `a` sorts before part `b`, both beginning with `prefix` and
// ending in ".xml": the text between them read as an unsigned decimal number
// (an optional "+", then digits only) orders numbered names, which come first;
// equal numbers and unnumbered names fall back to byte order.
bool part_name_order(std::string_view a, std::string_view b, std::string_view prefix);

// Reads `reader` to its end under `read_budget`, which it charges. Fails
// with SizeLimitExceeded past the budget (at once when the entry's
// `declared_size` passes it), and with NativeParserError "read zip entry:
// {reason}" for a read failure or text that is not UTF-8 ("stream did not
// contain valid UTF-8").
DocResult<std::string> read_entry_text(zip::EntryReader& reader, uint64_t& read_budget,
                                       uint64_t declared_size = 0);

// The whole decompressed, CRC-checked part, charged to `budget` (the bytes
// one document may still expand). Fails with NativeParserError
// "missing_package_part" when the part cannot be found or opened,
// "invalid_package_part" when its data cannot be read, and SizeLimitExceeded
// when it is declared or expands beyond `budget` (at most budget + 1 bytes
// are produced).
DocResult<std::string> read_package_part(const zip::Archive& archive, std::string_view name,
                                         uint64_t& budget);

}  // namespace vostrel::ooxml
