/*
 * Replaces private-use characters in text runs with portable Unicode, chosen by the run's font
 * face. The face gives a profile, and profile and character together form the key into a map that
 * is built from the built-in table on first use. Sections are walked paragraph by paragraph, and a
 * run is rewritten only when at least one of its characters has a mapping. The table parser is
 * strict: an error in the built-in table leads to a panic instead of a partial map.
 */
#include "extractor/hwp/pua.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <unordered_map>

#include "platform/panic_hook.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace vostrel::hwp {

namespace {

// The position of a name is the numeric value of its PuaProfile. Both directions are plain casts,
// so the order here must follow the enum.
constexpr std::array<std::string_view, 8> kProfileNames = {
    "hwp_common", "hanyang_pua", "webdings", "wingdings", "wingdings_2", "wingdings_3", "symbol", "zapf_dingbats",
};

struct FaceRow {
  std::string_view face;
  PuaProfile profile;
};

// Names are compared after ASCII lowering of the document's face, so an entry with an ASCII
// capital would never match.
constexpr FaceRow kFaces[] = {
    {"symbol", PuaProfile::kSymbol},
    {"symbolmt", PuaProfile::kSymbol},
    {"adobe symbol", PuaProfile::kSymbol},
    {"webdings", PuaProfile::kWebdings},
    {"wingdings", PuaProfile::kWingdings},
    {"wingdings2", PuaProfile::kWingdings2},
    {"wingdings 2", PuaProfile::kWingdings2},
    {"wingdings_2", PuaProfile::kWingdings2},
    {"wingdings3", PuaProfile::kWingdings3},
    {"wingdings 3", PuaProfile::kWingdings3},
    {"wingdings_3", PuaProfile::kWingdings3},
    {"zapfdingbats", PuaProfile::kZapfDingbats},
    {"zapf dingbats", PuaProfile::kZapfDingbats},
    {"itc zapf dingbats", PuaProfile::kZapfDingbats},
    {"hcr dotum", PuaProfile::kHanyangPua},
    {"hcr batang", PuaProfile::kHanyangPua},
    {"hcr dotum lvt", PuaProfile::kHanyangPua},
    {"hcr batang lvt", PuaProfile::kHanyangPua},
    {"new dotum", PuaProfile::kHanyangPua},
    {"new gulim", PuaProfile::kHanyangPua},
    {"new batang", PuaProfile::kHanyangPua},
    {"new gungsuh", PuaProfile::kHanyangPua},
    {"haansoft dotum", PuaProfile::kHanyangPua},
    {"haansoft batang", PuaProfile::kHanyangPua},
    {"새바탕", PuaProfile::kHanyangPua},
    {"새돋움", PuaProfile::kHanyangPua},
    {"새굴림", PuaProfile::kHanyangPua},
    {"새궁서", PuaProfile::kHanyangPua},
    {"한컴바탕", PuaProfile::kHanyangPua},
    {"한컴돋움", PuaProfile::kHanyangPua},
    {"한양신명조", PuaProfile::kHanyangPua},
    {"함초롬바탕", PuaProfile::kHanyangPua},
    {"함초롬돋움", PuaProfile::kHanyangPua},
    {"함초롬바탕 lvt", PuaProfile::kHanyangPua},
    {"함초롬돋움 lvt", PuaProfile::kHanyangPua},
};

// Longest face name above, in bytes: longer faces cannot match.
constexpr size_t kMaxFaceBytes = 24;

// The profile fills the upper 32 bits and the character the lower ones: profile value 2 with
// U+F021 gives 0x20000F021.
uint64_t key(PuaProfile profile, char32_t c) { return (static_cast<uint64_t>(profile) << 32) | c; }

std::optional<PuaProfile> profile_by_name(std::string_view name) {
  for (size_t i = 0; i < kProfileNames.size(); ++i)
    if (kProfileNames[i] == name) return static_cast<PuaProfile>(i);
  return std::nullopt;
}

// Writes at least four hex digits per character, parted by blanks: "AB" gives "U+0041 U+0042". The
// parser compares this with the table's last column verbatim, so the format must not change alone.
std::string codepoints_text(std::string_view replacement) {
  std::string out;
  size_t pos = 0;
  while (pos < replacement.size()) {
    const char32_t c = utf8::decode_at(replacement, pos);
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

// Hexadecimal with one optional leading "+", into 32 bits.
std::optional<uint32_t> parse_hex32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
  // The end test refuses trailing characters, as in "F02G", and ec reports values beyond 32 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

using PuaMap = std::unordered_map<uint64_t, std::string_view>;

// The map's values are views into the built-in table's text, which therefore has to live as long
// as the map.
PuaMap load_pua_table() {
  auto entries = parse_pua_table(builtin_pua_table());
  if (!entries.ok()) platform::panic("built-in PUA table: " + entries.error().message());
  PuaMap map;
  map.reserve(entries->size());
  for (const PuaEntryView& e : *entries) {
    // Rows of a profile without a PuaProfile value are skipped.
    if (auto profile = profile_by_name(e.profile)) map.emplace(key(*profile, e.source), e.replacement);
  }
  return map;
}

const PuaMap& pua_map() {
  // A throwing first initialisation leaves the static unset; the next caller retries.
  static const PuaMap map = load_pua_table();
  return map;
}

}  // namespace

std::string_view pua_profile_name(PuaProfile profile) { return kProfileNames[static_cast<size_t>(profile)]; }

bool is_private_use(char32_t c) {
  // The upper two ranges stop at FFFD because the last two code points of each plane are
  // noncharacters.
  return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD);
}

bool has_private_use(std::string_view text) {
  // Every private-use character is encoded with a lead byte EE, EF or F3, F4.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b != 0xEE && b != 0xEF && b != 0xF3 && b != 0xF4) continue;
    size_t pos = i;
    // The lead byte alone does not decide, since EF also starts ordinary characters such as
    // U+FF01. Decoding works on a copy of the index because decode_at advances it.
    if (is_private_use(utf8::decode_at(text, pos))) return true;
  }
  return false;
}

