#pragma once
// The state file: an SQLite database (WAL journal, full sync, exclusive
// locking) holding the tables meta, done and shards. One connection behind
// a mutex serves the whole run and keeps the file locked until it is
// dropped, so a second batch on the same file fails at once.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "run_interfaces/state_store.h"
#include "util/result.h"

namespace vostrel {

class SqliteState final : public StateStore {
 public:
  struct Connection;  // the SQLite handle and its kept statements

  explicit SqliteState(std::unique_ptr<Connection> connection);
  ~SqliteState() override;
  SqliteState(const SqliteState&) = delete;
  SqliteState& operator=(const SqliteState&) = delete;

  std::string_view debug_name() const override { return "SqliteState"; }
  Result<bool> is_done(std::string_view source_path, std::string_view source_hash) override;
  Result<void> record_done(const std::vector<DoneRecord>& rows) override;
  Result<void> record_shard(std::string_view name, std::string_view file_hash,
                            const std::vector<DoneRecord>& rows) override;
  Result<void> publish_shard(std::string_view name) override;
  Result<std::vector<ShardRecord>> list_shards() override;
  Result<void> forget_shard(std::string_view name) override;
  Result<uint64_t> retain_done(uint64_t page_size, const Decide& decide) override;
  Result<uint64_t> count_done() override;

 private:
  std::unique_ptr<Connection> db_;
};

// Opens or creates the state file and checks it against the run:
//   - it cannot be opened or set up: "state: {sqlite error}";
//   - the tables cannot be created (held by another batch, not a database):
//     "state file {path} is in use or unreadable: {sqlite error}";
//   - another identity is stored: "state file {path} was created for a
//     different input, output or extraction settings; use a new state file";
//   - the same identity with completed rows and `resume` false: "state file
//     {path} already has {n} completed records; pass --resume to continue".
// A new file receives the identity and version "1".
Result<std::unique_ptr<SqliteState>> open_state_store(const std::filesystem::path& path,
                                                      std::string_view identity, bool resume);

}  // namespace vostrel
