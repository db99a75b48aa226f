/*
 * Turns each record into rows, gathers them in `pending_` and hands them to the dialect as one
 * batch when a document or byte limit is reached. The flush moves the rows out, writes them with
 * retries, and then either puts them back on failure or counts the outcomes and clears the queue.
 * Done records travel beside their rows and reach the state store only after the write has
 * succeeded. The caller must finish with a flush, since the destructor writes nothing.
 */
#include "output/db/db_sink.h"

#include <algorithm>
#include <thread>

#include "output/db/schema.h"
#include "output/db/table_name.h"
#include "output/db/url_label.h"
#include "platform/log.h"
#include "util/checked_math.h"
#include "util/json_writer.h"

namespace vostrel::output {
namespace {

constexpr std::string_view kLogTarget = "vostrel::output::db";

std::string n(uint64_t v) { return std::to_string(v); }

}  // namespace

DbSink::DbSink(std::unique_ptr<Dialect> dialect, std::string label, TableNames tables, DbWriteMode mode,
               uint64_t batch_documents)
    : dialect_(std::move(dialect)),
      label_(std::move(label)),
      tables_(std::move(tables)),
      mode_(mode),
      batch_documents_(batch_documents == 0 ? 1 : batch_documents) {}

DocResult<void> DbSink::write_record_with_payload(TargetRecord record,
                                                  const std::optional<std::string>& state_source_hash,
                                                  std::span<const uint64_t>) {
  // The done row needs only the manifest and the text hash, taken before the record is consumed.
  std::optional<DoneRecord> done;
  // Without a state store or a source hash the document is written but never recorded as done.
  if (state_ && state_source_hash) {
    const Manifest& m = record.manifest;
    const bool target_error =
        std::any_of(m.targets.begin(), m.targets.end(), [](const auto& t) { return t.second.error.has_value(); });
    // The last field is true only if the manifest did not fail and no target carries an error.
    done = DoneRecord{m.source_path, *state_source_hash, record.text ? record.text->text_blake3 : std::string(),
                      m.status != "failed" && !target_error};
  }
  DocumentRows rows = document_rows(std::move(record));
  const uint64_t row_limit = dialect_->max_row_bytes();
  // Checked before queuing, so one oversized record cannot make a whole batch fail. It returns
  // success, and its done record is dropped with it.
  if (rows.bytes > batch_bytes_ || rows.largest_row_bytes > row_limit) {
    ++oversize_skipped_;
    const bool batch = rows.bytes > batch_bytes_;
    VOSTREL_LOG(log::Level::kWarn, kLogTarget,
                "db insert skipped: " + escape_control_chars(rows.source_path) + ": " +
                    (batch ? "record of " + n(rows.bytes) + " bytes exceeds the batch limit of " + n(batch_bytes_)
                           : "row of " + n(rows.largest_row_bytes) + " bytes exceeds the " +
                                 std::string(dialect_->name()) + " limit of " + n(row_limit)) +
                    " bytes");
    return {};
  }
  // With a limit of 64 MiB and 60 pending, a record of 10 is queued only after the 60 are written.
  // A record of 4 still joins, and the check below then writes the full 64 at once. The saturating
  // sum keeps a huge size from wrapping round to a small one.
  if (!pending_.empty() && saturating_add(pending_bytes_, rows.bytes) > batch_bytes_)
    VOSTREL_TRY(flush());

  Pending p;
  p.done = std::move(done);
  pending_bytes_ = saturating_add(pending_bytes_, rows.bytes);
  p.rows = std::move(rows);
  pending_.push_back(std::move(p));
  if (pending_.size() >= batch_documents_ || pending_bytes_ >= batch_bytes_) return flush();
  return {};
}

DbResult<std::vector<RowOutcome>> DbSink::write_with_retries(std::span<const DocumentRows> batch) {
  std::chrono::milliseconds pause = retry_.first_pause;
  // A policy of 0 attempts still writes once.
  const uint32_t attempts = std::max<uint32_t>(retry_.attempts, 1);
  for (uint32_t attempt = 1;; ++attempt) {
    auto written = dialect_->write_batch(tables_, mode_, batch);
    // A permanent error returns at once, since the same batch would fail again.
    if (written.ok() || !written.error().transient || attempt >= attempts) return written;
    VOSTREL_LOG(log::Level::kWarn, kLogTarget,
                "db batch write failed (" + written.error().message + "); retrying in " + n(pause.count()) +
                    " ms (attempt " + n(attempt + 1) + " of " + n(attempts) + ")");
    std::this_thread::sleep_for(pause);
    pause *= 2;
    // A failed reconnect uses up this try; the next one reconnects again.
    for (; attempt < attempts; ++attempt) {
      auto reconnected = dialect_->reconnect();
      if (reconnected.ok()) break;
      if (!reconnected.error().transient) return unexpected(std::move(reconnected).error());
      // No try is left for a write after another reconnect, so the reconnect error is what the
      // caller sees.
      if (attempt + 1 >= attempts) return unexpected(std::move(reconnected).error());
      VOSTREL_LOG(log::Level::kWarn, kLogTarget,
                  "db reconnect failed (" + reconnected.error().message + "); retrying in " + n(pause.count()) +
                      " ms (attempt " + n(attempt + 2) + " of " + n(attempts) + ")");
      std::this_thread::sleep_for(pause);
      pause *= 2;
    }
  }
}

DocResult<void> DbSink::flush() {
  if (pending_.empty()) return {};
  std::vector<DocumentRows> batch;
  batch.reserve(pending_.size());
  // The dialect takes one contiguous span of rows, so they are moved out of the entries, while the
  // done records stay behind at the same index.
  for (Pending& p : pending_) batch.push_back(std::move(p.rows));
  auto written = write_with_retries(batch);
  if (!written.ok()) {
    // Kept pending with their rows, so that a later flush can try again.
    for (size_t i = 0; i < batch.size(); ++i) pending_[i].rows = std::move(batch[i]);
    return unexpected(DocumentError::other("batch write failed after " + n(inserted_) + " inserted / " +
                                           n(updated_) + " updated / " + n(kept_) +
                                           " kept documents were committed: " + written.error().message));
  }
  std::vector<DoneRecord> done;
  // Relies on one outcome for each document, in batch order, as `i` also picks the pending entry.
  for (size_t i = 0; i < written->size(); ++i) {
    switch ((*written)[i]) {
      case RowOutcome::kInserted: ++inserted_; break;
      case RowOutcome::kUpdated: ++updated_; break;
      case RowOutcome::kKept: ++kept_; break;
    }
    if (pending_[i].done) done.push_back(std::move(*pending_[i].done));
  }
  pending_.clear();
  pending_bytes_ = 0;
  // Recorded after the write, so that the state does not name a document the database lacks. If
  // recording fails, the queue is already cleared and the counters stand, so a later flush does
  // not write these rows again.
  if (state_ && !done.empty()) {
    if (auto recorded = state_->record_done(done); !recorded.ok()) {
      return unexpected(DocumentError::other(recorded.error().message()));
    }
  }
  return {};
}

std::optional<DestinationReport> DbSink::destination_report() const {
  DestinationReport r;
  r.label = label_;
  r.inserted = inserted_;
  r.updated = updated_;
  r.kept = kept_;
  r.oversize_skipped = oversize_skipped_;
  r.path_conflicts = 0;
  return r;
}

Result<void> DbSink::set_batch_byte_limit(uint64_t bytes) {
  if (bytes == 0) return make_error("DB batch byte limit must be >= 1");
  // The new limit stays in force even if the flush below fails.
  batch_bytes_ = bytes;
  if (pending_bytes_ > batch_bytes_) {
    if (auto flushed = flush(); !flushed.ok()) return make_error(flushed.error().to_string());
  }
  return {};
}

Result<std::unique_ptr<DbSink>> open_db_sink(std::string_view url, std::string_view table, DbWriteMode mode,
                                             uint64_t batch_documents, DbWriteMode prepare_mode) {
  VOSTREL_TRY(check_db_table_name(table));
  auto dialect = connect_dialect(url);
  if (!dialect.ok()) return make_error(std::move(dialect).error().message);
  const TableNames tables = table_names(table);
  // The two modes are separate: a caller can prepare with append to keep existing tables while the
  // label and the batches use another `mode`.
  if (auto prepared = (*dialect)->prepare_tables(tables, prepare_mode); !prepared.ok()) {
    return make_error(std::move(prepared).error().message);
  }
  return std::make_unique<DbSink>(std::move(dialect).value(), db_target_label(url, table, mode), tables, mode,
                                  batch_documents);
}

}  // namespace vostrel::output
