// ZIP decryption: traditional PKWARE encryption (own, a few lines) and WinZip
// AES (AES-CTR keyed by PBKDF2-HMAC-SHA1, authenticated by HMAC-SHA1 over the
// ciphertext) through OpenSSL's libcrypto. Only this file includes OpenSSL.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "container/zip/codec_internal.h"

namespace vostrel::zip::detail {
namespace {

// Byte counts within an entry's stored data. AES data is laid out as salt, verifier, ciphertext
// and authentication code, so these sizes also fix the offsets computed below.
constexpr size_t kZipCryptoHeader = 12;
constexpr size_t kAesVerifier = 2;
constexpr size_t kAesMac = 10;
// PBKDF2 iteration count fixed by the WinZip AES format.
constexpr int kAesIterations = 1000;

// The key state moves on with each plaintext byte, so bytes have to be decrypted once each and in
// order. Copying the object copies its position in the stream.
class ZipCryptoKeys {
 public:
  // The password is fed in as if it were plaintext, which turns the fixed starting values into the
  // initial keys.
  explicit ZipCryptoKeys(std::string_view password) {
    for (char c : password) update(static_cast<uint8_t>(c));
  }
  uint8_t decrypt(uint8_t c) {
    // Unsigned 32-bit arithmetic: the 16-bit product would overflow int.
    uint32_t t = (k2_ | 2) & 0xFFFF;
    // Only the low 16 bits of `k2_` matter. If they are 0x1234, t is 0x1236, t * (t ^ 1) is
    // 21738906, and bits 8 to 15 of that give the keystream byte 0xB5.
    uint8_t p = c ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    // The keys depend on the plaintext, so the update takes `p` and not `c`.
    update(p);
    return p;
  }

 private:
  static uint32_t crc_byte(uint32_t crc, uint8_t b) {
    // One step of the reflected CRC-32 (polynomial 0xEDB88320), as the format defines.
    crc ^= b;
    // The negated low bit is a mask of all ones or all zeros, which applies the polynomial without
    // a branch.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    return crc;
  }
  void update(uint8_t p) {
    // The order matters: `k1_` uses the new `k0_`, and `k2_` uses the new `k1_`.
    k0_ = crc_byte(k0_, p);
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    k2_ = crc_byte(k2_, static_cast<uint8_t>(k1_ >> 24));
  }
  uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

// Decrypts what follows the encryption header, with keys already advanced over that header. It
// does not override whole(), so decode_whole() finds nothing to take and encrypted deflate entries
// are streamed. The format has no authentication code, so finish() keeps its default.
class ZipCryptoInput final : public CompressedInput {
 public:
  ZipCryptoInput(std::shared_ptr<RandomAccessSource> source, uint64_t offset, uint64_t length,
                 ZipCryptoKeys keys)
      : inner_(std::move(source), offset, length), keys_(keys) {
    inner_.set_max_chunk(64 * 1024);
  }
  ZipResult<std::span<const uint8_t>> next() override {
    VOSTREL_ASSIGN_OR_RETURN(auto chunk, inner_.next());
    buffer_.resize(chunk.size());
    for (size_t i = 0; i < chunk.size(); ++i) buffer_[i] = keys_.decrypt(chunk[i]);
    return std::span<const uint8_t>(buffer_);
  }

 private:
  RangeInput inner_;
  ZipCryptoKeys keys_;
  std::vector<uint8_t> buffer_;
};

// Decrypts the ciphertext and authenticates it in the same pass. init() must succeed before the
// first next(). The range covers the ciphertext alone, without salt, verifier or stored code,
// because the HMAC is defined over just those bytes.
class AesInput final : public CompressedInput {
 public:
  AesInput(std::shared_ptr<RandomAccessSource> source, uint64_t offset, uint64_t length,
           std::array<uint8_t, kAesMac> stored_mac)
      : inner_(std::move(source), offset, length), stored_mac_(stored_mac) {
    inner_.set_max_chunk(64 * 1024);
  }
  ~AesInput() override {
    // OpenSSL's free functions accept null, so this also works after an init() that stopped
    // halfway.
    EVP_CIPHER_CTX_free(cipher_);
    EVP_MAC_CTX_free(mac_);
    EVP_MAC_free(hmac_);
  }

