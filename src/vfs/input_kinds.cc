/*
 * Classifies a file by extension, by full name or by leading bytes. The name tests are plain
 * lookups, while sniff_container reads signatures and, for compressed data, decompresses a short
 * head through the peek functions to see whether a TAR lies inside. Extensions are compared
 * exactly, so callers must pass them in lower case and without the dot.
 */
#include "vfs/input_kinds.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "util/ascii.h"
#include "vfs/compressed_peek.h"

namespace vostrel {
namespace {

// A TAR header's "ustar" magic and the bytes needed to see it.
constexpr size_t kUstarOffset = 257;
// 257 + 5: the magic's offset plus its five letters.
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

// An array size larger than the list compiles and leaves empty strings at the end. One such slot
// would make is_document_extension true for files without an extension, so the size must change
// together with the list.
static_assert(std::none_of(kDocumentExtensions.begin(), kDocumentExtensions.end(),
                           [](std::string_view e) { return e.empty(); }),
              "every slot of the document extension table is filled");

// Only the name's characters are lowered, so `suffix` must be lower-case already. It must not be
// empty either, because tail.front() needs a character.
bool ends_with_ascii_ci(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  // A suffix starting inside a multi-byte character cannot match ASCII.
  if ((static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) return false;
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

bool has_ustar(std::string_view bytes) {
  return bytes.size() >= kUstarPeekBytes && bytes.substr(kUstarOffset, 5) == "ustar";
}

}  // namespace

std::optional<ContainerKind> container_kind_by_name(std::string_view extension, std::string_view name) {
  if (extension == "zip") return ContainerKind::kZip;
  if (extension == "tar") return ContainerKind::kTar;
  if (extension == "tgz") return ContainerKind::kTarGzip;
  if (extension == "tbz" || extension == "tbz2") return ContainerKind::kTarBzip2;
  // The extension alone cannot tell a compressed TAR from any other compressed file: "a.TAR.GZ" is
  // a container, "notes.gz" is not.
  if (extension == "gz" && ends_with_ascii_ci(name, ".tar.gz")) return ContainerKind::kTarGzip;
  if (extension == "bz2" && ends_with_ascii_ci(name, ".tar.bz2")) return ContainerKind::kTarBzip2;
  return std::nullopt;
}

bool is_document_extension(std::string_view extension) {
  // Built once, on the first call; the views stay valid because they point at string literals.
  static const std::set<std::string_view> kSet(kDocumentExtensions.begin(), kDocumentExtensions.end());
  return kSet.count(extension) != 0;
}

std::optional<ContainerKind> sniff_container(std::string_view extension, std::string_view bytes) {
  if (!extension.empty() && extension != "gz" && extension != "bz2") return std::nullopt;
  // The second signature is the end record, with which a ZIP without members begins.
  if (bytes.size() >= 4 && (bytes.substr(0, 4) == "PK\x03\x04" || bytes.substr(0, 4) == "PK\x05\x06")) {
    return ContainerKind::kZip;
  }
  if (has_ustar(bytes)) return ContainerKind::kTar;
  if (bytes.size() < 2) return std::nullopt;
  if (bytes.substr(0, 2) == "\x1F\x8B") {
    // The peek gives none when fewer than 262 bytes come out, so a small compressed text is no
    // container, and neither is a larger one without the magic.
    const std::optional<std::string> head = peek_gzip(bytes, kUstarPeekBytes);
    if (head && has_ustar(*head)) return ContainerKind::kTarGzip;
    return std::nullopt;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "BZh") {
    // Failure here falls through to the final none, as in the gzip case.
    const std::optional<std::string> head = peek_bzip2(bytes, kUstarPeekBytes);
    if (head && has_ustar(*head)) return ContainerKind::kTarBzip2;
  }
  return std::nullopt;
}

}  // namespace vostrel
