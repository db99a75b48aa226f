// The per-run disk cache: roots and markers shared between runs, entries
// stored once and read back, damaged entries, limits and failed stores.
#include "pipeline/disk_cache.h"

#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/files.h"
#include "platform/log.h"
#include "support/testdata.h"
#include "util/blake3.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One TiB, large enough that neither limit passed to open_disk_cache matters in tests that are
// about something else.
constexpr uint64_t kBig = 1ull << 40;

class DiskCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::make_unique_directory(fs::temp_directory_path(), "vostrel-cache-test-");
    ASSERT_TRUE(dir.ok());
    base_ = *dir;
    // Only named here and not created, so each test decides what the root looks like before the
    // cache is opened.
    root_ = base_ / "root";
  }
  void TearDown() override { fs::remove_all(base_); }

  // An empty root argument means the fixture's own root. A failure is reported with EXPECT,
  // because ASSERT cannot return from a function with a value. Callers get null and check it
  // themselves.
  std::shared_ptr<DiskCache> open(uint64_t max_bytes = kBig, bool is_default = false, const fs::path& root = {}) {
    auto cache = open_disk_cache(root.empty() ? root_ : root, max_bytes, is_default, kBig);
    EXPECT_TRUE(cache.ok()) << (cache.ok() ? "" : cache.error().to_string());
    return cache.ok() ? *cache : nullptr;
  }
  std::vector<std::string> run_dirs() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_)) {
      // rfind with position 0 can match only at the start, so this is a prefix test that passes
      // over the marker and other files.
      if (e.path().filename().string().rfind("run-", 0) == 0) out.push_back(e.path().filename().string());
    }
    return out;
  }

  fs::path base_, root_;
};

TargetRecord record_with(std::string path, std::string status = "success", std::vector<Asset> assets = {}) {
  TargetRecord r;
  r.manifest.source_path = std::move(path);
  r.manifest.status = std::move(status);
  r.manifest.format = "txt";
  // Reads the path back from the manifest, because the parameter was moved from above.
  r.text = TextOutput{"id", r.manifest.source_path, "hello", "hello", "h", 5, 1};
  // The agent part exists only when there are assets, so tests may look into it only for records
  // made with some.
  if (!assets.empty()) {
    r.agent.emplace();
    r.agent->assets = std::move(assets);
  }
  return r;
}

Asset asset_named(std::string name, std::string bytes) {
  Asset a;
  a.id = blake3_hex(bytes);
  a.hash = a.id;
  a.filename = std::move(name);
  a.mime_type = "image/png";
  // The hash and the size must both be taken before the bytes are moved out on the next line.
  a.size = bytes.size();
  a.bytes = std::move(bytes);
  return a;
}

// Repeats one byte over the whole key, so different arguments give different keys.
CacheKey key(uint8_t b) {
  CacheKey k{};
  k.fill(b);
  return k;
}

// Takes one root through a series of states. A missing, empty or marked directory is accepted; one
// with foreign content and no regular marker file is refused.
TEST_F(DiskCacheTest, RootsThatMayServe) {
  EXPECT_TRUE(check_cache_root(root_).ok());  // missing: created on open
  fs::create_directory(root_);
  EXPECT_TRUE(check_cache_root(root_).ok());  // empty
  fs::create_directory(root_ / kCacheMarkerName);
  EXPECT_FALSE(check_cache_root(root_).ok());  // a marker that is a directory makes the root non-empty
  fs::remove(root_ / kCacheMarkerName);
  std::ofstream(root_ / kCacheMarkerName).close();
  std::ofstream(root_ / "other").close();
  EXPECT_TRUE(check_cache_root(root_).ok());  // marked
  // Leaves only the foreign file behind. The same directory that was accepted a moment ago is now
  // refused, so it was the marker that made the difference.
  fs::remove(root_ / kCacheMarkerName);
  EXPECT_EQ(check_cache_root(root_).error().message(),
            root_.string() + " exists and is not a Vostrel cache directory (no VOSTREL_CACHE marker); it is left "
                             "untouched");
  fs::remove(root_ / "other");
  const fs::path link = base_ / "link";
  // The target is an empty directory and would be accepted under its own path, so the refusal is
  // due to the link alone.
  fs::create_directory_symlink(root_, link);
  EXPECT_EQ(check_cache_root(link).error().message(),
            link.string() + " is not a directory; the disk cache root must be a directory");
}

