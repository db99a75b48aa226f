// Character codes to CIDs, and glyph widths.

#include <fmt/format.h>
#include <set>
#include <unordered_map>

#include "pdf_engine/cid_data.h"
#include "pdf_engine/font_tables.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {
namespace {

using UnicodeToCid = std::unordered_map<std::uint32_t, std::uint16_t>;

UnicodeToCid* invert(std::optional<std::uint32_t> (*fn)(std::uint16_t)) {
  auto* t = new UnicodeToCid();
  for (std::uint32_t cid = 0; cid <= 0xFFFF; ++cid) {
    if (auto cp = fn(static_cast<std::uint16_t>(cid))) t->emplace(*cp, static_cast<std::uint16_t>(cid));
  }
  return t;
}

// The inverse of a collection's CID-to-Unicode function; the lowest CID of
// a value wins (emplace keeps the first). Each is built once per process,
// on first use, and never freed.
const UnicodeToCid& unicode_to_cid(CidCollection c) {
  switch (c) {
    case CidCollection::kGB1: {
      static const UnicodeToCid* t = invert(gb1_cid_to_unicode);
      return *t;
    }
    case CidCollection::kCNS1: {
      static const UnicodeToCid* t = invert(cns1_cid_to_unicode);
      return *t;
    }
    case CidCollection::kJapan1: {
      static const UnicodeToCid* t = invert(japan1_cid_to_unicode);
      return *t;
    }
    case CidCollection::kKorea1:
      break;
  }
  static const UnicodeToCid* korea1 = invert(korea1_cid_to_unicode);
  return *korea1;
}

struct WarnedNames {
  PoisonMutex mu;
  std::set<std::string> names;
};
WarnedNames& warned_cmap_names() {
  static WarnedNames* w = new WarnedNames();
  return *w;
}

std::optional<CidCollection> collection_of(std::string_view ordering) {
  if (ordering == "GB1") return CidCollection::kGB1;
  if (ordering == "CNS1") return CidCollection::kCNS1;
  if (ordering == "Japan1") return CidCollection::kJapan1;
  if (ordering == "Korea1") return CidCollection::kKorea1;
  return std::nullopt;
}

}  // namespace

bool is_unicode_predefined_cmap(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "UniGB-UCS2-H",   "UniGB-UCS2-V",   "UniKS-UCS2-H",    "UniKS-UCS2-V",    "UniGB-UTF16-H",  "UniGB-UTF16-V",
      "UniJIS-UCS2-H",  "UniJIS-UCS2-V",  "UniCNS-UCS2-H",   "UniCNS-UCS2-V",   "UniKS-UTF16-H",  "UniKS-UTF16-V",
      "UniJIS-UTF16-H", "UniJIS-UTF16-V", "UniCNS-UTF16-H",  "UniCNS-UTF16-V",
  };
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

std::uint32_t code_to_cid(const PdfFont& font, std::uint32_t code) {
  if (font.encoding_cmap) {
    const CidCMap& m = *font.encoding_cmap;
    if (auto it = m.cid_chars.find(code); it != m.cid_chars.end()) return it->second;
    for (const CidRange& r : m.cid_ranges) {
      if (code >= r.low && code <= r.high && code - r.low < 65536) return (r.first_cid + (code - r.low)) % 65536;
    }
    return 0;
  }
  if (const std::string* name = standard_encoding_name(font.encoding)) {
    if (is_unicode_predefined_cmap(*name)) {
      std::optional<CidCollection> c;
      if (font.cid_system_info) c = collection_of(font.cid_system_info->ordering);
      if (!c) {
        c = name->starts_with("UniGB")    ? CidCollection::kGB1
            : name->starts_with("UniJIS") ? CidCollection::kJapan1
            : name->starts_with("UniCNS") ? CidCollection::kCNS1
                                          : CidCollection::kKorea1;  // "UniKS"
      }
      const UnicodeToCid& t = unicode_to_cid(*c);
      auto it = t.find(code);
      return it == t.end() ? 0 : it->second;
    }
    WarnedNames& w = warned_cmap_names();
    auto lock = lock_or_recover(w.mu);
    if (w.names.insert(*name).second) {
      NURVI_PDF_LOG(LogLevel::kWarn, target::kRoot,
                    "no charcode\xE2\x86\x92" "CID table for this predefined CMap; using the character code as the "
                    "CID, which is only correct by coincidence. Glyph widths and any CID-keyed lookups for this font "
                    "are likely wrong.",
                    {{"operation", std::string("code_to_cid")},
                     {"error_code", std::string("unsupported_predefined_cmap")},
                     {"cmap_name", *name},
                     {"font", font.base_font}});
    }
  }
  return code < 65536 ? code : 0;
}

float glyph_width(const PdfFont& font, std::uint32_t code_or_cid) {
  const std::uint16_t c = static_cast<std::uint16_t>(code_or_cid & 0xFFFF);
  if (font.subtype == "Type0") {
    if (font.cid_widths) {
      if (auto it = font.cid_widths->find(c); it != font.cid_widths->end()) return it->second;
    }
    // A CID is no character code: neither /Widths nor the standard-14
    // metrics apply, and an absent /DW means 1000.
    return font.default_cid_width;
  }
  if (font.widths && font.first_char) {
    const std::int64_t index = std::int64_t{c} - *font.first_char;
    if (index >= 0 && static_cast<std::uint64_t>(index) < font.widths->size()) {
      return (*font.widths)[static_cast<std::size_t>(index)];
    }
  }
  if (font.missing_width_given) return font.missing_width;
  if (auto w = standard14_width(font, code_or_cid)) return *w;
  // The standard encodings name no glyph below code 32: a standard face
  // draws such a code as nothing and does not move.
  if (c < 32 && !font.widths && !font.embedded_program && !font.differences.count(static_cast<std::uint8_t>(c)) &&
      font.subtype != "Type3" &&
      font.standard14.get_or_init([&] { return classify_standard14(font.base_font); }))
    return 0.0f;
  // A font that lists its widths and leaves a code out gives it none: that
  // is how the code is drawn, and a guessed half em pushes the rest of the
  // line away. Type 3 glyph units are scaled, so they keep the guess.
  const bool lists_widths = font.widths && font.first_char && !font.widths->empty();
  if (lists_widths && font.subtype != "Type3") return 0.0f;
  return font.missing_width;
}

ByteWidthTable build_byte_width_table(const PdfFont& font) {
  ByteWidthTable t;
  // Simple fonts take exactly the widths the renderer advances by.
  if (!font.is_type0()) {
    for (std::uint32_t c = 0; c < 256; ++c) t[c] = glyph_width(font, c);
    return t;
  }
  t.fill(font.missing_width);
  if (!font.widths) {
    for (std::uint32_t c = 0; c < 256; ++c) {
      if (auto w = standard14_width(font, c)) t[c] = *w;
    }
  } else if (font.first_char) {
    for (std::size_t i = 0; i < font.widths->size(); ++i) {
      const std::int64_t code = std::int64_t{*font.first_char} + static_cast<std::int64_t>(i);
      if (code >= 0 && code <= 255) t[static_cast<std::size_t>(code)] = (*font.widths)[i];
    }
  }
  return t;
}

const ByteWidthTable& byte_width_table(const PdfFont& font) {
  return font.byte_width_table.get_or_init([&] { return build_byte_width_table(font); });
}

}  // namespace vostrel::pdf