  ZipResult<void> init(std::span<const uint8_t> aes_key, std::span<const uint8_t> mac_key) {
    // ECB is used to encrypt single counter blocks. OpenSSL's own CTR mode counts big-endian and
    // would give a different keystream here. CTR needs the encrypt direction for decryption too.
    const EVP_CIPHER* cipher = aes_key.size() == 16   ? EVP_aes_128_ecb()
                               : aes_key.size() == 24 ? EVP_aes_192_ecb()
                                                      : EVP_aes_256_ecb();
    cipher_ = EVP_CIPHER_CTX_new();
    if (!cipher_ || EVP_EncryptInit_ex(cipher_, cipher, nullptr, aes_key.data(), nullptr) != 1) {
      return zip_error(ZipErrorKind::kIo, "cannot start AES");
    }
    EVP_CIPHER_CTX_set_padding(cipher_, 0);
    hmac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    mac_ = hmac_ ? EVP_MAC_CTX_new(hmac_) : nullptr;
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    if (!mac_ || EVP_MAC_init(mac_, mac_key.data(), mac_key.size(), params) != 1) {
      return zip_error(ZipErrorKind::kIo, "cannot start HMAC-SHA1");
    }
    return {};
  }

  // A decoder may stop before the last stored byte, for example at its declared size. Draining the
  // rest through next() brings the remaining ciphertext into the HMAC and triggers the comparison
  // at the end.
  ZipResult<void> finish() override {
    for (;;) {
      VOSTREL_ASSIGN_OR_RETURN(auto chunk, next());
      if (chunk.empty()) return {};
    }
  }

  ZipResult<std::span<const uint8_t>> next() override {
    VOSTREL_ASSIGN_OR_RETURN(auto chunk, inner_.next());
    if (chunk.empty()) {
      // next() may be called again after the end, by finish() for instance, but the HMAC can be
      // finalized only once.
      if (!checked_) {
        checked_ = true;
        uint8_t full[EVP_MAX_MD_SIZE];
        size_t len = 0;
        // HMAC-SHA1 yields 20 bytes, of which the format stores the first 10.
        if (EVP_MAC_final(mac_, full, &len, sizeof full) != 1 || len < kAesMac ||
            CRYPTO_memcmp(full, stored_mac_.data(), kAesMac) != 0) {
          return zip_error(ZipErrorKind::kChecksum, "AES authentication code mismatch");
        }
      }
      return chunk;
    }
    // The HMAC takes the ciphertext, so it is given `chunk` and not the decrypted buffer.
    EVP_MAC_update(mac_, chunk.data(), chunk.size());
    buffer_.resize(chunk.size());
    for (size_t i = 0; i < chunk.size(); ++i) {
      // `used_` starts at 16, so the first byte generates a block. It persists across chunks:
      // after a 20-byte chunk it is 4, and the next chunk goes on with keystream byte 4.
      if (used_ == 16) {
        // WinZip's CTR mode: a little-endian counter starting at 1.
        for (int b = 0; b < 16 && ++counter_[b] == 0; ++b) {
        }
        int out_len = 0;
        EVP_EncryptUpdate(cipher_, keystream_.data(), &out_len, counter_.data(), 16);
        used_ = 0;
      }
      buffer_[i] = chunk[i] ^ keystream_[used_++];
    }
    return std::span<const uint8_t>(buffer_);
  }

