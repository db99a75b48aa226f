/*
 * Checks a password against a PDF's standard encryption entries and returns the file key, or
 * nothing when it does not fit. authenticate_standard chooses the path by revision. Below 5 the
 * key is derived from the password with MD5 and then proved by recomputing the start of the user
 * entry. From 5 on the password is normalised and its salted hash compared with the user entry and
 * then the owner entry, and a match yields a second hash that unwraps the stored key. The
 * cryptographic primitives come from a CryptoProvider, so a primitive that reports an error has to
 * be handled along the way.
 */
#include <unicode/usprep.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>

#include "pdf_engine/narrow.h"
#include "pdf_engine/byte_text.h"
#include "encryption/primitives.h"
#include "pdf_engine/encryption.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {
namespace {

// Algorithm 2, step a: the password padding string of the standard.
constexpr std::string_view kPadding(
    "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
    "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A",
    32);
// Algorithm 2, step f: appended when a revision 4 document leaves its
// metadata unencrypted.
constexpr std::string_view kNoMetadataMarker("\xFF\xFF\xFF\xFF", 4);

constexpr std::size_t kMd5Bytes = 16;
// Revisions 3 and 4 rehash the key 50 times and run RC4 19 more times.
constexpr int kMd5Rounds = 50;
constexpr int kRc4Passes = 19;
// /U and /O of revisions 5 and 6: 32 bytes of hash, 8 of validation salt,
// 8 of key salt.
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kSaltBytes = 8;
// The layout gives 32 + 2 * 8 = 48 bytes: the hash at 0 to 31, the validation salt at 32 to 39 and
// the key salt at 40 to 47.
constexpr std::size_t kEntryBytes = kHashBytes + 2 * kSaltBytes;
// SASLprep output is limited to this many bytes by the standard.
constexpr std::size_t kMaxPasswordBytes = 127;
// Algorithm 2.B runs at least this many rounds.
constexpr std::uint32_t kMinRounds = 64;

// Always gives exactly 32 bytes. "abc" is followed by the first 29 padding bytes, a 40-byte
// password is cut to 32, and an empty one becomes the padding alone.
std::string padded_password(std::string_view password) {
  std::string out(password.substr(0, kPadding.size()));
  out.append(kPadding.substr(0, kPadding.size() - out.size()));
  return out;
}

void log_auth(LogLevel level, const char* message) { NURVI_PDF_LOG(level, target::kEncryptionHandler, message); }

// H(password, salt, extra) of revisions 5 (one SHA-256) and 6 (Algorithm 2.B).
std::string revision_hash(const CryptoProvider& provider, std::uint32_t revision, std::string_view password,
                          std::string_view salt, std::string_view extra) {
  if (revision == 5) return internal::direct_digest(DigestAlgorithm::kSha256, password, salt, extra);
  return hash_revision6(provider, password, salt, extra);
}

// The file key: the first 32 bytes of /UE or /OE decrypted under the
// intermediate key, with a zero IV and no padding.
std::optional<std::string> unwrap_file_key(const CryptoProvider& provider, std::string_view intermediate,
                                           const std::optional<std::string>& wrapped) {
  // The intermediate key is checked as well, because a digest that came out short could not serve
  // as an AES-256 key.
  if (!wrapped || wrapped->size() < kHashBytes || intermediate.size() != kHashBytes) return std::nullopt;
  const std::string zero_iv(16, '\0');
  auto r = provider.cipher().aes_cbc_decrypt(AesKeySize::kAes256, intermediate, zero_iv,
                                             std::string_view(*wrapped).substr(0, kHashBytes), true);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

std::optional<std::string> authenticate_aes256(const CryptoProvider& provider, const EncryptionState& v,
                                               std::string_view raw_password) {
  const std::string_view u = v.user_entry;
  const std::string_view o = v.owner_entry;
  // A short entry would make the fixed offsets below run out of range. Extra bytes after the 48
  // are ignored.
  if (u.size() < kEntryBytes) return std::nullopt;
  // Normalised once and used for both attempts, since the user and owner hashes take the same
  // prepared form.
  const std::string password = prepare_password(raw_password);
  const std::uint32_t r = v.revision;
  // Algorithm 11 and 2.A: the user password.
  if (revision_hash(provider, r, password, u.substr(kHashBytes, kSaltBytes), {}) == u.substr(0, kHashBytes)) {
    // The key salt is used here, not the validation salt, so this hash differs from the one stored
    // in the entry and can act as the unwrapping key.
    const std::string k = revision_hash(provider, r, password, u.substr(kHashBytes + kSaltBytes, kSaltBytes), {});
    // If unwrapping fails although the hash matched, control falls through to the owner attempt.
    if (auto key = unwrap_file_key(provider, k, v.user_key_entry)) {
      log_auth(LogLevel::kInfo, "authenticated with user password");
      return key;
    }
  }
  // Algorithm 12: the owner password.
  if (o.size() < kEntryBytes) return std::nullopt;
  // Owner hashes also take in the user entry, cut to 48 bytes because trailing bytes would change
  // the hash and make a correct password fail.
  const std::string_view u48 = u.substr(0, kEntryBytes);
  if (revision_hash(provider, r, password, o.substr(kHashBytes, kSaltBytes), u48) == o.substr(0, kHashBytes)) {
    const std::string k = revision_hash(provider, r, password, o.substr(kHashBytes + kSaltBytes, kSaltBytes), u48);
    if (auto key = unwrap_file_key(provider, k, v.owner_key_entry)) {
      log_auth(LogLevel::kInfo, "authenticated with owner password");
      return key;
    }
  }
  return std::nullopt;
}

// The password goes in as given, without prepare_password, which belongs to the newer revisions. A
// key can be derived from any password, so the check value is what tells a right one from a wrong
// one.
std::optional<std::string> authenticate_md5(const CryptoProvider& provider, const EncryptionState& v,
                                            std::string_view password, std::uint64_t key_length) {
  auto key = compute_file_key_md5(provider, v, password, key_length);
  if (!key) return std::nullopt;
  auto check = compute_user_check_value(provider, *key, v.file_id, v.revision);
  if (!check || v.user_entry.size() < 16 || check->size() < 16) return std::nullopt;
  // Only the first 16 bytes are compared: from revision 3 on the rest of the user entry is
  // arbitrary filler.
  if (std::string_view(*check).substr(0, 16) != std::string_view(v.user_entry).substr(0, 16)) return std::nullopt;
  log_auth(LogLevel::kInfo, "authenticated with user password");
  return key;
}

}  // namespace

// The digest takes the padded password, owner entry, permissions, file identifier and optional
// marker in exactly this order. Changing the order or leaving a part out gives a different key.
std::optional<std::string> compute_file_key_md5(const CryptoProvider& provider, const EncryptionState& v,
                                                std::string_view password, std::uint64_t key_length) {
  auto digest = provider.digest(DigestAlgorithm::kMd5);
  if (!digest.ok()) return std::nullopt;
  // The key takes /P as its 32-bit pattern: a negative value wraps on purpose.
  const std::uint32_t p = low_bits<std::uint32_t>(v.permissions);
  // Least significant byte first, whatever the machine's byte order: permissions of -44 are
  // 0xFFFFFFD4 and go in as D4 FF FF FF.
  const char p_le[4] = {static_cast<char>(p & 0xFF), static_cast<char>((p >> 8) & 0xFF),
                        static_cast<char>((p >> 16) & 0xFF), static_cast<char>((p >> 24) & 0xFF)};
  (*digest)->update(padded_password(password));
  (*digest)->update(v.owner_entry);
  (*digest)->update(std::string_view(p_le, sizeof p_le));
  (*digest)->update(v.file_id);
  if (v.revision == 4 && !v.encrypt_metadata) (*digest)->update(kNoMetadataMarker);
  std::string hash = (*digest)->finalize();
  if (hash.size() != kMd5Bytes) return std::nullopt;
  // The length is counted in bytes and capped at one MD5 digest: 5 gives a 40-bit key, and 32 is
  // reduced to 16.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(key_length, kMd5Bytes));
  if (v.revision >= 3) {
    // Each round hashes only the first n bytes of the previous digest, so n has to be settled
    // before the loop. For a 5-byte key, 5 bytes go in and 16 come out every time.
    for (int i = 0; i < kMd5Rounds; ++i) {
      auto round = provider.digest(DigestAlgorithm::kMd5);
      if (!round.ok()) return std::nullopt;
      (*round)->update(std::string_view(hash).substr(0, n));
      hash = (*round)->finalize();
      if (hash.size() != kMd5Bytes) return std::nullopt;
    }
  }
  // Cut only after the last round, when the digest is at its full 16 bytes again.
  hash.resize(n);
  return hash;
}

// Computes what the user entry should hold for this key. Its caller compares the result with the
// stored entry.
std::optional<std::string> compute_user_check_value(const CryptoProvider& provider, std::string_view key,
                                                    std::string_view file_id, std::uint32_t revision) {
  const CryptoCipher& cipher = provider.cipher();
  // Revision 2 simply encrypts the padding string under the key, and the file identifier takes no
  // part.
  if (revision < 3) {
    auto r = cipher.rc4(key, kPadding);
    if (!r.ok()) return std::nullopt;
    return std::move(r).value();
  }
  auto digest = provider.digest(DigestAlgorithm::kMd5);
  if (!digest.ok()) return std::nullopt;
  (*digest)->update(kPadding);
  (*digest)->update(file_id);
  std::string value = (*digest)->finalize();
  if (value.size() != kMd5Bytes) return std::nullopt;
  std::string round_key(key);
  // Twenty passes in all, numbered 0 to 19. Pass 0 uses the key unchanged, since XOR with 0 has no
  // effect.
  for (int i = 0; i <= kRc4Passes; ++i) {
    // Derived from the original key each time, not from the previous round key: a key byte 0x5A
    // becomes 0x59 in pass 3.
    for (std::size_t k = 0; k < key.size(); ++k) round_key[k] = static_cast<char>(key[k] ^ i);
    auto r = cipher.rc4(round_key, value);
    if (!r.ok()) return std::nullopt;
    value = std::move(r).value();
  }
  // Fills the 16 computed bytes up to 32, the length of a user entry of these revisions.
  value.append(16, '\0');
  return value;
}

// Each round encrypts a repeated block under the current hash, then hashes the ciphertext with a
// digest that the ciphertext itself selects. extra is empty for the user password and the 48-byte
// user entry for the owner password.
std::string hash_revision6(const CryptoProvider& provider, std::string_view password, std::string_view salt,
                           std::string_view extra) {
  std::string k = internal::direct_digest(DigestAlgorithm::kSha256, password, salt, extra);
  std::string k1;
  for (std::uint32_t round = 1;; ++round) {
    // A round needs 32 bytes, 16 for the key and 16 for the IV. A shorter digest ends the loop,
    // and the short result then cannot equal a 32-byte stored hash.
    if (k.size() < 32) break;
    k1.clear();
    k1.reserve(64 * (password.size() + k.size() + extra.size()));
    // Sixty-four copies make the length a multiple of the 16-byte AES block whatever the inputs,
    // so no padding is needed: 5 password bytes and a 32-byte hash give 64 * 37 = 2368 bytes, or
    // 148 blocks.
    for (int i = 0; i < 64; ++i) {
      k1.append(password);
      k1.append(k);
      k1.append(extra);
    }
    auto e = provider.cipher().aes_cbc_encrypt(AesKeySize::kAes128, std::string_view(k).substr(0, 16),
                                               std::string_view(k).substr(16, 16), k1, true);
    if (!e.ok()) break;
    const std::string& ev = *e;
    unsigned sum = 0;
    // The standard takes the first 16 bytes as one big-endian number modulo 3. As 256 leaves
    // remainder 1 when divided by 3, the sum of the bytes has the same remainder: a sum of 1000
    // gives 1 and selects SHA-384.
    for (std::size_t i = 0; i < 16; ++i) sum += static_cast<unsigned char>(ev[i]);
    static constexpr DigestAlgorithm kNext[3] = {DigestAlgorithm::kSha256, DigestAlgorithm::kSha384,
                                                 DigestAlgorithm::kSha512};
    k = internal::direct_digest(kNext[sum % 3], ev);
    const std::uint32_t last = static_cast<unsigned char>(ev.back());
    // Rounds count from 1. At round 64 a last byte of 32 stops the loop and one of 40 does not. No
    // byte exceeds 255, so round 287 is the latest possible end.
    if (round >= kMinRounds && last + 32 <= round) break;
  }
  // The last digest may have 48 or 64 bytes, but only the first 32 form the hash.
  k.resize(std::min<std::size_t>(k.size(), kHashBytes));
  return k;
}

namespace {

// SASLprep (RFC 4013) through ICU; nothing when the text is not valid UTF-8
// or the profile rejects it (prohibited or unassigned characters).
std::optional<std::string> saslprep(std::string_view password) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UStringPrepProfile, decltype(&usprep_close)> profile(
      usprep_openByType(USPREP_RFC4013_SASLPREP, &status), &usprep_close);
  if (U_FAILURE(status)) return std::nullopt;
  // ICU counts in 32-bit lengths, where -1 would mean a terminated text:
  // a password too long for them is refused, never wrapped.
  const auto password_len = checked_narrow<std::int32_t>(password.size());
  if (!password_len) return std::nullopt;
  // One UTF-16 unit per input byte is enough room, as UTF-8 never uses fewer bytes than UTF-16
  // uses units.
  std::u16string in(password.size(), u'\0');
  std::int32_t in_len = 0;
  u_strFromUTF8(in.data(), *password_len, &in_len, password.data(), *password_len, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Mapping and normalisation can lengthen the text: measure, then prepare.
  const std::int32_t need = usprep_prepare(profile.get(), in.data(), in_len, nullptr, 0, USPREP_DEFAULT, nullptr,
                                           &status);
  // The measuring call has no output buffer, so an overflow status is its normal outcome and only
  // other failures count.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  // ICU functions do nothing when entered with a failure status, so the expected overflow must be
  // cleared before the second call.
  status = U_ZERO_ERROR;
  // One extra unit leaves room for the terminator and keeps the buffer non-empty. The sum is made
  // in 64 bits so that it cannot overflow before the range check.
  const auto out_size = checked_narrow<std::int32_t>(std::int64_t{need} + 1);
  if (!out_size) return std::nullopt;
  std::u16string out(static_cast<std::size_t>(*out_size), u'\0');
  const std::int32_t out_len =
      usprep_prepare(profile.get(), in.data(), in_len, out.data(), *out_size, USPREP_DEFAULT, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // A UTF-16 unit needs at most 3 bytes in UTF-8; a surrogate pair takes 4 bytes for its two
  // units.
  const auto utf8_size = checked_narrow<std::int32_t>(std::int64_t{out_len} * 3 + 1);
  if (!utf8_size) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(*utf8_size), '\0');
  std::int32_t utf8_len = 0;
  u_strToUTF8(utf8.data(), *utf8_size, &utf8_len, out.data(), out_len, &status);
  if (U_FAILURE(status)) return std::nullopt;
  utf8.resize(static_cast<std::size_t>(utf8_len));
  return utf8;
}

}  // namespace

std::string prepare_password(std::string_view password) {
  std::string prepared(password);
  // Input over the limit skips normalisation and goes straight to the cut below. Text that
  // SASLprep rejects is likewise used as it was given, not refused.
  if (!password.empty() && password.size() <= kMaxPreparedPasswordInput) {
    if (auto p = saslprep(password)) prepared = std::move(*p);
  }
  if (prepared.size() <= kMaxPasswordBytes) return prepared;
  // Cut at the last character boundary that keeps at most 127 bytes.
  std::size_t cut = 0;
  // With 126 ASCII bytes followed by a 2-byte character, the character would end at 128, so the
  // cut stays at 126 instead of splitting it.
  for (std::size_t i = 0; i < prepared.size();) {
    const std::size_t len = text::utf8_step(prepared, i).len;
    if (i + len > kMaxPasswordBytes) break;
    i += len;
    cut = i;
  }
  prepared.resize(cut);
  return prepared;
}

std::optional<std::string> authenticate_standard(const EncryptionState& values, std::string_view password,
                                                 std::uint64_t key_length) {
  return authenticate_standard(active_crypto_provider(), values, password, key_length);
}

std::optional<std::string> authenticate_standard(const CryptoProvider& provider, const EncryptionState& values,
                                                 std::string_view password, std::uint64_t key_length) {
  // key_length matters only below revision 5; the newer path unwraps a key of fixed 32-byte
  // length.
  auto key = values.revision < 5 ? authenticate_md5(provider, values, password, key_length)
                                 : authenticate_aes256(provider, values, password);
  // The caller and the log see the same outcome for a wrong password, a malformed entry and a
  // failed primitive.
  if (!key) log_auth(LogLevel::kWarn, "password authentication failed");
  return key;
}

}  // namespace vostrel::pdf
