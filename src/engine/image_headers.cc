// Header readers: each reads only the fields that carry the picture's size
// and checks the structure around them, so that a text which merely starts
// with "BM" or "P1" is not taken for a picture. None decodes pixels.

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/bytes.h"
#include "engine/image.h"
#include "util/bytes.h"
#include "util/checked_math.h"

namespace vostrel::engine::image_headers {
namespace {

using Size = std::optional<ImageSize>;

Size make_size(uint64_t w, uint64_t h) {
  if (w == 0 || h == 0 || !fits<uint32_t>(w) || !fits<uint32_t>(h)) return std::nullopt;
  return ImageSize{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

// Never look at more than the allocation limit of header bytes.
std::string_view header_window(std::string_view b) {
  return b.substr(0, std::min<uint64_t>(b.size(), kImageHeaderAllocationLimit));
}

Size read_png(std::string_view b) {
  // Signature, then the IHDR chunk: length 13, type, width, height, depth, colour type.
  if (be32(b, 8) != 13u || !has_bytes(b, 12, 4) || b.substr(12, 4) != "IHDR") return std::nullopt;
  auto w = be32(b, 16), h = be32(b, 20);
  auto depth = u8_at(b, 24), colour = u8_at(b, 25);
  if (!w || !h || !depth || !colour) return std::nullopt;
  if (*w > 0x7FFFFFFFu || *h > 0x7FFFFFFFu) return std::nullopt;
  const uint8_t d = *depth;
  bool ok = false;
  switch (*colour) {
    case 0: ok = d == 1 || d == 2 || d == 4 || d == 8 || d == 16; break;
    case 3: ok = d == 1 || d == 2 || d == 4 || d == 8; break;
    case 2: case 4: case 6: ok = d == 8 || d == 16; break;
    default: ok = false;
  }
  if (!ok) return std::nullopt;
  return make_size(*w, *h);
}

bool is_sof_marker(uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

Size read_jpeg(std::string_view b) {
  b = header_window(b);
  uint64_t pos = 2;  // after FF D8
  while (true) {
    auto ff = u8_at(b, pos);
    if (!ff || *ff != 0xFF) return std::nullopt;
    while (u8_at(b, pos) == uint8_t{0xFF}) ++pos;  // fill bytes
    auto marker = u8_at(b, pos);
    if (!marker) return std::nullopt;
    ++pos;
    const uint8_t m = *marker;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length field
    if (m == 0xD8 || m == 0xD9 || m == 0xDA) return std::nullopt;  // no frame before scan or end
    auto len = be16(b, pos);
    if (!len || *len < 2 || !has_bytes(b, pos, *len)) return std::nullopt;
    if (is_sof_marker(m)) {
      if (*len < 8) return std::nullopt;
      auto h = be16(b, pos + 3), w = be16(b, pos + 5);
      if (!h || !w) return std::nullopt;
      return make_size(*w, *h);  // a zero height (set later by DNL) is unreadable here
    }
    pos += *len;
  }
}

Size read_gif(std::string_view b) {
  auto w = le16(b, 6), h = le16(b, 8);
  if (!w || !h || !has_bytes(b, 0, 13)) return std::nullopt;
  return make_size(*w, *h);
}

Size read_webp(std::string_view b) {
  if (!has_bytes(b, 12, 8)) return std::nullopt;
  const std::string_view fourcc = b.substr(12, 4);
  const uint64_t p = 20;
  if (fourcc == "VP8 ") {
    // Frame tag (3 bytes, key frame when bit 0 is clear), start code, sizes.
    auto tag = u8_at(b, p);
    if (!tag || (*tag & 1) != 0 || !has_bytes(b, p + 3, 7)) return std::nullopt;
    if (b.substr(p + 3, 3) != std::string_view("\x9D\x01\x2A", 3)) return std::nullopt;
    auto w = le16(b, p + 6), h = le16(b, p + 8);
    return make_size(*w & 0x3FFF, *h & 0x3FFF);
  }
  if (fourcc == "VP8L") {
    if (u8_at(b, p) != uint8_t{0x2F}) return std::nullopt;
    auto bits = le32(b, p + 1);
    if (!bits) return std::nullopt;
    if ((*bits >> 29) != 0) return std::nullopt;  // version must be 0
    return make_size((*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1);
  }
  if (fourcc == "VP8X") {
    auto w = le_at(b, p + 4, 3), h = le_at(b, p + 7, 3);
    if (!w || !h) return std::nullopt;
    return make_size(*w + 1, *h + 1);
  }
  return std::nullopt;
}

Size read_tiff(std::string_view b) {
  const bool little = b.substr(0, 2) == "II";
  auto rd16 = [&](uint64_t off) { return little ? le16(b, off) : be16(b, off); };
  auto rd32 = [&](uint64_t off) { return little ? le32(b, off) : be32(b, off); };
  auto ifd = rd32(4);
  if (!ifd || *ifd < 8) return std::nullopt;
  auto count = rd16(*ifd);
  if (!count || *count == 0) return std::nullopt;
  std::optional<uint64_t> width, height;
  for (uint32_t i = 0; i < *count; ++i) {
    const uint64_t e = uint64_t{*ifd} + 2 + uint64_t{i} * 12;
    auto tag = rd16(e), type = rd16(e + 2);
    auto n = rd32(e + 4);
    if (!tag || !type || !n) return std::nullopt;
    if (*tag != 256 && *tag != 257) continue;
    if (*n != 1) return std::nullopt;
    std::optional<uint64_t> v;
    if (*type == 3) {
      if (auto s = rd16(e + 8)) v = *s;
    } else if (*type == 4) {
      if (auto l = rd32(e + 8)) v = *l;
    }
    if (!v) return std::nullopt;
    (*tag == 256 ? width : height) = v;
  }
  if (!width || !height) return std::nullopt;
  return make_size(*width, *height);
}

Size read_dds(std::string_view b) {
  if (le32(b, 4) != 124u || !has_bytes(b, 0, 128)) return std::nullopt;
  auto h = le32(b, 12), w = le32(b, 16);
  if (!h || !w) return std::nullopt;
  return make_size(*w, *h);
}

// A DIB header at `off`: the bitmap info header of BMP files and of BMP
// images inside ICO files.
struct Dib {
  int64_t width = 0;
  int64_t height = 0;
};
std::optional<Dib> read_dib(std::string_view b, uint64_t off) {
  auto size = le32(b, off);
  if (!size) return std::nullopt;
  if (*size == 12) {
    auto w = le16(b, off + 4), h = le16(b, off + 6), planes = le16(b, off + 8);
    if (!w || !h || planes != uint16_t{1}) return std::nullopt;
    return Dib{*w, *h};
  }
  static constexpr uint32_t kSizes[] = {16, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kSizes), std::end(kSizes), *size) == std::end(kSizes)) return std::nullopt;
  auto w = le32(b, off + 4), h = le32(b, off + 8);
  auto planes = le16(b, off + 12), bpp = le16(b, off + 14);
  if (!w || !h || planes != uint16_t{1} || !bpp) return std::nullopt;
  static constexpr uint16_t kDepths[] = {0, 1, 2, 4, 8, 16, 24, 32, 64};
  if (std::find(std::begin(kDepths), std::end(kDepths), *bpp) == std::end(kDepths)) return std::nullopt;
  return Dib{static_cast<int32_t>(*w), static_cast<int32_t>(*h)};
}

Size read_bmp(std::string_view b) {
  auto dib = read_dib(b, 14);
  if (!dib || dib->width <= 0 || dib->height == INT32_MIN) return std::nullopt;
  const int64_t h = dib->height < 0 ? -dib->height : dib->height;  // negative: top-down rows
  return make_size(static_cast<uint64_t>(dib->width), static_cast<uint64_t>(h));
}

Size read_ico(std::string_view b) {
  auto count = le16(b, 4);
  if (!count || *count == 0) return std::nullopt;
  // The largest picture of the directory (more pixels, then more bits per pixel).
  std::optional<uint64_t> best;
  uint64_t best_pixels = 0, best_bpp = 0;
  for (uint32_t i = 0; i < *count; ++i) {
    const uint64_t e = 6 + uint64_t{i} * 16;
    auto w = u8_at(b, e), h = u8_at(b, e + 1);
    auto bpp = le16(b, e + 6);
    auto size = le32(b, e + 8), offset = le32(b, e + 12);
    if (!w || !h || !bpp || !size || !offset) return std::nullopt;
    if (!has_bytes(b, *offset, *size) || *size == 0) return std::nullopt;
    const uint64_t pixels = uint64_t{*w == 0 ? 256u : *w} * (*h == 0 ? 256u : *h);
    if (!best || pixels > best_pixels || (pixels == best_pixels && *bpp > best_bpp)) {
      best = e;
      best_pixels = pixels;
      best_bpp = *bpp;
    }
  }
  const uint64_t offset = *le32(b, *best + 12), size = *le32(b, *best + 8);
  const std::string_view image = b.substr(offset, size);
  if (starts_with_bytes(image, "\x89PNG\r\n\x1a\n")) return read_png(image);
  auto dib = read_dib(image, 0);
  if (!dib || dib->width <= 0 || dib->height <= 0) return std::nullopt;
  // The height covers the colour and the mask rows.
  return make_size(static_cast<uint64_t>(dib->width), static_cast<uint64_t>(dib->height) / 2);
}

bool pnm_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The next decimal token of a P1..P6 header at `pos`, skipping white space
// and comments; the token must end in white space (or, for P1, a digit may follow).
std::optional<uint64_t> pnm_number(std::string_view b, uint64_t& pos) {
  while (pos < b.size()) {
    if (pnm_space(b[pos])) {
      ++pos;
    } else if (b[pos] == '#') {
      while (pos < b.size() && b[pos] != '\n' && b[pos] != '\r') ++pos;
    } else {
      break;
    }
  }
  uint64_t v = 0;
  uint64_t digits = 0;
  while (pos < b.size() && b[pos] >= '0' && b[pos] <= '9') {
    v = v * 10 + static_cast<uint64_t>(b[pos] - '0');
    if (v > UINT32_MAX) return std::nullopt;
    ++pos;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return v;
}

Size read_pam(std::string_view b) {
  // "P7", a line feed, then "KEY value" lines up to "ENDHDR".
  uint64_t pos = 2;
  if (pos >= b.size() || !pnm_space(b[pos])) return std::nullopt;
  std::optional<uint64_t> width, height, depth, maxval;
  while (pos < b.size()) {
    uint64_t end = pos;
    while (end < b.size() && b[end] != '\n') ++end;
    std::string_view line = b.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && pnm_space(line.front())) line.remove_prefix(1);
    while (!line.empty() && pnm_space(line.back())) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line == "ENDHDR") {
      if (!width || !height || !depth || !maxval || *depth == 0 || *maxval == 0 || *maxval > 65535)
        return std::nullopt;
      return make_size(*width, *height);
    }
    const size_t sp = line.find_first_of(" \t");
    const std::string_view key = line.substr(0, sp);
    if (key == "TUPLTYPE") continue;
    if (sp == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(sp);
    uint64_t vpos = 0;
    auto v = pnm_number(value, vpos);
    if (!v || vpos != value.size()) return std::nullopt;
    if (key == "WIDTH") width = v;
    else if (key == "HEIGHT") height = v;
    else if (key == "DEPTH") depth = v;
    else if (key == "MAXVAL") maxval = v;
    else return std::nullopt;
  }
  return std::nullopt;
}

Size read_pnm(std::string_view b) {
  b = header_window(b);
  if (b.size() < 3) return std::nullopt;
  const char kind = b[1];
  if (kind == '7') return read_pam(b);
  if (!pnm_space(b[2]) && b[2] != '#') return std::nullopt;
  uint64_t pos = 2;
  auto w = pnm_number(b, pos);
  if (!w) return std::nullopt;
  auto h = pnm_number(b, pos);
  if (!h) return std::nullopt;
  if (kind != '1' && kind != '4') {
    auto maxval = pnm_number(b, pos);
    if (!maxval || *maxval == 0 || *maxval > 65535) return std::nullopt;
  }
  // The header ends in one white-space character (the raster may follow directly for P1).
  if (pos >= b.size() || (!pnm_space(b[pos]) && kind != '1')) return std::nullopt;
  return make_size(*w, *h);
}

Size read_hdr(std::string_view b) {
  b = header_window(b);
  // "#?RADIANCE", header lines, an empty line, then the resolution line.
  uint64_t pos = b.find('\n');
  if (pos == std::string_view::npos) return std::nullopt;
  ++pos;
  while (true) {
    const uint64_t end = b.find('\n', pos);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = b.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) break;
  }
  const uint64_t end = b.find('\n', pos);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = b.substr(pos, end - pos);
  // "-Y H +X W" and the other seven orientations.
  char s1 = 0, a1 = 0, s2 = 0, a2 = 0;
  uint64_t n1 = 0, n2 = 0;
  uint64_t p = 0;
  auto axis = [&](char& sign, char& ax, uint64_t& n) {
    if (p + 2 > line.size()) return false;
    sign = line[p];
    ax = line[p + 1];
    if ((sign != '-' && sign != '+') || (ax != 'X' && ax != 'Y')) return false;
    p += 2;
    if (p >= line.size() || line[p] != ' ') return false;
    while (p < line.size() && line[p] == ' ') ++p;
    uint64_t digits = 0;
    n = 0;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9') {
      n = n * 10 + static_cast<uint64_t>(line[p] - '0');
      if (n > UINT32_MAX) return false;
      ++p;
      ++digits;
    }
    while (p < line.size() && line[p] == ' ') ++p;
    return digits > 0;
  };
  if (!axis(s1, a1, n1) || !axis(s2, a2, n2) || a1 == a2 || p != line.size()) return std::nullopt;
  return a1 == 'Y' ? make_size(n2, n1) : make_size(n1, n2);
}

Size read_exr(std::string_view b) {
  b = header_window(b);
  auto version = le32(b, 4);
  if (!version || (*version & 0xFF) != 2) return std::nullopt;
  const uint64_t max_name = (*version & 0x400) ? 255 : 31;
  uint64_t pos = 8;
  auto cstring = [&](std::string_view& out) {
    const uint64_t end = b.find('\0', pos);
    if (end == std::string_view::npos || end - pos > max_name) return false;
    out = b.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  while (true) {
    std::string_view name, type;
    if (!cstring(name)) return std::nullopt;
    if (name.empty()) return std::nullopt;  // end of the header without a data window
    if (!cstring(type)) return std::nullopt;
    auto size = le32(b, pos);
    if (!size || !has_bytes(b, pos + 4, *size)) return std::nullopt;
    const uint64_t value = pos + 4;
    if (name == "dataWindow") {
      if (type != "box2i" || *size != 16) return std::nullopt;
      const auto x0 = static_cast<int32_t>(*le32(b, value)), y0 = static_cast<int32_t>(*le32(b, value + 4));
      const auto x1 = static_cast<int32_t>(*le32(b, value + 8)), y1 = static_cast<int32_t>(*le32(b, value + 12));
      const int64_t w = int64_t{x1} - x0 + 1, h = int64_t{y1} - y0 + 1;
      if (w <= 0 || h <= 0) return std::nullopt;
      return make_size(static_cast<uint64_t>(w), static_cast<uint64_t>(h));
    }
    pos = value + *size;
  }
}

Size read_farbfeld(std::string_view b) {
  auto w = be32(b, 8), h = be32(b, 12);
  if (!w || !h) return std::nullopt;
  return make_size(*w, *h);
}

Size read_qoi(std::string_view b) {
  auto w = be32(b, 4), h = be32(b, 8);
  auto channels = u8_at(b, 12), colourspace = u8_at(b, 13);
  if (!w || !h || !channels || !colourspace) return std::nullopt;
  if ((*channels != 3 && *channels != 4) || *colourspace > 1) return std::nullopt;
  return make_size(*w, *h);
}

// ISO base media boxes: [begin, end) of each child of the range.
struct Box {
  std::string_view type;
  uint64_t body = 0;
  uint64_t end = 0;
};
std::optional<Box> next_box(std::string_view b, uint64_t pos, uint64_t limit) {
  auto size32 = be32(b, pos);
  if (!size32 || !has_bytes(b, pos + 4, 4) || pos + 8 > limit) return std::nullopt;
  uint64_t size = *size32, header = 8;
  if (size == 1) {
    auto large = be_at(b, pos + 8, 8);
    if (!large) return std::nullopt;
    size = *large;
    header = 16;
  } else if (size == 0) {
    size = limit - pos;
  }
  if (size < header || size > limit - pos) return std::nullopt;
  return Box{b.substr(pos + 4, 4), pos + header, pos + size};
}

Size read_avif(std::string_view b) {
  b = header_window(b);
  // The size comes from the 'ispe' property of the primary item (meta/iprp).
  std::optional<Box> meta;
  for (uint64_t pos = 0; pos < b.size();) {
    auto box = next_box(b, pos, b.size());
    if (!box) return std::nullopt;
    if (box->type == "meta") {
      meta = box;
      break;
    }
    pos = box->end;
  }
  if (!meta) return std::nullopt;
  std::optional<uint32_t> primary;
  std::vector<std::optional<ImageSize>> properties;  // ipco children, 1-based in ipma
  std::optional<Box> ipma;
  for (uint64_t pos = meta->body + 4; pos < meta->end;) {  // meta is a full box
    auto box = next_box(b, pos, meta->end);
    if (!box) return std::nullopt;
    if (box->type == "pitm") {
      auto version = u8_at(b, box->body);
      if (!version) return std::nullopt;
      auto id = *version == 0 ? std::optional<uint64_t>(be16(b, box->body + 4))
                              : std::optional<uint64_t>(be32(b, box->body + 4));
      if (!id) return std::nullopt;
      primary = static_cast<uint32_t>(*id);
    } else if (box->type == "iprp") {
      for (uint64_t p = box->body; p < box->end;) {
        auto child = next_box(b, p, box->end);
        if (!child) return std::nullopt;
        if (child->type == "ipco") {
          for (uint64_t q = child->body; q < child->end;) {
            auto prop = next_box(b, q, child->end);
            if (!prop) return std::nullopt;
            std::optional<ImageSize> size;
            if (prop->type == "ispe") {
              auto w = be32(b, prop->body + 4), h = be32(b, prop->body + 8);
              if (w && h && prop->body + 12 <= prop->end) size = make_size(*w, *h);
              if (!size) return std::nullopt;
            }
            properties.push_back(size);
            q = prop->end;
          }
        } else if (child->type == "ipma") {
          ipma = child;
        }
        p = child->end;
      }
    }
    pos = box->end;
  }
  if (primary && ipma) {
    auto version = u8_at(b, ipma->body);
    auto flags = be_at(b, ipma->body + 1, 3);
    auto count = be32(b, ipma->body + 4);
    if (!version || !flags || !count) return std::nullopt;
    uint64_t p = ipma->body + 8;
    for (uint32_t i = 0; i < *count; ++i) {
      auto id = *version < 1 ? std::optional<uint64_t>(be16(b, p)) : std::optional<uint64_t>(be32(b, p));
      if (!id) return std::nullopt;
      p += *version < 1 ? 2 : 4;
      auto n = u8_at(b, p);
      if (!n) return std::nullopt;
      ++p;
      for (uint32_t j = 0; j < *n; ++j) {
        uint64_t index = 0;
        if (*flags & 1) {
          auto v = be16(b, p);
          if (!v) return std::nullopt;
          index = *v & 0x7FFF;
          p += 2;
        } else {
          auto v = u8_at(b, p);
          if (!v) return std::nullopt;
          index = *v & 0x7F;
          p += 1;
        }
        if (*id == *primary && index >= 1 && index <= properties.size() && properties[index - 1])
          return properties[index - 1];
      }
      if (p > ipma->end) return std::nullopt;
    }
    return std::nullopt;
  }
  for (const auto& size : properties)
    if (size) return size;
  return std::nullopt;
}

}  // namespace

std::optional<ImageSize> read_header(std::string_view bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng: return read_png(bytes);
    case ImageFormat::kJpg: return read_jpeg(bytes);
    case ImageFormat::kGif: return read_gif(bytes);
    case ImageFormat::kWebp: return read_webp(bytes);
    case ImageFormat::kPnm: return read_pnm(bytes);
    case ImageFormat::kTiff: return read_tiff(bytes);
    case ImageFormat::kDds: return read_dds(bytes);
    case ImageFormat::kBmp: return read_bmp(bytes);
    case ImageFormat::kIco: return read_ico(bytes);
    case ImageFormat::kHdr: return read_hdr(bytes);
    case ImageFormat::kExr: return read_exr(bytes);
    case ImageFormat::kFarbfeld: return read_farbfeld(bytes);
    case ImageFormat::kAvif: return read_avif(bytes);
    case ImageFormat::kQoi: return read_qoi(bytes);
    case ImageFormat::kTga:
    case ImageFormat::kPcx: return std::nullopt;  // never recognised from bytes
  }
  return std::nullopt;
}

}  // namespace vostrel::engine::image_headers
