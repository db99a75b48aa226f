/*
 * Builds the structured document of a presentation: one unit per slide with blocks, notes and a
 * design record, plus a design record for the whole deck. The presentation part is read first for
 * the slide and master lists and the slide size, then the layout catalog and theme, and then each
 * slide in list order. A slide passes through parsing, layout and master lookup, the shape walk,
 * title choice, block output and notes. Budgets and counters live in the reader and run across
 * slides, so the limits hold for the whole document. The first error ends the extraction.
 */
#include "extractor/pptx/structured_pptx.h"

#include <array>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "document/markdown.h"
#include "extractor/ooxml/body_reader.h"
#include "extractor/ooxml/office_xml.h"
#include "extractor/ooxml/relationships.h"
#include "extractor/pptx/layouts.h"
#include "extractor/pptx/notes.h"
#include "extractor/pptx/part_tree.h"
#include "extractor/pptx/shape_blocks.h"
#include "extractor/pptx/shape_tree.h"
#include "extractor/pptx/style.h"
#include "extractor/pptx/theme.h"
#include "extractor/pptx/title.h"
#include "util/checked_math.h"

namespace vostrel::pptx {
namespace {

using Kind = DocumentError::Kind;

constexpr std::string_view kPresentationPart = "ppt/presentation.xml";
// Layout and master texts may be parsed again whenever consecutive slides
// change layout; all such parses together may take this many times the
// document's expansion limit.
constexpr uint64_t kRelatedPartParseFactor = 4;

// Millimetres to one decimal, ties to the even tenth.
json::Value tenths_of_mm(int64_t emu) {
  // One millimetre is 36000 EMU: 9144000 gives 254.0 and 12192000 gives 338.7.
  const double mm = std::nearbyint(static_cast<double>(emu) / 36000.0 * 10.0) / 10.0;
  if (!std::isfinite(mm)) return nullptr;
  return mm;
}

json::Value shape_counts(const std::vector<const ShapeRecord*>& shapes) {
  // Starts at zero for every kind, so each record has the same keys even when a kind does not
  // occur. Children are not descended into, so groups must be flattened beforehand.
  std::array<uint64_t, kShapeKindCount> counts{};
  for (const ShapeRecord* s : shapes) ++counts[static_cast<size_t>(s->kind)];
  json::Value::Object out;
  for (size_t k = 0; k < kShapeKindCount; ++k) out.emplace(shape_kind_name(static_cast<ShapeKind>(k)), counts[k]);
  return out;
}

// The state of one extraction; everything lives for one call.
class PresentationReader {
 public:
  // Archive, document and options are kept by reference and must outlive the reader. The
  // saturating product keeps a very large expansion limit from wrapping round to a small parse
  // budget.
  PresentationReader(const zip::Archive& archive, Document& document, const ExtractOptions& options)
      : archive_(archive),
        doc_(document),
        options_(options),
        limits_(options.limits),
        read_budget_(options.limits.max_expanded_bytes),
        parse_budget_(saturating_mul(kRelatedPartParseFactor, options.limits.max_expanded_bytes)) {}

  // Meant for one call per reader: it appends to the document, and the running totals are not
  // reset.
  DocResult<void> run();

 private:
  DocResult<void> read_slide(const std::string& slide, uint64_t number);

  const zip::Archive& archive_;
  Document& doc_;
  const ExtractOptions& options_;
  const Limits& limits_;
  uint64_t read_budget_;
  const uint64_t parse_budget_;

