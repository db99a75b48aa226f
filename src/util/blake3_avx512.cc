// Sixteen inputs at a time in AVX-512 registers. Built with -mavx512f and run
// only after a processor check (blake3.cc).

#include "util/blake3_internal.h"

#if defined(__x86_64__)
#if !defined(__AVX512F__)
#error "blake3_avx512.cc must be compiled with -mavx512f"
#endif

// g++ 12's AVX-512 header initialises its "undefined" vectors from
// themselves, which -Wuninitialized reports inside the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace vostrel::blake3_internal {
namespace {

using V = __m512i;
constexpr std::size_t kWidth = 16;

inline V add(V a, V b) { return _mm512_add_epi32(a, b); }
inline V xor_(V a, V b) { return _mm512_xor_si512(a, b); }
inline V set1(std::uint32_t w) { return _mm512_set1_epi32(static_cast<int>(w)); }
inline V load_words(const std::uint32_t* w) { return _mm512_loadu_si512(w); }
inline V rot16(V x) { return _mm512_ror_epi32(x, 16); }
inline V rot12(V x) { return _mm512_ror_epi32(x, 12); }
inline V rot8(V x) { return _mm512_ror_epi32(x, 8); }
inline V rot7(V x) { return _mm512_ror_epi32(x, 7); }

// Rows r[i] become columns: afterwards r[j] holds word j of each former row.
inline void transpose16(V r[16]) {
  // Pairs of rows, then groups of four rows, within each 128-bit lane; u[g][j]
  // then holds, in lane k, word 4k+j of rows 4g..4g+3.
  V t[16];
  for (int k = 0; k < 8; ++k) {
    t[2 * k] = _mm512_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm512_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
  }
  V u[4][4];
  for (int g = 0; g < 4; ++g) {
    u[g][0] = _mm512_unpacklo_epi64(t[4 * g], t[4 * g + 2]);
    u[g][1] = _mm512_unpackhi_epi64(t[4 * g], t[4 * g + 2]);
    u[g][2] = _mm512_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
    u[g][3] = _mm512_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
  }
  // Then a 4x4 transpose of the 128-bit lanes.
  for (int j = 0; j < 4; ++j) {
    const V s0 = _mm512_shuffle_i32x4(u[0][j], u[1][j], 0x44);
    const V s1 = _mm512_shuffle_i32x4(u[0][j], u[1][j], 0xEE);
    const V s2 = _mm512_shuffle_i32x4(u[2][j], u[3][j], 0x44);
    const V s3 = _mm512_shuffle_i32x4(u[2][j], u[3][j], 0xEE);
    r[j] = _mm512_shuffle_i32x4(s0, s2, 0x88);
    r[4 + j] = _mm512_shuffle_i32x4(s0, s2, 0xDD);
    r[8 + j] = _mm512_shuffle_i32x4(s1, s3, 0x88);
    r[12 + j] = _mm512_shuffle_i32x4(s1, s3, 0xDD);
  }
}

inline void load_block(const std::uint8_t* base, std::size_t stride, std::size_t offset, V m[16]) {
  for (std::size_t i = 0; i < kWidth; ++i) m[i] = _mm512_loadu_si512(base + i * stride + offset);
  transpose16(m);
}

inline void store_cvs(V h[8], std::uint8_t* out) {
  V r[16];
  for (int i = 0; i < 8; ++i) r[i] = h[i];
  for (int i = 8; i < 16; ++i) r[i] = _mm512_setzero_si512();
  transpose16(r);
  // Row i now holds lane i's eight words, then eight unused ones.
  for (std::size_t i = 0; i < kWidth; ++i) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + kOutLen * i),
                        _mm512_castsi512_si256(r[i]));
  }
}

#include "util/blake3_simd_rounds.inc"

}  // namespace

void hash_many_avx512(const HashManyArgs& args) {
  std::size_t i = 0;
  for (; args.count - i >= kWidth; i += kWidth) hash_lanes(args, i);
  if (i == args.count) return;
  HashManyArgs rest = args;
  rest.base += i * args.stride;
  rest.count -= i;
  if (args.increment_counter) rest.counter += i;
  rest.out += i * kOutLen;
  hash_many_avx2(rest);
}

}  // namespace vostrel::blake3_internal

#endif  // __x86_64__
