// Encrypted documents: object decryption, password authentication, the
// standard security handler's set-up, and decryption wired into object
// loading, stream decoding and object streams.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <tuple>

#include "capture_sink.h"
// White-box: some cases reset the document's private state.
#include "document/state.h"
#include "hex.h"
#include "pdf_builder.h"
#include "pdf_engine/document.h"
#include "pdf_engine/encryption.h"
#include "pdf_engine/security.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;
using testing::PdfBuilder;
using testing::tohex;
using testing::unhex;

// Inputs and expected values below are built with the active provider's own primitives. What they
// check independently is how keys are put together, not the MD5, RC4 or AES code itself.
const CryptoProvider& P() { return active_crypto_provider(); }

// The digest result is dereferenced unchecked, so the helper needs an active provider that grants
// MD5. The refusing providers further down are therefore passed to the call under test and do not
// replace the active one.
std::string md5(std::string_view data) {
  auto d = P().digest(DigestAlgorithm::kMd5);
  (*d)->update(data);
  return (*d)->finalize();
}

// Lays out the five bytes that tie a key to one object: the low three bytes of the number, then
// the generation, both little end first. Object 12, generation 3 gives 0C 00 00 03 00; the top
// byte of the number is dropped.
std::string object_suffix(std::uint32_t n, std::uint16_t g) {
  const char b[5] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                     static_cast<char>(g), static_cast<char>(g >> 8)};
  // The length is passed because the bytes usually contain zeros; without it the string would end
  // at the first one.
  return std::string(b, 5);
}

// Exactly one AES block. The AES helpers put it in front of the ciphertext, where the decryption
// looks for the initialization vector, and its being fixed makes the built bytes the same on each
// run.
const std::string kIv = "0123456789abcdef";

// Algorithm 1 written out independently of the engine, for building inputs.
std::string rc4_encrypt(std::string_view file_key, std::uint32_t n, std::uint16_t g, std::string_view plain) {
  // The per-object key is the MD5 of the file key followed by the object suffix, in that order;
  // the decryption must hash the same bytes or the output is noise.
  std::string key = md5(std::string(file_key) + object_suffix(n, g));
  // The hash is cut to the file key's length plus 5, at most 16 bytes: a 5-byte file key gives a
  // 10-byte object key, 7 gives 12, and 16 gives 16 and not 21.
  key.resize(std::min<std::size_t>(file_key.size() + 5, 16));
  return *P().cipher().rc4(key, plain);
}
// Differs from the RC4 helper by the extra salt at the end of the hash input. The full 16-byte
// digest is used as the key without the cut to length plus 5, so the helper fits file keys of 11
// bytes or more; the tests pass 16.
std::string aes128_encrypt(std::string_view file_key, std::uint32_t n, std::uint16_t g, std::string_view plain) {
  const std::string key = md5(std::string(file_key) + object_suffix(n, g) + "sAlT");
  // The last argument, false, asks for padding: an empty plaintext still yields a whole block, so
  // the result is 32 bytes with the vector. Where the file key itself is wrapped, the argument is
  // true.
  return kIv + *P().cipher().aes_cbc_encrypt(AesKeySize::kAes128, key, kIv, plain, false);
}
// Takes no object number because the file key is used directly for each object. The key must be 32
// bytes long.
std::string aes256_encrypt(std::string_view file_key, std::string_view plain) {
  return kIv + *P().cipher().aes_cbc_encrypt(AesKeySize::kAes256, file_key, kIv, plain, false);
}

// The smallest state decrypt_object_bytes can work with: an algorithm and a key. An empty string
// still counts as a key that is present, unlike the untouched state used for the "Not
// authenticated" case.
EncryptionState keyed(EncryptionAlgorithm alg, std::string key) {
  EncryptionState st;
  st.algorithm = alg;
  st.file_key = std::move(key);
  return st;
}

// ---- decrypt_object_bytes ----

TEST(PdfDecrypt, FailuresAndTheirTexts) {
  // The key is left unset here, which is what a document looks like after a failed authentication.
  // The algorithm is set, so the error can come from nothing but the absent key.
  EncryptionState no_key;
  no_key.algorithm = EncryptionAlgorithm::kAes128;
  const std::string k16(16, 'k');
  const std::string k32(32, 'K');
  // Encrypted for object 4, generation 0, the pair that each decrypt call in this test passes.
  // Another pair would derive another key and spoil the success checks at the end.
  const std::string one_block = aes128_encrypt(k16, 4, 0, "");  // IV + a full padding block
  std::string bad_pad = one_block;
  // Changing one ciphertext byte of the last block changes the whole decrypted block, so its
  // padding bytes no longer hold a valid count.
  bad_pad.back() ^= 0x55;
  struct Case {
    EncryptionState state;
    std::string data;
    std::string text;
  };
  // The data is chosen so that one rule fails per row. 15 bytes cannot hold the vector; 33 bytes
  // leave 17 after it, which is no multiple of 16; a 5-byte file key derives only 5 + 5 = 10 key
  // bytes where AES-128 needs 16.
  const Case cases[] = {
      {no_key, "x", "Not authenticated"},
      {keyed(EncryptionAlgorithm::kAes256, std::string(31, 'K')), std::string(32, 'd'),
       "AES-256 file key too short: 31 bytes (need 32)"},
      {keyed(EncryptionAlgorithm::kAes256, k32), std::string(15, 'd'), "AES encrypted data too short"},
      {keyed(EncryptionAlgorithm::kAes128, k16), std::string(15, 'd'), "AES encrypted data too short"},
      {keyed(EncryptionAlgorithm::kAes128, k16), std::string(33, 'd'),
       "AES-128 decryption failed: AES-CBC ciphertext must be a 16-byte multiple"},
      {keyed(EncryptionAlgorithm::kAes128, k16), bad_pad, "AES-128 decryption failed: AES-CBC PKCS#7 padding invalid"},
      {keyed(EncryptionAlgorithm::kAes256, k32), kIv + std::string(16, 'd'),
       "AES-256 decryption failed: AES-CBC PKCS#7 padding invalid"},
      {keyed(EncryptionAlgorithm::kAes128, std::string(5, 'k')), std::string(32, 'd'),
       "AES-128 object key too short: 10 bytes (need 16)"},
  };
  for (const auto& c : cases) {
    auto r = decrypt_object_bytes(c.state, c.data, 4, 0);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), PdfErrorKind::kInvalidPdf);
    EXPECT_EQ(r.error().text(), c.text);
  }
  // The untouched block must decrypt, which shows that the padding error above came from the
  // changed byte and not from the key or the way the block was built.
  ASSERT_TRUE(decrypt_object_bytes(keyed(EncryptionAlgorithm::kAes128, k16), one_block, 4, 0).ok());
  EXPECT_EQ(*decrypt_object_bytes(keyed(EncryptionAlgorithm::kAes128, k16), one_block, 4, 0), "");
  // A vector with nothing after it is accepted as empty data, so the shortest AES input is 16
  // bytes: 15 is an error, 16 gives an empty string.
  EXPECT_EQ(*decrypt_object_bytes(keyed(EncryptionAlgorithm::kAes256, k32), kIv, 4, 0), "");
  // Without encryption the bytes come back unchanged and the key is not looked at; an empty one
  // does no harm here.
  EXPECT_EQ(*decrypt_object_bytes(keyed(EncryptionAlgorithm::kNone, ""), "as is", 4, 0), "as is");
}

// Encrypts with the helpers above and decrypts with the engine, so the two key derivations have to
// agree for the text to come back. For RC4 the wrong-generation check looks for different text and
// not for an error, as RC4 has no padding or checksum that could fail.
TEST(PdfDecrypt, ObjectKeysFollowAlgorithmOne) {
  // 46 bytes, which padding brings to 48, so the AES cases chain over three blocks and do not stop
  // at the first.
  const std::string plain = "object data that spans more than one AES block";
  // The lengths cover both sides of the 16-byte cap: 5 and 7 give object keys of 10 and 12 bytes,
  // while 16 would give 21 and is held at 16.
  for (std::size_t key_len : {std::size_t{5}, std::size_t{7}, std::size_t{16}}) {
    const std::string file_key(key_len, 'F');
    // Both RC4 names get the same input and must give the same text: the object key's size follows
    // from the file key, not from the bit count in the algorithm's name.
    for (auto alg : {EncryptionAlgorithm::kRc4_40, EncryptionAlgorithm::kRc4_128}) {
      auto r = decrypt_object_bytes(keyed(alg, file_key), rc4_encrypt(file_key, 12, 3, plain), 12, 3);
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(*r, plain) << key_len;
      // Another generation gives another key.
      EXPECT_NE(*decrypt_object_bytes(keyed(alg, file_key), rc4_encrypt(file_key, 12, 3, plain), 12, 4), plain);
    }
  }
  const std::string k16(16, 'F');
  EXPECT_EQ(*decrypt_object_bytes(keyed(EncryptionAlgorithm::kAes128, k16), aes128_encrypt(k16, 12, 3, plain), 12, 3),
            plain);
  const std::string k32(32, 'F');
  // AES-256 uses the file key itself, whatever the object.
  EXPECT_EQ(*decrypt_object_bytes(keyed(EncryptionAlgorithm::kAes256, k32), aes256_encrypt(k32, plain), 99, 7), plain);
  // Only the low 3 bytes of the object number enter the key.
  const std::string c = rc4_encrypt(k16, 1, 0, plain);
  // 16777217 is 2^24 + 1, so its low three bytes are 01 00 00, the same as for object 1. Data
  // encrypted for object 1 therefore opens under this number.
  EXPECT_EQ(*decrypt_object_bytes(keyed(EncryptionAlgorithm::kRc4_128, k16), c, 16777217, 0), plain);
}

