/*
 * Parses the XML of a part in one pass into a flat vector of nodes linked by ids, then answers
 * name and attribute queries from that vector and the kept text. Nodes hold offsets rather than
 * views, so moving a tree does not invalidate them. Ids follow the order of start tags, which lets
 * the descendant searches scan a run of ids instead of following links. Attribute values are not
 * stored: read_node_attribute goes back to the raw start tag at each call.
 */
#include "extractor/pptx/part_tree.h"

#include <array>
#include <limits>

#include "container/xml/reader.h"
#include "extractor/ooxml/office_xml.h"
#include "util/checked_math.h"

namespace vostrel::pptx {
namespace {

using Kind = DocumentError::Kind;

DocumentError invalid_pptx_xml() { return DocumentError::native_parser_error("invalid_pptx_xml"); }

}  // namespace

std::string_view PartTree::start_tag(NodeId id) const {
  const PartNode& n = nodes_[id];
  return std::string_view(text_).substr(n.tag_offset, n.tag_length);
}

std::string_view PartTree::qualified_name(NodeId id) const { return start_tag(id).substr(0, nodes_[id].name_length); }

// For a tag starting with "p:sp", name_length is 4 and local_offset 2, which leaves "sp". The root
// has no tag, hence its fixed name.
std::string_view PartTree::local_name(NodeId id) const {
  if (id == 0) return "root";
  const PartNode& n = nodes_[id];
  return std::string_view(text_).substr(n.tag_offset + n.local_offset, n.name_length - n.local_offset);
}

std::string_view PartTree::source(NodeId id) const {
  const PartNode& n = nodes_[id];
  return std::string_view(text_).substr(n.start, n.end - n.start);
}

NodeId PartTree::document_element() const {
  const NodeId first = nodes_[0].first_child;
  return first == kNoNode ? 0 : first;
}

DocResult<PartTree> parse_part_tree(std::string text, uint64_t byte_budget) {
  PartTree tree;
  tree.text_ = std::move(text);
  // Taken from the tree's copy after the move: a view of the parameter would not follow a short
  // string to its new place.
  const std::string_view src(tree.text_);
  PartNode root;
  root.end = src.size();
  tree.nodes_.push_back(root);
  // The open elements with the root at the bottom, so the size is the depth the next element will
  // have: at 128 entries it is still accepted, at 129 it is refused.
  std::vector<NodeId> open{0};

  xml::Reader reader(src);
  for (;;) {
    const uint64_t before = reader.position();
    auto next = reader.next();
    if (!next.ok()) return unexpected(invalid_pptx_xml());
    const xml::Event& ev = *next;
    switch (ev.kind) {
      case xml::EventKind::kEof:
        // Anything left open besides the root is an element without its end tag.
        if (open.size() != 1) return unexpected(invalid_pptx_xml());
        return tree;
      case xml::EventKind::kStart:
      case xml::EventKind::kEmpty: {
        const uint64_t count = tree.nodes_.size();
        // The count already includes the root. A budget of 960 bytes admits ten nodes, the root
        // and nine elements; one more needs 96 * 11 = 1056 and fails.
        if (saturating_mul(kTreeBytesPerElement, count + 1) > byte_budget) return doc_error(Kind::kSizeLimitExceeded);
        if (open.size() > kMaxTreeDepth) return doc_error(Kind::kSizeLimitExceeded);
        // Node ids are 32-bit; a part with more elements is refused as too large.
        if (count >= kNoNode) return doc_error(Kind::kSizeLimitExceeded);
        const NodeId id = static_cast<NodeId>(count);
        PartNode node;
        node.start = before;
        // Final for an empty element; for a start tag it is provisional until the matching end tag
        // overwrites it.
        node.end = ev.end;
        node.tag_offset = static_cast<uint64_t>(ev.raw.data() - src.data());
        node.tag_length = ev.raw.size();
        const std::string_view name = ev.name();
        node.name_length = name.size();
        node.local_offset = name.size() - xml::local_name_after_last_colon(name).size();
        node.parent = open.back();
        // The push_back below may reallocate the vector and invalidate this reference, so the
        // links are set before it.
        PartNode& parent = tree.nodes_[node.parent];
        if (parent.last_child == kNoNode) {
          parent.first_child = id;
        } else {
          tree.nodes_[parent.last_child].next_sibling = id;
        }
        parent.last_child = id;
        tree.nodes_.push_back(node);
        if (ev.kind == xml::EventKind::kStart) open.push_back(id);
        break;
      }
      case xml::EventKind::kEnd:
        // The reader already refuses an end tag without an open element.
        if (open.size() == 1) return unexpected(invalid_pptx_xml());
        tree.nodes_[open.back()].end = ev.end;
        open.pop_back();
        break;
      default:
        break;
    }
  }
}

std::optional<NodeId> child_by_local_name(const PartTree& tree, NodeId node, std::string_view local) {
  for (NodeId c = tree.first_child(node); c != kNoNode; c = tree.next_sibling(c)) {
    if (tree.local_name(c) == local) return c;
  }
  return std::nullopt;
}

std::optional<NodeId> first_descendant_by_local_name(const PartTree& tree, NodeId node, std::string_view local) {
  // Descendants occupy consecutive ids after the node, so the first element starting at or past
  // its end stops the scan. For a node spanning offsets 10 to 50, an element starting at 50 is
  // already outside.
  const uint64_t end = tree.node(node).end;
  for (size_t i = static_cast<size_t>(node) + 1; i < tree.size() && tree.node(static_cast<NodeId>(i)).start < end;
       ++i) {
    if (tree.local_name(static_cast<NodeId>(i)) == local) return static_cast<NodeId>(i);
  }
  return std::nullopt;
}

std::vector<NodeId> descendants_by_local_name(const PartTree& tree, NodeId node, std::string_view local) {
  std::vector<NodeId> out;
  const uint64_t end = tree.node(node).end;
  for (size_t i = static_cast<size_t>(node) + 1; i < tree.size() && tree.node(static_cast<NodeId>(i)).start < end;
       ++i) {
    if (tree.local_name(static_cast<NodeId>(i)) == local) out.push_back(static_cast<NodeId>(i));
  }
  return out;
}

DocResult<std::optional<std::string>> read_node_attribute(const PartTree& tree, NodeId node, std::string_view local,
                                                          bool prefixed_only) {
  if (node == 0) return std::optional<std::string>();
  // The stored slice is wrapped in an event because find_xml_attribute takes one; an empty element
  // is presented as a start tag too.
  xml::Event tag;
  tag.kind = xml::EventKind::kStart;
  tag.raw = tree.start_tag(node);
  return ooxml::find_xml_attribute(tag, local, prefixed_only);
}

std::optional<int64_t> parse_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The magnitude may reach 2^63 for the most negative value.
  const uint64_t limit = negative ? (uint64_t{1} << 63) : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Checks that v * 10 + d stays within the limit without computing a product that could wrap.
    // At the last digit of 9223372036854775808, v is 922337203685477580 and d is 8: without a
    // minus the quotient is 922337203685477579 and the number is refused, with one it is
    // 922337203685477580 and the number passes.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (!negative) return static_cast<int64_t>(v);
  // The magnitude 2^63 does not fit a positive int64_t, so it cannot be cast and then negated like
  // the others.
  return v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
}

DocResult<int64_t> attribute_as_i64(const PartTree& tree, NodeId node, std::string_view local) {
  VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> value, read_node_attribute(tree, node, local));
  if (!value) return int64_t{0};
  return parse_i64(*value).value_or(0);
}

std::optional<NodeId> find_csld(const PartTree& tree) { return first_descendant_by_local_name(tree, 0, "cSld"); }

std::optional<NodeId> placeholder_of(const PartTree& tree, NodeId shape) {
  static constexpr std::array<std::string_view, 4> kPropertyElements = {"nvSpPr", "nvPicPr", "nvGraphicFramePr",
                                                                        "nvCxnSpPr"};
  // A property element without nvPr or ph does not end the search; the next kind is still tried.
  for (std::string_view props : kPropertyElements) {
    const std::optional<NodeId> nv = child_by_local_name(tree, shape, props);
    if (!nv) continue;
    const std::optional<NodeId> pr = child_by_local_name(tree, *nv, "nvPr");
    if (!pr) continue;
    if (std::optional<NodeId> ph = child_by_local_name(tree, *pr, "ph")) return ph;
  }
  return std::nullopt;
}

}  // namespace vostrel::pptx
