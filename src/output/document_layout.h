#pragma once
// The `document` layout of a batch: one folder per document below the output
// directory, mirroring the document's source path ("docs/pack.zip" member
// "x/a.docx" -> "docs/pack.zip.vfs/x/a.docx"), with names the file system
// would misread escaped, and "%conflict/{document_id}" for a document whose
// own folder cannot be used.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "output/file_system.h"
#include "output/output_sink.h"

namespace vostrel::output {

inline constexpr std::string_view kConflictDirName = "%conflict";
// A folder path this long (in bytes) or longer goes to the conflict folder,
// leaving room below PATH_MAX (4096) for "assets/", a 64-digit asset name
// and ".partial".
inline constexpr size_t kMaxFolderPathBytes = 4011;
// Folder names stay within NAME_MAX (255) with their ".vfs" suffix.
inline constexpr size_t kMaxSegmentBytes = 255;

// The folder name of one path segment: "%", control characters and
// < > : " / \ | ? * as "%XX"; "." and ".." and trailing dots and spaces
// escaped; device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9 before the first
// ".", any ASCII case) escaped at their first character; a non-archive name
// ending in ".vfs" as "%2Evfs"; a name too long cut on a character and
// escape boundary and given "~" and 16 hex digits of the BLAKE3 of `segment`;
// then ".vfs" for an archive. Same input, same name.
std::string sanitize_path_segment(std::string_view segment, bool archive);

class DocumentDirSink final : public OutputSink {
 public:
  // Use prepare_document_layout_dir.
  DocumentDirSink(std::filesystem::path output_dir, std::filesystem::path input_root, FileSystem& fs);

  DocResult<void> write_record_with_payload(TargetRecord record, const std::optional<std::string>& state_source_hash,
                                            std::span<const uint64_t> archive_boundaries) override;
  DocResult<void> flush() override { return {}; }
  DocResult<void> finish() override { return {}; }
  // "{output_dir} · layout=document", inserted = folders written.
  std::optional<DestinationReport> destination_report() const override;

  // The folder of a document, created up to its parent; none when the
  // conflict folder must be used (the path leaves the input root, holds
  // "..", a root or a malformed member part, would be too long, or meets a
  // file, a link, another document's folder or an existing folder). Fails
  // only when an ancestor cannot be examined or created for another reason.
  DocResult<std::optional<std::filesystem::path>> document_output_dir(std::string_view source_path,
                                                                      std::span<const uint64_t> boundaries);

  const std::filesystem::path& output_dir() const { return output_dir_; }
  const std::filesystem::path& input_root() const { return input_root_; }
  uint64_t written() const { return written_; }
  // Documents placed under "%conflict" (also when their write then failed).
  uint64_t path_conflicts() const { return conflicts_; }

 private:
  std::filesystem::path output_dir_;
  std::filesystem::path input_root_;
  FileSystem* fs_;
  uint64_t written_ = 0;
  uint64_t conflicts_ = 0;
};

// Creates the output directory (with missing parents), which must then be
// empty ("output directory {output} must be empty for --layout document"),
// and returns the sink with the directory in canonical form and the input
// root: `input` itself when it is a directory, else its parent (or the empty
// path). File errors: "{path}: {error}" (DiskFull for a full disk).
DocResult<std::unique_ptr<DocumentDirSink>> prepare_document_layout_dir(const std::filesystem::path& output,
                                                                        const std::filesystem::path& input,
                                                                        FileSystem& fs = real_file_system());

}  // namespace vostrel::output