  int64_t width_emu_ = 0, height_emu_ = 0;
  json::Value slide_size_;
  LayoutCatalog catalog_;
  ooxml::ImageResults image_results_;
  std::unordered_set<std::string> notes_seen_;
  // Two caches, because a slide needs its layout and master trees at the same time; with one,
  // loading the master would drop the layout tree still in use.
  RelatedPartCache layout_cache_, master_cache_;
  uint64_t design_bytes_ = 0;
  uint64_t block_total_ = 0;
  // Layout and master parses both add to this total, which is held against parse_budget_.
  uint64_t parsed_bytes_ = 0;
  uint64_t shape_count_ = 0;
  uint64_t table_cells_ = 0;
};

DocResult<void> PresentationReader::run() {
  doc_.capabilities.push_back("slides");
  doc_.capabilities.push_back("design");

  VOSTREL_ASSIGN_OR_RETURN(std::string text, ooxml::read_xml_part(archive_, kPresentationPart, read_budget_));
  VOSTREL_ASSIGN_OR_RETURN(const PartTree presentation, parse_part_tree(std::move(text), limits_.max_output_bytes));
  VOSTREL_ASSIGN_OR_RETURN(const ooxml::RelationshipMap rels,
                           ooxml::read_relationships(archive_, kPresentationPart, read_budget_));
  VOSTREL_ASSIGN_OR_RETURN(const std::vector<std::string> slides,
                           read_id_list(presentation, "sldId", rels, limits_.max_blocks));
  VOSTREL_ASSIGN_OR_RETURN(const std::vector<std::string> masters,
                           read_id_list(presentation, "sldMasterId", rels, limits_.max_blocks));

  // Without a sldSz both sizes stay 0, and the reading order then falls back to its smallest row
  // tolerance.
  if (std::optional<NodeId> size = first_descendant_by_local_name(presentation, 0, "sldSz")) {
    VOSTREL_ASSIGN_OR_RETURN(width_emu_, attribute_as_i64(presentation, *size, "cx"));
    VOSTREL_ASSIGN_OR_RETURN(height_emu_, attribute_as_i64(presentation, *size, "cy"));
  }
  slide_size_ = slide_size_record(width_emu_, height_emu_);

  // read_slide looks up layout texts, layout masters and master texts in the catalog, so it must
  // be filled before the first slide.
  VOSTREL_TRY(build_layout_catalog(archive_, masters, options_, read_budget_, design_bytes_, catalog_));
  const std::optional<std::string> first_master =
      masters.empty() ? std::nullopt : std::optional<std::string>(masters.front());
  VOSTREL_ASSIGN_OR_RETURN(json::Value theme,
                           extract_theme(archive_, first_master, read_budget_, limits_.max_output_bytes));
  VOSTREL_TRY(load_slide_layouts(archive_, slides, read_budget_, catalog_));

  uint64_t number = 0;
  // Numbers start at 1, so the first unit is "slide-1".
  for (const std::string& slide : slides) VOSTREL_TRY(read_slide(slide, ++number));

  json::Value::Array layouts;
  layouts.reserve(catalog_.layouts.size());
  // The names are moved out of the catalog, so this must come after the last read_slide, which
  // still passes the catalog on.
  for (std::string& name : catalog_.layouts) layouts.emplace_back(std::move(name));
  json::Value::Object design;
  design.emplace("slide_size", slide_size_);
  design.emplace("slide_count", static_cast<uint64_t>(doc_.units.size()));
  design.emplace("theme", std::move(theme));
  design.emplace("layouts", std::move(layouts));
  design.emplace("layout_usage", count_map_json(catalog_.layout_usage));
  doc_.design = json::Value(std::move(design));
  render_markdown(doc_);
  return {};
}

DocResult<void> PresentationReader::read_slide(const std::string& slide, uint64_t number) {
  VOSTREL_ASSIGN_OR_RETURN(const ooxml::RelationshipMap rels, ooxml::read_relationships(archive_, slide, read_budget_));
  VOSTREL_ASSIGN_OR_RETURN(std::string text, ooxml::read_xml_part(archive_, slide, read_budget_));
  VOSTREL_ASSIGN_OR_RETURN(const PartTree tree, parse_part_tree(std::move(text), limits_.max_output_bytes));

  std::optional<std::string> layout;
  if (const ooxml::Relationship* rel = find_relationship_by_type(rels, "slideLayout")) layout = rel->target;
  VOSTREL_ASSIGN_OR_RETURN(const PartTree* layout_tree,
                           load_related_part(layout_cache_, layout, catalog_.layout_texts, parsed_bytes_,
                                             parse_budget_, limits_.max_output_bytes));
  VOSTREL_ASSIGN_OR_RETURN(std::string layout_name, slide_layout_name(catalog_, layout, layout_tree));
  // Each slide writes its layout name into its own record, so a name used by ten slides is charged
  // ten times.
  design_bytes_ = saturating_add(design_bytes_, layout_name.size());
  if (design_bytes_ > limits_.max_output_bytes) return doc_error(Kind::kSizeLimitExceeded);
  ++catalog_.layout_usage[layout_name];

  std::optional<std::string> master;
  // The master is found through the layout. A slide without a layout has neither tree, and
  // placeholder values it does not state become 0.
  if (layout) {
    if (auto it = catalog_.layout_masters.find(*layout); it != catalog_.layout_masters.end()) master = it->second;
  }
  VOSTREL_ASSIGN_OR_RETURN(const PartTree* master_tree,
                           load_related_part(master_cache_, master, catalog_.master_texts, parsed_bytes_,
                                             parse_budget_, limits_.max_output_bytes));

  const std::optional<NodeId> sp_tree = first_descendant_by_local_name(tree, 0, "spTree");
  std::vector<ShapeRecord> shapes;
  if (sp_tree) {
    VOSTREL_ASSIGN_OR_RETURN(shapes, walk_shape_tree(tree, *sp_tree, {}, layout_tree, master_tree,
                                                     limits_.max_blocks, shape_count_));
  }
  const std::optional<TitleChoice> title = select_slide_title(shapes, height_emu_);

  std::vector<Block> blocks;
  if (title) {
    // The title leads the slide wherever its shape stands. Its node is handed to emit_shape_blocks
    // below so that the text does not appear twice.
    Block heading("paragraph", join_lines(title->shape->text));
    heading.heading_level = 1;
    blocks.push_back(std::move(heading));
  }
  const ooxml::BodyContext body{rels,    archive_, doc_, image_results_, options_, table_cells_,
                                read_budget_};
  if (sp_tree) {
    const std::optional<NodeId> title_node = title ? std::optional<NodeId>(title->shape->node) : std::nullopt;
    VOSTREL_TRY(emit_shape_blocks(tree, shapes, title_node, height_emu_, body, blocks));
  } else {
    // With no shape tree there are no records, so the whole slide text goes to the body reader.
    VOSTREL_ASSIGN_OR_RETURN(blocks, ooxml::read_body_blocks(std::string(tree.text()), body));
  }

  std::vector<const ShapeRecord*> flat;
  flatten_shapes(shapes, flat);
  json::Value title_value = title ? title_design(width_emu_, height_emu_, *title) : json::Value();
  // Must be taken before the blocks move into the unit. Notes are not part of the count.
  const uint64_t char_count = count_visible_chars(blocks);
  VOSTREL_ASSIGN_OR_RETURN(json::Value::Object design, slide_style_summary(tree));
  // insert_or_assign lets these values replace an entry of the same name from the style summary.
  design.insert_or_assign("layout", std::move(layout_name));
  design.insert_or_assign("slide_size", slide_size_);
  design.insert_or_assign("shape_counts", shape_counts(flat));
  design.insert_or_assign("text_shape_count", count_text_shapes(flat));
  design.insert_or_assign("char_count", char_count);
  design.insert_or_assign("title", std::move(title_value));

  const NotesContext notes_context{archive_,    doc_,        image_results_, options_, table_cells_,
                                   read_budget_, notes_seen_};
  VOSTREL_ASSIGN_OR_RETURN(std::vector<Block> notes, collect_notes(rels, notes_context));
  // Blocks and notes count together over all slides: with a limit of 100 and 90 used so far, a
  // slide with 8 blocks and 3 notes blocks fails.
  block_total_ = saturating_add(block_total_, saturating_add(blocks.size(), notes.size()));
  if (block_total_ > limits_.max_blocks) return doc_error(Kind::kSizeLimitExceeded);

  Unit unit;
  unit.id = "slide-" + std::to_string(number);
  unit.kind = "slide";
  unit.index = number;
  unit.blocks = std::move(blocks);
  unit.notes = std::move(notes);
  unit.design = json::Value(std::move(design));
  doc_.units.push_back(std::move(unit));
  return {};
}

}  // namespace

json::Value slide_size_record(int64_t width_emu, int64_t height_emu) {
  json::Value::Object out;
  out.emplace("width_emu", width_emu);
  out.emplace("height_emu", height_emu);
  out.emplace("width_mm", tenths_of_mm(width_emu));
  out.emplace("height_mm", tenths_of_mm(height_emu));
  // Equal sides, including an unknown 0 by 0, count as landscape.
  out.emplace("orientation", height_emu > width_emu ? "portrait" : "landscape");
  return out;
}

// The document is taken by value and filled in place through the reader's reference. On failure it
// is dropped and the caller gets only the error, never a half-filled document.
DocResult<Document> extract_structured_pptx(const zip::Archive& archive, Document document,
                                            const ExtractOptions& options) {
  PresentationReader reader(archive, document, options);
  VOSTREL_TRY(reader.run());
  return document;
}

}  // namespace vostrel::pptx
