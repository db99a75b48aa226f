// Eight inputs at a time in AVX2 registers. Built with -mavx2 and run only
// after a processor check (blake3.cc).

#include "util/blake3_internal.h"

#if defined(__x86_64__)
#if !defined(__AVX2__)
#error "blake3_avx2.cc must be compiled with -mavx2"
#endif

#include <immintrin.h>

namespace vostrel::blake3_internal {
namespace {

using V = __m256i;
// One 32-bit word from each of eight inputs fills a register, so input i stays in lane i
// throughout.
constexpr std::size_t kWidth = 8;

// Each lane wraps modulo 2^32 with no carry into its neighbour, like the uint32_t sums of the
// portable code.
inline V add(V a, V b) { return _mm256_add_epi32(a, b); }
inline V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
inline V set1(std::uint32_t w) { return _mm256_set1_epi32(static_cast<int>(w)); }
inline V load_words(const std::uint32_t* w) {
  return _mm256_loadu_si256(reinterpret_cast<const V*>(w));
}
// Rotations by whole bytes need a single shuffle. _mm256_set_epi8 lists the highest byte first, so
// the final 1, 0, 3, 2 swaps the two halves of the lowest word.
inline V rot16(V x) {
  return _mm256_shuffle_epi8(
      x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2,  //
                         13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
// AVX2 has no 32-bit rotate instruction, so a rotation by a partial byte joins two shifts whose
// counts add up to 32.
inline V rot12(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
inline V rot8(V x) {
  return _mm256_shuffle_epi8(
      x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1,  //
                         12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
inline V rot7(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }

// Rows r[i] become columns: afterwards r[j] holds word j of each former row.
inline void transpose8(V r[8]) {
  // Within each 128-bit half first, then across the halves.
  const V ab_0145 = _mm256_unpacklo_epi32(r[0], r[1]);
  const V ab_2367 = _mm256_unpackhi_epi32(r[0], r[1]);
  const V cd_0145 = _mm256_unpacklo_epi32(r[2], r[3]);
  const V cd_2367 = _mm256_unpackhi_epi32(r[2], r[3]);
  const V ef_0145 = _mm256_unpacklo_epi32(r[4], r[5]);
  const V ef_2367 = _mm256_unpackhi_epi32(r[4], r[5]);
  const V gh_0145 = _mm256_unpacklo_epi32(r[6], r[7]);
  const V gh_2367 = _mm256_unpackhi_epi32(r[6], r[7]);
  // Each name gives the rows and the word numbers held: abcd_04 has word 0 of rows 0 to 3 in its
  // low half and word 4 in its high half.
  const V abcd_04 = _mm256_unpacklo_epi64(ab_0145, cd_0145);
  const V abcd_15 = _mm256_unpackhi_epi64(ab_0145, cd_0145);
  const V abcd_26 = _mm256_unpacklo_epi64(ab_2367, cd_2367);
  const V abcd_37 = _mm256_unpackhi_epi64(ab_2367, cd_2367);
  const V efgh_04 = _mm256_unpacklo_epi64(ef_0145, gh_0145);
  const V efgh_15 = _mm256_unpackhi_epi64(ef_0145, gh_0145);
  const V efgh_26 = _mm256_unpacklo_epi64(ef_2367, gh_2367);
  const V efgh_37 = _mm256_unpackhi_epi64(ef_2367, gh_2367);
  // 0x20 joins the low halves of both sources and 0x31 the high halves, so one pair yields rows j
  // and j + 4.
  r[0] = _mm256_permute2x128_si256(abcd_04, efgh_04, 0x20);
  r[4] = _mm256_permute2x128_si256(abcd_04, efgh_04, 0x31);
  r[1] = _mm256_permute2x128_si256(abcd_15, efgh_15, 0x20);
  r[5] = _mm256_permute2x128_si256(abcd_15, efgh_15, 0x31);
  r[2] = _mm256_permute2x128_si256(abcd_26, efgh_26, 0x20);
  r[6] = _mm256_permute2x128_si256(abcd_26, efgh_26, 0x31);
  r[3] = _mm256_permute2x128_si256(abcd_37, efgh_37, 0x20);
  r[7] = _mm256_permute2x128_si256(abcd_37, efgh_37, 0x31);
}

// Reads the 64-byte block at `offset` of eight inputs lying `stride` bytes apart. Each 32-byte
// half is transposed on its own, leaving word j of every input in m[j]. The loads accept unaligned
// input.
inline void load_block(const std::uint8_t* base, std::size_t stride, std::size_t offset, V m[16]) {
  for (std::size_t half = 0; half < 2; ++half) {
    V* r = m + 8 * half;
    for (std::size_t i = 0; i < kWidth; ++i) {
      r[i] = _mm256_loadu_si256(reinterpret_cast<const V*>(base + i * stride + offset + 32 * half));
    }
    transpose8(r);
  }
}

// Turns the word-per-register state back into one 32-byte chaining value per input and writes 256
// bytes in input order. The transpose overwrites h.
inline void store_cvs(V h[8], std::uint8_t* out) {
  transpose8(h);
  for (std::size_t i = 0; i < kWidth; ++i) {
    _mm256_storeu_si256(reinterpret_cast<V*>(out + kOutLen * i), h[i]);
  }
}

#include "util/blake3_simd_rounds.inc"

}  // namespace

void hash_many_avx2(const HashManyArgs& args) {
  std::size_t i = 0;
  // Since i never passes count, the unsigned subtraction cannot wrap. With count 21, full groups
  // start at 0 and 8, and the 5 inputs from 16 on go to the SSE4.1 code.
  for (; args.count - i >= kWidth; i += kWidth) hash_lanes(args, i);
  if (i == args.count) return;
  HashManyArgs rest = args;
  rest.base += i * args.stride;
  rest.count -= i;
  // Chunks are numbered consecutively, so the remainder must resume at its own number; parents all
  // share one counter, which stays unchanged.
  if (args.increment_counter) rest.counter += i;
  rest.out += i * kOutLen;
  hash_many_sse41(rest);
}

}  // namespace vostrel::blake3_internal

#endif  // __x86_64__