// A provider that refuses MD5 and every cipher, for the wrapped texts.
class RefusingProvider final : public CryptoProvider {
  class Cipher final : public CryptoCipher {
    // One error serves the three cipher calls. The name "X" does not show up in the expected AES
    // text below, because the engine puts its own wording in place of the provider's for a refused
    // AES call.
    static CryptoError no() { return CryptoError::not_permitted(CryptoOperation::kSymmetricCipher, "X", "test"); }
    CryptoResult<std::string> aes_cbc_encrypt(AesKeySize, std::string_view, std::string_view, std::string_view,
                                              bool) const override {
      return no();
    }
    CryptoResult<std::string> aes_cbc_decrypt(AesKeySize, std::string_view, std::string_view, std::string_view,
                                              bool) const override {
      return no();
    }
    CryptoResult<std::string> rc4(std::string_view, std::string_view) const override { return no(); }
  };

 public:
  std::string provider_name() const override { return "refusing"; }
  bool allows_legacy_algorithms() const override { return false; }
  CryptoResult<std::unique_ptr<DigestContext>> digest(DigestAlgorithm a) const override {
    // MD5 is the one digest held back; the others go to the active provider. That is enough to
    // stop the object key derivation for RC4 and AES-128, while AES-256, which needs no MD5 there,
    // gets as far as the cipher.
    if (a == DigestAlgorithm::kMd5) return CryptoError::not_permitted(CryptoOperation::kHash, "MD5", "test");
    return P().digest(a);
  }
  const CryptoCipher& cipher() const override { return cipher_; }
  const CryptoVerifier& verifier() const override { return P().verifier(); }
  CryptoResult<void> random_bytes(std::span<std::uint8_t> out) const override { return P().random_bytes(out); }
  CryptoResult<std::string> sign(std::string_view k, std::string_view m) const override { return P().sign(k, m); }

 private:
  Cipher cipher_;
};

// Reaches the two refusals by different routes. RC4 needs an MD5 object key first, so the hash
// refusal surfaces before the cipher is asked. AES-256 uses the file key directly, so its refusal
// comes from the cipher, and key and data must have valid lengths to get there.
TEST(PdfDecrypt, RefusedAlgorithmsAreWrappedIntoPdfErrors) {
  const RefusingProvider refusing;
  auto md5_refused = decrypt_object_bytes(refusing, keyed(EncryptionAlgorithm::kRc4_128, std::string(16, 'k')), "d", 1, 0);
  ASSERT_FALSE(md5_refused.ok());
  EXPECT_EQ(md5_refused.error().text(),
            "MD5 key derivation is not permitted by the active crypto policy/provider (ISO 32000-1 \u00a77.6.3 "
            "Standard Security Handler, R\u22644): hash algorithm 'MD5' not permitted by active CryptoProvider: test");
  auto aes_refused =
      decrypt_object_bytes(refusing, keyed(EncryptionAlgorithm::kAes256, std::string(32, 'k')), std::string(32, 'd'), 1, 0);
  ASSERT_FALSE(aes_refused.ok());
  EXPECT_EQ(aes_refused.error().text(),
            "AES-256 decryption failed: AES algorithm rejected by active CryptoProvider's policy");
}

TEST(PdfDecrypt, Rc4RefusalNamesTheProvider) {
  // MD5 from the built-in provider, RC4 refused.
  class Rc4Refusing final : public CryptoProvider {
    class Cipher final : public CryptoCipher {
      CryptoResult<std::string> aes_cbc_encrypt(AesKeySize s, std::string_view k, std::string_view i,
                                                std::string_view d, bool n) const override {
        return P().cipher().aes_cbc_encrypt(s, k, i, d, n);
      }
      CryptoResult<std::string> aes_cbc_decrypt(AesKeySize s, std::string_view k, std::string_view i,
                                                std::string_view d, bool n) const override {
        return P().cipher().aes_cbc_decrypt(s, k, i, d, n);
      }
      CryptoResult<std::string> rc4(std::string_view, std::string_view) const override {
        return CryptoError::not_permitted(CryptoOperation::kSymmetricCipher, "RC4", "legacy");
      }
    } cipher_;

   public:
    std::string provider_name() const override { return "no-rc4"; }
    bool allows_legacy_algorithms() const override { return false; }
    CryptoResult<std::unique_ptr<DigestContext>> digest(DigestAlgorithm a) const override { return P().digest(a); }
    const CryptoCipher& cipher() const override { return cipher_; }
    const CryptoVerifier& verifier() const override { return P().verifier(); }
    CryptoResult<void> random_bytes(std::span<std::uint8_t> o) const override { return P().random_bytes(o); }
    CryptoResult<std::string> sign(std::string_view k, std::string_view m) const override { return P().sign(k, m); }
  } provider;
  auto r = decrypt_object_bytes(provider, keyed(EncryptionAlgorithm::kRc4_40, std::string(5, 'k')), "d", 1, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "RC4 rejected by active CryptoProvider 'no-rc4': symmetric cipher algorithm 'RC4' not permitted by active "
            "CryptoProvider: legacy. RC4 is required for PDF Standard Security R\u22644. Re-encrypt at R=6 (AES-256), "
            "or do not install a legacy-rejecting CryptoProvider at process startup if opening R\u22644 documents is "
            "required.");
}

// ---- authentication, revisions 2 to 4 ----

// Encrypt values whose /U matches the empty user password.
EncryptionState md5_values(std::uint32_t revision, std::uint64_t key_length, bool encrypt_metadata = true) {
  // Builds a self-consistent set of entries. The file key is hashed from /O, /P, the file
  // identifier and the metadata flag, and /U is then computed from that key, so those fields must
  // be filled in before the key is made. A test that changes one of them afterwards breaks the
  // match on purpose.
  EncryptionState v;
  v.revision = revision;
  // Any 32 bytes will do: the key derivation hashes /O as it stands, so the value need not come
  // from a real owner password.
  v.owner_entry = std::string(32, '\x4F');
  v.permissions = -3904;
  v.file_id = "0123456789abcdef";
  v.encrypt_metadata = encrypt_metadata;
  const auto key = compute_file_key_md5(P(), v, "", key_length);
  v.user_entry = *compute_user_check_value(P(), *key, v.file_id, revision);
  return v;
}

TEST(PdfAuthenticate, Md5RevisionsYieldKeysOfTheRequestedLength) {
  struct Case {
    std::uint32_t revision;
    std::uint64_t key_length;
    std::size_t expected;
  };
  // The key length is in bytes. The last row asks for 40 and gets 16, since the key is cut from an
  // MD5 digest and cannot be longer than one.
  const Case cases[] = {{2, 5, 5}, {3, 16, 16}, {3, 7, 7}, {4, 16, 16}, {3, 40, 16}};
  for (const auto& c : cases) {
    const auto v = md5_values(c.revision, c.key_length);
    auto key = authenticate_standard(v, "", c.key_length);
    ASSERT_TRUE(key) << c.revision;
    EXPECT_EQ(key->size(), c.expected);
    EXPECT_FALSE(authenticate_standard(v, "wrong", c.key_length)) << c.revision;
  }
  // Algorithm 2 by hand for revision 2: MD5(padding, O, P, ID), first 5 bytes.
  const auto v = md5_values(2, 5);
  // The 32-byte padding string of the standard security handler. An empty password is replaced by
  // it entirely, which is why it stands first in the hash input by hand.
  const std::string pad = unhex("28bf4e5e4e758a4164004e56fffa01082e2e00b6d0683e802f0ca9fe6453697a");
  const std::string p = "\xC0\xF0\xFF\xFF";  // -3904 little-endian
  EXPECT_EQ(*compute_file_key_md5(P(), v, "", 5), md5(pad + v.owner_entry + p + v.file_id).substr(0, 5));
  // At revision 2 the check value is the padding string encrypted with RC4 under the file key. The
  // file identifier plays no part at this revision, so an empty one can be passed.
  EXPECT_EQ(*compute_user_check_value(P(), std::string(5, 'k'), "", 2), *P().cipher().rc4(std::string(5, 'k'), pad));
}

TEST(PdfAuthenticate, UserEntryComparisonRules) {
  // Revision 2 compares the first 16 bytes only.
  auto r2 = md5_values(2, 5);
  r2.user_entry.replace(16, 16, std::string(16, '\0'));
  EXPECT_TRUE(authenticate_standard(r2, "", 5));
  // A 15-byte /U never matches.
  auto r3 = md5_values(3, 16);
  r3.user_entry.resize(15);
  EXPECT_FALSE(authenticate_standard(r3, "", 16));
  // Revision 4 with unencrypted metadata adds the FF bytes; the flag must
  // match how the file was encrypted.
  auto meta_clear = md5_values(4, 16, false);
  EXPECT_TRUE(authenticate_standard(meta_clear, "", 16));
  meta_clear.encrypt_metadata = true;
  EXPECT_FALSE(authenticate_standard(meta_clear, "", 16));
  auto meta_enc = md5_values(4, 16, true);
  meta_enc.encrypt_metadata = false;
  EXPECT_FALSE(authenticate_standard(meta_enc, "", 16));
  // The flag changes nothing below revision 4.
  auto r3_flag = md5_values(3, 16);
  r3_flag.encrypt_metadata = false;
  EXPECT_TRUE(authenticate_standard(r3_flag, "", 16));
  // A zero key length gives an empty key, and RC4 then refuses it.
  EXPECT_FALSE(authenticate_standard(md5_values(3, 16), "", 0));
}

