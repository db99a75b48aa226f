#include "vfs/open_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "engine/detect.h"
#include "platform/files.h"
#include "platform/large_buffer.h"
#include "platform/panic_hook.h"
#include "platform/system_error.h"
#include "vfs/archive_expansion.h"
#include "vfs/archive_names.h"

namespace vostrel {
namespace {

// Documents are read in pieces of this size, with the stop flag checked
// before each, so a stop ends even a large read promptly.
constexpr size_t kReadPieceBytes = 8192;
// Besides its path and bytes, a job costs about this much to hold.
constexpr uint64_t kJobOverheadBytes = 56;

void emit_other(WalkState& state, const std::string& path, std::string message) {
  emit_input_entry(state, InputEntry::outcome(path, DocumentError::other(std::move(message))), {});
}

void emit_size_limit(WalkState& state, const std::string& path) {
  emit_input_entry(state, InputEntry::outcome(path, DocumentError(DocumentError::Kind::kSizeLimitExceeded)), {});
}

// Reads the whole file (already at its start) against the input budget and
// classifies the bytes.
void read_whole(platform::UniqueFd file, uint64_t size, const std::string& path, const std::string& extension,
                const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state, LabelCounts& skips,
                std::optional<engine::ZipDirectorySearch> zip_search) {
  if (size > state.input_limit) return emit_size_limit(state, path);
  const std::optional<uint64_t> amount = read_reservation_bytes(path, size);
  if (!amount) return emit_size_limit(state, path);
  std::optional<ByteReservation> reservation =
      reserve_bytes(*state.budget, *amount, state.held_bytes + state.seen_reserved_bytes());
  if (!reservation) return emit_size_limit(state, path);

  std::string bytes;
  try {
    platform::resize_large(bytes, static_cast<size_t>(size) + 1);
  } catch (const std::bad_alloc&) {
    return emit_size_limit(state, path);
  }
  uint64_t total = 0;
  while (total <= size) {
    if (state.stopping()) return emit_other(state, path, "input cancelled");
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadPieceBytes, size + 1 - total));
    auto n = platform::read_some(file.get(), bytes.data() + total, want);
    if (!n.ok()) return emit_other(state, path, n.error().text());
    if (*n == 0) break;
    total += *n;
  }
  (void)file.close();
  if (total > size) return emit_size_limit(state, path);
  if (total != size) return emit_other(state, path, "input size changed or truncated");
  bytes.resize(static_cast<size_t>(size));

  // The file's own end-record search, when made, is the bytes' too.
  engine::ZipDirectoryMemo zip_dir = zip_search ? engine::ZipDirectoryMemo(bytes, std::move(*zip_search))
                                                : engine::ZipDirectoryMemo(bytes);
  if (is_document_extension(extension) || engine::detect_format(bytes, zip_dir).has_value()) {
    emit_input_entry(state, InputEntry::document(path, std::move(bytes), size), std::move(reservation));
    return;
  }
  const std::optional<ContainerKind> kind = sniff_container(extension, bytes);
  if (!kind) {
    if (is_archive_extension(extension)) {
      emit_input_entry(state, InputEntry::document(path, std::move(bytes), size), std::move(reservation));
    } else {
      count_by_label(skips, extension);
    }
    return;
  }
  // The container's own bytes stay held while its members are reserved.
  const uint64_t held_before = state.held_bytes;
  state.held_bytes += reservation->amount();
  state.layer_ends.push_back(path.size());
  expand_archive_bytes(bytes, *kind, path, 0, options, expanded_total, state, skips,
                       *kind == ContainerKind::kZip ? &zip_dir.search() : nullptr);
  state.layer_ends.pop_back();
  state.held_bytes = held_before;
}

}  // namespace

std::optional<uint64_t> read_reservation_bytes(std::string_view path, uint64_t size) {
  uint64_t total = path.size();
  for (uint64_t part : {size, uint64_t{1}, kJobOverheadBytes}) {
    if (total > UINT64_MAX - part) return std::nullopt;
    total += part;
  }
  return total;
}

void open_input(const std::string& path, const std::string& extension, const DiscoveryOptions& options,
                WalkState& state, LabelCounts& skips) {
  const platform::BackendCallScope depth;
  uint64_t expanded_total = 0;

  auto opened = platform::open_file(path, {.non_blocking = true});
  if (!opened.ok()) return emit_other(state, path, "open input: " + opened.error().text());
  platform::UniqueFd file = std::move(*opened);

  auto st = platform::stat_fd(file.get());
  if (!st.ok()) return emit_other(state, path, "input metadata: " + st.error().text());
  // The walk saw a regular file; anything else now was swapped in meanwhile.
  if (!S_ISREG(st->st_mode)) return emit_other(state, path, "input is not a regular file");
  const uint64_t size = st->st_size < 0 ? 0 : static_cast<uint64_t>(st->st_size);

  const std::optional<ContainerKind> by_name = container_kind_by_name(extension, path);
  // One end-record search serves the office test, the expansion and the
  // format test of a .zip file.
  std::optional<engine::ZipDirectorySearch> zip_search;
  if (by_name == ContainerKind::kZip) zip_search = search_zip_directory_file(file.get());
  if (by_name && !(zip_search && is_office_package_file(file.get(), *zip_search))) {
    state.layer_ends.push_back(path.size());
    const uint64_t held_before = state.held_bytes;
    expand_archive_file(std::move(file), *by_name, path, 0, options, expanded_total, state, skips,
                        zip_search ? &*zip_search : nullptr);
    state.held_bytes = held_before;
    state.layer_ends.pop_back();
    return;
  }

  if (auto rewound = platform::rewind(file.get()); !rewound.ok()) {
    return emit_other(state, path, "read input: " + rewound.error().text());
  }
  read_whole(std::move(file), size, path, extension, options, expanded_total, state, skips, std::move(zip_search));
}

}  // namespace vostrel
