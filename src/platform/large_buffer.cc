#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace vostrel::platform {
namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

}  // namespace

void resize_large(std::string& s, size_t n) {
  if (n < kHugePageBufferBytes || n <= s.capacity()) {
    s.resize(n);
    return;
  }
  const size_t old = s.size();
  s.reserve(n);
  // Only whole huge pages inside the untouched part; the hint is advisory,
  // so its failure changes nothing.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(s.data()) + old + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(s.data()) + n) & ~(kHugePage - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  s.resize(n);
}

}  // namespace vostrel::platform
