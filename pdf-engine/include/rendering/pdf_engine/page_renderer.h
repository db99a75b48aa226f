#pragma once
// The page renderer: the context every painter works in, and the entry that
// turns one page into an image.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_engine/canvas.h"
#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/font.h"
#include "pdf_engine/graphics_state.h"
#include "pdf_engine/object.h"
#include "pdf_engine/operator.h"
#include "pdf_engine/pixel_box.h"

namespace vostrel::pdf {

class IccTransform;  // the colour library's; held only through shared_ptr here
struct SystemFontDatabase;
struct RenderedSoftMask;  // the soft-mask code's
struct LoadedFontProgram;  // the glyph painter's

enum class RenderFormat : std::uint8_t { kPng = 0, kJpeg = 1, kRgba = 2 };

struct RenderOptions {
  // Pixels per PDF point; when absent the scale is dpi / 72.
  std::optional<float> fixed_scale;
  // Optional-content group names hidden on top of the document's defaults.
  std::set<std::string> extra_hidden_layers;
  // Straight RGBA painted under the content; used only when all four are
  // finite and in 0..1.
  std::optional<std::array<float, 4>> background;
  std::uint32_t dpi = 150;
  bool annotations = false;
  RenderFormat format = RenderFormat::kPng;
  std::uint8_t jpeg_quality = 85;
};

// The page's pixel size and, on pages that composite in ink space, the CMYK
// canvas (C, M, Y, K a pixel, 0 = no ink) and one byte lane per spot ink.
struct SurfaceRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> cmyk_canvas;  // empty: no canvas
  std::vector<std::string> spot_ink_names;
  std::vector<std::uint8_t> spot_lanes;  // ink after ink, width × height each
  bool has_canvas() const { return !cmyk_canvas.empty(); }
};

inline constexpr std::size_t kMaxIccBufferEntries = 16;

// Key of the ICC transform caches: profile hash and rendering intent.
using IccCacheKey = std::pair<std::uint64_t, std::uint8_t>;
struct IccCacheEntry {
  SharedBytes profile_bytes;  // compared on a hit, so a hash collision cannot mix profiles
  std::shared_ptr<const IccTransform> transform;
};

// The glyph problems already reported on the current page, and the kinds
// of content it has that the picture lacks.
class ReportSet {
 public:
  // True the first time a pair is seen on this page.
  bool first_report(const std::string& font, const char* reason);
  // Records a kind of content left out of the picture, once a page.
  void note_omission(std::string_view kind);
  std::vector<std::string> omissions() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::set<std::pair<std::string, std::string>> seen_;
  std::vector<std::string> omissions_;
};

// What drawing a Type 3 font's glyphs needs beyond its record: the font
// dictionary (matrix, procedures, resources) and the procedures parsed so
// far by glyph name (null: none that can be run).
struct Type3Glyphs {
  FontHandle font;  // keeps the record the map is keyed by alive
  PdfObject dict;
  std::map<std::string, std::shared_ptr<const std::vector<Operator>>> procedures;
};

// One renderer serves any number of pages of one document, one thread at a
// time. Everything but the options and the renderer-long values is emptied
// at the start of every page by render_page. Plain maps: a renderer is
// never shared between threads, so no borrow flags are kept.
struct PageRenderer {
  explicit PageRenderer(RenderOptions opts) : options(std::move(opts)) {}

  RenderOptions options;
  ReportSet reports;

  // ---- page resources ----
  std::map<std::string, std::shared_ptr<const PdfFont>> fonts;
  std::map<std::string, PdfObject> color_spaces;
  std::map<std::string, PdfObject> xobjects;
  // The Type 3 fonts of the resources loaded on this page, by record.
  std::map<const PdfFont*, Type3Glyphs> type3_fonts;
  // The page's hidden optional-content groups; absent when none.
  std::shared_ptr<const std::unordered_set<std::string>> hidden_layers;

  // ---- colour context ----
  std::map<IccCacheKey, IccCacheEntry> icc_transforms;
  // The same transforms by the address of the profile's buffer, which the
  // entry keeps alive: a profile loaded once (the output intent's) is
  // hashed and compared once, not at every colour. At most
  // kMaxIccBufferEntries, as profiles decoded afresh per use never hit.
  std::map<std::pair<const char*, std::uint8_t>, IccCacheEntry> icc_transforms_by_buffer;

