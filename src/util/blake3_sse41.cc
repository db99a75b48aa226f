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

// Picks (x[i0], x[i1], y[j0], y[j1]).
template <int i0, int i1, int j0, int j1>
inline V pick(V x, V y) {
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y), _MM_SHUFFLE(j1, j0, i1, i0)));
}

// Reorders to (x[i0], x[i1], x[i2], x[i3]).
template <int i0, int i1, int i2, int i3>
inline V order(V x) {
  return _mm_shuffle_epi32(x, _MM_SHUFFLE(i3, i2, i1, i0));
}

// Takes the 16-bit lanes marked in `mask` from y, the others from x.
template <int mask>
inline V blend(V x, V y) {
  return _mm_blend_epi16(x, y, mask);
}

// Half of G on all four columns (or diagonals) at once, one row per vector.
inline void half_g(V& r0, V& r1, V& r2, V& r3, V m, bool first) {
  r0 = add(add(r0, m), r1);
  r3 = first ? rot16(xor_(r3, r0)) : rot8(xor_(r3, r0));
  r2 = add(r2, r3);
  r1 = first ? rot12(xor_(r1, r2)) : rot7(xor_(r1, r2));
}

}  // namespace

// The state's rows are the vectors. The message is kept as the four vectors
// each half-round adds (x and y words of the columns, then of the
// diagonals), and the next round's four are shuffled out of them.
void compress_in_place_sse41(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                             std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags) {
  V r0 = _mm_loadu_si128(reinterpret_cast<const V*>(cv));
  V r1 = _mm_loadu_si128(reinterpret_cast<const V*>(cv + 4));
  V r2 = _mm_loadu_si128(reinterpret_cast<const V*>(kIv));
  V r3 = _mm_set_epi32(static_cast<int>(flags), static_cast<int>(block_len),
                       static_cast<int>(static_cast<std::uint32_t>(counter >> 32)),
                       static_cast<int>(static_cast<std::uint32_t>(counter)));
  const V q0 = _mm_loadu_si128(reinterpret_cast<const V*>(block));
  const V q1 = _mm_loadu_si128(reinterpret_cast<const V*>(block + 16));
  const V q2 = _mm_loadu_si128(reinterpret_cast<const V*>(block + 32));
  const V q3 = _mm_loadu_si128(reinterpret_cast<const V*>(block + 48));
  V a = pick<0, 2, 0, 2>(q0, q1);
  V b = pick<1, 3, 1, 3>(q0, q1);
  V c = pick<0, 2, 0, 2>(q2, q3);
  V d = pick<1, 3, 1, 3>(q2, q3);
  for (int r = 0; r < kRounds; ++r) {
    half_g(r0, r1, r2, r3, a, true);
    half_g(r0, r1, r2, r3, b, false);
    r1 = order<1, 2, 3, 0>(r1);
    r2 = order<2, 3, 0, 1>(r2);
    r3 = order<3, 0, 1, 2>(r3);
    half_g(r0, r1, r2, r3, c, true);
    half_g(r0, r1, r2, r3, d, false);
    r1 = order<3, 0, 1, 2>(r1);
    r2 = order<2, 3, 0, 1>(r2);
    r3 = order<1, 2, 3, 0>(r3);
    if (r + 1 == kRounds) break;
    // The message permutation, in terms of these four vectors.
    const V next_a = order<0, 2, 3, 1>(pick<1, 2, 1, 3>(a, b));                  // a1 b1 b3 a2
    const V next_b = blend<0x0C>(order<0, 0, 1, 2>(pick<3, 0, 2, 2>(a, d)), c);  // a3 c1 a0 d2
    const V next_c = blend<0x03>(pick<2, 2, 0, 3>(c, d), b);                     // b0 c2 d0 d3
    const V next_d = blend<0x0C>(pick<1, 1, 3, 0>(d, c), order<0, 2, 0, 0>(b));  // d1 b2 c3 c0
    a = next_a;
    b = next_b;
    c = next_c;
    d = next_d;
  }
  _mm_storeu_si128(reinterpret_cast<V*>(cv), xor_(r0, r2));
  _mm_storeu_si128(reinterpret_cast<V*>(cv + 4), xor_(r1, r3));
}

void hash_many_sse41(const HashManyArgs& args) {
  std::size_t i = 0;
  for (; args.count - i >= kWidth; i += kWidth) hash_lanes(args, i);
  // The rest one by one, still faster than the portable code.
  for (; i < args.count; ++i) {
    alignas(16) std::uint32_t cv[8];
    for (int w = 0; w < 8; ++w) cv[w] = args.key[w];
    const std::uint8_t* input = args.base + i * args.stride;
    const std::uint64_t counter = args.counter + (args.increment_counter ? i : 0);
    for (std::size_t b = 0; b < args.blocks; ++b) {
      std::uint8_t flags = args.flags;
      if (b == 0) flags |= args.flags_start;
      if (b + 1 == args.blocks) flags |= args.flags_end;
      compress_in_place_sse41(cv, input + b * kBlockLen, kBlockLen, counter, flags);
    }
    // x86 is little-endian: the words are the chaining value's bytes.
    __builtin_memcpy(args.out + i * kOutLen, cv, kOutLen);
  }
}

}  // namespace vostrel::blake3_internal

#endif  // __x86_64__