TEST_F(DiskCacheTest, OpenCreatesRootMarkerAndRunDirectoryAndTheLastCloseCleansUp) {
  auto cache = open(kBig, /*is_default=*/true);
  ASSERT_TRUE(cache);
  EXPECT_TRUE(fs::is_regular_file(root_ / kCacheMarkerName));
  EXPECT_EQ(fs::file_size(root_ / kCacheMarkerName), 0u);
  ASSERT_EQ(run_dirs().size(), 1u);
  EXPECT_EQ(cache->run_dir().filename().string().size(), 10u);  // "run-" and six characters
  remove_cache_run_dir(*cache);
  remove_cache_run_dir(*cache);  // a second close does nothing
  // Goes only because this cache was opened as the default one and nothing else was left in the
  // root.
  EXPECT_FALSE(fs::exists(root_));  // the default root goes too once empty
}

TEST_F(DiskCacheTest, ConcurrentRunsKeepTheirOwnDirectoriesAndTheLastRemovesTheMarker) {
  // Both runs use the same root at once. Each gets its own run directory, and they share the one
  // marker.
  auto first = open();
  auto second = open();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->run_dir(), second->run_dir());
  EXPECT_EQ(run_dirs().size(), 2u);
  remove_cache_run_dir(*first);
  EXPECT_FALSE(fs::exists(first->run_dir()));
  EXPECT_TRUE(fs::exists(second->run_dir()));
  // The marker has to stay while the second run is open, since later openers take their lock on
  // it.
  EXPECT_TRUE(fs::exists(root_ / kCacheMarkerName));
  remove_cache_run_dir(*second);
  EXPECT_FALSE(fs::exists(root_ / kCacheMarkerName));
  EXPECT_TRUE(fs::exists(root_));  // a root given by the user stays
}

TEST_F(DiskCacheTest, LeftoversOfCrashedRunsGoWhenNoOtherRunIsActive) {
  // Imitates a crashed run: a marked root with a run directory that no process holds.
  fs::create_directories(root_ / "run-dead01" / "ab");
  std::ofstream(root_ / "run-dead01" / "ab" / "x") << "x";
  std::ofstream(root_ / kCacheMarkerName).close();
  fs::create_directory(base_ / "outside");
  std::ofstream(base_ / "outside" / "keep") << "k";
  // The clean-up must remove the link itself. If it followed it, the file outside the root would
  // be lost.
  fs::create_directory_symlink(base_ / "outside", root_ / "run-link");  // removed as a link only
  auto cache = open();
  ASSERT_TRUE(cache);
  EXPECT_FALSE(fs::exists(root_ / "run-dead01"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "run-link")));
  EXPECT_TRUE(fs::exists(base_ / "outside" / "keep"));

  // With that run active, a newcomer leaves the other's directory alone.
  fs::create_directories(root_ / "run-other1");
  // The first cache still holds the root, so this opener cannot know whether run-other1 is in use
  // and must keep it.
  auto second = open();
  ASSERT_TRUE(second);
  EXPECT_TRUE(fs::exists(root_ / "run-other1"));
  remove_cache_run_dir(*second);
  remove_cache_run_dir(*cache);  // the last one clears what is left
  EXPECT_FALSE(fs::exists(root_ / "run-other1"));
}

