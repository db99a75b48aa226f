#pragma once
// Package relationships (the dir/_rels/name.xml.rels part of a part) and the
// core document properties (docProps/core.xml).

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "container/zip/archive.h"
#include "document/document.h"

namespace vostrel::ooxml {

struct Relationship {
  // Internal: the package part name it designates (no leading "/", no "."
  // or ".." segments). External: the Target attribute as written.
  std::string target;
  // The Type attribute as written; empty when absent.
  std::string type;
  // TargetMode is exactly "External".
  bool external = false;

  friend bool operator==(const Relationship&, const Relationship&) = default;
};

// Identifier (the Id attribute) to relationship. A later entry with the same
// identifier replaces the earlier one and keeps its place, so walks in
// `entries()` order are the part's document order and repeatable.
class RelationshipMap {
 public:
  const Relationship* find(std::string_view id) const;
  void insert(std::string id, Relationship relationship);
  const std::vector<std::pair<std::string, Relationship>>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, Relationship>> entries_;
  std::unordered_map<std::string, size_t> index_;
};

// "{dir}/_rels/{file}.rels" for source part "{dir}/{file}" ("/_rels/{name}.rels"
// for a part at the root, which no archive entry matches).
std::string relationship_part_name(std::string_view source_part);

// The relationships of `source_part`; empty when it has no relationship
// part. The part's bytes are charged to `budget`. Fails with
// NativeParserError "invalid_relationship_xml" for XML that is not
// well-formed, "package_path_escape" for an internal target above the
// package root, and the errors of `read_xml_part` and `find_xml_attribute`.
DocResult<RelationshipMap> read_relationships(const zip::Archive& archive, std::string_view source_part,
                                              uint64_t& budget);

// Resolves internal target `target` against the directory `dir` of its
// source part; none when it climbs above the package root.
std::optional<std::string> resolve_part_target(std::string_view dir, std::string_view target);

// Title (title), author (creator) and created (created) of a core-properties
// part, each trimmed and absent when empty; the last non-empty occurrence
// wins. Never fails: malformed XML gives what was read before the fault.
Metadata parse_core_properties(std::string_view text);

}  // namespace vostrel::ooxml
