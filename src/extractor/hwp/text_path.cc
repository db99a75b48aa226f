/*
 * Turns HWP bytes into plain text, Markdown and metadata by one of two routes. An HWPX package
 * with a nested table goes through the structured extraction first. Other input, and a package
 * whose structured extraction fails, goes through the reader: private-use characters are mapped,
 * the size of the tables is estimated, and the renderer runs under the same limit.
 * extract_hwp_text wraps both routes in a guard, so that a crash comes back as an error.
 */
#include "extractor/hwp/text_path.h"

#include "engine/guard.h"
#include "extractor/hwp/font_sizes.h"
#include "extractor/hwp/hwpx_package.h"
#include "extractor/hwp/metadata_fields.h"
#include "extractor/hwp/pua.h"
#include "extractor/hwp/reader.h"
#include "extractor/hwp/structured.h"
#include "util/checked_math.h"
#include "util/utf8.h"

namespace vostrel::hwp {

namespace {

constexpr std::string_view kCompoundPrefix = "\xD0\xCF\x11\xE0";
constexpr uint64_t kRowsFactor = 2;
constexpr uint64_t kTableOverhead = 48;

DocResult<ExtractedText> extract_unguarded(std::string_view bytes) {
  // Compound files skip the nested-table probe, which concerns HWPX packages only.
  if (!bytes.starts_with(kCompoundPrefix) && hwpx_has_nested_table(bytes)) {
    auto doc = extract_hwp_structured(bytes, {}, ExtractOptions{});
    // A failure here is not returned: control falls through to the reader, whose own result or
    // error then decides.
    if (doc.ok()) {
      if (utf8::is_blank(doc->plain_text) && utf8::is_blank(doc->markdown))
        return doc_error(DocumentError::Kind::kNoTextLayer);
      return ExtractedText{std::move(doc->plain_text), std::move(doc->markdown), std::move(doc->metadata)};
    }
  }
  auto parsed = parse_document(bytes, true, ParseLimits{});
  if (!parsed.ok()) {
    if (parsed.error().kind == ReaderErrorKind::kLimit) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
    return unexpected(DocumentError::native_parser_error(std::string(kReaderName) + ": " + parsed.error().display()));
  }
  ReaderDocument& reader = *parsed;
  // The result carries no image data, so the resources are released before rendering.
  reader.resources.clear();
  map_pua_in_sections(reader.sections);
  // Taken after the mapping, so that the plain text and the Markdown agree on the mapped
  // characters.
  std::string plain = reader_plain_text(reader.sections);
  // Checked before rendering, so that a small table with huge spans is refused before its Markdown
  // is built.
  if (table_markdown_estimate(reader.sections) > kTextPathLimit)
    return doc_error(DocumentError::Kind::kSizeLimitExceeded);
  const bool body_size_unique = normalize_paragraph_sizes(reader);
  std::optional<std::string> markdown = render_reader_markdown(reader, text_path_settings(body_size_unique),
                                                               kTextPathLimit);
  if (!markdown) return doc_error(DocumentError::Kind::kSizeLimitExceeded);

  ExtractedText out;
  out.text = std::string(utf8::trim(plain));
  out.markdown = std::string(utf8::trim(*markdown));
  if (out.text.empty() && out.markdown.empty()) return doc_error(DocumentError::Kind::kNoTextLayer);
  // Empty Markdown falls back to the text. The reverse is not done, so the text can be empty while
  // the Markdown is not.
  if (out.markdown.empty()) out.markdown = out.text;
  out.metadata = metadata_from_fields(reader.title, reader.author, reader.created);
  return out;
}

}  // namespace

// A table of 10 rows whose widest row spans 3 columns counts 3 * (2 * 10 + 48) = 204. The sum
// stops once it passes the limit, so a result above the limit is partial and only fit for that
// comparison.
uint64_t table_markdown_estimate(const std::vector<Section>& sections) {
  uint64_t total = 0;
  for (const Section& section : sections) {
    for (const ContentBlock& block : section.blocks) {
      if (!block.is_table()) continue;
      const Table& table = block.table();
      uint64_t width = 0;
      for (const auto& row : table.rows) {
        uint64_t w = 0;
        for (const Cell& cell : row) w = saturating_add(w, cell.col_span);
        width = std::max(width, w);
      }
      total = saturating_add(
          total,
          saturating_mul(width, saturating_add(saturating_mul(kRowsFactor, table.rows.size()),
                                               kTableOverhead)));
      if (total > kTextPathLimit) return total;
    }
  }
  return total;
}

RenderSettings text_path_settings(bool body_size_unique) {
  RenderSettings s;
  s.image_prefix = "assets/";
  s.front_matter = false;
  s.section_markers = false;
  s.headings = true;
  s.heading.max_chars = 80;
  s.heading.min_chars = 2;
  s.heading.size_ratio = 1.15f;
  s.heading.max_size_levels = 4;
  s.heading.max_lines = 2;
  s.heading.first_size_level = 1;
  s.heading.min_size_paragraphs = 1;
  s.heading.use_paragraph_levels = true;
  s.heading.skip_numeric = true;
  // Font sizes count towards headings only when normalize_paragraph_sizes returned true; paragraph
  // levels are used either way.
  s.heading.use_font_sizes = body_size_unique;
  s.bullet = '-';
  s.empty_cell_text.reset();
  s.blank_lines = 1;
  s.kept_empty_paragraphs = 0;
  s.image_size_hints = 0;
  s.table_header_rows = 1;
  s.escape_text = 1;
  s.footnote_references = 1;
  s.list_indent = 4;
  return s;
}

std::string reader_plain_text(const std::vector<Section>& sections) {
  std::string out;
  bool first = true;
  auto add = [&](const std::string& part) {
    // A flag and not out.empty(), because an empty first paragraph still takes up a line.
    if (!first) out += '\n';
    first = false;
    out += part;
  };
  for (const Section& section : sections) {
    for (const ContentBlock& block : section.blocks) {
      if (!block.is_table()) {
        add(paragraph_text(block.paragraph()));
        continue;
      }
      for (const auto& row : block.table().rows)
        for (const Cell& cell : row) add(cell_text(cell));
    }
  }
  return out;
}

DocResult<ExtractedText> extract_hwp_text(std::string_view bytes) {
  auto result = engine::guarded_call([&] { return extract_unguarded(bytes); });
  if (!result) return unexpected(DocumentError::native_parser_error(std::string(kReaderName) + " panic"));
  return std::move(*result);
}

}  // namespace vostrel::hwp
