/*
 * Places each document of a batch in a folder of its own whose path follows the document's source
 * path. prepare_document_layout_dir comes first: it makes the output directory, insists that it is
 * empty and builds the sink. For each record the sink then splits the source path at the archive
 * boundaries, sanitizes the parts and checks the result against what already stands on disk. A
 * path that cannot be used yields an empty optional instead of an error, and the record goes below
 * "%conflict" under its document id. Two counters feed the destination report.
 */
#include "output/document_layout.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "output/document_folder.h"
#include "output/publish.h"
#include "platform/files.h"
#include "platform/log.h"
#include "util/ascii.h"
#include "util/blake3.h"
#include "util/utf8.h"

namespace vostrel::output {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "vostrel::output::directory";
constexpr std::string_view kArchiveSuffix = ".vfs";
// A cut name keeps at most this many bytes before "~" and the 16 hex digits,
// so that name, tail and ".vfs" stay within kMaxSegmentBytes.
constexpr size_t kCutNameBytes = 238;
constexpr size_t kHashTailDigits = 16;
// Device names longer than this cannot be one of the reserved names.
constexpr size_t kDeviceNameBytes = 16;

constexpr std::array<std::string_view, 22> kDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Two upper-case hex digits, high half first: '%' is 0x25 and gives "%25".
void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

bool needs_escape(unsigned char c) {
  switch (c) {
    case '%': case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      // Bytes from 0x80 up pass unchanged, so multi-byte UTF-8 characters stay whole.
      return c < 0x20 || c == 0x7F;
  }
}

// Path components of a text path: a leading "/" is the root "/", empty parts
// and "." are dropped (so "a//./b/" is a, b).
std::vector<std::string_view> components(std::string_view path) {
  // The parts are views into `path`, whose text must outlive the result.
  std::vector<std::string_view> out;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back("/");
    pos = 1;
  }
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") out.push_back(part);
    pos = end + 1;
  }
  return out;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Errors of creating the folder's parent that mean a name clash, not a failure.
bool is_name_clash(int code) {
  // create_directories gives EEXIST when the parent itself is not a directory and ENOTDIR when
  // something above it is not.
  return code == EEXIST || code == ENOTDIR || code == EINVAL || code == ENAMETOOLONG || code == EILSEQ;
}

struct Segment {
  std::string_view name;
  bool archive = false;
};

}  // namespace

std::string sanitize_path_segment(std::string_view segment, bool archive) {
  std::string name;
  name.reserve(segment.size());
  for (char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_escape(c)) append_escape(name, c); else name += ch;
  }
  if (name == "." || name == "..") {
    std::string dots;
    for (size_t i = 0; i < name.size(); ++i) dots += "%2E";
    name = std::move(dots);
  }
  {
    // Works on the already escaped name: "a. " keeps 1 byte and becomes "a%2E%20".
    size_t keep = name.size();
    while (keep > 0 && (name[keep - 1] == '.' || name[keep - 1] == ' ')) --keep;
    if (keep < name.size()) {
      std::string tail;
      for (size_t i = keep; i < name.size(); ++i) append_escape(tail, static_cast<unsigned char>(name[i]));
      name.resize(keep);
      name += tail;
    }
  }
  {
    // Only the part before the first "." decides, so "nul.txt" becomes "%6Eul.txt" while
    // "nullable" stays as it is.
    const std::string_view stem = std::string_view(name).substr(0, name.find('.'));
    if (stem.size() < kDeviceNameBytes &&
        std::any_of(kDeviceNames.begin(), kDeviceNames.end(),
                    [&](std::string_view d) { return ascii_iequals(stem, d); })) {
      std::string escaped;
      append_escape(escaped, static_cast<unsigned char>(name[0]));
      name.replace(0, 1, escaped);
    }
  }
  const std::string_view suffix = archive ? kArchiveSuffix : std::string_view();
  // Without this a plain "a.zip.vfs" would get the same folder name as the archive "a.zip".
  if (!archive && ascii_iends_with(name, kArchiveSuffix)) {
    name.replace(name.size() - kArchiveSuffix.size(), 1, "%2E");
  }
  // Measured after escaping, which can triple a byte. The sum then fits exactly: 238 + 1 + 16 =
  // 255 for a plain name, 234 + 1 + 16 + 4 = 255 for an archive.
  if (name.size() + suffix.size() > kMaxSegmentBytes) {
    size_t cut = utf8::floor_boundary(name, kCutNameBytes - suffix.size());
    // An escape takes three bytes. With the cut at 238 and the last "%" at 237 only one of them
    // would remain, so the cut moves back to 237.
    const size_t percent = cut == 0 ? std::string::npos : name.rfind('%', cut - 1);
    if (percent != std::string::npos && cut - percent < 3) cut = percent;
    name.resize(cut);
    name += '~';
    // The hash covers the whole unescaped segment, so long names that differ only after the cut
    // still get different tails.
    name += blake3_hex(segment).substr(0, kHashTailDigits);
  }
  name += suffix;
  return name;
}

