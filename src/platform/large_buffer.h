#pragma once
// Large byte buffers written whole right after they are made: a file read
// into memory, a stream decoded at once. Each 4 KiB page of a fresh buffer
// costs a page fault on first touch, which for tens of MiB takes longer than
// the decoding that fills it; huge pages cut the faults 512-fold.

#include <cstddef>
#include <string>

namespace vostrel::platform {

// Buffers from this size on ask for huge pages; smaller ones gain little.
inline constexpr size_t kHugePageBufferBytes = size_t{8} << 20;

// s.resize(n), with the new bytes' memory asked to be backed by huge pages
// where the system allows it (a hint: without them it is a plain resize).
// Throws std::bad_alloc as resize does.
void resize_large(std::string& s, size_t n);

}  // namespace vostrel::platform
