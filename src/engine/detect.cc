/*
 * Decides the format of a byte string by trying the strongest evidence first: an image signature
 * with a readable header, then the leading bytes of PDF, compound files and ZIP, and last a look
 * at the content as markup or plain text. Compound files and ZIP packages share their leading
 * bytes among several formats, so these are told apart by directory entry names, and once such a
 * container is recognised a failed look inside ends in none without a text test. Each search is
 * bounded or works on memory already held, and the names returned are views of string literals, so
 * they outlive the input.
 */
#include "engine/detect.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "container/zip/archive.h"
#include "engine/bytes.h"
#include "engine/image.h"
#include "engine/text_scan.h"
#include "engine/zip_directory.h"
#include "util/ascii.h"
#include "util/bytes.h"
#include "util/utf8.h"

namespace vostrel::engine {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kHwpSignature = "HWP Document File";
constexpr uint64_t kHwpFirstSearch = 4096;
constexpr uint64_t kCfbHeaderBytes = 512;
constexpr uint64_t kCfbDirEntry = 128;
constexpr uint64_t kCfbMaxScannedEntries = 32;
constexpr uint64_t kSniffBytes = 512;
constexpr size_t kSniffChars = 20;
constexpr uint64_t kTextTestBytes = 4096;

// Matches only a prefix of the name. The caller has to ensure that `entry` holds `compare_bytes`
// bytes and `ascii` half as many, as neither length is checked here.
bool name_is(std::string_view entry, std::string_view ascii, uint64_t compare_bytes) {
  // `compare_bytes` bytes of a UTF-16LE name against an ASCII text.
  for (uint64_t i = 0; i < compare_bytes / 2; ++i) {
    if (static_cast<uint8_t>(entry[2 * i]) != static_cast<uint8_t>(ascii[i]) || entry[2 * i + 1] != 0)
      return false;
  }
  return true;
}

// The minimum of 17 bytes is the length of the HWP signature, the shortest input that could match.
std::optional<std::string_view> detect_compound(std::string_view b) {
  if (b.size() < 17) return std::nullopt;
  if (b.substr(0, std::min<uint64_t>(b.size(), kHwpFirstSearch)).find(kHwpSignature) != std::string_view::npos)
    return "hwp"sv;
  // From here on the input holds a whole header, so the reads at offsets 30 and 48 can't come back
  // empty.
  if (b.size() < kCfbHeaderBytes) return std::nullopt;
  // The sector size is stored as a power of two: 9 means 512 bytes. The accepted range also keeps
  // the shift below within 64 bits, at most 2^32 << 16.
  const uint16_t exponent = *le16(b, 30);
  if (exponent < 9 || exponent > 16) return std::nullopt;
  const uint64_t first_sector = *le32(b, 48);
  // 64-bit: a sector number of 0xFFFFFFFF must not wrap to the header.
  const uint64_t dir = (first_sector + 1) << exponent;
  bool header_seen = false;
  // Reads up to 32 entries, 4096 bytes, straight on from the first directory sector, without
  // following the sector chain.
  for (uint64_t i = 0; i < kCfbMaxScannedEntries; ++i) {
    const uint64_t e = dir + i * kCfbDirEntry;
    if (!has_bytes(b, e, kCfbDirEntry)) break;
    const std::string_view entry = b.substr(e, kCfbDirEntry);
    const uint16_t name_len = *le16(entry, 64);
    // The length is in bytes and includes the two-byte terminator; the name field itself is 64
    // bytes, so a larger value can't be real.
    if (name_len == 0 || name_len > 64) continue;
    // "WordDocument" takes 24 bytes and its terminator 2, hence 26. Longer names that begin this
    // way match too, whereas "FileHeader" needs exactly 20 + 2 bytes.
    if (name_len >= 26 && name_is(entry, "WordDocument", 24)) return "doc"sv;
    if (name_len == 22 && name_is(entry, "FileHeader", 20)) header_seen = true;
  }
  // The entry name alone is not enough for HWP, so the signature is looked for again, this time in
  // the whole input. Waiting until after the loop lets a later WordDocument entry win.
  if (header_seen && b.find(kHwpSignature) != std::string_view::npos) return "hwp"sv;
  return std::nullopt;
}

std::optional<std::string_view> detect_zip(std::string_view b, ZipDirectoryMemo& zip) {
  const ZipDirectorySearch& dir = zip.search();
  // Gives up before opening the archive when the directory search failed, found nothing, or
  // estimates a cost above the limit.
  if (!dir.ok() || !*dir || (*dir)->open_cost_bytes > kDetectZipOpenCostLimit) return std::nullopt;
  auto source = std::make_shared<DirectoryBoundedSource>(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()),
      (*dir)->directory_read_limit);
  zip::OpenOptions options;
  options.eocd_offset = (*dir)->eocd_offset;
  auto archive = zip::Archive::open(source, options);
  if (!archive.ok()) return std::nullopt;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kPrefixes = {{
      {"word/", "docx"}, {"ppt/", "pptx"}, {"xl/", "xlsx"}, {"contents/", "hwpx"}}};
  // The first entry in archive order with a known prefix decides, not the order of the table;
  // entries such as "[Content_Types].xml" are passed over.
  for (const zip::Entry& entry : archive->entries()) {
    std::string lower(entry.raw_name);
    for (char& c : lower) c = ascii_lower(c);
    for (const auto& [prefix, format] : kPrefixes) {
      if (!lower.starts_with(prefix)) continue;
      // Both spreadsheet formats keep their parts under "xl/", so the presence of the binary
      // workbook settles which one it is.
      if (format == "xlsx" && archive->find("xl/workbook.bin")) return "xlsb"sv;
      return format;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> detect_text(std::string_view b) {
  // Markup sniffing over the first characters. Only ASCII letters occur in
  // the three prefixes, and no character outside ASCII lower-cases to one of
  // them, so ASCII lower-casing decides exactly as full lower-casing would.
  const std::string head = utf8::repair(b.substr(0, std::min<uint64_t>(b.size(), kSniffBytes)));
  // Byte order marks are not whitespace, so they are skipped first, repeated ones included.
  size_t pos = 0;
  while (std::string_view(head).substr(pos).starts_with("\xEF\xBB\xBF")) pos += 3;
  while (pos < head.size()) {
    size_t next = pos;
    const char32_t c = utf8::decode_at(head, next);
    if (!utf8::is_unicode_whitespace(c)) break;
    pos = next;
  }
  std::string lowered;
  // Twenty characters are enough, since the longest prefix tested, "<!doctype html", has 14.
  for (size_t n = 0; n < kSniffChars && pos < head.size(); ++n) {
    size_t next = pos;
    utf8::decode_at(head, next);
    for (size_t i = pos; i < next; ++i) lowered.push_back(ascii_lower(head[i]));
    pos = next;
  }
  if (lowered.starts_with("<!doctype html") || lowered.starts_with("<html")) return "html"sv;
  if (lowered.starts_with("<?xml")) return "xml"sv;

  const std::string_view window = b.substr(0, std::min<uint64_t>(b.size(), kTextTestBytes));
  // This test uses the raw bytes, not the repaired head. A NUL rules out text, which also turns
  // away UTF-16 text with ASCII letters.
  if (window.find('\0') != std::string_view::npos) return std::nullopt;
  const TextCounts counts = scan_utf8_prefix(window);
  if (counts.valid_bytes == 0) return std::nullopt;
  // Control characters must stay below a tenth: of 100 characters, 9 controls pass (90 < 100) and
  // 10 do not.
  if (counts.controls * 10 < counts.chars) return "txt"sv;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> detect_format(std::string_view b) {
  ZipDirectoryMemo zip(b);
  return detect_format(b, zip);
}

std::optional<std::string_view> detect_format(std::string_view b, ZipDirectoryMemo& zip) {
  // An image signature without readable dimensions is not final; the bytes go on to the tests
  // below.
  if (std::optional<ImageFormat> image = match_image_signature(b)) {
    if (image_dimensions(b, *image)) return image_format_name(*image);
  }
  if (b.size() < 4) return std::nullopt;
  if (b.starts_with("%PDF")) return "pdf"sv;
  if (b.starts_with("\xD0\xCF\x11\xE0")) return detect_compound(b);
  if (b.starts_with("PK\x03\x04")) return detect_zip(b, zip);
  return detect_text(b);
}

}  // namespace vostrel::engine