TEST(PdfAuthenticate, RefusedMd5EndsWithoutAKey) {
  const RefusingProvider refusing;
  // The entries are built with the active provider, which grants MD5; only the call under test
  // gets the refusing one. Both functions answer with an empty optional, not with an error value.
  EXPECT_FALSE(compute_file_key_md5(refusing, md5_values(3, 16), "", 16));
  EXPECT_FALSE(authenticate_standard(refusing, md5_values(3, 16), "", 16));
}

// ---- authentication, revisions 5 and 6 ----

// Counts cipher calls so that tests can tell whether a path was tried.
class CountingProvider final : public CryptoProvider {
  // Each cipher call adds one to a counter that belongs to the provider and then goes to the
  // active provider, so results stay real. The counter is raised before the call, so a call that
  // fails is counted too. Digests are not counted.
  class Cipher final : public CryptoCipher {
   public:
    explicit Cipher(std::atomic<int>& calls) : calls_(calls) {}
    CryptoResult<std::string> aes_cbc_encrypt(AesKeySize s, std::string_view k, std::string_view i, std::string_view d,
                                              bool n) const override {
      ++calls_;
      return P().cipher().aes_cbc_encrypt(s, k, i, d, n);
    }
    CryptoResult<std::string> aes_cbc_decrypt(AesKeySize s, std::string_view k, std::string_view i, std::string_view d,
                                              bool n) const override {
      ++calls_;
      return P().cipher().aes_cbc_decrypt(s, k, i, d, n);
    }
    CryptoResult<std::string> rc4(std::string_view k, std::string_view d) const override {
      ++calls_;
      return P().cipher().rc4(k, d);
    }

   private:
    // A reference, so that the const cipher methods can still change the count. It points into the
    // provider that owns this cipher and must not outlive it.
    std::atomic<int>& calls_;
  };

 public:
  std::string provider_name() const override { return "counting"; }
  bool allows_legacy_algorithms() const override { return true; }
  CryptoResult<std::unique_ptr<DigestContext>> digest(DigestAlgorithm a) const override { return P().digest(a); }
  const CryptoCipher& cipher() const override { return cipher_; }
  const CryptoVerifier& verifier() const override { return P().verifier(); }
  CryptoResult<void> random_bytes(std::span<std::uint8_t> o) const override { return P().random_bytes(o); }
  CryptoResult<std::string> sign(std::string_view k, std::string_view m) const override { return P().sign(k, m); }
  // Mutable because the test holds the provider as a const object and the count still has to
  // change. Declared before cipher_, so it is already constructed when the cipher takes its
  // reference to it.
  mutable std::atomic<int> calls{0};

 private:
  Cipher cipher_{calls};
};

// Hashes the three parts as one run of bytes. The empty defaults add nothing, so a password and
// salt alone give the same digest as with an empty third part.
std::string sha256(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  auto d = P().digest(DigestAlgorithm::kSha256);
  (*d)->update(a);
  (*d)->update(b);
  (*d)->update(c);
  return (*d)->finalize();
}

// Revision 5 or 6 entries for a user and an owner password around `file_key`.
EncryptionState aes256_values(std::uint32_t revision, const std::string& user, const std::string& owner,
                              const std::string& file_key) {
  auto h = [&](const std::string& pw, std::string_view salt, std::string_view extra) {
    // The revisions share the layout of the entries and differ in the hash alone: one SHA-256 for
    // revision 5, the iterated hash for revision 6.
    return revision == 5 ? sha256(pw, salt, extra) : hash_revision6(P(), pw, salt, extra);
  };
  const std::string zero_iv(16, '\0');
  EncryptionState v;
  v.revision = revision;
  v.version = 5;
  // Two 8-byte salts in a row: the first for checking the password, the second for deriving the
  // key that wraps the file key. They are stored after the 32-byte hash, so the entry has 32 + 8 +
  // 8 = 48 bytes.
  const std::string u_salts = "uvalsaltukeysalt";
  v.user_entry = h(user, u_salts.substr(0, 8), "") + u_salts;
  // The file key is encrypted with a zero vector and, through the final true, without padding, so
  // 32 bytes stay 32. With padding the entry would grow to 48.
  v.user_key_entry = *P().cipher().aes_cbc_encrypt(AesKeySize::kAes256, h(user, u_salts.substr(8), ""), zero_iv,
                                                   file_key, true);
  const std::string o_salts = "ovalsaltokeysalt";
  v.owner_entry = h(owner, o_salts.substr(0, 8), v.user_entry) + o_salts;
  v.owner_key_entry = *P().cipher().aes_cbc_encrypt(AesKeySize::kAes256, h(owner, o_salts.substr(8), v.user_entry),
                                                    zero_iv, file_key, true);
  return v;
}

// The password tried is empty throughout, and the entries decide the outcome: an empty user
// password, an empty owner password, or neither. Each block has its own sink, so the counts belong
// to that one attempt.
TEST(PdfAuthenticate, Aes256UserThenOwnerPassword) {
  const std::string file_key = "0123456789abcdef0123456789ABCDEF";
  // Not damage: which password matched gives the same key; the lines are
  // the one trace of which it was.
  for (std::uint32_t revision : {5u, 6u}) {
    SCOPED_TRACE(revision);
    {
      CaptureSink sink;
      EXPECT_EQ(authenticate_standard(aes256_values(revision, "", "own", file_key), "", 32), file_key);
      EXPECT_EQ(sink.count("authenticated with user password"), 1);
    }
    {
      CaptureSink sink;
      EXPECT_EQ(authenticate_standard(aes256_values(revision, "secret", "", file_key), "", 32), file_key);
      EXPECT_EQ(sink.count("authenticated with owner password"), 1);
      EXPECT_EQ(sink.find("authenticated with owner password")->target, "nurvi_native_pdf::encryption::handler");
    }
    {
      CaptureSink sink;
      EXPECT_FALSE(authenticate_standard(aes256_values(revision, "secret", "own", file_key), "", 32));
      EXPECT_EQ(sink.count("password authentication failed"), 1);
    }
    // A /UE too short for the key passes on to the owner password.
    auto short_ue = aes256_values(revision, "", "", file_key);
    // Both passwords are empty here, so the user check itself succeeds, but 31 bytes cannot unwrap
    // into a 32-byte key. The owner entries wrap the same file key, hence the equal result; once
    // /OE is gone too, no key is left.
    short_ue.user_key_entry->resize(31);
    EXPECT_EQ(authenticate_standard(short_ue, "", 32), file_key);
    short_ue.owner_key_entry.reset();
    EXPECT_FALSE(authenticate_standard(short_ue, "", 32));
  }
  // Revision 5 is one SHA-256, not Algorithm 2.B, and the two differ.
  auto r5 = aes256_values(5, "", "own", file_key);
  r5.revision = 6;
  EXPECT_FALSE(authenticate_standard(r5, "", 32));
}

TEST(PdfAuthenticate, ShortUserEntryStopsBeforeTheOwnerAttempt) {
  auto v = aes256_values(6, "secret", "", std::string(32, 'k'));
  // One byte short of hash plus two salts. The owner password is the empty one being tried, so an
  // owner attempt would have a chance to match; the call has to give up before it hashes anything.
  v.user_entry.resize(47);
  const CountingProvider counting;
  EXPECT_FALSE(authenticate_standard(counting, v, "", 32));
  // The revision 6 hash runs AES in each of its rounds, so even a single password check would
  // leave a count above zero.
  EXPECT_EQ(counting.calls.load(), 0);
  // With 48 bytes the owner attempt runs (and succeeds here).
  auto full = aes256_values(6, "secret", "", std::string(32, 'k'));
  EXPECT_TRUE(authenticate_standard(counting, full, "", 32));
  // One revision 6 hash takes at least 64 rounds with an AES call in each. Unwrapping the key adds
  // another call, so a completed attempt passes 64. The entries were built with the active
  // provider and add nothing to this count.
  EXPECT_GT(counting.calls.load(), 64);
}

// ---- documents built here, encrypted with the empty user password ----

struct BuildOptions {
  int v = 4;
  int r = 4;
  // In bits, as the file stores it; build_encrypted divides by 8 for the key, so 40 means a 5-byte
  // key.
  std::optional<int> length = 128;
  std::string cfm = "AESV2";                   // /CFM of /StdCF (V 4)
  bool with_cf = true;
  std::optional<std::string> stmf = "StdCF";
  std::optional<std::string> strf = "StdCF";
  std::optional<bool> encrypt_metadata;
  bool indirect = true;
  // Goes into the key derivation and into the trailer's /ID alike. The two must be the same bytes
  // or the empty password would not open the file.
  std::string id = "0123456789abcdef";
  std::string pages_node = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  bool wrong_user_entry = false;  // the empty password then fails
};

// For versions 1 and 2. The crypt filter fields keep their defaults, which does no harm:
// method_for ignores them below V 4 and the dictionary is written without them.
BuildOptions rc4_options(int v, int r, std::optional<int> length) {
  BuildOptions s;
  s.v = v;
  s.r = r;
  s.length = length;
  return s;
}

enum class Method { kNone, kRc4, kAes };

