/*
 * Reads a DOCX package into plain text and Markdown at once. `DocumentWalk` passes over the events
 * of the main document part a single time, with flags that tell which paragraph, run, property
 * block or cell is open, and appends each finished paragraph or outermost table to both outputs.
 * Footnotes, endnotes, headers and footers follow as plain lines, and both outputs are normalized
 * at the end. Heading styles come through a callback on the package, and a failure there is
 * checked after the walk.
 */
#include "extractor/docx/docx_text.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "container/xml/reader.h"
#include "extractor/ooxml/body_reader.h"
#include "extractor/ooxml/heading_styles.h"
#include "extractor/ooxml/office_xml.h"
#include "extractor/ooxml/relationships.h"
#include "util/checked_math.h"
#include "util/utf8.h"

namespace vostrel::docx {
namespace {

using Kind = DocumentError::Kind;
using xml::EventKind;

// The raw value of the first attribute named val (any prefix), or none.
std::optional<std::string_view> val_attribute(const xml::Event& ev) {
  auto it = ev.attributes(false);
  // An attribute that does not parse is passed over, so a later val still counts.
  while (auto item = it.next()) {
    if (item->ok() && xml::local_name((*item)->key) == "val") return (*item)->value;
  }
  return std::nullopt;
}

// An OOXML on/off property: on without a value; "0", "false" and "off" are off.
bool on_off(const xml::Event& ev) {
  // `<w:b/>` and `<w:b w:val="1"/>` are on, `<w:b w:val="0"/>` is off; an unknown value counts as
  // on.
  const std::optional<std::string_view> v = val_attribute(ev);
  return !v || (*v != "0" && *v != "false" && *v != "off");
}

// Line breaks become spaces, because a cell must fit on one line of the Markdown table.
void append_trimmed_cell_text(std::string& out, std::string_view text) {
  for (char c : utf8::trim(text)) out.push_back(c == '\n' ? ' ' : c);
}

// A table cell of the plain reading and the grid columns it spans.
struct PlainCell {
  std::string text;
  uint64_t span = 1;
};

// What a text box saves of the paragraph around it.
struct SavedState {
  // The table state is not part of this: a text box inside a cell still adds its paragraphs to
  // that cell.
  std::string para_text, para_md, run_text;
  std::optional<uint8_t> heading;
  bool in_para, in_ppr, in_run, in_rpr, bold, italic;
};

class DocumentWalk {
 public:
  // The styles are held by reference and must outlive the walk.
  explicit DocumentWalk(ooxml::HeadingStyles& styles) : styles_(styles) {}
  DocResult<void> run(std::string_view text);
  std::string text;
  std::string markdown;

 private:
  void start(const xml::Event& ev, std::string_view local);
  void empty(const xml::Event& ev, std::string_view local);
  // pStyle, b and i, which act alike in their start and empty forms.
  bool property(const xml::Event& ev, std::string_view local);
  // Can fail because the end of an outermost table renders it, and that is subject to a size
  // limit.
  DocResult<void> end(std::string_view local);
  void flush_paragraph();
  DocResult<void> render_table();

