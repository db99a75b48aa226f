#pragma once
// ZIP archives in a batch: the office-package test and the expansion of one
// archive into its members, over an open file, bytes in memory or a spool
// file. The end records are rated before the archive is opened, the open
// cost is reserved against the input budget, and the directory load is
// bounded by the rating.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "container/zip/source.h"
#include "engine/zip_directory.h"
#include "platform/files.h"
#include "vfs/discovery_options.h"
#include "vfs/input_walk.h"
#include "vfs/label_counts.h"
#include "vfs/spool_file.h"

namespace vostrel {

namespace zip {
class Archive;
struct Entry;
}

// Archives rated above this are never opened to test for an office package.
inline constexpr uint64_t kOfficeProbeOpenCostLimit = 32ull << 20;

// A ZIP source reading an open file with positioned reads; its length is
// taken once, when it is made. Borrows the descriptor unless given one.
class FdSource final : public zip::RandomAccessSource {
 public:
  explicit FdSource(int fd);
  explicit FdSource(platform::UniqueFd owned);
  uint64_t size() const override { return size_; }
  zip::ZipResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override;

 private:
  platform::UniqueFd owned_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// True when the ZIP in `source` is a DOCX, PPTX, XLSX, XLSB or HWPX package
// (its first entry under "word/", "ppt/", "xl/" or "contents/" fixes the
// format, and the format's marker entry is present). Any failure, or an open
// cost above 32 MiB, answers false.
bool is_office_package(std::shared_ptr<zip::RandomAccessSource> source);
bool is_office_package_fd(int fd);
bool is_office_package_bytes(std::string_view bytes);
// The same with the end-record search `dir` already made over `source`.
bool is_office_package(std::shared_ptr<zip::RandomAccessSource> source, const engine::ZipDirectorySearch& dir);

// The memory the decoder of an LZMA (14), XZ (95) or PPMd (98) entry needs,
// from its stored header: 0 for every other method; none for XZ, for an
// encrypted entry and when the header cannot be read.
std::optional<uint64_t> decoder_memory_estimate(const zip::Archive& archive, size_t index);

// Expands the ZIP archive in `source` (virtual path `path`, at `depth`):
// every member is emitted as an outcome, counted as skipped, or handed to
// the member dispatch at depth + 1. The archive itself gets one outcome when
// it is too deep, corrupt ("corrupt zip {path}: ..."), or too costly to open
// (SizeLimitExceeded), plus "duplicate_source_path" when its directory holds
// entries of equal names.
// `dir`, when given, is the end-record search already made over `source`.
void expand_zip(std::shared_ptr<zip::RandomAccessSource> source, const std::string& path, uint64_t depth,
                const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state, LabelCounts& skips,
                const engine::ZipDirectorySearch* dir = nullptr);

// A spooled ZIP member: the depth test, then expand_zip over the file. The
// spool file is released on every way out.
void expand_spool_zip(SpoolFile spool, const std::string& path, uint64_t depth, const DiscoveryOptions& options,
                      uint64_t& expanded_total, WalkState& state, LabelCounts& skips);

// The depth rule of every nested expansion.
bool depth_allowed(uint64_t depth, const DiscoveryOptions& options);

}  // namespace vostrel
