/*
 * Turns the raw name bytes of archive members into UTF-8 path text. Both decoders try UTF-8 before
 * strict Korean, so the Korean step sees only bytes that are not valid UTF-8. They differ when
 * neither fits: the TAR decoder returns nothing, while the ZIP decoder has the reader's own text
 * to fall back on. NULs are replaced last, after decoding, so the escape text is never itself
 * decoded.
 */
#include "vfs/member_names.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <vector>

#include "container/zip/archive.h"
#include "util/utf8.h"

namespace vostrel {
namespace {

bool all_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

}  // namespace

std::string escape_non_utf8_name(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8::sequence_length_at(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    // Only one byte is consumed, so a valid sequence right after a bad byte is still copied: 61 B0
    // 62 becomes "a\xB0b". The unsigned cast keeps the table index from going negative.
    const auto c = static_cast<unsigned char>(bytes[i++]);
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

std::optional<std::string> decode_euc_kr_strict(std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  // Code page 949 is the superset that browsers use for "EUC-KR".
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open("windows-949-2000", &status));
  if (U_FAILURE(status) || !conv) return std::nullopt;
  // By default ICU substitutes a replacement character for bad input and reports success; the stop
  // callback turns it into an error.
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Code page 949 gives at most one UTF-16 unit per byte; the extra unit is for the terminating
  // NUL.
  std::vector<UChar> units(bytes.size() + 1);
  status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status) || n < 0) return std::nullopt;
  std::string out;
  for (int32_t i = 0; i < n; ++i) {
    char32_t c = units[static_cast<size_t>(i)];
    // The user-defined rows of code page 949 map to private use; the
    // browsers' table leaves them undefined, so they do not decode.
    if (c >= 0xE000 && c <= 0xF8FF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
      const char32_t lo = units[static_cast<size_t>(i + 1)];
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    if (c == 0xFFFD) return std::nullopt;
    utf8::append(out, c);
  }
  return out;
}

std::string replace_nul_characters(std::string name) {
  if (name.find('\0') == std::string::npos) return name;
  std::string out;
  // Each NUL adds three characters, so the spare 8 cover two of them before the string must grow.
  out.reserve(name.size() + 8);
  for (char c : name) {
    if (c == '\0') {
      out += "\\x00";
    } else {
      out += c;
    }
  }
  return out;
}

MemberName decode_zip_member_name(const zip::Archive& archive, size_t index) {
  if (index >= archive.size()) return {"<entry " + std::to_string(index) + ">", false};
  const zip::Entry& entry = archive.entry(index);
  if (all_ascii(entry.name)) return {replace_nul_characters(entry.name), false};
  // The directory's own name bytes stand in for a raw opening of the entry.
  const std::string_view raw = entry.raw_name;
  if (utf8::is_valid(raw)) return {replace_nul_characters(std::string(raw)), false};
  // The raw bytes are known not to be UTF-8 here, so U+FFFD in the reader's text shows a failed
  // UTF-8 decoding. Code page 437 has no such character, so its text does not match.
  const bool replaced = entry.name.find("\xEF\xBF\xBD") != std::string::npos;
  if (replaced) return {escape_non_utf8_name(raw), true};
  if (auto korean = decode_euc_kr_strict(raw)) return {replace_nul_characters(std::move(*korean)), false};
  return {replace_nul_characters(entry.name), false};
}

std::optional<std::string> decode_tar_member_name(std::string_view raw) {
  std::string name;
  if (utf8::is_valid(raw)) {
    name.assign(raw);
  } else if (auto korean = decode_euc_kr_strict(raw)) {
    name = std::move(*korean);
  } else {
    return std::nullopt;
  }
  // "././a" moves `start` to 4 and leaves "a". It advances only over matched characters, so it
  // cannot pass the end, where compare would throw.
  size_t start = 0;
  while (name.compare(start, 2, "./") == 0) start += 2;
  name.erase(0, start);
  return replace_nul_characters(std::move(name));
}

}  // namespace vostrel