  ooxml::HeadingStyles& styles_;
  std::string para_text_, para_md_, run_text_;
  bool in_para_ = false, in_ppr_ = false, in_run_ = false, in_rpr_ = false, collecting_ = false;
  bool bold_ = false, italic_ = false;
  std::optional<uint8_t> heading_;
  // Only depth 1 builds rows. `in_cell_` stays true through nested tables, so their paragraphs end
  // up in the text of the outer cell.
  uint64_t table_depth_ = 0;
  bool in_cell_ = false;
  std::string cell_text_;
  // The grid of the outermost table: declared columns (0 when none), the
  // next column of the current row and the open cell's w:gridSpan.
  uint64_t grid_columns_ = 0, row_column_ = 0;
  uint32_t cell_span_ = 1;
  std::vector<PlainCell> row_;
  std::vector<std::vector<PlainCell>> rows_;
  std::vector<SavedState> saved_;
};

DocResult<void> DocumentWalk::run(std::string_view source) {
  xml::Reader reader(source);
  for (;;) {
    auto next = reader.next();
    if (!next.ok()) {
      return unexpected(DocumentError::native_parser_error(
          "xml parse error at " + std::to_string(next.error().position) + ": " + next.error().message));
    }
    const xml::Event& ev = *next;
    switch (ev.kind) {
      case EventKind::kEof:
        flush_paragraph();
        return {};
      case EventKind::kStart:
        start(ev, xml::local_name(ev.name()));
        break;
      case EventKind::kEmpty:
        empty(ev, xml::local_name(ev.name()));
        break;
      case EventKind::kEnd:
        VOSTREL_TRY(end(xml::local_name(ev.name())));
        break;
      case EventKind::kText:
      case EventKind::kCData:
        // Text is taken raw: references arrive as events of their own and are resolved below, and
        // one that cannot be resolved adds nothing.
        if (collecting_) run_text_.append(ev.raw);
        break;
      case EventKind::kGeneralRef:
        if (collecting_) {
          if (auto c = xml::resolve_reference(ev.raw)) run_text_.append(*c);
        }
        break;
      default:
        break;
    }
  }
}

void DocumentWalk::start(const xml::Event& ev, std::string_view local) {
  if (local == "p") {
    para_text_.clear();
    para_md_.clear();
    heading_.reset();
    in_para_ = true;
  } else if (local == "r") {
    if (in_para_) {
      run_text_.clear();
      bold_ = italic_ = false;
      in_run_ = true;
    }
  } else if (local == "t") {
    // Only `t` inside a run collects text, so the content of elements such as `instrText` stays
    // out.
    if (in_run_) collecting_ = true;
  } else if (local == "pPr") {
    if (in_para_) in_ppr_ = true;
  } else if (local == "rPr") {
    // The `rPr` inside a `pPr` formats the paragraph mark. No run is open there, so its bold and
    // italic do not count.
    if (in_run_) in_rpr_ = true;
  } else if (local == "tbl") {
    if (table_depth_ > 0) {
      ++table_depth_;
    } else {
      // Text still held goes out first, so that it stays ahead of the table.
      flush_paragraph();
      rows_.clear();
      grid_columns_ = 0;
      table_depth_ = 1;
      heading_.reset();
    }
  } else if (local == "tr") {
    if (table_depth_ == 1) {
      row_.clear();
      row_column_ = 0;
    }
  } else if (local == "tc") {
    if (table_depth_ == 1) {
      cell_text_.clear();
      cell_span_ = 1;
      in_cell_ = true;
    }
  } else if (local == "txbxContent") {
    // A text box sits inside a run of another paragraph, so the state of that paragraph is put on
    // a stack and the box starts clean. Outside tables, the paragraphs of the box are therefore
    // written before the paragraph that holds it.
    saved_.push_back({std::move(para_text_), std::move(para_md_), std::move(run_text_), heading_, in_para_, in_ppr_,
                      in_run_, in_rpr_, bold_, italic_});
    para_text_.clear();
    para_md_.clear();
    run_text_.clear();
    heading_.reset();
    in_para_ = in_ppr_ = in_run_ = in_rpr_ = bold_ = italic_ = false;
  } else {
    property(ev, local);
  }
}

// Returns whether the name was one of its own, even if the element was ignored for its place, so
// `empty` knows when to go on to breaks and tabs.
bool DocumentWalk::property(const xml::Event& ev, std::string_view local) {
  if (local == "pStyle") {
    if (in_ppr_) {
      if (std::optional<std::string_view> v = val_attribute(ev)) heading_ = styles_.level(*v);
    }
  } else if (local == "b") {
    if (in_rpr_) bold_ = on_off(ev);
  } else if (local == "i") {
    if (in_rpr_) italic_ = on_off(ev);
  } else if (local == "gridSpan") {
    if (table_depth_ == 1 && in_cell_) {
      const std::optional<std::string_view> v = val_attribute(ev);
      cell_span_ = ooxml::parse_span(v ? std::optional<std::string>(*v) : std::nullopt);
    }
  } else if (local == "gridCol") {
    // Columns declared by a nested table are not counted, since that table has a greater depth and
    // lies inside a cell.
    if (table_depth_ == 1 && !in_cell_) grid_columns_ = saturating_add(grid_columns_, 1);
  } else {
    return false;
  }
  return true;
}

void DocumentWalk::empty(const xml::Event& ev, std::string_view local) {
  if (property(ev, local)) return;
  if (local == "br") {
    if (in_run_) {
      run_text_.push_back('\n');
    } else if (in_para_) {
      para_text_.push_back('\n');
      para_md_.push_back('\n');
    }
  } else if (local == "tab") {
    // A `tab` in paragraph properties defines a tab stop and is no character; no run is open
    // there, so it adds nothing.
    if (in_run_) run_text_.push_back('\t');
  }
}

DocResult<void> DocumentWalk::end(std::string_view local) {
  if (local == "t") {
    collecting_ = false;
  } else if (local == "r") {
    if (!run_text_.empty()) {
      para_text_.append(run_text_);
      // The marks wrap the whole run and go to the Markdown only: a run "x" that is bold and
      // italic gives "***x***" there and "x" in the text.
      const std::string_view mark = bold_ && italic_ ? "***" : bold_ ? "**" : italic_ ? "*" : "";
      para_md_.append(mark).append(run_text_).append(mark);
    }
    run_text_.clear();
    bold_ = italic_ = false;
    in_run_ = false;
  } else if (local == "p") {
    if (in_cell_) {
      if (!para_text_.empty()) {
        // The paragraphs of one cell are joined by a space.
        if (!cell_text_.empty()) cell_text_.push_back(' ');
        cell_text_.append(utf8::trim(para_text_));
      }
    } else if (table_depth_ == 0) {
      flush_paragraph();
    }
    // `flush_paragraph` returns early on blank text and leaves it in place, so the buffers are
    // cleared here in every case.
    para_text_.clear();
    para_md_.clear();
    in_para_ = false;
  } else if (local == "pPr") {
    in_ppr_ = false;
  } else if (local == "rPr") {
    in_rpr_ = false;
  } else if (local == "tc") {
    if (table_depth_ == 1) {
      PlainCell cell;
      append_trimmed_cell_text(cell.text, cell_text_);
      // The same clamp as the structured reading.
      cell.span = std::clamp<uint64_t>(cell_span_, 1, ooxml::kMaxCellSpan);
      // Keeps a row inside the declared grid: with 4 columns and 3 already taken, a span of 3 is
      // cut to 1. A cell past the grid counts as one column.
      if (grid_columns_ > 0)
        cell.span = row_column_ < grid_columns_ ? std::min(cell.span, grid_columns_ - row_column_) : 1;
      row_column_ = saturating_add(row_column_, cell.span);
      row_.push_back(std::move(cell));
      in_cell_ = false;
    }
  } else if (local == "tr") {
    if (table_depth_ == 1) {
      rows_.push_back(std::move(row_));
      row_.clear();
    }
  } else if (local == "tbl") {
    if (table_depth_ == 1 && !rows_.empty()) {
      // Must run before the depth drops and the rows are cleared.
      VOSTREL_TRY(render_table());
      rows_.clear();
    }
    // The test keeps an unmatched end tag from wrapping the unsigned depth.
    if (table_depth_ > 0) --table_depth_;
  } else if (local == "txbxContent") {
    if (!saved_.empty()) {
      // `s` refers into the stack, so the entry is popped only after everything has been moved out
      // of it.
      SavedState& s = saved_.back();
      para_text_ = std::move(s.para_text);
      para_md_ = std::move(s.para_md);
      run_text_ = std::move(s.run_text);
      heading_ = s.heading;
      in_para_ = s.in_para;
      in_ppr_ = s.in_ppr;
      in_run_ = s.in_run;
      in_rpr_ = s.in_rpr;
      bold_ = s.bold;
      italic_ = s.italic;
      saved_.pop_back();
    }
  }
  return {};
}

// Writes the held paragraph to both outputs, or nothing if it is blank.
void DocumentWalk::flush_paragraph() {
  const std::string_view p = utf8::trim(para_text_);
  const std::string_view m = utf8::trim(para_md_);
  if (p.empty() && m.empty()) return;
  if (!text.empty()) text.push_back('\n');
  text.append(p);
  if (heading_) {
    if (!markdown.empty()) markdown.append("\n\n");
    // A heading takes the plain text, without emphasis marks: level 2 and "Intro" give "## Intro".
    // Its line break and the one put before the next paragraph together make a blank line.
    markdown.append(*heading_, '#').append(" ").append(p).append("\n");
  } else {
    if (!markdown.empty()) markdown.push_back('\n');
    markdown.append(m);
  }
  para_text_.clear();
  para_md_.clear();
}

DocResult<void> DocumentWalk::render_table() {
  // A spanning cell is followed by an empty cell on each column it covers.
  uint64_t columns = 0;
  for (const auto& row : rows_) {
    uint64_t width = 0;
    // A row is as wide as the sum of its spans, so spans of 2 and 1 make three columns.
    for (const PlainCell& cell : row) width = saturating_add(width, cell.span);
    columns = std::max(columns, width);
  }
  if (columns == 0) return {};
  // An empty cell takes three bytes, so 10 columns and 4 rows plus the rule line count as 3 * 10 *
  // 5 = 150 bytes on top of the Markdown so far. The sums saturate, so a huge table ends above the
  // limit instead of wrapping below it. The check comes before either output is touched.
  const uint64_t need = saturating_add(markdown.size(), saturating_mul(saturating_mul(3, columns),
                                                                       saturating_add(rows_.size(), 1)));
  if (need > kMaxTableMarkdownBytes) return doc_error(Kind::kSizeLimitExceeded);
  for (const auto& row : rows_) {
    if (!text.empty()) text.push_back('\n');
    bool first = true;
    for (const PlainCell& cell : row) {
      // Empty cells leave no tab: the cells "a", "" and "b" give "a", one tab and "b".
      if (cell.text.empty()) continue;
      if (!first) text.push_back('\t');
      text.append(cell.text);
      first = false;
    }
  }
  if (!markdown.empty()) markdown.append("\n\n");
  for (size_t r = 0; r < rows_.size(); ++r) {
    markdown.push_back('|');
    uint64_t c = 0;
    for (const PlainCell& cell : rows_[r]) {
      markdown.push_back(' ');
      for (char ch : cell.text) {
        if (ch == '|') markdown.push_back('\\');
        markdown.push_back(ch);
      }
      markdown.append(" |");
      // A cell "x" with a span of 3 becomes "| x |  |  |".
      for (uint64_t k = 1; k < cell.span; ++k) markdown.append("  |");
      c += cell.span;
    }
    // Short rows are filled up to the widest one.
    for (; c < columns; ++c) markdown.append("  |");
    markdown.push_back('\n');
    if (r == 0) {
      markdown.push_back('|');
      for (size_t c = 0; c < columns; ++c) markdown.append(" --- |");
      markdown.push_back('\n');
    }
  }
  return {};
}

}  // namespace

DocResult<ExtractedText> extract_docx_text(std::string_view bytes, uint64_t read_budget, BodyPart body) {
  VOSTREL_ASSIGN_OR_RETURN(ooxml::OoxmlPackage package, ooxml::open_ooxml_package(bytes, read_budget));
  std::optional<Metadata> metadata;
  VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> core, ooxml::read_optional_part(package, "docProps/core.xml"));
  if (core) metadata = ooxml::parse_core_properties(*core);