TEST_F(DiskCacheTest, AMarkerThatIsALinkIsNeverFollowed) {
  fs::create_directory(root_);
  // The target does not exist. An open that follows links and may create files would make it
  // there, which the last check would notice.
  const fs::path target = base_ / "elsewhere";
  fs::create_symlink(target, root_ / kCacheMarkerName);
  // Called directly, because the fixture's open() would fail the test on the error that is wanted
  // here.
  auto cache = open_disk_cache(root_, kBig, false, kBig);
  ASSERT_FALSE(cache.ok());
  EXPECT_NE(cache.error().to_string().find((root_ / kCacheMarkerName).string()), std::string::npos);
  EXPECT_FALSE(fs::exists(target));  // nothing was created through the link
}

TEST_F(DiskCacheTest, AMarkerReplacedWhileLockedIsNotTrusted) {
  // Another run holds the root exclusively (as a finishing run does) and then
  // swaps the marker for a new file: the opener must end up locking the
  // file the path names now, not the deleted one.
  fs::create_directory(root_);
  const fs::path marker = root_ / kCacheMarkerName;
  // A flock lock belongs to this open file and not to the process. It therefore blocks the cache's
  // own attempt even though both run in the same process.
  int held = ::open(marker.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::thread finisher([&] {
    // Gives the opener time to open the old marker and wait for its lock. If it comes later than
    // that, it finds the new marker and the test still passes.
    std::this_thread::sleep_for(50ms);
    ::unlink(marker.c_str());
    std::ofstream(marker).close();
    ::close(held);  // releases the lock on the deleted file
  });
  auto cache = open();
  finisher.join();
  ASSERT_TRUE(cache);
  // The lock is on the current marker: an exclusive attempt on it fails.
  int probe = ::open(marker.c_str(), O_RDWR);
  ASSERT_GE(probe, 0);
  // LOCK_NB makes the attempt fail at once instead of waiting. It would succeed if the cache held
  // its lock on the deleted file.
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ::close(probe);
  remove_cache_run_dir(*cache);
}

TEST_F(DiskCacheTest, IdenticalKeysComputeOnceAndHitAfterwards) {
  auto cache = open();
  ASSERT_TRUE(cache);
  int computed = 0;
  // Given an asset so that a hit has to restore bytes from a separate file as well as the record.
  const Asset png = asset_named("a.png", "\x89PNG-bytes");
  auto compute = [&] {
    ++computed;
    return std::optional<TargetRecord>(record_with("in/a.txt", "success", {png}));
  };
  // The first call misses, computes and stores; the second reads the entry back from disk. That
  // makes one miss, one hit and one stored entry.
  auto first = cache->get_or_compute(key(1), compute);
  auto second = cache->get_or_compute(key(1), compute);
  EXPECT_EQ(computed, 1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*second, *first);  // with the asset's bytes read back
  EXPECT_EQ(second->agent->assets[0].bytes, png.bytes);
  const CacheStats s = cache->stats();
  EXPECT_EQ(s.hits, 1u);
  EXPECT_EQ(s.misses, 1u);
  EXPECT_EQ(s.stored, 1u);
  const std::string hex = cache_key_hex(key(1));
  // Entries are spread over subdirectories named after the first two characters of the key, and
  // the entry's own name is the full key.
  const fs::path entry = cache->run_dir() / hex.substr(0, 2) / hex;
  EXPECT_TRUE(fs::is_regular_file(entry / "record.json"));
  EXPECT_TRUE(fs::is_regular_file(entry / "assets" / "a.png"));
  const std::string text = ::vostrel::testing::read_file(entry / "record.json");
  EXPECT_EQ(text.substr(0, 10), "{\"record\":");
  EXPECT_NE(text.back(), '\n');
  // The stored size is the JSON text plus the raw asset bytes, with nothing added for directories.
  // The run limit is compared with this figure.
  EXPECT_EQ(s.stored_bytes, text.size() + png.bytes.size());
  remove_cache_run_dir(*cache);
}

TEST_F(DiskCacheTest, SecondWorkerWaitsForTheFirstAndCountsAHit) {
  auto cache = open();
  ASSERT_TRUE(cache);
  std::atomic<int> computed{0};
  std::atomic<bool> inside{false};
  auto slow = [&] {
    ++computed;
    // Set from within the computation, so once the main thread sees it, the key is already being
    // worked on and the second call must wait.
    inside = true;
    std::this_thread::sleep_for(100ms);
    return std::optional<TargetRecord>(record_with("a"));
  };
  std::thread first([&] { cache->get_or_compute(key(2), slow); });
  while (!inside.load()) std::this_thread::sleep_for(1ms);
  auto got = cache->get_or_compute(key(2), slow);
  first.join();
  EXPECT_EQ(computed.load(), 1);
  ASSERT_TRUE(got);
  const CacheStats s = cache->stats();
  // The second caller counts once as a wait and once more as a hit, but not as a miss.
  EXPECT_EQ(s.waits, 1u);
  EXPECT_EQ(s.hits, 1u);
  EXPECT_EQ(s.misses, 1u);
  remove_cache_run_dir(*cache);
}

CacheKey numbered_key(uint32_t n) {
  CacheKey k{};
  // Writes the number with its lowest byte first, so 600 (0x0258) becomes 58 02 00 00 in hex.
  // Different numbers always give different keys.
  for (size_t i = 0; i < 4; ++i) k[i] = static_cast<uint8_t>(n >> (8 * i));
  return k;
}

// A forced exit removes the run directory while the main thread closes the
// cache too and workers still store: whichever close returns, the directory
// is gone by then, and no store brings it back.
TEST_F(DiskCacheTest, EveryCloseReturnsOnlyOnceTheRunDirectoryIsGone) {
  auto cache = open();
  ASSERT_TRUE(cache);
  const fs::path run_dir = cache->run_dir();
  // Many entries make the removal take a while, so that the two closes and the storing worker are
  // likely to overlap.
  constexpr uint32_t kEntries = 600;
  auto compute = [] { return std::optional<TargetRecord>(record_with("a")); };
  for (uint32_t i = 0; i < kEntries; ++i) cache->get_or_compute(numbered_key(i), compute);
  ASSERT_EQ(cache->stats().stored, kEntries);

  std::atomic<bool> closing{false};
  std::atomic<int> left_behind{0};
  std::thread worker([&] {
    // Adds 1200 new keys, 600 to 1799, while the directory is being removed. A store that created
    // its folder late would bring the directory back.
    for (uint32_t i = kEntries; i < 3 * kEntries; ++i) cache->get_or_compute(numbered_key(i), compute);
  });
  auto close = [&] {
    remove_cache_run_dir(*cache);
    // Checked by each closer right after its own call returns. A close that came back early
    // because the other one was still at work would be counted here.
    if (fs::exists(run_dir)) ++left_behind;
  };
  std::thread watcher([&] {
    closing = true;
    close();
  });
  while (!closing.load()) std::this_thread::yield();
  close();
  watcher.join();
  worker.join();
  EXPECT_EQ(left_behind.load(), 0);
  EXPECT_FALSE(fs::exists(run_dir));
  // Stores after the close write nothing.
  const uint64_t stored = cache->stats().stored;
  // Key 5400 has not been used before, so the record must be computed. The caller still gets it,
  // though the cache is closed.
  EXPECT_TRUE(cache->get_or_compute(numbered_key(9 * kEntries), compute));
  EXPECT_EQ(cache->stats().stored, stored);
  EXPECT_FALSE(fs::exists(run_dir));
}

TEST_F(DiskCacheTest, OnlySuccessfulRecordsAreStored) {
  auto cache = open();
  ASSERT_TRUE(cache);
  int computed = 0;
  // Both statuses share one key. If the partial record were stored, the failed rounds would hit it
  // and the count of computations would fall short.
  for (const char* status : {"partial", "failed"}) {
    for (int i = 0; i < 2; ++i) {
      cache->get_or_compute(key(3), [&] {
        ++computed;
        return std::optional<TargetRecord>(record_with("a", status));
      });
    }
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(cache->get_or_compute(key(4), [&] {
      ++computed;
      return std::optional<TargetRecord>();
    }));
  }
  // Two statuses twice each, plus two rounds that compute nothing at all, make six. An empty
  // result is not remembered either.
  EXPECT_EQ(computed, 6);
  EXPECT_EQ(cache->stats().stored, 0u);
  EXPECT_EQ(cache->stats().misses, 6u);
  remove_cache_run_dir(*cache);
}

TEST_F(DiskCacheTest, TheRunLimitIncludesTheNewEntry) {
  // Measure one entry, then allow exactly that much.
  uint64_t size = 0;
  {
    // Uses a root of its own, so the measured entry cannot serve or take up room in the cache
    // under test.
    auto probe = open(kBig, false, base_ / "probe");
    probe->get_or_compute(key(5), [] { return std::optional<TargetRecord>(record_with("a")); });
    size = probe->stats().stored_bytes;
    remove_cache_run_dir(*probe);
  }
  // The first entry brings the total to exactly the limit and is stored. The second would make it
  // twice the limit, so it is skipped and counted.
  auto cache = open(size);
  cache->get_or_compute(key(5), [] { return std::optional<TargetRecord>(record_with("a")); });
  cache->get_or_compute(key(6), [] { return std::optional<TargetRecord>(record_with("a")); });
  CacheStats s = cache->stats();
  EXPECT_EQ(s.stored, 1u);
  EXPECT_EQ(s.stored_bytes, size);
  EXPECT_EQ(s.limit_skips, 1u);
  remove_cache_run_dir(*cache);

  // With a limit of 0 the cache still opens and computes, but every entry is over the limit.
  auto none = open(0);
  none->get_or_compute(key(7), [] { return std::optional<TargetRecord>(record_with("a")); });
  EXPECT_EQ(none->stats().stored, 0u);
  EXPECT_EQ(none->stats().limit_skips, 1u);
  remove_cache_run_dir(*none);
}

TEST_F(DiskCacheTest, DamagedEntriesAreMissesAndStayAsTheyAre) {
  auto cache = open();
  ASSERT_TRUE(cache);
  const Asset png = asset_named("p.png", "pixels");
  auto make = [&] { return std::optional<TargetRecord>(record_with("a", "success", {png})); };
  // Each case spoils a valid entry in a different way. The asset of another size, for example, has
  // 3 bytes where the record says 6.
  struct Damage {
    const char* what;
    std::function<void(const fs::path&)> apply;
  } damages[] = {
      {"record cut short", [](const fs::path& e) { fs::resize_file(e / "record.json", 20); }},
      {"trailing text", [](const fs::path& e) { std::ofstream(e / "record.json", std::ios::app) << "x"; }},
      {"asset missing", [](const fs::path& e) { fs::remove(e / "assets" / "p.png"); }},
      {"asset of another size", [](const fs::path& e) { std::ofstream(e / "assets" / "p.png") << "pix"; }},
      {"asset name leaving the entry",
       [](const fs::path& e) {
         std::string text = ::vostrel::testing::read_file(e / "record.json");
         const size_t at = text.find("\"p.png\"");
         // The 7 characters are the name with its quotes. The new name points outside the assets
         // folder, so reading it must be refused, not followed.
         text.replace(at, 7, "\"../../x\"");
         std::ofstream(e / "record.json", std::ios::trunc) << text;
       }},
  };
  uint8_t k = 10;
  for (const Damage& d : damages) {
    cache->get_or_compute(key(k), make);
    const std::string hex = cache_key_hex(key(k));
    const fs::path entry = cache->run_dir() / hex.substr(0, 2) / hex;
    d.apply(entry);
    // Read after the damage was done, so the later comparison shows that the recomputed result was
    // not written over the entry.
    const std::string before = ::vostrel::testing::read_file(entry / "record.json");
    int computed = 0;
    auto again = cache->get_or_compute(key(k), [&] {
      ++computed;
      return make();
    });
    EXPECT_EQ(computed, 1) << d.what;
    ASSERT_TRUE(again) << d.what;
    EXPECT_EQ(again->agent->assets[0].bytes, "pixels") << d.what;
    EXPECT_EQ(::vostrel::testing::read_file(entry / "record.json"), before) << d.what;  // never repaired
    // A fresh key for each case, since a damaged entry stays in place and would spoil the next
    // one.
    ++k;
  }
  EXPECT_EQ(cache->stats().hits, 0u);
  remove_cache_run_dir(*cache);
}

TEST_F(DiskCacheTest, AnUnsafeAssetNameTurnsStoringOffOnceAndLeavesNoTemporaryFolder) {
  const fs::path log_path = base_ / "warnings.log";
  auto log_file = platform::open_append(log_path);
  ASSERT_TRUE(log_file.ok());
  // If another destination is already installed, the warning checks at the end are left out and
  // the rest of the test still runs.
  const bool logging = log::install_file_destination(log::Filter(log::Level::kWarn), std::move(*log_file)) ==
                       log::InstallOutcome::kInstalled;
  auto cache = open();
  ASSERT_TRUE(cache);
  auto good = cache->get_or_compute(key(20), [] { return std::optional<TargetRecord>(record_with("a")); });
  for (const char* name : {"", ".hidden", "a/b", "a\\b", "c:d"}) {
    EXPECT_FALSE(is_safe_asset_file_name(name)) << name;
  }
  auto bad = [] { return std::optional<TargetRecord>(record_with("b", "success", {asset_named("x/y.png", "z")})); };
  // The failed store turns storing off for the rest of the run. It affects neither this caller's
  // result nor entries stored before.
  auto result = cache->get_or_compute(key(21), bad);
  ASSERT_TRUE(result);  // the caller gets its result whatever the store did
  EXPECT_EQ(result->agent->assets[0].bytes, "z");
  // This record could be stored, but storing is already off, so the stored count must stay at 1.
  // The bad record after it checks that the warning is not repeated.
  cache->get_or_compute(key(22), [] { return std::optional<TargetRecord>(record_with("c")); });
  cache->get_or_compute(key(23), bad);
  CacheStats s = cache->stats();
  EXPECT_EQ(s.stored, 1u);  // only the one before the failure
  // Goes through everything under the run directory, since the failed store may have begun a
  // temporary folder at any depth.
  for (const auto& e : fs::recursive_directory_iterator(cache->run_dir())) {
    EXPECT_EQ(e.path().filename().string().rfind(".tmp-", 0), std::string::npos) << e.path();
  }
  // Earlier entries still serve.
  int computed = 0;
  // Would return an empty result if it ran, so a count of 0 shows that the entry came from disk.
  cache->get_or_compute(key(20), [&] {
    ++computed;
    return std::optional<TargetRecord>();
  });
  EXPECT_EQ(computed, 0);
  EXPECT_EQ(cache->stats().stored_bytes, s.stored_bytes);
  remove_cache_run_dir(*cache);
  if (logging) {
    const std::string log_text = ::vostrel::testing::read_file(log_path);
    const std::string warning = "disk cache: cannot store into " + cache->run_dir().string() +
                                ": unexpected asset file name; caching new results is off for this run";
    const size_t at = log_text.find(warning);
    EXPECT_NE(at, std::string::npos) << log_text;
    // Searches again from just after the first match, so a second copy of the warning would be
    // found.
    EXPECT_EQ(log_text.find(warning, at + 1), std::string::npos) << "logged once";
  }
}

}  // namespace
}  // namespace vostrel
