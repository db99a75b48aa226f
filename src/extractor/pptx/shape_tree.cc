/*
 * Walks the shape elements of a slide into records whose boxes are all in slide coordinates. For
 * each shape the walk classifies the element, reads its own box, fills gaps for placeholders from
 * the layout and then the master, and applies the transforms of the enclosing groups from the
 * inside out. Text and font size are read next, and groups recurse with the same counter. The
 * layout and master trees come from one-entry caches, and each tree keeps its placeholder index
 * once it is built.
 */
#include "extractor/pptx/shape_tree.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "extractor/pptx/text_body.h"
#include "util/checked_math.h"

namespace vostrel::pptx {
namespace {

using Kind = DocumentError::Kind;

// Property elements such as nvGrpSpPr and grpSpPr sit beside the shapes in a group, so the walk
// needs this filter.
bool is_shape_element(std::string_view local) {
  return local == "sp" || local == "pic" || local == "graphicFrame" || local == "grpSp" || local == "cxnSp" ||
         local == "contentPart";
}

// A missing node gives false, so callers can pass an optional lookup result straight in.
bool has_path(const PartTree& tree, std::optional<NodeId> node, std::string_view child) {
  return node && child_by_local_name(tree, *node, child).has_value();
}

// The order of the tests decides the kind. A graphicFrame is never reported as a placeholder, even
// when it fills one, because the block output depends on seeing kTable to blank merged cells.
DocResult<ShapeKind> classify(const PartTree& tree, NodeId shape, std::string_view local, bool placeholder) {
  if (local == "grpSp") return ShapeKind::kGroup;
  if (local == "pic") return placeholder ? ShapeKind::kPlaceholder : ShapeKind::kPicture;
  if (local == "cxnSp") return ShapeKind::kConnector;
  if (local == "graphicFrame") {
    if (first_descendant_by_local_name(tree, shape, "tbl")) return ShapeKind::kTable;
    if (first_descendant_by_local_name(tree, shape, "chart")) return ShapeKind::kChart;
    return ShapeKind::kOther;
  }
  // sp and contentPart
  if (placeholder) return ShapeKind::kPlaceholder;
  const std::optional<NodeId> sp_pr = child_by_local_name(tree, shape, "spPr");
  const bool custom = has_path(tree, sp_pr, "custGeom");
  const bool preset = has_path(tree, sp_pr, "prstGeom");
  std::optional<NodeId> c_nv_sp_pr;
  if (std::optional<NodeId> nv = child_by_local_name(tree, shape, "nvSpPr")) {
    c_nv_sp_pr = child_by_local_name(tree, *nv, "cNvSpPr");
  }
  // Custom geometry wins over the text box flag, and the flag wins over preset geometry. A shape
  // with a prstGeom and txBox="1" is therefore a text box, not an auto shape.
  if (custom) return ShapeKind::kFreeform;
  if (c_nv_sp_pr) {
    VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> text_box,
                             read_node_attribute(tree, *c_nv_sp_pr, "txBox"));
    if (text_box && (*text_box == "1" || *text_box == "true")) return ShapeKind::kTextBox;
  }
  return preset ? ShapeKind::kAutoShape : ShapeKind::kOther;
}

// Tests presence, not value: a stated 0 counts as given and is not inherited over.
bool complete(const ShapeGeometry& g) { return g.x && g.y && g.cx && g.cy; }

// Works value by value and never overwrites, so the order of calls sets the precedence: the shape
// itself, then the layout, then the master.
void fill_missing(ShapeGeometry& g, const ShapeGeometry& from) {
  if (!g.x) g.x = from.x;
  if (!g.y) g.y = from.y;
  if (!g.cx) g.cx = from.cx;
  if (!g.cy) g.cy = from.cy;
}

// The shape that holds placeholder `ph` (ph -> nvPr -> nvSpPr or its like -> shape).
NodeId shape_of_placeholder(const PartTree& tree, NodeId ph) {
  return tree.parent(tree.parent(tree.parent(ph)));
}

// Maps the type of a layout placeholder to the broader type under which a master holds its box:
// "ctrTitle" finds "title" and "obj" finds "body". Other types pass through unchanged. The result
// may be a view into the argument.
std::string_view normalized_placeholder_type(std::string_view type) {
  if (type == "dgm" || type == "obj" || type == "pic" || type == "tbl" || type == "chart" || type == "media" ||
      type == "clipArt" || type == "subTitle") {
    return "body";
  }
  if (type == "ctrTitle") return "title";
  return type;
}

// The slide's ph is matched to the layout by idx, and the layout's ph, not the slide's, supplies
// the type for the master lookup. If the layout states only cx and cy, the master can still supply
// x and y. A miss at either step is no error and leaves the remaining values absent.
DocResult<void> inherit_geometry(const PartTree& tree, NodeId ph, const PartTree* layout, const PartTree* master,
                                 ShapeGeometry& geometry) {
  VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> idx, read_node_attribute(tree, ph, "idx"));
  if (!layout) return {};
  const PlaceholderIndex& layout_index = build_placeholder_index(*layout);
  // An absent idx is looked up as "0", the same default the index is built with, so two
  // placeholders without idx match each other.
  auto hit = layout_index.by_idx.find(idx.value_or("0"));
  if (hit == layout_index.by_idx.end()) return {};
  VOSTREL_ASSIGN_OR_RETURN(const ShapeGeometry from_layout,
                           read_shape_geometry(*layout, shape_of_placeholder(*layout, hit->second)));
  fill_missing(geometry, from_layout);
  VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> layout_type,
                           read_node_attribute(*layout, hit->second, "type"));
  if (complete(geometry) || !master) return {};
  // The view may point into the temporary made by value_or, so it is copied into a string within
  // the same expression.
  const std::string type_key(normalized_placeholder_type(layout_type.value_or("obj")));
  const PlaceholderIndex& master_index = build_placeholder_index(*master);
  auto master_hit = master_index.by_type.find(type_key);
  if (master_hit == master_index.by_type.end()) return {};
  VOSTREL_ASSIGN_OR_RETURN(const ShapeGeometry from_master,
                           read_shape_geometry(*master, shape_of_placeholder(*master, master_hit->second)));
  fill_missing(geometry, from_master);
  return {};
}

