// libtiff's fax decoders on an in-memory TIFF of one strip. Its messages go
// to per-handle handlers, so nothing reaches stderr and threads never share
// a handler. The library is opened on the first fax image rather than
// linked: it and the codecs it pulls in cost every process start-up time.

#include "images/codecs/ccitt_library.h"

#include <tiffio.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "pdf_engine/deferred_library.h"
#include "pdf_engine/image_types.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf::ccitt {

namespace {

constexpr std::string_view kTarget = "nurvi_native_pdf::extractors::ccitt_bilevel";

// The soname, found by the build from the library it was configured with.
constexpr const char* kTiffLibrary = NURVI_PDF_TIFF_SONAME;

// Entry points, typed from the headers so a signature change fails to compile.
struct Tiff {
  decltype(&TIFFClientOpenExt) client_open = nullptr;
  decltype(&TIFFClose) close = nullptr;
  decltype(&TIFFOpenOptionsAlloc) options_alloc = nullptr;
  decltype(&TIFFOpenOptionsFree) options_free = nullptr;
  decltype(&TIFFOpenOptionsSetErrorHandlerExtR) set_error_handler = nullptr;
  decltype(&TIFFOpenOptionsSetWarningHandlerExtR) set_warning_handler = nullptr;
  decltype(&TIFFOpenOptionsSetMaxSingleMemAlloc) set_max_alloc = nullptr;
  decltype(&TIFFReadScanline) read_scanline = nullptr;
  // Empty when every entry point was found.
  std::string error;
};

Tiff open_tiff() {
  Tiff t;
  // Never closed: decoders on other threads may be using it.
  DeferredLibrary lib(kTiffLibrary);
  lib.bind("TIFFClientOpenExt", t.client_open);
  lib.bind("TIFFClose", t.close);
  lib.bind("TIFFOpenOptionsAlloc", t.options_alloc);
  lib.bind("TIFFOpenOptionsFree", t.options_free);
  lib.bind("TIFFOpenOptionsSetErrorHandlerExtR", t.set_error_handler);
  lib.bind("TIFFOpenOptionsSetWarningHandlerExtR", t.set_warning_handler);
  lib.bind("TIFFOpenOptionsSetMaxSingleMemAlloc", t.set_max_alloc);
  lib.bind("TIFFReadScanline", t.read_scanline);
  t.error = lib.error();
  return t;
}

// Opened once per process; the static's initialisation is thread-safe.
const Tiff& tiff() {
  static const Tiff kTiff = open_tiff();
  return kTiff;
}

struct MemoryFile {
  std::string bytes;
  std::uint64_t pos = 0;
  bool error = false;
  bool premature_eof = false;
  std::string first_error;
};

tmsize_t read_proc(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (size <= 0 || f->pos >= f->bytes.size()) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->bytes.size() - f->pos);
  std::memcpy(buf, f->bytes.data() + f->pos, static_cast<std::size_t>(n));
  f->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }
toff_t seek_proc(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->pos;
  else if (whence == SEEK_END) base = f->bytes.size();
  f->pos = base + off;
  return f->pos;
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* f = static_cast<MemoryFile*>(user);
  if (!f->error) {
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, ap);
    f->first_error = text;
  }
  f->error = true;
  return 1;
}
int on_warning(TIFF*, void* user, const char*, const char* fmt, va_list) {
  // libtiff's fax decoders report the data running out only as a warning.
  if (std::strncmp(fmt, "Premature EOF", 13) == 0) static_cast<MemoryFile*>(user)->premature_eof = true;
  return 1;
}

void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A little-endian TIFF: header, one IFD, then the data as its only strip.
std::string wrap_in_tiff(std::string_view data, std::uint32_t columns, std::uint32_t height, bool group4) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  constexpr std::uint16_t kShort = 3, kLong = 4;
  const std::uint16_t count = 11;
  const std::uint32_t data_offset = 8 + 2 + count * 12u + 4;
  const Entry entries[count] = {
      {256, kLong, columns},
      {257, kLong, height},
      {258, kShort, 1},
      {259, kShort, static_cast<std::uint32_t>(group4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3)},
      {262, kShort, PHOTOMETRIC_MINISWHITE},
      {266, kShort, FILLORDER_MSB2LSB},
      {273, kLong, data_offset},
      {277, kShort, 1},
      {278, kLong, height},
      {279, kLong, static_cast<std::uint32_t>(data.size())},
      {static_cast<std::uint16_t>(group4 ? TIFFTAG_T6OPTIONS : TIFFTAG_T4OPTIONS), kLong, 0},
  };
  std::string out("II*\0", 4);
  put32(out, 8);
  put16(out, count);
  for (const Entry& e : entries) {
    put16(out, e.tag);
    put16(out, e.type);
    put32(out, 1);
    if (e.type == kShort) {
      put16(out, static_cast<std::uint16_t>(e.value));
      put16(out, 0);
    } else {
      put32(out, e.value);
    }
  }
  put32(out, 0);
  out.append(data);
  return out;
}

