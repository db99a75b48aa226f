// The one place where the engine calls OpenSSL (libcrypto): digests and
// AES-CBC. RC4 is our own, since OpenSSL 3 keeps it in the legacy provider.
// The library is opened on first use rather than linked: most documents are
// not encrypted, and loading it costs every process a few milliseconds.

#include "encryption/primitives.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <array>
#include <climits>
#include <memory>

#include "pdf_engine/deferred_library.h"

#define NURVI_PDF_STR2(x) #x
#define NURVI_PDF_STR(x) NURVI_PDF_STR2(x)

namespace vostrel::pdf::internal {
namespace {

// The soname of the major version the headers describe.
constexpr const char* kCryptoLibrary = "libcrypto.so." NURVI_PDF_STR(OPENSSL_VERSION_MAJOR);

// Entry points, typed from the headers so a signature change fails to compile.
struct Evp {
  decltype(&EVP_MD_fetch) md_fetch = nullptr;
  decltype(&EVP_CIPHER_fetch) cipher_fetch = nullptr;
  decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&EVP_DigestInit_ex2) digest_init = nullptr;
  decltype(&EVP_DigestUpdate) digest_update = nullptr;
  decltype(&EVP_DigestFinal_ex) digest_final = nullptr;
  decltype(&EVP_CIPHER_CTX_new) cipher_ctx_new = nullptr;
  decltype(&EVP_CIPHER_CTX_free) cipher_ctx_free = nullptr;
  decltype(&EVP_CipherInit_ex2) cipher_init = nullptr;
  decltype(&EVP_CIPHER_CTX_set_padding) set_padding = nullptr;
  decltype(&EVP_CipherUpdate) cipher_update = nullptr;
  decltype(&EVP_CipherFinal_ex) cipher_final = nullptr;
  // Empty when every entry point was found.
  std::string error;
};

Evp open_evp() {
  Evp e;
  // Never closed: the fetched implementations below live until the process
  // ends.
  DeferredLibrary lib(kCryptoLibrary);
  lib.bind("EVP_MD_fetch", e.md_fetch);
  lib.bind("EVP_CIPHER_fetch", e.cipher_fetch);
  lib.bind("EVP_MD_CTX_new", e.md_ctx_new);
  lib.bind("EVP_MD_CTX_free", e.md_ctx_free);
  lib.bind("EVP_DigestInit_ex2", e.digest_init);
  lib.bind("EVP_DigestUpdate", e.digest_update);
  lib.bind("EVP_DigestFinal_ex", e.digest_final);
  lib.bind("EVP_CIPHER_CTX_new", e.cipher_ctx_new);
  lib.bind("EVP_CIPHER_CTX_free", e.cipher_ctx_free);
  lib.bind("EVP_CipherInit_ex2", e.cipher_init);
  lib.bind("EVP_CIPHER_CTX_set_padding", e.set_padding);
  lib.bind("EVP_CipherUpdate", e.cipher_update);
  lib.bind("EVP_CipherFinal_ex", e.cipher_final);
  e.error = lib.error();
  return e;
}

// Opened once per process; the static's initialisation is thread-safe.
const Evp& evp() {
  static const Evp kEvp = open_evp();
  return kEvp;
}

bool evp_ready() { return evp().error.empty(); }

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { evp().md_ctx_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { evp().cipher_ctx_free(c); }
};

// Implementations are fetched once per process: an implicit fetch at every
// call costs a provider lookup, and the fetched objects are immutable and
// safe to share between threads. They live until the process ends.
// Callers have checked evp_ready().
const EVP_MD* fetched_md(DigestAlgorithm alg) {
  static EVP_MD* const kMd5 = evp().md_fetch(nullptr, "MD5", nullptr);
  static EVP_MD* const kSha256 = evp().md_fetch(nullptr, "SHA2-256", nullptr);
  static EVP_MD* const kSha384 = evp().md_fetch(nullptr, "SHA2-384", nullptr);
  static EVP_MD* const kSha512 = evp().md_fetch(nullptr, "SHA2-512", nullptr);
  switch (alg) {
    case DigestAlgorithm::kMd5: return kMd5;
    case DigestAlgorithm::kSha256: return kSha256;
    case DigestAlgorithm::kSha384: return kSha384;
    case DigestAlgorithm::kSha512: return kSha512;
    case DigestAlgorithm::kSha1: return nullptr;
  }
  return nullptr;
}

const EVP_CIPHER* fetched_cipher(AesKeySize size) {
  static EVP_CIPHER* const kAes128 = evp().cipher_fetch(nullptr, "AES-128-CBC", nullptr);
  static EVP_CIPHER* const kAes256 = evp().cipher_fetch(nullptr, "AES-256-CBC", nullptr);
  return size == AesKeySize::kAes128 ? kAes128 : kAes256;
}

// EVP lengths are int; larger inputs go through in pieces of this size (a
// multiple of the block size, so CBC chaining is unaffected).
constexpr std::size_t kEvpChunk = std::size_t{1} << 30;

class EvpDigest final : public DigestContext {
 public:
  EvpDigest(std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx) : ctx_(std::move(ctx)) {}
  void update(std::string_view bytes) override {
    while (ok_ && !bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), kEvpChunk);
      ok_ = evp().digest_update(ctx_.get(), bytes.data(), n) == 1;
      bytes.remove_prefix(n);
    }
  }
  std::string finalize() override {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int len = 0;
    if (!ok_ || evp().digest_final(ctx_.get(), out.data(), &len) != 1) return {};
    ok_ = false;
    return std::string(reinterpret_cast<const char*>(out.data()), len);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
  bool ok_ = true;
};

}  // namespace

