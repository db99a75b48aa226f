/*
 * Judges a file by the text of its path, in steps that build on each other. The last component is
 * cut out first, its extension is then checked and lower-cased, and the media test looks that form
 * up in a fixed list.
 */
#include "util/path_names.h"

#include <algorithm>
#include <array>

#include "util/ascii.h"

namespace vostrel {

std::string_view last_path_component(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string lowercase_extension(std::string_view path) {
  const std::string_view name = last_path_component(path);
  // Searching only the last component keeps dots in directory names out: "v1.2/README" has no
  // extension. A leading dot counts, so ".db" gives "db".
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 16) return {};
  std::string out;
  out.reserve(ext.size());
  for (char c : ext) {
    const auto u = static_cast<unsigned char>(c);
    // One space, control or non-ASCII byte rejects the whole extension; it is not skipped.
    if (u < 33 || u > 126) return {};
    out.push_back(ascii_lower(c));
  }
  return out;
}

bool is_binary_media_path(std::string_view path) {
  static constexpr std::array<std::string_view, 66> kMedia = {
      "psd", "raw", "cr2", "nef", "heic", "heif", "avif", "mp4", "avi", "mkv", "mov",
      "wmv", "flv", "webm", "m4v", "mpg", "mpeg", "3gp", "mp3", "wav", "flac", "aac",
      "ogg", "wma", "m4a", "opus", "exe", "dll", "so", "dylib", "o", "a", "lib",
      "pyc", "pyo", "class", "ttf", "otf", "woff", "woff2", "eot", "db", "sqlite", "sqlite3",
      "mdb", "apk", "jar", "war", "onnx", "iso", "dmg", "img", "msi", "7z", "rar",
      "bin", "dat", "pak", "swf", "dsn", "dsnlck", "olb", "obk", "dbk", "cell", "fet"};
  const std::string ext = lowercase_extension(path);
  // The list is lower-case and matched exactly, which works because the extension is already
  // lower-cased.
  if (!ext.empty() && std::find(kMedia.begin(), kMedia.end(), ext) != kMedia.end()) return true;
  const std::string_view name = last_path_component(path);
  return name.size() >= 2 && name.starts_with("~$");
}

}  // namespace vostrel
