#pragma once
// Which shape of a slide is its title, and the title's description for the
// slide design record: a title placeholder with text wins; otherwise a short,
// large-type text shape in the upper quarter of the slide is taken.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "extractor/pptx/shape_tree.h"
#include "util/json_value.h"

namespace vostrel::pptx {

// Longest text, in Unicode scalars, that a heuristic title may have.
inline constexpr uint64_t kMaxHeuristicTitleChars = 100;

struct TitleChoice {
  const ShapeRecord* shape = nullptr;
  std::string_view source;  // "placeholder" or "heuristic"
};

// Appends the records in pre-order: each record, then its children.
void flatten_shapes(const std::vector<ShapeRecord>& records, std::vector<const ShapeRecord*>& out);

// The first non-group record with text whose placeholder type is "title" or
// "ctrTitle"; else the heuristic candidate with the largest font size (the
// higher one among equals); else none. The choice points into `records`.
std::optional<TitleChoice> select_slide_title(const std::vector<ShapeRecord>& records, int64_t slide_height);

// A non-group record whose text has at most 100 characters, at least two of
// them neither numeric, white space nor ".", and whose top edge lies in the
// upper quarter of the slide (or above it).
bool is_title_candidate(int64_t slide_height, const ShapeRecord& record);

// {box_emu, box_ratio, font_pt, source, text} of the chosen title.
json::Value title_design(int64_t slide_width, int64_t slide_height, const TitleChoice& choice);

// `text` with every line feed replaced by one blank.
std::string join_lines(std::string_view text);

}  // namespace vostrel::pptx
