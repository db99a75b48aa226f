#include <fmt/format.h>
#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <new>
#include <optional>
#include <span>

#include "filters/flate_limit.h"
#include "filters/inflate_loop.h"
#include "pdf_engine/filters.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {
namespace {

struct Attempt {
  std::string out;
  bool ok = false;
  std::string error;
};

// Inflates without ever asking zlib for more than `limit` bytes in total.
Attempt inflate_limited(internal::InflateFormat format, std::string_view data, std::uint64_t limit) {
  struct Appender {
    // Reaching the limit reads as a complete output; callers turn it into
    // the size-limit error.
    static constexpr bool stops_when_empty() { return true; }
    std::string& out;
    std::uint64_t limit;
    char buf[65536];
    Appender(std::string& o, std::uint64_t l) : out(o), limit(l) {}
    std::span<char> room() {
      const std::uint64_t left = limit - std::min<std::uint64_t>(limit, out.size());
      return std::span<char>(buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, left)));
    }
    bool took(std::size_t n) {
      out.append(buf, n);
      return true;
    }
  };
  constexpr std::size_t kInputStep = 32768;
  Attempt a;
  Appender sink(a.out, limit);
  const internal::InflateEnd end = internal::inflate_loop(format, data, kInputStep, sink);
  switch (end.stop) {
    case internal::InflateStop::kStreamEnd:
    case internal::InflateStop::kFull:
      a.ok = true;
      break;
    case internal::InflateStop::kCut:
      a.error = "unexpected end of compressed data";
      break;
    case internal::InflateStop::kDamaged:
      a.error = !end.message.empty() ? end.message : fmt::format("inflate error {}", end.rc);
      break;
    case internal::InflateStop::kNoProgress:
      a.error = "inflate made no progress";
      break;
    case internal::InflateStop::kInitFailed:
      a.error = "inflate init failed";
      break;
  }
  return a;
}

PdfError size_limit_error(std::uint64_t limit) {
  return PdfError::decode_error(fmt::format(
      "FlateDecode output reached the {} MB safety limit; stream may be a flate bomb or an unusually large image",
      limit / 1048576));
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

bool has_text_operator(std::string_view b) {
  for (std::string_view op : {"BT", "ET", "Tj", "TJ", "Tm", "Td"}) {
    if (contains(b, op)) return true;
  }
  return false;
}

// true, false or the size-limit error.
PdfResult<bool> plausible_partial(std::string_view b, std::uint64_t limit) {
  if (b.empty()) return false;
  bool plausible = has_text_operator(b) || (b.size() >= 6 && (contains(b, "stream") || contains(b, "endobj"))) ||
                   (b.size() >= 5 && contains(b, "%PDF-"));
  if (!plausible) {
    std::uint64_t count = 0;
    for (char ch : b) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == 9 || c == 10 || c == 13 || (c >= 0x20 && c <= 0x7E)) ++count;
    }
    plausible = 5 * count >= 4 * b.size();
  }
  if (!plausible) return false;
  if (b.size() >= limit) return size_limit_error(limit);
  return true;
}

void warn_bytes(const char* message, std::size_t bytes) {
  NURVI_PDF_LOG(LogLevel::kWarn, target::kFlate, message,
            {{"filter", std::string("FlateDecode")}, {"bytes", std::uint64_t{bytes}}});
}
void debug(const char* message) {
  NURVI_PDF_LOG(LogLevel::kDebug, target::kFlate, message, {{"filter", std::string("FlateDecode")}});
}

}  // namespace

// The engine's own glue to libdeflate (it cannot use the tree's inflate
// module): a zlib stream decoded at once, about twice as fast as zlib. The
// output when it decodes cleanly (header, data and Adler-32 checked; bytes
// after the stream ignored, as zlib ignores them) to fewer than `limit`
// bytes; none otherwise (damage, a cut stream, more output than allowed or
// than the tries below hold), and the zlib cascade decides, with its partial
// output and messages.
libdeflate_decompressor* internal::thread_decompressor() {
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  thread_local const std::unique_ptr<libdeflate_decompressor, Free> decoder(libdeflate_alloc_decompressor());
  return decoder.get();
}

