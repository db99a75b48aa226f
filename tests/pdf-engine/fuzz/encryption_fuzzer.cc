// libFuzzer entry: password authentication and object decryption over
// arbitrary Encrypt values. Byte 0 picks the revision and algorithm, byte 1
// the key length; then /O, /U, /OE, /UE and /ID in fixed slices, the rest is
// the data to decrypt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pdf_engine/encryption.h"

namespace pdf = vostrel::pdf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::uint8_t sel = static_cast<std::uint8_t>(in[0]);
  const std::uint8_t key_len = static_cast<std::uint8_t>(in[1]);
  in.remove_prefix(2);
  auto take = [&in](std::size_t n) {
    const std::string_view part = in.substr(0, n);
    in.remove_prefix(part.size());
    return std::string(part);
  };
  pdf::EncryptionState st;
  st.revision = 2 + sel % 5;
  st.version = st.revision >= 5 ? 5 : 4;
  st.encrypt_metadata = (sel & 0x80) == 0;
  st.permissions = -4;
  st.owner_entry = take(48);
  st.user_entry = take(48);
  st.owner_key_entry = take(32);
  st.user_key_entry = take(32);
  st.file_id = take(16);
  static constexpr pdf::EncryptionAlgorithm kAlgs[] = {pdf::EncryptionAlgorithm::kRc4_40,
                                                       pdf::EncryptionAlgorithm::kRc4_128,
                                                       pdf::EncryptionAlgorithm::kAes128,
                                                       pdf::EncryptionAlgorithm::kAes256};
  st.algorithm = kAlgs[(sel >> 3) % 4];
  st.file_key = pdf::authenticate_standard(st, "", key_len);
  if (!st.file_key) st.file_key = std::string(in.substr(0, key_len));
  (void)pdf::decrypt_object_bytes(st, in, static_cast<std::uint32_t>(size), sel);
  return 0;
}