 private:
  RangeInput inner_;
  std::array<uint8_t, kAesMac> stored_mac_;
  EVP_CIPHER_CTX* cipher_ = nullptr;
  EVP_MAC* hmac_ = nullptr;
  EVP_MAC_CTX* mac_ = nullptr;
  std::array<uint8_t, 16> counter_{};
  std::array<uint8_t, 16> keystream_{};
  size_t used_ = 16;
  bool checked_ = false;
  std::vector<uint8_t> buffer_;
};

}  // namespace

ZipResult<std::unique_ptr<CompressedInput>> make_zipcrypto_input(std::shared_ptr<RandomAccessSource> source,
                                                                 const Entry& entry, uint64_t data_offset,
                                                                 std::string_view password) {
  if (entry.compressed_size < kZipCryptoHeader) {
    return zip_error(ZipErrorKind::kCorrupt, "encrypted entry is shorter than its encryption header");
  }
  uint8_t header[kZipCryptoHeader];
  VOSTREL_TRY(read_exact_at(*source, data_offset, header));
  ZipCryptoKeys keys(password);
  uint8_t last = 0;
  // Decrypting the header advances the keys to where the data begins, so the same object has to be
  // passed on to the input.
  for (uint8_t b : header) last = keys.decrypt(b);
  // The last header byte repeats the CRC's high byte, or with a data
  // descriptor the high byte of the modification time.
  uint8_t check = entry.has_data_descriptor() ? static_cast<uint8_t>(entry.dos_time >> 8)
                                              : static_cast<uint8_t>(entry.crc32 >> 24);
  // One byte is a weak test: about 1 in 256 wrong passwords passes it and shows up only later as
  // damaged data or a CRC mismatch.
  if (last != check) return zip_error(ZipErrorKind::kWrongPassword, "invalid password");
  return std::unique_ptr<CompressedInput>(std::make_unique<ZipCryptoInput>(
      std::move(source), data_offset + kZipCryptoHeader, entry.compressed_size - kZipCryptoHeader, keys));
}

ZipResult<std::unique_ptr<CompressedInput>> make_aes_input(std::shared_ptr<RandomAccessSource> source,
                                                           const Entry& entry, uint64_t data_offset,
                                                           std::string_view password) {
  if (entry.aes_strength < 1 || entry.aes_strength > 3) {
    return zip_error(ZipErrorKind::kUnsupported, "unsupported AES strength " + std::to_string(entry.aes_strength));
  }
  // Strength 3 gives a 32-byte key and a 16-byte salt, hence an overhead of 16 + 2 + 10 = 28
  // bytes. An entry of exactly that size is accepted and has an empty body.
  const size_t key_len = 8 + 8 * entry.aes_strength;  // 16, 24, 32
  const size_t salt_len = key_len / 2;
  const uint64_t overhead = salt_len + kAesVerifier + kAesMac;
  if (entry.compressed_size < overhead) {
    return zip_error(ZipErrorKind::kCorrupt, "AES entry is shorter than its salt and authentication code");
  }
  std::vector<uint8_t> head(salt_len + kAesVerifier);
  VOSTREL_TRY(read_exact_at(*source, data_offset, head));
  // Holds the AES key, the HMAC key and the verifier, in that order. For strength 3 these are
  // bytes 0-31, 32-63 and 64-65.
  std::vector<uint8_t> derived(2 * key_len + kAesVerifier);
  if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), head.data(),
                             static_cast<int>(salt_len), kAesIterations, static_cast<int>(derived.size()),
                             derived.data()) != 1) {
    return zip_error(ZipErrorKind::kIo, "key derivation failed");
  }
  // About 1 in 65536 wrong passwords matches these two bytes; the authentication code then fails
  // at the end of the data.
  if (std::memcmp(derived.data() + 2 * key_len, head.data() + salt_len, kAesVerifier) != 0) {
    return zip_error(ZipErrorKind::kWrongPassword, "invalid password");
  }
  const uint64_t body = entry.compressed_size - overhead;
  std::array<uint8_t, kAesMac> mac;
  // Has to be read before `source` is moved away below. With strength 3 and 128 stored bytes, the
  // body is 100 bytes at offset 18 and the code follows at 118.
  VOSTREL_TRY(read_exact_at(*source, data_offset + salt_len + kAesVerifier + body, mac));
  auto input = std::make_unique<AesInput>(std::move(source), data_offset + salt_len + kAesVerifier, body, mac);
  // `derived` is gone after the return, so init() passes the keys to OpenSSL and keeps no span to
  // them.
  VOSTREL_TRY(input->init(std::span(derived).first(key_len), std::span(derived).subspan(key_len, key_len)));
  return std::unique_ptr<CompressedInput>(std::move(input));
}

}  // namespace vostrel::zip::detail
