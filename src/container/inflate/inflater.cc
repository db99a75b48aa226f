/*
 * Decodes deflate data in two ways behind one Step result: piece by piece through zlib, or in a
 * single call through libdeflate. The zlib stream lives in State and keeps its position between
 * step() calls. whole() allocates a decoder of its own and leaves that stream untouched, which is
 * why a caller can fall back to step() from the first byte.
 */
#include "container/inflate/inflater.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

namespace vostrel {
namespace {

// zlib counts in unsigned int.
unsigned int clamp_uint(size_t n) {
  // Cutting rather than wrapping matters: a length of exactly 4 GiB would cast to 0, while here it
  // becomes UINT_MAX and the rest waits for another step.
  return static_cast<unsigned int>(std::min<size_t>(n, UINT_MAX));
}

}  // namespace

struct Inflater::State {
  // Zeroed because inflateInit2 reads the allocator fields, and null ones select zlib's own
  // allocator.
  z_stream z{};
  bool ready = false;
};

Inflater::Inflater(DeflateWrapper wrapper) : state_(std::make_unique<State>()), wrapper_(wrapper) {
  // Negative bits: raw deflate; 16 + bits: the gzip wrapper only. Both take
  // the largest window.
  const int bits = wrapper == DeflateWrapper::kRaw ? -MAX_WBITS : 16 + MAX_WBITS;
  state_->ready = inflateInit2(&state_->z, bits) == Z_OK;
}

Inflater::~Inflater() {
  if (state_->ready) inflateEnd(&state_->z);
}

bool Inflater::ready() const { return state_->ready; }

Inflater::Step Inflater::step(std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (!state_->ready) return {0, 0, Status::kError};
  z_stream& z = state_->z;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = clamp_uint(in.size());
  z.next_out = out.data();
  z.avail_out = clamp_uint(out.size());
  const unsigned int in_before = z.avail_in;
  const unsigned int out_before = z.avail_out;
  const int rc = inflate(&z, Z_NO_FLUSH);
  // The counts are filled in on failure too: 100 bytes available before and 30 after give 70
  // consumed, whatever the status.
  Step step{in_before - z.avail_in, out_before - z.avail_out, Status::kError};
  if (rc == Z_OK) {
    step.status = Status::kProgress;
  } else if (rc == Z_BUF_ERROR) {
    step.status = Status::kStalled;
  } else if (rc == Z_STREAM_END) {
    step.status = Status::kEnd;
  }
  return step;
}

std::optional<Inflater::Step> Inflater::whole(std::span<const uint8_t> in, std::span<uint8_t> out) {
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  const std::unique_ptr<libdeflate_decompressor, Free> decoder(libdeflate_alloc_decompressor());
  if (!decoder) return std::nullopt;
  size_t consumed = 0, produced = 0;
  // Passing &produced lets the output be shorter than `out`; with a null pointer libdeflate
  // demands an exact fill.
  const libdeflate_result rc =
      wrapper_ == DeflateWrapper::kRaw
          ? libdeflate_deflate_decompress_ex(decoder.get(), in.data(), in.size(), out.data(), out.size(), &consumed,
                                             &produced)
          : libdeflate_gzip_decompress_ex(decoder.get(), in.data(), in.size(), out.data(), out.size(), &consumed,
                                          &produced);
  if (rc != LIBDEFLATE_SUCCESS) return std::nullopt;
  return Step{consumed, produced, Status::kEnd};
}

Inflater::Step Inflater::step(std::span<const char> in, std::span<char> out) {
  return step(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(in.data()), in.size()),
              std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
}

const char* Inflater::message() const { return state_->ready ? state_->z.msg : nullptr; }

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes) {
  // The same CRC as zlib's, several times faster with carry-less multiplies.
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

}  // namespace vostrel
