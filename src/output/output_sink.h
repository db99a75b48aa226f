#pragma once
// Where a run's results go. The batch writer hands a sink one record after
// another, asks it to hand what it holds to the destination (flush), ends it
// once (finish) and reads its report. A sink is used by one thread at a
// time, except prepare_record; one dropped without finish publishes nothing.
//
// An interface only, so that the batch pipeline can drive any sink without
// linking the writers.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "document/document.h"
#include "document/records.h"
#include "run_interfaces/destination_report.h"

namespace vostrel::output {

// A record in the form one sink writes it, made by that sink's
// prepare_record and written by its write_prepared.
class PreparedRecord {
 public:
  virtual ~PreparedRecord() = default;
};

// A record kept as it is: what sinks that write records themselves prepare.
struct WholeRecord final : PreparedRecord {
  WholeRecord(TargetRecord r, std::optional<std::string> hash, std::vector<uint64_t> boundaries)
      : record(std::move(r)), state_source_hash(std::move(hash)), archive_boundaries(std::move(boundaries)) {}
  TargetRecord record;
  std::optional<std::string> state_source_hash;
  std::vector<uint64_t> archive_boundaries;
};

class OutputSink {
 public:
  virtual ~OutputSink() = default;

  // `state_source_hash` is the input's source hash, given only when a state
  // file is open; `archive_boundaries` are the offsets in the record's source
  // path at which the paths of enclosing archives end.
  virtual DocResult<void> write_record_with_payload(TargetRecord record,
                                                    const std::optional<std::string>& state_source_hash,
                                                    std::span<const uint64_t> archive_boundaries) = 0;
  DocResult<void> write_record(TargetRecord record, const std::optional<std::string>& state_source_hash) {
    return write_record_with_payload(std::move(record), state_source_hash, {});
  }

  // The record turned into what write_prepared of this sink writes. May run
  // on any thread, at the same time as other prepare_record calls and any
  // other call on the sink: the batch runs it on the worker that built the
  // record, so that serialising and freeing a record's many pieces stay off
  // the writer thread. The default keeps the record whole.
  virtual std::unique_ptr<PreparedRecord> prepare_record(TargetRecord record,
                                                         std::optional<std::string> state_source_hash,
                                                         std::vector<uint64_t> archive_boundaries) const {
    return std::make_unique<WholeRecord>(std::move(record), std::move(state_source_hash),
                                         std::move(archive_boundaries));
  }
  // Writes a record that prepare_record of this sink made, exactly as
  // write_record_with_payload writes the record it came from.
  virtual DocResult<void> write_prepared(std::unique_ptr<PreparedRecord> prepared) {
    auto* whole = dynamic_cast<WholeRecord*>(prepared.get());
    if (whole == nullptr) return unexpected(DocumentError::other("prepared record of another sink"));
    return write_record_with_payload(std::move(whole->record), whole->state_source_hash, whole->archive_boundaries);
  }

  // Success: every record written before has reached the destination.
  virtual DocResult<void> flush() = 0;
  virtual DocResult<void> finish() = 0;
  // None when the sink has nothing to report (the JSONL layout).
  virtual std::optional<DestinationReport> destination_report() const = 0;
};

}  // namespace vostrel::output
