/*
 * Reads a Word document into Markdown and derives the plain text from that, so both forms share
 * one source. The reader runs inside guarded_call, and its two ways of failing become separate
 * errors.
 */
#include "extractor/doc/word97_extractor.h"

#include "engine/guard.h"
#include "extractor/doc/word_reader.h"
#include "util/utf8.h"

namespace vostrel::doc {

std::string doc_markdown_to_text(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  size_t pos = 0;
  while (pos < markdown.size()) {
    size_t lf = markdown.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? markdown.size() : lf;
    std::string_view line = markdown.substr(pos, end - pos);
    // Only a carriage return that belongs to a CRLF pair is dropped here.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = lf == std::string_view::npos ? markdown.size() : lf + 1;

    const std::string_view t = utf8::trim_start(line);
    if (utf8::trim_end(t) == "---") continue;
    size_t n = 0;
    while (n < t.size() && t[n] == '#') ++n;
    // "## Title" becomes "Title"; "#tag" and seven marks in a row are no headings and stay as
    // written.
    if (n >= 1 && n <= 6 && (n == t.size() || t[n] == ' ')) {
      out.append(utf8::trim_start(t.substr(n)));
    } else {
      out.append(line);
    }
    out.push_back('\n');
  }
  // Removes the line feed added after the last line, along with trailing blank lines.
  out.resize(utf8::trim_end(out).size());
  return out;
}

DocResult<ExtractedText> Word97Extractor::extract(std::string_view bytes, std::string_view) const {
  std::optional<Result<WordText>> read = engine::guarded_call([&] { return read_word_document(bytes); });
  // An empty optional means the call itself broke down, so it must be ruled out before the inner
  // result is touched.
  if (!read) {
    return unexpected(DocumentError::native_parser_error(std::string(kReaderTag) + " panic (malformed doc)"));
  }
  if (!read->ok()) {
    return unexpected(DocumentError::native_parser_error(std::string(kReaderTag) + ": " + read->error().message()));
  }
  const WordText& text = **read;
  std::string markdown(utf8::trim(text.body));
  for (const std::string& further : text.further) {
    const std::string_view t = utf8::trim(further);
    if (t.empty()) continue;
    // No separator goes before the first text: an empty body with "A", "" and "B" gives "A\n\nB".
    if (!markdown.empty()) markdown.append("\n\n");
    markdown.append(t);
  }
  if (utf8::is_blank(markdown)) return doc_error(DocumentError::Kind::kNoTextLayer);
  ExtractedText out;
  // Must come before the move below, which gives `markdown` away.
  out.text = doc_markdown_to_text(markdown);
  out.markdown = std::move(markdown);
  return out;
}

DocResult<ExtractedText> Word97Extractor::extract_plain(std::string_view bytes, std::string_view file_name) const {
  return extract(bytes, file_name);
}

DocResult<Document> Word97Extractor::extract_structured(std::string_view bytes, std::string_view file_name,
                                                        const ExtractOptions& options) const {
  VOSTREL_ASSIGN_OR_RETURN(ExtractedText text, extract(bytes, file_name));
  return document_from_text(std::move(text), options.limits.max_output_bytes);
}

}  // namespace vostrel::doc
