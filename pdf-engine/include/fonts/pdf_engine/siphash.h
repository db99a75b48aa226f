#pragma once
// SipHash-1-3 with both keys zero: the identity hash of the font layer
// (ToUnicode cache keys, font fingerprints). Streaming: a sequence of writes
// hashes like one write of their concatenation. Texts are fed as their bytes
// followed by 0xFF, integers little-endian.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vostrel::pdf {

class SipHasher13 {
 public:
  SipHasher13();
  void write(std::string_view bytes);
  void write_u8(std::uint8_t v);
  void write_u32(std::uint32_t v);
  void write_u64(std::uint64_t v);
  // The text's bytes, then 0xFF, so "ab"+"c" and "a"+"bc" differ.
  void write_text(std::string_view text);
  // The digest of everything written so far; the hasher stays usable.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
};

// SipHash-1-3 of `bytes` alone.
std::uint64_t siphash13(std::string_view bytes);

}  // namespace vostrel::pdf