// Chooses how the fixture encrypts strings or streams, and has to make the same choice as the
// engine or the built file would not decrypt. Below V 4 that is RC4 whatever the filter says; from
// V 4 on the filter name decides.
Method method_for(const BuildOptions& s, const std::optional<std::string>& filter) {
  if (s.v < 4) return Method::kRc4;
  if (filter && *filter == "Identity") return Method::kNone;
  // An absent /StmF or /StrF is taken as AES, not as Identity, even if the filter's method were
  // V2. The "V4 without /StmF" case depends on it.
  if (!filter) return Method::kAes;
  return s.cfm == "V2" ? Method::kRc4 : Method::kAes;
}

const char* kTitle = "Fixture title";
const char* kContent = "BT /F1 12 Tf (secret page text) Tj ET";
const char* kXmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";

// The bytes come with the values a test needs for comparison: the file key the engine should
// arrive at, and the raw /O as it must read when it was not decrypted.
struct Built {
  std::string bytes;
  std::string file_key;
  std::string owner_entry;
};

// Works in the order the data depends on: entry values, file key, /U, then the objects encrypted
// under their own numbers, and last the /Encrypt dictionary and trailer. The objects have
// generation 0, so the helpers below pass 0 when deriving object keys.
Built build_encrypted(const BuildOptions& s) {
  EncryptionState v;
  v.revision = static_cast<std::uint32_t>(s.r);
  v.owner_entry = std::string(32, '\x4F');
  // Must equal the /P written into the dictionary text below, since the value is hashed into the
  // key.
  v.permissions = -4;
  v.file_id = s.id;
  v.encrypt_metadata = s.encrypt_metadata.value_or(true);
  // Uses /Length when it is written, otherwise 5 bytes for V 1 and 16 for the rest. A document
  // with V 1 and no /Length thus gets a 40-bit key.
  const std::uint64_t key_len = s.length ? static_cast<std::uint64_t>(*s.length) / 8 : (s.v == 1 ? 5 : 16);
  const std::string key = *compute_file_key_md5(P(), v, "", key_len);
  std::string u = *compute_user_check_value(P(), key, v.file_id, v.revision);
  // Flipping one bit within the first 16 bytes of /U makes the check of the empty password fail at
  // any of these revisions. The objects are still encrypted with the proper key, so the file is
  // sound but locked.
  if (s.wrong_user_entry) u[0] = static_cast<char>(u[0] ^ 1);
  auto enc = [&](Method m, std::uint32_t n, std::string_view plain) -> std::string {
    if (m == Method::kNone) return std::string(plain);
    if (m == Method::kRc4) return rc4_encrypt(key, n, 0, plain);
    return aes128_encrypt(key, n, 0, plain);
  };
  const Method str = method_for(s, s.strf);
  const Method stm = method_for(s, s.stmf);
  auto stream = [&](std::string dict, std::uint32_t n, std::string_view data, Method m) {
    // Encrypted first, because /Length has to state the stored size. With AES the 37 bytes of
    // kContent become 48 by padding and 64 with the vector in front.
    const std::string e = enc(m, n, data);
    return "<< " + dict + " /Length " + std::to_string(e.size()) + " >>\nstream\n" + e + "\nendstream";
  };
  std::string ed = "<< /Filter /Standard /V " + std::to_string(s.v) + " /R " + std::to_string(s.r);
  if (s.length) ed += " /Length " + std::to_string(*s.length);
  ed += " /O <" + tohex(v.owner_entry) + "> /U <" + tohex(u) + "> /P -4";
  if (s.v == 4) {
    if (s.with_cf) ed += " /CF << /StdCF << /CFM /" + s.cfm + " /Length 16 >> >>";
    if (s.stmf) ed += " /StmF /" + *s.stmf;
    if (s.strf) ed += " /StrF /" + *s.strf;
  }
  if (s.encrypt_metadata) ed += std::string(" /EncryptMetadata ") + (*s.encrypt_metadata ? "true" : "false");
  ed += " >>";
  // Metadata follows the stream method unless /EncryptMetadata is false. Object 6 is then written
  // in the clear, and decrypting it regardless would garble it or fail.
  const Method meta = v.encrypt_metadata ? stm : Method::kNone;
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>")
      .obj(2, s.pages_node)
      .obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /MediaBox [0 0 10 10] >>")
      .obj(4, stream("", 4, kContent, stm))
      .obj(5, "<< /Title <" + tohex(enc(str, 5, kTitle)) + "> >>")
      .obj(6, stream("/Type /Metadata /Subtype /XML", 6, kXmp, meta));
  // The dictionary's own strings are written unencrypted even as an indirect object, since /O and
  // /U are needed before there is a key to decrypt anything with.
  if (s.indirect) b.obj(7, ed);
  const std::string trailer = "/Root 1 0 R /Info 5 0 R /ID [<" + tohex(s.id) + "> <" + tohex(s.id) + ">] /Encrypt " +
                              (s.indirect ? std::string("7 0 R") : ed);
  return {b.finish(trailer), key, v.owner_entry};
}

// A failed open is recorded without ending the test, and null comes back; callers check the
// pointer with ASSERT_TRUE before using it.
std::unique_ptr<PdfDocument> open(const std::string& bytes) {
  auto d = from_bytes(bytes);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error().message());
  return d.ok() ? std::move(d).value() : nullptr;
}

// Follows /Info through the object loader, so the title has passed through string decryption by
// the time it is compared. The caller must have a trailer with /Info. A missing title gives a
// visible marker and not a crash.
std::string info_title(PdfDocument& doc) {
  const PdfObject* info = doc.trailer().dict_view()->get("Info");
  const PdfObject d = resolve_indirect_reference(doc, *info);
  const PdfObject* t = d.dict_view() ? d.dict_view()->get("Title") : nullptr;
  return t && t->as_string() ? decode_text_string(*t->as_string()) : "<no title>";
}

// Loads the object and decodes its stream under the same number, which is what ties the data to
// the right object key. Generation 0 is assumed, and a load error is passed on as it is.
PdfResult<std::string> decode_object(PdfDocument& doc, std::uint32_t n) {
  auto o = load_object(doc, n, 0);
  if (!o.ok()) return std::move(o).error();
  return decode_stream(doc, *o, n, 0);
}

TEST(PdfSecurityHandler, BuiltDocumentsDecryptStringsAndStreams) {
  struct Case {
    const char* name;
    BuildOptions options;
    EncryptionAlgorithm algorithm;
    std::size_t key_bytes;
  };
  const BuildOptions v1 = rc4_options(1, 2, std::nullopt);
  const BuildOptions v2 = rc4_options(2, 3, 128);
  const BuildOptions v2_40 = rc4_options(2, 3, 40);
  BuildOptions aes{};
  BuildOptions rc4_cf{};
  rc4_cf.cfm = "V2";
  BuildOptions meta_clear{};
  meta_clear.encrypt_metadata = false;
  BuildOptions meta_enc{};
  meta_enc.encrypt_metadata = true;
  BuildOptions direct{};
  direct.indirect = false;
  BuildOptions no_cf{};
  no_cf.with_cf = false;
  BuildOptions no_stmf{};
  no_stmf.stmf.reset();
  no_stmf.strf.reset();
  // Algorithm name and key size are checked apart because they come from different entries: V 2
  // with /Length 40 is still called RC4-128 but has a 5-byte key. The rows without /CF or /StmF
  // expect AES-128.
  const Case cases[] = {
      {"V1 without /Length", v1, EncryptionAlgorithm::kRc4_40, 5},
      {"V2 128-bit", v2, EncryptionAlgorithm::kRc4_128, 16},
      {"V2 /Length 40", v2_40, EncryptionAlgorithm::kRc4_128, 5},
      {"V4 AESV2", aes, EncryptionAlgorithm::kAes128, 16},
      {"V4 V2", rc4_cf, EncryptionAlgorithm::kRc4_128, 16},
      {"V4 cleartext metadata", meta_clear, EncryptionAlgorithm::kAes128, 16},
      {"V4 metadata encrypted", meta_enc, EncryptionAlgorithm::kAes128, 16},
      {"direct /Encrypt", direct, EncryptionAlgorithm::kAes128, 16},
      {"V4 without /CF", no_cf, EncryptionAlgorithm::kAes128, 16},
      {"V4 without /StmF", no_stmf, EncryptionAlgorithm::kAes128, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Built built = build_encrypted(c.options);
    auto doc = open(built.bytes);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(needs_password(*doc));
    const auto st = encryption_state(*doc);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->algorithm, c.algorithm);
    EXPECT_EQ(st->file_key, built.file_key);
    EXPECT_EQ(st->file_key->size(), c.key_bytes);
    // The three reads cover separate paths: the title is a string, object 4 an ordinary stream,
    // and object 6 the metadata stream, which may be in the clear while the rest is not.
    EXPECT_EQ(info_title(*doc), kTitle);
    auto content = decode_object(*doc, 4);
    ASSERT_TRUE(content.ok()) << content.error().message();
    EXPECT_EQ(*content, kContent);
    auto xmp = decode_object(*doc, 6);
    ASSERT_TRUE(xmp.ok()) << xmp.error().message();
    EXPECT_EQ(*xmp, kXmp);
    EXPECT_EQ(count_pages(*doc).value(), 1u);
  }
}

