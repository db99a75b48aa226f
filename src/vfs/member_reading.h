#pragma once
// Taking one member's bytes out of an archive: drained (skipped kinds),
// copied to a spool file (containers too large for memory), or read into
// memory against the input budget. Every read stops one byte past its limit,
// so a member that expands without end costs at most its limit plus one.

#include <cstdint>
#include <optional>
#include <string>

#include "budget/memory_budget.h"
#include "container/zip/entry_reader.h"
#include "document/document.h"
#include "vfs/byte_streams.h"
#include "vfs/discovery_options.h"
#include "vfs/input_kinds.h"
#include "vfs/input_walk.h"
#include "vfs/spool_file.h"

namespace vostrel {

// Drain reads and in-memory reads go in pieces of this size, with the stop
// conditions tested before each.
inline constexpr size_t kMemberReadPiece = 8192;
// Spool copies go in pieces of this size.
inline constexpr size_t kSpoolCopyPiece = 65536;
// Besides its path and bytes, a job costs about this much to hold.
inline constexpr uint64_t kMemberJobOverhead = 56;

struct MemberContent {
  enum class Kind { kOutcome, kSkipped, kBytes, kSpooled };
  Kind kind = Kind::kSkipped;
  DocumentError error;                          // kOutcome
  std::string bytes;                            // kBytes
  std::optional<ByteReservation> reservation;   // kBytes
  std::optional<SpoolFile> spool;               // kSpooled
  ContainerKind container = ContainerKind::kZip;  // kSpooled

  static MemberContent outcome(DocumentError e) {
    MemberContent c;
    c.kind = Kind::kOutcome;
    c.error = std::move(e);
    return c;
  }
  static MemberContent size_limit() { return outcome(DocumentError(DocumentError::Kind::kSizeLimitExceeded)); }
};

struct MemberRead {
  MemberContent content;
  uint64_t bytes_read = 0;  // also when the read failed part-way
};

// Every budget request of discovery counts what the walk already holds.
uint64_t walk_held_bytes(const WalkState& state);

// Reads and discards at most `room` + 1 bytes: Skipped, or SizeLimitExceeded
// past `room`, Other "input cancelled" on a stop, Other with a read error's text.
MemberRead drain_member(ByteStream& data, uint64_t room, WalkState& state);

// Copies a member of `declared` bytes to a new spool file. SizeLimitExceeded
// when it passes `room` or the spool's free bytes (nothing is written), when
// it delivers more than declared, or when a ZIP turns out to be an office
// package; Other "input size changed or truncated" when it delivers fewer;
// the spool error when the file cannot be made, written or rewound.
MemberRead spool_member(ByteStream& data, uint64_t declared, ContainerKind kind, uint64_t room,
                        const DiscoveryOptions& options, WalkState& state);

// Reads a member of `declared` bytes into memory, reserving declared + 1 +
// path length + 56 bytes first. SizeLimitExceeded when `declared` passes
// min(input limit, `room`), the reservation is refused, or more arrives;
// Other "input size changed or truncated" when less arrives.
// `whole`, when given, is the ZIP entry `data` reads: it is first asked for
// all its bytes at once (the reservation grown by `whole_extra`, what that
// read holds beside them, while it runs); where it cannot, `data` streams,
// and either way the outcome is the same.
MemberRead read_member_to_memory(ByteStream& data, uint64_t declared, std::string_view path, uint64_t room,
                                 WalkState& state, zip::EntryReader* whole = nullptr, uint64_t whole_extra = 0);

// The spool test of both expansions: larger than the input limit, a spool
// configured, and a container by name.
std::optional<ContainerKind> spool_kind(uint64_t declared, std::string_view extension, std::string_view path,
                                        const DiscoveryOptions& options, const WalkState& state);

}  // namespace vostrel
