/*
 * Decides what becomes of one archive member and carries nested containers into their expansion.
 * Bytes in memory are classified by name and then by content, and end as an emitted document, a
 * skip count or a ZIP or TAR expansion; a spooled member arrives with its kind settled. The
 * expansions share the WalkState: a path length is pushed on layer_ends and, for bytes in memory,
 * the held count is raised while members are read. Both are put back afterwards, so nested calls
 * behave like a stack.
 */
#include "vfs/member_dispatch.h"

#include "container/zip/source.h"
#include "engine/detect.h"
#include "util/checked_math.h"
#include "vfs/byte_streams.h"
#include "vfs/member_reading.h"
#include "vfs/tar_expansion.h"
#include "vfs/zip_expansion.h"

namespace vostrel {
namespace {

void emit_depth_limit(WalkState& state, const std::string& path) {
  emit_input_entry(state, InputEntry::outcome(path, DocumentError(DocumentError::Kind::kDepthLimitExceeded)), {});
}

}  // namespace

void dispatch_member(const std::string& extension, std::string bytes, ByteReservation reservation, std::string path,
                     uint64_t depth, const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state,
                     LabelCounts& skips) {
  std::optional<ContainerKind> kind = container_kind_by_name(extension, path);
  // One end-record search serves the office test, the format test and the
  // expansion of these bytes.
  engine::ZipDirectoryMemo zip_dir(bytes);
  // An office package is a ZIP by structure but is wanted whole, as a document. Clearing the kind
  // sends it through the content tests below instead of the expansion.
  if (kind == ContainerKind::kZip &&
      is_office_package(std::make_shared<zip::MemorySource>(std::span<const uint8_t>(
                            reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())),
                        zip_dir.search())) {
    kind.reset();
  }
  if (!kind) {
    const bool document = is_document_extension(extension) || engine::detect_format(bytes, zip_dir).has_value();
    // Contents are sniffed for a container only when the document tests fail, so bytes that pass
    // as a document are never expanded here.
    if (!document) kind = sniff_container(extension, bytes);
    if (document || (!kind && (extension == "gz" || extension == "bz2"))) {
      // Read before the call, because arguments are evaluated in no fixed order and `bytes` is
      // moved from in the same list.
      const uint64_t size = bytes.size();
      emit_input_entry(state, InputEntry::document(std::move(path), std::move(bytes), size), std::move(reservation));
      return;
    }
    if (!kind) {
      count_by_label(skips, extension);
      return;
    }
  }
  // The container's own bytes stay held while its members are reserved.
  const uint64_t held_before = state.held_bytes;
  state.held_bytes += reservation.amount();
  state.layer_ends.push_back(path.size());
  if (*kind == ContainerKind::kZip) {
    expand_zip_bytes(bytes, path, depth, options, expanded_total, state, skips, &zip_dir.search());
  } else {
    expand_tar_bytes(bytes, path, depth, *kind, options, expanded_total, state, skips);
  }
  state.layer_ends.pop_back();
  state.held_bytes = held_before;
}

// Leaves held_bytes alone, unlike dispatch_member: the container's bytes lie on disk, so no memory
// reservation comes with them.
void dispatch_spooled_member(SpoolFile spool, ContainerKind kind, const std::string& path, uint64_t depth,
                             const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state,
                             LabelCounts& skips) {
  state.layer_ends.push_back(path.size());
  if (kind == ContainerKind::kZip) {
    expand_spool_zip(std::move(spool), path, depth, options, expanded_total, state, skips);
  } else {
    expand_spool_tar(std::move(spool), path, depth, kind, options, expanded_total, state, skips);
  }
  state.layer_ends.pop_back();
}

void expand_zip_bytes(std::string_view bytes, const std::string& path, uint64_t depth,
                      const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state,
                      LabelCounts& skips, const engine::ZipDirectorySearch* zip_dir) {
  // The span is only a view, so the caller's bytes must stay alive until the expansion returns. No
  // depth test is made here; `depth` is passed on for expand_zip.
  expand_zip(std::make_shared<zip::MemorySource>(
                 std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())),
             path, depth, options, expanded_total, state, skips, zip_dir);
}

void expand_tar_bytes(std::string_view bytes, const std::string& path, uint64_t depth, ContainerKind kind,
                      const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state,
                      LabelCounts& skips) {
  if (!depth_allowed(depth, options)) return emit_depth_limit(state, path);
  const uint64_t held_before = state.held_bytes;
  // A gzip layer whose trailer states its size is decoded at once when the
  // budget holds that size for the expansion; otherwise it streams.
  if (kind == ContainerKind::kTarGzip) {
    const uint64_t stated = gzip_stated_size(bytes);
    std::optional<ByteReservation> held;
    // A stated size of zero or one above the input limit goes to the streaming path without asking
    // the budget.
    if (stated > 0 && stated <= state.input_limit && !state.stopping())
      held = reserve_bytes(*state.budget, stated, walk_held_bytes(state));
    if (held) {
      if (std::optional<std::string> tar = decode_gzip_whole(bytes, stated)) {
        // Raised only once decoding has succeeded. When it fails, `held` is released at the end of
        // this block and the stream below starts with the count unchanged.
        state.held_bytes = saturating_add(state.held_bytes, held->amount());
        expand_tar(make_memory_stream(*tar), path, depth, options, expanded_total, state, skips);
        state.held_bytes = held_before;
        return;
      }
    }
  }
  expand_tar(make_tar_stream(kind, make_memory_stream(bytes)), path, depth, options, expanded_total, state, skips);
  state.held_bytes = held_before;
}

}  // namespace vostrel
