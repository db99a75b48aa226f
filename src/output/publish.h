#pragma once
// What the output writers share: how a failed file operation becomes a
// DocumentError, how a small file is written whole, how a finished
// temporary file is published without ever replacing an existing one, and
// how an asset file is named from its bytes.

#include <filesystem>
#include <string>
#include <string_view>

#include "document/document.h"
#include "output/file_system.h"

namespace vostrel::output {

// --- error mapping -----------------------------------------------------------
// A full disk (ENOSPC, EDQUOT) always gives DiskFull and drops the message;
// anything else gives Other with the message shown.

// Other: "{context}: {error}".
DocumentError map_write_error(const SystemError& error, std::string_view context);
// Other: "open {path}: {error}". For a file that cannot be created.
DocumentError classify_open_error(const SystemError& error, const std::filesystem::path& path);
// Other: "{path}: {error}". For every other failed operation on a named path.
DocumentError path_io_error(const SystemError& error, const std::filesystem::path& path);
// Other: "publish {final}: {error}".
DocumentError publish_error(const std::filesystem::path& final_path, const SystemError& error);

// --- files -------------------------------------------------------------------

// The final path with ".partial" appended to its last component
// ("text_000000.jsonl" -> "text_000000.jsonl.partial").
std::filesystem::path partial_file_name(const std::filesystem::path& path);

// Writes a small file whole: ".partial" name, one write, forced to disk,
// renamed over `path`. With `replace` false an existing non-directory at
// `path` (links followed) is kept and nothing is written. A leftover
// temporary file is deleted first; a failure after the temporary file was
// created leaves it behind for the next call to delete.
DocResult<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, bool replace,
                                  FileSystem& fs = real_file_system());

// Makes the finished `temporary` visible as `final_path`, never replacing
// anything there: a hard link (true: the caller still has to delete
// `temporary`), or, where hard links are refused (EPERM, EACCES,
// EOPNOTSUPP, ENOSYS), an atomic no-replace rename (false: `temporary` is
// gone). Only where the kernel or the file system has no no-replace rename
// is the existence check followed by a plain rename. An existing
// `final_path` fails with EEXIST and leaves both files as they were.
SysResult<bool> publish_no_replace(const std::filesystem::path& temporary,
                                   const std::filesystem::path& final_path,
                                   FileSystem& fs = real_file_system());

// publish_no_replace, then the deletion of `temporary` when it is still
// there. Errors: publish_error; "remove {temporary}: {error}" when the
// deletion fails (the file stays published).
DocResult<void> publish_file(const std::filesystem::path& temporary, const std::filesystem::path& final_path,
                             FileSystem& fs = real_file_system());

// --- assets ------------------------------------------------------------------

inline constexpr std::string_view kAssetContractMismatch = "자산 계약 불일치";

// The extension that the image signature table gives for `bytes`, "bin"
// when no row matches.
std::string_view asset_extension(std::string_view bytes);
// "{id}.{extension of bytes}".
std::string asset_file_name(std::string_view bytes, std::string_view id);
// The asset agrees with its bytes: id is their BLAKE3 hex, filename is
// asset_file_name of them, size their count. Otherwise Other "자산 계약 불일치".
DocResult<void> check_asset_contract(const Asset& asset);
// The first two conditions only (the JSONL layout's check).
DocResult<void> check_asset_id_and_name(const Asset& asset);
// `filename` with its extension (the text after the last ".") replaced by
// "txt": the name of an asset's OCR text file.
std::string ocr_text_file_name(std::string_view filename);

}  // namespace vostrel::output
