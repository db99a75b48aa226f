// Legacy CJK character sets through ICU converters that stop at the first
// error, so a code that is not valid in the set gives no text at all.

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>

#include "pdf_engine/unicode_chain.h"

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

}  // namespace vostrel::pdf
