/*
 * Turns small specs into the bytes of whole documents, from the bottom up. For HWP 5, `put16` and
 * `put32` append numbers to strings, `record` puts a header before such a payload, and the
 * paragraph and control helpers join records whose nesting is told only by their level field;
 * `build_hwp5` stores the result as streams. For HWPX, the helpers join XML text that `build_hwpx`
 * packs into a ZIP. Callers choose the levels and the order of records themselves, and text goes
 * into the XML unescaped.
 */
#pragma once
// Hand-built HWP 5 compound files and HWPX packages for tests: record
// streams with paragraphs, controls and document information, and ZIP
// packages with section parts, a header and a manifest.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "container/zip_builder.h"
#include "engine/cfb_builder.h"
#include "util/utf8.h"

namespace vostrel::testing::hwp {

// Writes the low byte first whatever the host's byte order. Bits above the lowest 16 are dropped
// silently, so larger values wrap.
inline void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// UTF-16LE code units of UTF-8 text.
inline std::string utf16(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    // `decode_at` moves `pos` past the character it reads; the loop relies on that to end.
    char32_t c = utf8::decode_at(text, pos);
    // Characters beyond 16 bits become a surrogate pair. For U+1F600 the rest is 0xF600, which
    // gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      put16(out, 0xD800 + (c >> 10));
      put16(out, 0xDC00 + (c & 0x3FF));
    } else {
      put16(out, c);
    }
  }
  return out;
}

// A 16-bit length, then the text as UTF-16.
inline std::string wide_string(std::string_view text) {
  std::string units = utf16(text);
  std::string out;
  // The length counts 16-bit units, not bytes or characters, so a surrogate pair counts as two.
  put16(out, static_cast<uint32_t>(units.size() / 2));
  return out + units;
}

// Packs the header into one word: tag in bits 0 to 9, level in 10 to 19, size in 20 to 31. A
// paragraph header of 22 bytes with tag 66 at level 0 gives 0x01600042. The tag is not masked, so
// a value above 1023 would run into the level.
inline std::string record(uint16_t tag, uint16_t level, const std::string& data) {
  std::string out;
  const uint32_t size = static_cast<uint32_t>(data.size());
  const uint32_t word = tag | (uint32_t{level} << 10) | ((size >= 0xFFF ? 0xFFFu : size) << 20);
  put32(out, word);
  // A size field of 0xFFF says that the real size follows in 32 bits. A payload of exactly 4,095
  // bytes therefore needs the extra word too.
  if (size >= 0xFFF) put32(out, size);
  return out + data;
}