struct TiffCloser {
  void operator()(TIFF* t) const { tiff().close(t); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { tiff().options_free(o); }
};

}  // namespace

PdfResult<CcittImage> decode_ccitt_with_library(std::string_view data, std::uint32_t columns,
                                                std::optional<std::uint32_t> rows, std::int64_t k) {
  const std::uint64_t row_bytes = (std::uint64_t{columns} + 7) / 8;
  std::string out;
  if (rows) {
    try {
      out.reserve(static_cast<std::size_t>(row_bytes * *rows));
    } catch (const std::bad_alloc&) {
      return PdfError::decode_error("Unable to allocate " + std::to_string(row_bytes * *rows) +
                                    " bytes for CCITT fax output");
    }
  }
  const bool group4 = k < 0;
  NURVI_PDF_LOG(LogLevel::kDebug, kTarget, group4 ? "Using Group 4 (T.6) decoder" : "Using Group 3 (T.4) decoder");
  if (rows && *rows == 0) {
    NURVI_PDF_LOG(LogLevel::kDebug, kTarget, "CCITT decoder returned success but no rows produced");
    return CcittImage{};
  }
  // Without a row count the decoder may run to the image cap; the end of
  // the data stops it sooner.
  const std::uint64_t cap_rows = kMaxImageBytes / row_bytes;
  const std::uint32_t height =
      rows ? *rows : static_cast<std::uint32_t>(std::min<std::uint64_t>(cap_rows, 0xffffffffu));

  if (const std::string& e = tiff().error; !e.empty())
    return PdfError::decode_error("CCITT fax decoder unavailable: " + e);
  auto file = std::make_unique<MemoryFile>();
  file->bytes = wrap_in_tiff(data, columns, height, group4);
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(tiff().options_alloc());
  if (!options) return PdfError::decode_error("CCITT fax decoder failed");
  tiff().set_error_handler(options.get(), on_error, file.get());
  tiff().set_warning_handler(options.get(), on_warning, file.get());
  tiff().set_max_alloc(options.get(), static_cast<tmsize_t>(kMaxImageBytes));
  std::unique_ptr<TIFF, TiffCloser> tif(tiff().client_open("ccitt", "rm", file.get(), read_proc, write_proc, seek_proc,
                                                          close_proc, size_proc, map_proc, unmap_proc,
                                                          options.get()));
  bool failed = !tif;
  bool cut = false;
  if (tif) {
    std::string line(static_cast<std::size_t>(row_bytes), '\0');
    const unsigned tail_bits = columns % 8;
    const auto tail_mask = static_cast<unsigned char>(tail_bits == 0 ? 0xff : (0xff00u >> tail_bits) & 0xffu);
    for (std::uint32_t y = 0; y < height; ++y) {
      if (tiff().read_scanline(tif.get(), line.data(), y, 0) < 0 || file->error) {
        // A stream that breaks off keeps the rows read before the break,
        // as the own decoder keeps them; only a first row that fails is a
        // failure of the decoder.
        failed = y == 0;
        cut = true;
        break;
      }
      line.back() = static_cast<char>(static_cast<unsigned char>(line.back()) & tail_mask);
      out.append(line);
      if (file->premature_eof) break;
    }
  }
  if (!file->first_error.empty())
    NURVI_PDF_LOG(LogLevel::kDebug, kTarget, "libtiff: " + file->first_error);
  if (failed) {
    NURVI_PDF_LOG(LogLevel::kWarn, kTarget, "CCITT fax decoder returned None");
    return PdfError::decode_error("CCITT fax decoder failed");
  }
  CcittImage image;
  image.rows_decoded = out.size() / row_bytes;
  // Lines past the end of the data are guesses of the decoder's, and a
  // Group 4 image short of its rows is padded: either way rows were lost.
  image.damaged = cut || file->premature_eof || (rows && image.rows_decoded < *rows);
  if (group4 && rows && out.size() < row_bytes * *rows) out.resize(static_cast<std::size_t>(row_bytes * *rows), '\0');
  if (out.empty()) {
    NURVI_PDF_LOG(LogLevel::kDebug, kTarget, "CCITT decoder returned success but no rows produced");
    return CcittImage{};
  }
  NURVI_PDF_LOG(LogLevel::kDebug, kTarget,
                "CCITT decompression successful: " + std::to_string(data.size()) + " bytes input -> " +
                    std::to_string(out.size()) + " bytes output (" + std::to_string(out.size() / row_bytes) +
                    " rows)");
  image.packed = std::move(out);
  return image;
}

}  // namespace vostrel::pdf::ccitt
