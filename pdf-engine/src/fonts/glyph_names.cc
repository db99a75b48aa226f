// Glyph names to Unicode, and the fixed name of each one-byte code.

#include <fmt/format.h>

#include <algorithm>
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
// Looked up by halving: a hash map of it took more to build than most
// documents' lookups together.
static_assert(std::adjacent_find(std::begin(kGlyphList), std::end(kGlyphList),
                                 [](const NameEntry& a, const NameEntry& b) { return !(a.name < b.name); }) ==
                  std::end(kGlyphList),
              "glyph list not in ascending byte order of its names");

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
  const auto* end = std::end(kGlyphList);
  const auto* it = std::lower_bound(std::begin(kGlyphList), end, name,
                                    [](const NameEntry& e, std::string_view n) { return e.name < n; });
  if (it == end || it->name != name) return std::nullopt;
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
