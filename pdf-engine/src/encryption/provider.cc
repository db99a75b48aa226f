/*
 * Supplies the built-in CryptoProvider, the texts for crypto errors and policies, and the
 * process-wide provider and policy objects. Digest and AES calls check their arguments, then that
 * the crypto library could be opened, and only then reach the primitives. RC4 and random bytes do
 * without that library. Signing and signature verification answer with a backend error. The cipher
 * and verifier hold no state, so one constant instance of each serves every caller.
 */
#include <fmt/format.h>
#include <sys/random.h>  // the engine uses nothing of src/, platform included

#include <cerrno>

#include "encryption/primitives.h"
#include "pdf_engine/crypto.h"

namespace vostrel::pdf {

// Indexed by the enumerator's number, so the order must match the enum; the operation and policy
// tables below work the same way.
const char* digest_algorithm_name(DigestAlgorithm alg) {
  static const char* const kNames[] = {"MD5", "SHA-1", "SHA-256", "SHA-384", "SHA-512"};
  return kNames[static_cast<int>(alg)];
}

const char* crypto_operation_text(CryptoOperation op) {
  static const char* const kTexts[] = {"hash",           "symmetric cipher", "signature (sign)",
                                       "signature (verify)", "key derivation", "random bytes"};
  return kTexts[static_cast<int>(op)];
}

// Puts a prefix for the kind of error before the stored text. The operation and algorithm appear
// only in a policy refusal.
std::string CryptoError::message() const {
  switch (kind_) {
    case Kind::kNotPermitted:
      return fmt::format("{} algorithm '{}' not permitted by active CryptoProvider: {}",
                         crypto_operation_text(operation_), algorithm_, text_);
    case Kind::kInvalidInput: return "crypto: invalid input \u2014 " + text_;
    case Kind::kVerificationFailed: return "crypto: verification failed \u2014 " + text_;
    case Kind::kBackend: return "crypto: backend error \u2014 " + text_;
  }
  return {};
}

const char* policy_mode_text(PolicyMode mode) {
  static const char* const kTexts[] = {"compat", "strict", "fips-strict", "cnsa2", "pqc-ready"};
  return kTexts[static_cast<int>(mode)];
}

namespace {

constexpr std::size_t kAesBlock = 16;

std::size_t aes_key_bytes(AesKeySize size) { return size == AesKeySize::kAes128 ? 16 : 32; }

// The key and IV checks shared by both directions; nothing when they pass.
std::optional<CryptoError> check_key_iv(AesKeySize size, std::string_view key, std::string_view iv) {
  // The primitives pass on bare pointers and OpenSSL reads as many key and IV bytes as the cipher
  // needs, so a shorter view would be read past its end.
  if (key.size() != aes_key_bytes(size))
    return CryptoError::invalid_input(size == AesKeySize::kAes128 ? "AES-128 requires a 16-byte key"
                                                                 : "AES-256 requires a 32-byte key");
  if (iv.size() != kAesBlock) return CryptoError::invalid_input("AES-CBC requires a 16-byte IV");
  return std::nullopt;
}

// The first call in the process opens the library, so callers run their cheaper argument checks
// before it.
std::optional<CryptoError> library_failure() {
  const std::string& e = internal::crypto_library_error();
  if (e.empty()) return std::nullopt;
  return CryptoError::backend(e);
}

class BuiltinCipher final : public CryptoCipher {
 public:
  CryptoResult<std::string> aes_cbc_encrypt(AesKeySize size, std::string_view key, std::string_view iv,
                                            std::string_view data, bool no_padding) const override {
    if (auto e = check_key_iv(size, key, iv)) return *e;
    if (auto e = library_failure()) return *e;
    if (no_padding) {
      // The block primitive takes whole blocks only and leaves this check to its caller.
      if (data.size() % kAesBlock != 0)
        return CryptoError::invalid_input("no-padding AES-CBC requires data length to be a 16-byte multiple");
      auto r = internal::aes_cbc_blocks(true, size, key, iv, data);
      if (!r.out) return CryptoError::backend("AES-CBC no-padding encryption failed");
      return std::move(*r.out);
    }
    // PKCS#7 adds 1 to 16 bytes, each holding the number added. 20 bytes of data get 12 bytes of
    // value 12, making 32; 16 bytes get a whole block of 16 more, so the last byte is a pad count
    // whatever the data's length.
    const std::size_t pad = kAesBlock - data.size() % kAesBlock;
    std::string padded(data);
    padded.append(pad, static_cast<char>(pad));
    auto r = internal::aes_cbc_blocks(true, size, key, iv, padded);
    if (!r.out) return CryptoError::backend("AES-CBC PKCS#7 encryption failed");
    return std::move(*r.out);
  }

