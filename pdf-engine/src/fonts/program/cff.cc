// CFF structure readers: big-endian, every read bounded by the data.
#include "pdf_engine/cff.h"

#include <algorithm>
#include <array>

#include "pdf_engine/narrow.h"
#include "pdf_engine/byte_text.h"
#include "fonts/program/bytes.h"

namespace vostrel::pdf {

using namespace font_bytes;

namespace {

#include "fonts/program/cff_tables.inc"

constexpr std::array<std::string_view, kCffStandardStringCount> kStandardStrings = {CFF_STANDARD_STRINGS};

// Steps through the string one code point at a time; a negative code point from utf8_step marks a
// malformed sequence.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const text::Utf8Step step = text::utf8_step(s, i);
    if (step.cp < 0) return false;
    i += step.len;
  }
  return true;
}

}  // namespace

// Opens CFF data already known to start with major version 1.
std::optional<OpenedCff> open_cff_data(CffBytes cff) {
  if (cff.size() < 4) return std::nullopt;
  // Byte 2 of the header is the header's own size, which is where the first INDEX begins. Nothing
  // records where the later ones are: each starts where the one before it ends, so names, Top
  // DICTs and strings must be read in this order.
  const auto names = read_cff_index(cff, cff[2]);
  if (!names) return std::nullopt;
  const auto tops = read_cff_index(cff, names->end);
  if (!tops || tops->objects.empty()) return std::nullopt;
  auto strings = read_cff_index(cff, tops->end);
  if (!strings) return std::nullopt;
  // Of several fonts in one program, the first one's Top DICT is the one read.
  return OpenedCff{cff, std::move(*strings), read_cff_top_dict(tops->objects[0])};
}

std::string_view cff_standard_string(std::uint16_t sid) {
  return sid < kCffStandardStringCount ? kStandardStrings[sid] : std::string_view();
}

std::optional<CffBytes> find_cff_table(CffBytes data) {
  // Guarantees the 12-byte sfnt header, so the table count below can be read without a check.
  if (data.size() <= 11) return std::nullopt;
  if (!starts_with(data, "OTTO") && !starts_with(data, std::string_view("\0\1\0\0", 4))) return std::nullopt;
  const std::uint16_t count = *u16(data, 4);
  for (std::size_t i = 0; i < count; ++i) {
    // Directory records take 16 bytes (tag, checksum, offset, length) after the 12-byte header:
    // record 2 is at 44.
    const std::size_t at = 12 + 16 * i;
    if (!fits(data, at, 16)) break;
    if (*u32(data, at) != tag_value("CFF ")) continue;
    const std::uint32_t offset = *u32(data, at + 8);
    const std::uint32_t length = *u32(data, at + 12);
    // A record whose range leaves the data is passed over, and the search goes on to the next.
    if (fits(data, offset, length)) return data.subspan(offset, length);
  }
  return std::nullopt;
}

std::optional<CffIndex> read_cff_index(CffBytes data, std::size_t offset) {
  const auto count = u16(data, offset);
  if (!count) return std::nullopt;
  CffIndex index;
  // An empty INDEX is just its two-byte count, with no offset size and no offsets.
  if (*count == 0) {
    index.end = offset + 2;
    return index;
  }
  const auto off_size = u8(data, offset + 2);
  if (!off_size || *off_size < 1 || *off_size > 4) return std::nullopt;
  // There is one offset more than there are objects: each object runs to the offset of the next,
  // and the last offset closes the last object.
  const std::size_t offsets = std::size_t{*count} + 1;
  if (!fits(data, offset + 3, offsets * *off_size)) return std::nullopt;
  // Offsets count from 1, so `base` is the byte before the object data.
  const std::size_t base = offset + 2 + offsets * *off_size;
  index.objects.reserve(*count);
  // With the INDEX at 0, two objects and one-byte offsets 1, 4, 6, `base` is 5: the objects are
  // bytes 6 to 8 and 9 to 10, and `end` becomes 11.
  std::size_t start = base + *uint_n(data, offset + 3, *off_size);
  for (std::size_t i = 1; i < offsets; ++i) {
    const std::size_t end = base + *uint_n(data, offset + 3 + i * *off_size, *off_size);
    // Offsets that run backwards or past the data reject the whole INDEX, since object numbers and
    // the place of the next structure both depend on them.
    if (end < start || start > data.size() || end > data.size()) return std::nullopt;
    index.objects.push_back(data.subspan(start, end - start));
    start = end;
  }
  index.end = start;
  return index;
}

