#pragma once
// The page-level table detection entries and the spatial route's inputs.

#include <cstdint>
#include <optional>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/page_paths.h"
#include "pdf_engine/table_records.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

struct TextAssemblyOptions;

// What the spatial route reads: the page's table words (the caller's spans
// when word extraction fails or finds none), its rules and boxes without a
// page frame, and the config without column text tables.
struct SpatialTableInputs {
  std::vector<TextSpan> words;
  std::vector<PathObject> paths;
  TableDetectionConfig config;
};
// None when the route can give no tables: more than 1500 rules and boxes
// (with a debug event), or none while a strategy needs them.
std::optional<SpatialTableInputs> spatial_table_inputs(PdfDocument& doc, std::uint64_t page_index,
                                                       const std::vector<TextSpan>& spans,
                                                       const TextAssemblyOptions& options);
// The candidates merged where stacked and kept when they are real grids.
std::vector<PdfTable> spatial_route_tables(std::uint64_t page_index, const SpatialTableInputs& inputs);

// The tables found on the page, possibly none. Reads only the options'
// `table_detection`.
std::vector<PdfTable> detect_page_tables(PdfDocument& doc, std::uint64_t page_index,
                                         const std::vector<TextSpan>& spans, const TextAssemblyOptions& options);

}  // namespace vostrel::pdf
