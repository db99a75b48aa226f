#pragma once
// The places on disk that a batch run uses besides its output: the absolute
// form of paths that may not exist yet, the disk-cache root, the spool
// subdirectory and the state identity. None of them may lie inside the input.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli/args.h"
#include "cli/settings_merge.h"
#include "platform/system_error.h"
#include "util/result.h"
#include "vfs/spool_dir.h"

namespace vostrel::cli {

// The absolute form of `path`, links resolved as far as the path exists; the
// missing rest is appended with "." and ".." resolved (".." removes the
// component before it), so the result never hides a way back into an
// existing tree. A dangling link in the missing part is followed (at most 40
// links). Fails with the first error other than "not found" of the existing
// part, or "not found" when nothing is left to take off.
platform::SysResult<std::filesystem::path> normalize_path(const std::filesystem::path& path);

// True when `path` equals `root` or, for a directory root, lies below it,
// compared component by component (both absolute and normalised).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root, bool root_is_directory);

// Settles args.cache_root and args.cache_root_is_default: none with
// --no-cache; else --cache-dir or "<cwd>/.vostrel-cache". A root inside the
// input tree or the output directory is an error for --cache-dir and a
// warning (then no cache) for the default root; check_cache_root decides the
// rest ("disk cache: {cause}", with "; use --cache-dir DIR" for the default).
Result<void> resolve_cache_root(BatchArgs& args, const WarningSink& warn = print_warning_line);

// Creates the run's spool subdirectory ".vostrel-spool-XXXXXX" inside the
// existing directory `spool_path`, which must lie outside the input; the
// subdirectory is removed when the last holder releases it.
Result<std::shared_ptr<SpoolDir>> open_spool_dir(const std::string& input, uint64_t limit,
                                                 const std::string& spool_path);

// "vostrel-state-v1|input={canonical}|notation={as written}|output={label}|settings={fingerprint}".
std::string state_identity(std::string_view canonical_input, std::string_view input_as_written,
                           std::string_view output_label, std::string_view fingerprint);
// The identity of the state file: canonicalises the input (its error text
// alone on failure), then asks `fingerprint` for the settings fingerprint.
Result<std::string> state_key(const std::string& input, std::string_view output_label,
                              const std::function<Result<std::string>()>& fingerprint);

}  // namespace vostrel::cli