// The result carries the encoded length as well as the value, so the caller can step to the next
// token.
std::optional<CffOperand> read_cff_dict_operand(CffBytes data, std::size_t offset, std::size_t end) {
  end = std::min(end, data.size());
  if (offset >= end) return std::nullopt;
  const int b0 = data[offset];
  auto has = [&](std::size_t n) { return n <= end - offset; };
  // One byte covers -107 to 107, with 139 standing for 0.
  if (b0 >= 32 && b0 <= 246) return CffOperand{b0 - 139, 1};
  if (b0 >= 247 && b0 <= 250) {
    if (!has(2)) return std::nullopt;
    // Continues upwards from the one-byte range: bytes 247, 0 give 108 and 250, 255 give 1131.
    return CffOperand{(b0 - 247) * 256 + data[offset + 1] + 108, 2};
  }
  if (b0 >= 251 && b0 <= 254) {
    if (!has(2)) return std::nullopt;
    // The mirror of the positive range: 251, 0 gives -108 and 254, 255 gives -1131.
    return CffOperand{-(b0 - 251) * 256 - data[offset + 1] - 108, 2};
  }
  if (b0 == 28) {
    if (!has(3)) return std::nullopt;
    // Two's complement by the format's definition.
    return CffOperand{low_bits<std::int16_t>(*u16(data, offset + 1)), 3};
  }
  if (b0 == 29) {
    if (!has(5)) return std::nullopt;
    return CffOperand{low_bits<std::int32_t>(*u32(data, offset + 1)), 5};
  }
  if (b0 == 30) {
    // A real number is packed two digits to a byte until a nibble of 15. Its value is reported as
    // 0; the scan is there to find its length, so that what follows is still read in step.
    for (std::size_t i = offset + 1; i < end; ++i) {
      if ((data[i] & 0x0F) == 0x0F || (data[i] >> 4) == 0x0F) return CffOperand{0, i - offset + 1};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

CffTopDict read_cff_top_dict(CffBytes dict) {
  CffTopDict top;
  std::vector<std::int32_t> operands;
  std::size_t i = 0;
  while (i < dict.size()) {
    const std::uint8_t b = dict[i];
    // In a DICT the operands come before their operator: values pile up until a byte of 21 or less
    // names what they belong to.
    if (b > 21) {
      if (const auto op = read_cff_dict_operand(dict, i, dict.size())) {
        operands.push_back(op->value);
        i += op->length;
      } else {
        // Skipping one byte on an unreadable operand keeps the loop moving, and the operators
        // after it can still be found.
        ++i;
      }
      continue;
    }
    int op = b;
    if (b == 12) {
      if (i + 1 >= dict.size()) break;
      // Two-byte operators are numbered from 1200 up, clear of the one-byte ones: 12 followed by 7
      // becomes 1207.
      op = 1200 + dict[i + 1];
      i += 2;
    } else {
      ++i;
    }
    if (!operands.empty()) {
      if (op == 15) top.charset = operands.back();
      if (op == 16) top.encoding = operands.back();
      if (op == 17) top.char_strings = operands.back();
    }
    // Cleared after unhandled operators too, or their operands would be taken for those of the
    // next one.
    operands.clear();
  }
  return top;
}

std::optional<std::vector<std::uint16_t>> read_cff_charset(CffBytes data, std::size_t offset,
                                                           std::size_t glyph_count) {
  const auto format = u8(data, offset);
  if (!format) return std::nullopt;
  // The charset data leaves out glyph 0, so its SID 0 is put in first; the position in the list is
  // then the glyph id. The list has this entry even for a glyph count of 0.
  std::vector<std::uint16_t> sids{0};
  std::size_t p = offset + 1;
  if (*format == 0) {
    // Data that ends early gives a shorter list, not a failure, so callers must check the glyph id
    // against its size.
    while (fits(data, p, 2) && sids.size() < glyph_count) {
      sids.push_back(*u16(data, p));
      p += 2;
    }
    return sids;
  }
  if (*format != 1 && *format != 2) return std::nullopt;
  const std::size_t left_size = *format == 1 ? 1 : 2;
  while (fits(data, p, 2 + left_size) && sids.size() < glyph_count) {
    const std::uint16_t first = *u16(data, p);
    const std::uint32_t left = *uint_n(data, p + 2, left_size);
    // `left` counts the glyphs after the first: first 34 with left 2 gives SIDs 34, 35 and 36.
    for (std::uint32_t k = 0; k <= left && sids.size() < glyph_count; ++k) {
      sids.push_back(low_bits<std::uint16_t>(first + k));  // SIDs past 65535 wrap, as 16-bit fields do
    }
    p += 2 + left_size;
  }
  return sids;
}

std::optional<std::vector<std::uint16_t>> cff_charset_sids(CffBytes data, std::int32_t charset_offset,
                                                           std::size_t glyph_count) {
  constexpr std::size_t kIsoAdobeNames = 229;
  if (charset_offset == 0) {
    // Charset 0 is the predefined ISOAdobe one, where SID and glyph id are equal. It names 229
    // glyphs, so the list may be shorter than the glyph count.
    std::vector<std::uint16_t> sids(std::min(glyph_count, kIsoAdobeNames));
    for (std::size_t g = 0; g < sids.size(); ++g) sids[g] = static_cast<std::uint16_t>(g);
    return sids;
  }
  if (charset_offset < 3) return std::nullopt;  // the Expert charsets, which the engine does not hold
  return read_cff_charset(data, static_cast<std::size_t>(charset_offset), glyph_count);
}

std::optional<CffCustomEncoding> read_cff_encoding(CffBytes data, std::size_t offset) {
  if (!fits(data, offset, 2)) return std::nullopt;
  const std::uint8_t head = data[offset];
  // The low seven bits are the format; the top bit says that supplements follow the main table.
  const int format = head & 0x7F;
  CffCustomEncoding enc;
  std::size_t p = offset + 1;
  // Codes are listed in glyph order starting at glyph 1, as glyph 0 has no code. When a code
  // occurs twice, the later glyph replaces the earlier.
  std::uint16_t gid = 1;
  if (format == 0) {
    const std::size_t count = data[p++];
    for (std::size_t k = 0; k < count && p < data.size(); ++k) enc.codes.insert_or_assign(data[p++], gid++);
  } else if (format == 1) {
    const std::size_t ranges = data[p++];
    for (std::size_t r = 0; r < ranges && fits(data, p, 2); ++r, p += 2) {
      const unsigned first = data[p];
      const unsigned left = data[p + 1];
      for (unsigned k = 0; k <= left; ++k) {
        enc.codes.insert_or_assign(low_bits<std::uint8_t>(first + k), gid++);  // codes count modulo 256
      }
    }
  } else {
    return std::nullopt;
  }
  if ((head & 0x80) != 0 && p < data.size()) {
    const std::size_t count = data[p++];
    for (std::size_t s = 0; s < count && fits(data, p, 3); ++s, p += 3) {
      // A supplement pairs a code with a SID, not a glyph id, so it is kept apart from `codes`.
      enc.supplements.emplace_back(data[p], *u16(data, p + 1));
    }
  }
  return enc;
}

std::optional<std::string_view> cff_glyph_name(std::uint16_t sid, const CffIndex& strings) {
  if (sid < kCffStandardStringCount) return kStandardStrings[sid];
  // SIDs past the standard strings count into the font's own String INDEX, starting at its entry
  // 0.
  const std::size_t i = sid - kCffStandardStringCount;
  if (i >= strings.objects.size()) return std::nullopt;
  const CffBytes obj = strings.objects[i];
  // The view points into the font data and must not outlive it.
  const std::string_view s(reinterpret_cast<const char*>(obj.data()), obj.size());
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

std::optional<OpenedCff> open_cff(CffBytes program) {
  if (program.size() < 4) return std::nullopt;
  // The first byte tells the two forms apart: bare CFF starts with its major version 1, while the
  // accepted sfnt wrappers start with 'O' or 0.
  if (program[0] == 1) return open_cff_data(program);
  const auto table = find_cff_table(program);
  if (!table || table->size() < 4 || (*table)[0] != 1) return std::nullopt;
  return open_cff_data(*table);
}

std::optional<std::vector<std::optional<std::string>>> cff_glyph_names(CffBytes cff) {
  const auto opened = open_cff(cff);
  if (!opened || opened->top.char_strings < 1) return std::nullopt;
  // The count field that opens the CharStrings INDEX is the number of glyphs.
  const auto count = u16(opened->cff, static_cast<std::size_t>(opened->top.char_strings));
  if (!count) return std::nullopt;
  auto read = cff_charset_sids(opened->cff, opened->top.charset, *count);
  if (!read) return std::nullopt;
  std::vector<std::uint16_t> sids = std::move(*read);
  // The charset may be shorter than the glyph count, or one longer when the count is 0, so the
  // larger size is taken. Glyphs without a usable name stay nullopt.
  std::vector<std::optional<std::string>> names(std::max<std::size_t>(sids.size(), *count));
  for (std::size_t g = 0; g < sids.size(); ++g) {
    if (const auto name = cff_glyph_name(sids[g], opened->strings)) names[g] = std::string(*name);
  }
  return names;
}

}  // namespace vostrel::pdf
