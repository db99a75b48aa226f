/*
 * Walks one TAR stream entry by entry and sorts its file members into outcomes, skip counts, bytes
 * for dispatch and nested expansions. The reader pulls through a limiter whose allowance is set
 * twice per turn, once for reaching the next header and once for the member's data. What the steps
 * consume goes into expanded_total, which is passed by reference into nested archives so that they
 * share one max_size. A spooled TAR comes back into the same loop one level deeper.
 */
#include "vfs/tar_expansion.h"

#include <algorithm>
#include <unordered_set>

#include "platform/files.h"
#include "platform/system_error.h"
#include "util/blake3.h"
#include "util/checked_math.h"
#include "util/path_names.h"
#include "vfs/member_dispatch.h"
#include "vfs/member_names.h"
#include "vfs/member_reading.h"
#include "vfs/tar_reader.h"
#include "vfs/zip_expansion.h"

namespace vostrel {
namespace {

// The archive-local path set is charged as the walk's seen-path set is.
constexpr uint64_t kSlotBytes = 64;
constexpr uint64_t kBaseBytes = 64;
constexpr uint64_t kFirstCapacity = 3;
// A sparse member whose map and headers take more than this is refused.
constexpr uint64_t kSparseStepLimit = 65536;
constexpr uint64_t kBlock = 512;

void emit(WalkState& state, const std::string& path, DocumentError error) {
  emit_input_entry(state, InputEntry::outcome(path, std::move(error)), {});
}
DocumentError size_limit() { return DocumentError(DocumentError::Kind::kSizeLimitExceeded); }

// Member paths already seen in this archive, with the reservation that pays
// for the set; its growth counts in the walk's held bytes.
class LocalPathSet {
 public:
  enum class Insert { kNew, kPresent, kNoRoom };

  // Tells whether a path is new, keeping a fixed-size prefix of its BLAKE3 digest instead of the
  // text, so a long path costs no more than a short one. On kNoRoom the path is not recorded.
  Insert insert(std::string_view path, WalkState& state) {
    Blake3Hasher hasher;
    hasher.update(path);
    const auto digest = hasher.finalize();
    WalkState::PathKey key;
    std::copy_n(digest.begin(), key.size(), key.begin());
    if (keys_.count(key) != 0) return Insert::kPresent;
    // Room is paid for before the table grows. Capacity goes 3, 6, 12, so the first target is 64 *
    // 3 + 64 = 256 bytes and the second 448.
    if (keys_.size() >= capacity_) {
      const uint64_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
      const uint64_t target =
          saturating_add(kSlotBytes * std::max(capacity, kFirstCapacity), kBaseBytes);
      const uint64_t before = reservation_ ? reservation_->amount() : 0;
      // What the walk holds besides this set's own reservation.
      const uint64_t others = walk_held_bytes(state) - std::min(walk_held_bytes(state), before);
      if (!reservation_) {
        reservation_ = reserve_bytes(*state.budget, target, others);
        if (!reservation_) return Insert::kNoRoom;
      } else if (!reservation_->grow(target, others)) {
        return Insert::kNoRoom;
      }
      // Adds just the growth, as the earlier amount is in held_bytes already.
      state.held_bytes = saturating_add(state.held_bytes, reservation_->amount() - before);
      capacity_ = capacity;
      keys_.reserve(static_cast<size_t>(capacity));
    }
    keys_.insert(key);
    return Insert::kNew;
  }

 private:
  std::unordered_set<WalkState::PathKey, WalkState::PathKeyHash> keys_;
  uint64_t capacity_ = 0;
  std::optional<ByteReservation> reservation_;
};

// The current entry's data as a stream for member reading.
class EntryData final : public ByteStream {
 public:
  explicit EntryData(TarReader& reader) : reader_(reader) {}
  Result<size_t> read(std::span<char> out) override { return reader_.read_data(out); }