// The array of five takes four characters and the final NUL, so an id of another length doesn't
// compile. The first character goes to the top byte: "tbl " is 0x74626C20, which `put32` then
// stores as the bytes " lbt".
inline constexpr uint32_t ctrl(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

// The eight code units of an extended control character naming `id`.
inline std::string extended_char(uint16_t ch, uint32_t id) {
  // The code stands at both ends with the id right after the first: 1 + 2 + 2 + 2 + 1 units.
  std::string out;
  put16(out, ch);
  put32(out, id);
  put32(out, 0);
  put32(out, 0);
  put16(out, ch);
  return out;
}

// The eight code units of an inline control character (tab 9, field end 4).
inline std::string inline_char(uint16_t ch) {
  std::string out;
  put16(out, ch);
  for (int i = 0; i < 6; ++i) put16(out, 0);
  put16(out, ch);
  return out;
}

// Paragraph text units: UTF-8 text, or raw control units.
struct Piece {
  // Holds bytes that are already UTF-16, so text and control characters can be mixed in one
  // paragraph in the order given.
  std::string units;
  static Piece text(std::string_view t) { return {utf16(t)}; }
  static Piece raw(std::string u) { return {std::move(u)}; }
};

// Always 22 bytes, with the paragraph shape at offset 8 and the style at offset 10.
inline std::string para_header(uint16_t para_shape = 0, uint8_t style = 0) {
  std::string d;
  put32(d, 0);  // character count (not trusted)
  put32(d, 0);
  put16(d, para_shape);
  d.push_back(static_cast<char>(style));
  d.push_back(0);
  put16(d, 1);
  put16(d, 0);
  put16(d, 0);
  put32(d, 0);
  return d;
}

// A paragraph at `level`: header, text, character shapes (position, shape
// id pairs) and the control records that follow (already at level + 1).
inline std::string paragraph(uint16_t level, const std::vector<Piece>& pieces,
                             const std::vector<std::pair<uint32_t, uint32_t>>& shapes = {{0, 0}},
                             const std::string& controls = {}, uint16_t para_shape = 0, uint8_t style = 0) {
  std::string text;
  for (const Piece& p : pieces) text += p.units;
  // Code unit 13 ends the paragraph's text. It is added here, so pieces must not bring their own.
  put16(text, 13);
  std::string shape_data;
  for (const auto& [pos, id] : shapes) {
    put32(shape_data, pos);
    put32(shape_data, id);
  }
  return record(66, level, para_header(para_shape, style)) + record(67, level + 1, text) +
         record(68, level + 1, shape_data) + controls;
}

// Eight bytes with the paragraph count first. The paragraphs of the list follow at this same
// level, as siblings of the header and not below it.
inline std::string list_header(uint16_t level, uint16_t paragraphs) {
  std::string d;
  put16(d, paragraphs);
  put16(d, 0);
  put32(d, 0);
  return record(72, level, d);
}

// The column comes before the row, as in the cell's record, whereas `table_control` takes rows
// before columns. Each entry of `texts` becomes a paragraph of its own.
struct CellSpec {
  uint16_t col, row, col_span = 1, row_span = 1;
  std::vector<std::string> texts;
};

// A table control at `level` with its TABLE record and cells.
inline std::string table_control(uint16_t level, uint16_t rows, uint16_t cols, const std::vector<CellSpec>& cells) {
  std::string head;
  put32(head, ctrl("tbl "));
  head.append(40, '\0');
  std::string table;
  put32(table, 0);
  put16(table, rows);
  put16(table, cols);
  table.append(10, '\0');
  // The control sits at `level`, and the table record, the cells' list headers and their
  // paragraphs all at `level + 1`. Only the order tells which paragraphs belong to which cell.
  std::string out = record(71, level, head) + record(77, level + 1, table);
  for (const CellSpec& c : cells) {
    std::string lh;
    put16(lh, static_cast<uint32_t>(c.texts.size()));
    put16(lh, 0);
    put32(lh, 0);
    // The first eight bytes match a plain list header, so the cell's column starts at offset 8,
    // followed by row and spans. Nothing is compared with `rows` and `cols`, so a test can also
    // build a table that contradicts itself.
    put16(lh, c.col);
    put16(lh, c.row);
    put16(lh, c.col_span);
    put16(lh, c.row_span);
    lh.append(18, '\0');
    out += record(72, level + 1, lh);
    for (const std::string& t : c.texts) out += paragraph(level + 1, {Piece::text(t)});
  }
  return out;
}

// A control with a list of paragraphs below it: "head", "foot", "fn  ", "en  ".
inline std::string list_control(uint16_t level, uint32_t id, const std::vector<std::string>& texts) {
  std::string head;
  put32(head, id);
  put32(head, 0);
  // The count in the list header comes from `texts`, so it agrees with the paragraphs appended
  // next.
  std::string out = record(71, level, head) + list_header(level + 1, static_cast<uint16_t>(texts.size()));
  for (const std::string& t : texts) out += paragraph(level + 1, {Piece::text(t)});
  return out;
}

// A picture control showing binary item `bin_id`, with a description.
inline std::string picture_control(uint16_t level, uint16_t bin_id, std::string_view description = {}) {
  std::string head;
  put32(head, ctrl("gso "));
  head.append(40, '\0');
  head += wide_string(description);
  std::string component;
  put32(component, ctrl("$pic"));
  put32(component, ctrl("$pic"));
  component.append(40, '\0');
  std::string pic(71, '\0');
  // The item id lands at offset 71, after the zero bytes, and the record is 81 bytes long in all.
  put16(pic, bin_id);
  pic.append(8, '\0');
  // Three levels deep: the control, its component one below, and the picture record below that.
  return record(71, level, head) + record(76, level + 1, component) + record(85, level + 2, pic);
}

inline std::string hyperlink_control(uint16_t level, std::string_view command) {
  std::string head;
  put32(head, ctrl("%hlk"));
  put32(head, 0);
  head.push_back(0);
  // The command starts at offset 9, after two words and one byte, and is stored exactly as passed
  // in.
  head += wide_string(command);
  put32(head, 0);
  return record(71, level, head);
}

inline std::string equation_control(uint16_t level, std::string_view script) {
  std::string head;
  put32(head, ctrl("eqed"));
  head.append(40, '\0');
  std::string eq;
  put32(eq, 0);
  eq += wide_string(script);
  put32(eq, 1000);
  put32(eq, 0);
  put16(eq, 0);
  eq += wide_string("Equation Version 60");
  // The script is not in the control itself but in a record one level below, after a leading word.
  return record(71, level, head) + record(88, level + 1, eq);
}

// Document information records.
inline std::string face_name(std::string_view name) {
  std::string d;
  d.push_back(0);
  return record(19, 1, d + wide_string(name));
}

// Sixteen counts in 64 bytes: one, then the number of faces for each of the seven language slots,
// then eight more. The `face_name` records have to be supplied separately to match.
inline std::string id_mappings(const std::array<uint32_t, 7>& faces) {
  std::string d;
  put32(d, 0);
  for (uint32_t n : faces) put32(d, n);
  for (int i = 0; i < 8; ++i) put32(d, 0);
  return record(17, 0, d);
}

// A character shape using face `face` of every language slot, `size` in 1/100 pt.
inline std::string char_shape(uint16_t face, int32_t size) {
  std::string d;
  for (int i = 0; i < 7; ++i) put16(d, face);
  d.append(28, '\0');
  // The size lands at offset 42, after seven 16-bit face ids and 28 zero bytes. In hundredths of a
  // point, 10 pt is 1000.
  put32(d, static_cast<uint32_t>(size));
  d.append(26, '\0');
  return record(21, 1, d);
}

// head: 0 none, 1 outline, 2 number, 3 bullet; level 0 to 6; id 1-based.
inline std::string para_shape(uint32_t head, uint32_t level, uint16_t id) {
  std::string d;
  // The head kind takes the bits from 23 and the level those from 25. A number (2) at level 1
  // gives 0x01000000 | 0x02000000 = 0x03000000. The id follows at offset 30.
  put32(d, (head << 23) | (level << 25));
  d.append(24, '\0');
  put16(d, 0);
  put16(d, id);
  d.append(14, '\0');
  return record(25, 1, d);
}

inline std::string bullet(std::string_view ch) {
  std::string d(12, '\0');
  // The bullet character stands at offset 12 without a length before it, unlike the other texts
  // here.
  return record(24, 1, d + utf16(ch));
}

inline std::string numbering(std::string_view format) {
  std::string d;
  // All seven levels get the same format text, each behind 12 bytes of zeros.
  for (int level = 0; level < 7; ++level) {
    put32(d, 0);
    put16(d, 0);
    put16(d, 0);
    put32(d, 0);
    d += wide_string(format);
  }
  put16(d, 1);
  return record(23, 1, d);
}

inline std::string style(std::string_view local, std::string_view english) {
  std::string d = wide_string(local) + wide_string(english);
  d.append(4, '\0');
  put16(d, 0);
  put16(d, 0);
  return record(26, 1, d);
}

// The record only describes the item. Its bytes need an entry of their own in `Hwp5Spec::streams`.
inline std::string bin_item(uint16_t id, std::string_view extension) {
  std::string d;
  put16(d, 1);
  put16(d, id);
  d += wide_string(extension);
  return record(18, 1, d);
}

struct Hwp5Spec {
  uint32_t properties = 1;  // compressed
  std::string doc_info;
  // The key becomes the number in the stream name, so a test can leave gaps between sections.
  std::map<uint32_t, std::string> sections;  // index -> records
  std::map<std::string, std::string> streams;  // extra streams, stored as given
  bool omit_doc_info = false;
};

// The signature is padded to 32 bytes, two words follow at offsets 32 and 36, and zeros fill the
// header up to 256.
inline std::string file_header(uint32_t properties) {
  std::string h = "HWP Document File";
  h.resize(32, '\0');
  put32(h, 0x05000300);
  put32(h, properties);
  h.resize(256, '\0');
  return h;
}

inline std::string build_hwp5(const Hwp5Spec& spec) {
  CfbBuilder cfb;
  const bool compressed = (spec.properties & 1) != 0;
  // Bit 0 of the properties decides for the document information and the sections alike. The file
  // header stays uncompressed, because a reader must find that bit before it can know how to read
  // the rest. Extra streams are not deflated either, so a test that needs that must do it first.
  auto stream = [&](const std::string& data) { return compressed ? deflate_raw(data) : data; };
  cfb.add_stream("FileHeader", file_header(spec.properties));
  // Leaving the stream out is not the same as an empty `doc_info`, which still creates one.
  if (!spec.omit_doc_info) cfb.add_stream("DocInfo", stream(spec.doc_info));
  for (const auto& [index, records] : spec.sections)
    cfb.add_stream("BodyText/Section" + std::to_string(index), stream(records));
  for (const auto& [path, data] : spec.streams) cfb.add_stream(path, data);
  return cfb.build();
}

// HWPX ------------------------------------------------------------------

inline constexpr std::string_view kHwpxNs =
    "xmlns:hp=\"http://www.hancom.co.kr/hwpml/2011/paragraph\" "
    "xmlns:hs=\"http://www.hancom.co.kr/hwpml/2011/section\" "
    "xmlns:hc=\"http://www.hancom.co.kr/hwpml/2011/core\" "
    "xmlns:hh=\"http://www.hancom.co.kr/hwpml/2011/head\"";

// Declares the namespaces once on the root, so the fragments from the other helpers can use their
// prefixes without declaring them.
inline std::string section_xml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><hs:sec " + std::string(kHwpxNs) + ">" + std::string(body) +
         "</hs:sec>";
}