  // ---- page surface ----
  // Set by render_page for each page; absent before the first one.
  std::optional<SurfaceRecord> surface;
  // Masks rendered on this page, oldest first: a mask painted under many
  // times is drawn once.
  std::vector<std::shared_ptr<const RenderedSoftMask>> soft_mask_cache;
  // The /G of every mask being materialised now, outermost first.
  std::vector<ObjectRef> soft_mask_groups;
  // Embedded programs parsed for drawing on this page: strings are shown
  // one at a time, and parsing the program for each cost more than drawing
  // it. The key keeps the program alive, so its address is never reused.
  std::map<std::shared_ptr<const EmbeddedFontProgram>, std::shared_ptr<const LoadedFontProgram>> loaded_programs;
  // Page-sized rasters the coverage of canvas paints is drawn in; zero
  // between paints, so each paint clears only the box it drew in.
  Mask coverage_scratch;
  Pixmap stroke_scratch;

  // ---- renderer-long ----
  std::uint32_t smask_depth = 0;
  // Tiling patterns being rendered through one another's cells right now,
  // and those of them that are indirect objects (a cell that reaches its
  // own pattern again paints nothing).
  std::uint32_t pattern_depth = 0;
  std::vector<ObjectRef> active_patterns;
  // A tiling pattern that could not be drawn was reported on this page.
  bool unusable_pattern_warned = false;
  // Tile pixels drawn on the current page (the tiling budget's count).
  std::uint64_t pattern_tile_pixels = 0;
  // Pixels the mesh shadings' triangles visited on the current page (the
  // mesh budget's count).
  std::uint64_t mesh_triangle_pixels = 0;
  bool cmyk_fallback_warned = false;
  // The last converted paint colour and its inks: runs of paints share one
  // colour, and the solve is a pure function of it.
  std::optional<std::pair<std::array<float, 3>, std::array<float, 4>>> last_rgb_to_cmyk;
  // Embedded programs already reported as not drawable (each held alive
  // here, so an address is never reused for another program).
  std::set<std::shared_ptr<const EmbeddedFontProgram>> unusable_programs;
  // The process-wide installed-font catalogue, taken when text first needs it.
  std::shared_ptr<const SystemFontDatabase> system_fonts;

  // Empties the per-page state (resources, caches, reports).
  void reset_page();
};

struct RenderedPage {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  RenderFormat format = RenderFormat::kPng;
  // The page object or its content could not be read: the picture is blank
  // where the page has marks, and callers record it.
  bool content_not_decoded = false;
  // Kinds of content the page has that the picture lacks (patterns, images,
  // glyphs, annotations not drawn), each once, in the order first met.
  std::vector<std::string> omissions;
};

// Renders page `page_index` (zero-based). InvalidPdf for a page too large
// to paint (width above kMaxPixmapWidth or area above kMaxPixmapArea);
// content faults are passed over with a log record. A counted page that
// cannot be read is drawn blank at the default size (content_not_decoded).
PdfResult<RenderedPage> render_page(PageRenderer& renderer, std::uint64_t page_index, PdfDocument& doc);

// Loads the fonts, colour spaces and XObjects of a resource dictionary into
// the renderer's maps (entries already present are replaced). Damaged
// entries are skipped; only an unreadable dictionary is an error.
PdfStatus load_render_resources(PageRenderer& renderer, PdfDocument& doc, const PdfObject& resources);

// The clip stack's entry: no mask means nothing is clipped. The mask is
// shared between the entries q copies; a clip makes a new one.
struct ClipEntry {
  std::shared_ptr<const Mask> mask;
};

// The clip declared by W or W* until the painting operator that applies it.
struct PendingClip {
  Path path;
  FillRule rule = FillRule::kNonZero;
};

// Interprets `ops` onto `target`, user space mapped by `base` to pixels.
// Starts from a default graphics state and no clip.
PdfStatus render_content_stream(PageRenderer& renderer, Pixmap& target, const Matrix& base,
                                const std::vector<Operator>& ops, PdfDocument& doc, std::uint64_t page_index,
                                const PdfObject& resources);

// Renders a form with /Group as an isolated group and composites the result
// onto `target` with the current alpha and blend mode of `state`.
PdfStatus render_transparency_group(PageRenderer& renderer, Pixmap& target, const PdfObject& form_dict,
                                    std::string_view content, const Matrix& base, PdfDocument& doc,
                                    std::uint64_t page_index, const PdfObject& fallback_resources,
                                    const GraphicsState& state, const Mask* clip);

// Black fill and stroke, alpha 1, "Normal", no soft mask, render mode 0.
GraphicsState opaque_render_state(const GraphicsState& state);

enum class PaintSide : std::uint8_t { kFill = 0, kStroke = 1 };
enum class OverprintKind : std::uint8_t { kDeviceCmyk, kProcess, kSpot };

struct OverprintColour {
  std::array<float, 4> cmyk{};
  OverprintKind kind = OverprintKind::kProcess;
};

// Nothing when the side's overprint flag is off.
std::optional<OverprintColour> overprint_colour(const GraphicsState& state, PaintSide side);

}  // namespace vostrel::pdf
