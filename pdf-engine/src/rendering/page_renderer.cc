/*
 * Keeps the state of a page being rendered: what was already reported, guarded by a mutex, the
 * caches and counters cleared between pages, and a plain opaque variant of a graphics state.
 */
#include "pdf_engine/page_renderer.h"

#include <algorithm>

namespace vostrel::pdf {

// `emplace` inserts only a new pair, so this is true once for each font and reason until `clear`.
bool ReportSet::first_report(const std::string& font, const char* reason) {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_.emplace(font, reason).second;
}

void ReportSet::note_omission(std::string_view kind) {
  std::lock_guard<std::mutex> lock(mu_);
  if (std::find(omissions_.begin(), omissions_.end(), kind) == omissions_.end()) omissions_.emplace_back(kind);
}

// Returns a copy, so the caller can use it after the lock is released.
std::vector<std::string> ReportSet::omissions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return omissions_;
}

void ReportSet::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  seen_.clear();
  omissions_.clear();
}

void PageRenderer::reset_page() {
  fonts.clear();
  type3_fonts.clear();
  color_spaces.clear();
  xobjects.clear();
  icc_transforms.clear();
  icc_transforms_by_buffer.clear();
  soft_mask_cache.clear();
  loaded_programs.clear();
  coverage_scratch = {};
  stroke_scratch = {};
  reports.clear();
  pattern_tile_pixels = 0;
  // This gives the next page its full triangle budget.
  mesh_triangle_pixels = 0;
  unusable_pattern_warned = false;
}

// Works on a copy; fields not reset here carry over.
GraphicsState opaque_render_state(const GraphicsState& state) {
  GraphicsState out = state;
  out.fill_color_space = "DeviceGray";
  out.stroke_color_space = "DeviceGray";
  out.fill_components = {0};
  out.stroke_components = {0};
  out.fill_rgb = {0, 0, 0};
  out.stroke_rgb = {0, 0, 0};
  out.fill_alpha = 1;
  out.stroke_alpha = 1;
  out.blend_mode = "Normal";
  out.soft_mask.reset();
  out.render_mode = 0;
  return out;
}

}  // namespace vostrel::pdf