inline std::string hwpx_paragraph(std::string_view runs, std::string_view para_pr = "0") {
  return "<hp:p paraPrIDRef=\"" + std::string(para_pr) + "\">" + std::string(runs) + "</hp:p>";
}

// The text is pasted in as it is, so it may carry markup, and a literal `&` or `<` must already be
// escaped.
inline std::string hwpx_run(std::string_view text, std::string_view char_pr = "0") {
  return "<hp:run charPrIDRef=\"" + std::string(char_pr) + "\"><hp:t>" + std::string(text) + "</hp:t></hp:run>";
}

struct HwpxCell {
  // Unset values leave out the attribute, and with both unset the whole element, so tests can
  // cover tables whose cells don't state their place.
  std::optional<uint32_t> col, row;
  std::optional<uint32_t> col_span, row_span;
  std::string content;  // paragraphs
};

inline std::string hwpx_table(const std::vector<std::vector<HwpxCell>>& rows) {
  std::string out = "<hp:tbl>";
  for (const auto& row : rows) {
    out += "<hp:tr>";
    for (const HwpxCell& c : row) {
      out += "<hp:tc><hp:subList>" + c.content + "</hp:subList>";
      if (c.col || c.row) {
        out += "<hp:cellAddr";
        if (c.col) out += " colAddr=\"" + std::to_string(*c.col) + "\"";
        if (c.row) out += " rowAddr=\"" + std::to_string(*c.row) + "\"";
        out += "/>";
      }
      if (c.col_span || c.row_span) {
        // Once one span is set, both attributes are written and the unset one becomes 1.
        out += "<hp:cellSpan colSpan=\"" + std::to_string(c.col_span.value_or(1)) + "\" rowSpan=\"" +
               std::to_string(c.row_span.value_or(1)) + "\"/>";
      }
      out += "</hp:tc>";
    }
    out += "</hp:tr>";
  }
  return out + "</hp:tbl>";
}

