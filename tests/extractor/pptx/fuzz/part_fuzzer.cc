// One presentation part from arbitrary bytes: its tree, the shape records
// (the part serving as its own layout and master), title, style summary and
// text bodies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "extractor/pptx/part_tree.h"
#include "extractor/pptx/shape_blocks.h"
#include "extractor/pptx/shape_tree.h"
#include "extractor/pptx/style.h"
#include "extractor/pptx/text_body.h"
#include "extractor/pptx/title.h"

using namespace vostrel::pptx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto tree = parse_part_tree(std::string(reinterpret_cast<const char*>(data), size), 1 << 22);
  if (!tree.ok()) return 0;
  (void)slide_style_summary(*tree);
  for (NodeId sp : descendants_by_local_name(*tree, 0, "sp")) (void)read_text_body(*tree, sp, sp % 2 == 0);
  const NodeId root = first_descendant_by_local_name(*tree, 0, "spTree").value_or(tree->document_element());
  uint64_t counter = 0;
  auto shapes = walk_shape_tree(*tree, root, {}, &*tree, &*tree, 5000, counter);
  if (!shapes.ok()) return 0;
  (void)select_slide_title(*shapes, 6858000);
  (void)reading_order(*shapes, 0);
  std::vector<const ShapeRecord*> flat;
  flatten_shapes(*shapes, flat);
  (void)count_text_shapes(flat);
  return 0;
}
