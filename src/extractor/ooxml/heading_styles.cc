#include "extractor/ooxml/heading_styles.h"

#include <vector>

#include "container/xml/reader.h"
#include "extractor/ooxml/body_reader.h"
#include "extractor/ooxml/office_xml.h"

namespace vostrel::ooxml {
namespace {

using xml::EventKind;

struct Style {
  std::string id;
  std::string name;
  std::string based_on;
};

// The w:val of a property element; none when absent or malformed.
std::optional<std::string> val_of(const xml::Event& ev) {
  auto val = find_xml_attribute(ev, "val", false);
  return val.ok() ? std::move(*val) : std::nullopt;
}

// The paragraph styles of the part in document order, up to any damage.
std::vector<Style> read_paragraph_styles(std::string_view text) {
  std::vector<Style> styles;
  xml::Reader reader(text);
  bool in_style = false;  // inside a w:style element, kept or not
  bool keep = false;      // that style is a paragraph style with an identifier
  uint64_t depth = 0;     // elements open inside it
  for (;;) {
    auto next = reader.next();
    if (!next.ok() || next->kind == EventKind::kEof) return styles;
    const xml::Event& ev = *next;
    if (ev.kind == EventKind::kEnd) {
      if (in_style && depth-- == 0) in_style = false;
      continue;
    }
    if (ev.kind != EventKind::kStart && ev.kind != EventKind::kEmpty) continue;
    const std::string_view local = xml::local_name(ev.name());
    if (!in_style) {
      if (local != "style") continue;
      auto type = find_xml_attribute(ev, "type", false);
      auto id = find_xml_attribute(ev, "styleId", false);
      keep = type.ok() && (!*type || **type == "paragraph") && id.ok() && *id && !(*id)->empty();
      if (keep) styles.push_back(Style{std::move(**id), {}, {}});
      in_style = ev.kind == EventKind::kStart;
      depth = 0;
      continue;
    }
    if (keep && depth == 0) {
      if (local == "name") {
        if (auto v = val_of(ev)) styles.back().name = std::move(*v);
      } else if (local == "basedOn") {
        if (auto v = val_of(ev)) styles.back().based_on = std::move(*v);
      }
    }
    if (ev.kind == EventKind::kStart) ++depth;
  }
}

}  // namespace

HeadingStyles HeadingStyles::parse(std::string_view styles_xml) {
  std::vector<Style> styles = read_paragraph_styles(styles_xml);
  // Word keeps the first of two styles with one identifier.
  std::unordered_map<std::string_view, const Style*> by_id;
  for (const Style& s : styles) by_id.emplace(s.id, &s);
  HeadingStyles out;
  for (const auto& [id, first] : by_id) {
    if (heading_level_from_style(id)) continue;
    const Style* style = first;
    std::optional<uint8_t> level = heading_level_from_style(style->name);
    for (uint32_t step = 1; !level && step < kMaxBasedOnSteps && !style->based_on.empty(); ++step) {
      // The base's identifier counts even when the part does not define it.
      level = heading_level_from_style(style->based_on);
      if (level) break;
      auto base = by_id.find(style->based_on);
      if (base == by_id.end()) break;
      style = base->second;
      level = heading_level_from_style(style->name);
    }
    if (level) out.levels_.emplace(std::string(id), *level);
  }
  return out;
}

std::optional<uint8_t> HeadingStyles::level(std::string_view style_id) {
  if (std::optional<uint8_t> level = heading_level_from_style(style_id)) return level;
  if (load_) {
    const Loader load = std::move(load_);
    load_ = nullptr;
    DocResult<std::optional<std::string>> text = load();
    if (!text.ok()) {
      load_error_ = std::move(text).error();
    } else if (*text) {
      levels_ = parse(**text).levels_;
    }
  }
  if (levels_.empty()) return std::nullopt;
  auto it = levels_.find(std::string(style_id));
  if (it == levels_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vostrel::ooxml
