// Test-only tool: runs the engine's font program readers on a program file
// (as dumped with `pdfinspect stream FILE OBJ`) and prints what they find,
// one fact a line, for comparison with reference tools.
//
//   fontprog cmap FONT              glyph code pairs of parse_truetype_cmap,
//                                   then "byte CODE GLYPH" lines
//   fontprog type1-encoding FONT    code glyph-name pairs of the Type 1 reader
//   fontprog cff-encoding FONT      code glyph-name pairs of the CFF reader
//   fontprog cff-gids FONT          code gid pairs of the program-only map
//   fontprog glyph-names FONT       gid name pairs of SfntFont::glyph_names
//   fontprog wrap CFF OUT           writes the CFF wrapped in OpenType
//   fontprog reassemble FONT OUT    rewrites the font's tables with assemble_sfnt
//
// The built-in encodings print glyph names, not characters: the lookup given
// to the readers here knows every name (it numbers them), so the output
// shows which names the program assigns, independent of the glyph list.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "pdf_engine/cff.h"
#include "pdf_engine/font_program.h"
#include "pdf_engine/sfnt.h"

namespace pdf = vostrel::pdf;

namespace {

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_file(const char* path, const std::vector<std::uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

std::vector<std::string>& interned() {
  static std::vector<std::string> names;
  return names;
}

std::optional<char32_t> number_name(std::string_view name) {
  interned().emplace_back(name);
  return static_cast<char32_t>(interned().size() - 1);
}

void print_encoding(const std::optional<pdf::BuiltinEncoding>& enc) {
  if (!enc) {
    std::printf("none\n");
    return;
  }
  for (const auto& [code, id] : *enc) std::printf("%u %s\n", code, interned()[id].c_str());
}

// StandardEncoding names for the printable ASCII codes: enough to exercise
// the program-only map of the common subset fonts.
std::optional<std::string_view> ascii_glyph_name(std::uint16_t code) {
  if (code < 32 || code > 126) return std::nullopt;
  return pdf::cff_standard_string(static_cast<std::uint16_t>(code - 31));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fontprog cmap|type1-encoding|cff-encoding|cff-gids|glyph-names FONT\n"
                         "       fontprog wrap|reassemble FONT OUT\n");
    return 2;
  }
  const std::string cmd = argv[1];
  const std::vector<std::uint8_t> data = read_file(argv[2]);
  if (cmd == "cmap") {
    auto cmap = pdf::parse_truetype_cmap(data);
    if (!cmap) {
      std::printf("error %s\n", cmap.error().text().c_str());
      return 1;
    }
    std::map<std::uint16_t, std::uint32_t> sorted(cmap->glyph_to_code.begin(), cmap->glyph_to_code.end());
    for (const auto& [glyph, code] : sorted) std::printf("%u %u\n", glyph, code);
    std::map<std::uint32_t, std::uint16_t> bytes(cmap->byte_code_to_glyph.begin(), cmap->byte_code_to_glyph.end());
    for (const auto& [code, glyph] : bytes) std::printf("byte %u %u\n", code, glyph);
    return 0;
  }
  if (cmd == "type1-encoding") {
    print_encoding(pdf::parse_type1_builtin_encoding(data, number_name));
    return 0;
  }
  if (cmd == "cff-encoding") {
    const auto r = pdf::parse_cff_builtin_encoding(data, number_name);
    if (r.unsupported_version) std::printf("unsupported-version\n");
    print_encoding(r.encoding);
    return 0;
  }
  if (cmd == "cff-gids") {
    const auto map = pdf::cff_standard_code_to_gid(data, ascii_glyph_name);
    if (!map) std::printf("none\n");
    if (map) {
      for (const auto& [code, gid] : *map) std::printf("%u %u\n", code, gid);
    }
    return 0;
  }
  if (cmd == "glyph-names") {
    auto font = pdf::SfntFont::open(data);
    if (!font) {
      std::printf("error %s\n", font.error().text().c_str());
      return 1;
    }
    const auto names = font->glyph_names();
    if (!names) std::printf("none\n");
    for (std::size_t g = 0; names && g < names->size(); ++g) {
      if ((*names)[g]) std::printf("%zu %s\n", g, (*names)[g]->c_str());
    }
    return 0;
  }
  if (argc < 4) return 2;
  if (cmd == "wrap") return write_file(argv[3], pdf::wrap_cff_in_opentype(data)) ? 0 : 1;
  if (cmd == "reassemble") {
    auto font = pdf::SfntFont::open(data);
    if (!font) {
      std::printf("error %s\n", font.error().text().c_str());
      return 1;
    }
    std::vector<pdf::SfntTable> tables;
    for (const pdf::SfntTableRecord& r : font->records()) {
      const auto bytes = font->table(r.tag);
      if (!bytes) continue;
      pdf::SfntTable t;
      t.tag = r.tag;
      t.data.assign(bytes->begin(), bytes->end());
      // head is summed with its adjustment zeroed, as the format defines.
      if (r.tag == pdf::sfnt_tag("head") && t.data.size() >= 12) std::fill_n(t.data.begin() + 8, 4, 0);
      t.checksum = pdf::sfnt_checksum(t.data);
      tables.push_back(std::move(t));
    }
    return write_file(argv[3], pdf::assemble_sfnt(font->version(), std::move(tables))) ? 0 : 1;
  }
  return 2;
}
