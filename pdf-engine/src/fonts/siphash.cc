/*
 * Hashes a byte stream to 64 bits with SipHash, one round for each eight-byte word and three at
 * the end. The write methods feed one pending word, so the result depends on the bytes and their
 * order, not on how calls split them. Integers go in low byte first on any machine. Finishing
 * works on copies of the state, so writing can go on afterwards.
 */
#include "pdf_engine/siphash.h"

namespace vostrel::pdf {
namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

// Keys k0 = k1 = 0, so the initial state is the bare constants.
SipHasher13::SipHasher13()
    : v0_(0x736f6d6570736575ULL), v1_(0x646f72616e646f6dULL), v2_(0x6c7967656e657261ULL), v3_(0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher13::write(std::string_view bytes) {
  length_ += bytes.size();
  for (char ch : bytes) {
    tail_ |= std::uint64_t{static_cast<unsigned char>(ch)} << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
}

void SipHasher13::write_u8(std::uint8_t v) {
  const char b = static_cast<char>(v);
  write(std::string_view(&b, 1));
}

void SipHasher13::write_u32(std::uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  write(std::string_view(b, 4));
}

void SipHasher13::write_u64(std::uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  write(std::string_view(b, 8));
}

void SipHasher13::write_text(std::string_view text) {
  write(text);
  // The end mark keeps neighbouring texts apart: "ab", "c" and "a", "bc" would otherwise feed the
  // same bytes.
  write_u8(0xFF);
}

std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The top byte takes the length modulo 256; at most seven pending bytes lie below it, so the two
  // never overlap.
  const std::uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::string_view bytes) {
  SipHasher13 h;
  h.write(bytes);
  return h.finish();
}

}  // namespace vostrel::pdf
