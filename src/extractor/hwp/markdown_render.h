#pragma once
// The HWP reader's own Markdown: sections in order, paragraphs as text or
// headings, list items, pipe tables laid out on their grid, images linked
// under a prefix, footnotes as references with their texts at the end.
// Header and footer paragraphs are not rendered.

#include <cstdint>
#include <optional>
#include <string>

#include "extractor/hwp/model.h"

namespace vostrel::hwp {

// Which paragraphs become headings. A paragraph's own level (outline
// paragraphs) counts first; with font sizes on, short paragraphs set clearly
// larger than the body text become headings too.
struct HeadingSettings {
  // Paragraphs longer than this (characters, trimmed) are never size headings.
  uint32_t max_chars = 80;
  // Nor are shorter ones.
  uint32_t min_chars = 2;
  // A heading size is at least this many times the body size.
  float size_ratio = 1.15f;
  // Distinct heading sizes mapped to their own levels; smaller ones share the last.
  uint8_t max_size_levels = 4;
  // Paragraphs of more lines than this are body text.
  uint8_t max_lines = 2;
  // The level of the largest heading size.
  uint8_t first_size_level = 1;
  // A size must head at least this many paragraphs to count.
  uint8_t min_size_paragraphs = 1;
  // Outline paragraphs keep their own level.
  bool use_paragraph_levels = true;
  // Text of digits, punctuation and blanks only is never a size heading.
  bool skip_numeric = true;
  // Gather font-size statistics at all; off leaves only paragraph levels.
  bool use_font_sizes = false;
};

struct RenderSettings {
  // Image links point under this prefix.
  std::string image_prefix = "assets/";
  // Title and author as a front-matter block at the head.
  bool front_matter = false;
  // An HTML comment naming each section before its blocks.
  bool section_markers = false;
  bool headings = true;
  HeadingSettings heading;
  // The marker of bullet list items.
  char bullet = '-';
  // What a table position covered by a span, or an empty cell, shows.
  std::optional<std::string> empty_cell_text;
  // Blank lines between blocks.
  uint8_t blank_lines = 1;
  // Empty paragraphs kept in a row (0: none are rendered).
  uint8_t kept_empty_paragraphs = 0;
  // Width and height hints on image links (0: none).
  uint8_t image_size_hints = 0;
  // Table rows set above the separator line.
  uint8_t table_header_rows = 1;
  // Markdown punctuation in text is backslash-escaped (0: left as it is).
  uint8_t escape_text = 1;
  // Footnotes as [^n] references with definitions at the end (0: inline).
  uint8_t footnote_references = 1;
  // Spaces of indentation per list level.
  uint8_t list_indent = 4;
};

// The document's Markdown, or none when it would pass `max_bytes`.
std::optional<std::string> render_reader_markdown(const ReaderDocument& doc, const RenderSettings& settings,
                                                  uint64_t max_bytes);

}  // namespace vostrel::hwp
