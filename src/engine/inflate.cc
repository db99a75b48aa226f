#include "engine/inflate.h"

#include <zlib.h>

#include <algorithm>

namespace vostrel::engine {

// zlib is fed this much input at a time, as a file-backed reader would be.
constexpr size_t kInflateInputPiece = 32 * 1024;

struct RawInflateReader::State {
  z_stream z{};
  std::string_view input;
  size_t consumed = 0;
  bool ready = false;
  bool ended = false;
  bool failed = false;
};

RawInflateReader::RawInflateReader(std::string_view input) : state_(std::make_unique<State>()) {
  state_->input = input;
  state_->ready = inflateInit2(&state_->z, -15) == Z_OK;
}

RawInflateReader::~RawInflateReader() {
  if (state_->ready) inflateEnd(&state_->z);
}

Result<size_t> RawInflateReader::read(std::span<char> out) {
  State& s = *state_;
  if (!s.ready || s.failed) return make_error("invalid deflate data");
  if (s.ended || out.empty()) return size_t{0};
  s.z.next_out = reinterpret_cast<Bytef*>(out.data());
  s.z.avail_out = static_cast<uInt>(std::min<size_t>(out.size(), UINT32_MAX));
  while (s.z.avail_out > 0) {
    if (s.z.avail_in == 0 && s.consumed < s.input.size()) {
      const size_t n = std::min(kInflateInputPiece, s.input.size() - s.consumed);
      s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.input.data() + s.consumed));
      s.z.avail_in = static_cast<uInt>(n);
      s.consumed += n;
    }
    const uInt before_out = s.z.avail_out;
    const uInt before_in = s.z.avail_in;
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      s.ended = true;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      s.failed = true;
      break;
    }
    if (s.z.avail_out == before_out && s.z.avail_in == before_in && s.consumed >= s.input.size()) {
      // No progress and no more input: the stream was cut before its end.
      s.failed = true;
      break;
    }
  }
  const size_t produced = out.size() - s.z.avail_out;
  if (produced == 0 && s.failed) return make_error("invalid deflate data");
  return produced;
}

}  // namespace vostrel::engine