// Counting says a password is needed exactly when needs_password does: a
// page tree that cannot be read by /Count in a document that the empty
// password opens is counted like that of a plain file.
TEST(PdfSecurityHandler, PageCountAgreesWithNeedsPassword) {
  for (const bool wrong : {false, true}) {
    SCOPED_TRACE(wrong ? "password needed" : "empty password opens");
    BuildOptions o = rc4_options(2, 3, 40);
    o.pages_node = "<< /Type /Pages /Kids [3 0 R] >>";
    o.wrong_user_entry = wrong;
    auto doc = open(build_encrypted(o).bytes);
    ASSERT_TRUE(doc);
    EXPECT_EQ(needs_password(*doc), wrong);
    auto count = count_pages(*doc);
    if (wrong) {
      ASSERT_FALSE(count.ok());
      // The error belongs to the missing /Count: a locked file that has one is still counted, as
      // the fixtures with a user password show further down.
      EXPECT_EQ(std::string(count.error().code()), "encrypted_pdf");
    } else {
      ASSERT_TRUE(count.ok()) << count.error().message();
      EXPECT_EQ(*count, 1u);
    }
  }
}

TEST(PdfSecurityHandler, IdentityCryptFiltersLeaveDataInTheClear) {
  BuildOptions strings_clear{};
  strings_clear.strf = "Identity";
  BuildOptions streams_clear{};
  streams_clear.stmf = "Identity";
  BuildOptions streams_clear_rc4{};
  streams_clear_rc4.stmf = "Identity";
  streams_clear_rc4.cfm = "V2";  // the method then serves the strings
  BuildOptions both{};
  both.stmf = "Identity";
  both.strf = "Identity";
  struct Case {
    const char* name;
    BuildOptions options;
    bool strings_in_clear, streams_in_clear;
    EncryptionAlgorithm algorithm;
  };
  // The algorithm comes from the crypt filter's method even if nothing uses it, so the row with
  // both set to Identity still reports AES-128 and still gets a key.
  const Case cases[] = {
      {"/StrF /Identity", strings_clear, true, false, EncryptionAlgorithm::kAes128},
      {"/StmF /Identity", streams_clear, false, true, EncryptionAlgorithm::kAes128},
      {"/StmF /Identity, strings V2", streams_clear_rc4, false, true, EncryptionAlgorithm::kRc4_128},
      {"both /Identity", both, true, true, EncryptionAlgorithm::kAes128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = open(build_encrypted(c.options).bytes);
    ASSERT_TRUE(doc);
    const auto st = encryption_state(*doc);
    ASSERT_TRUE(st && st->has_file_key());
    EXPECT_EQ(st->strings_in_clear, c.strings_in_clear);
    EXPECT_EQ(st->streams_in_clear, c.streams_in_clear);
    EXPECT_EQ(st->algorithm, c.algorithm);
    // The expected text is the same in each row. For the parts written in the clear, that shows
    // they were left alone, since running them through the cipher would change them or fail.
    EXPECT_EQ(info_title(*doc), kTitle);
    EXPECT_EQ(decode_object(*doc, 4).value(), kContent);
    EXPECT_EQ(decode_object(*doc, 6).value(), kXmp);
  }
}

// Without a key the content is locked unless both strings and streams are
// stored in the clear (a document encrypting only its attachments).
TEST(PdfSecurityHandler, ContentLockedWithoutAKeyUnlessAllInTheClear) {
  struct Case {
    const char* name;
    std::optional<std::string> strf, stmf;
    bool wrong_user_entry;
    bool needs, locked;
  };
  // Needing a password and being locked part company in one row: with both filters Identity there
  // is no key, yet nothing has to be decrypted. One clear half is not enough to unlock the
  // content.
  const Case cases[] = {
      {"standard filters, password needed", "StdCF", "StdCF", true, true, true},
      {"/StrF /Identity only", "Identity", "StdCF", true, true, true},
      {"/StmF /Identity only", "StdCF", "Identity", true, true, true},
      {"both /Identity", "Identity", "Identity", true, true, false},
      {"empty password opens", "StdCF", "StdCF", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuildOptions o{};
    o.strf = c.strf;
    o.stmf = c.stmf;
    o.wrong_user_entry = c.wrong_user_entry;
    auto doc = open(build_encrypted(o).bytes);
    ASSERT_TRUE(doc);
    EXPECT_EQ(needs_password(*doc), c.needs);
    EXPECT_EQ(content_locked(*doc), c.locked);
  }
}

TEST(PdfSecurityHandler, CrossReferenceAndObjectStreamsAreNotDecrypted) {
  auto doc = open(build_encrypted(BuildOptions{}).bytes);
  ASSERT_TRUE(doc);
  // 12 bytes, fewer than the 16 an AES vector takes, so an attempt to decrypt them cannot slip
  // through: it ends in an error instead of in this text.
  const std::string raw = "stored as is";
  auto stream_of_type = [&](PdfObject type) {
    PdfDictionary d;
    d.set("Type", std::move(type));
    return PdfObject::stream(std::move(d), SharedBytes(raw));
  };
  EXPECT_EQ(decode_stream(*doc, stream_of_type(PdfObject::name("XRef")), 9, 0).value(), raw);
  EXPECT_EQ(decode_stream(*doc, stream_of_type(PdfObject::name("ObjStm")), 9, 0).value(), raw);
  // A /Type string does not exempt the stream: AES then refuses 12 bytes.
  auto decrypted = decode_stream(*doc, stream_of_type(PdfObject::string("ObjStm")), 9, 0);
  ASSERT_FALSE(decrypted.ok());
  EXPECT_EQ(decrypted.error().text(), "AES encrypted data too short");
  // A metadata stream is decrypted when the document encrypts its metadata.
  EXPECT_FALSE(decode_stream(*doc, stream_of_type(PdfObject::name("Metadata")), 9, 0).ok());
  // Null is not a stream, and decoding it gives empty data and no error.
  EXPECT_EQ(decode_stream(*doc, PdfObject::null(), 9, 0).value(), "");
}

TEST(PdfSecurityHandler, IndirectEncryptDictionaryKeepsItsStrings) {
  const Built built = build_encrypted(BuildOptions{});
  auto doc = open(built.bytes);
  ASSERT_TRUE(doc);
  // The set-up remembers which object holds the dictionary. The loader needs that to leave its
  // strings alone, because /O and /U were never encrypted.
  EXPECT_EQ(internal::state(*doc).security.encrypt_dictionary(), (ObjectRef{7, 0}));
  ASSERT_TRUE(encryption_state(*doc)->has_file_key());
  // Loaded again after eviction: still not decrypted.
  internal::state(*doc).object_cache.clear();
  auto enc = load_object(*doc, 7, 0);
  ASSERT_TRUE(enc.ok());
  EXPECT_EQ(*enc->dict_view()->get("O")->as_string(), built.owner_entry);
}

// Not damage: the lines of a sound set-up are what a user debugging a
// file reads, and they come once.
TEST(PdfSecurityHandler, LogsOfASuccessfulSetUp) {
  // Has to exist before the document is opened, because opening already runs the encryption set-up
  // and its lines would otherwise be missed.
  CaptureSink sink;
  BuildOptions rc4_cf{};
  rc4_cf.cfm = "V2";
  auto doc = open(build_encrypted(rc4_cf).bytes);
  ASSERT_TRUE(doc);
  const auto* enc = sink.find("PDF is encrypted");
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(enc->target, "nurvi_native_pdf::encryption::handler");
  EXPECT_EQ(enc->field("algorithm"), "Rc4_128");
  EXPECT_EQ(enc->field("version"), "4");
  EXPECT_EQ(enc->field("revision"), "4");
  const auto* cfm = sink.find("resolved crypt filter method: RC4-128");
  ASSERT_NE(cfm, nullptr);
  EXPECT_EQ(cfm->target, "nurvi_native_pdf::encryption");
  EXPECT_EQ(cfm->field("cfm"), "V2");
  EXPECT_EQ(sink.count("Successfully authenticated with empty password"), 1);
  EXPECT_EQ(sink.count("loading /Encrypt object reference"), 1);
  // Later calls return at once.
  const int before = static_cast<int>(sink.events().size());
  EXPECT_TRUE(initialize_encryption(*doc).ok());
  EXPECT_EQ(static_cast<int>(sink.events().size()), before);
}

// ---- the set-up over malformed Encrypt dictionaries ----

std::string with_encrypt(const std::string& encrypt, const std::string& extra_trailer = "",
                         const std::vector<std::pair<std::uint32_t, std::string>>& extra_objects = {}) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>")
      .obj(4, "<< /Length 5 >>\nstream\nBT ET\nendstream");
  for (const auto& [n, body] : extra_objects) b.obj(n, body);
  return b.finish("/Root 1 0 R /ID [<00> <00>] /Encrypt " + encrypt + " " + extra_trailer);
}

// 64 hex digits each, so /O and /U have the right size of 32 bytes while their values belong to no
// real password. The set-up gets past them, and authentication then fails.
const std::string kOU = " /O <" + std::string(64, '4') + "> /U <" + std::string(64, '5') + ">";

TEST(PdfSecurityHandler, MalformedEncryptEntriesAreErrorValues) {
  struct Case {
    std::string encrypt;
    std::vector<std::pair<std::uint32_t, std::string>> objects;
    PdfErrorKind kind;
    std::string text;
  };
  const std::string ok_rest = " /V 1 /R 2" + kOU + " /P -4";
  // Where several entries are absent, the first one looked for is named: the row without /V also
  // lacks /P but reports /V. A real number such as 1.0 does not count as an integer. 4294967302 is
  // 2^32 + 6 and is reported as 6, as the version is held in 32 bits.
  const Case cases[] = {
      {"5", {}, PdfErrorKind::kInvalidPdf, "Invalid /Encrypt entry type: Integer"},
      {"[1 2]", {}, PdfErrorKind::kInvalidPdf, "Invalid /Encrypt entry type: Array"},
      {"/Standard", {}, PdfErrorKind::kInvalidPdf, "Invalid /Encrypt entry type: Name"},
      {"(x)", {}, PdfErrorKind::kInvalidPdf, "Invalid /Encrypt entry type: String"},
      {"true", {}, PdfErrorKind::kInvalidPdf, "Invalid /Encrypt entry type: Boolean"},
      {"9 0 R", {{9, "42"}}, PdfErrorKind::kInvalidPdf, "Encrypt entry is not a dictionary"},
      {"9 0 R", {}, PdfErrorKind::kInvalidPdf, "Encrypt entry is not a dictionary"},
      {"<< /V 1 /R 2" + kOU + " /P -4 >>", {}, PdfErrorKind::kInvalidPdf, "Encrypt dictionary missing /Filter"},
      {"<< /Filter (Standard)" + ok_rest + " >>", {}, PdfErrorKind::kInvalidPdf, "Encrypt dictionary missing /Filter"},
      {"<< /Filter /Standard /R 2" + kOU + " >>", {}, PdfErrorKind::kInvalidPdf, "Encrypt dictionary missing /V"},
      {"<< /Filter /Standard /V 1.0 /R 2" + kOU + " /P -4 >>", {}, PdfErrorKind::kInvalidPdf,
       "Encrypt dictionary missing /V"},
      {"<< /Filter /Standard /V 1" + kOU + " /P -4 >>", {}, PdfErrorKind::kInvalidPdf, "Encrypt dictionary missing /R"},
      {"<< /Filter /Standard /V 1 /R 2 /O /name /U <00> /P -4 >>", {}, PdfErrorKind::kInvalidPdf,
       "Encrypt dictionary missing /O"},
      {"<< /Filter /Standard /V 1 /R 2 /O <00> /P -4 >>", {}, PdfErrorKind::kInvalidPdf,
       "Encrypt dictionary missing /U"},
      {"<< /Filter /Standard /V 1 /R 2" + kOU + " >>", {}, PdfErrorKind::kInvalidPdf, "Encrypt dictionary missing /P"},
      {"<< /Filter /Standard /V 1 /R 2 /O 9 0 R /U <00> /P -4 >>", {}, PdfErrorKind::kInvalidPdf,
       "Encrypt dictionary missing /O"},
      {"<< /Filter /Standard /V 3 /R 3" + kOU + " /P -4 >>", {}, PdfErrorKind::kUnsupported,
       "Unsupported encryption version V=3, R=3"},
      {"<< /Filter /Standard /V 5 /R 4" + kOU + " /P -4 >>", {}, PdfErrorKind::kUnsupported,
       "Unsupported encryption version V=5, R=4"},
      {"<< /Filter /Standard /V 0 /R 2" + kOU + " /P -4 >>", {}, PdfErrorKind::kUnsupported,
       "Unsupported encryption version V=0, R=2"},
      {"<< /Filter /Standard /V 4294967302 /R 2" + kOU + " /P -4 >>", {}, PdfErrorKind::kUnsupported,
       "Unsupported encryption version V=6, R=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encrypt);
    // Not damage: the failed set-up is the error initialize_encryption
    // returns (checked below); the line is the open's one report of it.
    CaptureSink sink;
    auto doc = open(with_encrypt(c.encrypt, "", c.objects));
    ASSERT_TRUE(doc);
    // Opening succeeds in spite of the bad dictionary and reports the problem as a degraded
    // operation. Asking for the set-up again afterwards returns the error itself.
    const auto* degraded = sink.find("PDF operation degraded");
    ASSERT_NE(degraded, nullptr);
    EXPECT_EQ(degraded->field("operation"), "initialize_encryption");
    auto st = initialize_encryption(*doc);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), c.kind);
    EXPECT_EQ(st.error().text(), c.text);
    // A failed set-up leaves no state behind, so the document does not ask for a password either.
    // trailer_has_encrypt is what still tells such a file from a plain one.
    EXPECT_FALSE(encryption_state(*doc));
    EXPECT_FALSE(needs_password(*doc));
    EXPECT_TRUE(trailer_has_encrypt(*doc));
    // The document stays readable without decryption.
    EXPECT_EQ(count_pages(*doc).ok() ? *count_pages(*doc) : 0, 1u);
    EXPECT_EQ(decode_object(*doc, 4).value(), "BT ET");
  }
}

