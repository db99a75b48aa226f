#include "util/blake3.h"

#include <algorithm>
#include <bit>

#include "util/blake3_internal.h"
#include "util/bytes.h"

namespace vostrel {

namespace blake3_internal {

struct Kernel {
  Blake3Backend backend;
  // Runs of whole chunks and of parents.
  void (*hash_many)(const HashManyArgs& args);
  // Everything else: the current chunk, stack merges, the root.
  void (*compress)(std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint8_t block_len,
                   std::uint64_t counter, std::uint8_t flags);
};

namespace {

inline void store_le32(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

inline void store_cv(std::uint8_t out[32], const std::uint32_t cv[8]) {
  for (int i = 0; i < 8; ++i) store_le32(out + 4 * i, cv[i]);
}

inline void g(std::uint32_t v[16], int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = std::rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = std::rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + y;
  v[d] = std::rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = std::rotr(v[b] ^ v[c], 7);
}

const Kernel kPortable{Blake3Backend::portable, hash_many_portable, compress_in_place_portable};
#if defined(__x86_64__)
const Kernel kSse41{Blake3Backend::sse41, hash_many_sse41, compress_in_place_sse41};
const Kernel kAvx2{Blake3Backend::avx2, hash_many_avx2, compress_in_place_sse41};
const Kernel kAvx512{Blake3Backend::avx512, hash_many_avx512, compress_in_place_sse41};
#endif

#if defined(__x86_64__)
struct CpuFeatures {
  bool sse41;
  bool avx2;
  bool avx512f;
};

// Read once: the checks include whether the system saves the AVX and AVX-512
// registers (XGETBV), not only what the processor offers.
const CpuFeatures& cpu_features() {
  static const CpuFeatures features = [] {
    __builtin_cpu_init();
    return CpuFeatures{__builtin_cpu_supports("sse4.1") != 0, __builtin_cpu_supports("avx2") != 0,
                       __builtin_cpu_supports("avx512f") != 0};
  }();
  return features;
}
#endif

// Each wider kernel also runs the narrower ones (its remainder, and the
// SSE4.1 single-block compression), so it needs their features too.
bool cpu_supports(Blake3Backend backend) {
  switch (backend) {
    case Blake3Backend::automatic:
    case Blake3Backend::portable:
      return true;
#if defined(__x86_64__)
    case Blake3Backend::sse41:
      return cpu_features().sse41;
    case Blake3Backend::avx2:
      return cpu_features().sse41 && cpu_features().avx2;
    case Blake3Backend::avx512:
      return cpu_features().sse41 && cpu_features().avx2 && cpu_features().avx512f;
#else
    case Blake3Backend::sse41:
    case Blake3Backend::avx2:
    case Blake3Backend::avx512:
      return false;
#endif
  }
  return false;
}

const Kernel* kernel_for(Blake3Backend backend) {
  if (!cpu_supports(backend)) return &kPortable;
  switch (backend) {
#if defined(__x86_64__)
    case Blake3Backend::sse41:
      return &kSse41;
    case Blake3Backend::avx2:
      return &kAvx2;
    case Blake3Backend::avx512:
      return &kAvx512;
#endif
    default:
      return &kPortable;
  }
}

const Kernel* best_kernel() {
  static const Kernel* const best = [] {
    for (Blake3Backend b : {Blake3Backend::avx512, Blake3Backend::avx2, Blake3Backend::sse41}) {
      if (cpu_supports(b)) return kernel_for(b);
    }
    return &kPortable;
  }();
  return best;
}

// Whole chunks hashed as one subtree before their chaining value joins the
// stack. Enough to keep the widest kernel busy on the upper tree levels too;
// the two scratch arrays below (6 KiB) live on the stack.
constexpr std::uint64_t kMaxSubtreeChunks = 128;

// Chaining value of the subtree of `chunks` (a power of two, at most
// kMaxSubtreeChunks) whole chunks at `input`, the first being chunk number
// `first_chunk`.
void hash_subtree(const Kernel& kernel, const std::uint8_t* input, std::uint64_t chunks,
                  std::uint64_t first_chunk, std::uint8_t out[32]) {
  std::uint8_t level_a[kMaxSubtreeChunks * kOutLen];
  std::uint8_t level_b[kMaxSubtreeChunks / 2 * kOutLen];
  kernel.hash_many(HashManyArgs{input, kChunkLen, static_cast<std::size_t>(chunks), kBlocksPerChunk,
                                kIv, first_chunk, true, 0, kChunkStart, kChunkEnd, level_a});
  std::uint8_t* cur = level_a;
  std::uint8_t* next = level_b;
  // Adjacent chaining values are exactly the 64-byte parent blocks.
  for (std::size_t n = static_cast<std::size_t>(chunks); n > 1; n /= 2) {
    kernel.hash_many(HashManyArgs{cur, kBlockLen, n / 2, 1, kIv, 0, false, kParent, 0, 0, next});
    std::swap(cur, next);
  }
  std::memcpy(out, cur, kOutLen);
}

}  // namespace

void compress_in_place_portable(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                                std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
  const auto counter_low = static_cast<std::uint32_t>(counter);
  const auto counter_high = static_cast<std::uint32_t>(counter >> 32);
  std::uint32_t v[16] = {cv[0],       cv[1],        cv[2],     cv[3],  cv[4],  cv[5],
                         cv[6],       cv[7],        kIv[0],    kIv[1], kIv[2], kIv[3],
                         counter_low, counter_high, block_len, flags};
  // Unrolled, the schedule lookups become constants and m stays in registers.
#pragma GCC unroll 7
  for (const auto& s : kMsgSchedule) {
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) cv[i] = v[i] ^ v[i + 8];
}

void hash_many_portable(const HashManyArgs& args) {
  for (std::size_t i = 0; i < args.count; ++i) {
    std::uint32_t cv[8];
    std::copy(args.key, args.key + 8, cv);
    const std::uint8_t* input = args.base + i * args.stride;
    const std::uint64_t counter = args.counter + (args.increment_counter ? i : 0);
    for (std::size_t b = 0; b < args.blocks; ++b) {
      std::uint8_t flags = args.flags;
      if (b == 0) flags |= args.flags_start;
      if (b + 1 == args.blocks) flags |= args.flags_end;
      compress_in_place_portable(cv, input + b * kBlockLen, kBlockLen, counter, flags);
    }
    store_cv(args.out + i * kOutLen, cv);
  }
}

}  // namespace blake3_internal

using namespace blake3_internal;

bool blake3_backend_available(Blake3Backend backend) { return cpu_supports(backend); }

Blake3Backend blake3_best_backend() { return best_kernel()->backend; }

std::string_view blake3_backend_name(Blake3Backend backend) {
  switch (backend) {
    case Blake3Backend::automatic:
      return "automatic";
    case Blake3Backend::portable:
      return "portable";
    case Blake3Backend::sse41:
      return "sse41";
    case Blake3Backend::avx2:
      return "avx2";
    case Blake3Backend::avx512:
      return "avx512";
  }
  return "unknown";
}

Blake3Hasher::Blake3Hasher(Blake3Backend backend)
    : kernel_(backend == Blake3Backend::automatic ? best_kernel() : kernel_for(backend)) {
  std::copy(kIv, kIv + 8, chunk_cv_);
}

void Blake3Hasher::compress_buffer() {
  kernel_->compress(chunk_cv_, buf_, kBlockLen, chunk_counter_,
                    blocks_compressed_ == 0 ? kChunkStart : 0);
  ++blocks_compressed_;
  buf_len_ = 0;
}

void Blake3Hasher::finish_chunk() {
  kernel_->compress(chunk_cv_, buf_, kBlockLen, chunk_counter_,
                    (blocks_compressed_ == 0 ? kChunkStart : 0) | kChunkEnd);
  std::uint8_t cv[kOutLen];
  store_cv(cv, chunk_cv_);
  push_subtree(cv, chunk_counter_);
  ++chunk_counter_;
  std::copy(kIv, kIv + 8, chunk_cv_);
  buf_len_ = 0;
  blocks_compressed_ = 0;
}

// Merges lazily: a subtree is joined with its left neighbour only once the
// next subtree arrives, because the last one standing must be finished with
// the root flag instead.
void Blake3Hasher::merge_stack(std::uint64_t total_chunks) {
  const auto keep = static_cast<std::size_t>(std::popcount(total_chunks));
  while (stack_len_ > keep) {
    std::uint32_t cv[8];
    std::copy(kIv, kIv + 8, cv);
    // Rows stack_len_-2 and stack_len_-1 are adjacent: the parent block.
    kernel_->compress(cv, cv_stack_[stack_len_ - 2], kBlockLen, 0, kParent);
    store_cv(cv_stack_[stack_len_ - 2], cv);
    --stack_len_;
  }
}

void Blake3Hasher::push_subtree(const std::uint8_t cv[32], std::uint64_t first_chunk) {
  merge_stack(first_chunk);
  std::memcpy(cv_stack_[stack_len_], cv, kOutLen);
  ++stack_len_;
}

void Blake3Hasher::update_slow(const std::uint8_t* input, std::size_t size) {
  while (size > 0) {
    std::size_t chunk_len = blocks_compressed_ * kBlockLen + buf_len_;
    if (chunk_len == kChunkLen) {
      finish_chunk();
      chunk_len = 0;
    }
    if (chunk_len == 0 && size > kChunkLen) {
      // Whole aligned subtrees straight from the input. At least one byte
      // stays behind for the chunk state, so the last chunk is finished by
      // finalize() and the stack is never left to end on a subtree.
      std::uint64_t chunks = kMaxSubtreeChunks;
      if (chunk_counter_ != 0) chunks = std::min(chunks, chunk_counter_ & (~chunk_counter_ + 1));
      while (chunks * kChunkLen >= size) chunks /= 2;
      std::uint8_t cv[kOutLen];
      hash_subtree(*kernel_, input, chunks, chunk_counter_, cv);
      push_subtree(cv, chunk_counter_);
      chunk_counter_ += chunks;
      input += chunks * kChunkLen;
      size -= chunks * kChunkLen;
      continue;
    }
    std::size_t take = std::min(size, kChunkLen - chunk_len);
    size -= take;
    while (take > 0) {
      // A full buffer is compressed only when more bytes of its chunk follow:
      // the chunk's last block needs the end flag.
      if (buf_len_ == kBlockLen) compress_buffer();
      if (buf_len_ == 0 && take > kBlockLen) {
        kernel_->compress(chunk_cv_, input, kBlockLen, chunk_counter_,
                          blocks_compressed_ == 0 ? kChunkStart : 0);
        ++blocks_compressed_;
        input += kBlockLen;
        take -= kBlockLen;
        continue;
      }
      const std::size_t n = std::min<std::size_t>(take, kBlockLen - buf_len_);
      std::memcpy(buf_ + buf_len_, input, n);
      buf_len_ += static_cast<std::uint8_t>(n);
      input += n;
      take -= n;
    }
  }
  // Keeps stack_len_ == popcount(chunk_counter_), which finalize() relies on.
  merge_stack(chunk_counter_);
}

std::array<std::uint8_t, 32> Blake3Hasher::finalize() const {
  // The current chunk, then each stacked subtree from the right, folded into
  // parents; the last node gets the root flag.
  std::uint32_t cv[8];
  std::copy(chunk_cv_, chunk_cv_ + 8, cv);
  std::uint8_t block[kBlockLen] = {};
  std::memcpy(block, buf_, buf_len_);
  std::uint8_t block_len = buf_len_;
  std::uint64_t counter = chunk_counter_;
  std::uint8_t flags = (blocks_compressed_ == 0 ? kChunkStart : 0) | kChunkEnd;
  for (std::size_t i = stack_len_; i > 0; --i) {
    kernel_->compress(cv, block, block_len, counter, flags);
    std::memcpy(block, cv_stack_[i - 1], kOutLen);
    store_cv(block + kOutLen, cv);
    std::copy(kIv, kIv + 8, cv);
    block_len = kBlockLen;
    counter = 0;
    flags = kParent;
  }
  // The root is output block 0 (a single chunk is chunk 0 as well).
  kernel_->compress(cv, block, block_len, 0, flags | kRoot);
  std::array<std::uint8_t, 32> digest;
  store_cv(digest.data(), cv);
  return digest;
}

std::string Blake3Hasher::finalize_hex() const {
  const auto digest = finalize();
  return lower_hex(digest.data(), digest.size());
}

std::string blake3_hex(std::string_view bytes) {
  Blake3Hasher hasher;
  hasher.update(bytes);
  return hasher.finalize_hex();
}

}  // namespace vostrel
