#pragma once
// The element tree of one presentation part (presentation, master, layout,
// slide, notes slide, theme): the elements in document order with their byte
// ranges in the part text, queried by local name. Text content is not stored;
// readers take it from the part text through the ranges.
//
// Local names here are the part after the last colon of a qualified name
// (the whole name without one), compared byte for byte, case-sensitively;
// prefixes and namespaces are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/document.h"

namespace vostrel::pptx {

// Each element (the synthetic root included) is charged this much against a
// tree's byte budget, so a tree's memory is bounded before it is built.
inline constexpr uint64_t kTreeBytesPerElement = 96;
// Deepest nesting of elements below the root. It also bounds the recursion
// of the shape walks, which follow group nesting.
inline constexpr size_t kMaxTreeDepth = 128;

using NodeId = uint32_t;
inline constexpr NodeId kNoNode = 0xFFFFFFFFu;

struct PartNode {
  uint64_t start = 0;       // offset before the start tag
  uint64_t end = 0;         // offset after the empty tag, or after the end tag
  uint64_t tag_offset = 0;  // the raw start tag: name and attributes, no angle brackets
  uint64_t tag_length = 0;
  uint64_t name_length = 0;  // of the qualified name at the front of the tag
  uint64_t local_offset = 0;  // where the local name starts in the qualified name
  NodeId parent = 0;
  NodeId first_child = kNoNode;
  NodeId last_child = kNoNode;
  NodeId next_sibling = kNoNode;
};

// The placeholder elements (ph) of one tree by idx ("0" when absent) and by
// type ("obj" when absent); the first in document order wins.
struct PlaceholderIndex {
  std::unordered_map<std::string, NodeId> by_idx;
  std::unordered_map<std::string, NodeId> by_type;
};

class PartTree {
 public:
  std::string_view text() const { return text_; }
  size_t size() const { return nodes_.size(); }
  const PartNode& node(NodeId id) const { return nodes_[id]; }

  NodeId first_child(NodeId id) const { return nodes_[id].first_child; }
  NodeId next_sibling(NodeId id) const { return nodes_[id].next_sibling; }
  NodeId parent(NodeId id) const { return nodes_[id].parent; }
  // The raw start tag ("p:sp" and its attributes); empty for the root.
  std::string_view start_tag(NodeId id) const;
  std::string_view qualified_name(NodeId id) const;
  std::string_view local_name(NodeId id) const;
  // The element's own source, start tag to end tag: a well-formed fragment.
  std::string_view source(NodeId id) const;
  // The first child of the root, or the root when the part has no element.
  NodeId document_element() const;

  // Moves the part text out; the tree is unusable afterwards.
  std::string take_text() && { return std::move(text_); }

  // Filled on first need by the shape walk; a tree belongs to one thread.
  mutable std::optional<PlaceholderIndex> placeholder_index;

 private:
  friend DocResult<PartTree> parse_part_tree(std::string text, uint64_t byte_budget);
  std::string text_;
  std::vector<PartNode> nodes_;
};

// The tree of `text`, node 0 a synthetic root spanning the whole text. Fails
// with NativeParserError "invalid_pptx_xml" for XML that is not well-formed
// (unbalanced or mismatched tags, an unclosed element, malformed markup), and
// with SizeLimitExceeded when 96 bytes an element pass `byte_budget` or
// elements nest deeper than 128 below the root.
DocResult<PartTree> parse_part_tree(std::string text, uint64_t byte_budget);

// The first child of `node` with that local name.
std::optional<NodeId> child_by_local_name(const PartTree& tree, NodeId node, std::string_view local);
// The first descendant of `node` (document order) with that local name.
std::optional<NodeId> first_descendant_by_local_name(const PartTree& tree, NodeId node, std::string_view local);
// All descendants of `node` with that local name, in document order.
std::vector<NodeId> descendants_by_local_name(const PartTree& tree, NodeId node, std::string_view local);

// The unescaped value of the node's attribute with that local name (any
// prefix, or only prefixed names such as r:id with `prefixed_only`); none
// when absent. Fails with NativeParserError "invalid_xml_attribute" or
// "invalid_xml_entity" for a malformed attribute list or value.
DocResult<std::optional<std::string>> read_node_attribute(const PartTree& tree, NodeId node,
                                                          std::string_view local, bool prefixed_only = false);

// The attribute as a signed 64-bit decimal (an optional sign, digits only,
// in range); 0 when absent or not such a number. Fails as read_node_attribute.
DocResult<int64_t> attribute_as_i64(const PartTree& tree, NodeId node, std::string_view local);

// A signed 64-bit decimal: one optional "+" or "-", then ASCII digits only,
// without overflow; none otherwise.
std::optional<int64_t> parse_i64(std::string_view s);

// The first cSld element of the tree.
std::optional<NodeId> find_csld(const PartTree& tree);

// The shape's ph element: the first existing path of nvSpPr/nvPr/ph,
// nvPicPr/nvPr/ph, nvGraphicFramePr/nvPr/ph and nvCxnSpPr/nvPr/ph.
std::optional<NodeId> placeholder_of(const PartTree& tree, NodeId shape);

}  // namespace vostrel::pptx
