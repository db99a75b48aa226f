/*
 * Collects bookmark titles per page as heading hints and builds the keys by which a title and a
 * line of text can be compared. read_pdf_outline groups the titles, and heading_match_key, a
 * function of its argument alone, reduces either side to the same form.
 */
#include "extractor/structured_pdf/outline.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>

#include "extractor/structured_pdf/text_values.h"
#include "pdf_engine/outline.h"
#include "util/utf8.h"

namespace vostrel::extractor::structured_pdf {
namespace {

namespace pdf = vostrel::pdf;

// Markdown has six heading levels.
constexpr std::uint8_t kMaxHeadingLevel = 6;

}  // namespace

OutlineHeadings read_pdf_outline(pdf::PdfDocument& doc, std::uint64_t max_blocks) {
  OutlineHeadings out;
  for (pdf::OutlineItem& item : pdf::read_outline(doc, max_blocks)) {
    std::optional<std::string> text = text_of(decode_text_bytes(item.title));
    if (!text) continue;
    // Deeper bookmarks are clamped, so level 9 becomes 6. A page enters the map only with its
    // first kept title.
    out[item.page].push_back(OutlineHeading{std::move(*text), std::min(item.level, kMaxHeadingLevel)});
  }
  return out;
}

std::string heading_match_key(std::string_view text) {
  const std::string compact = compact_text(text);
  std::string lower;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(compact);
  // The root locale keeps keys independent of the machine's language settings, such as the Turkish
  // rules for I.
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(lower);
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const std::size_t start = pos;
    const char32_t c = utf8::decode_at(lower, pos);
    const bool letter = (c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) ||
                        (c > 0xA9 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC));
    // decode_at has already moved pos past this letter, so the key is cut at start: "2.1scope"
    // yields "scope".
    if (letter) return lower.substr(start);
  }
  return {};
}

}  // namespace vostrel::extractor::structured_pdf
