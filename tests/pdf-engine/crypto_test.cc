// Known-answer tests of the built-in crypto provider (MD5, SHA-2, AES-CBC,
// RC4), its error texts, the security policy check, and the key derivations
// of the standard security handler (Algorithm 2.B, SASLprep).

#include <gtest/gtest.h>

#include "hex.h"
#include "pdf_engine/crypto.h"
#include "pdf_engine/encryption.h"

namespace vostrel::pdf {
namespace {

using testing::tohex;
using testing::unhex;

// Checks hashing, ciphers, error wording, policy decisions and password handling against fixed
// expected values. The provider is not built here: P() asks for the process-wide active one on
// each call, so the tests exercise whatever is active. Binary inputs are written as hex and pass
// through unhex before a call, while results come back through tohex so that a mismatch prints
// readably. The tests share only the constant AES plaintext and IV. The policy test passes its own
// policies as arguments instead of changing the process-wide one, so the order of the tests does
// not matter.
const CryptoProvider& P() { return active_crypto_provider(); }

// Runs the whole life of one digest context: create, a single update, finalize. The piecewise test
// uses this result as its reference, so it must stay a one-shot update.
std::string digest(DigestAlgorithm alg, std::string_view data) {
  auto d = P().digest(alg);
  EXPECT_TRUE(d.ok());
  (*d)->update(data);
  return tohex((*d)->finalize());
}

// RFC 1321 appendix A.5 and FIPS 180-4 (NIST example values).
TEST(PdfCryptoDigest, KnownAnswers) {
  // 56 bytes (448 bits). SHA-256 appends at least 9 bytes of padding and length, and 56 + 9 = 65
  // no longer fits a 64-byte block, so this input forces a second block made of padding.
  const std::string m448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // 112 bytes (896 bits), the same boundary for SHA-384 and SHA-512: their blocks are 128 bytes
  // and the padding takes at least 17, so 112 + 17 = 129 spills into a second block.
  const std::string m896 =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
      "rstu";
  struct Case {
    DigestAlgorithm alg;
    std::string input;
    const char* hex;
  };
  // The rows cover the empty message, short ones, and inputs longer than a block, such as the 80
  // digits for MD5. The million 'a' bytes fill exactly 15625 blocks of 64, so there the padding
  // needs a block to itself.
  const Case cases[] = {
      {DigestAlgorithm::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {DigestAlgorithm::kMd5, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {DigestAlgorithm::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {DigestAlgorithm::kMd5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {DigestAlgorithm::kMd5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {DigestAlgorithm::kMd5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {DigestAlgorithm::kMd5,
       "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {DigestAlgorithm::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestAlgorithm::kSha256, m448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {DigestAlgorithm::kSha256, std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {DigestAlgorithm::kSha384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {DigestAlgorithm::kSha384, m896,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {DigestAlgorithm::kSha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643"
       "ce80e2a9ac94fa54ca49f"},
      {DigestAlgorithm::kSha512, m896,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd"
       "26545e96e55b874be909"},
  };
  for (const auto& c : cases) {
    // The cut to 20 characters keeps the million-byte input out of the failure output.
    SCOPED_TRACE(std::string(digest_algorithm_name(c.alg)) + " of " + c.input.substr(0, 20));
    EXPECT_EQ(digest(c.alg, c.input), c.hex);
  }
}

// The text is 64 bytes, so steps of 7 give nine full pieces and a last one of a single byte. For
// MD5 and SHA-256 that last byte is the one that completes the 64-byte block, which checks the
// buffering of partial blocks.
TEST(PdfCryptoDigest, UpdatesInPiecesEqualOneShot) {
  const std::string data = "The quick brown fox jumps over the lazy dog, several times over.";
  for (auto alg : {DigestAlgorithm::kMd5, DigestAlgorithm::kSha256, DigestAlgorithm::kSha384, DigestAlgorithm::kSha512}) {
    auto d = P().digest(alg);
    ASSERT_TRUE(d.ok());
    // substr clamps at the end of the data, so the last, shorter piece needs no special case.
    for (std::size_t i = 0; i < data.size(); i += 7) (*d)->update(std::string_view(data).substr(i, 7));
    EXPECT_EQ(tohex((*d)->finalize()), digest(alg, data)) << digest_algorithm_name(alg);
  }
}

// Asking for SHA-1 yields an error instead of a context. Its kind is kBackend, not kInvalidInput,
// and only the part of the text that names the feature is pinned.
TEST(PdfCryptoDigest, Sha1BelongsToTheSignaturesFeature) {
  auto d = P().digest(DigestAlgorithm::kSha1);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().kind(), CryptoError::Kind::kBackend);
  EXPECT_NE(d.error().text().find("optional signatures feature"), std::string::npos);
}

// NIST SP 800-38A F.2.1 (AES-128) and F.2.5 (AES-256), CBC.
const std::string kSpPlain = unhex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710");
// Also serves as the IV of the padding tests below, where its value is arbitrary and only its
// length of 16 bytes matters.
const std::string kSpIv = unhex("000102030405060708090a0b0c0d0e0f");

// Encryption and decryption are each compared with the published bytes, since a round trip alone
// would also pass if both were wrong in the same way. The last argument, true, turns padding off:
// the four plaintext blocks must give exactly four cipher blocks, and padding would add a fifth.
TEST(PdfCryptoAes, Sp800_38aVectorsBothWays) {
  struct Case {
    AesKeySize size;
    const char* key;
    const char* cipher;
  };
  const Case cases[] = {
      {AesKeySize::kAes128, "2b3f4c92420bce57e3989dce43c2c7c5",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac"
       "09120eca307586e1a7"},
      {AesKeySize::kAes256, "603e01f07fb708a8cd9928c3910cfcdb4f14896a908d0f7920f142acd9071d5f",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9"
       "fcda6c19078c6a9d1b"},
  };
  const CryptoCipher& c = P().cipher();
  for (const auto& k : cases) {
    const std::string key = unhex(k.key);
    auto enc = c.aes_cbc_encrypt(k.size, key, kSpIv, kSpPlain, true);
    ASSERT_TRUE(enc.ok());
    EXPECT_EQ(tohex(*enc), k.cipher);
    auto dec = c.aes_cbc_decrypt(k.size, key, kSpIv, unhex(k.cipher), true);
    ASSERT_TRUE(dec.ok());
    EXPECT_EQ(*dec, kSpPlain);
  }
}

// Lengths 0 to 33 pass through both block boundaries, with padding on (last argument false).
// Comparing the decrypted text shows that exactly the added bytes were removed.
TEST(PdfCryptoAes, Pkcs7RoundTripsEveryLengthAcrossTwoBlocks) {
  const CryptoCipher& c = P().cipher();
  const std::string key(16, 'k');
  for (std::size_t len = 0; len <= 33; ++len) {
    const std::string data(len, static_cast<char>('a' + len % 26));
    auto enc = c.aes_cbc_encrypt(AesKeySize::kAes128, key, kSpIv, data, false);
    ASSERT_TRUE(enc.ok());
    // Padding is added even to a whole number of blocks, so that it can be removed without
    // ambiguity: length 0 gives 16, 15 gives 16, 16 gives 32 and 33 gives 48.
    EXPECT_EQ(enc->size(), (len / 16 + 1) * 16) << len;
    auto dec = c.aes_cbc_decrypt(AesKeySize::kAes128, key, kSpIv, *enc, false);
    ASSERT_TRUE(dec.ok()) << len;
    EXPECT_EQ(*dec, data);
  }
}

TEST(PdfCryptoAes, MalformedPaddingIsAVerificationFailure) {
  const CryptoCipher& c = P().cipher();
  const std::string key(32, 'K');
  // Encrypts without padding, so the chosen 16 bytes become the plaintext's last block as they
  // stand. Decrypting with padding on then reads them as padding. The argument must be exactly 16
  // bytes long, or the unpadded encryption is refused.
  auto block_ending = [&](std::string last16) {
    auto enc = c.aes_cbc_encrypt(AesKeySize::kAes256, key, kSpIv, std::string(16, 'x') + last16, true);
    return *enc;
  };
  // The last byte states the padding length, which must be 1 to 16 and be repeated that many
  // times: 17 exceeds the block, and 02 03 03 claims three bytes of 3 but has only two. The zero
  // is added as a char because a "\0" literal would append nothing. Empty data is a multiple of 16
  // and so passes the length check, yet holds no padding byte.
  const std::string cases[] = {
      block_ending(std::string(15, 'y') + '\0'),             // pad byte 0
      block_ending(std::string(15, 'y') + '\x11'),           // pad byte 17
      block_ending(std::string(13, 'y') + "\x02\x03\x03"),   // inconsistent run
      std::string(),                                         // nothing to unpad
  };
  for (const auto& data : cases) {
    auto dec = c.aes_cbc_decrypt(AesKeySize::kAes256, key, kSpIv, data, false);
    ASSERT_FALSE(dec.ok());
    EXPECT_EQ(dec.error().kind(), CryptoError::Kind::kVerificationFailed);
    // The four malformed inputs share one kind and one text, so a caller cannot tell from the
    // error what was wrong with the padding.
    EXPECT_EQ(dec.error().text(), "AES-CBC PKCS#7 padding invalid");
  }
  // A full block of padding is valid and leaves the first block.
  auto dec = c.aes_cbc_decrypt(AesKeySize::kAes256, key, kSpIv, block_ending(std::string(16, '\x10')), false);
  ASSERT_TRUE(dec.ok());
  // 32 decrypted bytes less 16 of padding leave the 16 bytes of 'x'.
  EXPECT_EQ(*dec, std::string(16, 'x'));
}

TEST(PdfCryptoAes, InputChecksInOrder) {
  const CryptoCipher& c = P().cipher();
  struct Case {
    AesKeySize size;
    std::size_t key, iv, data;
    const char* text;
  };
  // The checks run key, IV, then data length, and the first failure decides the text. The first
  // row has all three wrong and reports the key; the fourth has IV and data wrong and reports the
  // IV. The second row shows that the size argument rules: a 32-byte key is refused for AES-128
  // although AES-256 would take it.
  const Case dec_cases[] = {
      {AesKeySize::kAes128, 15, 15, 15, "AES-128 requires a 16-byte key"},
      {AesKeySize::kAes128, 32, 16, 16, "AES-128 requires a 16-byte key"},
      {AesKeySize::kAes256, 16, 16, 16, "AES-256 requires a 32-byte key"},
      {AesKeySize::kAes256, 32, 8, 15, "AES-CBC requires a 16-byte IV"},
      {AesKeySize::kAes128, 16, 16, 17, "AES-CBC ciphertext must be a 16-byte multiple"},
  };
  for (const auto& k : dec_cases) {
    auto r = c.aes_cbc_decrypt(k.size, std::string(k.key, 'k'), std::string(k.iv, 'i'), std::string(k.data, 'd'), true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::kInvalidInput);
    EXPECT_EQ(r.error().text(), k.text);
  }
  // Without padding, encryption cannot fill up a partial block, so 17 bytes are refused. The text
  // differs from the one decryption gives for a bad length.
  auto r = c.aes_cbc_encrypt(AesKeySize::kAes128, std::string(16, 'k'), kSpIv, std::string(17, 'd'), true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "no-padding AES-CBC requires data length to be a 16-byte multiple");
  // Padding is on and empty data is acceptable then, which leaves the IV as the only thing to
  // refuse.
  auto bad_iv = c.aes_cbc_encrypt(AesKeySize::kAes128, std::string(16, 'k'), "short", "", false);
  ASSERT_FALSE(bad_iv.ok());
  EXPECT_EQ(bad_iv.error().text(), "AES-CBC requires a 16-byte IV");
}

// RFC 6229 (40-bit key, first 16 key-stream bytes) and the classic
// published RC4 examples.
TEST(PdfCryptoRc4, KnownAnswers) {
  struct Case {
    std::string key, plain;
    const char* cipher;
  };
  // RC4 XORs the data with its key stream, so the 16 zero bytes of the first row make the
  // ciphertext the key stream itself.
  const Case cases[] = {
      {unhex("0102030405"), std::string(16, '\0'), "b2396305f03dc027ccc3524a0a1118a8"},
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
  };
  for (const auto& k : cases) {
    auto r = P().cipher().rc4(k.key, k.plain);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(tohex(*r), k.cipher);
    // The same call decrypts, because applying the same key stream a second time cancels it.
    EXPECT_EQ(*P().cipher().rc4(k.key, unhex(k.cipher)), k.plain);
  }
}

// Both ends of the range are tried from each side: 1 and 256 bytes are accepted, 0 and 257
// refused. Empty data is no error.
TEST(PdfCryptoRc4, KeyLengthBounds) {
  EXPECT_TRUE(P().cipher().rc4(std::string(256, 'k'), "data").ok());
  EXPECT_TRUE(P().cipher().rc4("k", "").ok());
  for (std::size_t len : {std::size_t{0}, std::size_t{257}}) {
    auto r = P().cipher().rc4(std::string(len, 'k'), "data");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::kInvalidInput);
    EXPECT_EQ(r.error().text(), "RC4 key must be 1..=256 bytes");
  }
}

TEST(PdfCryptoProvider, ErrorTextsAndNames) {
  // message() joins the operation's text, the algorithm and the reason. For the other kinds it
  // puts a prefix before the bare reason that text() returns, which is what the tests above
  // compare.
  EXPECT_EQ(CryptoError::not_permitted(CryptoOperation::kKeyDerivation, "MD5", "FIPS mode").message(),
            "key derivation algorithm 'MD5' not permitted by active CryptoProvider: FIPS mode");
  EXPECT_EQ(CryptoError::invalid_input("x").message(), "crypto: invalid input \u2014 x");
  EXPECT_EQ(CryptoError::verification_failed("x").message(), "crypto: verification failed \u2014 x");
  EXPECT_EQ(CryptoError::backend("x").message(), "crypto: backend error \u2014 x");
  const char* ops[] = {"hash", "symmetric cipher", "signature (sign)", "signature (verify)", "key derivation",
                       "random bytes"};
  // Casting the index pins the numeric order of the enumerators as well as their texts, so
  // inserting or reordering one fails here. The bounds are written by hand: a value added at the
  // end needs a new row and a larger bound, here and in the two loops below.
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(crypto_operation_text(static_cast<CryptoOperation>(i)), ops[i]);
  const char* modes[] = {"compat", "strict", "fips-strict", "cnsa2", "pqc-ready"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(policy_mode_text(static_cast<PolicyMode>(i)), modes[i]);
  // The uneven capitals are part of the expected text; the comparison is exact.
  const char* algs[] = {"None", "RC4_40", "Rc4_128", "Aes128", "Aes256"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(encryption_algorithm_name(static_cast<EncryptionAlgorithm>(i)), algs[i]);
}

TEST(PdfCryptoProvider, BuiltinDefaultsSignaturesAndRandomBytes) {
  // Comparing addresses shows that repeated calls return the same object, not an equal copy.
  EXPECT_EQ(&active_crypto_provider(), &active_crypto_provider());
  EXPECT_FALSE(P().provider_name().empty());
  EXPECT_TRUE(P().allows_legacy_algorithms());
  EXPECT_EQ(security_policy().mode, PolicyMode::kCompat);
  EXPECT_TRUE(security_policy().decisions.empty());
  // Signing and the three verifications report kBackend, the same kind as the SHA-1 digest, and
  // not a failed verification.
  EXPECT_EQ(P().sign("k", "m").error().kind(), CryptoError::Kind::kBackend);
  EXPECT_EQ(P().verifier().verify_rsa("k", "m", "s").error().kind(), CryptoError::Kind::kBackend);
  EXPECT_EQ(P().verifier().verify_rsa_pss("k", "m", "s").error().kind(), CryptoError::Kind::kBackend);
  EXPECT_EQ(P().verifier().verify_ecdsa("k", "m", "s").error().kind(), CryptoError::Kind::kBackend);
  // An empty span is a valid request for no bytes.
  EXPECT_TRUE(P().random_bytes({}).ok());
  std::uint8_t a[32] = {}, b[32] = {};
  ASSERT_TRUE(P().random_bytes(a).ok());
  ASSERT_TRUE(P().random_bytes(b).ok());
  // Two independent 32-byte draws agree with a chance of 2^-256, so equality means that the
  // buffers were not filled with fresh random bytes.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(reinterpret_cast<char*>(b), 32));
}

// A provider that refuses the legacy algorithms, for the policy texts.
class StrictProvider final : public CryptoProvider {
 public:
  std::string provider_name() const override { return "strict-test"; }
  // This answer and the name are all that differ from the active provider. The digest below still
  // hands out MD5, so a refusal in the policy test comes from the check reading this flag, not
  // from a failing hash.
  bool allows_legacy_algorithms() const override { return false; }
  CryptoResult<std::unique_ptr<DigestContext>> digest(DigestAlgorithm a) const override { return P().digest(a); }
  const CryptoCipher& cipher() const override { return P().cipher(); }
  const CryptoVerifier& verifier() const override { return P().verifier(); }
  CryptoResult<void> random_bytes(std::span<std::uint8_t> out) const override { return P().random_bytes(out); }
  CryptoResult<std::string> sign(std::string_view k, std::string_view m) const override { return P().sign(k, m); }
};

TEST(PdfCryptoPolicy, LegacyRevisionsNeedProviderAndPolicyConsent) {
  const StrictProvider strict;
  SecurityPolicy compat;
  SecurityPolicy fips;
  fips.mode = PolicyMode::kFipsStrict;
  SecurityPolicy denied;
  // The map's value means denied: true forbids the use, false permits it. The key pairs the
  // algorithm with the purpose, here deriving keys to read a document.
  denied.decisions[{DigestAlgorithm::kMd5, PolicyUse::kKeyDerivationRead}] = true;
  SecurityPolicy allowed;
  allowed.decisions[{DigestAlgorithm::kMd5, PolicyUse::kKeyDerivationRead}] = false;
  struct Case {
    const CryptoProvider* provider;
    const SecurityPolicy* policy;
    std::uint32_t revision;
    const char* error;  // null: allowed
  };
  // Revisions up to 4 depend on MD5 and need both the provider and the policy to agree; 5 and 6
  // pass even with the strict provider or the FIPS policy. Each refusal has a single cause, and
  // the text names it. The last row is refused by its explicit decision alone, although its mode
  // is still compat.
  const Case cases[] = {
      {&P(), &compat, 2, nullptr},
      {&P(), &compat, 4, nullptr},
      {&P(), &allowed, 3, nullptr},
      {&strict, &compat, 5, nullptr},
      {&P(), &fips, 6, nullptr},
      {&strict, &compat, 4,
       "active CryptoProvider 'strict-test' rejects PDF Standard Security R=4 (R\u22644 requires MD5; FIPS 140-3 "
       "forbids MD5). Re-encrypt the document at R=6 (AES-256), or do not install a legacy-rejecting CryptoProvider "
       "at process startup if opening R\u22644 documents is required."},
      {&P(), &fips, 3,
       "active crypto SecurityPolicy (mode=fips-strict) forbids opening PDF Standard Security R=3 (R\u22644 requires "
       "MD5 key derivation, denied for read). Set a 'compat' crypto policy to read legacy-encrypted documents."},
      {&P(), &denied, 2,
       "active crypto SecurityPolicy (mode=compat) forbids opening PDF Standard Security R=2 (R\u22644 requires MD5 "
       "key derivation, denied for read). Set a 'compat' crypto policy to read legacy-encrypted documents."},
  };
  for (const auto& c : cases) {
    auto st = check_legacy_allowed(*c.provider, *c.policy, c.revision);
    if (!c.error) {
      EXPECT_TRUE(st.ok()) << c.revision;
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), PdfErrorKind::kInvalidPdf);
    EXPECT_EQ(st.error().text(), c.error);
  }
  // The short form takes neither provider nor policy and must accept revision 2 in this process.
  EXPECT_TRUE(check_legacy_allowed(2).ok());
}

// Algorithm 2.B against /U and /O entries written by two independent tools:
// qpdf (empty user password, owner "own") and the R6 sample of pdfminer
// (user "usersecret", owner "ownersecret").
TEST(PdfCryptoKeys, Revision6HashMatchesStoredEntries) {
  struct Case {
    std::string password;
    const char* entry;   // hash (32) | validation salt (8) | key salt (8)
    const char* extra;   // /U for owner checks, else empty
  };
  const char* qpdf_u =
      "32fdde9b0ec0c93fa75f76115cee167bb9c38c9ed8428e74ce1b448a531be2cb4361e33e88e265d6ce25c2e4fe7b95d8";
  const char* qpdf_o =
      "2e4295ab2f2919c5218cbd334d9659d6bd4d0a3be6f498f922a8e359744ba8a9e37e9656a6751764005ef5cb9246c9b2";
  const char* miner_u =
      "446ea469061c56060b56fa0296bfd32cc54fa9175e92ef5c0b945f4c810e309a03af4a2ff103bbd4db065e036f78ac4c";
  const char* miner_o =
      "047761f7f568bfacb096382f2fc7cc94ffd87f33dc472ca4a3a3a78c739c77df26a794a7819aff59b3b85780c0fafe9f";
  // A user entry is hashed with no extra data, an owner entry with the whole 48-byte /U of the
  // same file, so each owner row must be paired with its own file's user entry.
  const Case cases[] = {
      {"", qpdf_u, ""},
      {"own", qpdf_o, qpdf_u},
      {"usersecret", miner_u, ""},
      {"ownersecret", miner_o, miner_u},
  };
  for (const auto& c : cases) {
    const std::string entry = unhex(c.entry);
    const std::string extra = unhex(c.extra);
    // Bytes 32 to 39 are the validation salt, and the hash made with it must equal the first 32
    // bytes. The key salt in bytes 40 to 47 plays no part in this check.
    EXPECT_EQ(tohex(hash_revision6(P(), c.password, entry.substr(32, 8), extra)), tohex(entry.substr(0, 32)))
        << c.password;
    // One extra character must break the match, which shows that the password really enters the
    // hash.
    EXPECT_NE(hash_revision6(P(), c.password + "x", entry.substr(32, 8), extra), entry.substr(0, 32));
  }
}

TEST(PdfCryptoKeys, PreparePasswordAppliesSaslprepAndTheLengthLimit) {
  struct Case {
    std::string in, out;
  };
  // Text that SASLprep cannot accept is returned unchanged instead of failing. The limit is 127
  // bytes, not characters: 126 letters and a two-byte character make 128, and a cut at 127 would
  // split that character, so all of it is dropped and 126 bytes remain.
  const Case cases[] = {
      {"", ""},
      {"user", "user"},
      {"I\u00ADX", "IX"},                          // soft hyphen maps to nothing (RFC 4013 section 3)
      {"a\u00A0b", "a b"},                         // non-ASCII space maps to SPACE
      {"\u00AA", "a"},                             // NFKC
      {"bad\x07", "bad\x07"},                      // prohibited control character: raw text kept
      {"\xFF\xFE", "\xFF\xFE"},                    // not UTF-8: raw bytes kept
      {std::string(200, 'p'), std::string(127, 'p')},
      {std::string(126, 'p') + "\u00E9", std::string(126, 'p')},  // never cut inside a character
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_password(c.in), c.out) << c.in.substr(0, 10);
}

}  // namespace
}  // namespace vostrel::pdf
