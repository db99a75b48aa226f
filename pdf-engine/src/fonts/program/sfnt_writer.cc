// Writing sfnt files: reassembly of a table list, and the minimal OpenType
// shell that lets a bare CFF program be opened as a font file.
#include <algorithm>
#include <array>
#include <bit>

#include "pdf_engine/narrow.h"
#include "pdf_engine/sfnt.h"

namespace vostrel::pdf {

namespace {

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = low_bits<std::uint8_t>(v >> 8);  // the low 16 bits, big-endian
  out[at + 1] = low_bits<std::uint8_t>(v);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  put16(out, at, v >> 16);
  put16(out, at + 2, v & 0xFFFF);
}

// Rounds up to a multiple of 4: 54 becomes 56, while 36 stays 36.
std::size_t pad4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Fields of a fixed table, big-endian, each 2 or 4 bytes wide.
struct Field {
  std::uint8_t width;
  std::uint32_t value;
};

// Sums the widths first so the buffer gets its exact size, then writes each field at a running
// offset. A width other than 2 or 4 would move the offset without writing, leaving zero bytes
// there.
std::vector<std::uint8_t> build_table(std::initializer_list<Field> fields) {
  std::size_t size = 0;
  for (const Field& f : fields) size += f.width;
  std::vector<std::uint8_t> out(size);
  std::size_t at = 0;
  for (const Field& f : fields) {
    if (f.width == 2) put16(out, at, f.value);
    if (f.width == 4) put32(out, at, f.value);
    at += f.width;
  }
  return out;
}

// Signed 16-bit values are stored as their two's complement.
constexpr std::uint32_t s16(std::int32_t v) { return static_cast<std::uint32_t>(v) & 0xFFFF; }

// Built on the first call and shared afterwards. The fields add up to 54 bytes, the length that
// wrap_cff_in_opentype writes into its directory, so adding or resizing a field means changing the
// offsets there too.
const std::vector<std::uint8_t>& wrapped_head() {
  static const std::vector<std::uint8_t> table = build_table({
      {2, 1}, {2, 0}, {4, 0x00010000}, {4, 0}, {4, 0x5F0F3CF5}, {2, 0x000B}, {2, 1000},
      {4, 0}, {4, 0}, {4, 0}, {4, 0},  // created, modified
      {2, s16(-200)}, {2, s16(-200)}, {2, 1000}, {2, 1000},
      {2, 0}, {2, 8}, {2, 2}, {2, 1}, {2, 0},
  });
  return table;
}

// Eighteen 2-byte fields make the 36 bytes that the directory in wrap_cff_in_opentype states.
const std::vector<std::uint8_t>& wrapped_hhea() {
  static const std::vector<std::uint8_t> table = build_table({
      {2, 1}, {2, 0}, {2, 800}, {2, s16(-200)}, {2, 0}, {2, 1024}, {2, 0}, {2, 0}, {2, 1024},
      {2, 1}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 256},
  });
  return table;
}

const std::vector<std::uint8_t>& wrapped_maxp() {
  static const std::vector<std::uint8_t> table = build_table({{4, 0x00005000}, {2, 256}});
  return table;
}

}  // namespace

