/*
 * Turns the .rels part that belongs to a package part into an ordered map from identifier to
 * target, and picks title, author and creation time out of the core properties.
 * `read_relationships` derives the .rels name, reads that part under the caller's budget and
 * resolves internal targets against the source part's directory, so they come out as plain part
 * names for archive lookup. The two XML walks treat damage differently: a fault in a relationship
 * part fails the read, while a fault in core properties ends the walk and keeps what was found.
 */
#include "extractor/ooxml/relationships.h"

#include "container/xml/reader.h"
#include "extractor/ooxml/office_xml.h"
#include "util/utf8.h"

namespace vostrel::ooxml {

// The result points into `entries_`, so a later `insert` of a new identifier can move the storage
// and leave it dangling. Fill the map first, then hold pointers.
const Relationship* RelationshipMap::find(std::string_view id) const {
  auto it = index_.find(std::string(id));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void RelationshipMap::insert(std::string id, Relationship relationship) {
  // `id` is copied into the index here because the same string is moved into the vector below. The
  // size before the append is the slot the new entry will take. Inserting rId1, rId2, rId1 leaves
  // two entries, with slot 0 holding the third relationship.
  auto [it, fresh] = index_.try_emplace(id, entries_.size());
  if (fresh) {
    entries_.emplace_back(std::move(id), std::move(relationship));
  } else {
    entries_[it->second].second = std::move(relationship);
  }
}

// For example, "word/document.xml" gives "word/_rels/document.xml.rels".
std::string relationship_part_name(std::string_view source_part) {
  const size_t slash = source_part.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : source_part.substr(0, slash);
  const std::string_view file = slash == std::string_view::npos ? source_part : source_part.substr(slash + 1);
  std::string name(dir);
  name.append("/_rels/").append(file).append(".rels");
  return name;
}

// Joins, then normalises segment by segment. With `dir` "ppt/slides" and `target` "../media/a.png"
// the path "ppt/slides/../media/a.png" keeps ppt and slides, drops slides at "..", and yields
// "ppt/media/a.png". A leading "/" makes the target count from the package root, and `dir` is
// ignored.
std::optional<std::string> resolve_part_target(std::string_view dir, std::string_view target) {
  std::string path;
  if (target.starts_with('/')) {
    while (target.starts_with('/')) target.remove_prefix(1);
    path = std::string(target);
  } else {
    path = std::string(dir);
    path.push_back('/');
    path.append(target);
  }
  // These views point into `path`, which must stay unchanged until `out` is built.
  std::vector<std::string_view> kept;
  std::string_view rest(path);
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      // A climb above the root is refused rather than clamped, so "../../x" from "word" has no
      // result instead of silently naming "x".
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    // The test comes after the segment is handled because the last segment has no slash behind it.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out.push_back('/');
    out.append(kept[i]);
  }
  return out;
}

DocResult<RelationshipMap> read_relationships(const zip::Archive& archive, std::string_view source_part,
                                              uint64_t& budget) {
  RelationshipMap map;
  const std::string rels_name = relationship_part_name(source_part);
  if (!archive.find(rels_name)) return map;
  VOSTREL_ASSIGN_OR_RETURN(const std::string text, read_xml_part(archive, rels_name, budget));
  const size_t slash = source_part.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : source_part.substr(0, slash);

  xml::Reader reader(text);
  for (;;) {
    auto next = reader.next();
    if (!next.ok()) return unexpected(DocumentError::native_parser_error("invalid_relationship_xml"));
    const xml::Event& ev = *next;
    if (ev.kind == xml::EventKind::kEof) break;
    if (ev.kind != xml::EventKind::kStart && ev.kind != xml::EventKind::kEmpty) continue;
    if (xml::local_name(ev.name()) != "Relationship") continue;
    VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> id, find_xml_attribute(ev, "Id", false));
    // An entry without an identifier is passed over before its target is resolved, so a bad path
    // there does not fail the part.
    if (!id) continue;
    VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> target, find_xml_attribute(ev, "Target", false));
    VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> mode, find_xml_attribute(ev, "TargetMode", false));
    Relationship rel;
    rel.external = mode && *mode == "External";
    // External targets skip resolution, which would treat a URL as a path and collapse its double
    // slash.
    if (rel.external) {
      rel.target = target.value_or(std::string());
    } else {
      std::optional<std::string> resolved = resolve_part_target(dir, target.value_or(std::string()));
      if (!resolved) return unexpected(DocumentError::native_parser_error("package_path_escape"));
      rel.target = std::move(*resolved);
    }
    VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> type, find_xml_attribute(ev, "Type", false));
    rel.type = type.value_or(std::string());
    map.insert(std::move(*id), std::move(rel));
  }
  return map;
}

Metadata parse_core_properties(std::string_view text) {
  Metadata meta;
  xml::Reader reader(text);
  std::string buffer;
  std::optional<std::string>* field = nullptr;
  for (;;) {
    auto next = reader.next();
    if (!next.ok()) break;
    const xml::Event& ev = *next;
    if (ev.kind == xml::EventKind::kEof) break;
    switch (ev.kind) {
      case xml::EventKind::kStart: {
        // A start tag discards text gathered so far and chooses the field anew, so a nested
        // element inside a title ends the collection for that title.
        buffer.clear();
        const std::string_view local = xml::local_name(ev.name());
        field = local == "title"     ? &meta.title
                : local == "creator" ? &meta.author
                : local == "created" ? &meta.created
                                     : nullptr;
        break;
      }
      case xml::EventKind::kText:
      case xml::EventKind::kCData:
        if (field) buffer.append(ev.raw);
        break;
      // References arrive as events of their own, so "A &amp; B" is pieced together in `buffer`
      // from three events and trimmed once at the end tag. One that does not resolve is dropped.
      case xml::EventKind::kGeneralRef:
        if (field) {
          if (auto c = xml::resolve_reference(ev.raw)) buffer.append(*c);
        }
        break;
      case xml::EventKind::kEnd:
        if (field) {
          const std::string_view value = utf8::trim(buffer);
          // A blank element leaves the value of an earlier one in place.
          if (!value.empty()) *field = std::string(value);
          field = nullptr;
          buffer.clear();
        }
        break;
      default:
        break;
    }
  }
  return meta;
}

}  // namespace vostrel::ooxml
