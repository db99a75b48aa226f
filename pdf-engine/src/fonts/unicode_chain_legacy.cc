// Legacy CJK character sets through ICU converters that stop at the first
// error, so a code that is not valid in the set gives no text at all.

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "pdf_engine/unicode_chain.h"
#include "pdf_engine/font.h"

namespace vostrel::pdf {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// The ICU tables closest to the WHATWG definitions: Shift_JIS is the
// Windows variant, and EUC-KR the Windows superset (unified Hangul) that
// WHATWG decodes for that label.
const char* converter_name(LegacyCharset charset) {
  switch (charset) {
    case LegacyCharset::kShiftJis:
      return "windows-31j";
    case LegacyCharset::kEucJp:
      return "EUC-JP";
    case LegacyCharset::kGbk:
      return "GBK";
    case LegacyCharset::kBig5:
      return "Big5";
    case LegacyCharset::kEucKr:
      return "windows-949";
  }
  return "";
}

// Chain inputs are one character code: two bytes, at most four.
constexpr std::size_t kMaxLegacyBytes = 8;

}  // namespace

std::optional<std::string> decode_legacy(LegacyCharset charset,
                                         std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxLegacyBytes) return std::nullopt;
  // The Windows table maps the bytes 0x80 and 0xFF alone to private-use
  // characters; for EUC-KR they are neither lead nor trail bytes.
  if (charset == LegacyCharset::kEucKr &&
      std::any_of(bytes.begin(), bytes.end(),
                  [](std::uint8_t b) { return b == 0x80 || b == 0xFF; })) {
    return std::nullopt;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(converter_name(charset), &status));
  if (U_FAILURE(status) || !conv) return std::nullopt;
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  UChar utf16[2 * kMaxLegacyBytes];
  const std::int32_t n =
      ucnv_toUChars(conv.get(), utf16, static_cast<std::int32_t>(std::size(utf16)),
                    reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::int32_t>(bytes.size()), &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || n < 0) return std::nullopt;
  char utf8[4 * kMaxLegacyBytes];
  std::int32_t len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(utf8, static_cast<std::int32_t>(sizeof utf8), &len, utf16, n, &status);
  if (U_FAILURE(status) || len < 0) return std::nullopt;
  return std::string(utf8, static_cast<std::size_t>(len));
}

namespace {

// The font's name as the bytes the file spells it with (each character of
// the name read as one Latin-1 byte); none for a name beyond Latin-1.
std::optional<std::string> name_bytes(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    if (lead < 0x80) {
      out.push_back(name[i++]);
    } else if ((lead & 0xE0) == 0xC0 && i + 1 < name.size() && lead <= 0xC3) {
      out.push_back(static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3F)));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Whether the name's high bytes are pairs of the Chinese characters' zone
// of GB2312 (lead 0xB0-0xF7, trail 0xA1-0xFE), at least two of them
// ("\xCB\xCE\xCC\xE5" for the Song face). Read on every string shown in
// a simple font, so no converter is opened.
bool name_in_gbk(const std::string& bytes) {
  std::size_t chinese = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (i + 1 >= bytes.size()) return false;
    const auto trail = static_cast<unsigned char>(bytes[i + 1]);
    if (lead < 0xB0 || lead > 0xF7 || trail < 0xA1 || trail == 0xFF) return false;
    ++chinese;
    i += 2;
  }
  return chinese >= 2;
}

}  // namespace

std::optional<LegacyCharset> simple_font_legacy_charset(const PdfFont& font) {
  if (font.is_type0() || font.subtype == "Type3" || font.to_unicode || font.embedded_program ||
      !font.differences.empty() || std::holds_alternative<CustomEncoding>(font.encoding))
    return std::nullopt;
  const auto bytes = name_bytes(font.base_font);
  if (!bytes) return std::nullopt;
  const bool gb = bytes->find("GB2312") != std::string::npos || bytes->find("GBK") != std::string::npos;
  if (gb || name_in_gbk(*bytes)) return LegacyCharset::kGbk;
  return std::nullopt;
}

}  // namespace vostrel::pdf
