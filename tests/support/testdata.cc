/*
 * Locates test data from the source directory fixed at build time and reads it, so tests do not
 * depend on the working directory. Absent shared data gives an empty path, which files_under turns
 * into an empty list.
 */
#include "support/testdata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vostrel::testing {

std::filesystem::path source_dir() { return VOSTREL_SOURCE_DIR; }

std::filesystem::path fixtures_dir() { return source_dir() / "tests" / "fixtures"; }

std::filesystem::path shared_testdata_dir() {
  std::filesystem::path dir = source_dir().parent_path() / "shared" / "testdata";
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path();
}

// An unreadable file fails the running test but returns empty text, so the caller carries on.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

std::vector<std::filesystem::path> files_under(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return files;
  // Uses error codes throughout, so a failing walk ends early with the files found so far instead
  // of throwing.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  // The walk has no fixed order; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vostrel::testing