// Takes the tables by value, so sorting them and filling in offset and length touches only this
// copy. Each checksum is written as supplied, so the caller must have set it. An empty result
// means the tables do not fit the format's field widths.
std::vector<std::uint8_t> assemble_sfnt(std::uint32_t sfnt_version, std::vector<SfntTable> tables) {
  const std::size_t n = tables.size();
  if (n > 0xFFFF) return {};
  // The directory has to be ordered by tag because readers may search it by bisection. Tables with
  // equal tags keep the caller's order.
  std::stable_sort(tables.begin(), tables.end(), [](const SfntTable& a, const SfntTable& b) { return a.tag < b.tag; });
  // The first table follows the 12-byte header and one 16-byte record per table, so with two
  // tables it starts at 44.
  std::size_t end = 12 + 16 * n;
  for (SfntTable& t : tables) {
    const auto offset = checked_narrow<std::uint32_t>(end);
    const auto length = checked_narrow<std::uint32_t>(t.data.size());
    if (!offset || !length) return {};
    t.offset = *offset;
    t.length = *length;
    // Padding here aligns the next table to 4 bytes. One 10-byte table starts at 28 and ends at
    // 38, so the file is 40 bytes long; the zero-filled buffer supplies the padding.
    end = pad4(end + t.data.size());
  }
  // The loop checks where each table starts, not where the last one ends, so the total needs its
  // own test.
  if (!std::in_range<std::uint32_t>(end)) return {};
  std::vector<std::uint8_t> out(end, 0);
  // The selector is the base-2 logarithm of n, rounded down. Five tables have a bit width of 3,
  // giving selector 2, search range 64 and range shift 80 - 64 = 16.
  const int selector = n == 0 ? 0 : static_cast<int>(std::bit_width(n)) - 1;
  const std::uint32_t search_range = 16u << selector;
  put32(out, 0, sfnt_version);
  put16(out, 4, static_cast<std::uint32_t>(n));
  // Both values are 16-bit fields whose formulas wrap for huge table counts.
  put16(out, 6, search_range & 0xFFFF);
  put16(out, 8, static_cast<std::uint32_t>(selector));
  put16(out, 10, (16 * static_cast<std::uint32_t>(n) - search_range) & 0xFFFF);
  for (std::size_t i = 0; i < n; ++i) {
    const SfntTable& t = tables[i];
    const std::size_t at = 12 + 16 * i;
    put32(out, at, t.tag);
    put32(out, at + 4, t.checksum);
    put32(out, at + 8, t.offset);
    put32(out, at + 12, t.length);
    std::copy(t.data.begin(), t.data.end(), out.begin() + static_cast<std::ptrdiff_t>(t.offset));
  }
  // The adjustment covers the whole file, so it can only be computed once the directory and all
  // table data are in place.
  for (const SfntTable& t : tables) {
    if (t.tag != sfnt_tag("head")) continue;
    // The adjustment occupies bytes 8 to 11 of the table, so a shorter one has no room for it.
    if (t.length >= 12) {
      // The old adjustment must be zero while summing, or it would count towards its own
      // replacement.
      put32(out, t.offset + 8, 0);
      put32(out, t.offset + 8, 0xB1B0AFBAu - sfnt_checksum(out));
    }
    break;
  }
  return out;
}

// Uses a fixed layout: the directory ends at 12 + 4 * 16 = 76, head fills 76 to 130, hhea starts
// at 132 after two padding bytes, and maxp runs from 168 to 174. The CFF data follows at
// kWrappedCffHeaderSize, which therefore must not be below 174.
std::vector<std::uint8_t> wrap_cff_in_opentype(FontBytes cff) {
  const auto length = checked_narrow<std::uint32_t>(cff.size());
  if (!length || cff.size() > 0xFFFFFFFFu - kWrappedCffHeaderSize) return {};
  std::vector<std::uint8_t> out(kWrappedCffHeaderSize + cff.size(), 0);
  put32(out, 0, kSfntVersionOtto);
  // The search fields follow from four tables: 16 * 4 = 64, selector 2, and 64 - 64 = 0 left over.
  put16(out, 4, 4);
  put16(out, 6, 64);
  put16(out, 8, 2);
  put16(out, 10, 0);
  struct Record {
    std::uint32_t tag;
    std::uint32_t checksum;
    std::uint32_t offset;
    std::uint32_t length;
  };
  // Records are in tag order, with uppercase "CFF " before the lowercase tags, although its data
  // comes last in the file.
  const std::array<Record, 4> records = {{
      {sfnt_tag("CFF "), sfnt_checksum(cff), kWrappedCffHeaderSize, *length},
      {sfnt_tag("head"), sfnt_checksum(wrapped_head()), 76, 54},
      {sfnt_tag("hhea"), sfnt_checksum(wrapped_hhea()), 132, 36},
      {sfnt_tag("maxp"), sfnt_checksum(wrapped_maxp()), 168, 6},
  }};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t at = 12 + 16 * i;
    put32(out, at, records[i].tag);
    put32(out, at + 4, records[i].checksum);
    put32(out, at + 8, records[i].offset);
    put32(out, at + 12, records[i].length);
  }
  std::copy(wrapped_head().begin(), wrapped_head().end(), out.begin() + 76);
  std::copy(wrapped_hhea().begin(), wrapped_hhea().end(), out.begin() + 132);
  std::copy(wrapped_maxp().begin(), wrapped_maxp().end(), out.begin() + 168);
  std::copy(cff.begin(), cff.end(), out.begin() + static_cast<std::ptrdiff_t>(kWrappedCffHeaderSize));
  return out;
}

}  // namespace vostrel::pdf
