/*
 * Assembles a whole archive in memory as a string. build_zip walks the entries once, appending
 * each local header and its data to the output while it collects the matching directory record in
 * a second string, and then adds that directory and the end records. Numbers go through put16,
 * put32 and put64, so they are little-endian on any host. Names, flags, methods and checksums are
 * written as given, without a check.
 */
#pragma once
// A tiny ZIP writer for tests: stored and deflate entries, data descriptors,
// ZIP64 records and deliberate damage, to make hostile archives that no
// archiver would write.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::testing {

struct ZipBuildEntry {
  std::string name;
  std::string data;
  // A value other than 8 leaves the data uncompressed but is still recorded in the headers.
  uint16_t method = 8;  // 0 stored, 8 deflate
  // Sets flag bit 3 and moves the CRC and sizes behind the data, with zeros in the local header.
  bool descriptor = false;
  bool zip64 = false;  // ZIP64 extra fields with the 32-bit fields at 0xFFFFFFFF
  std::optional<uint32_t> crc;  // overrides the real CRC-32
  // The Unix mode sits in the upper 16 bits; this one is a regular file with rw-r--r--.
  uint32_t external_attributes = 0100644u << 16;
  uint16_t version_made_by = 0x031e;  // Unix
  uint16_t flags = 0;
};

struct ZipBuildOptions {
  bool zip64_end = false;  // ZIP64 end record and locator
  std::string comment;
};

// zlib's deflate with the given window bits: -15 raw (ZIP members), 16 + 15
// a gzip member.
inline std::string deflate_with_window(const std::string& data, int level, int window_bits) {
  // Zeroed, so that zlib finds null allocator hooks and uses its own.
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case, so that the single deflate call with Z_FINISH can complete.
  std::string out(deflateBound(&s, data.size()) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  // Cuts the buffer to the bytes actually written.
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

inline std::string deflate_raw(const std::string& data, int level = 6) {
  return deflate_with_window(data, level, -15);
}

inline std::string gzip_member(const std::string& data, int level = 6) {
  return deflate_with_window(data, level, 16 + 15);
}

inline void put16(std::string& s, uint32_t v) {
  // Low byte first; bits above the lower 16 are dropped. Through put32, 0x04034b50 comes out as 50
  // 4b 03 04, the "PK" signature.
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
inline void put64(std::string& s, uint64_t v) {
  put32(s, static_cast<uint32_t>(v));
  put32(s, static_cast<uint32_t>(v >> 32));
}

inline std::string build_zip(const std::vector<ZipBuildEntry>& entries, const ZipBuildOptions& options = {}) {
  std::string out, central;
  for (const auto& e : entries) {
    std::string payload = e.method == 8 ? deflate_raw(e.data) : e.data;
    // Computed over the uncompressed data. An override reaches the directory and the descriptor
    // too, so the archive is consistent in its wrong value.
    uint32_t crc = e.crc ? *e.crc
                         : static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                         static_cast<uInt>(e.data.size())));
    uint16_t flags = static_cast<uint16_t>(e.flags | (e.descriptor ? 0x0008 : 0));
    // Taken before the local header is written, since the directory record must point at its
    // signature.
    uint64_t offset = out.size();
    std::string extra;
    if (e.zip64) {
      // Field id 1 with 16 bytes: the uncompressed size first, then the compressed one, the
      // reverse of their order in the fixed header.
      put16(extra, 1);
      put16(extra, 16);
      put64(extra, e.data.size());
      put64(extra, payload.size());
    }
    put32(out, 0x04034b50);
    put16(out, e.zip64 ? 45 : 20);
    put16(out, flags);
    put16(out, e.method);
    put32(out, 0);
    bool hide = e.descriptor;
    put32(out, hide ? 0 : crc);
    // zip64 takes precedence over the descriptor: the marker is written even if the sizes are
    // otherwise hidden.
    put32(out, e.zip64 ? 0xFFFFFFFF : hide ? 0 : static_cast<uint32_t>(payload.size()));
    put32(out, e.zip64 ? 0xFFFFFFFF : hide ? 0 : static_cast<uint32_t>(e.data.size()));
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, static_cast<uint32_t>(extra.size()));
    out += e.name + extra + payload;
    if (e.descriptor) {
      put32(out, 0x08074b50);
      put32(out, crc);
      put32(out, static_cast<uint32_t>(payload.size()));
      put32(out, static_cast<uint32_t>(e.data.size()));
    }
    std::string cextra;
    if (e.zip64) {
      put16(cextra, 1);
      // Eight bytes more than in the local header, for the offset, whose 32-bit field is also set
      // to the marker.
      put16(cextra, 24);
      put64(cextra, e.data.size());
      put64(cextra, payload.size());
      put64(cextra, offset);
    }
    put32(central, 0x02014b50);
    put16(central, e.version_made_by);
    put16(central, e.zip64 ? 45 : 20);
    put16(central, flags);
    put16(central, e.method);
    put32(central, 0);
    // The directory holds the real values even for entries with a descriptor.
    put32(central, crc);
    put32(central, e.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(payload.size()));
    put32(central, e.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(e.data.size()));
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, static_cast<uint32_t>(cextra.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.external_attributes);
    put32(central, e.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(offset));
    central += e.name + cextra;
  }
  uint64_t cd_offset = out.size();
  out += central;
  if (options.zip64_end) {
    uint64_t record = out.size();
    put32(out, 0x06064b50);
    // Counts what follows this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, central.size());
    put64(out, cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    // The locator points back at the ZIP64 end record, which a reader cannot reach from the plain
    // end record.
    put64(out, record);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // With zip64_end the count, size and offset are all replaced by markers, so they can only come
  // from the ZIP64 record.
  put16(out, options.zip64_end ? 0xFFFF : static_cast<uint32_t>(entries.size()));
  put16(out, options.zip64_end ? 0xFFFF : static_cast<uint32_t>(entries.size()));
  put32(out, options.zip64_end ? 0xFFFFFFFF : static_cast<uint32_t>(central.size()));
  put32(out, options.zip64_end ? 0xFFFFFFFF : static_cast<uint32_t>(cd_offset));
  put16(out, static_cast<uint32_t>(options.comment.size()));
  out += options.comment;
  return out;
}

}  // namespace vostrel::testing