DocumentDirSink::DocumentDirSink(fs::path output_dir, fs::path input_root, FileSystem& fs)
    : output_dir_(std::move(output_dir)), input_root_(std::move(input_root)), fs_(&fs) {}

std::optional<DestinationReport> DocumentDirSink::destination_report() const {
  DestinationReport report;
  report.label = output_dir_.string() + " \xC2\xB7 layout=document";
  report.inserted = written_;
  report.path_conflicts = conflicts_;
  return report;
}

DocResult<std::optional<fs::path>> DocumentDirSink::document_output_dir(std::string_view source,
                                                                        std::span<const uint64_t> boundaries) {
  // The empty result, which sends the caller to the conflict folder.
  const std::optional<fs::path> conflict;
  // The smallest boundary inside the path ends the outermost archive file. For
  // "docs/pack.zip/x/a.docx" with boundary 13 the outer part is "docs/pack.zip". Without a
  // boundary the whole path is outer.
  size_t outer_end = source.size();
  for (uint64_t b : boundaries) {
    if (b < outer_end) outer_end = static_cast<size_t>(b);
  }
  // A boundary on a UTF-8 continuation byte would split a character.
  if (outer_end < source.size() && (static_cast<unsigned char>(source[outer_end]) & 0xC0) == 0x80) return conflict;

  // native() returns a reference to the member's own string, so the views stay valid.
  const std::vector<std::string_view> root = components(input_root_.native());
  const std::vector<std::string_view> outer = components(source.substr(0, outer_end));
  // Compared part by part, not as text, so a root "docs" does not match "docs2/a".
  if (outer.size() < root.size() || !std::equal(root.begin(), root.end(), outer.begin())) return conflict;
  std::vector<Segment> segments;
  for (size_t i = root.size(); i < outer.size(); ++i) {
    // A "/" is left here when the root is empty and the source path is absolute.
    if (outer[i] == "/" || outer[i] == "..") return conflict;
    segments.push_back({outer[i], false});
  }
  if (outer_end < source.size()) {
    if (segments.empty()) return conflict;
    segments.back().archive = true;
    size_t pos = outer_end;
    while (pos < source.size()) {
      if (source[pos] != '/') return conflict;
      const size_t start = pos + 1;
      size_t end = source.find('/', start);
      if (end == std::string_view::npos) end = source.size();
      // A member part that ends on a boundary is itself an archive and gets the ".vfs" suffix too.
      const bool archive = std::find(boundaries.begin(), boundaries.end(), end) != boundaries.end();
      segments.push_back({source.substr(start, end - start), archive});
      pos = end;
    }
  }
  // An empty last part means the member path ends in "/" and names no document. Empty parts
  // further up are merely dropped below.
  if (segments.empty() || segments.back().name.empty()) return conflict;
  std::erase_if(segments, [](const Segment& s) { return s.name.empty(); });

  std::vector<std::string> names;
  names.reserve(segments.size());
  for (const Segment& s : segments) {
    names.push_back(sanitize_path_segment(s.name, s.archive));
    // Joining a name that starts with "/" would replace the path built so far, so each name is
    // checked before the join.
    if (!is_plain_name(names.back())) return conflict;
  }
  fs::path folder = output_dir_;
  for (const std::string& n : names) folder /= n;
  if (folder.native().size() >= kMaxFolderPathBytes) return conflict;

  // Must run before create_directories, which follows links and would build through one. The last
  // name is left out because the folder itself is examined further down.
  fs::path ancestor = output_dir_;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    ancestor /= names[i];
    auto st = fs_->lstat(ancestor);
    if (!st.ok()) {
      // Nothing can stand below a missing directory, so the deeper names need no look.
      if (st.error().not_found()) break;
      return unexpected(path_io_error(st.error(), ancestor));
    }
    if (!S_ISDIR(st->st_mode)) return conflict;  // a file, or a link of any kind
    auto manifest = fs_->stat(ancestor / "manifest.json");
    if (manifest.ok() && !S_ISDIR(manifest->st_mode)) return conflict;  // another document's folder
  }
  const fs::path parent = folder.parent_path();
  if (auto made = create_directories(*fs_, parent); !made.ok()) {
    if (is_name_clash(made.error().code)) return conflict;
    return unexpected(path_io_error(made.error(), parent));
  }
  // Looked up with lstat, so even a dangling link counts as taken.
  auto existing = fs_->lstat(folder);
  if (existing.ok()) return conflict;
  if (!existing.error().not_found()) return unexpected(path_io_error(existing.error(), folder));
  return std::optional<fs::path>(std::move(folder));
}

