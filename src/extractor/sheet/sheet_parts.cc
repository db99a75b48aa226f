/*
 * Joins each listed sheet to its relationship by id, takes kind and target from that, then looks
 * the target up in the archive. The three vectors of the result run in parallel: index i is the
 * same sheet in each.
 */
#include "extractor/sheet/sheet_parts.h"

#include <unordered_map>

#include "extractor/sheet/package_access.h"

namespace vostrel::sheet {

SheetKind sheet_kind_of_relationship(std::string_view type) {
  auto ends = [&](std::string_view s) {
    // The slash is required, so ".../worksheet" matches while a bare "worksheet" or
    // ".../myworksheet" does not.
    return type.size() > s.size() && type.ends_with(s) && type[type.size() - s.size() - 1] == '/';
  };
  if (ends("worksheet")) return SheetKind::kWorksheet;
  if (ends("chartsheet")) return SheetKind::kChartsheet;
  if (ends("dialogsheet")) return SheetKind::kDialogsheet;
  if (ends("xlMacrosheet") || ends("xlIntlMacrosheet")) return SheetKind::kMacrosheet;
  return SheetKind::kOther;
}

SheetParts resolve_sheet_parts(const zip::Archive& archive, const std::vector<PackageRelationship>& rels,
                               std::span<const ListedSheet> listed) {
  // Keys and pointers refer into `rels`, which must stay unchanged while the map is in use.
  std::unordered_map<std::string_view, const PackageRelationship*> by_id;
  by_id.reserve(rels.size());
  for (const PackageRelationship& r : rels) by_id.emplace(r.id, &r);  // the first of an id stays
  SheetParts out;
  out.sheets.reserve(listed.size());
  out.parts.reserve(listed.size());
  for (const ListedSheet& s : listed) {
    SheetInfo info;
    info.name = s.name;
    info.visibility = s.visibility;
    info.kind = SheetKind::kOther;
    std::string part;
    if (auto it = by_id.find(s.rel_id); it != by_id.end()) {
      info.kind = sheet_kind_of_relationship(it->second->type);
      part = it->second->target;
    }
    out.sheets.push_back(std::move(info));
    out.parts.push_back(std::move(part));
  }
  const SheetEntryFinder finder(archive);
  out.part_entries.reserve(out.parts.size());
  for (const std::string& part : out.parts) {
    // A sheet without a part still gets its empty entry; skipping it would shift the entries of
    // the sheets after it.
    out.part_entries.push_back(part.empty() ? std::nullopt : finder.find(part));
  }
  return out;
}

}  // namespace vostrel::sheet
