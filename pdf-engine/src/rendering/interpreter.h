#pragma once
// The interpreter's entry for nested runs (forms, groups): a run that starts
// from a given state and clip rather than the defaults.

#include <cstdint>
#include <set>
#include <vector>

#include "pdf_engine/canvas.h"
#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/graphics_state.h"
#include "pdf_engine/object.h"
#include "pdf_engine/operator.h"
#include "pdf_engine/page_renderer.h"

namespace vostrel::pdf::rendering_detail {

// Forms nest at most this deep; deeper ones are passed over (no real page
// needs more, and a hostile one would otherwise recurse without end).
inline constexpr std::uint32_t kMaxFormNesting = 32;

// Forms drawn on one page at most: a form that draws another twice, nested
// kMaxFormNesting deep, would otherwise cost 2^32 runs.
inline constexpr std::uint64_t kMaxFormRunsPerPage = 10000;

// What a nested run inherits: the forms being drawn (a form inside itself
// is skipped), the depth and the forms drawn so far, and the same for Type
// 3 glyph procedures.
struct RunContext {
  std::set<ObjectRef> active_forms;
  std::uint32_t depth = 0;
  std::uint64_t form_runs = 0;
  std::uint32_t glyph_depth = 0;
  std::uint64_t glyph_runs = 0;
  bool glyph_cap_warned = false;
};

PdfStatus run_content(PageRenderer& renderer, Pixmap& target, const Matrix& base, const std::vector<Operator>& ops,
                      PdfDocument& doc, std::uint64_t page_index, const PdfObject& resources,
                      const GraphicsState& initial, const ClipEntry& initial_clip, RunContext& context);

// A form's /Matrix; the identity when it is not six numbers.
Matrix read_form_matrix(PdfDocument& doc, const PdfDictionary& form);
// Narrows `clip` to the form's /BBox mapped by `base` (nothing when the box
// is not four numbers).
void clip_to_form_box(PdfDocument& doc, const PdfDictionary& form, ClipEntry& clip, std::uint32_t width,
                      std::uint32_t height, const Matrix& base, const GraphicsState& state);

// render_transparency_group inside a run: the group's content continues the
// run's form bookkeeping, so a form reached again through a group still
// stops.
PdfStatus render_group_in_run(PageRenderer& renderer, Pixmap& target, const PdfObject& form_dict,
                              std::string_view content, const Matrix& base, PdfDocument& doc, std::uint64_t page_index,
                              const PdfObject& fallback_resources, const GraphicsState& state, const Mask* clip,
                              RunContext& context);

}  // namespace vostrel::pdf::rendering_detail