const std::string& crypto_library_error() { return evp().error; }

std::unique_ptr<DigestContext> make_evp_digest(DigestAlgorithm alg) {
  if (!evp_ready()) return nullptr;
  const EVP_MD* md = fetched_md(alg);
  if (!md) return nullptr;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(evp().md_ctx_new());
  if (!ctx || evp().digest_init(ctx.get(), md, nullptr) != 1) return nullptr;
  return std::make_unique<EvpDigest>(std::move(ctx));
}

std::string direct_digest(DigestAlgorithm alg, std::string_view a, std::string_view b, std::string_view c) {
  auto d = make_evp_digest(alg);
  if (!d) return {};
  d->update(a);
  d->update(b);
  d->update(c);
  return d->finalize();
}

AesBlocks aes_cbc_blocks(bool encrypt, AesKeySize size, std::string_view key, std::string_view iv,
                         std::string_view data) {
  AesBlocks r;
  if (!evp_ready()) {
    r.setup_failed = true;
    return r;
  }
  const EVP_CIPHER* cipher = fetched_cipher(size);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(evp().cipher_ctx_new());
  if (!cipher || !ctx ||
      evp().cipher_init(ctx.get(), cipher, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0, nullptr) != 1 ||
      evp().set_padding(ctx.get(), 0) != 1) {
    r.setup_failed = true;
    return r;
  }
  std::string out(data.size(), '\0');
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t n = std::min(data.size() - done, kEvpChunk);
    int written = 0;
    if (evp().cipher_update(ctx.get(), reinterpret_cast<unsigned char*>(out.data() + done), &written,
                         reinterpret_cast<const unsigned char*>(data.data() + done), static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(written) != n)
      return r;
    done += n;
  }
  // SAFETY: without padding and with whole blocks the final call writes nothing.
  std::array<unsigned char, 32> tail{};
  int tail_len = 0;
  if (evp().cipher_final(ctx.get(), tail.data(), &tail_len) != 1 || tail_len != 0) return r;
  r.out = std::move(out);
  return r;
}

std::string rc4_transform(std::string_view key, std::string_view data) {
  std::array<std::uint8_t, 256> s;
  for (std::size_t i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
  std::uint8_t j = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    j = static_cast<std::uint8_t>(j + s[i] + static_cast<std::uint8_t>(key[i % key.size()]));
    std::swap(s[i], s[j]);
  }
  std::string out(data.size(), '\0');
  std::uint8_t x = 0;
  std::uint8_t y = 0;
  for (std::size_t k = 0; k < data.size(); ++k) {
    x = static_cast<std::uint8_t>(x + 1);
    y = static_cast<std::uint8_t>(y + s[x]);
    std::swap(s[x], s[y]);
    const std::uint8_t ks = s[static_cast<std::uint8_t>(s[x] + s[y])];
    out[k] = static_cast<char>(static_cast<std::uint8_t>(data[k]) ^ ks);
  }
  return out;
}

}  // namespace vostrel::pdf::internal
