#pragma once
// BLAKE3 in the plain hash mode (no key), 32-byte digest, fed incrementally.
//
// Whole chunks are hashed several at a time with SSE4.1, AVX2 or AVX-512
// when the processor has them (chosen once at run time); every path gives
// the same digest.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vostrel {

namespace blake3_internal {
struct Kernel;
}

// Which compression code a hasher uses. `automatic` is the fastest one the
// processor supports; the others exist so that tests and benchmarks can pin
// one path.
enum class Blake3Backend { automatic, portable, sse41, avx2, avx512 };

// True when this build and this processor can run `backend` (`automatic` and
// `portable` always can).
bool blake3_backend_available(Blake3Backend backend);
// The backend that `automatic` resolves to on this processor.
Blake3Backend blake3_best_backend();
// "portable", "sse41", "avx2", "avx512" ("automatic" for that value).
std::string_view blake3_backend_name(Blake3Backend backend);

class Blake3Hasher {
 public:
  Blake3Hasher() : Blake3Hasher(Blake3Backend::automatic) {}
  // A backend that is not available falls back to the portable code.
  explicit Blake3Hasher(Blake3Backend backend);

  // Appends bytes. Pieces up to the free room of the current 64-byte block
  // are only copied, so streaming many tiny pieces stays cheap. Never fails;
  // `data` may be null when `size` is 0.
  void update(const void* data, std::size_t size) {
    // Both bounds spelled out, so that the compiler also sees size <= 64
    // (otherwise -Wstringop-overflow fires in callers with large constants).
    if (size <= kBlockLen && buf_len_ + size <= kBlockLen) {
      copy_small(buf_ + buf_len_, static_cast<const std::uint8_t*>(data), size);
      buf_len_ += static_cast<std::uint8_t>(size);
      return;
    }
    update_slow(static_cast<const std::uint8_t*>(data), size);
  }
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

  // The digest of everything fed so far. The hasher is left as it was, so
  // more input may follow and later digests cover it too.
  std::array<std::uint8_t, 32> finalize() const;
  // The digest as 64 lower-case hexadecimal characters.
  std::string finalize_hex() const;

 private:
  static constexpr std::size_t kBlockLen = 64;
  // At most one subtree per bit of the 64-bit chunk counter.
  static constexpr std::size_t kMaxStackDepth = 64;

  // memcpy for at most 64 bytes, without a library call for the few-byte
  // pieces that dominate: two overlapping fixed-size copies cover the range.
  static void copy_small(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    if (n >= 8) {
      if (n <= 16) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
      } else {
        std::memcpy(dst, src, n);
      }
    } else if (n >= 4) {
      std::memcpy(dst, src, 4);
      std::memcpy(dst + n - 4, src + n - 4, 4);
    } else if (n != 0) {
      dst[0] = src[0];
      dst[n / 2] = src[n / 2];
      dst[n - 1] = src[n - 1];
    }
  }
  void update_slow(const std::uint8_t* input, std::size_t size);
  void compress_buffer();
  void finish_chunk();
  void push_subtree(const std::uint8_t cv[32], std::uint64_t first_chunk);
  void merge_stack(std::uint64_t total_chunks);

  const blake3_internal::Kernel* kernel_;
  std::uint32_t chunk_cv_[8];
  std::uint64_t chunk_counter_ = 0;
  std::uint8_t buf_[kBlockLen];
  std::uint8_t buf_len_ = 0;
  std::uint8_t blocks_compressed_ = 0;  // in the current chunk
  std::uint8_t stack_len_ = 0;
  // Chaining values of complete subtrees, largest (leftmost) first.
  std::uint8_t cv_stack_[kMaxStackDepth][32];
};

// The BLAKE3 digest of `bytes` as 64 lower-case hexadecimal characters.
std::string blake3_hex(std::string_view bytes);

}  // namespace vostrel
