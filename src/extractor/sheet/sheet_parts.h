#pragma once
// From the sheets a workbook part lists to the package parts that hold them,
// shared by the XLSX and XLSB readers.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "container/zip/archive.h"
#include "extractor/sheet/package_parts.h"
#include "extractor/sheet/workbook.h"

namespace vostrel::sheet {

// A sheet as the workbook part lists it.
struct ListedSheet {
  std::string name, rel_id;
  SheetVisibility visibility = SheetVisibility::kVisible;
};

// The kind a relationship type names by its last path segment ("…/worksheet",
// "…/chartsheet", …); kOther for any other type.
SheetKind sheet_kind_of_relationship(std::string_view type);

struct SheetParts {
  std::vector<SheetInfo> sheets;
  std::vector<std::string> parts;                   // empty when no relationship names one
  std::vector<std::optional<size_t>> part_entries;  // the member of each part, when present
};

// Each listed sheet with the kind and part of its relationship (the first
// relationship of an id counts); a sheet without one is kOther with no part.
SheetParts resolve_sheet_parts(const zip::Archive& archive, const std::vector<PackageRelationship>& rels,
                               std::span<const ListedSheet> listed);

}  // namespace vostrel::sheet