std::optional<std::string> internal::inflate_whole(std::string_view data, std::uint64_t limit) {
  // Output room tried: 16 times the input at first (room is never cleared,
  // so what the stream does not fill costs nothing; a retry decodes again
  // from the start), kept under kFirstRoomCap unless 4 times the input is
  // more, then 4 times more on each retry. Past 256 times the input (a
  // bomb, or a flat image) zlib goes on, which stops at the limit without a
  // buffer of that size.
  constexpr std::uint64_t kFirstRatio = 16, kRetryRatio = 4, kMaxRatio = 256, kMinRoom = 4096;
  constexpr std::uint64_t kFirstRoomCap = std::uint64_t{64} << 20;
  if (limit <= 1 || data.empty()) return std::nullopt;
  libdeflate_decompressor* decoder = thread_decompressor();
  if (!decoder) return std::nullopt;
  const std::uint64_t in = data.size();
  const std::uint64_t cap = std::min(limit - 1, in > UINT64_MAX / kMaxRatio ? UINT64_MAX : in * kMaxRatio + kMinRoom);
  const std::uint64_t first = std::max(in > kFirstRoomCap / kFirstRatio ? kFirstRoomCap : in * kFirstRatio,
                                       in > UINT64_MAX / kRetryRatio ? UINT64_MAX : in * kRetryRatio);
  std::uint64_t room = std::min(cap, std::max(kMinRoom, first));
  for (;;) {
    // Left uncleared: clearing the room cost as much as a third of the
    // decode, and only the bytes libdeflate writes are kept.
    const std::unique_ptr<char[]> room_bytes(new (std::nothrow) char[static_cast<std::size_t>(room)]);
    if (!room_bytes) return std::nullopt;
    std::size_t consumed = 0, produced = 0;
    const libdeflate_result rc = libdeflate_zlib_decompress_ex(decoder, data.data(), data.size(), room_bytes.get(),
                                                               static_cast<std::size_t>(room), &consumed, &produced);
    if (rc == LIBDEFLATE_SUCCESS) {
      try {
        return std::string(room_bytes.get(), produced);
      } catch (const std::bad_alloc&) {
        return std::nullopt;
      }
    }
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE || room == cap) return std::nullopt;
    room = room > cap / kRetryRatio ? cap : room * kRetryRatio;
  }
}

bool internal::is_flate_size_limit(const PdfError& e, std::uint64_t limit) { return e == size_limit_error(limit); }

