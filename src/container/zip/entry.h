#pragma once
// One ZIP entry as the directory (or a recovered local header) describes it.

#include <cstdint>
#include <string>

namespace vostrel::zip {

// Compression methods by their ZIP numbers.
enum Method : uint16_t {
  kStored = 0,
  kDeflate = 8,
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstd = 93,
  kXz = 95,
  kPpmd = 98,
  kAesMarker = 99,  // WinZip AES: the real method is in the 0x9901 extra field
};

enum class Encryption : uint8_t { kNone, kZipCrypto, kAes };

struct Entry {
  // Name as text: UTF-8 when the entry is flagged UTF-8 (ill-formed bytes
  // become U+FFFD), otherwise decoded from code page 437.
  std::string name;
  // Name bytes exactly as stored; lookups compare these.
  std::string raw_name;
  uint16_t version_made_by = 0;  // high byte: host system (0 = MS-DOS, 3 = Unix)
  uint16_t flags = 0;
  // The compression method of the data; for WinZip AES entries the method
  // from the AES extra field, not 99.
  uint16_t method = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
  uint32_t external_attributes = 0;
  Encryption encryption = Encryption::kNone;
  uint8_t aes_strength = 0;         // 1, 2, 3 for AES-128, -192, -256
  uint16_t aes_vendor_version = 0;  // 1 (AE-1: CRC kept) or 2 (AE-2: CRC zero)

  bool encrypted() const { return encryption != Encryption::kNone; }
  bool utf8_flag() const { return (flags & 0x0800) != 0; }
  bool has_data_descriptor() const { return (flags & 0x0008) != 0; }

  // Unix mode: the upper 16 bits of the external attributes, or, when those
  // are 0 and the archive was made on MS-DOS-like hosts, a mode derived from
  // the DOS attributes (0o40775 for a directory, else 0o100664 with the write
  // bits cleared for read-only).
  uint32_t unix_mode() const;
  // A name ending in "/" or "\\", or a directory mode.
  bool is_dir() const;
  // Unix mode with both bits of 0xA000 set.
  bool is_symlink() const;
};

// UTF-8 text of a name stored without the UTF-8 flag (code page 437).
std::string decode_cp437(std::string_view bytes);

}  // namespace vostrel::zip
