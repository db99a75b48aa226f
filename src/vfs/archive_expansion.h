#pragma once
// Where open_input hands over archives: ZIP and TAR expansion (plain, gzip
// and bzip2, from an open file or from bytes in memory) and the office-
// package test of a .zip file.

#include <cstdint>
#include <string>

#include "engine/zip_directory.h"
#include "platform/files.h"
#include "vfs/discovery_options.h"
#include "vfs/input_walk.h"
#include "vfs/label_counts.h"
#include "vfs/open_input.h"

namespace vostrel {

// True when the ZIP file open at `fd` is a DOCX, PPTX, XLSX, XLSB or HWPX
// package, which is read whole as one document. Any failure answers false.
bool is_office_package_file(int fd);
// The same with the end-record search `dir` already made over the file.
bool is_office_package_file(int fd, const engine::ZipDirectorySearch& dir);
// The end-record search over the file open at `fd`, for the office test,
// the expansion and the format test of that file to share.
engine::ZipDirectorySearch search_zip_directory_file(int fd);

// Expands the archive open as `file` at `depth`, counting member bytes in
// `expanded_total`. Owns and closes the file. A ZIP is read in place; a TAR
// stream is decoded as it is read.
// `zip_dir`, when given, is the end-record search already made over a ZIP.
void expand_archive_file(platform::UniqueFd file, ContainerKind kind, const std::string& path, uint64_t depth,
                         const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state,
                         LabelCounts& skips, const engine::ZipDirectorySearch* zip_dir = nullptr);

// The same for an archive read into memory (recognised by its bytes); the
// bytes must outlive the call.
void expand_archive_bytes(std::string_view bytes, ContainerKind kind, const std::string& path, uint64_t depth,
                          const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state,
                          LabelCounts& skips, const engine::ZipDirectorySearch* zip_dir = nullptr);

}  // namespace vostrel