struct HwpxSpec {
  std::vector<std::string> sections;  // section XML texts, as Contents/section{i}.xml
  std::optional<std::string> header;  // Contents/header.xml
  bool manifest = true;
  std::string metadata;               // inside <opf:metadata>
  std::map<std::string, std::string> members;  // extra members
};

inline std::string build_hwpx(const HwpxSpec& spec) {
  std::vector<ZipBuildEntry> entries;
  // The type member goes first, as is the custom in ZIP packages that declare their type this way.
  entries.push_back({"mimetype", "application/hwp+zip", 0});
  if (spec.manifest) {
    // The header is listed whether or not `spec.header` is set; the member itself is written only
    // when it is.
    std::string items = "<opf:item id=\"header\" href=\"Contents/header.xml\" media-type=\"application/xml\"/>";
    std::string spine = "<opf:itemref idref=\"header\"/>";
    for (size_t i = 0; i < spec.sections.size(); ++i) {
      const std::string id = "section" + std::to_string(i);
      items += "<opf:item id=\"" + id + "\" href=\"Contents/" + id + ".xml\" media-type=\"application/xml\"/>";
      spine += "<opf:itemref idref=\"" + id + "\"/>";
    }
    for (const auto& [name, data] : spec.members) {
      // Only binary members get a manifest item. The id is the file name up to its first dot, so
      // BinData/image1.png becomes "image1", the name to use when referring to it. Each one is
      // declared as PNG whatever its extension.
      if (!name.starts_with("BinData/")) continue;
      const std::string file = name.substr(8);
      const std::string id = file.substr(0, file.find('.'));
      items += "<opf:item id=\"" + id + "\" href=\"" + name + "\" media-type=\"image/png\" isEmbeded=\"1\"/>";
    }
    entries.push_back({"Contents/content.hpf",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><opf:package "
                       "xmlns:opf=\"http://www.idpf.org/2007/opf/\"><opf:metadata>" +
                           spec.metadata + "</opf:metadata><opf:manifest>" + items + "</opf:manifest><opf:spine>" +
                           spine + "</opf:spine></opf:package>"});
  }
  if (spec.header) entries.push_back({"Contents/header.xml", *spec.header});
  // The sections are written even without a manifest, which leaves their names as the only guide
  // to them.
  for (size_t i = 0; i < spec.sections.size(); ++i)
    entries.push_back({"Contents/section" + std::to_string(i) + ".xml", spec.sections[i]});
  for (const auto& [name, data] : spec.members) entries.push_back({name, data});
  return build_zip(entries);
}

