#pragma once
// Locations of test inputs. Shared documents live beside the repository
// (../shared/testdata); tests that need them skip when they are absent.

#include <filesystem>
#include <string>
#include <vector>

namespace vostrel::testing {

// The repository root.
std::filesystem::path source_dir();
// tests/fixtures inside the repository.
std::filesystem::path fixtures_dir();
// ../shared/testdata, or an empty path when it is not there.
std::filesystem::path shared_testdata_dir();
// Whole file contents; fails the current test when unreadable.
std::string read_file(const std::filesystem::path& path);
// Every regular file under `dir` (recursive, sorted), empty when absent.
std::vector<std::filesystem::path> files_under(const std::filesystem::path& dir);

}  // namespace vostrel::testing

// Skips the current test when the shared test data is missing.
#define VOSTREL_REQUIRE_SHARED_TESTDATA()                                        \
  do {                                                                           \
    if (::vostrel::testing::shared_testdata_dir().empty())                       \
      GTEST_SKIP() << "shared test data not found at ../shared/testdata; skipped"; \
  } while (0)
