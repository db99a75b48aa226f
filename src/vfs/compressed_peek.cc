#include "vfs/compressed_peek.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

namespace vostrel {
namespace {

// Both decoders take their input counts as unsigned int.
unsigned int clamp_uint(size_t n) { return static_cast<unsigned int>(std::min<size_t>(n, UINT_MAX)); }

}  // namespace

std::optional<std::string> peek_gzip(std::string_view compressed, size_t count) {
  std::string out(count, '\0');
  size_t produced = 0;
  size_t consumed = 0;
  while (produced < count) {
    z_stream z{};
    // 16 + 15: gzip wrapper only, the largest window.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    bool member_done = false;
    while (produced < count) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + consumed));
      z.avail_in = clamp_uint(compressed.size() - consumed);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      z.avail_out = clamp_uint(count - produced);
      const unsigned int in_before = z.avail_in;
      const unsigned int out_before = z.avail_out;
      const int rc = inflate(&z, Z_NO_FLUSH);
      consumed += in_before - z.avail_in;
      produced += out_before - z.avail_out;
      if (rc == Z_STREAM_END) {
        member_done = true;
        break;
      }
      if (rc != Z_OK || (in_before == z.avail_in && out_before == z.avail_out)) {
        inflateEnd(&z);
        return std::nullopt;
      }
    }
    inflateEnd(&z);
    if (produced < count && (!member_done || consumed >= compressed.size())) return std::nullopt;
  }
  return out;
}

std::optional<std::string> peek_bzip2(std::string_view compressed, size_t count) {
  std::string out(count, '\0');
  size_t produced = 0;
  size_t consumed = 0;
  while (produced < count) {
    bz_stream b{};
    if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return std::nullopt;
    bool member_done = false;
    while (produced < count) {
      b.next_in = const_cast<char*>(compressed.data() + consumed);
      b.avail_in = clamp_uint(compressed.size() - consumed);
      b.next_out = out.data() + produced;
      b.avail_out = clamp_uint(count - produced);
      const unsigned int in_before = b.avail_in;
      const unsigned int out_before = b.avail_out;
      const int rc = BZ2_bzDecompress(&b);
      consumed += in_before - b.avail_in;
      produced += out_before - b.avail_out;
      if (rc == BZ_STREAM_END) {
        member_done = true;
        break;
      }
      if (rc != BZ_OK || (in_before == b.avail_in && out_before == b.avail_out)) {
        BZ2_bzDecompressEnd(&b);
        return std::nullopt;
      }
    }
    BZ2_bzDecompressEnd(&b);
    if (produced < count && (!member_done || consumed >= compressed.size())) return std::nullopt;
  }
  return out;
}

}  // namespace vostrel
