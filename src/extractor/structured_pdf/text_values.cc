/*
 * Cleans text taken from a PDF and reshapes page lines into one span per character. Raw string
 * bytes and annotation texts end in the same cleaning step, which sorts them into text, absent
 * (blank) or rejected (undecodable or damaged). Folding such a value into an optional string loses
 * the difference between the last two. Info entries take a separate path and are only trimmed
 * here. No state is kept between calls.
 */
#include "extractor/structured_pdf/text_values.h"

#include <cmath>
#include <optional>

#include "pdf_engine/info.h"
#include "util/utf8.h"

namespace vostrel::extractor::structured_pdf {
namespace {

namespace pdf = vostrel::pdf;

// Decoded text without trailing NULs, with LF line breaks, trimmed; a NUL
// inside or a replacement character rejects it.
TextValue clean_text(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // Runs once the trailing NULs are gone, so "AB\0\0" passes as "AB" while "A\0B" is rejected. The
  // three bytes are U+FFFD in UTF-8.
  if (text.find('\0') != std::string::npos || text.find("\xEF\xBF\xBD") != std::string::npos) return TextRejected{};
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      lines.push_back(text[i]);
      continue;
    }
    lines.push_back('\n');
    // The LF of a CR LF pair is skipped because the CR already wrote one: "a\r\nb" gives one
    // break, "a\r\rb" two.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  const std::string_view trimmed = utf8::trim(lines);
  // Text of nothing but NULs or blanks ends here as absent, not rejected.
  if (trimmed.empty()) return TextAbsent{};
  return std::string(trimmed);
}

}  // namespace

std::string compact_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // Moves pos past the character, which ends the loop; the source bytes from start to pos are
    // then copied as they stand, not encoded again.
    const char32_t c = utf8::decode_at(text, pos);
    if (!utf8::is_unicode_whitespace(c)) out.append(text.substr(start, pos - start));
  }
  return out;
}

std::optional<std::string> text_of(const TextValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return std::nullopt;
}

TextValue decode_text_bytes(std::string_view bytes) {
  std::optional<std::string> decoded = pdf::decode_text_string(bytes, pdf::kTextValueReading);
  if (!decoded) return TextRejected{};
  return clean_text(std::move(*decoded));
}

TextValue text_value_of(const pdf::AnnotationText& text) {
  switch (text.state) {
    case pdf::AnnotationText::State::kAbsent: return TextAbsent{};
    case pdf::AnnotationText::State::kUndecodable: return TextRejected{};
    case pdf::AnnotationText::State::kText: break;
  }
  return clean_text(text.text);
}

std::optional<Metadata> read_pdf_info_metadata(pdf::PdfDocument& doc) {
  static constexpr std::string_view kKeys[] = {"Title", "Author", "CreationDate"};
  const std::vector<std::optional<std::string>> values = pdf::read_info_strings(doc, kKeys);
  const auto trimmed = [](const std::optional<std::string>& value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    const std::string_view t = utf8::trim(*value);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
  Metadata metadata;
  // The indices follow the order of kKeys, so the two must change together.
  metadata.title = trimmed(values[0]);
  metadata.author = trimmed(values[1]);
  metadata.created = trimmed(values[2]);
  // Three missing or blank entries give no metadata at all, not an empty record.
  if (!metadata.title && !metadata.author && !metadata.created) return std::nullopt;
  return metadata;
}

namespace {

// The space the line has between two of its words, as a piece lying in the
// gap between them (at the next word's left edge when they overlap), on the
// next word's first character's line; none when a box is not finite.
std::optional<pdf::TextSpan> word_gap_piece(const pdf::TextBlock& before, const pdf::TextBlock& next) {
  if (before.chars.empty() || next.chars.empty()) return std::nullopt;
  const pdf::Rect& a = before.bbox;
  const pdf::Rect& b = next.bbox;
  const pdf::Rect& first = next.chars.front().bbox;
  // Kept when the words overlap: a piece of zero width.
  float x = b.x;
  float width = 0;
  // A word at x 10, 20 wide, followed by one at 35 gives a piece at 30, 5 wide.
  if (b.x >= a.x + a.width) {
    x = a.x + a.width;
    width = b.x - x;
  } else if (a.x >= b.x + b.width) {  // right-to-left words
    // A word at x 50 followed by one at 20, 25 wide, gives a piece at 45, 5 wide.
    x = b.x + b.width;
    width = a.x - x;
  }
  if (!std::isfinite(x) || !std::isfinite(width) || !std::isfinite(first.y) || !std::isfinite(first.height))
    return std::nullopt;
  pdf::TextSpan s;
  s.text = " ";
  s.font_name = "Helvetica";
  s.bbox = pdf::Rect{x, first.y, width, first.height};
  s.font_size = next.chars.front().font_size;
  return s;
}

}  // namespace

std::vector<pdf::TextSpan> char_spans(const std::vector<pdf::TextLine>& lines) {
  std::size_t n = 0;
  for (const pdf::TextLine& line : lines) {
    n += line.words.size();  // at most one gap piece before each word
    for (const pdf::TextBlock& word : line.words) n += word.chars.size();
  }
  std::vector<pdf::TextSpan> out;
  out.reserve(n);  // spans are large; growing would move them all again
  for (const pdf::TextLine& line : lines) {
    for (std::size_t w = 0; w < line.words.size(); ++w) {
      const pdf::TextBlock& word = line.words[w];
      // The gap goes in before the word's own characters, so the spans of a line read in its
      // order; nothing separates one line from the next.
      if (w > 0) {
        if (auto gap = word_gap_piece(line.words[w - 1], word)) out.push_back(std::move(*gap));
      }
      for (const pdf::TextChar& c : word.chars) {
        pdf::TextSpan& s = out.emplace_back();
        utf8::append(s.text, c.character);
        s.font_name = "Helvetica";
        s.bbox = c.bbox;
        s.font_size = c.font_size;
      }
    }
  }
  return out;
}

}  // namespace vostrel::extractor::structured_pdf
