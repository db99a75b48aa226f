// Inline images: BI <dictionary> ID <data> EI.
#include <algorithm>
#include <string>
#include <utility>

#include "content/syntax.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/parser.h"

namespace vostrel::pdf {

namespace {
bool ends_image_loosely(unsigned char c) {
  switch (c) {
    case '\t': case '\n': case '\f': case '\r': case ' ': case '%': case '(': case '/': case '<': case '[': return true;
    default: return false;
  }
}

// Offset of the first EI that the end or a delimiter follows, whatever
// precedes it; the data's length when there is none.
std::size_t find_glued_image_end(std::string_view data) {
  for (std::size_t i = 0; i + 2 <= data.size(); ++i) {
    if (data[i] != 'E' || data[i + 1] != 'I') continue;
    if (i + 2 == data.size() || content::ends_name(static_cast<unsigned char>(data[i + 2]))) return i;
  }
  return data.size();
}

}  // namespace

std::optional<std::size_t> find_inline_image_end(std::string_view data) {
  const std::size_t n = data.size();
  if (n <= 2) return std::nullopt;
  for (std::size_t i = 0; i + 3 <= n; ++i) {
    if (!content::is_lexer_space(static_cast<unsigned char>(data[i])) || data[i + 1] != 'E' || data[i + 2] != 'I') continue;
    if (i + 3 == n || content::ends_name(static_cast<unsigned char>(data[i + 3]))) return i;
  }
  return std::nullopt;
}

std::optional<ParsedOperation> read_inline_image(std::string_view after_bi) {
  PdfDictionary dict;
  std::string_view s = after_bi;
  for (;;) {
    s = content::skip_space_and_comments(s);
    if (s.empty()) return std::nullopt;
    if (s.size() >= 2 && s[0] == 'I' && s[1] == 'D' &&
        (s.size() == 2 || content::is_lexer_space(static_cast<unsigned char>(s[2]))))
      break;
    auto key = parse_object(s);
    auto* k = std::get_if<Parsed<PdfObject>>(&key);
    if (!k) return std::nullopt;
    s = content::skip_space_and_comments(k->rest);
    auto value = parse_object(s);
    auto* v = std::get_if<Parsed<PdfObject>>(&value);
    if (!v) return std::nullopt;
    s = v->rest;
    if (const std::string* name = k->value.as_name()) dict.set(*name, std::move(v->value));
  }
  s.remove_prefix(2);
  // Exactly one white-space byte separates ID from the data (CR LF counts as
  // one): samples that begin with a blank or a line end keep their bytes.
  // NUL and FF stay data, as they always have.
  if (s.size() >= 2 && s[0] == '\r' && s[1] == '\n') s.remove_prefix(2);
  else if (!s.empty() && content::is_space(static_cast<unsigned char>(s[0]))) s.remove_prefix(1);
  if (const auto end = find_inline_image_end(s)) {
    op::InlineImage image{std::move(dict), std::string(s.substr(0, *end))};
    return ParsedOperation{s.substr(*end + 3), Operator(std::move(image))};
  }
  // A damaged end: reading the samples as operators would invent paths and
  // text from image bytes. An EI glued to the data still closes the image;
  // with none at all the stream was cut inside the image.
  const std::size_t glued = find_glued_image_end(s);
  op::InlineImage image{std::move(dict), std::string(s.substr(0, glued))};
  return ParsedOperation{s.substr(std::min(glued + 2, s.size())), Operator(std::move(image))};
}

std::size_t skip_inline_image(std::string_view stream, std::size_t pos) {
  const std::size_t n = stream.size();
  if (pos + 1 >= n) return pos;
  for (std::size_t e = pos + 2; e <= n; ++e) {
    if (stream[e - 2] != 'E' || stream[e - 1] != 'I') continue;
    if (e != 2 && (e < 3 || !content::is_scan_space(static_cast<unsigned char>(stream[e - 3])))) continue;
    if (e == n || ends_image_loosely(static_cast<unsigned char>(stream[e]))) return e;
  }
  return n - 1;
}

}  // namespace vostrel::pdf