std::optional<PuaProfile> pua_profile(std::string_view face) {
  const std::string_view trimmed = utf8::trim(face);
  if (trimmed.empty() || trimmed.size() > kMaxFaceBytes) return std::nullopt;
  char lowered[kMaxFaceBytes];
  // The length test above must come first, as it keeps this loop inside the buffer.
  for (size_t i = 0; i < trimmed.size(); ++i) lowered[i] = ascii_lower(trimmed[i]);
  const std::string_view name(lowered, trimmed.size());
  for (const FaceRow& row : kFaces)
    if (row.face == name) return row.profile;
  return std::nullopt;
}

std::optional<std::string_view> lookup_pua(std::optional<PuaProfile> profile, char32_t c) {
  const PuaMap& map = pua_map();
  if (profile) {
    if (auto it = map.find(key(*profile, c)); it != map.end()) return it->second;
    // Only the Hanyang profile and runs without a profile fall back to the common table. For a
    // symbol face a miss is final, so the character stays as it is.
    if (*profile != PuaProfile::kHanyangPua) return std::nullopt;
  }
  if (auto it = map.find(key(PuaProfile::kHwpCommon, c)); it != map.end()) return it->second;
  return std::nullopt;
}

// Works on text runs alone; links, equations and footnote texts keep their characters. A missing
// or unknown face leaves the profile unset, which means the common table.
void map_pua_runs(std::vector<InlineItem>& items) {
  for (InlineItem& item : items) {
    auto* run = std::get_if<TextRun>(&item);
    if (run == nullptr || !has_private_use(run->text)) continue;
    const std::optional<PuaProfile> profile = run->face ? pua_profile(*run->face) : std::nullopt;
    std::string out;
    bool changed = false;
    size_t pos = 0;
    while (pos < run->text.size()) {
      const size_t start = pos;
      const char32_t c = utf8::decode_at(run->text, pos);
      std::optional<std::string_view> replacement;
      if (is_private_use(c)) replacement = lookup_pua(profile, c);
      if (replacement) {
        // The output starts only at the first replacement, with everything before it copied in one
        // go. For "ab", a mapped character and "c", out becomes "ab", then gains the replacement,
        // then "c".
        if (!changed) out.assign(run->text, 0, start);
        changed = true;
        out += *replacement;
      } else if (changed) {
        // Copies the source bytes instead of encoding c again, so whatever was decoded here stays
        // byte for byte the same.
        out.append(run->text, start, pos - start);
      }
    }
    if (changed) run->text = std::move(out);
  }
}

