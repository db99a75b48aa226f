#pragma once
// Private to the BLAKE3 sources (blake3.cc and the SIMD kernels); not for callers.
//
// The SIMD kernels are compiled with -msse4.1 / -mavx2 / -mavx512f. Anything
// they pull in that the linker could merge with the ordinary build (inline
// functions, templates) might then run on a processor without those
// instructions, so this header declares only constants and plain functions,
// and the kernels keep their helpers `static`.

#include <cstddef>
#include <cstdint>

namespace vostrel::blake3_internal {

inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;
inline constexpr std::size_t kBlocksPerChunk = kChunkLen / kBlockLen;
inline constexpr std::size_t kOutLen = 32;

inline constexpr std::uint32_t kIv[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                         0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

inline constexpr std::uint8_t kChunkStart = 1u << 0;
inline constexpr std::uint8_t kChunkEnd = 1u << 1;
inline constexpr std::uint8_t kParent = 1u << 2;
inline constexpr std::uint8_t kRoot = 1u << 3;

inline constexpr int kRounds = 7;
// Message word order of each round: the fixed permutation applied r times.
inline constexpr std::uint8_t kMsgSchedule[kRounds][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

// Hashes `count` independent inputs of `blocks` whole 64-byte blocks each;
// input i starts at base + i * stride. Input i uses the counter
// `counter + i` when `increment_counter`, else `counter`. Every block gets
// `flags`, the first one also `flags_start`, the last one also `flags_end`.
// Writes the 32-byte chaining value of input i to out + 32 * i. `out` must
// not overlap the inputs. Used for runs of whole chunks and of parent nodes.
struct HashManyArgs {
  const std::uint8_t* base;
  std::size_t stride;
  std::size_t count;
  std::size_t blocks;
  const std::uint32_t* key;  // 8 words
  std::uint64_t counter;
  bool increment_counter;
  std::uint8_t flags;
  std::uint8_t flags_start;
  std::uint8_t flags_end;
  std::uint8_t* out;
};

void hash_many_portable(const HashManyArgs& args);
// Each kernel handles `count` inputs in groups of its width and passes the
// rest to the next narrower kernel (SSE4.1 does its rest one at a time), so
// it needs only its own instruction set and the ones below it.
void hash_many_sse41(const HashManyArgs& args);
void hash_many_avx2(const HashManyArgs& args);
void hash_many_avx512(const HashManyArgs& args);

// One compression in place: cv = first half of the compression output.
void compress_in_place_portable(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                                std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags);
void compress_in_place_sse41(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                             std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags);

}  // namespace vostrel::blake3_internal
