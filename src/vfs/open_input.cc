#include "vfs/open_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <set>

#include "engine/detect.h"
#include "platform/panic_hook.h"
#include "platform/system_error.h"
#include "vfs/archive_expansion.h"
#include "vfs/archive_names.h"
#include "vfs/compressed_peek.h"

namespace vostrel {
namespace {

// Documents are read in pieces of this size, with the stop flag checked
// before each, so a stop ends even a large read promptly.
constexpr size_t kReadPieceBytes = 8192;
// Besides its path and bytes, a job costs about this much to hold.
constexpr uint64_t kJobOverheadBytes = 56;
// A TAR header's "ustar" magic and the bytes needed to see it.
constexpr size_t kUstarOffset = 257;
constexpr size_t kUstarPeekBytes = 262;

constexpr std::array<std::string_view, 165> kDocumentExtensions = {
    "txt", "htm", "html", "md", "markdown",
    // text and source
    "c", "h", "cc", "cpp", "cxx", "hh", "hpp", "hxx", "inl", "ipp", "java", "kt", "kts", "scala", "groovy",
    "gradle", "py", "pyi", "pyx", "rb", "pl", "pm", "php", "lua", "r", "jl", "js", "mjs", "cjs", "jsx", "ts",
    "tsx", "vue", "svelte", "css", "scss", "sass", "less", "rs", "go", "swift", "m", "mm", "cs", "fs", "fsx",
    "vb", "dart", "ex", "exs", "erl", "hs", "clj", "cljs", "nim", "zig", "d", "sh", "bash", "zsh", "fish", "ps1",
    "bat", "cmd", "json", "jsonc", "ndjson", "jsonl", "yaml", "yml", "toml", "ini", "cfg", "conf", "config",
    "env", "properties", "plist", "xml", "xsd", "xsl", "xslt", "svg", "rst", "adoc", "asciidoc", "tex", "bib",
    "org", "nfo", "readme", "changelog", "license", "authors", "copying", "notice", "make", "mk", "cmake",
    "ninja", "bazel", "bzl", "build", "workspace", "dockerfile", "containerfile", "diff", "patch", "sql", "psql",
    "pgsql", "log", "csv", "tsv", "psv", "gitignore", "gitattributes", "gitmodules", "editorconfig", "prettierrc",
    "eslintrc", "ijg", "gpl", "bsd", "pro", "supp", "openexr", "ilmbase", "ninja_log", "ninja_deps",
    "check_cache",
    // office, PDF and images
    "hwp", "hwpx", "doc", "docx", "pdf", "pptx", "xlsx", "xls", "xlsb", "ods", "jpg", "jpeg", "png", "gif",
    "bmp", "webp", "ico", "tiff", "tif", "dds", "exr", "ff", "hdr", "pnm", "pbm", "pgm", "ppm", "pam", "qoi"};

static_assert(std::none_of(kDocumentExtensions.begin(), kDocumentExtensions.end(),
                           [](std::string_view e) { return e.empty(); }),
              "every slot of the document extension table is filled");

bool ends_with_ascii_ci(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  // A suffix starting inside a multi-byte character cannot match ASCII.
  if ((static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) return false;
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    const char la = a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a;
    return la == b;
  });
}

bool has_ustar(std::string_view bytes) {
  return bytes.size() >= kUstarPeekBytes && bytes.substr(kUstarOffset, 5) == "ustar";
}

void emit_other(WalkState& state, const std::string& path, std::string message) {
  emit_input_entry(state, InputEntry::outcome(path, DocumentError::other(std::move(message))), {});
}

void emit_size_limit(WalkState& state, const std::string& path) {
  emit_input_entry(state, InputEntry::outcome(path, DocumentError(DocumentError::Kind::kSizeLimitExceeded)), {});
}

// Reads the whole file (already at its start) against the input budget and
// classifies the bytes.
void read_whole(platform::UniqueFd file, uint64_t size, const std::string& path, const std::string& extension,
                const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state, LabelCounts& skips) {
  if (size > state.input_limit) return emit_size_limit(state, path);
  const std::optional<uint64_t> amount = read_reservation_bytes(path, size);
  if (!amount) return emit_size_limit(state, path);
  std::optional<ByteReservation> reservation =
      reserve_bytes(*state.budget, *amount, state.held_bytes + state.seen_reserved_bytes());
  if (!reservation) return emit_size_limit(state, path);

  std::string bytes;
  try {
    bytes.resize(static_cast<size_t>(size) + 1);
  } catch (const std::bad_alloc&) {
    return emit_size_limit(state, path);
  }
  uint64_t total = 0;
  while (total <= size) {
    if (state.stopping()) return emit_other(state, path, "input cancelled");
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadPieceBytes, size + 1 - total));
    const ssize_t n = ::read(file.get(), bytes.data() + total, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return emit_other(state, path, platform::system_error_text(errno));
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
  }
  (void)file.close();
  if (total > size) return emit_size_limit(state, path);
  if (total != size) return emit_other(state, path, "input size changed or truncated");
  bytes.resize(static_cast<size_t>(size));

