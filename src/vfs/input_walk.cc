#include "vfs/input_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/files.h"
#include "platform/system_error.h"
#include "util/blake3.h"
#include "util/checked_math.h"
#include "util/path_names.h"
#include "util/utf8.h"
#include "vfs/open_input.h"

namespace vostrel {
namespace {

// The seen-path set is charged this much per key slot and once per set:
// a 16-byte key with the table's own overhead, rounded up.
constexpr uint64_t kSeenSlotBytes = 64;
constexpr uint64_t kSeenBaseBytes = 64;
constexpr uint64_t kSeenFirstCapacity = 3;

void emit_outcome(WalkState& state, std::string path, std::string message) {
  emit_input_entry(state, InputEntry::outcome(std::move(path), DocumentError::other(std::move(message))), {});
}

std::string errno_text(int code) { return platform::system_error_text(code); }

std::string join_path(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// One directory's entry names in listing order. A directory below the top is
// opened without following a link, so one swapped for a link after it was
// examined is not entered.
struct Listing {
  std::vector<std::string> names;
  size_t next = 0;
  std::string path;
};

bool read_listing(WalkState& state, const std::string& path, bool follow, Listing& out) {
  auto dir = platform::open_directory(path, follow);
  if (!dir.ok()) {
    emit_outcome(state, path, "read directory: " + errno_text(dir.error().code));
    return false;
  }
  auto listed = platform::read_directory(std::move(*dir));
  if (!listed.ok()) {
    emit_outcome(state, path, "read directory: " + errno_text(listed.error().code));
    return false;
  }
  out.path = path;
  out.names = std::move(listed->names);
  // A failed read cannot be resumed past; the names read so far are walked.
  if (listed->entry_error) emit_outcome(state, path, "directory entry: " + errno_text(listed->entry_error->code));
  return true;
}

void open_regular_file(WalkState& state, const std::string& path, const DiscoveryOptions& options,
                       LabelCounts& skips) {
  const std::string extension = lowercase_extension(path);
  if (is_binary_media_path(path)) {
    count_by_label(skips, extension);
    return;
  }
  state.current_input = path;
  const uint64_t held_before = state.held_bytes;
  try {
    open_input(path, extension, options, state, skips);
  } catch (...) {
    state.held_bytes = held_before;
    state.layer_ends.clear();
    emit_input_entry(state, InputEntry::outcome(path, DocumentError::native_parser_error("archive panic")), {});
  }
  state.reset_input();
}

// Steps 1 to 7 of one path; a directory's listing is returned for the caller
// to walk instead of being walked here, so that depth costs no stack.
std::optional<Listing> visit(WalkState& state, const std::string& path, bool top_level,
                             const DiscoveryOptions& options, LabelCounts& skips) {
  if (state.stopping()) return std::nullopt;
  if (!utf8::is_valid(path)) {
    emit_outcome(state, lossy_path_text(path), "invalid_path_encoding");
    return std::nullopt;
  }
  auto meta = platform::lstat_entry(path);
  if (!meta.ok()) {
    emit_outcome(state, path, "input metadata: " + meta.error().text());
    return std::nullopt;
  }
  struct stat st = *meta;
  const bool is_link = S_ISLNK(st.st_mode);
  if (is_link) {
    auto target = platform::stat_entry(path);
    if (!target.ok()) {
      emit_outcome(state, path, "input link: " + target.error().text());
      return std::nullopt;
    }
    st = *target;
    if (!top_level && S_ISDIR(st.st_mode)) {
      emit_outcome(state, path, "directory symbolic link not followed");
      return std::nullopt;
    }
  }
  if (S_ISDIR(st.st_mode)) {
    Listing listing;
    if (!read_listing(state, path, top_level, listing)) return std::nullopt;
    return listing;
  }
  if (S_ISREG(st.st_mode)) {
    open_regular_file(state, path, options, skips);
    return std::nullopt;
  }
  emit_outcome(state, path, "input is not a regular file or directory");
  return std::nullopt;
}

// Raises the seen-path set's reservation before the set grows to `capacity`,
// counting every input-budget byte the walk already holds, so that a request
// that could only fit once the walk's own bytes were free fails at once.
bool reserve_seen_capacity(WalkState& state, uint64_t capacity, uint64_t job_reserved) {
  const uint64_t target =
      saturating_add(kSeenSlotBytes * std::max(capacity, kSeenFirstCapacity), kSeenBaseBytes);
  const uint64_t other_held = saturating_add(state.held_bytes, job_reserved);
  if (!state.seen_reservation) {
    std::optional<ByteReservation> first = reserve_bytes(*state.budget, target, other_held);
    if (!first) return false;
    state.seen_reservation = std::move(first);
    return true;
  }
  return state.seen_reservation->grow(target, other_held);
}

}  // namespace

size_t WalkState::PathKeyHash::operator()(const PathKey& k) const {
  // The key is already a hash: its first bytes serve as the bucket hash.
  size_t h;
  std::memcpy(&h, k.data(), sizeof h);
  return h;
}

void WalkState::reset_input() {
  current_input.clear();
  std::unordered_set<PathKey, PathKeyHash>().swap(seen_paths);
  seen_capacity = 0;
  seen_reservation.reset();
  duplicate_reported = false;
  input_aborted = false;
  layer_ends.clear();
}

std::string lossy_path_text(std::string_view path) { return utf8::repair(path); }

void emit_input_entry(WalkState& state, InputEntry entry, std::optional<ByteReservation> reservation) {
  if (state.stopping()) return;  // entry and reservation are dropped here

  auto send = [&state](InputEntry e, std::optional<ByteReservation> r) {
    if (!state.sink(std::move(e), std::move(r), state.layer_ends)) state.sink_closed = true;
  };

  if (state.current_input.empty()) {
    send(std::move(entry), std::move(reservation));
    return;
  }
  if (entry.source_path == state.current_input) {
    const bool duplicate_outcome =
        entry.kind == InputEntry::Kind::kOutcome && entry.error.to_string() == "duplicate_source_path";
    if (duplicate_outcome) {
      if (state.duplicate_reported) return;
      state.duplicate_reported = true;
    }
    send(std::move(entry), std::move(reservation));
    return;
  }

  // A member of the current input: its virtual path must be new for this input.
  Blake3Hasher hasher;
  hasher.update(entry.source_path);
  const auto digest = hasher.finalize();
  WalkState::PathKey key;
  std::copy_n(digest.begin(), key.size(), key.begin());
  if (state.seen_paths.find(key) == state.seen_paths.end() && state.seen_paths.size() >= state.seen_capacity) {
    const uint64_t capacity = state.seen_capacity == 0 ? kSeenFirstCapacity : state.seen_capacity * 2;
    const uint64_t job_reserved = reservation ? reservation->amount() : 0;
    if (!reserve_seen_capacity(state, capacity, job_reserved)) {
      state.input_aborted = true;
      std::string where = state.duplicate_reported ? entry.source_path : state.current_input;
      // Sent past the stop check that input_aborted now makes hold.
      InputEntry limit = InputEntry::outcome(std::move(where), DocumentError(DocumentError::Kind::kSizeLimitExceeded));
      reservation.reset();
      if (!state.sink(std::move(limit), std::nullopt, state.layer_ends)) state.sink_closed = true;
      return;
    }
    state.seen_capacity = capacity;
    state.seen_paths.reserve(static_cast<size_t>(capacity));
  }
  if (!state.seen_paths.insert(key).second) {
    reservation.reset();
    if (state.duplicate_reported) return;
    state.duplicate_reported = true;
    send(InputEntry::outcome(state.current_input, DocumentError::other("duplicate_source_path")), std::nullopt);
    return;
  }
  send(std::move(entry), std::move(reservation));
}

LabelCounts walk_inputs(const std::string& input, const DiscoveryOptions& options,
                        std::shared_ptr<const std::atomic<bool>> stop, std::shared_ptr<MemoryBudget> budget,
                        uint64_t input_limit, JobSink sink) {
  WalkState state;
  state.stop = std::move(stop);
  state.budget = std::move(budget);
  state.input_limit = input_limit;
  state.sink = std::move(sink);
  LabelCounts skips;

  // Pending directories, innermost last: depth-first and pre-order without
  // recursion, holding only the names of the directories being walked.
  std::vector<Listing> stack;
  if (auto listing = visit(state, input, true, options, skips)) stack.push_back(std::move(*listing));
  while (!stack.empty()) {
    if (state.stopping()) break;
    Listing& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string child = join_path(top.path, top.names[top.next++]);
    if (auto listing = visit(state, child, false, options, skips)) stack.push_back(std::move(*listing));
  }
  state.reset_input();
  state.sink = nullptr;  // the input thread's sending end goes with it
  return skips;
}

}  // namespace vostrel
