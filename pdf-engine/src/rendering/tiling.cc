// Fills in a tiling pattern: the cell is rendered once at device resolution
// and repeated over the path, or stands in as its average colour when
// repetition is unsafe or too costly.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "pdf_engine/content_parser.h"
#include "pdf_engine/guarded_draw.h"
#include "pdf_engine/log.h"
#include "pdf_engine/painters.h"
#include "pdf_engine/tiling_cell.h"

namespace vostrel::pdf {
namespace {

// Repeat vectors shorter than the float epsilon are no repeat at all.
constexpr float kMinPatternStep = 1.1920929e-7f;
// Relative to the largest scale or skew coefficient of the cell's matrix: when that is 2, skew
// terms up to 0.002 still count as axis-aligned.
constexpr float kSkewTolerance = 0.001f;
// Overlapping copies of a cell read at one pixel, at most; cells far larger
// than their step are rare and the rest would be hidden under the last.
constexpr std::uint32_t kMaxCellReadings = 16;

constexpr const char* kTarget = "nurvi_native_pdf::rendering";

// A tiling pattern that cannot be drawn paints nothing, as other readers
// show it: filling with the plain paint would blacken its whole area.
// Reported once a page.
bool unusable_pattern(PageRenderer& renderer, const char* why) {
  // The omission is noted on each call; the flag limits the log line alone.
  renderer.reports.note_omission("tiling pattern");
  if (!renderer.unusable_pattern_warned) {
    renderer.unusable_pattern_warned = true;
    log_write(LogLevel::kWarn, kTarget, std::string("tiling pattern not drawn: ") + why);
  }
  // True tells the caller that the fill is dealt with although nothing was painted;
  // render_tiling_pattern keeps false for the cases it leaves to its caller.
  return true;
}

// A looked-up value with the reference it was reached through. The reference identifies the
// pattern for the recursion check and for decoding its stream; it is empty for an object written
// inline.
struct Resolved {
  PdfObject value;
  std::optional<ObjectRef> ref;
};

// Follows one reference and keeps it beside the loaded object. A load error goes back to the
// caller, and a direct value is copied without a reference.
PdfResult<Resolved> resolve_entry(PdfDocument& doc, const PdfObject& value) {
  if (const ObjectRef* r = value.as_reference()) {
    auto loaded = load_object(doc, *r);
    if (!loaded.ok()) return loaded.error();
    return Resolved{std::move(loaded).value(), *r};
  }
  return Resolved{value, std::nullopt};
}

// Gives nothing for a missing or non-numeric entry, so that the caller can put its own default in
// place, as XStep and YStep do with the box size.
std::optional<float> number_entry(const PdfDictionary& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  if (v == nullptr) return std::nullopt;
  if (const std::int64_t* i = v->as_integer()) return static_cast<float>(*i);
  if (const double* d = v->as_real()) return static_cast<float>(*d);
  return std::nullopt;
}

// The renderer's tables and ink surfaces, taken out while a cell renders and
// put back exactly afterwards, whatever the cell did.
class CellScope {
 public:
  // The tables are copied, so the cell starts with the surrounding fonts, colour spaces and
  // XObjects and may add to them. The ink buffers are swapped with empty vectors instead, so the
  // cell's inks cannot land on the page's canvases. The pattern's reference goes on the active
  // stack, where a nested fill looks for it.
  CellScope(PageRenderer& renderer, std::optional<ObjectRef> pattern) : renderer_(renderer), pattern_(pattern) {
    if (pattern_) renderer.active_patterns.push_back(*pattern_);
    fonts_ = renderer.fonts;
    color_spaces_ = renderer.color_spaces;
    xobjects_ = renderer.xobjects;
    if (renderer.surface) {
      std::swap(cmyk_, renderer.surface->cmyk_canvas);
      std::swap(lanes_, renderer.surface->spot_lanes);
    }
    ++renderer.pattern_depth;
  }
  // Runs on early returns too, so a cell that fails to render still gives the page its state back.
  // Nested scopes end in reverse order, which makes the last entry of the stack this scope's own.
  ~CellScope() {
    if (pattern_ && !renderer_.active_patterns.empty()) renderer_.active_patterns.pop_back();
    --renderer_.pattern_depth;
    renderer_.fonts = std::move(fonts_);
    renderer_.color_spaces = std::move(color_spaces_);
    renderer_.xobjects = std::move(xobjects_);
    if (renderer_.surface) {
      renderer_.surface->cmyk_canvas = std::move(cmyk_);
      renderer_.surface->spot_lanes = std::move(lanes_);
    }
  }
  CellScope(const CellScope&) = delete;
  CellScope& operator=(const CellScope&) = delete;

