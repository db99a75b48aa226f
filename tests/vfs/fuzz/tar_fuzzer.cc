// The TAR reader over plain, gzip and bzip2 streams (the first byte picks
// one) under a small per-step allowance: headers, extension records, sparse
// maps and member data, with every name decoded as the expansion would.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vfs/byte_streams.h"
#include "vfs/member_names.h"
#include "vfs/tar_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using namespace vostrel;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  static constexpr ContainerKind kKinds[] = {ContainerKind::kTar, ContainerKind::kTarGzip, ContainerKind::kTarBzip2};
  TarReadLimit limit;
  LimitedTarReader limited(make_tar_stream(kKinds[data[0] % 3], make_memory_stream(bytes)), limit);
  TarReader reader(limited);
  char buf[8192];
  // Sparse members may claim huge expanded sizes; the expansion never reads
  // past its room, and neither does this.
  constexpr uint64_t kPerEntry = 1 << 20;
  for (int entries = 0; entries < 10000; ++entries) {
    limit.remaining = 4 << 20;
    auto next = reader.next();
    if (!next.ok() || !*next) break;
    (void)decode_tar_member_name((*next)->raw_name);
    (void)escape_non_utf8_name((*next)->raw_name);
    uint64_t total = 0;
    while (total < kPerEntry) {
      auto n = reader.read_data(buf);
      if (!n.ok() || *n == 0) break;
      total += *n;
    }
  }
  return 0;
}
