// Four inputs at a time in SSE registers. Built with -msse4.1 and run only
// after a processor check (blake3.cc).

#include "util/blake3_internal.h"

#if defined(__x86_64__)
#if !defined(__SSE4_1__)
#error "blake3_sse41.cc must be compiled with -msse4.1"
#endif

#include <immintrin.h>

namespace vostrel::blake3_internal {
namespace {

using V = __m128i;
constexpr std::size_t kWidth = 4;

inline V add(V a, V b) { return _mm_add_epi32(a, b); }
inline V xor_(V a, V b) { return _mm_xor_si128(a, b); }
inline V set1(std::uint32_t w) { return _mm_set1_epi32(static_cast<int>(w)); }
inline V load_words(const std::uint32_t* w) {
  return _mm_loadu_si128(reinterpret_cast<const V*>(w));
}
inline V rot16(V x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
inline V rot12(V x) { return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20)); }
inline V rot8(V x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
inline V rot7(V x) { return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)); }

// Rows r[i] become columns: afterwards r[j] holds word j of each former row.
inline void transpose4(V r[4]) {
  const V ab_01 = _mm_unpacklo_epi32(r[0], r[1]);
  const V ab_23 = _mm_unpackhi_epi32(r[0], r[1]);
  const V cd_01 = _mm_unpacklo_epi32(r[2], r[3]);
  const V cd_23 = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(ab_01, cd_01);
  r[1] = _mm_unpackhi_epi64(ab_01, cd_01);
  r[2] = _mm_unpacklo_epi64(ab_23, cd_23);
  r[3] = _mm_unpackhi_epi64(ab_23, cd_23);
}

inline void load_block(const std::uint8_t* base, std::size_t stride, std::size_t offset, V m[16]) {
  for (std::size_t quarter = 0; quarter < 4; ++quarter) {
    V* r = m + 4 * quarter;
    for (std::size_t i = 0; i < kWidth; ++i) {
      r[i] = _mm_loadu_si128(reinterpret_cast<const V*>(base + i * stride + offset + 16 * quarter));
    }
    transpose4(r);
  }
}

inline void store_cvs(V h[8], std::uint8_t* out) {
  transpose4(h);
  transpose4(h + 4);
  for (std::size_t i = 0; i < kWidth; ++i) {
    _mm_storeu_si128(reinterpret_cast<V*>(out + kOutLen * i), h[i]);
    _mm_storeu_si128(reinterpret_cast<V*>(out + kOutLen * i + 16), h[4 + i]);
  }
}

#include "util/blake3_simd_rounds.inc"

}  // namespace

void hash_many_sse41(const HashManyArgs& args) {
  std::size_t i = 0;
  for (; args.count - i >= kWidth; i += kWidth) hash_lanes(args, i);
  if (i == args.count) return;
  HashManyArgs rest = args;
  rest.base += i * args.stride;
  rest.count -= i;
  if (args.increment_counter) rest.counter += i;
  rest.out += i * kOutLen;
  hash_many_portable(rest);
}

}  // namespace vostrel::blake3_internal

#endif  // __x86_64__
