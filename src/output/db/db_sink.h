#pragma once
// The database destination: result records become rows of a documents table
// and its "_chunks" table (schema.h), written in batches of a number of
// documents and bytes, one transaction a batch. A batch that fails for a
// transient reason (lost connection, busy database, deadlock) is tried again
// after a pause, on a new connection if need be; a failure that remains ends
// the run. After each committed batch the documents are recorded as done in
// the attached state store, so that a resumed run skips them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/db/dialect.h"
#include "output/db/write_mode.h"
#include "output/output_sink.h"
#include "run_interfaces/state_store.h"

namespace vostrel::output {

// The default of --db-batch-bytes, also what the extract command writes with.
inline constexpr uint64_t kDefaultDbBatchBytes = 64ull << 20;

struct DbRetryPolicy {
  // Tries of one batch in all, the first included.
  uint32_t attempts = 5;
  // Before the second try; doubled before each further one (0.2 + 0.4 + 0.8
  // + 1.6 s, so a restarting server has about three seconds).
  std::chrono::milliseconds first_pause{200};
};

class DbSink final : public OutputSink {
 public:
  // Use open_db_sink; tests hand in a dialect of their own. `label` is
  // db_target_label's text; a batch size of 0 is taken as 1.
  DbSink(std::unique_ptr<Dialect> dialect, std::string label, TableNames tables, DbWriteMode mode,
         uint64_t batch_documents);

  // Queues the record's rows and writes the batch once it holds its number of
  // documents or bytes. A record larger than the batch byte limit, or with a
  // row larger than the database takes, is not queued: it is counted as an
  // oversize skip and logged "db insert skipped". The boundaries are ignored.
  // Fails only when a batch written on the way fails (see flush).
  DocResult<void> write_record_with_payload(TargetRecord record, const std::optional<std::string>& state_source_hash,
                                            std::span<const uint64_t> archive_boundaries) override;
  // Writes the pending documents in one transaction; nothing when none are
  // pending. Error: "batch write failed after {} inserted / {} updated / {}
  // kept documents were committed: {cause}"; the batch's documents are then
  // neither counted nor recorded, and stay pending.
  DocResult<void> flush() override;
  DocResult<void> finish() override { return flush(); }
  // "{url with ****} · table={} · mode={}" with the four counters.
  std::optional<DestinationReport> destination_report() const override;

  // --db-batch-bytes. 0 fails with "DB batch byte limit must be >= 1"; a
  // pending batch above the new limit is written first.
  Result<void> set_batch_byte_limit(uint64_t bytes);
  // Done rows go here after each committed batch (only for records written
  // with a state source hash).
  void attach_state(std::shared_ptr<StateStore> state) { state_ = std::move(state); }
  void set_retry_policy(DbRetryPolicy policy) { retry_ = policy; }

  // Lent to the reconciliation of a resumed run.
  Dialect& dialect() { return *dialect_; }
  const TableNames& tables() const { return tables_; }
  DbWriteMode mode() const { return mode_; }
  uint64_t pending_documents() const { return pending_.size(); }

 private:
  struct Pending {
    DocumentRows rows;
    std::optional<DoneRecord> done;
  };

  DbResult<std::vector<RowOutcome>> write_with_retries(std::span<const DocumentRows> batch);

  std::unique_ptr<Dialect> dialect_;
  std::string label_;
  TableNames tables_;
  DbWriteMode mode_;
  uint64_t batch_documents_;
  uint64_t batch_bytes_ = kDefaultDbBatchBytes;
  DbRetryPolicy retry_;
  std::shared_ptr<StateStore> state_;
  std::vector<Pending> pending_;
  uint64_t pending_bytes_ = 0;
  uint64_t inserted_ = 0;
  uint64_t updated_ = 0;
  uint64_t kept_ = 0;
  uint64_t oversize_skipped_ = 0;
};

// Checks the table name (check_db_table_name, before anything else),
// connects, and prepares the table pair with `prepare_mode` (replace drops
// and recreates both; append and upsert check what exists and create what is
// missing). `mode` is the write mode as written, kept for the label and the
// writes. Errors never show the URL's password.
Result<std::unique_ptr<DbSink>> open_db_sink(std::string_view url, std::string_view table, DbWriteMode mode,
                                             uint64_t batch_documents, DbWriteMode prepare_mode);

}  // namespace vostrel::output
