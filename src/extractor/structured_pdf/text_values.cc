#include "extractor/structured_pdf/text_values.h"

#include <cmath>
#include <optional>
#include <unordered_set>

#include "util/utf8.h"

namespace vostrel::extractor::structured_pdf {
namespace {

namespace pdf = vostrel::pdf;

// Form hierarchies deeper than this are treated as having no value.
constexpr int kMaxFieldAncestors = 10;

bool starts_with_bytes(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool has_high_byte(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// Unmarked strings are PDFDocEncoding, where 0x80..0xA0 hold dashes,
// quotes and the euro sign; a byte it leaves undefined keeps its ISO-8859-1
// code point so that nothing is dropped.
std::string pdf_doc_text(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const std::optional<std::uint32_t> cp = pdf::pdf_doc_encoding_char(byte);
    utf8::append(out, static_cast<char32_t>(cp.value_or(byte)));
  }
  return out;
}

// An information-dictionary string as trimmed text; none when undecodable
// or blank.
std::optional<std::string> info_string_text(std::string_view b) {
  std::string text;
  if (starts_with_bytes(b, "\xFE\xFF") || starts_with_bytes(b, "\xFF\xFE")) {
    auto decoded = pdf::decode_utf16_strict(b.substr(2), b[0] == '\xFE');
    if (!decoded) return std::nullopt;
    text = std::move(*decoded);
  } else if (b.size() >= 3 && starts_with_bytes(b, "\xEF\xBB\xBF")) {
    if (!utf8::is_valid(b.substr(3))) return std::nullopt;
    text = std::string(b.substr(3));
  } else {
    text = pdf_doc_text(b);
  }
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string compact_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = utf8::decode_at(text, pos);
    if (!utf8::is_unicode_whitespace(c)) out.append(text.substr(start, pos - start));
  }
  return out;
}

std::optional<std::string> text_of(const TextValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return std::nullopt;
}

std::optional<pdf::PdfObject> resolve_value(pdf::PdfDocument& doc, const pdf::PdfObject& value) {
  auto r = pdf::resolve_object(doc, value);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

TextValue decode_text_bytes(std::string_view bytes) {
  std::string text;
  if (starts_with_bytes(bytes, "\xFE\xFF") || starts_with_bytes(bytes, "\xFF\xFE")) {
    auto decoded = pdf::decode_utf16_strict(bytes.substr(2), bytes[0] == '\xFE');
    if (!decoded) return TextRejected{};
    text = std::move(*decoded);
  } else if (starts_with_bytes(bytes, "\xEF\xBB\xBF")) {
    if (!utf8::is_valid(bytes.substr(3))) return TextRejected{};
    text = std::string(bytes.substr(3));
  } else if (has_high_byte(bytes) && utf8::is_valid(bytes)) {
    text = std::string(bytes);
  } else {
    for (char c : bytes) {
      const std::optional<std::uint32_t> cp = pdf::pdf_doc_encoding_char(static_cast<unsigned char>(c));
      if (!cp) return TextRejected{};
      utf8::append(text, static_cast<char32_t>(*cp));
    }
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (text.find('\0') != std::string::npos || text.find("\xEF\xBF\xBD") != std::string::npos) return TextRejected{};
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      lines.push_back(text[i]);
      continue;
    }
    lines.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  const std::string_view trimmed = utf8::trim(lines);
  if (trimmed.empty()) return TextAbsent{};
  return std::string(trimmed);
}

TextValue decode_text_value(pdf::PdfDocument& doc, const pdf::PdfObject& value) {
  const std::optional<pdf::PdfObject> resolved = resolve_value(doc, value);
  if (!resolved) return TextAbsent{};
  const std::string* bytes = resolved->as_string();
  if (bytes == nullptr) return TextAbsent{};
  return decode_text_bytes(*bytes);
}

std::optional<pdf::PdfObject> inherited_field_entry(pdf::PdfDocument& doc, const pdf::PdfDictionary& annotation,
                                                   std::string_view key) {
  if (const pdf::PdfObject* own = annotation.get(key)) return resolve_value(doc, *own);
  std::unordered_set<pdf::ObjectRef, pdf::ObjectRefHash> visited;
  const pdf::PdfObject* parent = annotation.get("Parent");
  pdf::PdfObject holder;  // keeps the current ancestor alive while its /Parent is read
  for (int depth = 0; depth < kMaxFieldAncestors; ++depth) {
    const pdf::ObjectRef* ref = parent == nullptr ? nullptr : parent->as_reference();
    if (ref == nullptr || !visited.insert(*ref).second) return std::nullopt;
    auto loaded = pdf::load_object(doc, *ref);
    if (!loaded.ok()) return std::nullopt;
    holder = std::move(loaded).value();
    const pdf::PdfDictionary* dict = holder.dict_view();
    if (dict == nullptr) return std::nullopt;
    if (const pdf::PdfObject* value = dict->get(key)) return resolve_value(doc, *value);
    parent = dict->get("Parent");
  }
  return std::nullopt;
}

TextValue inherited_field_text(pdf::PdfDocument& doc, const pdf::PdfDictionary& annotation, std::string_view key) {
  const std::optional<pdf::PdfObject> value = inherited_field_entry(doc, annotation, key);
  if (!value) return TextAbsent{};
  return decode_text_value(doc, *value);
}

std::optional<std::string> pdf_info_text(const pdf::PdfDictionary& info, std::string_view key) {
  const pdf::PdfObject* value = info.get(key);
  const std::string* bytes = value == nullptr ? nullptr : value->as_string();
  if (bytes == nullptr) return std::nullopt;
  return info_string_text(*bytes);
}

std::optional<Metadata> read_pdf_info_metadata(pdf::PdfDocument& doc) {
  const pdf::PdfDictionary* trailer = doc.trailer().dict_view();
  const pdf::PdfObject* info_entry = trailer == nullptr ? nullptr : trailer->get("Info");
  const pdf::ObjectRef* ref = info_entry == nullptr ? nullptr : info_entry->as_reference();
  if (ref == nullptr) return std::nullopt;
  auto loaded = pdf::load_object(doc, *ref);
  if (!loaded.ok()) return std::nullopt;
  const pdf::PdfDictionary* info = loaded->as_dictionary();
  if (info == nullptr) return std::nullopt;
  // Writers also store the strings as indirect objects ("/Title 23 0 R").
  const auto entry = [&](std::string_view key) -> std::optional<std::string> {
    const pdf::PdfObject* value = info->get(key);
    if (value == nullptr || value->as_reference() == nullptr) return pdf_info_text(*info, key);
    const std::optional<pdf::PdfObject> resolved = resolve_value(doc, *value);
    const std::string* bytes = resolved ? resolved->as_string() : nullptr;
    if (bytes == nullptr) return std::nullopt;
    return info_string_text(*bytes);
  };
  Metadata metadata;
  metadata.title = entry("Title");
  metadata.author = entry("Author");
  metadata.created = entry("CreationDate");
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
  float x = b.x;
  float width = 0;
  if (b.x >= a.x + a.width) {
    x = a.x + a.width;
    width = b.x - x;
  } else if (a.x >= b.x + b.width) {  // right-to-left words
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
