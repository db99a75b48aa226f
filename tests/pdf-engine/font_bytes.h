/*
 * Assembles small font tables in memory, so that a test can state the exact fields a parser will
 * meet. Be is the growing buffer under all the builders, and its appenders return the buffer so
 * that fields chain in file order. The format builders make subtables, cmap_table wraps them, and
 * sfnt_file takes the result as one named table. Offsets are summed before the data is appended,
 * so both passes must walk the entries in the same order.
 */
#pragma once
// Builders of big-endian font bytes for the font program tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vostrel::pdf::testing {

struct Be {
  std::vector<std::uint8_t> b;
  Be& u8(unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  // Bits above the low 16 are dropped by the cast in u8: 0x12345 is written as 23 45.
  Be& u16(unsigned v) { return u8(v >> 8).u8(v & 0xFF); }
  Be& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Be& text(std::string_view s) {
    for (char c : s) u8(static_cast<unsigned char>(c));
    return *this;
  }
  Be& bytes(const std::vector<std::uint8_t>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  Be& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  std::size_t size() const { return b.size(); }
};

// An sfnt file with the tables in the given order, each at a 4-byte boundary.
inline std::vector<std::uint8_t> sfnt_file(std::string_view version,
                                           const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& tables) {
  Be out;
  out.text(version).u16(static_cast<unsigned>(tables.size())).u16(0).u16(0).u16(0);
  // Table data starts after the 12-byte header and one 16-byte record per table, at 44 for two
  // tables. This holds only if the version and each tag are four bytes long.
  std::size_t offset = 12 + 16 * tables.size();
  for (const auto& [tag, data] : tables) {
    out.text(tag).u32(0).u32(static_cast<std::uint32_t>(offset)).u32(static_cast<std::uint32_t>(data.size()));
    // Rounds up to a multiple of 4, so 54 bytes take 56. The zero padding below must agree with
    // this, while the record keeps the unpadded length.
    offset += (data.size() + 3) & ~std::size_t{3};
  }
  for (const auto& t : tables) {
    out.bytes(t.second);
    while (out.size() % 4 != 0) out.u8(0);
  }
  return out.b;
}

// A cmap table of (platform, encoding, subtable) records, subtables placed
// after the records in order.
inline std::vector<std::uint8_t> cmap_table(
    const std::vector<std::tuple<unsigned, unsigned, std::vector<std::uint8_t>>>& records) {
  Be out;
  out.u16(0).u16(static_cast<unsigned>(records.size()));
  // A 4-byte header and 8 bytes per record: with one record the subtable starts at 12.
  std::size_t offset = 4 + 8 * records.size();
  for (const auto& [platform, encoding, sub] : records) {
    out.u16(platform).u16(encoding).u32(static_cast<std::uint32_t>(offset));
    offset += sub.size();
  }
  for (const auto& r : records) out.bytes(std::get<2>(r));
  return out.b;
}

struct Segment {
  int start, end, delta, range;  // delta may be negative
};

// Format 4 with the given segments (the caller adds the 0xFFFF one) and a
// glyph index array.
inline std::vector<std::uint8_t> format4(const std::vector<Segment>& segs, const std::vector<unsigned>& glyphs = {}) {
  Be out;
  const unsigned n = static_cast<unsigned>(segs.size());
  // The length is 16 fixed bytes, 8 per segment and 2 per glyph, so 34 segments without glyphs
  // give 288. The segment count is stored doubled, and the three search fields stay zero.
  out.u16(4).u16(16 + 8 * n + 2 * static_cast<unsigned>(glyphs.size())).u16(0).u16(2 * n).u16(0).u16(0).u16(0);
  for (const Segment& s : segs) out.u16(static_cast<unsigned>(s.end));
  out.u16(0);
  for (const Segment& s : segs) out.u16(static_cast<unsigned>(s.start));
  // The mask keeps the low 16 bits of a negative delta, so -1 becomes 0xFFFF.
  for (const Segment& s : segs) out.u16(static_cast<unsigned>(s.delta) & 0xFFFF);
  for (const Segment& s : segs) out.u16(static_cast<unsigned>(s.range));
  for (unsigned g : glyphs) out.u16(g);
  return out.b;
}

inline std::vector<std::uint8_t> format0(const std::vector<std::pair<unsigned, unsigned>>& code_glyph) {
  Be out;
  // 262 is the 6-byte header plus one glyph byte for each of 256 codes.
  out.u16(0).u16(262).u16(0);
  std::vector<std::uint8_t> glyphs(256, 0);
  // Codes must be below 256, as they index the array directly. A repeated code keeps its last
  // glyph.
  for (const auto& [c, g] : code_glyph) glyphs[c] = static_cast<std::uint8_t>(g);
  out.bytes(glyphs);
  return out.b;
}

struct Group {
  std::uint32_t start, end, glyph;
};

inline std::vector<std::uint8_t> format12(const std::vector<Group>& groups) {
  Be out;
  out.u16(12).u16(0).u32(16 + 12 * static_cast<std::uint32_t>(groups.size())).u32(0);
  out.u32(static_cast<std::uint32_t>(groups.size()));
  for (const Group& g : groups) out.u32(g.start).u32(g.end).u32(g.glyph);
  return out.b;
}

}  // namespace vostrel::pdf::testing
