#pragma once
// The options of page text assembly, built by the document back-end and read
// only.

#include <optional>
#include <utility>
#include <vector>

#include "pdf_engine/rect.h"
#include "pdf_engine/table_records.h"
#include "pdf_engine/reading_layout.h"

namespace vostrel::pdf {

struct TextAssemblyOptions {
  std::vector<Rect> exclusion_regions;
  RegionFilterMode exclusion_mode = RegionFilterMode::intersects();
  std::optional<std::pair<Rect, RegionFilterMode>> region;
  std::optional<TableDetectionConfig> table_detection;
  bool detect_tables = false;
  bool expand_ligatures = false;
  bool include_artifacts = true;
};

}  // namespace vostrel::pdf
