#pragma once
// The shapes of a slide as records: kind, box in slide coordinates (EMU),
// text, placeholder type and largest run font size, with group children.
// Placeholders without their own box take the missing values from the slide
// layout (by idx) and then the master (by type); group children are mapped
// from the group's child space into slide space. Also the one-entry cache
// through which layout and master trees are parsed under a byte budget.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/document.h"
#include "extractor/pptx/part_tree.h"

namespace vostrel::pptx {

enum class ShapeKind : uint8_t {
  kAutoShape,
  kChart,
  kConnector,
  kFreeform,
  kGroup,
  kOther,
  kPicture,
  kPlaceholder,
  kTable,
  kTextBox,
};
inline constexpr size_t kShapeKindCount = 10;

// "auto_shape", "chart", ... "text_box": the names in the design records.
// The enumerators are in the byte order of these names.
std::string_view shape_kind_name(ShapeKind kind);

struct ShapeRecord {
  std::vector<ShapeRecord> children;  // groups only, in document order
  std::string text;                   // read_text_body with trimming; empty for sldNum, ftr, dt
  std::optional<std::string> placeholder_type;  // the ph type as written, "obj" when absent
  ShapeKind kind = ShapeKind::kOther;
  NodeId node = 0;
  int64_t x = 0, y = 0, cx = 0, cy = 0;  // EMU, slide coordinates
  double font_pt = 0;                    // largest run size in points, 0 when none states one
};

struct ShapeGeometry {
  std::optional<int64_t> x, y, cx, cy;
};

// A group's mapping from its child space: child x becomes
// (x - ch_off_x) * scale_x + off_x, widths scale by scale_x (y alike).
struct GroupTransform {
  double off_x = 0, off_y = 0, ch_off_x = 0, ch_off_y = 0, scale_x = 1, scale_y = 1;
};

// The box the shape states itself (spPr/xfrm, or its own xfrm; grpSpPr/xfrm
// for groups): each value absent when missing or not a signed 64-bit
// decimal. Fails only with an attribute read error.
DocResult<ShapeGeometry> read_shape_geometry(const PartTree& tree, NodeId shape);

// Builds the tree's placeholder index unless it is there. Never fails:
// unreadable idx or type attributes leave their ph out of that map.
const PlaceholderIndex& build_placeholder_index(const PartTree& tree);

// `value` rounded half away from zero to a signed 64-bit integer, saturating;
// NaN gives 0.
int64_t round_to_i64(double value);

// The records of the shapes among the children of `parent` (sp, pic,
// graphicFrame, grpSp, cxnSp, contentPart), in document order. `transforms`
// are the enclosing groups', outermost first; `layout` and `master` the
// trees placeholders inherit boxes from. `counter` counts every shape walked
// in all calls that share it; passing `limit` fails with SizeLimitExceeded.
// Fails with attribute read errors and the errors of read_text_body; no
// partial list is returned.
DocResult<std::vector<ShapeRecord>> walk_shape_tree(const PartTree& tree, NodeId parent,
                                                    const std::vector<GroupTransform>& transforms,
                                                    const PartTree* layout, const PartTree* master, uint64_t limit,
                                                    uint64_t& counter);

// One cached tree of a role (the current slide's layout, or master).
struct RelatedPartCache {
  std::optional<std::string> name;
  std::optional<PartTree> tree;
};

// The tree of part `name` from `texts`: the cached one when it is that part,
// else parsed (under `tree_budget`) into the cache, its text length added to
// `total`. Null when there is no name or no text for it. Fails with
// SizeLimitExceeded when `total` passes `budget`, and with the errors of
// parse_part_tree.
DocResult<const PartTree*> load_related_part(RelatedPartCache& cache, const std::optional<std::string>& name,
                                             const std::unordered_map<std::string, std::string>& texts,
                                             uint64_t& total, uint64_t budget, uint64_t tree_budget);

}  // namespace vostrel::pptx
