// Glyph names to Unicode, and the fixed name of each one-byte code.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "pdf_engine/byte_text.h"
#include "fonts/font_text.h"
#include "pdf_engine/unicode_text.h"
#include "pdf_engine/font_tables.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kFontDictTarget = "nurvi_native_pdf::fonts::font_dict";

struct NameEntry {
  std::string_view name;
  std::uint32_t cp;
};

constexpr NameEntry kGlyphList[] = {
#include "fonts/tables/glyph_list.inc"
};
// Looked up by halving among the names of one first byte: a hash map of it
// took more to build than most documents' lookups together.
static_assert(std::adjacent_find(std::begin(kGlyphList), std::end(kGlyphList),
                                 [](const NameEntry& a, const NameEntry& b) { return !(a.name < b.name); }) ==
                  std::end(kGlyphList),
              "glyph list not in ascending byte order of its names");
static_assert(std::none_of(std::begin(kGlyphList), std::end(kGlyphList), [](const NameEntry& e) { return e.name.empty(); }),
              "empty name in the glyph list");

// Where the names of each first byte start in the list; the names of byte
// b run to the start of b + 1.
constexpr std::array<std::uint16_t, 257> kFirstByteStarts = [] {
  std::array<std::uint16_t, 257> starts{};
  std::size_t i = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    starts[b] = static_cast<std::uint16_t>(i);
    while (i < std::size(kGlyphList) && static_cast<unsigned char>(kGlyphList[i].name[0]) == b) ++i;
  }
  starts[256] = static_cast<std::uint16_t>(i);
  return starts;
}();
static_assert(kFirstByteStarts[256] == std::size(kGlyphList));

// Names outside the glyph list that symbol and TeX fonts use. Only names the
// list lacks are kept: the list is consulted first, so further names it
// already holds (arrowleft, circle, ...) would never take effect.
constexpr NameEntry kExtraGlyphNames[] = {
    {"bigstar", 0x2605},        {"blacktriangle", 0x25B2}, {"blacktriangledown", 0x25BC},
    {"blacktriangleleft", 0x25C0}, {"blacktriangleright", 0x25B6}, {"bullet1", 0x2219},
    {"dblarrowdwn", 0x21CA},    {"dblarrowup", 0x21C8},    {"exists", 0x2203},
    {"flat", 0x266D},           {"infty", 0x221E},         {"langle", 0x27E8},
    {"lceil", 0x2308},          {"lfloor", 0x230A},        {"maltese", 0x2720},
    {"natural", 0x266E},        {"neg", 0x00AC},           {"partial", 0x2202},
    {"prime", 0x2032},          {"rangle", 0x27E9},        {"rceil", 0x2309},
    {"rfloor", 0x230B},         {"sharp", 0x266F},         {"square", 0x25A1},
    {"squaredot", 0x22A1},      {"star", 0x22C6},          {"triangle", 0x25B3},
    {"triangledown", 0x25BD},   {"triangleleft", 0x25C1},  {"triangleright", 0x25B7},
};

constexpr const char* kCodeNames[0xE0] = {
#include "fonts/tables/code_names.inc"
};

std::optional<std::uint32_t> extra_glyph_name(std::string_view name) {
  for (const auto& e : kExtraGlyphNames) {
    if (name == e.name) return e.cp;
  }
  return std::nullopt;
}

bool is_printable(std::uint32_t cp) { return is_unicode_scalar(cp) && cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F); }

std::string to_text(std::uint32_t cp) {
  std::string s;
  text::append_utf8(s, cp);
  return s;
}

// "uniXXXX": exactly seven characters.
std::optional<std::uint32_t> uni_form(std::string_view name) {
  if (name.size() != 7 || !name.starts_with("uni") || !all_hex(name.substr(3))) return std::nullopt;
  return hex_value(name.substr(3));
}

}  // namespace

std::optional<std::uint32_t> agl_lookup(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const auto first = static_cast<unsigned char>(name[0]);
  const NameEntry* begin = std::begin(kGlyphList) + kFirstByteStarts[first];
  const NameEntry* end = std::begin(kGlyphList) + kFirstByteStarts[first + 1];
  // The first bytes are equal: the rest decides, compared in place (the
  // names are short, a call to compare them costs more than the bytes).
  const std::string_view rest = name.substr(1);
  const auto before = [](std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
  };
  const NameEntry* it = std::lower_bound(
      begin, end, rest, [&](const NameEntry& e, std::string_view r) { return before(e.name.substr(1), r); });
  if (it == end || it->name.substr(1) != rest) return std::nullopt;
  return it->cp;
}

std::optional<std::string> glyph_name_to_text(std::string_view name) {
  if (auto cp = agl_lookup(name)) return to_text(*cp);
  if (const std::size_t dot = name.find('.'); dot != std::string_view::npos && dot > 0) {
    if (auto cp = agl_lookup(name.substr(0, dot))) return to_text(*cp);
  }
  if (auto v = uni_form(name); v && is_printable(*v)) return to_text(*v);
  if (name.size() >= 5 && name.size() <= 7 && name.front() == 'u' && all_hex(name.substr(1))) {
    if (auto v = hex_value(name.substr(1)); v && is_printable(*v)) return to_text(*v);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> glyph_name_to_unicode(std::string_view name) {
  if (auto cp = agl_lookup(name)) return cp;
  if (auto cp = extra_glyph_name(name)) return cp;
  if (auto v = uni_form(name); v && is_unicode_scalar(*v)) return v;
  if (name.size() > 4 && name.front() == 'u' && all_hex(name.substr(1))) {
    if (auto v = hex_value(name.substr(1)); v && is_unicode_scalar(*v)) return v;
  }
  if (const std::size_t us = name.find('_'); us != std::string_view::npos) {
    if (auto cp = agl_lookup(name.substr(0, us))) return cp;
  }
  if (auto t = glyph_name_to_text(name); t && utf8_length(*t) == 1) {
    return static_cast<std::uint32_t>(text::utf8_step(*t, 0).cp);
  }
  NURVI_PDF_LOG(LogLevel::kTrace, kFontDictTarget, fmt::format("Unknown glyph name not in Adobe Glyph List: '{}'", name));
  return std::nullopt;
}

bool is_code_number_name(std::string_view name, std::uint8_t code) {
  // A prefix of one to three letters, then the code in decimal or hex (a192,
  // C2c, g65): the name carries nothing beyond the code.
  constexpr std::size_t kMaxPrefix = 3, kMaxDigits = 3;
  for (std::size_t prefix = 1; prefix <= kMaxPrefix && prefix < name.size(); ++prefix) {
    const char c = name[prefix - 1];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    const std::string_view digits = name.substr(prefix);
    if (digits.size() > kMaxDigits) continue;
    if (std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; })) {
      std::uint32_t v = 0;
      for (char d : digits) v = v * 10 + static_cast<std::uint32_t>(d - '0');
      if (v == code) return true;
    }
    if (all_hex(digits) && hex_value(digits) == std::optional<std::uint32_t>(code)) return true;
  }
  return false;
}

std::optional<std::string_view> glyph_name_for_code(std::uint16_t value) {
  const std::uint16_t index = static_cast<std::uint16_t>(value - 0x20);  // 16-bit wrap puts codes below 0x20 high
  if (index > 0xDF) return std::nullopt;
  const char* n = kCodeNames[index];
  if (!n) return std::nullopt;
  return std::string_view(n);
}

}  // namespace vostrel::pdf
