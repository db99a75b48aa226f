// Archive expansion of bytes held in memory, as ZIP and as the three TAR
// kinds, into a walk whose sink drops everything: nesting, names, limits and
// spooling-free member reading over hostile archives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vfs/archive_expansion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vostrel;
  static const auto stop = std::make_shared<std::atomic<bool>>(false);
  static const auto budget = make_memory_budget(stop, 256 << 20);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (ContainerKind kind : {ContainerKind::kZip, ContainerKind::kTar, ContainerKind::kTarGzip, ContainerKind::kTarBzip2}) {
    WalkState state;
    state.stop = stop;
    state.budget = budget;
    state.input_limit = 1 << 20;
    state.sink = [](InputEntry, std::optional<ByteReservation>, std::span<const uint64_t>) { return true; };
    state.current_input = "in.bin";
    DiscoveryOptions options = make_discovery_options(4, 8 << 20);
    LabelCounts skips;
    uint64_t total = 0;
    state.layer_ends.push_back(state.current_input.size());
    expand_archive_bytes(bytes, kind, state.current_input, 0, options, total, state, skips);
    state.reset_input();
  }
  return 0;
}
