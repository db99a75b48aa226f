#pragma once
// The structured HWP extraction: one section unit per reader section, with
// paragraphs, list items and tables as blocks, header and footer paragraphs
// as notes, pictures as assets, and HWPX tables on their true grid.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"
#include "document/options.h"
#include "extractor/hwp/hwpx_tables.h"
#include "extractor/hwp/model.h"

namespace vostrel::hwp {

// The log target of the HWP back-ends.
inline constexpr std::string_view kLogTarget = "vostrel::hwp";

// Parses and builds. NativeParserError "vostrel_hwp_parse_failed" when the
// reader cannot detect or parse the bytes (HWP 3, damage, a password; the
// reader's message goes to a debug log event); SizeLimitExceeded when the
// reader's or the builder's limits are passed; otherwise build_hwp_document.
DocResult<vostrel::Document> extract_hwp_structured(std::string_view bytes, std::string_view file_name,
                                           const ExtractOptions& options);

// The document of a parsed reader model (private-use characters mapped).
// NativeParserError "hwp_assets_open_failed" when a compound file cannot be
// opened for its BinData streams, "hwpx_structure_invalid" when an HWPX
// package or section part is inconsistent with the reader's model;
// SizeLimitExceeded past max_blocks body blocks in a section or the HWPX
// table limits; NoTextLayer without sections. Sections the container has but
// the reader could not read become "section_unreadable" diagnostics.
DocResult<vostrel::Document> build_hwp_document(std::string_view bytes, ReaderDocument reader, const ExtractOptions& options);

// Images of the document registered as assets, and how references reach them.
struct GatheredImages {
  BinaryItemAssets assets;
  // Consecutive /BodyText/Section{n} streams of a compound file; 0 otherwise.
  uint64_t section_count = 0;
};

// The reader's resources and, for compound files, the BinData streams
// (stored or raw-deflate, within max_assets and max_asset_bytes), each
// registered under its name and file stem. NativeParserError
// "hwp_assets_open_failed" for a compound file that does not open.
DocResult<GatheredImages> gather_images(std::string_view bytes, const ReaderDocument& reader, vostrel::Document& doc,
                                        const ExtractOptions& options);

// The name's last path component without its last extension; the name
// itself when there is none (a leading dot is not an extension).
std::string file_stem(std::string_view name);

}  // namespace vostrel::hwp
