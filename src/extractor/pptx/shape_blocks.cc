/*
 * Turns the shape records of one slide into a flat list of blocks. Each level of records is first
 * sorted into visual order through pointers, then walked. A group recurses into its children at
 * the place where the group stands, and the body reader converts the XML source of every other
 * shape. All levels append to the same vector, so the block limit covers the whole slide,
 * including what the caller put there first.
 */
#include "extractor/pptx/shape_blocks.h"

#include <algorithm>
#include <iterator>

#include "extractor/pptx/text_body.h"

namespace vostrel::pptx {
namespace {

using Kind = DocumentError::Kind;

// An absent attribute compares as an empty string and so means no merge.
bool is_merge_flag(const std::optional<std::string>& v) {
  const std::string_view s = v ? std::string_view(*v) : std::string_view();
  return s == "1" || s == "true";
}

// Empties the cells that continue a horizontal or vertical merge, pairing the
// cells of each table block with the shape's tc elements in order.
DocResult<void> clear_continuation_cells(const PartTree& tree, NodeId shape, std::vector<Block>& converted) {
  const std::vector<NodeId> cells = descendants_by_local_name(tree, shape, "tc");
  for (Block& block : converted) {
    if (block.kind != "table") continue;
    size_t next = 0;
    for (auto& row : block.rows) {
      for (BlockCell& cell : row) {
        // Ends the whole pass. Cells beyond the last tc stay as converted.
        if (next == cells.size()) return {};
        const NodeId tc = cells[next++];
        VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> h_merge, read_node_attribute(tree, tc, "hMerge"));
        bool continuation = is_merge_flag(h_merge);
        if (!continuation) {
          VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> v_merge, read_node_attribute(tree, tc, "vMerge"));
          continuation = is_merge_flag(v_merge);
        }
        // The emptied cell keeps its place in the row, so later columns do not shift: "A" merged
        // over two columns before "B" gives "A", "", "B".
        if (continuation) {
          cell.text.clear();
          cell.blocks.clear();
        }
      }
    }
  }
  return {};
}

}  // namespace

// The pointers refer into `records`, which must outlive the result and not be resized meanwhile.
std::vector<const ShapeRecord*> reading_order(const std::vector<ShapeRecord>& records, int64_t slide_height) {
  std::vector<const ShapeRecord*> order;
  order.reserve(records.size());
  for (const ShapeRecord& r : records) order.push_back(&r);
  std::stable_sort(order.begin(), order.end(), [](const ShapeRecord* a, const ShapeRecord* b) {
    return a->y != b->y ? a->y < b->y : a->x < b->x;
  });
  // A height of 6858000 gives 137160. The floor of 1 covers a slide height of 0.
  const double tolerance = std::max(0.02 * static_cast<double>(slide_height), 1.0);
  for (size_t row = 0; row < order.size();) {
    // Distance is measured from the first top of the row, not the previous one, so a staircase
    // cannot chain into one row: with tolerance 137160, tops 0 and 100000 share a row and 200000
    // starts the next.
    const double top = static_cast<double>(order[row]->y);
    size_t end = row + 1;
    while (end < order.size() && static_cast<double>(order[end]->y) - top <= tolerance) ++end;
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(row), order.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const ShapeRecord* a, const ShapeRecord* b) { return a->x < b->x; });
    row = end;
  }
  return order;
}

DocResult<void> emit_shape_blocks(const PartTree& tree, const std::vector<ShapeRecord>& records,
                                  std::optional<NodeId> title_node, int64_t slide_height,
                                  const ooxml::BodyContext& context, std::vector<Block>& blocks) {
  // Group nesting is bounded by the part tree's depth limit.
  for (const ShapeRecord* record : reading_order(records, slide_height)) {
    if (record->kind == ShapeKind::kGroup) {
      VOSTREL_TRY(emit_shape_blocks(tree, record->children, title_node, slide_height, context, blocks));
      continue;
    }
    VOSTREL_ASSIGN_OR_RETURN(std::vector<Block> converted,
                             ooxml::read_body_blocks(std::string(tree.source(record->node)), context));
    if (record->kind == ShapeKind::kTable) {
      VOSTREL_TRY(clear_continuation_cells(tree, record->node, converted));
      std::move(converted.begin(), converted.end(), std::back_inserter(blocks));
    } else {
      retain_inline_blocks(converted);
      // The caller has already emitted the title as a heading. Only its text is skipped here; its
      // converted blocks still follow.
      if (!record->text.empty() && title_node != record->node) {
        Block paragraph("paragraph", record->text);
        if (record->placeholder_type == "subTitle") paragraph.heading_level = 2;
        blocks.push_back(std::move(paragraph));
      }
      std::move(converted.begin(), converted.end(), std::back_inserter(blocks));
    }
    if (blocks.size() > context.options.limits.max_blocks) return doc_error(Kind::kSizeLimitExceeded);
  }
  return {};
}

}  // namespace vostrel::pptx