PdfResult<std::string> decode_flate(std::string_view data, std::uint64_t limit, FilterNotes* notes) {
  const auto repaired = [notes] {
    if (notes) notes->header_repaired = true;
  };
  const auto cut = [notes] {
    if (notes) notes->cut_short = true;
  };
  // Stage 1: zlib, at once where libdeflate can.
  if (std::optional<std::string> whole = internal::inflate_whole(data, limit)) return std::move(*whole);
  Attempt z = inflate_limited(internal::InflateFormat::kZlib, data, limit);
  if (z.ok) {
    if (z.out.size() >= limit) return size_limit_error(limit);
    return std::move(z.out);
  }
  {
    NURVI_PDF_ASSIGN_OR_RETURN(const bool p, plausible_partial(z.out, limit));
    if (p) {
      NURVI_PDF_LOG(LogLevel::kWarn, target::kFlate, "partial recovery: extracted bytes before corruption",
                {{"filter", std::string("FlateDecode")}, {"bytes", std::uint64_t{z.out.size()}}, {"error", z.error}});
      // Where the deflate data itself ends cleanly only the checksum after
      // it is wrong, and nothing is lost.
      if (notes) {
        if (data.size() > 2 && inflate_limited(internal::InflateFormat::kRaw, data.substr(2), limit).ok) {
          repaired();
        } else {
          cut();
        }
      }
      return std::move(z.out);
    }
  }
  const std::string zlib_error = z.error;
  // Stage 2: raw deflate.
  debug("zlib decode failed, trying raw deflate");
  Attempt r = inflate_limited(internal::InflateFormat::kRaw, data, limit);
  if (r.ok) {
    if (r.out.size() >= limit) return size_limit_error(limit);
    warn_bytes("recovered via raw deflate fallback after corrupt zlib header", r.out.size());
    repaired();
    return std::move(r.out);
  }
  {
    NURVI_PDF_ASSIGN_OR_RETURN(const bool p, plausible_partial(r.out, limit));
    if (p) {
      warn_bytes("raw deflate partial recovery: extracted bytes before error", r.out.size());
      cut();
      return std::move(r.out);
    }
  }
  const std::string deflate_error = r.error;
  // Stage 3: skip a damaged two-byte header.
  if (data.size() > 2) {
    debug("trying deflate after skipping potential corrupt zlib header");
    Attempt h = inflate_limited(internal::InflateFormat::kRaw, data.substr(2), limit);
    if (h.ok) {
      if (h.out.size() >= limit) return size_limit_error(limit);
      warn_bytes("recovered by skipping corrupt zlib header bytes", h.out.size());
      repaired();
      return std::move(h.out);
    }
    NURVI_PDF_ASSIGN_OR_RETURN(const bool p, plausible_partial(h.out, limit));
    if (p) {
      warn_bytes("header-skip partial recovery", h.out.size());
      cut();
      return std::move(h.out);
    }
  }
  // Stage 4: correct the compression-method nibble.
  if (data.size() >= 2 && (static_cast<unsigned char>(data[0]) & 0x0F) != 8) {
    const auto b0 = static_cast<unsigned char>(data[0]);
    NURVI_PDF_LOG(LogLevel::kDebug, target::kFlate, "invalid compression method in header byte, trying corrected header",
              {{"filter", std::string("FlateDecode")},
               {"compression_method", std::uint64_t{static_cast<unsigned>(b0 & 0x0F)}},
               {"header_byte", fmt::format("0x{:02x}", b0)}});
    std::string fixed(data);
    fixed[0] = static_cast<char>((b0 & 0xF0) | 8);
    Attempt c = inflate_limited(internal::InflateFormat::kZlib, fixed, limit);
    if (c.ok && !c.out.empty()) {
      if (c.out.size() >= limit) return size_limit_error(limit);
      warn_bytes("recovered via corrected zlib header byte", c.out.size());
      repaired();
      return std::move(c.out);
    }
    NURVI_PDF_ASSIGN_OR_RETURN(const bool p, plausible_partial(c.out, limit));
    if (p) {
      warn_bytes("header-correction partial recovery", c.out.size());
      cut();
      return std::move(c.out);
    }
    debug("header correction failed");
  }
  // Stage 5: brute-force offsets; only output holding a text operator counts.
  debug("trying brute-force scan for valid deflate data");
  const std::size_t end = std::min<std::size_t>(data.size(), 20);
  for (std::size_t off = 1; off < end; ++off) {
    if (off == 2) continue;
    Attempt b = inflate_limited(internal::InflateFormat::kRaw, data.substr(off), limit);
    if (b.out.empty()) continue;
    if (b.out.size() >= limit) return size_limit_error(limit);
    if (has_text_operator(lossy_utf8(b.out))) {
      NURVI_PDF_LOG(LogLevel::kWarn, target::kFlate,
                b.ok ? "brute-force deflate recovery succeeded (validated PDF content)"
                     : "brute-force partial recovery (validated PDF content)",
                {{"filter", std::string("FlateDecode")}, {"offset", std::uint64_t{off}},
                 {"bytes", std::uint64_t{b.out.size()}}});
      if (b.ok) {
        repaired();
      } else {
        cut();
      }
      return std::move(b.out);
    }
    if (b.ok) {
      NURVI_PDF_LOG(LogLevel::kTrace, target::kFlate, "brute-force offset produced no valid PDF operators, trying next offset",
                {{"filter", std::string("FlateDecode")}, {"offset", std::uint64_t{off}},
                 {"bytes", std::uint64_t{b.out.size()}}});
    } else {
      NURVI_PDF_LOG(LogLevel::kTrace, target::kFlate,
                "brute-force partial recovery has no valid PDF operators, trying next offset",
                {{"filter", std::string("FlateDecode")}, {"offset", std::uint64_t{off}}});
    }
  }
  return PdfError::decode_error(fmt::format(
      "FlateDecode decompression failed: stream is labeled as compressed but all decompression attempts failed. "
      "This violates PDF Spec ISO 32000-1:2008, Section 7.3.8.2. Zlib error: {}, Deflate error: {}. Compressed "
      "size: {} bytes.",
      zlib_error, deflate_error, data.size()));
}

}  // namespace vostrel::pdf