DocResult<void> DocumentDirSink::write_record_with_payload(TargetRecord record, const std::optional<std::string>&,
                                                           std::span<const uint64_t> archive_boundaries) {
  VOSTREL_ASSIGN_OR_RETURN(std::optional<fs::path> own, document_output_dir(record.manifest.source_path,
                                                                            archive_boundaries));
  fs::path folder;
  if (own) {
    folder = std::move(*own);
  } else {
    if (!is_plain_name(record.manifest.document_id))
      return unexpected(DocumentError::other("document id is not a folder name: " + record.manifest.document_id));
    // Cannot meet a mirrored folder: sanitizing turns a source part "%conflict" into
    // "%25conflict".
    const fs::path conflicts = output_dir_ / std::string(kConflictDirName);
    if (auto made = create_directories(*fs_, conflicts); !made.ok())
      return unexpected(path_io_error(made.error(), conflicts));
    folder = conflicts / record.manifest.document_id;
    log::emit(log::Level::kWarn, kLogTarget,
              "[vren] | CONFLICT | " + escape_control_chars(record.manifest.source_path) + " | written to " +
                  folder.string());
    ++conflicts_;
  }
  if (auto written = write_document_folder(folder, folder_view_of(record), *fs_); !written.ok()) {
    // Only errors of the general kind get the folder's path put in front; the other kinds are
    // passed on unchanged so that callers can still tell them apart.
    if (written.error().kind() == DocumentError::Kind::kOther)
      return unexpected(DocumentError::other("output " + folder.string() + ": " + written.error().detail()));
    return written;
  }
  ++written_;
  return {};
}

DocResult<std::unique_ptr<DocumentDirSink>> prepare_document_layout_dir(const fs::path& output, const fs::path& input,
                                                                        FileSystem& fs) {
  if (auto made = create_directories(fs, output); !made.ok()) return unexpected(path_io_error(made.error(), output));
  auto entries = fs.list_directory(output);
  if (!entries.ok()) return unexpected(path_io_error(entries.error().error, output));
  if (!entries->empty()) {
    return unexpected(
        DocumentError::other("output directory " + output.string() + " must be empty for --layout document"));
  }
  // Done after the directory has been made, since a missing path may have no canonical form.
  auto canonical = platform::canonicalize(output);
  if (!canonical.ok()) return unexpected(path_io_error(canonical.error(), output));
  auto st = fs.stat(input);
  // For a single input file "a.docx" the parent is the empty path, which has no components, so the
  // source path is mirrored from its first part.
  fs::path root = st.ok() && S_ISDIR(st->st_mode) ? input : input.parent_path();
  return std::make_unique<DocumentDirSink>(std::move(*canonical), std::move(root), fs);
}

}  // namespace vostrel::output