TEST(PdfSecurityHandler, UnloadableReferencesAreReportedOrReturned) {
  // Object 9's header is unusable, so loading it fails with an error.
  auto corrupt = [](std::string bytes) {
    const std::size_t p = bytes.find("9 0 obj");
    // The replacement is as long as the text it replaces, 7 bytes, so the offsets in the
    // cross-reference table stay correct and the damage is confined to this header.
    bytes.replace(p, 7, "x y obj");
    return bytes;
  };
  {
    auto doc = open(corrupt(with_encrypt("<< /Filter /Standard /V 1 /R 2 /O 9 0 R /U <00> /P -4 >>", "", {{9, "(o)"}})));
    ASSERT_TRUE(doc);
    EXPECT_EQ(initialize_encryption(*doc).error().text(), "Encrypt dictionary missing /O");
    // The reference that did not load is the lost object.
    bool lost = false;
    for (const Damage& d : doc->damage().entries())
      lost = lost || (d.kind == DamageKind::kObjectLost && d.object == ObjectRef{9, 0});
    EXPECT_TRUE(lost);
  }
  // Here the unloadable object is the whole dictionary, so the load's own parse error is returned.
  // In the block above it was one entry, which simply counts as missing.
  auto doc = open(corrupt(with_encrypt("9 0 R", "", {{9, "<< /Filter /Standard >>"}})));
  ASSERT_TRUE(doc);
  auto st = initialize_encryption(*doc);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), PdfErrorKind::kParseError);
  // An indirect /O that loads is used.
  const auto v = md5_values(2, 5);
  // The trailer built here has /ID <00>, not the identifier /U was computed with. The check is
  // therefore that a state was stored with the indirect /O, not that a key was found.
  auto good = open(with_encrypt("<< /Filter /Standard /V 1 /R 2 /O 9 0 R /U <" + tohex(v.user_entry) + "> /P -3904 >>",
                                "", {{9, "<" + tohex(v.owner_entry) + ">"}}));
  ASSERT_TRUE(good);
  EXPECT_TRUE(encryption_state(*good));
}

TEST(PdfSecurityHandler, VersionAndFilterWarnings) {
  struct Case {
    std::string encrypt;
    EncryptionAlgorithm algorithm;
    const char* warning;  // null: none at WARN level
  };
  const std::string tail = kOU + " /P -4";
  // Method names are compared with their exact case, so "aesv2" is as unknown as "None". An
  // unknown method brings a warning, while leaving out /StmF and /CF falls back to AES-128
  // silently. The last row shows that the filter's name does not have to be Standard.
  const Case cases[] = {
      {"<< /Filter /Standard /V 1 /R 3" + tail + " >>", EncryptionAlgorithm::kRc4_40,
       "non-standard encryption V=1; using RC4-40"},
      {"<< /Filter /Standard /V 2 /R 2" + tail + " >>", EncryptionAlgorithm::kRc4_128,
       "non-standard encryption V=2; using RC4-128"},
      {"<< /Filter /Standard /V 4 /R 4" + tail + " /StmF /StdCF /CF << /StdCF << /CFM /AESV3 >> >> >>",
       EncryptionAlgorithm::kAes128, "unknown crypt filter method; falling back to AES-128"},
      {"<< /Filter /Standard /V 4 /R 4" + tail + " /StmF /StdCF /CF << /StdCF << /CFM /None >> >> >>",
       EncryptionAlgorithm::kAes128, "unknown crypt filter method; falling back to AES-128"},
      {"<< /Filter /Standard /V 4 /R 4" + tail + " /StmF /StdCF /CF << /StdCF << /CFM /aesv2 >> >> >>",
       EncryptionAlgorithm::kAes128, "unknown crypt filter method; falling back to AES-128"},
      {"<< /Filter /Standard /V 4 /R 4" + tail + " >>", EncryptionAlgorithm::kAes128, nullptr},
      {"<< /Filter /Other /V 5 /R 6" + tail + " >>", EncryptionAlgorithm::kAes256, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encrypt);
    // Not damage: a reading of a loose dictionary that loses nothing known
    // (the algorithm is checked); the warning tells a user the guess made.
    CaptureSink sink(LogLevel::kWarn);
    auto doc = open(with_encrypt(c.encrypt));
    ASSERT_TRUE(doc);
    const auto st = encryption_state(*doc);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->algorithm, c.algorithm);
    EXPECT_FALSE(st->has_file_key());  // /U is arbitrary here
    std::vector<std::string> warnings;
    for (const auto& e : sink.events()) {
      // Other parts of the engine may warn as well while the file is opened; only the lines of
      // this target are compared with the expected one.
      if (e.target != "nurvi_native_pdf::encryption") continue;
      warnings.push_back(e.message());
      EXPECT_NE(e.field("revision"), "<absent>");
    }
    if (c.warning) {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST(PdfSecurityHandler, FileIdentifierFallbacks) {
  struct Case {
    std::string trailer_id;  // replaces the /ID entry
    const char* warning;
  };
  // The first element decides: in the last row the second is a string, but it is not used in place
  // of the number before it.
  const Case cases[] = {
      {"", "Missing or invalid /ID entry in trailer, using empty file ID"},
      {"/ID (notarray)", "Missing or invalid /ID entry in trailer, using empty file ID"},
      {"/ID []", "Empty /ID array, using empty file ID"},
      {"/ID [1 (x)]", "Invalid /ID array entry (not a string), using empty file ID"},
  };
  // A revision 2 file whose /U was made with an empty file identifier.
  EncryptionState v = md5_values(2, 5);
  // The /U from md5_values belongs to another identifier, so it is computed again after the
  // identifier is cleared. The revision 2 key includes the identifier, so the empty password works
  // only if the fallback is really empty.
  v.file_id.clear();
  v.user_entry = *compute_user_check_value(P(), *compute_file_key_md5(P(), v, "", 5), "", 2);
  // /P has to repeat the -3904 that md5_values hashed into the key.
  const std::string encrypt =
      "<< /Filter /Standard /V 1 /R 2 /O <" + tohex(v.owner_entry) + "> /U <" + tohex(v.user_entry) + "> /P -3904 >>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trailer_id);
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    // Not damage: the empty identifier is the one the key was made with, so
    // the key comes out right (checked); the line names the fallback.
    CaptureSink sink;
    auto doc = open(b.finish("/Root 1 0 R " + c.trailer_id + " /Encrypt " + encrypt));
    ASSERT_TRUE(doc);
    EXPECT_EQ(sink.count(c.warning), 1);
    const auto st = encryption_state(*doc);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->file_id, "");
    EXPECT_TRUE(st->has_file_key());
  }
}