// A header with faces per id (every language), character properties
// (id -> face id, height) and paragraph properties (id -> heading).
struct HwpxHeaderSpec {
  std::vector<std::string> faces;
  // The keys are strings and sort as such, so "10" is written before "2"; what counts is the id,
  // not the position.
  std::map<std::string, std::pair<uint32_t, uint32_t>> chars;
  std::map<std::string, std::string> paras;  // id -> heading element attributes
  std::string extra;                         // numberings, bullets
};

inline std::string hwpx_header(const HwpxHeaderSpec& spec) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><hh:head " + std::string(kHwpxNs) + "><hh:refList>";
  out += "<hh:fontfaces>";
  // All seven languages list the same faces, with the position in `faces` as the id. One face id
  // can therefore serve every language slot of a character property below.
  for (const char* lang : {"HANGUL", "LATIN", "HANJA", "JAPANESE", "OTHER", "SYMBOL", "USER"}) {
    out += "<hh:fontface lang=\"" + std::string(lang) + "\">";
    for (size_t i = 0; i < spec.faces.size(); ++i)
      out += "<hh:font id=\"" + std::to_string(i) + "\" face=\"" + spec.faces[i] + "\"/>";
    out += "</hh:fontface>";
  }
  out += "</hh:fontfaces><hh:charProperties>";
  for (const auto& [id, fh] : spec.chars) {
    const std::string f = std::to_string(fh.first);
    out += "<hh:charPr id=\"" + id + "\" height=\"" + std::to_string(fh.second) + "\"><hh:fontRef hangul=\"" + f +
           "\" latin=\"" + f + "\" hanja=\"" + f + "\" japanese=\"" + f + "\" other=\"" + f + "\" symbol=\"" + f +
           "\" user=\"" + f + "\"/></hh:charPr>";
  }
  out += "</hh:charProperties><hh:paraProperties>";
  // The heading text is pasted inside the tag, so it must be complete attributes with their
  // quotes.
  for (const auto& [id, heading] : spec.paras)
    out += "<hh:paraPr id=\"" + id + "\"><hh:heading " + heading + "/></hh:paraPr>";
  out += "</hh:paraProperties>" + spec.extra + "</hh:refList></hh:head>";
  return out;
}

}  // namespace vostrel::testing::hwp
