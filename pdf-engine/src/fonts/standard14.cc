// Standard-14 widths, weight, italic and fixed-pitch inference.

#include <fmt/format.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "pdf_engine/narrow.h"
#include "pdf_engine/unicode_text.h"
#include "pdf_engine/cid_data.h"
#include "pdf_engine/font_tables.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kFontDictTarget = "nurvi_native_pdf::fonts::font_dict";

#include "fonts/tables/standard14_widths.inc"

// Base font names are bytes; invalid UTF-8 is replaced before upper-casing.
std::u16string to_upper_utf16(std::string_view name) {
  std::u16string in;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t needed = 0;
  // This first call only measures. With no buffer it leaves an overflow status, and ICU calls do
  // nothing on a status that is already a failure, so it is reset before the real conversion.
  u_strFromUTF8WithSub(nullptr, 0, &needed, name.data(), static_cast<std::int32_t>(name.size()), 0xFFFD, nullptr,
                       &status);
  status = U_ZERO_ERROR;
  in.resize(static_cast<std::size_t>(needed));
  u_strFromUTF8WithSub(in.data(), needed, nullptr, name.data(), static_cast<std::int32_t>(name.size()), 0xFFFD,
                       nullptr, &status);
  if (U_FAILURE(status)) return in;
  // Upper-casing can lengthen text: one unit can turn into three, as U+0390 does. The extra unit
  // leaves room for the terminator.
  std::u16string out(in.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  const std::int32_t n = u_strToUpper(out.data(), static_cast<std::int32_t>(out.size()), in.data(),
                                      static_cast<std::int32_t>(in.size()), "", &status);
  if (U_FAILURE(status)) return in;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct Standard14Name {
  std::string_view name;
  Standard14Family family;
};
constexpr Standard14Name kNames[] = {
    {"Courier", Standard14Family::kCourier},         {"Courier-Bold", Standard14Family::kCourier},
    {"Courier-Oblique", Standard14Family::kCourier}, {"Courier-BoldOblique", Standard14Family::kCourier},
    {"Helvetica", Standard14Family::kHelvetica},     {"Helvetica-Bold", Standard14Family::kHelvetica},
    {"Helvetica-Oblique", Standard14Family::kHelvetica}, {"Helvetica-BoldOblique", Standard14Family::kHelvetica},
    {"HelveticaOblique", Standard14Family::kHelvetica},  {"Times-Roman", Standard14Family::kTimes},
    {"Times-Bold", Standard14Family::kTimes},        {"Times-Italic", Standard14Family::kTimes},
    {"Times-BoldItalic", Standard14Family::kTimes},
};

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// The code point of the glyph a simple font's encoding gives a code.
std::optional<std::uint32_t> encoded_code_point(const PdfFont& font, std::uint8_t code) {
  // A /Differences entry decides alone: when its name has no code point, the base encoding is not
  // asked.
  if (auto it = font.differences.find(code); it != font.differences.end()) return glyph_name_to_unicode(it->second);
  if (const auto* custom = std::get_if<CustomEncoding>(&font.encoding)) {
    auto it = custom->codes.find(code);
    if (it == custom->codes.end()) return std::nullopt;
    return static_cast<std::uint32_t>(it->second);
  }
  if (const std::string* name = standard_encoding_name(font.encoding)) return named_encoding_to_unicode(*name, code);
  return std::nullopt;
}

// Binary search, so the rows must ascend by code point. Zero means the glyph is not listed.
template <std::size_t N>
std::uint16_t glyph_width_of(const std::uint32_t (&table)[N][2], std::uint32_t cp) {
  const auto* end = table + N;
  const auto* it = std::lower_bound(table, end, cp, [](const auto& row, std::uint32_t v) { return row[0] < v; });
  return it != end && (*it)[0] == cp ? static_cast<std::uint16_t>((*it)[1]) : 0;
}

// The width of a code from 0x80 (an ellipsis, an accented letter): the code
// tables stop below it, and the one guessed width for all of them would
// squeeze a row of dot leaders to half its length.
std::uint16_t beyond_ascii_width(const PdfFont& font, const Standard14Class& cls, std::uint32_t code) {
  // Type0 codes are not single-byte codes of a named encoding, so they get no width here.
  if (font.is_type0() || (code & 0xFF) < 0x80) return 0;
  const auto cp = encoded_code_point(font, static_cast<std::uint8_t>(code & 0xFF));
  // A high code that encodes an ASCII character gets no width here either.
  if (!cp || *cp < 0x7F) return 0;
  if (cls.family == Standard14Family::kTimes) {
    // Bold italic is asked first because its class has the bold and italic flags set as well.
    // Helvetica needs no italic case: its oblique faces share the upright widths.
    return cls.bold_italic ? glyph_width_of(kTimesBoldItalicGlyphWidths, *cp)
           : cls.bold      ? glyph_width_of(kTimesBoldGlyphWidths, *cp)
           : cls.italic    ? glyph_width_of(kTimesItalicGlyphWidths, *cp)
                           : glyph_width_of(kTimesRomanGlyphWidths, *cp);
  }
  return cls.bold ? glyph_width_of(kHelveticaBoldGlyphWidths, *cp) : glyph_width_of(kHelveticaGlyphWidths, *cp);
}

}  // namespace

std::optional<Standard14Class> classify_standard14(std::string_view base_font) {
  // Any prefix before the first '+' counts as a subset tag here.
  if (const std::size_t plus = base_font.find('+'); plus != std::string_view::npos) base_font.remove_prefix(plus + 1);
  for (const auto& n : kNames) {
    // The whole name has to match, so "Helvetica-Light" is not a standard font here.
    if (base_font != n.name) continue;
    Standard14Class c;
    c.family = n.family;
    // Plain searches in the matched name: "Times-BoldItalic" sets all three flags,
    // "Helvetica-Oblique" none.
    c.bold = contains(base_font, "Bold");
    c.bold_italic = contains(base_font, "BoldItalic");
    c.italic = contains(base_font, "Italic");
    return c;
  }
  return std::nullopt;
}

std::optional<float> standard14_width(const PdfFont& font, std::uint32_t code) {
  // Classified once per font, and a font outside the set is remembered too.
  const auto& cls = font.standard14.get_or_init([&] { return classify_standard14(font.base_font); });
  if (!cls) return std::nullopt;
  // Courier codes are all 600 wide, so no table is read, even for codes from 0x80.
  if (cls->family == Standard14Family::kCourier) return 600.0f;
  const std::uint16_t* table = nullptr;
  if (cls->family == Standard14Family::kTimes) {
    table = cls->bold_italic ? kTimesBoldItalicWidths
            : cls->bold      ? kTimesBoldWidths
            : cls->italic    ? kTimesItalicWidths
                             : kTimesRomanWidths;
  } else {
    table = cls->bold ? kHelveticaBoldWidths : kHelveticaWidths;
  }
  // Only the low byte indexes the table, so 0x0141 reads the entry of 0x41. Zero marks an empty
  // entry; if the encoding gives no width either, the caller gets none rather than a zero width.
  std::uint16_t w = table[code & 0xFF];
  if (w == 0) w = beyond_ascii_width(font, *cls, code);
  if (w == 0) return std::nullopt;
  return static_cast<float>(w);
}

// The first evidence found decides: the stated weight, the ForceBold flag, words in the name, the
// stem width, and 400 when nothing speaks.
std::uint16_t infer_weight(const PdfFont& font) {
  if (font.font_weight) {
    const std::int32_t w = *font.font_weight;
    constexpr std::int32_t kBucketTops[] = {150, 250, 350, 450, 550, 650, 750, 850};
    std::uint16_t cls = 100;
    for (std::int32_t top : kBucketTops) {
      // Rounds to the nearest hundred from 100 to 900, a tie going down: 450 gives 400, 451 gives
      // 500, 1000 gives 900.
      if (w <= top) return cls;
      cls = static_cast<std::uint16_t>(cls + 100);
    }
    return 900;
  }
  if (font.flags && (*font.flags & 0x40000) != 0) {
    NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                  fmt::format("Font '{}': ForceBold flag set (bit 19) \xE2\x86\x92 Bold", font.base_font));
    return 700;
  }
  const std::string lower = unicode_lower(font.base_font);
  // Order matters, since longer words contain shorter ones: "extrabold" must be met before "bold",
  // and semibold is sorted out inside the bold case.
  if (contains(lower, "black") || contains(lower, "heavy")) return 900;
  if (contains(lower, "extrabold") || contains(lower, "ultrabold")) return 800;
  if (contains(lower, "bold")) return contains(lower, "semibold") || contains(lower, "demibold") ? 600 : 700;
  if (contains(lower, "medium")) return 500;
  if (contains(lower, "light")) return contains(lower, "extralight") || contains(lower, "ultralight") ? 200 : 300;
  if (contains(lower, "thin")) return 100;
  if (font.stem_v) {
    const float v = *font.stem_v;
    NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                  fmt::format("Font '{}': Using StemV analysis (StemV={})", font.base_font, v));
    // Above 110 is bold and 80 through 110 is medium, so 110 itself gives 500.
    if (v > 110.0f) return 700;
    if (v >= 80.0f) return 500;
    return 400;  // NaN lands here too
  }
  return 400;
}

bool infer_italic(const PdfFont& font) {
  const std::string lower = unicode_lower(font.base_font);
  return contains(lower, "italic") || contains(lower, "oblique");
}

bool infer_monospace(const PdfFont& font) {
  // A glyphless font is never monospace, even with the fixed-pitch flag set, so this test comes
  // first.
  if (to_upper_utf16(font.base_font).find(u"GLYPHLESS") != std::u16string::npos) return false;
  if (font.flags && (*font.flags & 1) != 0) return true;
  return is_monospace_font_name(font.base_font);
}

// Inferred on first use and kept, so later changes to the font's fields do not alter the answer.
// The two below work alike.
std::uint16_t font_weight_class(const PdfFont& font) {
  return font.inferred_weight.get_or_init([&] { return infer_weight(font); });
}
bool font_is_italic(const PdfFont& font) {
  return font.inferred_italic.get_or_init([&] { return infer_italic(font); });
}
bool font_is_monospace(const PdfFont& font) {
  return font.inferred_monospace.get_or_init([&] { return infer_monospace(font); });
}

}  // namespace vostrel::pdf