// A run size ("1800" hundredths of a point); none when it is not a number.
std::optional<double> parse_f64(std::string_view s) {
  // from_chars does not accept a leading plus sign.
  if (s.starts_with('+')) s.remove_prefix(1);
  double v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole string must be consumed, so "18pt" gives no size instead of 18.
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Looks at all runs below the shape, so a group reports the largest size among its children. Only
// an sz on the run's own rPr counts; a run that takes its size from elsewhere adds nothing. "1800"
// gives 18.
DocResult<double> largest_font_size(const PartTree& tree, NodeId shape) {
  double largest = 0;
  for (NodeId run : descendants_by_local_name(tree, shape, "r")) {
    const std::optional<NodeId> r_pr = child_by_local_name(tree, run, "rPr");
    if (!r_pr) continue;
    VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> size, read_node_attribute(tree, *r_pr, "sz"));
    if (!size) continue;
    const std::optional<double> v = parse_f64(*size);
    // A NaN never compares larger, so it never replaces the current value.
    if (v && *v / 100 > largest) largest = *v / 100;
  }
  return largest;
}

// Gives no transform unless off, ext, chOff and chExt are all there. With off x 1000, chOff x 0,
// ext cx 2000 and chExt cx 1000, scale_x is 2 and a child at x 300 lands at 1600.
DocResult<std::optional<GroupTransform>> group_transform(const PartTree& tree, NodeId group) {
  const std::optional<NodeId> props = child_by_local_name(tree, group, "grpSpPr");
  const std::optional<NodeId> xfrm = props ? child_by_local_name(tree, *props, "xfrm") : std::nullopt;
  if (!xfrm) return std::optional<GroupTransform>();
  const std::optional<NodeId> off = child_by_local_name(tree, *xfrm, "off");
  const std::optional<NodeId> ext = child_by_local_name(tree, *xfrm, "ext");
  const std::optional<NodeId> ch_off = child_by_local_name(tree, *xfrm, "chOff");
  const std::optional<NodeId> ch_ext = child_by_local_name(tree, *xfrm, "chExt");
  if (!off || !ext || !ch_off || !ch_ext) return std::optional<GroupTransform>();
  VOSTREL_ASSIGN_OR_RETURN(const int64_t ch_cx, attribute_as_i64(tree, *ch_ext, "cx"));
  VOSTREL_ASSIGN_OR_RETURN(const int64_t ch_cy, attribute_as_i64(tree, *ch_ext, "cy"));
  VOSTREL_ASSIGN_OR_RETURN(const int64_t off_x, attribute_as_i64(tree, *off, "x"));
  VOSTREL_ASSIGN_OR_RETURN(const int64_t off_y, attribute_as_i64(tree, *off, "y"));
  VOSTREL_ASSIGN_OR_RETURN(const int64_t ch_off_x, attribute_as_i64(tree, *ch_off, "x"));
  VOSTREL_ASSIGN_OR_RETURN(const int64_t ch_off_y, attribute_as_i64(tree, *ch_off, "y"));
  GroupTransform t;
  t.off_x = static_cast<double>(off_x);
  t.off_y = static_cast<double>(off_y);
  t.ch_off_x = static_cast<double>(ch_off_x);
  t.ch_off_y = static_cast<double>(ch_off_y);
  // A child extent of 0 would divide by zero. The scale then stays 1 and children are only shifted
  // on this axis.
  if (ch_cx != 0) {
    VOSTREL_ASSIGN_OR_RETURN(const int64_t cx, attribute_as_i64(tree, *ext, "cx"));
    t.scale_x = static_cast<double>(cx) / static_cast<double>(ch_cx);
  }
  if (ch_cy != 0) {
    VOSTREL_ASSIGN_OR_RETURN(const int64_t cy, attribute_as_i64(tree, *ext, "cy"));
    t.scale_y = static_cast<double>(cy) / static_cast<double>(ch_cy);
  }
  return std::optional<GroupTransform>(t);
}

}  // namespace