  CryptoResult<std::string> aes_cbc_decrypt(AesKeySize size, std::string_view key, std::string_view iv,
                                            std::string_view data, bool no_padding) const override {
    if (auto e = check_key_iv(size, key, iv)) return *e;
    if (auto e = library_failure()) return *e;
    if (data.size() % kAesBlock != 0) return CryptoError::invalid_input("AES-CBC ciphertext must be a 16-byte multiple");
    auto r = internal::aes_cbc_blocks(false, size, key, iv, data);
    if (!r.out) return CryptoError::invalid_input("AES-CBC key/iv length mismatch");
    std::string plain = std::move(*r.out);
    // Without padding, empty input gives empty output; with it, empty input is an error, as there
    // is no pad count to read.
    if (no_padding) return plain;
    const CryptoError bad_padding = CryptoError::verification_failed("AES-CBC PKCS#7 padding invalid");
    if (plain.empty()) return bad_padding;
    const std::size_t b = static_cast<unsigned char>(plain.back());
    // The plaintext is at least one whole block here, so a count of at most 16 keeps the
    // subtractions below from wrapping.
    if (b == 0 || b > kAesBlock) return bad_padding;
    // Each counted byte must repeat the count: an ending of 04 04 04 04 loses four bytes, while 04
    // 03 04 04 is refused.
    for (std::size_t i = plain.size() - b; i < plain.size(); ++i)
      if (static_cast<unsigned char>(plain[i]) != b) return bad_padding;
    plain.resize(plain.size() - b);
    return plain;
  }

  CryptoResult<std::string> rc4(std::string_view key, std::string_view data) const override {
    // The key schedule takes the key index modulo its length, so an empty key would divide by
    // zero. It runs 256 steps, so bytes past the 256th would go unused.
    if (key.empty() || key.size() > 256) return CryptoError::invalid_input("RC4 key must be 1..=256 bytes");
    return internal::rc4_transform(key, data);
  }
};

constexpr const char* kNoSignatures = "needs the optional signatures feature, which this system does not include";

// Each check returns an error rather than success, so a signature that was not examined does not
// pass as valid. The arguments are ignored and therefore unnamed.
class BuiltinVerifier final : public CryptoVerifier {
 public:
  CryptoResult<void> verify_rsa(std::string_view, std::string_view, std::string_view) const override {
    return CryptoError::backend(std::string("RSA verification ") + kNoSignatures);
  }
  CryptoResult<void> verify_rsa_pss(std::string_view, std::string_view, std::string_view) const override {
    return CryptoError::backend(std::string("RSA-PSS verification ") + kNoSignatures);
  }
  CryptoResult<void> verify_ecdsa(std::string_view, std::string_view, std::string_view) const override {
    return CryptoError::backend(std::string("ECDSA verification ") + kNoSignatures);
  }
};

}  // namespace

// Lets a caller learn whether digests and AES can work without running either.
CryptoResult<void> crypto_library_status() {
  if (auto e = library_failure()) return *e;
  return {};
}

std::string BuiltinCryptoProvider::provider_name() const { return "builtin"; }

CryptoResult<std::unique_ptr<DigestContext>> BuiltinCryptoProvider::digest(DigestAlgorithm alg) const {
  // SHA-1 is turned away before the library is opened, as the primitives have no implementation
  // for it.
  if (alg == DigestAlgorithm::kSha1) return CryptoError::backend(std::string("SHA-1 ") + kNoSignatures);
  if (auto e = library_failure()) return *e;
  auto d = internal::make_evp_digest(alg);
  // The library can be usable and still yield no digest, for instance when its own configuration
  // does not offer MD5.
  if (!d) return CryptoError::backend(fmt::format("{} digest could not be created", digest_algorithm_name(alg)));
  return d;
}

const CryptoCipher& BuiltinCryptoProvider::cipher() const {
  static const BuiltinCipher kCipher;
  return kCipher;
}

const CryptoVerifier& BuiltinCryptoProvider::verifier() const {
  static const BuiltinVerifier kVerifier;
  return kVerifier;
}

// getrandom may deliver fewer bytes than asked, so the span shrinks until it is empty: 600 of 1000
// leaves 400 for the next round. After an error the buffer may be partly filled and must not be
// used.
CryptoResult<void> BuiltinCryptoProvider::random_bytes(std::span<std::uint8_t> out) const {
  while (!out.empty()) {
    const ssize_t n = getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      // A signal interrupted the call before it delivered bytes, so the same request is repeated.
      if (errno == EINTR) continue;
      return CryptoError::backend(fmt::format("getrandom failed (errno {})", errno));
    }
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

CryptoResult<std::string> BuiltinCryptoProvider::sign(std::string_view, std::string_view) const {
  return CryptoError::backend(std::string("signing ") + kNoSignatures);
}

// Made on the first call, which is thread-safe for a local static, and shared from then on.
const CryptoProvider& active_crypto_provider() {
  static const BuiltinCryptoProvider kProvider;
  return kProvider;
}

// A constant, default-constructed policy: its mode and decisions are whatever the type starts
// with.
const SecurityPolicy& security_policy() {
  static const SecurityPolicy kPolicy;
  return kPolicy;
}

}  // namespace vostrel::pdf