void map_pua_in_sections(std::vector<Section>& sections) {
  for (Section& section : sections) for_each_paragraph(section, [](Paragraph& p) { map_pua_runs(p.items); });
}

// Each row has four fields parted by tabs: profile, source as "U+F021", replacement, and the
// replacement's code points. The first bad row fails the whole table with its line number. The
// entries are views into text, so the caller must keep it alive.
Result<std::vector<PuaEntryView>> parse_pua_table(std::string_view text) {
  std::vector<PuaEntryView> entries;
  std::unordered_map<std::string_view, std::unordered_map<char32_t, bool>> seen;
  size_t line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // After a last line without a line feed this lies one past the end, which also ends the loop.
    pos = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Skipped lines have been counted already, so the numbers in errors match the text.
    if (line.empty() || line.front() == '#' || line.starts_with("profile\t")) continue;
    auto fail = [&](std::string message) {
      return make_error("line " + std::to_string(line_no) + ": " + message);
    };
    std::vector<std::string_view> fields;
    size_t from = 0;
    for (;;) {
      const size_t tab = line.find('\t', from);
      // Empty fields are kept, so a doubled or trailing tab shows up as a field and not as a
      // shorter row.
      fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    if (fields.empty()) return fail("PUA profile");
    if (fields.size() < 2) return fail("PUA source");
    const std::string_view source_field = fields[1];
    if (!source_field.starts_with("U+")) return fail("U+ codepoint");
    const std::optional<uint32_t> source = parse_hex32(source_field.substr(2));
    if (!source) return fail("hex codepoint");
    // Surrogates lie within the numeric range but are not scalar values.
    if (*source > 0x10FFFF || (*source >= 0xD800 && *source <= 0xDFFF)) return fail("valid Unicode scalar");
    if (fields.size() < 3) return fail("PUA replacement");
    if (fields.size() < 4) return fail("PUA replacement codepoints");
    if (fields.size() > 4) return fail("PUA mapping has extra fields");
    const std::string_view replacement = fields[2];
    if (!is_private_use(*source)) return fail("PUA source is not private-use");
    if (replacement.empty()) return fail("PUA replacement is empty");
    if (!utf8::is_valid(replacement)) return fail("PUA replacement is not portable Unicode");
    for (size_t at = 0; at < replacement.size();) {
      const char32_t c = utf8::decode_at(replacement, at);
      // A private-use replacement would only trade one unportable character for another.
      if (c == 0xFFFD || is_private_use(c)) return fail("PUA replacement is not portable Unicode");
    }
    const std::string computed = codepoints_text(replacement);
    // The last column repeats the replacement in readable form, so a change to only one of the two
    // is caught here.
    if (computed != fields[3])
      return fail("PUA replacement codepoints differ: computed \"" + computed + "\", table \"" +
                  std::string(fields[3]) + "\"");
    // The same source may appear under several profiles, but only once in each.
    if (!seen[fields[0]].emplace(*source, true).second) return fail("duplicate PUA mapping");
    entries.push_back({fields[0], *source, replacement});
  }
  return entries;
}

}  // namespace vostrel::hwp
