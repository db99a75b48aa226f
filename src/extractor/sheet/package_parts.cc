/*
 * Reads small package parts whole and turns their XML into plain strings. For relationships, the
 * source part's name gives the name of the list to load and the folder its targets are relative
 * to; the list is then walked tag by tag, with attributes looked up raw and converted to text only
 * once picked. The remaining functions resolve references and OOXML escapes in text and share no
 * state.
 */
#include "extractor/sheet/package_parts.h"

#include "extractor/ooxml/relationships.h"
#include "extractor/sheet/package_access.h"
#include "util/utf8.h"

namespace vostrel::sheet {

std::optional<std::string> read_whole_part(const zip::Archive& archive, std::string_view name, uint64_t limit) {
  std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(archive, name);
  if (!entry) return std::nullopt;
  auto text = zip::read_to_string(*entry, limit);
  // The size is compared here as well, so a text over the limit gives none even if the read itself
  // succeeded.
  if (!text.ok() || text->size() > limit) return std::nullopt;
  return std::move(text).value();
}

std::vector<PackageRelationship> read_package_relationships(const zip::Archive& archive,
                                                            std::string_view source_part) {
  std::vector<PackageRelationship> out;
  std::string rels_name;
  std::string_view dir;
  if (source_part.empty()) {
    rels_name = "_rels/.rels";
  } else {
    rels_name = ooxml::relationship_part_name(source_part);
    const size_t slash = source_part.rfind('/');
    // For "xl/workbook.xml" the folder is "xl"; a part at the package root leaves it empty, as for
    // the package's own list.
    if (slash != std::string_view::npos) dir = source_part.substr(0, slash);
  }
  std::optional<std::string> text = read_whole_part(archive, rels_name);
  if (!text) return out;
  xml::Reader reader(*text);
  for (;;) {
    auto ev = reader.next();
    // An XML error ends the walk like the end of the text does, and the relationships gathered so
    // far are still returned.
    if (!ev.ok() || ev->kind == xml::EventKind::kEof) break;
    if (ev->kind != xml::EventKind::kStart && ev->kind != xml::EventKind::kEmpty) continue;
    if (xml::local_name(ev->name()) != "Relationship") continue;
    auto id = raw_attribute(*ev, "Id");
    auto target = raw_attribute(*ev, "Target");
    if (!id || !target) continue;
    PackageRelationship rel;
    rel.id = attribute_text(*id);
    rel.type = attribute_text(raw_attribute(*ev, "Type").value_or(""));
    auto mode = raw_attribute(*ev, "TargetMode");
    // An external relationship skips resolution and is still listed, with an empty target, so it
    // can be found by id or type. The comparison is case-sensitive.
    if (!(mode && *mode == "External")) {
      std::optional<std::string> resolved = ooxml::resolve_part_target(dir, attribute_text(*target));
      if (!resolved) continue;
      rel.target = std::move(*resolved);
    }
    out.push_back(std::move(rel));
  }
  return out;
}

const PackageRelationship* find_relationship_type(const std::vector<PackageRelationship>& rels,
                                                  std::string_view suffix) {
  for (const PackageRelationship& r : rels) {
    const std::string_view type = r.type;
    // The type must be strictly longer than the suffix, which keeps the index of the '/' in range.
    // With suffix "worksheet", a type ending in "/worksheet" matches and one ending in
    // "/myworksheet" does not.
    if (type.size() > suffix.size() && type.ends_with(suffix) && type[type.size() - suffix.size() - 1] == '/') {
      return &r;
    }
  }
  return nullptr;
}

std::optional<std::string_view> raw_attribute(const xml::Event& tag, std::string_view key) {
  xml::AttributeIterator it = tag.attributes(false);
  while (auto item = it.next()) {
    if (item->ok() && (*item)->key == key) return (*item)->value;
  }
  return std::nullopt;
}

std::optional<std::string_view> raw_prefixed_attribute(const xml::Event& tag, std::string_view local) {
  xml::AttributeIterator it = tag.attributes(false);
  while (auto item = it.next()) {
    if (!item->ok()) continue;
    const std::string_view key = (*item)->key;
    const size_t colon = key.find(':');
    // The prefix itself is not compared, so "r:id" and "rel:id" both match "id", while a plain
    // "id" does not.
    if (colon != std::string_view::npos && key.substr(colon + 1) == local) return (*item)->value;
  }
  return std::nullopt;
}

std::string attribute_text(std::string_view raw) {
  std::string out;
  if (raw.find('&') == std::string_view::npos) {
    out.assign(raw);
  } else {
    auto unescaped = xml::unescape(raw);
    out = unescaped.ok() ? std::move(unescaped).value() : std::string(raw);
  }
  // Done after unescaping, so that it covers both the resolved text and the raw fallback.
  utf8::make_valid(out);
  return out;
}

void append_reference(std::string& out, std::string_view name) {
  if (auto c = xml::resolve_reference(name)) {
    out.append(*c);
  } else {
    out.push_back('&');
    out.append(name);
    out.push_back(';');
  }
}

void decode_ooxml_escapes(std::string& text) {
  if (text.find("_x") == std::string::npos) return;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The test on i + 6 makes sure all seven characters of an escape are there before they are
    // indexed.
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
      int v = 0;
      bool ok = true;
      for (size_t k = 2; k < 6; ++k) {
        const int d = hex(text[i + k]);
        if (d < 0) ok = false;
        v = v * 16 + (d < 0 ? 0 : d);
      }
      // Surrogate values are no characters on their own, so such an escape stays in the text as
      // written.
      if (ok && !(v >= 0xD800 && v < 0xE000)) {
        utf8::append(out, static_cast<char32_t>(v));
        // Six here and one from the loop step over the whole escape, so its closing '_' cannot
        // open another: "_x005F_x000D_" becomes the literal text "_x000D_", not a carriage return.
        i += 6;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  text = std::move(out);
}

}  // namespace vostrel::sheet
