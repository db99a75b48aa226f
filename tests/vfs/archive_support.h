#pragma once
// Shared by the archive tests: a walk over one path with chosen options and
// a TAR writer for headers no archiver would write.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "budget/memory_budget.h"
#include "platform/files.h"
#include "vfs/discovery_options.h"
#include "vfs/entry_collector.h"
#include "vfs/input_walk.h"

namespace vostrel::testing {

using Summary = std::vector<std::pair<std::string, std::string>>;

class ArchiveWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::make_unique_directory(std::filesystem::temp_directory_path(), "vostrel-archive-");
    ASSERT_TRUE(dir.ok());
    base_ = *dir;
    stop_ = std::make_shared<std::atomic<bool>>(false);
    budget_ = make_memory_budget(stop_, 1ull << 30);
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path p = base_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  LabelCounts walk(EntryCollector& c, const std::string& input, const DiscoveryOptions& options = {},
                   uint64_t input_limit = 64ull << 20) {
    return walk_inputs(input, options, stop_, budget_, input_limit, c.sink());
  }

  std::filesystem::path base_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<MemoryBudget> budget_;
};

struct TarMember {
  std::string name;
  std::string data;
  char type = '0';
  std::string prefix;  // ustar prefix field
};

// One ustar header block with a correct checksum (unless `bad_checksum`).
inline std::string tar_header(const TarMember& m, uint64_t size, bool bad_checksum = false) {
  std::string h(512, '\0');
  auto put = [&](size_t at, const std::string& s) { h.replace(at, s.size(), s); };
  put(0, m.name.substr(0, 100));
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  char num[16];
  std::snprintf(num, sizeof num, "%011llo", static_cast<unsigned long long>(size));
  put(124, num);
  put(136, "00000000000");
  h[156] = m.type;
  put(257, std::string("ustar\0" "00", 8));
  put(345, m.prefix.substr(0, 155));
  put(148, "        ");
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(num, sizeof num, "%06o", sum + (bad_checksum ? 1 : 0));
  h.replace(148, 7, std::string(num, 6) + '\0');
  return h;
}

inline std::string build_tar(const std::vector<TarMember>& members, bool end_blocks = true) {
  std::string out;
  for (const TarMember& m : members) {
    out += tar_header(m, m.data.size());
    out += m.data;
    out.append((512 - m.data.size() % 512) % 512, '\0');
  }
  if (end_blocks) out.append(1024, '\0');
  return out;
}

}  // namespace vostrel::testing