  // The callback captures `package` by reference, so the package must outlive `styles`.
  ooxml::HeadingStyles styles([&package] { return ooxml::read_optional_part(package, "word/styles.xml"); });
  DocumentWalk walk(styles);
  {
    // The inner scope releases the XML of the main document before the other parts are read.
    std::string document;
    if (body == BodyPart::kOptional) {
      VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> part,
                               ooxml::read_optional_part(package, "word/document.xml"));
      if (part) document = std::move(*part);
    } else {
      VOSTREL_ASSIGN_OR_RETURN(document, ooxml::read_required_part(package, "word/document.xml"));
    }
    if (!document.empty()) {
      // Has to come before the walk, which does not know `AlternateContent` and would take the
      // text of every branch.
      VOSTREL_ASSIGN_OR_RETURN(document, ooxml::resolve_alternate_content(std::move(document)));
      VOSTREL_TRY(walk.run(document));
      // `level` returns just a level, so a failed read of the styles part during the walk surfaces
      // only here.
      if (styles.load_error()) return unexpected(*styles.load_error());
    }
  }

  std::vector<std::string> further = {"word/footnotes.xml", "word/endnotes.xml"};
  for (std::string& name : ooxml::list_xml_parts(package, "word/header")) further.push_back(std::move(name));
  for (std::string& name : ooxml::list_xml_parts(package, "word/footer")) further.push_back(std::move(name));
  for (const std::string& name : further) {
    VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> part, ooxml::read_optional_part(package, name));
    if (!part) continue;
    auto part_text = ooxml::xml_part_text(std::move(*part));
    // A part that cannot be turned into text is skipped, whereas a failure to read it from the
    // package ends the extraction.
    if (!part_text.ok()) continue;
    const std::string normalized = ooxml::normalize_text_lines(*part_text);
    if (normalized.empty()) continue;
    walk.text.append("\n").append(normalized);
    walk.markdown.append("\n").append(normalized);
  }

  ExtractedText out;
  out.text = ooxml::normalize_text_lines(walk.text);
  // Tested after normalizing, so a document whose text normalizes to nothing is reported as having
  // no text.
  if (out.text.empty()) return doc_error(Kind::kNoTextLayer);
  out.markdown = ooxml::normalize_text_lines(walk.markdown);
  out.metadata = std::move(metadata);
  return out;
}

}  // namespace vostrel::docx
