#pragma once
// Where a run's results go. The batch writer hands a sink one record after
// another, asks it to hand what it holds to the destination (flush), ends it
// once (finish) and reads its report. A sink is used by one thread at a
// time; one dropped without finish publishes nothing.
//
// An interface only, so that the batch pipeline can drive any sink without
// linking the writers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "document/document.h"
#include "document/records.h"
#include "run_interfaces/destination_report.h"

namespace vostrel::output {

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
  // Success: every record written before has reached the destination.
  virtual DocResult<void> flush() = 0;
  virtual DocResult<void> finish() = 0;
  // None when the sink has nothing to report (the JSONL layout).
  virtual std::optional<DestinationReport> destination_report() const = 0;
};

}  // namespace vostrel::output
