// libFuzzer entry: the sfnt reader (directory, metrics, glyph names, every
// cmap subtable), the TrueType cmap reader and the reassembly of the tables.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pdf_engine/sfnt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pdf = vostrel::pdf;
  const std::span<const std::uint8_t> font(data, size);
  (void)pdf::parse_truetype_cmap(font);
  (void)pdf::build_byte_code_map(font);
  auto opened = pdf::SfntFont::open(font);
  if (!opened) return 0;
  const pdf::SfntFont& f = *opened;
  (void)f.glyph_count();
  (void)f.units_per_em();
  for (std::uint16_t g : {0, 1, 255, 65535}) (void)f.advance_width(g);
  (void)f.glyph_names();
  if (const auto cmap = f.table(pdf::sfnt_tag("cmap"))) {
    for (const pdf::CmapEncodingRecord& r : pdf::cmap_encoding_records(*cmap)) {
      if (const auto sub = pdf::readable_cmap_subtable(*cmap, r.offset)) {
        for (std::uint32_t code : {0u, 0x41u, 0xFFu, 0x4E00u, 0xF041u, 0xFFFFu, 0x1F600u, 0xFFFFFFFFu}) {
          (void)pdf::cmap_lookup(*sub, code);
        }
      }
    }
  }
  // Records may all name one large table: bound what the copy may cost.
  std::vector<pdf::SfntTable> tables;
  std::size_t copied = 0;
  for (const pdf::SfntTableRecord& r : f.records()) {
    if (const auto bytes = f.table(r.tag); bytes && (copied += bytes->size()) <= 4 * size) {
      pdf::SfntTable t;
      t.tag = r.tag;
      t.data.assign(bytes->begin(), bytes->end());
      t.checksum = pdf::sfnt_checksum(t.data);
      tables.push_back(std::move(t));
    }
  }
  (void)pdf::assemble_sfnt(f.version(), std::move(tables));
  return 0;
}