 private:
  PageRenderer& renderer_;
  std::optional<ObjectRef> pattern_;
  decltype(PageRenderer::fonts) fonts_;
  decltype(PageRenderer::color_spaces) color_spaces_;
  decltype(PageRenderer::xobjects) xobjects_;
  std::vector<std::uint8_t> cmyk_;
  std::vector<std::uint8_t> lanes_;
};

// The negated test sends NaN to 0 along with the negatives. The fraction is cut and not rounded:
// 0.5 gives 127.5, stored as 127.
std::uint8_t unit_byte_truncated(float c) {
  if (!(c > 0)) return 0;
  if (c >= 1) return 255;
  return static_cast<std::uint8_t>(c * 255.0f);
}

// Keeps the cell's alpha as a stencil and replaces its colours with the fill colour,
// premultiplied: red 200 under alpha 128 becomes 200 * 128 / 255 = 100.
void recolour_uncoloured(Pixmap& cell, const std::array<float, 3>& rgb) {
  const std::uint8_t r = unit_byte_truncated(rgb[0]);
  const std::uint8_t g = unit_byte_truncated(rgb[1]);
  const std::uint8_t b = unit_byte_truncated(rgb[2]);
  auto bytes = cell.bytes();
  for (std::size_t p = 0; p + kBytesPerPixel <= bytes.size(); p += kBytesPerPixel) {
    const unsigned a = bytes[p + kChannelAlpha];
    bytes[p + kChannelRed] = static_cast<std::uint8_t>(r * a / 255);
    bytes[p + kChannelGreen] = static_cast<std::uint8_t>(g * a / 255);
    bytes[p + kChannelBlue] = static_cast<std::uint8_t>(b * a / 255);
  }
}

// Where each device column (or row) of the filled area reads the cell
// (rendered `cell_side` pixels over `extent` device pixels): the
// cell coordinate is the pixel centre's offset from the nearest tile origin
// at or before it, so tiles abut at the exact step and neither gap nor
// overlap at a fractional step. A cell larger than its step gives more
// than one reading, the earlier-drawn tile first.
struct CellRepeat {
  std::int64_t first = 0;  // the first device column (row)
  std::vector<std::uint32_t> start;  // per column: its first entry in `cells`
  std::vector<std::uint32_t> cells;  // cell columns, start[i] .. start[i + 1]
};

// With origin 0, step and extent 2.5 and a cell of 3 pixels, `fit` is 1.2: columns 0 to 4 lie 0.5,
// 1.5, 0, 1 and 2 into their tile and read cell columns 0, 1, 0, 1 and 2. The step must not be
// zero, since offsets are divided by it.
CellRepeat cell_repeat(float lo, float hi, float origin, float step, float extent, std::uint32_t cell_side) {
  CellRepeat r;
  r.first = static_cast<std::int64_t>(std::floor(lo));
  const auto last = static_cast<std::int64_t>(std::ceil(hi));
  const double period = std::fabs(double{step});
  const double span = extent;
  const double fit = static_cast<double>(cell_side) / std::max(span, double{kMinPatternStep});
  r.start.reserve(static_cast<std::size_t>(last - r.first + 1));
  for (std::int64_t x = r.first; x < last; ++x) {
    r.start.push_back(static_cast<std::uint32_t>(r.cells.size()));
    const double offset = static_cast<double>(x) + 0.5 - origin;
    // Floor, unlike truncation, keeps the remainder non-negative left of the origin: offset -0.5
    // at period 2.5 gives 2.0.
    const double u0 = offset - std::floor(offset / period) * period;
    std::uint32_t n = 0;
    while (n < kMaxCellReadings && u0 + period * n < span) ++n;
    // A positive step puts the larger offsets in earlier tiles.
    for (std::uint32_t k = 0; k < n; ++k) {
      // With step 2, extent 5 and u0 at 0.5 the offsets are 0.5, 2.5 and 4.5; a positive step
      // stores 4.5 first and 0.5 last, so the later tile is blended on top.
      const std::uint32_t m = step > 0 ? n - 1 - k : k;
      const double u = u0 + period * m;
      // The product can round up to the cell side at the far edge, one past the last column, hence
      // the cap.
      r.cells.push_back(std::min(static_cast<std::uint32_t>(u * fit), cell_side - 1));
    }
  }
  // Closing entry, so that start[i + 1] is valid for the last column too and a column without
  // readings shows as two equal neighbours.
  r.start.push_back(static_cast<std::uint32_t>(r.cells.size()));
  return r;
}

// Source-over of one premultiplied cell pixel scaled by `cover` (0..255).
inline void blend_cell_pixel(std::uint8_t* d, const std::uint8_t* s, unsigned cover) {
  // An opaque pixel at full cover replaces the target outright; the arithmetic below would give
  // the same bytes.
  if (cover == 255 && s[kChannelAlpha] == 255) {
    std::copy(s, s + kBytesPerPixel, d);
    return;
  }
  const unsigned sa = s[kChannelAlpha] * cover / 255u;
  if (sa == 0) return;
  for (std::size_t c = 0; c < kBytesPerPixel; ++c) {
    const unsigned sc = s[c] * cover / 255u;
    // Colour and alpha share this formula because both are premultiplied. With cell alpha 200 and
    // cover 128, `sa` is 100; an opaque target keeps 255 * 155 / 255 = 155, and its alpha adds up
    // to 255 again.
    d[c] = static_cast<std::uint8_t>(sc + d[c] * (255u - sa) / 255u);
  }
}

// Walks the pixels of the filled area and looks up which cell columns and rows fall on them, so
// the cost follows the area and the overlap, not the number of tiles. The mask must have the
// target's dimensions, since one index addresses both.
void paint_repeated_cell(Pixmap& target, const Pixmap& cell, const CellRepeat& across, const CellRepeat& down,
                         const Mask& area, float opacity) {
  auto dst = target.bytes();
  const auto src = cell.bytes();
  const auto tw = static_cast<std::int64_t>(target.width());
  const auto th = static_cast<std::int64_t>(target.height());
  const std::size_t cw = cell.width();
  const auto scale = static_cast<unsigned>(std::lround(opacity * 255.0f));
  // Only the columns and rows inside the target.
  const auto columns = static_cast<std::int64_t>(across.start.size()) - 1;
  const auto rows = static_cast<std::int64_t>(down.start.size()) - 1;
  // A table that begins at column -3 is entered at index 3, which is the target's column 0.
  const std::int64_t rx0 = std::max<std::int64_t>(0, -across.first);
  const std::int64_t rx1 = std::min(columns, tw - across.first);
  const std::int64_t ry0 = std::max<std::int64_t>(0, -down.first);
  const std::int64_t ry1 = std::min(rows, th - down.first);
  // Columns that read the cell at all: a cell smaller than its step
  // leaves gaps that need no visit.
  std::vector<std::int64_t> reading_columns;
  for (std::int64_t rx = rx0; rx < rx1; ++rx) {
    const auto col = static_cast<std::size_t>(rx);
    if (across.start[col] != across.start[col + 1]) reading_columns.push_back(rx);
  }
  for (std::int64_t ry = ry0; ry < ry1; ++ry) {
    const auto y = static_cast<std::size_t>(down.first + ry);
    const auto row = static_cast<std::size_t>(ry);
    if (down.start[row] == down.start[row + 1]) continue;
    for (const std::int64_t rx : reading_columns) {
      const std::size_t at = y * static_cast<std::size_t>(tw) + static_cast<std::size_t>(across.first + rx);
      // Path coverage and opacity multiply: coverage 200 at scale 128 gives 200 * 128 / 255 = 100.
      const unsigned cover = scale == 255 ? area.bytes[at] : area.bytes[at] * scale / 255u;
      if (cover == 0) continue;
      std::uint8_t* d = &dst[at * kBytesPerPixel];
      const auto col = static_cast<std::size_t>(rx);
      // Readings are blended in stored order, so where copies overlap the tile stored last ends on
      // top.
      for (std::uint32_t j = down.start[row]; j < down.start[row + 1]; ++j) {
        const std::uint8_t* cell_row = &src[std::size_t{down.cells[j]} * cw * kBytesPerPixel];
        for (std::uint32_t i = across.start[col]; i < across.start[col + 1]; ++i) {
          blend_cell_pixel(d, cell_row + std::size_t{across.cells[i]} * kBytesPerPixel, cover);
        }
      }
    }
  }
}

}  // namespace

// Looks up the named pattern, renders its cell, then paints the path through the repeat tables or
// with the cell's average colour. True means the fill is settled, even with nothing painted; false
// means no pattern was painted and the choice is the caller's; an error comes from loading or
// decoding an object. `base` places the pattern while `device` places the path, so the two need
// not share a transform.
PdfResult<bool> render_tiling_pattern(PageRenderer& renderer, Pixmap& target, const Path& path, const Matrix& base,
                                      const Matrix& device, FillRule rule, const Mask* clip,
                                      const GraphicsState& state, PdfDocument& doc, std::uint64_t page_index,
                                      const PdfObject& resources) {
  if (!state.fill_pattern) return false;
  const PdfDictionary* res = resources.dict_view();
  if (res == nullptr || res->empty()) return false;
  const PdfObject* patterns_value = res->get("Pattern");
  if (patterns_value == nullptr) return false;
  auto patterns = resolve_entry(doc, *patterns_value);
  if (!patterns.ok()) return patterns.error();
  const PdfDictionary* pattern_dict = patterns.value().value.dict_view();
  if (pattern_dict == nullptr || pattern_dict->empty()) return false;
  const PdfObject* entry = pattern_dict->get(*state.fill_pattern);
  if (entry == nullptr) return false;
  auto pattern = resolve_entry(doc, *entry);
  if (!pattern.ok()) return pattern.error();
  const PdfObject& pattern_obj = pattern.value().value;
  const PdfDictionary* dict = pattern_obj.dict_view();
  if (dict == nullptr) return false;

  // A missing or non-integer type passes as tiling; an integer other than 1 is turned down.
  if (const PdfObject* type = dict->get("PatternType")) {
    if (const std::int64_t* t = type->as_integer(); t != nullptr && *t != 1) return false;
  }
  // A cell that fills with a pattern re-enters here: one that reaches its
  // own pattern, or nests past the limit, ends there.
  const std::optional<ObjectRef> pattern_ref = pattern.value().ref;
  if (pattern_ref && std::find(renderer.active_patterns.begin(), renderer.active_patterns.end(), *pattern_ref) !=
                         renderer.active_patterns.end()) {
    return unusable_pattern(renderer, "its cell paints the pattern itself");
  }
  if (renderer.pattern_depth >= static_cast<std::uint32_t>(kMaxPatternNesting))
    return unusable_pattern(renderer, "patterns nest too deep");
  // Type 1, the default, is a cell with its own colours; type 2 is a stencil that takes the
  // current fill colour.
  std::int64_t paint_type = 1;
  if (const PdfObject* pt = dict->get("PaintType")) {
    if (const std::int64_t* v = pt->as_integer()) paint_type = *v;
  }
  const auto bbox_values = read_number_array(*dict, "BBox", 4);
  if (!bbox_values) return unusable_pattern(renderer, "it has no /BBox");
  const std::array<float, 4> bbox{(*bbox_values)[0], (*bbox_values)[1], (*bbox_values)[2], (*bbox_values)[3]};
  // Without a step the box size serves, so that copies abut. A step may be negative: the grid
  // stays the same and the overlap order turns round.
  const float x_step = number_entry(*dict, "XStep").value_or(bbox[2] - bbox[0]);
  const float y_step = number_entry(*dict, "YStep").value_or(bbox[3] - bbox[1]);
  Matrix pattern_matrix = kDefaultPatternMatrix;
  if (const auto m = read_number_array(*dict, "Matrix", 6)) {
    pattern_matrix = Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
  }
  // The surrounding resources serve a pattern that brings none of its own.
  PdfObject cell_resources = resources;
  if (const PdfObject* r = dict->get("Resources")) {
    auto resolved = resolve_object(doc, *r);
    if (!resolved.ok()) return resolved.error();
    cell_resources = std::move(resolved).value();
  }

  const Matrix t = Matrix::multiply(pattern_matrix, base);
  const std::array<float, 4> box = cell_device_box(bbox, t);
  if (!std::all_of(box.begin(), box.end(), [](float v) { return std::isfinite(v); }))
    return unusable_pattern(renderer, "its cell does not map to the page");
  const double cell_w = std::ceil(double{box[2]} - box[0]);
  const double cell_h = std::ceil(double{box[3]} - box[1]);
  // A box of no width or height gives 0 and is refused here, which also keeps the pixel count used
  // as a divisor below above zero. The upper limit bounds the pixmap.
  if (!(cell_w >= 1 && cell_w <= kMaxPatternCellSide && cell_h >= 1 && cell_h <= kMaxPatternCellSide)) return false;
  const auto w = static_cast<std::uint32_t>(cell_w);
  const auto h = static_cast<std::uint32_t>(cell_h);
  const float ox = box[0];
  const float oy = box[1];

  auto data = pattern.value().ref
                  ? decode_stream(doc, pattern_obj, pattern.value().ref->id, pattern.value().ref->generation)
                  : decode_stream_data(pattern_obj, nullptr, 0, 0);
  if (!data.ok()) return data.error();
  const std::vector<Operator> ops = parse_content_stream(data.value());
  auto cell_result = Pixmap::create(w, h);
  if (!cell_result.ok()) return false;
  Pixmap cell = std::move(cell_result).value();
  {
    CellScope scope(renderer, pattern_ref);
    (void)load_render_resources(renderer, doc, cell_resources);
    // The box is stretched to whole pixels: a partly covered last column
    // would show as a seam between every pair of tiles.
    const float fit_x = static_cast<float>(w) / std::max(box[2] - box[0], kMinPatternStep);
    const float fit_y = static_cast<float>(h) / std::max(box[3] - box[1], kMinPatternStep);
    // The pattern maps to the device, the box corner moves to 0,0, and the stretch comes last: a
    // box 10.2 pixels wide gets an 11-pixel cell and a factor of about 1.078.
    const Matrix cell_transform =
        Matrix::multiply(Matrix::multiply(t, Matrix{1, 0, 0, 1, -ox, -oy}), Matrix{fit_x, 0, 0, fit_y, 0, 0});
    if (!render_content_stream(renderer, cell, cell_transform, ops, doc, page_index, cell_resources).ok()) {
      return unusable_pattern(renderer, "its cell cannot be rendered");
    }
  }
  // Has to come before the averaging, or the average would carry the colours the stencil happened
  // to be drawn in.
  if (paint_type == 2) recolour_uncoloured(cell, state.fill_rgb);

  std::uint64_t sums[4] = {0, 0, 0, 0};
  const auto cell_bytes = cell.bytes();
  for (std::size_t p = 0; p + kBytesPerPixel <= cell_bytes.size(); p += kBytesPerPixel) {
    for (std::size_t c = 0; c < 4; ++c) sums[c] += cell_bytes[p + c];
  }
  const std::uint64_t pixels = std::uint64_t{w} * h;
  const auto mean_alpha = static_cast<std::uint8_t>(sums[kChannelAlpha] / pixels);
  if (paint_type == 1 && mean_alpha == 0) return true;
  // The sums are of premultiplied bytes, so the colour means are divided by the mean alpha to get
  // straight colour, and that alpha becomes the paint's own.
  const Paint average{static_cast<float>(unpremultiply_mean_channel(mean_alpha, pixels, sums[kChannelRed])) / 255.0f,
                      static_cast<float>(unpremultiply_mean_channel(mean_alpha, pixels, sums[kChannelGreen])) / 255.0f,
                      static_cast<float>(unpremultiply_mean_channel(mean_alpha, pixels, sums[kChannelBlue])) / 255.0f,
                      static_cast<float>(mean_alpha) / 255.0f, BlendOp::kSourceOver, true};

  const auto bounds = path.bounds();
  const std::array<float, 4> area_raw = cell_device_box({bounds.left, bounds.top, bounds.right, bounds.bottom}, device);
  const auto page_w = static_cast<float>(target.width());
  const auto page_h = static_cast<float>(target.height());
  // Clamping would pass a NaN through, so it becomes 0 first. If both edges of an axis are NaN,
  // they meet at 0 and the emptiness test below ends the fill.
  const float lo_x = std::clamp(std::isnan(area_raw[0]) ? 0.0f : area_raw[0], 0.0f, page_w);
  const float lo_y = std::clamp(std::isnan(area_raw[1]) ? 0.0f : area_raw[1], 0.0f, page_h);
  const float hi_x = std::clamp(std::isnan(area_raw[2]) ? 0.0f : area_raw[2], 0.0f, page_w);
  const float hi_y = std::clamp(std::isnan(area_raw[3]) ? 0.0f : area_raw[3], 0.0f, page_h);
  if (!(hi_x > lo_x) || !(hi_y > lo_y)) return true;

  const float x_step_dx = x_step * t.a;
  const float x_step_dy = x_step * t.b;
  const float y_step_dx = y_step * t.c;
  const float y_step_dy = y_step * t.d;
  const float skew_limit = kSkewTolerance * std::max({std::abs(t.a), std::abs(t.d), std::abs(t.c), std::abs(t.b), 1e-6f});
  // The repeat tables treat columns and rows independently, which holds for an axis-aligned grid
  // alone. Skewed or rotated patterns and steps too short to show go to the average colour.
  bool tiles = std::abs(x_step) > kMinPatternStep && std::abs(y_step) > kMinPatternStep && std::abs(t.c) <= skew_limit &&
               std::abs(t.b) <= skew_limit && std::hypot(x_step_dx, x_step_dy) >= kMinPatternDeviceStep &&
               std::hypot(y_step_dx, y_step_dy) >= kMinPatternDeviceStep;
  TileIndexRange is;
  TileIndexRange js;
  std::uint64_t tile_count = 0;
  if (tiles) {
    is = tile_index_range(lo_x, hi_x, static_cast<float>(w), ox, t.a * x_step);
    js = tile_index_range(lo_y, hi_y, static_cast<float>(h), oy, t.d * y_step);
    tile_count = is.count() * js.count();
    // The tile limit is tested first and so bounds the product after it. The inner min stops the
    // unsigned subtraction from wrapping: with a budget of 100 and 120 already spent, 100 - 100
    // leaves 0.
    tiles = tile_count >= 1 && tile_count <= kMaxPatternTiles &&
            tile_count * pixels <= kPatternTilePixelBudget - std::min(kPatternTilePixelBudget, renderer.pattern_tile_pixels);
  }
  if (tiles) {
    // A mask that cannot be created is no error here: control drops to the average colour below.
    auto mask_result = Mask::create(target.width(), target.height());
    if (mask_result.ok()) {
      Mask mask = std::move(mask_result).value();
      fill_mask_path(mask, path, rule, device);
      if (clip != nullptr) {
        // Only the area's pixels are read below.
        const auto x0 = static_cast<std::uint32_t>(std::floor(lo_x));
        const auto x1 = std::min(static_cast<std::uint32_t>(std::ceil(hi_x)), target.width());
        const auto y0 = static_cast<std::uint32_t>(std::floor(lo_y));
        const auto y1 = std::min(static_cast<std::uint32_t>(std::ceil(hi_y)), target.height());
        combine_with_clip(mask, *clip, PixelBox{x0, y0, x1, y1},
                          [](std::uint8_t& m, std::uint8_t c) { m = std::min(m, c); });
      }
      // Kept on the renderer, so later patterns get what remains of the budget. The charge is
      // tiles times cell pixels, an estimate made before painting and not a count of the pixels
      // touched.
      renderer.pattern_tile_pixels += tile_count * pixels;
      const float opacity = std::isnan(state.fill_alpha) ? 1.0f : std::clamp(state.fill_alpha, 0.0f, 1.0f);
      // The extent is the unrounded box size, with the whole-pixel cell side beside it; from their
      // ratio cell_repeat reverses the stretch given to the cell when it was rendered.
      const CellRepeat across = cell_repeat(lo_x, hi_x, ox, x_step_dx, box[2] - box[0], w);
      const CellRepeat down = cell_repeat(lo_y, hi_y, oy, y_step_dy, box[3] - box[1], h);
      paint_repeated_cell(target, cell, across, down, mask, opacity);
      return true;
    }
  }
  // Reached when the grid is skewed, the step too short, the tile count or the remaining budget
  // exceeded, or the mask not created.
  fill_path_guarded(target, path, average, rule, device, clip);
  return true;
}

}  // namespace vostrel::pdf