 private:
  TarReader& reader_;
};

}  // namespace

void expand_tar(std::unique_ptr<ByteStream> stream, const std::string& path, uint64_t depth,
                const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state, LabelCounts& skips) {
  TarReadLimit limit;
  LimitedTarReader limited(std::move(stream), limit);
  TarReader reader(limited);
  LocalPathSet seen;
  uint64_t carry = 0;
  uint64_t index = 0;
  bool duplicate_reported = false;
  const auto room = [&] { return expanded_total > options.max_size ? 0 : options.max_size - expanded_total; };

  for (;;) {
    if (state.stopping()) return;
    const uint64_t start = limit.consumed;
    // Bytes that a step needs when no data is left to skip: the padding up to the next block and
    // one header. After a 512-byte header and 700 bytes of data, start is 1212, so pad is 324 +
    // 512 = 836.
    const uint64_t pad = ((kBlock - start % kBlock) % kBlock) + kBlock;
    // The allowance covers the unread data of the previous entry (carry), which next() has to
    // skip, and long names or maps up to the input limit, but not more than max_size has left.
    limit.remaining =
        saturating_add(std::min(saturating_add(state.input_limit, carry), room()), pad);
    limit.exceeded = false;
    auto next = reader.next();
    // Skipped data counts as expanded. If those 700 bytes were left unread, start is 512 and pad
    // 512; next() pulls 700 + 324 + 512 = 1536, so 1024 are charged.
    const uint64_t step_bytes = limit.consumed - start > pad ? limit.consumed - start - pad : 0;
    expanded_total = saturating_add(expanded_total, step_bytes);
    // Tested before next.ok(), because a spent allowance also comes back as a read error and would
    // be reported as a broken entry.
    if (expanded_total > options.max_size || limit.exceeded) return emit(state, path, size_limit());
    limit.remaining = room();
    if (!next.ok()) {
      return emit(state, path + "/<entry " + std::to_string(index) + ">",
                  DocumentError::other("tar entry read: " + next.error().message()));
    }
    if (!*next) return;
    ++index;
    const TarEntry& entry = **next;
    // Holds for the branches below that leave the data unread; a member that is read replaces it
    // with what is left.
    carry = entry.stored_size;
    const bool member = entry.type == '0' || entry.type == '\0' || entry.type == '7' || entry.type == 'S';
    if (!member) continue;

    const std::optional<std::string> name = decode_tar_member_name(entry.raw_name);
    if (!name) {
      emit(state, path + "/" + escape_non_utf8_name(entry.raw_name), DocumentError::other("invalid_path_encoding"));
      continue;
    }
    std::string member_path = path + "/" + *name;

    switch (seen.insert(member_path, state)) {
      case LocalPathSet::Insert::kNoRoom:
        return emit(state, path, size_limit());
      case LocalPathSet::Insert::kPresent:
        if (!duplicate_reported) {
          duplicate_reported = true;
          emit(state, path, DocumentError::other("duplicate_source_path"));
        }
        continue;
      case LocalPathSet::Insert::kNew:
        break;
    }
    if (entry.sparse && step_bytes > kSparseStepLimit) {
      emit(state, member_path, size_limit());
      continue;
    }
    // A sparse member can be large in data_size but small in stored_size. When the stored bytes do
    // not fit either, skipping them would pass max_size too, so the archive ends here.
    if (entry.data_size > room()) {
      emit(state, member_path, size_limit());
      if (entry.stored_size > room()) return;
      continue;
    }

    EntryData data(reader);
    const std::string extension = lowercase_extension(member_path);
    MemberRead read;
    if (is_binary_media_path(member_path)) {
      read = drain_member(data, room(), state);
    } else if (auto kind = spool_kind(entry.data_size, extension, member_path, options, state)) {
      read = spool_member(data, entry.data_size, *kind, room(), options, state);
    } else {
      read = read_member_to_memory(data, entry.data_size, member_path, room(), state);
    }
    carry = reader.unread_stored();
    // The extra 1 stands for the byte the limiter probed past the allowance: a member that used
    // all of room() would otherwise bring the total to max_size exactly and not over it.
    expanded_total =
        saturating_add(expanded_total, saturating_add(read.bytes_read, limit.exceeded ? 1 : 0));
    if (expanded_total > options.max_size || limit.exceeded) {
      emit(state, member_path, size_limit());
      // Once the total is over max_size, the next turn ends with an outcome for the archive
      // itself, unless the run is stopping.
      continue;
    }
    MemberContent& content = read.content;
    switch (content.kind) {
      case MemberContent::Kind::kOutcome:
        emit(state, member_path, std::move(content.error));
        break;
      case MemberContent::Kind::kSkipped:
        count_by_label(skips, extension);
        break;
      case MemberContent::Kind::kSpooled:
        state.layer_ends.push_back(member_path.size());
        if (content.container == ContainerKind::kZip) {
          expand_spool_zip(std::move(*content.spool), member_path, depth + 1, options, expanded_total, state, skips);
        } else {
          expand_spool_tar(std::move(*content.spool), member_path, depth + 1, content.container, options,
                           expanded_total, state, skips);
        }
        state.layer_ends.pop_back();
        break;
      case MemberContent::Kind::kBytes:
        dispatch_member(extension, std::move(content.bytes), std::move(*content.reservation), std::move(member_path),
                        depth + 1, options, expanded_total, state, skips);
        break;
    }
  }
}

namespace {

// Reads a spool file through its descriptor; owns the spool file, so that
// dropping the stream releases it.
class SpoolStream final : public ByteStream {
 public:
  explicit SpoolStream(SpoolFile spool) : spool_(std::move(spool)) {}
  Result<size_t> read(std::span<char> out) override {
    auto n = platform::read_some(spool_.fd(), out.data(), out.size());
    if (!n.ok()) return make_error("spool: " + n.error().text());
    return *n;
  }

 private:
  SpoolFile spool_;
};

}  // namespace

void expand_spool_tar(SpoolFile spool, const std::string& path, uint64_t depth, ContainerKind kind,
                      const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state,
                      LabelCounts& skips) {
  if (!depth_allowed(depth, options)) {
    return emit(state, path, DocumentError(DocumentError::Kind::kDepthLimitExceeded));
  }
  // expand_tar adds its path set to held_bytes and does not take it off, although the reservation
  // ends with that call; restoring the old value does.
  const uint64_t held_before = state.held_bytes;
  expand_tar(make_tar_stream(kind, std::make_unique<SpoolStream>(std::move(spool))), path, depth, options,
             expanded_total, state, skips);
  state.held_bytes = held_before;
}

}  // namespace vostrel