  if (is_document_extension(extension) || engine::detect_format(bytes).has_value()) {
    emit_input_entry(state, InputEntry::document(path, std::move(bytes), size), std::move(reservation));
    return;
  }
  const std::optional<ContainerKind> kind = sniff_container(extension, bytes);
  if (!kind) {
    if (is_archive_extension(extension)) {
      emit_input_entry(state, InputEntry::document(path, std::move(bytes), size), std::move(reservation));
    } else {
      count_by_label(skips, extension);
    }
    return;
  }
  // The container's own bytes stay held while its members are reserved.
  const uint64_t held_before = state.held_bytes;
  state.held_bytes += reservation->amount();
  state.layer_ends.push_back(path.size());
  expand_archive_bytes(bytes, *kind, path, 0, options, expanded_total, state, skips);
  state.layer_ends.pop_back();
  state.held_bytes = held_before;
}

}  // namespace

std::optional<ContainerKind> container_kind_by_name(std::string_view extension, std::string_view name) {
  if (extension == "zip") return ContainerKind::kZip;
  if (extension == "tar") return ContainerKind::kTar;
  if (extension == "tgz") return ContainerKind::kTarGzip;
  if (extension == "tbz" || extension == "tbz2") return ContainerKind::kTarBzip2;
  if (extension == "gz" && ends_with_ascii_ci(name, ".tar.gz")) return ContainerKind::kTarGzip;
  if (extension == "bz2" && ends_with_ascii_ci(name, ".tar.bz2")) return ContainerKind::kTarBzip2;
  return std::nullopt;
}

bool is_document_extension(std::string_view extension) {
  static const std::set<std::string_view> kSet(kDocumentExtensions.begin(), kDocumentExtensions.end());
  return kSet.count(extension) != 0;
}

std::optional<ContainerKind> sniff_container(std::string_view extension, std::string_view bytes) {
  if (!extension.empty() && extension != "gz" && extension != "bz2") return std::nullopt;
  if (bytes.size() >= 4 && (bytes.substr(0, 4) == "PK\x03\x04" || bytes.substr(0, 4) == "PK\x05\x06")) {
    return ContainerKind::kZip;
  }
  if (has_ustar(bytes)) return ContainerKind::kTar;
  if (bytes.size() < 2) return std::nullopt;
  if (bytes.substr(0, 2) == "\x1F\x8B") {
    const std::optional<std::string> head = peek_gzip(bytes, kUstarPeekBytes);
    if (head && has_ustar(*head)) return ContainerKind::kTarGzip;
    return std::nullopt;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "BZh") {
    const std::optional<std::string> head = peek_bzip2(bytes, kUstarPeekBytes);
    if (head && has_ustar(*head)) return ContainerKind::kTarBzip2;
  }
  return std::nullopt;
}

std::optional<uint64_t> read_reservation_bytes(std::string_view path, uint64_t size) {
  uint64_t total = path.size();
  for (uint64_t part : {size, uint64_t{1}, kJobOverheadBytes}) {
    if (total > UINT64_MAX - part) return std::nullopt;
    total += part;
  }
  return total;
}

void open_input(const std::string& path, const std::string& extension, const DiscoveryOptions& options,
                WalkState& state, LabelCounts& skips) {
  const platform::BackendCallScope depth;
  uint64_t expanded_total = 0;

  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return emit_other(state, path, "open input: " + platform::system_error_text(errno));
  platform::UniqueFd file(fd);

  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    return emit_other(state, path, "input metadata: " + platform::system_error_text(errno));
  }
  // The walk saw a regular file; anything else now was swapped in meanwhile.
  if (!S_ISREG(st.st_mode)) return emit_other(state, path, "input is not a regular file");
  const uint64_t size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);

  const std::optional<ContainerKind> by_name = container_kind_by_name(extension, path);
  if (by_name && !(*by_name == ContainerKind::kZip && is_office_package_file(file.get()))) {
    state.layer_ends.push_back(path.size());
    const uint64_t held_before = state.held_bytes;
    expand_archive_file(std::move(file), *by_name, path, 0, options, expanded_total, state, skips);
    state.held_bytes = held_before;
    state.layer_ends.pop_back();
    return;
  }

  if (::lseek(file.get(), 0, SEEK_SET) < 0) {
    return emit_other(state, path, "read input: " + platform::system_error_text(errno));
  }
  read_whole(std::move(file), size, path, extension, options, expanded_total, state, skips);
}

}  // namespace vostrel
