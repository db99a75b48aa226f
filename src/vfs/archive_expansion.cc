#include "vfs/archive_expansion.h"

namespace vostrel {

bool is_office_package_file(int) { return false; }

void expand_archive_file(platform::UniqueFd, ContainerKind, const std::string& path, uint64_t,
                         const DiscoveryOptions&, uint64_t&, WalkState& state, LabelCounts&) {
  emit_input_entry(state, InputEntry::outcome(path, DocumentError::other(std::string(kArchiveExpansionUnavailable))),
                   {});
}

void expand_archive_bytes(std::string_view, ContainerKind, const std::string& path, uint64_t,
                          const DiscoveryOptions&, uint64_t&, WalkState& state, LabelCounts&) {
  emit_input_entry(state, InputEntry::outcome(path, DocumentError::other(std::string(kArchiveExpansionUnavailable))),
                   {});
}

}  // namespace vostrel