TEST(PdfSecurityHandler, KeyLengthFromLength) {
  auto doc = open(build_encrypted(rc4_options(2, 3, 40)).bytes);
  ASSERT_TRUE(doc);
  EXPECT_EQ(encryption_state(*doc)->file_key->size(), 5u);
  // /Length 0 asks for an empty key: authentication fails.
  auto zero = open(with_encrypt("<< /Filter /Standard /V 2 /R 3 /Length 0" + kOU + " /P -4 >>"));
  // The set-up as such succeeds, so the document counts as encrypted and asks for a password,
  // unlike the malformed dictionaries above.
  ASSERT_TRUE(zero);
  EXPECT_TRUE(needs_password(*zero));
}

TEST(PdfSecurityHandler, UnencryptedDocumentsStoreNothing) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // Not damage: the debug line traces that nothing is cached.
  CaptureSink sink;
  auto doc = open(b.finish());
  ASSERT_TRUE(doc);
  // A stored result would leave the message at one occurrence. Adding a call here that runs the
  // set-up changes the count checked at the end.
  EXPECT_TRUE(initialize_encryption(*doc).ok());
  EXPECT_FALSE(needs_password(*doc));
  EXPECT_FALSE(encryption_state(*doc));
  EXPECT_FALSE(trailer_has_encrypt(*doc));
  // Nothing is stored, so every call looks again.
  EXPECT_EQ(sink.count("PDF is not encrypted (no /Encrypt entry)"), 3);
}

// ---- files encrypted by qpdf (tests/fixtures/pdf-engine/encryption) ----

std::filesystem::path fixture(const std::string& name) {
  return vostrel::testing::fixtures_dir() / "pdf-engine" / "encryption" / name;
}

// Returns what the command wrote to standard output, with zero bytes kept, as a decoded stream may
// contain them. The exit status is ignored, so a command that fails without output looks the same
// as one that could not be started: an empty string.
std::string run_command(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The shell prints a path if the tool exists and nothing otherwise. Where it is missing, the
// comparisons with its output are left out and the other checks still run.
bool have_qpdf() { return !run_command("command -v qpdf 2>/dev/null").empty(); }

// The decoded (first) content stream of page `index`, with its object number.
std::pair<std::uint32_t, std::string> page_content(PdfDocument& doc, std::uint64_t index) {
  auto refs = get_page_refs(doc);
  EXPECT_TRUE(refs.ok());
  if (!refs.ok() || index >= refs->size()) return {0, "<no page>"};
  auto page = load_object(doc, (*refs)[index]);
  const PdfObject* c = page.ok() && page->dict_view() ? page->dict_view()->get("Contents") : nullptr;
  // For an array of content streams the first element stands for the page. What is left must be a
  // reference, since the object number is needed to decrypt the stream.
  if (c && c->as_array() && !c->as_array()->empty()) c = &(*c->as_array())[0];
  if (!c || !c->as_reference()) return {0, "<no contents>"};
  auto r = decode_object(doc, c->as_reference()->id);
  return {c->as_reference()->id, r.ok() ? *r : "<error: " + r.error().message() + ">"};
}

// Contains characters beyond ASCII, so info_title matches only if the string is both decrypted and
// decoded to UTF-8 correctly.
const std::string kFixtureTitle = "Pr\u00fcfbericht \u2013 \u00dcbersicht";

TEST(PdfEncryptedFixtures, EmptyUserPasswordMatrix) {
  auto base = open(vostrel::testing::read_file(fixture("base.pdf")));
  ASSERT_TRUE(base);
  ASSERT_EQ(info_title(*base), kFixtureTitle);
  const std::string base_page1 = page_content(*base, 0).second;
  // Makes sure the reference text is real page content. Otherwise two identical error markers
  // could pass as equal further down.
  ASSERT_NE(base_page1.find("Page 1 of the encryption fixture"), std::string::npos);
  struct Case {
    const char* file;
    EncryptionAlgorithm algorithm;
    std::uint32_t revision;
    bool encrypt_metadata;
    std::size_t key_bytes;
  };
  // The files hold the same document under different handlers, so the content must equal that of
  // base.pdf in each row while algorithm, revision, metadata flag and key size vary.
  const Case cases[] = {
      {"r2.pdf", EncryptionAlgorithm::kRc4_40, 2, true, 5},
      {"r3.pdf", EncryptionAlgorithm::kRc4_128, 3, true, 16},
      {"r4.pdf", EncryptionAlgorithm::kAes128, 4, true, 16},
      {"r4m.pdf", EncryptionAlgorithm::kAes128, 4, false, 16},
      {"r5.pdf", EncryptionAlgorithm::kAes256, 5, true, 32},
      {"r6.pdf", EncryptionAlgorithm::kAes256, 6, true, 32},
      {"r6m.pdf", EncryptionAlgorithm::kAes256, 6, false, 32},
      {"r4-objstm.pdf", EncryptionAlgorithm::kAes128, 4, true, 16},
      {"r6-objstm.pdf", EncryptionAlgorithm::kAes256, 6, true, 32},
  };
  const bool qpdf = have_qpdf();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = open(vostrel::testing::read_file(fixture(c.file)));
    ASSERT_TRUE(doc);
    EXPECT_FALSE(needs_password(*doc));
    const auto st = encryption_state(*doc);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->algorithm, c.algorithm);
    EXPECT_EQ(st->revision, c.revision);
    EXPECT_EQ(st->encrypt_metadata, c.encrypt_metadata);
    EXPECT_EQ(st->file_key->size(), c.key_bytes);
    EXPECT_EQ(info_title(*doc), kFixtureTitle);
    EXPECT_EQ(count_pages(*doc).value(), 2u);
    for (std::uint64_t page = 0; page < 2; ++page) {
      const auto [n, content] = page_content(*doc, page);
      EXPECT_EQ(content, page_content(*base, page).second);
      // By reference alone: decrypted with the key of that reference.
      auto by_ref = decode_stream(*doc, ObjectRef{n, 0});
      ASSERT_TRUE(by_ref.ok()) << by_ref.error().message();
      EXPECT_EQ(*by_ref, content);
      // The outside tool is asked for the first page alone, which saves starting a process per
      // page; both pages are compared with base.pdf in any case.
      if (qpdf && page == 0) {
        const std::string ref = run_command("qpdf --show-object=" + std::to_string(n) + " --filtered-stream-data '" +
                                            fixture(c.file).string() + "' 2>/dev/null");
        EXPECT_EQ(content, ref);
      }
    }
    // The XMP stream (in the clear in the "m" files) and an annotation string.
    const PdfObject cat = catalog(*doc).value();
    const ObjectRef meta = *cat.dict_view()->get("Metadata")->as_reference();
    auto xmp = decode_object(*doc, meta.id);
    ASSERT_TRUE(xmp.ok()) << xmp.error().message();
    // Searching backwards from position 0 can match at the very start only, so this is a test for
    // a prefix.
    EXPECT_EQ(xmp->rfind("<?xpacket begin=", 0), 0u);
    const PdfObject page1 = get_page(*doc, 0).value();
    const PdfObject annots = resolve_indirect_reference(*doc, *page1.dict_view()->get("Annots"));
    const PdfObject annot = resolve_indirect_reference(*doc, (*annots.as_array())[0]);
    EXPECT_EQ(*annot.dict_view()->get("Contents")->as_string(), "a note in the clear");
  }
}

