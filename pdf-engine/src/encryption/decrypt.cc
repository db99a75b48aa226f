/*
 * Turns the stored bytes of one encrypted PDF object back into plaintext, and decides whether a
 * document's security revision may be opened at all. Decryption starts from the file key held in
 * the EncryptionState, which must be set beforehand. AES-256 uses that key directly, while RC4 and
 * AES-128 first mix it with the object and generation numbers into a key of their own. Digests and
 * ciphers are reached through the CryptoProvider, whose refusals and errors come back as
 * invalid-PDF errors. The revision check stands apart: it looks at the provider and the policy,
 * not at the state.
 */
#include <fmt/format.h>

#include <algorithm>

#include "pdf_engine/encryption.h"

namespace vostrel::pdf {

// The enumerator's number is the index, so the names must stay in the enum's order and a new
// algorithm needs an entry here.
const char* encryption_algorithm_name(EncryptionAlgorithm alg) {
  static const char* const kNames[] = {"None", "RC4_40", "Rc4_128", "Aes128", "Aes256"};
  return kNames[static_cast<int>(alg)];
}

namespace {

constexpr std::size_t kAesBlock = 16;
constexpr std::size_t kAes256KeyBytes = 32;
// Object keys are the file key's length plus 5, at most one MD5 digest.
constexpr std::size_t kMaxObjectKey = 16;
constexpr std::string_view kAesSalt("sAlT", 4);

// Algorithm 1: MD5 over the file key, 3 bytes of the object number and 2 of
// the generation (least significant first), plus the AES salt.
PdfResult<std::string> compute_object_key(const CryptoProvider& provider, const EncryptionState& state,
                                          std::string_view file_key, std::uint32_t n, std::uint16_t g) {
  auto digest = provider.digest(DigestAlgorithm::kMd5);
  if (!digest.ok())
    return PdfError::invalid_pdf(
        "MD5 key derivation is not permitted by the active crypto policy/provider (ISO 32000-1 \u00a77.6.3 "
        "Standard Security Handler, R\u22644): " +
        digest.error().message());
  // Only the low 24 bits of the object number take part. Object 0x012345 of generation 2 gives the
  // bytes 45 23 01 02 00.
  const char suffix[5] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                          static_cast<char>((n >> 16) & 0xFF), static_cast<char>(g & 0xFF),
                          static_cast<char>((g >> 8) & 0xFF)};
  (*digest)->update(file_key);
  (*digest)->update(std::string_view(suffix, sizeof suffix));
  // The salt goes in last and for AES only, so the same object number yields a different key under
  // RC4.
  if (state.algorithm == EncryptionAlgorithm::kAes128) (*digest)->update(kAesSalt);
  std::string key = (*digest)->finalize();
  // A 5-byte file key gives min(16, 10, 16) = 10 bytes, a 16-byte one gives min(16, 21, 16) = 16.
  // Including the digest's own size means resize can only shorten: a failed digest, which is
  // empty, stays an empty key instead of becoming zero bytes.
  key.resize(std::min({key.size(), file_key.size() + 5, kMaxObjectKey}));
  return key;
}

// The error's own text, or the fixed text for a refused algorithm.
std::string aes_failure_text(const CryptoError& e) {
  if (e.kind() == CryptoError::Kind::kNotPermitted) return "AES algorithm rejected by active CryptoProvider's policy";
  return e.text();
}

// The data carries its own IV: the first 16 bytes are the IV and the rest is CBC ciphertext whose
// padding the cipher strips. Of 48 bytes, 32 are ciphertext and give 16 to 31 bytes of text.
// `label` only names the algorithm in the error.
PdfResult<std::string> aes_decrypt(const CryptoProvider& provider, AesKeySize size, std::string_view key,
                                   std::string_view bytes, const char* label) {
  if (bytes.size() < kAesBlock) return PdfError::invalid_pdf("AES encrypted data too short");
  // An IV with nothing after it stands for an empty string. Passed on, it would fail, since the
  // built-in cipher reports empty ciphertext as bad padding.
  if (bytes.size() == kAesBlock) return std::string();
  auto r = provider.cipher().aes_cbc_decrypt(size, key, bytes.substr(0, kAesBlock), bytes.substr(kAesBlock), false);
  if (!r.ok()) return PdfError::invalid_pdf(fmt::format("{} decryption failed: {}", label, aes_failure_text(r.error())));
  return std::move(r).value();
}

}  // namespace

PdfResult<std::string> decrypt_object_bytes(const EncryptionState& state, std::string_view bytes, std::uint32_t n,
                                            std::uint16_t g) {
  return decrypt_object_bytes(active_crypto_provider(), state, bytes, n, g);
}

