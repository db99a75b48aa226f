#pragma once
// The input walk: the body of a batch's input thread. It walks the --input
// path depth-first, hands every regular file that is not skipped by name to
// open_input, and owns the single door through which every discovered
// document and every per-input failure leaves discovery (emit_input_entry).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "budget/memory_budget.h"
#include "vfs/discovery_options.h"
#include "vfs/input_entry.h"
#include "vfs/label_counts.h"

namespace vostrel {

// The state of one walk. The per-input part (current_input, layer_ends,
// seen_paths with its reservation, duplicate_reported, input_aborted) is
// reset after every regular file, so duplicate detection spans exactly one
// top-level file with all its members.
struct WalkState {
  using PathKey = std::array<unsigned char, 16>;
  struct PathKeyHash {
    size_t operator()(const PathKey& k) const;
  };

  std::shared_ptr<const std::atomic<bool>> stop;
  std::shared_ptr<MemoryBudget> budget;  // the run's input budget
  uint64_t input_limit = 0;              // the largest input read into memory
  JobSink sink;

  std::string current_input;        // the regular file being opened; empty between files
  std::vector<uint64_t> layer_ends; // lengths of enclosing container paths, outermost first
  std::unordered_set<PathKey, PathKeyHash> seen_paths;
  uint64_t seen_capacity = 0;       // keys the set may hold before its reservation grows
  std::optional<ByteReservation> seen_reservation;
  uint64_t held_bytes = 0;          // input budget held for containers expanded from memory
  bool sink_closed = false;         // never cleared
  bool duplicate_reported = false;
  bool input_aborted = false;

  bool stopping() const { return sink_closed || input_aborted || (stop && stop->load()); }
  uint64_t seen_reserved_bytes() const { return seen_reservation ? seen_reservation->amount() : 0; }
  void reset_input();
};

// Walks `input` (a file or a directory, as the command line gives it) and
// returns the counts of the files skipped by name, by lower-case extension.
// Never fails: every problem with one path becomes an outcome entry. Ends
// early, dropping whatever is offered afterwards, when the stop flag is set
// or the sink refuses an entry.
//
// Directory rules: entries in the order the system lists them, each walked
// at once (pre-order); a link to a directory below the top level is not
// followed ("directory symbolic link not followed"); links to files are;
// only regular files are opened (FIFOs, sockets and devices get "input is
// not a regular file or directory", so none can block the walk).
LabelCounts walk_inputs(const std::string& input, const DiscoveryOptions& options,
                        std::shared_ptr<const std::atomic<bool>> stop, std::shared_ptr<MemoryBudget> budget,
                        uint64_t input_limit, JobSink sink);

// The only way an entry leaves discovery. Ownership of the entry and of the
// reservation passes in every case: it is sent, or dropped with the
// reservation released (when the walk is stopping, or for a duplicate
// member path of the current input, which gives one "duplicate_source_path"
// outcome per input).
void emit_input_entry(WalkState& state, InputEntry entry, std::optional<ByteReservation> reservation);

// For a path text that is not valid UTF-8: the same text with every invalid
// sequence replaced by U+FFFD.
std::string lossy_path_text(std::string_view path);

}  // namespace vostrel