std::string_view shape_kind_name(ShapeKind kind) {
  // Indexed by the enumerator's value, so a new kind needs its name at the same position and a
  // larger kShapeKindCount.
  static constexpr std::array<std::string_view, kShapeKindCount> kNames = {
      "auto_shape", "chart", "connector", "freeform", "group", "other", "picture", "placeholder", "table", "text_box"};
  return kNames[static_cast<size_t>(kind)];
}

int64_t round_to_i64(double value) {
  // Converting NaN or an out-of-range double to an integer is undefined, so these cases are
  // settled before the cast.
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  // 2^63 is exactly representable; anything at or above it saturates.
  if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // The comparison is strict because -2^63 itself fits the type.
  if (r < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

DocResult<ShapeGeometry> read_shape_geometry(const PartTree& tree, NodeId shape) {
  std::optional<NodeId> xfrm;
  if (std::optional<NodeId> sp_pr = child_by_local_name(tree, shape, "spPr")) {
    xfrm = child_by_local_name(tree, *sp_pr, "xfrm");
  } else if (std::optional<NodeId> grp_pr = child_by_local_name(tree, shape, "grpSpPr")) {
    xfrm = child_by_local_name(tree, *grp_pr, "xfrm");
  }
  // Reached by a graphicFrame, which carries its xfrm directly, and by shapes whose property
  // element has none.
  if (!xfrm) xfrm = child_by_local_name(tree, shape, "xfrm");
  ShapeGeometry g;
  if (!xfrm) return g;
  auto read = [&](std::optional<NodeId> element, std::string_view name) -> DocResult<std::optional<int64_t>> {
    if (!element) return std::optional<int64_t>();
    VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> value, read_node_attribute(tree, *element, name));
    if (!value) return std::optional<int64_t>();
    return parse_i64(*value);
  };
  const std::optional<NodeId> off = child_by_local_name(tree, *xfrm, "off");
  const std::optional<NodeId> ext = child_by_local_name(tree, *xfrm, "ext");
  VOSTREL_ASSIGN_OR_RETURN(g.x, read(off, "x"));
  VOSTREL_ASSIGN_OR_RETURN(g.y, read(off, "y"));
  VOSTREL_ASSIGN_OR_RETURN(g.cx, read(ext, "cx"));
  VOSTREL_ASSIGN_OR_RETURN(g.cy, read(ext, "cy"));
  return g;
}

// The index is stored in the tree although the tree is const, so later calls cost nothing. The
// reference and the node ids in it are valid only for this tree, and end when the tree is
// replaced.
const PlaceholderIndex& build_placeholder_index(const PartTree& tree) {
  if (tree.placeholder_index) return *tree.placeholder_index;
  PlaceholderIndex index;
  for (NodeId ph : descendants_by_local_name(tree, 0, "ph")) {
    // try_emplace keeps the first ph in document order when several share an idx or type.
    if (auto idx = read_node_attribute(tree, ph, "idx"); idx.ok()) index.by_idx.try_emplace(idx->value_or("0"), ph);
    if (auto type = read_node_attribute(tree, ph, "type"); type.ok()) {
      index.by_type.try_emplace(type->value_or("obj"), ph);
    }
  }
  tree.placeholder_index = std::move(index);
  return *tree.placeholder_index;
}

DocResult<std::vector<ShapeRecord>> walk_shape_tree(const PartTree& tree, NodeId parent,
                                                    const std::vector<GroupTransform>& transforms,
                                                    const PartTree* layout, const PartTree* master, uint64_t limit,
                                                    uint64_t& counter) {
  std::vector<ShapeRecord> out;
  for (NodeId shape = tree.first_child(parent); shape != kNoNode; shape = tree.next_sibling(shape)) {
    const std::string_view local = tree.local_name(shape);
    if (!is_shape_element(local)) continue;
    // Counted before any work on the shape. Groups count as well as their children, and the
    // callers' shared counter makes the limit span several slides.
    counter = saturating_add(counter, 1);
    if (counter > limit) return doc_error(Kind::kSizeLimitExceeded);

    ShapeRecord record;
    record.node = shape;
    const std::optional<NodeId> ph = placeholder_of(tree, shape);
    VOSTREL_ASSIGN_OR_RETURN(record.kind, classify(tree, shape, local, ph.has_value()));

    VOSTREL_ASSIGN_OR_RETURN(ShapeGeometry geometry, read_shape_geometry(tree, shape));
    // One missing value is enough to start inheritance; values the shape states itself are kept.
    if (ph && !complete(geometry)) VOSTREL_TRY(inherit_geometry(tree, *ph, layout, master, geometry));
    record.x = geometry.x.value_or(0);
    record.y = geometry.y.value_or(0);
    record.cx = geometry.cx.value_or(0);
    record.cy = geometry.cy.value_or(0);
    // The list runs from outermost to innermost, so it is applied backwards. With child offsets 0,
    // an inner group at 50 with scale 1 and an outer one at 100 with scale 2 take x 10 to 60 and
    // then 220; the other order would give 170. A group's own box goes through the enclosing
    // transforms only.
    for (auto t = transforms.rbegin(); t != transforms.rend(); ++t) {
      record.x = round_to_i64((static_cast<double>(record.x) - t->ch_off_x) * t->scale_x + t->off_x);
      record.y = round_to_i64((static_cast<double>(record.y) - t->ch_off_y) * t->scale_y + t->off_y);
      record.cx = round_to_i64(static_cast<double>(record.cx) * t->scale_x);
      record.cy = round_to_i64(static_cast<double>(record.cy) * t->scale_y);
    }

    bool read_text = true;
    if (ph) {
      VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> type, read_node_attribute(tree, *ph, "type"));
      record.placeholder_type = type.value_or("obj");
      const std::string& t = *record.placeholder_type;
      // Slide numbers, footers and dates repeat on every slide and are not content.
      read_text = t != "sldNum" && t != "ftr" && t != "dt";
    }
    // Skipped placeholders still yield a record with a box and font size, only with empty text.
    if (read_text) {
      VOSTREL_ASSIGN_OR_RETURN(record.text, read_text_body(tree, shape, true));
    }
    VOSTREL_ASSIGN_OR_RETURN(record.font_pt, largest_font_size(tree, shape));

    if (record.kind == ShapeKind::kGroup) {
      VOSTREL_ASSIGN_OR_RETURN(const std::optional<GroupTransform> own, group_transform(tree, shape));
      // Without a transform of its own, a group passes its parent's list on, so its children are
      // read as if in the parent's space.
      if (own) {
        // The copy keeps this group's transform away from its siblings.
        std::vector<GroupTransform> inner = transforms;
        inner.push_back(*own);
        VOSTREL_ASSIGN_OR_RETURN(record.children, walk_shape_tree(tree, shape, inner, layout, master, limit, counter));
      } else {
        VOSTREL_ASSIGN_OR_RETURN(record.children,
                                 walk_shape_tree(tree, shape, transforms, layout, master, limit, counter));
      }
    }
    out.push_back(std::move(record));
  }
  return out;
}

DocResult<const PartTree*> load_related_part(RelatedPartCache& cache, const std::optional<std::string>& name,
                                             const std::unordered_map<std::string, std::string>& texts,
                                             uint64_t& total, uint64_t budget, uint64_t tree_budget) {
  if (!name || texts.empty()) return static_cast<const PartTree*>(nullptr);
  auto it = texts.find(*name);
  if (it == texts.end()) return static_cast<const PartTree*>(nullptr);
  // Consecutive slides with the same layout reuse the tree, and a hit adds nothing to `total`.
  if (cache.name == *name && cache.tree) return &*cache.tree;
  // Charged before parsing, so a text that passes the budget is never parsed.
  total = saturating_add(total, it->second.size());
  if (total > budget) return doc_error(Kind::kSizeLimitExceeded);
  VOSTREL_ASSIGN_OR_RETURN(PartTree tree, parse_part_tree(it->second, tree_budget));
  // The new tree is complete before the old one goes, so a failed parse leaves name and tree
  // matching. Pointers from earlier calls on this cache end here.
  cache.tree.reset();
  cache.tree.emplace(std::move(tree));
  cache.name = *name;
  return &*cache.tree;
}

}  // namespace vostrel::pptx