PdfResult<std::string> decrypt_object_bytes(const CryptoProvider& provider, const EncryptionState& state,
                                            std::string_view bytes, std::uint32_t n, std::uint16_t g) {
  // Checked before the algorithm is looked at, so even kNone needs a file key.
  if (!state.file_key) return PdfError::invalid_pdf("Not authenticated");
  const std::string& file_key = *state.file_key;
  switch (state.algorithm) {
    case EncryptionAlgorithm::kNone: return std::string(bytes);
    case EncryptionAlgorithm::kAes256:
      // A longer key is cut to its first 32 bytes below; a shorter one is refused here. The object
      // and generation numbers play no part for AES-256.
      if (file_key.size() < kAes256KeyBytes)
        return PdfError::invalid_pdf(
            fmt::format("AES-256 file key too short: {} bytes (need {})", file_key.size(), kAes256KeyBytes));
      return aes_decrypt(provider, AesKeySize::kAes256, std::string_view(file_key).substr(0, kAes256KeyBytes), bytes,
                         "AES-256");
    case EncryptionAlgorithm::kRc4_40:
    case EncryptionAlgorithm::kRc4_128:
    case EncryptionAlgorithm::kAes128: break;
  }
  NURVI_PDF_ASSIGN_OR_RETURN(const std::string key, compute_object_key(provider, state, file_key, n, g));
  if (state.algorithm == EncryptionAlgorithm::kAes128) {
    // The object key is 5 bytes longer than the file key, up to 16, so a file key under 11 bytes
    // ends here: 10 bytes would give only 15.
    if (key.size() < kAesBlock)
      return PdfError::invalid_pdf(fmt::format("AES-128 object key too short: {} bytes (need 16)", key.size()));
    return aes_decrypt(provider, AesKeySize::kAes128, key, bytes, "AES-128");
  }
  // Both RC4 variants share this call; they differ only in the key length that follows from the
  // file key.
  auto r = provider.cipher().rc4(key, bytes);
  if (r.ok()) return std::move(r).value();
  const CryptoError& e = r.error();
  switch (e.kind()) {
    case CryptoError::Kind::kInvalidInput: return PdfError::invalid_pdf("RC4 invalid input: " + e.text());
    case CryptoError::Kind::kVerificationFailed: return PdfError::invalid_pdf("RC4 verification error: " + e.text());
    case CryptoError::Kind::kBackend: return PdfError::invalid_pdf("RC4 backend error: " + e.text());
    // A refusal by policy leaves the switch for the longer message below, which tells the user how
    // to get the document open.
    case CryptoError::Kind::kNotPermitted: break;
  }
  return PdfError::invalid_pdf(fmt::format(
      "RC4 rejected by active CryptoProvider '{}': {}. RC4 is required for PDF Standard Security R\u22644. "
      "Re-encrypt at R=6 (AES-256), or do not install a legacy-rejecting CryptoProvider at process startup if "
      "opening R\u22644 documents is required.",
      provider.provider_name(), e.message()));
}

PdfStatus check_legacy_allowed(std::uint32_t revision) {
  return check_legacy_allowed(active_crypto_provider(), security_policy(), revision);
}

// Two gates apply to revisions below 5: the provider's, then the policy's. The provider is asked
// first, so its message wins when both refuse.
PdfStatus check_legacy_allowed(const CryptoProvider& provider, const SecurityPolicy& policy, std::uint32_t revision) {
  if (revision < 5 && !provider.allows_legacy_algorithms())
    return PdfError::invalid_pdf(fmt::format(
        "active CryptoProvider '{}' rejects PDF Standard Security R={} (R\u22644 requires MD5; FIPS 140-3 forbids "
        "MD5). Re-encrypt the document at R=6 (AES-256), or do not install a legacy-rejecting CryptoProvider at "
        "process startup if opening R\u22644 documents is required.",
        provider.provider_name(), revision));
  if (revision >= 5) return {};
  // Either source is enough to refuse. A decision entry can add a refusal, but an entry holding
  // false does not lift the one that kFipsStrict brings.
  bool forbidden = policy.mode == PolicyMode::kFipsStrict;
  if (auto it = policy.decisions.find({DigestAlgorithm::kMd5, PolicyUse::kKeyDerivationRead});
      it != policy.decisions.end() && it->second)
    forbidden = true;
  if (forbidden)
    return PdfError::invalid_pdf(fmt::format(
        "active crypto SecurityPolicy (mode={}) forbids opening PDF Standard Security R={} (R\u22644 requires MD5 "
        "key derivation, denied for read). Set a 'compat' crypto policy to read legacy-encrypted documents.",
        policy_mode_text(policy.mode), revision));
  return {};
}

}  // namespace vostrel::pdf
