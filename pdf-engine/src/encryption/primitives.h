#pragma once
// Cipher and digest primitives behind the built-in provider (not part of the
// public API). OpenSSL is reached only from primitives.cc.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_engine/crypto.h"

namespace vostrel::pdf::internal {

// Why the library could not be opened or lacks an entry point; empty when
// it is usable. The first call opens it.
const std::string& crypto_library_error();

// A fresh incremental digest; nothing for SHA-1 or on a library failure.
std::unique_ptr<DigestContext> make_evp_digest(DigestAlgorithm alg);

// A digest of the concatenated pieces, computed directly (not through the
// active provider). Empty for SHA-1 and on a library failure.
std::string direct_digest(DigestAlgorithm alg, std::string_view a, std::string_view b = {},
                          std::string_view c = {});

// CBC over whole 16-byte blocks, no padding; the caller has checked the
// key, IV and data lengths. On a library failure `out` is empty and
// `setup_failed` tells whether the key schedule was refused.
struct AesBlocks {
  std::optional<std::string> out;
  bool setup_failed = false;
};
AesBlocks aes_cbc_blocks(bool encrypt, AesKeySize size, std::string_view key, std::string_view iv,
                         std::string_view data);

// RC4 key schedule and output over `data`; the key has 1 to 256 bytes.
std::string rc4_transform(std::string_view key, std::string_view data);

}  // namespace vostrel::pdf::internal
