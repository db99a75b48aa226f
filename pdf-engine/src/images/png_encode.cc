#include "pdf_engine/png_encode.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include <fmt/format.h>

namespace vostrel::pdf {

namespace {

// Every row takes the Up filter and the zlib stream is one libdeflate call at
// a fixed level: a fixed choice, so the output never depends on the build or
// the machine. Up costs one subtraction a byte and, on the scans and flat
// strips that dominate PDF images, compresses within a few percent of trying
// every filter per row, at a fraction of the time. Level 1 has a match finder
// of its own that encodes RGB scans several times faster than level 6, for
// about a tenth more bytes.
constexpr int kCompressionLevel = 1;
constexpr std::uint8_t kFilterUp = 2;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

void put_u32(std::string& out, std::uint32_t v) {
  const std::array<char, 4> b{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                              static_cast<char>(v)};
  out.append(b.data(), b.size());
}

// A chunk: length, type, data, then the CRC of type and data.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t crc_from = out.size();
  out.append(type);
  out.append(data);
  put_u32(out, libdeflate_crc32(0, out.data() + crc_from, out.size() - crc_from));
}

// One compressor per thread: its set-up allocates and clears several hundred
// KiB, which pages of many small strips would otherwise pay per image. The
// compressor keeps no state between calls, so the output stays the same.
libdeflate_compressor* thread_compressor() {
  thread_local const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(kCompressionLevel));
  return compressor.get();
}

// A buffer kept by the thread across images: a fresh one of tens of MiB
// would fault in every page again for each image. Grown, never cleared
// (every byte used is written first); one larger than kKeptPngBuffer is
// handed back after the image so no thread holds on to a giant scan's.
constexpr std::size_t kKeptPngBuffer = std::size_t{8} << 20;

class ThreadBuffer {
 public:
  std::uint8_t* get(std::size_t size) {
    if (size > capacity_) {
      data_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      capacity_ = size;
    }
    return data_.get();
  }
  void trim() {
    if (capacity_ > kKeptPngBuffer) {
      data_.reset();
      capacity_ = 0;
    }
  }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

// Trims the thread's buffers on every way out of one encoding.
struct TrimOnExit {
  ThreadBuffer& a;
  ThreadBuffer& b;
  ~TrimOnExit() {
    a.trim();
    b.trim();
  }
};

// out[x] = row[x] - up[x] (mod 256), eight bytes a step: each byte's
// difference without a borrow from its neighbour, so the bytes are those of
// the plain loop.
void up_filter_row(const std::uint8_t* row, const std::uint8_t* up, std::uint8_t* out, std::size_t n) {
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  std::size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    std::uint64_t a, b;
    std::memcpy(&a, row + x, 8);
    std::memcpy(&b, up + x, 8);
    const std::uint64_t d = ((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh);
    std::memcpy(out + x, &d, 8);
  }
  for (; x < n; ++x) out[x] = static_cast<std::uint8_t>(row[x] - up[x]);
}

}  // namespace

PdfResult<std::string> encode_png(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                  PngColor color) {
  const std::size_t channels = color == PngColor::kGray ? 1 : color == PngColor::kRgb ? 3 : 4;
  const std::uint8_t color_type = color == PngColor::kGray ? 0 : color == PngColor::kRgb ? 2 : 6;
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
      pixels.size() / channels / width != height || pixels.size() != std::size_t{width} * height * channels) {
    return PdfError::encode_error(fmt::format("PNG of {}x{} pixels given {} bytes", width, height, pixels.size()));
  }
  const std::size_t row_bytes = std::size_t{width} * channels;
  const std::size_t filtered_size = (row_bytes + 1) * height;
  // Every byte of both buffers is written before it is read, so neither is
  // cleared first: on scans of tens of MiB the clearing cost as much as the
  // filter.
  thread_local ThreadBuffer filtered_buffer;
  thread_local ThreadBuffer idat_buffer;
  const TrimOnExit trim{filtered_buffer, idat_buffer};
  std::uint8_t* const filtered = filtered_buffer.get(filtered_size);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels.data() + y * row_bytes;
    std::uint8_t* out = filtered + y * (row_bytes + 1);
    out[0] = kFilterUp;
    if (y == 0) {
      std::copy(row, row + row_bytes, out + 1);
      continue;
    }
    up_filter_row(row, row - row_bytes, out + 1, row_bytes);
  }

  libdeflate_compressor* compressor = thread_compressor();
  if (compressor == nullptr) return PdfError::encode_error("PNG encoding failed: no memory for the compressor");
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, filtered_size);
  std::uint8_t* const idat = idat_buffer.get(bound);
  const std::size_t packed = libdeflate_zlib_compress(compressor, filtered, filtered_size, idat, bound);
  if (packed == 0) return PdfError::encode_error("PNG encoding failed");

  std::string ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr.push_back(8);  // bit depth
  ihdr.push_back(static_cast<char>(color_type));
  ihdr.append(3, '\0');  // deflate, adaptive filtering, no interlace

  std::string out("\x89PNG\r\n\x1a\n", 8);
  out.reserve(8 + 25 + packed + 12 + 12);
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", std::string_view(reinterpret_cast<const char*>(idat), packed));
  put_chunk(out, "IEND", {});
  return out;
}

}  // namespace vostrel::pdf