// base.pdf rewritten with object streams and a cross-reference stream, its
// startxref then pointed at the header (tests/fixtures/pdf-engine/rebuild):
// the rebuilt table takes /Root, /Info, /Encrypt and /ID from the stream's
// dictionary, and the object streams of the encrypted copy are decrypted
// (revision 4 derives its key from /ID).
TEST(PdfEncryptedFixtures, RebuiltCrossReferenceStreamKeepsInfoAndEncryption) {
  // Reads an entry of /Info, with separate markers for a trailer that lost /Info and for an entry
  // that is absent or no string, so a failure tells which of the two went wrong.
  auto info = [](PdfDocument& doc, const char* key) -> std::string {
    const PdfObject* ref = doc.trailer().dict_view() ? doc.trailer().dict_view()->get("Info") : nullptr;
    if (!ref) return "<no Info>";
    const PdfObject d = resolve_indirect_reference(doc, *ref);
    const PdfObject* v = d.dict_view() ? d.dict_view()->get(key) : nullptr;
    return v && v->as_string() ? decode_text_string(*v->as_string()) : "<none>";
  };
  for (const char* name : {"xref-stream.pdf", "xref-stream-r4.pdf"}) {
    SCOPED_TRACE(name);
    const auto path = vostrel::testing::fixtures_dir() / "pdf-engine" / "rebuild" / name;
    auto doc = open(vostrel::testing::read_file(path));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->xref_reconstructed());
    EXPECT_EQ(info(*doc, "Title"), kFixtureTitle);
    EXPECT_EQ(info(*doc, "Author"), "fixture author");
    const bool encrypted = std::string(name) == "xref-stream-r4.pdf";
    const auto st = encryption_state(*doc);
    // The plain file must have no encryption state at all, and the -r4 copy must have one; losing
    // /Encrypt in the rebuild would show here.
    EXPECT_EQ(static_cast<bool>(st), encrypted);
    if (st) {
      EXPECT_EQ(st->algorithm, EncryptionAlgorithm::kAes128);
      EXPECT_FALSE(needs_password(*doc));
    }
    auto pages = get_page_refs(*doc);
    ASSERT_TRUE(pages.ok());
    EXPECT_EQ(pages->size(), 2u);
    EXPECT_NE(page_content(*doc, 1).second.find("Page 2 of the encryption fixture"), std::string::npos);
  }
}

TEST(PdfEncryptedFixtures, UserPasswordFilesNeedOne) {
  for (const char* file : {"user-r3.pdf", "user-r6.pdf"}) {
    SCOPED_TRACE(file);
    // Not damage: the file is whole and says it needs a password (the
    // values below); the counts check that each line prints once.
    CaptureSink sink;
    auto doc = open(vostrel::testing::read_file(fixture(file)));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(needs_password(*doc));
    // Asked twice on purpose: the answer must come from the stored set-up the second time, or the
    // log counts below would be 2.
    EXPECT_TRUE(needs_password(*doc));
    EXPECT_TRUE(initialize_encryption(*doc).ok());
    EXPECT_EQ(sink.count("password authentication failed"), 1);
    EXPECT_EQ(sink.count("PDF is encrypted and requires a password"), 1);
    // PDF encryption covers strings and streams, not numbers, so the /Count of a locked file can
    // still be read.
    EXPECT_EQ(count_pages(*doc).value(), 2u);
    // The message is the bare error text with the prefix of its kind in front. The page is found
    // and its object loads; the failure comes when the stream is decrypted without a key.
    EXPECT_EQ(page_content(*doc, 0).second, "<error: Invalid PDF: Not authenticated>");
    const auto* failed = sink.find("decryption failed");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->level, LogLevel::kError);
    EXPECT_EQ(failed->field("error_code"), "invalid_pdf");
    EXPECT_EQ(failed->field("error_offset"), "<absent>");
  }
}

TEST(PdfEncryptedFixtures, ConcurrentSetUpsAgree) {
  auto doc = open(vostrel::testing::read_file(fixture("user-r6.pdf")));
  ASSERT_TRUE(doc);
  for (int round = 0; round < 5; ++round) {
    // Drops the stored set-up, so the four threads find none and may run it at the same time. This
    // must happen while no thread is running, which the joins at the end of the round ensure.
    internal::state(*doc).security.store(nullptr);
    std::atomic<int> unlocked{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        if (!needs_password(*doc)) ++unlocked;
      });
    for (auto& t : threads) t.join();
    // The file needs a password, so a thread that saw it as open would have read an unfinished or
    // wrong state.
    EXPECT_EQ(unlocked.load(), 0);
    const auto st = encryption_state(*doc);
    ASSERT_TRUE(st);
    EXPECT_FALSE(st->has_file_key());
    EXPECT_EQ(st->revision, 6u);
  }
}

TEST(PdfEncryptedFixtures, ConcurrentDecodesAgree) {
  auto doc = open(vostrel::testing::read_file(fixture("r6-objstm.pdf")));
  ASSERT_TRUE(doc);
  // Taken before the threads start, on one thread, so it serves as the reference. The threads
  // count differences in an atomic, and the check follows once they have all been joined.
  const std::string expected = page_content(*doc, 1).second;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        if (page_content(*doc, 1).second != expected) ++mismatches;
        if (info_title(*doc) != kFixtureTitle) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// ---- the shared encrypted documents ----

// A document key for `password` from the stored record, as a caller with a
// password would get it.
std::optional<std::string> key_for(PdfDocument& doc, const std::string& password) {
  const auto st = encryption_state(doc);
  if (!st) return std::nullopt;
  // The key length in bytes: /Length divided by 8 if present, otherwise 5 for V 1, 32 for V 5 and
  // 16 for the rest. A /Length of 128 gives 16.
  const std::uint64_t n = st->length ? *st->length / 8 : (st->version == 1 ? 5 : st->version == 5 ? 32 : 16);
  return authenticate_standard(*st, password, n);
}

TEST(PdfSharedEncrypted, EncryptedSamplesGiveTheExpectedOutcome) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  const auto dir = vostrel::testing::shared_testdata_dir() / "pdf";
  struct Case {
    const char* file;
    const char* password;  // "" when the empty user password opens it
    EncryptionAlgorithm algorithm;
  };
  // Two files appear twice, once with the user and once with the owner password, and both must
  // lead to a key that decrypts the content.
  const Case cases[] = {
      {"pdfminer/encryption__rc4-40.pdf", "baz", EncryptionAlgorithm::kRc4_40},
      {"pdfminer/encryption__rc4-128.pdf", "baz", EncryptionAlgorithm::kRc4_128},
      {"pdfminer/encryption__aes-128.pdf", "baz", EncryptionAlgorithm::kAes128},
      {"pdfminer/encryption__aes-128-m.pdf", "baz", EncryptionAlgorithm::kAes128},
      {"pdfminer/encryption__aes-256.pdf", "baz", EncryptionAlgorithm::kAes256},
      {"pdfminer/encryption__aes-256-m.pdf", "baz", EncryptionAlgorithm::kAes256},
      {"pdfminer/encryption__aes-256.pdf", "foo", EncryptionAlgorithm::kAes256},  // owner password, revision 5
      {"pdfminer/encryption__aes-256-r6.pdf", "usersecret", EncryptionAlgorithm::kAes256},
      {"pdfminer/encryption__aes-256-r6.pdf", "ownersecret", EncryptionAlgorithm::kAes256},
      {"pdfminer/encryption__encrypted_doc_no_id.pdf", "", EncryptionAlgorithm::kRc4_40},
      {"py-pdf/libreoffice-writer-password.pdf", "openpassword", EncryptionAlgorithm::kRc4_128},
  };
  const bool qpdf = have_qpdf();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + c.password);
    const auto path = dir / c.file;
    auto doc = open(vostrel::testing::read_file(path));
    ASSERT_TRUE(doc);
    const bool empty_opens = std::string(c.password).empty();
    EXPECT_EQ(needs_password(*doc), !empty_opens);
    const auto st = encryption_state(*doc);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->algorithm, c.algorithm);
    auto count = count_pages(*doc);
    ASSERT_TRUE(count.ok()) << count.error().message();
    EXPECT_GE(*count, 1u);
    // The first page that has contents.
    std::uint32_t n = 0;
    std::string content;
    // Stops at the first page with a nonzero object number. On a locked document the content is an
    // error text at this point, but the number is already the right one.
    for (std::uint64_t i = 0; i < *count && n == 0; ++i) std::tie(n, content) = page_content(*doc, i);
    ASSERT_NE(n, 0u);
    if (!empty_opens) {
      EXPECT_EQ(content, "<error: Invalid PDF: Not authenticated>");
      // The password the samples were made with gives a key that decrypts
      // the same content stream.
      auto key = key_for(*doc, c.password);
      ASSERT_TRUE(key);
      // A copy gets the key, so the document's own stored state stays without one and the
      // decryption below owes nothing to it.
      EncryptionState with_key = *st;
      with_key.file_key = key;
      const PdfObject obj = load_object(*doc, n, 0).value();
      // Captures by reference, so the state and the object number must stay alive until
      // decode_stream_data has returned. The number is needed again because the key depends on it
      // below AES-256.
      const Decryptor dec = [&](std::string_view raw) { return decrypt_object_bytes(with_key, raw, n, 0); };
      auto r = decode_stream_data(obj, &dec, n, 0);
      ASSERT_TRUE(r.ok()) << r.error().message();
      content = *r;
    }
    // Holds even where the outside tool is not installed, so a sample that decrypts to nothing
    // does not pass unnoticed there.
    EXPECT_FALSE(content.empty());
    if (qpdf) {
      const std::string ref = run_command("qpdf --password='" + std::string(c.password) + "' --show-object=" +
                                          std::to_string(n) + " --filtered-stream-data '" + path.string() +
                                          "' 2>/dev/null");
      EXPECT_EQ(content, ref);
    }
  }
}

}  // namespace
}  // namespace vostrel::pdf
