// Fuzz entry: HWPX section parts, read by the reader and as the element tree
// whose tables are rebuilt on their grid, with small limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extractor/hwp/hwpx_tables.h"
#include "extractor/hwp/markdown_render.h"
#include "extractor/hwp/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vostrel;
  using namespace vostrel::hwp;
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  ParseLimits limits;
  limits.max_items = 10000;
  auto section = parse_hwpx_section(xml, 0, limits);
  // These pointers lead into `section->blocks`, so the section must stay where it is until the
  // tables are collected. If the reader fails, the list is simply empty and the tree is still
  // tried.
  std::vector<const Table*> reader_tables;
  if (section.ok()) {
    for (const ContentBlock& block : section->blocks)
      if (block.is_table()) reader_tables.push_back(&block.table());
  }
  ExtractOptions options;
  options.limits.max_blocks = 2000;
  options.limits.max_output_bytes = 1 << 20;
  auto root = read_section_tree(xml, options);
  if (root.ok()) {
    Document doc = new_document();
    TableBudget budget;
    std::vector<Block> blocks;
    // Starts at the first reader table; the call is handed `cursor` along with the list.
    size_t cursor = 0;
    (void)collect_hwpx_tables(*root, blocks, {}, doc, options, budget, reader_tables, cursor);
  }
  if (section.ok()) {
    ReaderDocument doc;
    // The section is moved out only here, after the last use of `reader_tables`; moving it earlier
    // would risk leaving those pointers dangling.
    doc.sections.push_back(std::move(*section));
    (void)render_reader_markdown(doc, RenderSettings{}, 1 << 20);
  }
  return 0;
}
