/*
 * Takes one member's bytes from its stream and discards them, copies them to a spool file or
 * gathers them in memory. Each way returns a MemberContent with the number of bytes consumed,
 * which is filled in for failures too. Declared sizes are checked before anything is read, and
 * delivered sizes are checked against them afterwards. The stop state is tested before each
 * streamed read, and memory is reserved from the budget before it is allocated.
 */
#include "vfs/member_reading.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/files.h"
#include "platform/large_buffer.h"
#include "util/checked_math.h"
#include "vfs/zip_expansion.h"

namespace vostrel {
namespace {

MemberContent cancelled() { return MemberContent::outcome(DocumentError::other("input cancelled")); }
MemberContent truncated() { return MemberContent::outcome(DocumentError::other("input size changed or truncated")); }

}  // namespace

uint64_t walk_held_bytes(const WalkState& state) {
  // Saturates because a wrapped sum would make the walk appear to hold almost nothing.
  return saturating_add(state.held_bytes, state.seen_reserved_bytes());
}

MemberRead drain_member(ByteStream& data, uint64_t room, WalkState& state) {
  MemberRead out;
  // The one byte past `room` tells a member that just fits from one that is too long: with room
  // 10, up to 11 bytes are read, and the 11th means the limit was passed.
  const uint64_t cap = saturating_add(room, 1);
  char buf[kMemberReadPiece];
  while (out.bytes_read < cap) {
    if (state.stopping()) return {cancelled(), out.bytes_read};
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, cap - out.bytes_read));
    auto n = data.read({buf, want});
    if (!n.ok()) return {MemberContent::outcome(DocumentError::other(std::move(n).error())), out.bytes_read};
    if (*n == 0) break;
    out.bytes_read += *n;
  }
  if (out.bytes_read > room) out.content = MemberContent::size_limit();
  return out;
}

MemberRead spool_member(ByteStream& data, uint64_t declared, ContainerKind kind, uint64_t room,
                        const DiscoveryOptions& options, WalkState& state) {
  MemberRead out;
  if (declared > room) return {MemberContent::size_limit(), 0};
  std::optional<SpoolFile> file = SpoolFile::admit(options.spool, declared);
  if (!file) return {MemberContent::size_limit(), 0};
  if (auto err = file->create()) return {MemberContent::outcome(std::move(*err)), 0};

  std::vector<char> buf(kSpoolCopyPiece);
  for (;;) {
    if (state.stopping()) return {cancelled(), out.bytes_read};
    auto n = data.read(buf);
    if (!n.ok()) return {MemberContent::outcome(DocumentError::other(std::move(n).error())), out.bytes_read};
    if (*n == 0) break;
    out.bytes_read += *n;
    // Tested before the write, so the file never grows past the `declared` bytes that the spool
    // admitted.
    if (out.bytes_read > declared) return {MemberContent::size_limit(), out.bytes_read};
    if (auto written = platform::write_fully(file->fd(), std::string_view(buf.data(), *n)); !written.ok()) {
      return {MemberContent::outcome(spool_error(written.error().code)), out.bytes_read};
    }
  }
  if (out.bytes_read != declared) return {truncated(), out.bytes_read};
  // Copying left the file offset at the end; it goes back to the start before the file is handed
  // on.
  if (auto rewound = platform::rewind(file->fd()); !rewound.ok()) {
    return {MemberContent::outcome(spool_error(rewound.error().code)), out.bytes_read};
  }
  // Documents must fit in memory: an office package is not expanded.
  if (kind == ContainerKind::kZip && is_office_package_fd(file->fd())) {
    return {MemberContent::size_limit(), out.bytes_read};
  }
  out.content.kind = MemberContent::Kind::kSpooled;
  out.content.spool = std::move(file);
  out.content.container = kind;
  return out;
}

