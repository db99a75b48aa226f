#include "extractor/doc/code_page.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <string_view>

namespace vostrel::doc {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

struct NamedCodePage {
  uint16_t code_page;
  const char* icu_name;
};

constexpr NamedCodePage kConverters[] = {
    {874, "windows-874-2000"},        {1250, "windows-1250"},         {1251, "windows-1251"},
    {1252, "windows-1252"},           {1253, "windows-1253"},         {1254, "windows-1254"},
    {1255, "windows-1255"},           {1256, "windows-1256"},         {1257, "windows-1257"},
    {1258, "windows-1258"},           {kMacRoman, "macintosh"},       {10006, "x-mac-greek"},
    {10007, "x-mac-cyrillic"},        {10029, "x-mac-centraleurroman"}, {10081, "x-mac-turkish"},
};

// Primary language (the low 10 bits of an LCID) -> Windows code page.
struct LanguageCodePage {
  uint16_t primary;
  uint16_t code_page;
};

constexpr LanguageCodePage kLanguages[] = {
    {0x01, 1256},  // Arabic
    {0x02, 1251},  // Bulgarian
    {0x05, 1250},  // Czech
    {0x08, 1253},  // Greek
    {0x0D, 1255},  // Hebrew
    {0x0E, 1250},  // Hungarian
    {0x15, 1250},  // Polish
    {0x18, 1250},  // Romanian
    {0x19, 1251},  // Russian
    {0x1A, 1250},  // Croatian, Serbian and Bosnian in Latin script (Cyrillic below)
    {0x1B, 1250},  // Slovak
    {0x1C, 1250},  // Albanian
    {0x1E, 874},   // Thai
    {0x1F, 1254},  // Turkish
    {0x20, 1256},  // Urdu
    {0x22, 1251},  // Ukrainian
    {0x23, 1251},  // Belarusian
    {0x24, 1250},  // Slovenian
    {0x25, 1257},  // Estonian
    {0x26, 1257},  // Latvian
    {0x27, 1257},  // Lithuanian
    {0x29, 1256},  // Farsi
    {0x2A, 1258},  // Vietnamese
    {0x2C, 1254},  // Azeri in Latin script (Cyrillic below)
    {0x2F, 1251},  // Macedonian
    {0x3F, 1251},  // Kazakh
    {0x40, 1251},  // Kyrgyz
    {0x43, 1254},  // Uzbek in Latin script (Cyrillic below)
    {0x44, 1251},  // Tatar
    {0x50, 1251},  // Mongolian
};

// Whole LCIDs whose script differs from their primary language's.
constexpr LanguageCodePage kCyrillicVariants[] = {
    {0x0C1A, 1251},  // Serbian (Cyrillic)
    {0x201A, 1251},  // Bosnian (Cyrillic)
    {0x082C, 1251},  // Azeri (Cyrillic)
    {0x0843, 1251},  // Uzbek (Cyrillic)
};

}  // namespace

uint16_t windows_code_page_of_language(uint16_t lid) {
  for (const LanguageCodePage& v : kCyrillicVariants)
    if (v.primary == lid) return v.code_page;
  const uint16_t primary = lid & 0x3FF;
  for (const LanguageCodePage& l : kLanguages)
    if (l.primary == primary) return l.code_page;
  return kDefaultCodePage;
}

std::optional<uint16_t> windows_code_page_of_charset(uint8_t charset) {
  switch (charset) {
    case 161: return 1253;  // GREEK_CHARSET
    case 162: return 1254;  // TURKISH_CHARSET
    case 163: return 1258;  // VIETNAMESE_CHARSET
    case 177: return 1255;  // HEBREW_CHARSET
    case 178: return 1256;  // ARABIC_CHARSET
    case 186: return 1257;  // BALTIC_CHARSET
    case 204: return 1251;  // RUSSIAN_CHARSET
    case 222: return 874;   // THAI_CHARSET
    case 238: return 1250;  // EASTEUROPE_CHARSET
    default: return std::nullopt;
  }
}

uint16_t mac_code_page(uint16_t windows_code_page) {
  switch (windows_code_page) {
    case 1250: return 10029;
    case 1251: return 10007;
    case 1253: return 10006;
    case 1254: return 10081;
    default: return kMacRoman;
  }
}

std::optional<std::array<char16_t, 128>> code_page_high_half(uint16_t code_page) {
  const char* name = nullptr;
  for (const NamedCodePage& c : kConverters)
    if (c.code_page == code_page) name = c.icu_name;
  if (name == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(name, &status));
  if (U_FAILURE(status) || !conv) return std::nullopt;
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::array<char16_t, 128> high{};
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    const char byte = static_cast<char>(b);
    UChar out[2] = {};
    status = U_ZERO_ERROR;
    ucnv_resetToUnicode(conv.get());
    const int32_t n = ucnv_toUChars(conv.get(), out, 2, &byte, 1, &status);
    // One byte is one character in these code pages; anything else is a gap.
    high[b - 0x80] = U_SUCCESS(status) && n == 1 ? static_cast<char16_t>(out[0]) : u'\0';
  }
  return high;
}

}  // namespace vostrel::doc
