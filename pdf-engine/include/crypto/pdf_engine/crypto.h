#pragma once
// The engine's interface to digests and ciphers. One process-wide provider
// (always the built-in one) and one process-wide security policy decide
// whether the legacy algorithms of the standard security handler (MD5 and
// RC4, revisions 2 to 4) may be used. No third-party type appears here.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "pdf_engine/basic_result.h"

namespace vostrel::pdf {

enum class DigestAlgorithm : std::uint8_t { kMd5, kSha1, kSha256, kSha384, kSha512 };
// "MD5", "SHA-1", "SHA-256", "SHA-384", "SHA-512".
const char* digest_algorithm_name(DigestAlgorithm alg);

enum class CryptoOperation : std::uint8_t {
  kHash, kSymmetricCipher, kSignatureSign, kSignatureVerify, kKeyDerivation, kRandomBytes
};
// "hash", "symmetric cipher", "signature (sign)", "signature (verify)",
// "key derivation", "random bytes".
const char* crypto_operation_text(CryptoOperation op);

class CryptoError {
 public:
  enum class Kind : std::uint8_t { kNotPermitted, kInvalidInput, kVerificationFailed, kBackend };

  static CryptoError not_permitted(CryptoOperation op, std::string algorithm, std::string reason) {
    CryptoError e(Kind::kNotPermitted, std::move(reason));
    e.operation_ = op;
    e.algorithm_ = std::move(algorithm);
    return e;
  }
  static CryptoError invalid_input(std::string text) { return CryptoError(Kind::kInvalidInput, std::move(text)); }
  static CryptoError verification_failed(std::string text) {
    return CryptoError(Kind::kVerificationFailed, std::move(text));
  }
  static CryptoError backend(std::string text) { return CryptoError(Kind::kBackend, std::move(text)); }

  Kind kind() const { return kind_; }
  // The variant's own text (the reason, for NotPermitted).
  const std::string& text() const { return text_; }
  CryptoOperation operation() const { return operation_; }
  const std::string& algorithm() const { return algorithm_; }
  // "crypto: invalid input — ...", "... algorithm '...' not permitted by ...".
  std::string message() const;

  friend bool operator==(const CryptoError&, const CryptoError&) = default;

 private:
  CryptoError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  CryptoOperation operation_ = CryptoOperation::kHash;
  std::string algorithm_;
};

// A value or a CryptoError.
template <class T>
using CryptoResult = BasicResult<T, CryptoError>;

// Incremental digest: update any number of times, then finalize once.
class DigestContext {
 public:
  virtual ~DigestContext() = default;
  virtual void update(std::string_view bytes) = 0;
  // The digest bytes; the context must not be used afterwards.
  virtual std::string finalize() = 0;
};

enum class AesKeySize : std::uint8_t { kAes128, kAes256 };

class CryptoCipher {
 public:
  virtual ~CryptoCipher() = default;
  // CBC encryption. Without `no_padding` PKCS#7 padding (1 to 16 bytes) is
  // added; with it the data must be a multiple of 16 bytes. InvalidInput for
  // a wrong key or IV length.
  virtual CryptoResult<std::string> aes_cbc_encrypt(AesKeySize size, std::string_view key, std::string_view iv,
                                                    std::string_view data, bool no_padding) const = 0;
  // CBC decryption of a multiple of 16 bytes. Without `no_padding` PKCS#7 is
  // removed strictly (VerificationFailed when it is malformed).
  virtual CryptoResult<std::string> aes_cbc_decrypt(AesKeySize size, std::string_view key, std::string_view iv,
                                                    std::string_view data, bool no_padding) const = 0;
  // The data XORed with the RC4 key stream (no bytes dropped); keys of 1 to
  // 256 bytes, else InvalidInput.
  virtual CryptoResult<std::string> rc4(std::string_view key, std::string_view data) const = 0;
};

// Signature checks. Nothing in this system calls them; the built-in
// verifier reports that signatures are not included.
class CryptoVerifier {
 public:
  virtual ~CryptoVerifier() = default;
  virtual CryptoResult<void> verify_rsa(std::string_view public_key, std::string_view message,
                                        std::string_view signature) const = 0;
  virtual CryptoResult<void> verify_rsa_pss(std::string_view public_key, std::string_view message,
                                            std::string_view signature) const = 0;
  virtual CryptoResult<void> verify_ecdsa(std::string_view public_key, std::string_view message,
                                          std::string_view signature) const = 0;
};

class CryptoProvider {
 public:
  virtual ~CryptoProvider() = default;
  // A short name used in messages.
  virtual std::string provider_name() const = 0;
  // Whether MD5 key derivation and RC4 may be used (revisions 2 to 4).
  virtual bool allows_legacy_algorithms() const = 0;
  virtual CryptoResult<std::unique_ptr<DigestContext>> digest(DigestAlgorithm alg) const = 0;
  virtual const CryptoCipher& cipher() const = 0;
  virtual const CryptoVerifier& verifier() const = 0;
  // Fills `out` from the operating system's generator; an empty buffer
  // succeeds without a call.
  virtual CryptoResult<void> random_bytes(std::span<std::uint8_t> out) const = 0;
  virtual CryptoResult<std::string> sign(std::string_view private_key, std::string_view message) const = 0;
};

// MD5 and SHA-2 as published, AES-CBC, RC4 and the OS generator. SHA-1,
// signing and verification give Backend errors: they belong to the optional
// signatures feature, which this system does not include.
class BuiltinCryptoProvider final : public CryptoProvider {
 public:
  std::string provider_name() const override;
  bool allows_legacy_algorithms() const override { return true; }
  CryptoResult<std::unique_ptr<DigestContext>> digest(DigestAlgorithm alg) const override;
  const CryptoCipher& cipher() const override;
  const CryptoVerifier& verifier() const override;
  CryptoResult<void> random_bytes(std::span<std::uint8_t> out) const override;
  CryptoResult<std::string> sign(std::string_view private_key, std::string_view message) const override;
};

// Backend when the digest and cipher library cannot be used. It is loaded
// by the first call here or the first digest or cipher, never before.
CryptoResult<void> crypto_library_status();

// The process-wide provider, created on first use; always the built-in one.
const CryptoProvider& active_crypto_provider();

enum class PolicyMode : std::uint8_t { kCompat, kStrict, kFipsStrict, kCnsa2, kPqcReady };
// "compat", "strict", "fips-strict", "cnsa2", "pqc-ready".
const char* policy_mode_text(PolicyMode mode);

// What an explicit policy decision is about.
enum class PolicyUse : std::uint8_t { kKeyDerivationRead };

struct SecurityPolicy {
  PolicyMode mode = PolicyMode::kCompat;
  // (algorithm, use) -> denied.
  std::map<std::pair<DigestAlgorithm, PolicyUse>, bool> decisions;
};

// The process-wide policy, created on first use as mode "compat" with no
// decisions. This system never changes it.
const SecurityPolicy& security_policy();

}  // namespace vostrel::pdf