MemberRead read_member_to_memory(ByteStream& data, uint64_t declared, std::string_view path, uint64_t room,
                                 WalkState& state, zip::EntryReader* whole, uint64_t whole_extra) {
  const uint64_t limit = std::min(state.input_limit, room);
  // When both limits are UINT64_MAX the first test lets that value through, and `declared + 1`
  // would wrap to zero.
  if (declared > limit || declared == UINT64_MAX) return {MemberContent::size_limit(), 0};
  // The extra byte is room to notice an overrun. A member of 1000 bytes with a 20-byte path
  // reserves 1001 + 20 + 56 = 1077.
  uint64_t amount = declared + 1;
  for (uint64_t part : {uint64_t{path.size()}, kMemberJobOverhead}) {
    if (amount > UINT64_MAX - part) return {MemberContent::size_limit(), 0};
    amount += part;
  }
  std::optional<ByteReservation> reservation = reserve_bytes(*state.budget, amount, walk_held_bytes(state));
  if (!reservation) return {MemberContent::size_limit(), 0};

  MemberRead out;
  // If the budget refuses the larger amount, the reservation made above still covers the streaming
  // loop.
  if (whole && !state.stopping() && whole_extra <= UINT64_MAX - amount &&
      reservation->grow(amount + whole_extra, walk_held_bytes(state))) {
    std::optional<zip::ZipResult<std::string>> got;
    try {
      // An empty result falls through to that loop, which counts from zero and so needs the entry
      // to be still unread.
      got = whole->read_whole(declared);
    } catch (const std::bad_alloc&) {
      return {MemberContent::size_limit(), 0};
    }
    // The extra amount is needed only during the call; from here the job carries the same
    // reservation as a streamed one.
    reservation->shrink(amount);
    if (got) {
      if (!got->ok()) return {MemberContent::outcome(DocumentError::other(got->error().to_error())), whole->position()};
      out.bytes_read = (*got)->size();
      if (out.bytes_read != declared) return {truncated(), out.bytes_read};
      out.content.kind = MemberContent::Kind::kBytes;
      out.content.bytes = std::move(**got);
      out.content.reservation = std::move(reservation);
      return out;
    }
  }
  std::string bytes;
  // A failed allocation gives the same outcome as a refused reservation, so it ends this member's
  // read without an exception reaching the caller.
  try {
    platform::resize_large(bytes, static_cast<size_t>(declared) + 1);
  } catch (const std::bad_alloc&) {
    return {MemberContent::size_limit(), 0};
  }
  while (out.bytes_read <= declared) {
    if (state.stopping()) return {cancelled(), out.bytes_read};
    // For 10000 declared bytes in full pieces this asks for 8192, then 1809. If 1808 arrive, a
    // last request for one byte must return zero to confirm the end. No request reaches past the
    // buffer's declared + 1 bytes.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kMemberReadPiece, declared + 1 - out.bytes_read));
    auto n = data.read({bytes.data() + out.bytes_read, want});
    if (!n.ok()) return {MemberContent::outcome(DocumentError::other(std::move(n).error())), out.bytes_read};
    if (*n == 0) break;
    out.bytes_read += *n;
  }
  if (out.bytes_read > declared) return {MemberContent::size_limit(), out.bytes_read};
  if (out.bytes_read != declared) return {truncated(), out.bytes_read};
  // Drops the byte kept for noticing an overrun.
  bytes.resize(static_cast<size_t>(declared));
  out.content.kind = MemberContent::Kind::kBytes;
  out.content.bytes = std::move(bytes);
  out.content.reservation = std::move(reservation);
  return out;
}

std::optional<ContainerKind> spool_kind(uint64_t declared, std::string_view extension, std::string_view path,
                                        const DiscoveryOptions& options, const WalkState& state) {
  // A size equal to the input limit is left to the in-memory read, which accepts it: with a limit
  // of 100, only 101 bytes or more can spool.
  if (declared <= state.input_limit || !options.spool) return std::nullopt;
  return container_kind_by_name(extension, path);
}

}  // namespace vostrel
