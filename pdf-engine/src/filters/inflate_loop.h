#pragma once
// Private to the filters library: the one loop that drives zlib's inflate.
// Callers differ only in where the output goes and when it is enough; how a
// pass ends (clean, cut, damaged, stuck) is read here, once.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vostrel::pdf::internal {

enum class InflateFormat : std::uint8_t { kZlib, kRaw };

enum class InflateStop : std::uint8_t {
  kStreamEnd,   // the stream ended cleanly
  kFull,        // the sink asked to stop
  kCut,         // the input ran out before the stream ended
  kDamaged,     // zlib refused the data; `message` says why
  kNoProgress,  // input left, yet zlib would take none of it
  kInitFailed,
};

struct InflateEnd {
  InflateStop stop = InflateStop::kInitFailed;
  int rc = Z_OK;  // zlib's last return code
  std::string message;
};

// Feeds `data` to inflate `input_step` bytes at a time (at most what one
// zlib call takes). Before each call `sink.room()` gives the span to write
// into; an empty span ends the pass with kFull before zlib is asked when
// `Sink::stops_when_empty()`, and otherwise still lets zlib read the
// stream's end. After each call `sink.took(n)` gets the bytes written and
// returns false to end the pass with kFull, before the return code is read.
template <class Sink>
InflateEnd inflate_loop(InflateFormat format, std::string_view data, std::size_t input_step, Sink& sink) {
  InflateEnd end;
  z_stream zs{};
  if (inflateInit2(&zs, format == InflateFormat::kZlib ? MAX_WBITS : -MAX_WBITS) != Z_OK) return end;
  const std::size_t step = std::min<std::size_t>(input_step, UINT32_MAX);
  std::size_t pos = 0;
  for (;;) {
    if (zs.avail_in == 0 && pos < data.size()) {
      const std::size_t n = std::min(step, data.size() - pos);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
      zs.avail_in = static_cast<uInt>(n);
      pos += n;
    }
    const std::span<char> room = sink.room();
    if (room.empty() && Sink::stops_when_empty()) {
      end.stop = InflateStop::kFull;
      break;
    }
    zs.next_out = reinterpret_cast<Bytef*>(room.data());
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(room.size(), UINT32_MAX));
    const uInt before = zs.avail_out;
    end.rc = inflate(&zs, Z_NO_FLUSH);
    if (!sink.took(before - zs.avail_out)) {
      end.stop = InflateStop::kFull;
      break;
    }
    if (end.rc == Z_STREAM_END) {
      end.stop = InflateStop::kStreamEnd;
      break;
    }
    if (end.rc == Z_BUF_ERROR && zs.avail_in == 0 && pos >= data.size()) {
      end.stop = InflateStop::kCut;
      break;
    }
    if (end.rc != Z_OK && end.rc != Z_BUF_ERROR) {
      end.stop = InflateStop::kDamaged;
      if (zs.msg) end.message = zs.msg;
      break;
    }
    if (end.rc == Z_BUF_ERROR && zs.avail_in != 0) {
      end.stop = InflateStop::kNoProgress;
      break;
    }
  }
  inflateEnd(&zs);
  return end;
}

}  // namespace vostrel::pdf::internal
