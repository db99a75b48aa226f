#pragma once
// The standard security handler's record of an encrypted document, object
// decryption, and password authentication (only the empty password is ever
// tried by the engine). Revisions 2 to 4 use MD5 and RC4 or AES-128, 5 and 6
// use SHA-2 and AES-256.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_engine/crypto.h"
#include "pdf_engine/error.h"

namespace vostrel::pdf {

enum class EncryptionAlgorithm : std::uint8_t { kNone, kRc4_40, kRc4_128, kAes128, kAes256 };
// "None", "RC4_40", "Rc4_128", "Aes128", "Aes256".
const char* encryption_algorithm_name(EncryptionAlgorithm alg);

// The values of an Encrypt dictionary plus what the set-up derived from
// them. Stored once per document and never changed afterwards.
struct EncryptionState {
  std::string filter;                          // /Filter, kept, never compared
  std::uint32_t version = 0;                   // /V
  std::uint32_t revision = 0;                  // /R
  std::string owner_entry;                     // /O
  std::string user_entry;                      // /U
  std::int32_t permissions = 0;                // /P
  std::optional<std::string> subfilter;        // /SubFilter, not consulted
  std::optional<std::uint32_t> length;         // /Length in bits
  bool encrypt_metadata = true;                // /EncryptMetadata
  std::optional<std::string> owner_key_entry;  // /OE
  std::optional<std::string> user_key_entry;   // /UE
  std::optional<std::string> perms;            // /Perms, not validated
  std::optional<std::string> cfm;              // /V 4: the stream crypt filter's /CFM
  std::string file_id;                         // first element of the trailer's /ID
  std::optional<std::string> file_key;         // absent: no password authenticated
  EncryptionAlgorithm algorithm = EncryptionAlgorithm::kNone;
  // Crypt-filter documents (/V 4 and 5) whose /StrF or /StmF is /Identity
  // store their strings or their streams in the clear.
  bool strings_in_clear = false;
  bool streams_in_clear = false;

  bool has_file_key() const { return file_key.has_value(); }
  // Whether a stream with this dictionary /Type must be left undecrypted:
  // any stream when /StmF is /Identity, a /Metadata stream when the
  // document says its metadata is not encrypted.
  bool stream_in_clear(bool is_metadata_stream) const {
    return streams_in_clear || (is_metadata_stream && !encrypt_metadata && version >= 4);
  }
};

// Decrypts the bytes of a string or stream of object (n, g) into a new
// buffer. Every failure is InvalidPdf: "Not authenticated" without a file
// key, too short keys or AES data, a cipher failure (padding, length), or a
// provider that refuses MD5 or RC4. Nothing is logged or cached.
PdfResult<std::string> decrypt_object_bytes(const EncryptionState& state, std::string_view bytes, std::uint32_t n,
                                            std::uint16_t g);
PdfResult<std::string> decrypt_object_bytes(const CryptoProvider& provider, const EncryptionState& state,
                                            std::string_view bytes, std::uint32_t n, std::uint16_t g);

// Whether the active provider and the process policy allow a revision: below
// 5 needs MD5 and RC4. Fails with InvalidPdf naming what refused it.
PdfStatus check_legacy_allowed(std::uint32_t revision);
PdfStatus check_legacy_allowed(const CryptoProvider& provider, const SecurityPolicy& policy, std::uint32_t revision);

// ---- password authentication ----

// The file key for `password`, trying the user password and (revision 5 and
// above) the owner password; nothing when neither matches or a digest or
// cipher fails. Reads the Encrypt values, file_id and revision of `values`.
// Logs which password matched.
std::optional<std::string> authenticate_standard(const EncryptionState& values, std::string_view password,
                                                 std::uint64_t key_length);
std::optional<std::string> authenticate_standard(const CryptoProvider& provider, const EncryptionState& values,
                                                 std::string_view password, std::uint64_t key_length);

// Algorithm 2 (revisions below 5): a key of min(key_length, 16) bytes, or
// nothing when the provider gives no MD5.
std::optional<std::string> compute_file_key_md5(const CryptoProvider& provider, const EncryptionState& values,
                                                std::string_view password, std::uint64_t key_length);
// Algorithms 4 and 5: the 32 bytes to compare with /U (only the first 16
// count), or nothing when a digest or RC4 fails (an empty key, say).
std::optional<std::string> compute_user_check_value(const CryptoProvider& provider, std::string_view key,
                                                    std::string_view file_id, std::uint32_t revision);
// Algorithm 2.B (revision 6): 32 bytes. `salt` has 8 bytes, `extra` is empty
// or the 48 bytes of /U. A cipher failure ends the rounds early.
std::string hash_revision6(const CryptoProvider& provider, std::string_view password, std::string_view salt,
                           std::string_view extra);
// SASLprep of the password (the raw text when preparation fails), cut to at
// most 127 bytes on a UTF-8 character boundary.
std::string prepare_password(std::string_view password);

}  // namespace vostrel::pdf
