/*
 * Builds small PDF documents in memory, extracts the painted paths of a page and compares them
 * with compact expected strings. A content string goes through page_pdf and form into a document,
 * run_page extracts page 0, and describe flattens each path so that a whole table row compares as
 * text. Alongside the paths, run_page reports whether the document's damage list gained a note
 * about an unresolved clip. Further tests call the geometry functions directly on hand-made
 * segments, or look at the form cache, the nesting limits, the layer names and the reading that
 * paths and images share.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "capture_sink.h"
#include "pdf_builder.h"
#include "pdf_engine/form_content.h"
#include "pdf_engine/graphics_operations.h"
#include "pdf_engine/page_images.h"
#include "pdf_engine/page_paths.h"

namespace vostrel::pdf {
namespace {

using testing::PdfBuilder;
using K = PathSegmentKind;

// Four significant digits hide float noise from transforms: 2 × 0.7071 reads 1.414. Expected
// strings in the tables must therefore be rounded the same way.
std::string num(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", static_cast<double>(v));
  return buf;
}

// One path as "kinds|fill|stroke|width|cap|join|bbox|layer", segments as
// M x y, L x y, C x1 y1 x2 y2 x3 y3, R x y w h, Z.
std::string describe(const PathObject& p) {
  // The layer comes last on purpose: the layer tests cut it out after the last '|'. A layer name
  // that itself held '|' would be cut short there.
  std::string s;
  for (const PathSegment& g : p.segments) {
    if (!s.empty()) s += ' ';
    switch (g.kind) {
      case K::kMoveTo: s += "M " + num(g.x1) + " " + num(g.y1); break;
      case K::kLineTo: s += "L " + num(g.x1) + " " + num(g.y1); break;
      case K::kCurveTo:
        s += "C " + num(g.x1) + " " + num(g.y1) + " " + num(g.x2) + " " + num(g.y2) + " " + num(g.x3) + " " +
             num(g.y3);
        break;
      // For a rectangle x2 and y2 hold the width and height, not a second corner.
      case K::kRect: s += "R " + num(g.x1) + " " + num(g.y1) + " " + num(g.x2) + " " + num(g.y2); break;
      case K::kClosePath: s += "Z"; break;
    }
  }
  // An absent colour gives "-", which keeps "not filled" or "not stroked" apart from black,
  // "0,0,0".
  auto rgb = [](const std::optional<RgbFloat>& c) {
    return c ? num(c->r) + "," + num(c->g) + "," + num(c->b) : std::string("-");
  };
  s += "|" + rgb(p.fill_color) + "|" + rgb(p.stroke_color) + "|" + num(p.line_width) + "|" +
       std::to_string(p.line_cap) + "|" + std::to_string(p.line_join) + "|" + num(p.bbox.x) + "," + num(p.bbox.y) +
       "," + num(p.bbox.width) + "," + num(p.bbox.height) + "|" + p.layer.value_or("-");
  return s;
}

// A one-page document drawing `content`, with `resources` (a dictionary
// text) and further objects numbered from 10.
std::string page_pdf(const std::string& content, const std::string& resources = "<< >>",
                     const std::vector<std::pair<std::uint32_t, std::string>>& extra = {}) {
  // Objects 1 to 4 are taken by the catalog, page tree, page and content, so `extra` must not
  // reuse those numbers. `resources` is pasted in as written, so it can also be a reference such
  // as "99 0 R".
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources " + resources + " >>")
      .obj(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  for (const auto& [n, body] : extra) b.obj(n, body);
  return b.finish();
}

// `dict_extra` replaces the default box rather than adding to it. A caller that passes /Resources
// or /Matrix must write /BBox again, and passing "" makes a form that has no box.
std::string form(const std::string& content, const std::string& dict_extra = "/BBox [0 0 1000 1000]") {
  return "<< /Type /XObject /Subtype /Form " + dict_extra + " /Length " + std::to_string(content.size()) +
         " >>\nstream\n" + content + "\nendstream";
}

// What one run yields: the described paths in the order extracted, and whether a clip left the
// visibility of something unresolved.
struct PageResult {
  std::vector<std::string> paths;
  bool clip_issue = false;
};

// Uses EXPECT with early returns because gtest's ASSERT macros only work in functions returning
// void. A failed load or extraction thus still fails the test, and the caller gets an empty result
// to compare.
PageResult run_page(const std::string& pdf) {
  auto doc = from_bytes(pdf);
  EXPECT_TRUE(doc.ok());
  PageResult r;
  if (!doc.ok()) return r;
  auto paths = extract_page_paths(**doc, 0);
  EXPECT_TRUE(paths.ok());
  if (!paths.ok()) return r;
  for (const PathObject& p : *paths) r.paths.push_back(describe(p));
  // Read after the extraction, since the walk is what adds the clip notes. Damage of other kinds
  // is passed over here and does not fail a case.
  for (const Damage& d : (*doc)->damage().entries()) {
    if (d.kind == DamageKind::kClipVisibilityUnresolved) {
      // A clip note has to name the page it arose on and stay at the mildest level used here: the
      // path is still returned, only its visibility is in doubt.
      EXPECT_EQ(d.page, std::optional<std::uint64_t>(0));
      EXPECT_EQ(d.severity, DamageSeverity::kNote);
      r.clip_issue = true;
    }
  }
  return r;
}

// One row: page content, the paths expected from it, and whether a clip note is expected.
struct ContentCase {
  const char* content;
  std::vector<std::string> paths;
  bool clip_issue;
};

TEST(PagePaths, ContentCases) {
  // Coordinates and line width come out in page space. In the second row the matrix doubles
  // everything: 10 10 becomes 20 20, 110 becomes 220 and width 2 becomes 4, with a box 200 wide
  // and 0 high. Painting with no path, or ending one with n, yields nothing. A join of 3 is out of
  // range and leaves the join at 0, while cap 2 is taken.
  const ContentCase cases[] = {
      {"0 0 100 50 re f", {"R 0 0 100 50|0,0,0|-|1|0|0|0,0,100,50|-"}, false},
      {"2 0 0 2 0 0 cm 2 w 1 J 10 10 m 110 10 l S", {"M 20 20 L 220 20|-|0,0,0|4|1|0|20,20,200,0|-"}, false},
      {"10 10 m 20 20 m S", {"M 10 10 M 20 20|-|0,0,0|1|0|0|0,0,0,0|-"}, false},
      {"10 10 m 50 10 l n", {}, false},
      {"S f B", {}, false},
      // An unbalanced Q at page level changes nothing.
      {"2 w Q Q 0 0 10 10 re S", {"R 0 0 10 10|-|0,0,0|2|0|0|0,0,10,10|-"}, false},
      // sc / scn colours are not followed.
      {"1 0 0 rg /Cs0 cs 0.3 sc /P scn 0 0 1 1 re f", {"R 0 0 1 1|1,0,0|-|1|0|0|0,0,1,1|-"}, false},
      {"0.5 G 0.25 g 3 j 2 J 0 0 m 0 5 l b", {"M 0 0 L 0 5 Z|0.25,0.25,0.25|0.5,0.5,0.5|1|2|0|0,0,0,5|-"}, false},
      {"0 0 0 1 k 0 0 0 0 K 0 0 1 1 re B*", {"R 0 0 1 1|0.1373,0.1216,0.1255|1,1,1|1|0|0|0,0,1,1|-"}, false},
      // v takes the current point, y repeats its end point.
      {"1 1 m 2 2 3 3 v 4 4 5 5 y s",
       {"M 1 1 C 1 1 2 2 3 3 C 4 4 5 5 5 5 Z|-|0,0,0|1|0|0|1,1,4,4|-"}, false},
      {"q 1 0 0 rg Q 0 0 1 1 re f", {"R 0 0 1 1|0,0,0|-|1|0|0|0,0,1,1|-"}, false},
      // Clips: the path ending with W is not clipped, what follows is.
      {"0 0 10 10 re W n 20 20 10 10 re W n 0 0 5 5 re f", {"R 0 0 5 5|0,0,0|-|1|0|0|0,0,5,5|-"}, true},
      {"0 0 100 0 re W n 1 1 m 2 2 l S", {"M 1 1 L 2 2|-|0,0,0|1|0|0|1,1,1,1|-"}, true},
      {"20 20 10 10 re W n 0 0 10 10 re f", {"R 0 0 10 10|0,0,0|-|1|0|0|0,0,10,10|-"}, true},
      {"20 20 10 10 re W n 0 0 20 20 re f", {"R 0 0 20 20|0,0,0|-|1|0|0|0,0,20,20|-"}, false},
      {"0 0 10 10 re W f 50 50 1 1 re f", {"R 0 0 10 10|0,0,0|-|1|0|0|0,0,10,10|-", "R 50 50 1 1|0,0,0|-|1|0|0|50,50,1,1|-"}, true},
      {"q 0 0 10 10 re W n Q 50 50 10 10 re f", {"R 50 50 10 10|0,0,0|-|1|0|0|50,50,10,10|-"}, false},
      {"0.7071 0.7071 -0.7071 0.7071 0 0 cm 0 0 10 10 re W n 1 0 0 1 0 0 cm", {}, false},
      {"q 0.7071 0.7071 -0.7071 0.7071 0 0 cm 0 0 10 10 re W n Q 0 0 1 1 re f", {"R 0 0 1 1|0,0,0|-|1|0|0|0,0,1,1|-"}, false},
      {"0.7071 0.7071 -0.7071 0.7071 0 0 cm 0 0 10 10 re W n 1 1 m 2 2 l S", {"M 0 1.414 L 0 2.828|-|0,0,0|1|0|0|0,1.414,0,1.414|-"}, true},
      // A MoveTo alone is painted but hides nothing.
      {"0 0 1 1 re W n 50 50 m S", {"M 50 50|-|0,0,0|1|0|0|0,0,0,0|-"}, false},
  };
  // In the clip rows a path is never trimmed or dropped, only noted. With the clip 20 20 10 10, a
  // square ending at 10 lies wholly outside and raises the note, but one ending at 20 touches the
  // clip's corner and does not. A rotated clip raises it only once something is painted under it,
  // so setting one, or undoing it with Q, stays silent.
  for (const ContentCase& c : cases) {
    SCOPED_TRACE(c.content);
    const PageResult r = run_page(page_pdf(c.content));
    EXPECT_EQ(r.paths, c.paths);
    EXPECT_EQ(r.clip_issue, c.clip_issue);
  }
}

// Follows the second content row through to its stroke bounds. The width of 4 in page space gives
// a margin of 2, and the round cap applies it at the ends as well: 20,20,200,0 grows to
// 18,18,204,4.
TEST(PagePaths, StrokeBoundsOfARoundCappedLine) {
  auto doc = from_bytes(page_pdf("2 0 0 2 0 0 cm 2 w 1 J 10 10 m 110 10 l S"));
  ASSERT_TRUE(doc.ok());
  auto paths = extract_page_paths(**doc, 0);
  ASSERT_TRUE(paths.ok());
  // Must stop the test on failure, because the next line indexes the first path.
  ASSERT_EQ(paths->size(), 1u);
  EXPECT_EQ(path_stroke_bounds((*paths)[0]), (Rect{18, 18, 204, 4}));
}

// Fills only the first two coordinate pairs, with w and h landing in x2 and y2. That suits moves,
// lines and rectangles; a curve needs its third pair and has to be written out in full.
PathSegment seg(K kind, float x = 0, float y = 0, float w = 0, float h = 0) { return {kind, x, y, w, h}; }

// Pins which outlines count as a rectangle: a rectangle operator, or a move and three lines with
// or without a close. A side may slant by 0.05 but not by 0.2. Drawing the fourth side as a line
// back to the start, without a close, is not accepted.
TEST(PagePaths, RectangleShapes) {
  using S = std::vector<PathSegment>;
  EXPECT_TRUE(is_rectangle_path(S{seg(K::kRect, 0, 0, 5, 5)}));
  EXPECT_FALSE(is_rectangle_path(S{seg(K::kLineTo)}));
  EXPECT_TRUE(is_rectangle_path(
      S{seg(K::kMoveTo, 0, 0), seg(K::kLineTo, 100, 0.05f), seg(K::kLineTo, 100, 50), seg(K::kLineTo, 0, 50)}));
  EXPECT_FALSE(is_rectangle_path(S{seg(K::kMoveTo, 0, 0), seg(K::kLineTo, 100, 0), seg(K::kLineTo, 100, 50),
                                   seg(K::kLineTo, 0, 50), seg(K::kLineTo, 0, 0)}));
  EXPECT_TRUE(is_rectangle_path(S{seg(K::kMoveTo, 0, 0), seg(K::kLineTo, 100, 0), seg(K::kLineTo, 100, 50),
                                  seg(K::kLineTo, 0, 50), seg(K::kClosePath)}));
  EXPECT_FALSE(is_rectangle_path(
      S{seg(K::kMoveTo, 0, 0), seg(K::kLineTo, 100, 0.2f), seg(K::kLineTo, 100, 50), seg(K::kLineTo, 0, 50)}));
}

// The bounds grow only for stroked paths, and by half the line width.
TEST(PagePaths, StrokeBounds) {
  PathObject filled;
  filled.segments = {seg(K::kRect, 0, 0, 5, 5)};
  filled.fill_color = RgbFloat{};
  filled.bbox = {0, 0, 5, 5};
  filled.line_width = 3;
  // Filled but not stroked, so the width of 3 has no effect.
  EXPECT_EQ(path_stroke_bounds(filled), (Rect{0, 0, 5, 5}));

  PathObject dot;
  dot.segments = {seg(K::kMoveTo, 5, 5), seg(K::kLineTo, 5, 5)};
  dot.stroke_color = RgbFloat{};
  dot.bbox = {5, 5, 0, 0};
  dot.line_width = 2;
  // A zero-length line with the default cap gets no margin. With a round cap it becomes a dot of
  // the line's width: half of 2 on each side of 5,5 gives 4,4,2,2.
  EXPECT_EQ(path_stroke_bounds(dot), (Rect{5, 5, 0, 0}));
  dot.line_cap = 1;
  EXPECT_EQ(path_stroke_bounds(dot), (Rect{4, 4, 2, 2}));

  PathObject vertical;
  vertical.segments = {seg(K::kMoveTo, 0, 0), seg(K::kLineTo, 0, 10), seg(K::kClosePath)};
  vertical.stroke_color = RgbFloat{};
  vertical.bbox = {0, 0, 0, 10};
  vertical.line_width = 2;
  // A single straight line widens only across its direction: x runs from -1 to 1 while y keeps 0
  // to 10.
  EXPECT_EQ(path_stroke_bounds(vertical), (Rect{-1, 0, 2, 10}));
  vertical.line_width = NAN;
  // A NaN width must not spread into the box, so the box comes back unwidened.
  EXPECT_EQ(path_stroke_bounds(vertical), (Rect{0, 0, 0, 10}));
  vertical.line_width = 2;
  vertical.segments.push_back(seg(K::kLineTo, 0, 10));
  // One more segment after the close and the path no longer counts as a single line. The margin
  // then applies on every side, so y runs from -1 to 11.
  EXPECT_EQ(path_stroke_bounds(vertical), (Rect{-1, -1, 2, 12}));
}

// A clip is resolved to a rectangle, to nothing at all, or to "unresolved" when its shape can't be
// reduced to a rectangle. Callers rely on the difference between the last two.
TEST(PagePaths, ClipRegions) {
  using S = std::vector<PathSegment>;
  const ClipRegion a = clip_region_from_path(S{seg(K::kRect, 0, 0, 100, 100)}, false);
  EXPECT_EQ(a, (ClipRegion{ClipKind::kRect, {0, 0, 100, 100}}));
  // Spans 0 to 100 and 50 to 150 overlap from 50 to 100 on both axes, hence a box of 50 by 50 at
  // 50,50.
  EXPECT_EQ(combine_clip_regions(a, clip_region_from_path(S{seg(K::kRect, 50, 50, 100, 100)}, false)),
            (ClipRegion{ClipKind::kRect, {50, 50, 50, 50}}));
  // Negative sizes are turned round first: from 10, a width of -10 covers 0 to 10 and a height of
  // -5 covers 5 to 10.
  EXPECT_EQ(clip_region_from_path(S{seg(K::kRect, 10, 10, -10, -5)}, false),
            (ClipRegion{ClipKind::kRect, {0, 5, 10, 5}}));
  // Zero area is a known answer, empty, whereas the infinite width below can't be worked with and
  // is unresolved.
  EXPECT_EQ(clip_region_from_path(S{seg(K::kRect, 0, 0, 100, 0)}, false).kind, ClipKind::kEmpty);
  EXPECT_EQ(clip_region_from_path(S{seg(K::kRect, 0, 0, INFINITY, 1)}, false).kind, ClipKind::kUnresolved);
  // With the flag set, even a plain rectangle is unresolved.
  EXPECT_EQ(clip_region_from_path(S{seg(K::kRect, 0, 0, 1, 1)}, true).kind, ClipKind::kUnresolved);
  const S quad{seg(K::kMoveTo, 0, 0), seg(K::kLineTo, 100, 0), seg(K::kLineTo, 100, 50), seg(K::kLineTo, 0, 50)};
  S closed = quad;
  closed.push_back(seg(K::kClosePath));
  EXPECT_EQ(clip_region_from_path(closed, false), (ClipRegion{ClipKind::kRect, {0, 0, 100, 50}}));
  S back = quad;
  back.push_back(seg(K::kLineTo, 0, 0));
  back.push_back(seg(K::kClosePath));
  // Going back to the exact starting point before closing is still a rectangle here.
  EXPECT_EQ(clip_region_from_path(back, false), (ClipRegion{ClipKind::kRect, {0, 0, 100, 50}}));
  S off = quad;
  off.push_back(seg(K::kLineTo, 0, 0.001f));
  // The last line ends 0.001 away from the start, and that is already enough to leave the clip
  // unresolved.
  EXPECT_EQ(clip_region_from_path(off, false).kind, ClipKind::kUnresolved);
  S curve = quad;
  curve[2] = {K::kCurveTo, 1, 1, 2, 2, 100, 50};
  EXPECT_EQ(clip_region_from_path(curve, false).kind, ClipKind::kUnresolved);
  S early_close{seg(K::kMoveTo), seg(K::kLineTo, 1, 0), seg(K::kClosePath), seg(K::kLineTo, 1, 1)};
  // Four segments, but the close comes before the outline is complete.
  EXPECT_EQ(clip_region_from_path(early_close, false).kind, ClipKind::kUnresolved);
  // Rectangles that only touch leave nothing visible.
  EXPECT_EQ(combine_clip_regions({ClipKind::kRect, {0, 0, 10, 10}}, {ClipKind::kRect, {10, 0, 10, 10}}).kind,
            ClipKind::kEmpty);
  // Empty wins over unresolved: whatever the unknown shape is, its overlap with nothing is
  // nothing. Against a real rectangle the unknown stays unknown.
  EXPECT_EQ(combine_clip_regions({ClipKind::kUnresolved, {}}, {ClipKind::kEmpty, {}}).kind, ClipKind::kEmpty);
  EXPECT_EQ(combine_clip_regions({ClipKind::kUnresolved, {}}, {ClipKind::kRect, {0, 0, 1, 1}}).kind,
            ClipKind::kUnresolved);
}

// A form of one 10 × 10 square, named /Fm as object 10.
const std::string kSquareResources = "<< /XObject << /Fm 10 0 R >> >>";

// Like ContentCase, plus a name for the trace and the form or image objects that the row's content
// draws.
struct FormCase {
  const char* name;
  std::string content;
  std::vector<std::pair<std::uint32_t, std::string>> objects;
  std::vector<std::string> paths;
  bool clip_issue;
};

TEST(PagePaths, FormCases) {
  const std::string square = form("0 0 10 10 re f");
  // A form drawn again at the same rounded transform adds no second copy of its paths, though a
  // different clip there can still raise the note. In the matrix row x becomes 2x + 10, so the
  // square at 20 lands at 50, while the box 0 to 10 maps to 10 to 30; the second square is outside
  // and noted. Graphics state does not leak from a form to its caller, whether Q is missing or
  // surplus.
  const FormCase cases[] = {
      {"three times at one place, twice elsewhere: walked twice",
       "q /Fm Do Q q /Fm Do Q /Fm Do 1 0 0 1 100 0 cm /Fm Do /Fm Do",
       {{10, square}},
       {"R 0 0 10 10|0,0,0|-|1|0|0|0,0,10,10|-", "R 100 0 10 10|0,0,0|-|1|0|0|100,0,10,10|-"},
       false},
      {"noise below the rounding merges transforms", "/Fm Do 1 0 0 1 0.04 0.001 cm /Fm Do", {{10, square}},
       {"R 0 0 10 10|0,0,0|-|1|0|0|0,0,10,10|-"}, false},
      {"same place under another clip", "/Fm Do 0 0 5 5 re W n /Fm Do", {{10, square}},
       {"R 0 0 10 10|0,0,0|-|1|0|0|0,0,10,10|-"}, true},
      {"a form drawing itself is cut", "/Fm Do",
       {{10, form("0 0 1 1 re f /Fm Do", "/BBox [0 0 10 10] /Resources << /XObject << /Fm 10 0 R >> >>")}},
       {"R 0 0 1 1|0,0,0|-|1|0|0|0,0,1,1|-"}, false},
      {"matrix and box of the form", "/Fm Do",
       {{10, form("0 0 1 1 re f 20 20 1 1 re f", "/BBox [0 0 10 10] /Matrix [2 0 0 2 10 10]")}},
       {"R 10 10 2 2|0,0,0|-|1|0|0|10,10,2,2|-", "R 50 50 2 2|0,0,0|-|1|0|0|50,50,2,2|-"}, true},
      {"a form without a box clips unresolved", "/Fm Do", {{10, form("0 0 1 1 re f", "")}},
       {"R 0 0 1 1|0,0,0|-|1|0|0|0,0,1,1|-"}, true},
      {"a non-finite matrix clips unresolved", "/Fm Do",
       {{10, form("0 0 1 1 re f", "/BBox [0 0 10 10] /Matrix [1 0 0 1 0 10000000000000000000000000000000000000000.0]")}},
       {"R -nan inf -nan -nan|0,0,0|-|1|0|0|0,inf,0,-nan|-"}, true},
      {"a form missing its Q does not move later paths", "q 1 0 0 rg /Fm Do 0 0 2 2 re f Q",
       {{10, form("q 1 0 0 1 50 50 cm 0 0 1 rg 0 0 1 1 re f")}},
       {"R 50 50 1 1|0,0,1|-|1|0|0|50,50,1,1|-", "R 0 0 2 2|1,0,0|-|1|0|0|0,0,2,2|-"}, false},
      {"a form's surplus Q does not pop its caller's state", "q 1 0 0 1 10 10 cm /Fm Do 0 0 2 2 re f Q 0 0 3 3 re f",
       {{10, form("Q Q 0 0 1 1 re f")}},
       {"R 10 10 1 1|0,0,0|-|1|0|0|10,10,1,1|-", "R 10 10 2 2|0,0,0|-|1|0|0|10,10,2,2|-",
        "R 0 0 3 3|0,0,0|-|1|0|0|0,0,3,3|-"},
       false},
      {"an image adds nothing and raises nothing", "/Im Do 0 0 5 5 re W n /Im Do",
       {{11, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray "
             "/Length 1 >>\nstream\n\x7f\nendstream"}},
       {}, false},
      {"a form without resources finds the page's XObjects", "/Outer Do",
       {{10, square}, {12, form("/Fm Do")}}, {"R 0 0 10 10|0,0,0|-|1|0|0|0,0,10,10|-"}, false},
      {"a missing name and a broken object add nothing", "/Nope Do /Bad Do 0 0 1 1 re f",
       {{10, square}, {13, "(not a dictionary)"}}, {"R 0 0 1 1|0,0,0|-|1|0|0|0,0,1,1|-"}, false},
      {"a form whose resources do not load finds no XObjects", "/Outer Do",
       {{10, square}, {12, form("0 0 1 1 re f /Fm Do", "/BBox [0 0 10 10] /Resources 99 0 R")}},
       {"R 0 0 1 1|0,0,0|-|1|0|0|0,0,1,1|-"}, false},
      {"the caller's open path is dropped at the form", "0 0 m 5 5 l /Fm Do S", {{10, square}},
       {"R 0 0 10 10|0,0,0|-|1|0|0|0,0,10,10|-"}, false},
  };
  // Shared by all rows, so names whose object a row does not supply are dangling references. A
  // form without its own /Resources looks names up here, but one whose /Resources fails to load
  // does not.
  const std::string resources = "<< /XObject << /Fm 10 0 R /Im 11 0 R /Outer 12 0 R /Bad 13 0 R >> >>";
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PageResult r = run_page(page_pdf(c.content, resources, c.objects));
    EXPECT_EQ(r.paths, c.paths);
    EXPECT_EQ(r.clip_issue, c.clip_issue);
  }
}

TEST(PagePaths, AFormBeyondTheCacheBudgetIsWalkedButNotCached) {
  auto doc = from_bytes(page_pdf("/Fm Do /Fm Do 1 0 0 1 5 5 cm /Fm Do", kSquareResources, {{10, form("0 0 10 10 re f")}}));
  ASSERT_TRUE(doc.ok());
  FormContentCache& cache = document_slot<FormContentCache>(**doc);
  // Set before the extraction so that only 5 bytes remain. The form's content, "0 0 10 10 re f",
  // is 14 bytes long and cannot fit.
  cache.form_cache_bytes = kFormContentCacheBudget - 5;
  auto paths = extract_page_paths(**doc, 0);
  ASSERT_TRUE(paths.ok());
  // Three draws give two paths: the first two share a place and the third is moved by 5,5. Doing
  // without the cache does not change the result.
  EXPECT_EQ(paths->size(), 2u);
  EXPECT_TRUE(cache.form_content_cache.empty());
  // The byte count must stay as it was too, or forms that were never stored would use up the
  // budget.
  EXPECT_EQ(cache.form_cache_bytes, kFormContentCacheBudget - 5);

  // With room left the decoded form is shared through the cache.
  auto fresh = from_bytes(page_pdf("/Fm Do", kSquareResources, {{10, form("0 0 10 10 re f")}}));
  ASSERT_TRUE(fresh.ok());
  ASSERT_TRUE(extract_page_paths(**fresh, 0).ok());
  EXPECT_EQ(document_slot<FormContentCache>(**fresh).form_content_cache.size(), 1u);
}

// Each form paints one square and then draws the next object, so the number of paths equals the
// depth reached.
TEST(PagePaths, ChainOf101FormsStopsAt100) {
  std::vector<std::pair<std::uint32_t, std::string>> objects;
  for (std::uint32_t i = 0; i < 101; ++i) {
    const std::uint32_t n = 10 + i;
    objects.emplace_back(n, form("0 0 1 1 re f /N Do", "/BBox [0 0 10 10] /Resources << /XObject << /N " +
                                                           std::to_string(n + 1) + " 0 R >> >>"));
  }
  const PageResult r = run_page(page_pdf("/Fm Do", kSquareResources, objects));
  // Object 110, the last of the 101, exists and would paint its square, so the count of 100 shows
  // the depth limit at work rather than a missing object.
  EXPECT_EQ(r.paths.size(), 100u);
}

TEST(PagePaths, FanOutOfFormsIsBounded) {
  // Each form draws the next twice at different places: 2^40 walks
  // without a budget.
  std::vector<std::pair<std::uint32_t, std::string>> objects;
  for (std::uint32_t i = 0; i < 40; ++i) {
    const std::uint32_t n = 10 + i;
    // The shift by 1 between the two draws gives them different transforms; without it they would
    // merge into one and nothing would fan out.
    objects.emplace_back(n, form("0 0 1 1 re f /N Do 1 0 0 1 1 0 cm /N Do",
                                 "/BBox [0 0 10 10] /Resources << /XObject << /N " + std::to_string(n + 1) +
                                     " 0 R >> >>"));
  }
  // Hushes the nesting warnings; the bounded path count is the outcome.
  testing::CaptureSink sink(LogLevel::kWarn);
  const PageResult r = run_page(page_pdf("/Fm Do", kSquareResources, objects));
  EXPECT_LE(r.paths.size(), 10000u);
  // Running into the bound must cut the walk short, not throw away what was already found.
  EXPECT_GT(r.paths.size(), 0u);
}

TEST(PagePaths, Layers) {
  const std::string grid = "<< /Type /OCG /Name (Grid) >>";
  const std::string resources = "<< /Properties << /MC0 10 0 R /MC1 11 0 R /MC2 20 0 R >> >>";
  std::vector<std::pair<std::uint32_t, std::string>> objects{
      {10, grid},
      {11, "<< /Type /OCMD /OCGs [12 0 R 13 0 R] >>"},
      {12, "<< /Type /OCG /Name /First >>"},
      {13, "<< /Type /OCG /Name (Second) >>"}};
  // An OCMD chain: 20 -> 21 -> ... -> 27 -> group 28 (eight dictionaries,
  // found) and a chain one longer from 30 (not found).
  for (std::uint32_t i = 20; i < 27; ++i) objects.emplace_back(i, "<< /Type /OCMD /OCGs " + std::to_string(i + 1) + " 0 R >>");
  // Object 27 is itself the group: 20 to 26 are seven OCMDs, which makes it the eighth dictionary
  // on the way.
  objects.emplace_back(27, "<< /Type /OCG /Name (Deep) >>");
  // The leading EMC closes nothing and is ignored. The /Span inside MC0 has no layer of its own,
  // so its square keeps Grid, and its EMC closes only the span. MC1 lists two groups and takes the
  // first. A group's name may be a name object or a string, and the dictionary may stand inline in
  // the content.
  const PageResult r = run_page(page_pdf(
      "EMC /OC /MC0 BDC 0 0 1 1 re f /Span <</MCID 0>> BDC 0 0 2 2 re f EMC EMC 0 0 3 3 re f "
      "/OC /MC1 BDC 0 0 4 4 re f EMC /OC /MC2 BDC 0 0 5 5 re f EMC /OC /Missing BDC 0 0 6 6 re f EMC "
      "/OC << /Type /OCG /Name /Inline >> BDC 0 0 7 7 re f EMC",
      resources, objects));
  ASSERT_EQ(r.paths.size(), 7u);
  // Takes the text after the last '|' of a described path, where describe puts the layer.
  auto layer = [&](std::size_t i) { return r.paths[i].substr(r.paths[i].rfind('|') + 1); };
  EXPECT_EQ(layer(0), "Grid");
  EXPECT_EQ(layer(1), "Grid");
  EXPECT_EQ(layer(2), "-");
  EXPECT_EQ(layer(3), "First");
  EXPECT_EQ(layer(4), "Deep");
  EXPECT_EQ(layer(5), "-");
  EXPECT_EQ(layer(6), "Inline");

  objects.clear();
  // Same start at object 20, but now 20 to 27 are all OCMDs and the group is the ninth dictionary,
  // one past the limit. The path is still returned, only without a layer.
  for (std::uint32_t i = 20; i < 28; ++i) objects.emplace_back(i, "<< /Type /OCMD /OCGs " + std::to_string(i + 1) + " 0 R >>");
  objects.emplace_back(28, "<< /Type /OCG /Name (TooDeep) >>");
  const PageResult deep = run_page(page_pdf("/OC /MC2 BDC 0 0 1 1 re f EMC", resources, objects));
  ASSERT_EQ(deep.paths.size(), 1u);
  EXPECT_EQ(deep.paths[0].substr(deep.paths[0].rfind('|') + 1), "-");
}

// The form opens a layer and never closes it. The end of the form has to end the layer, or the
// page's own square would be reported on Inner.
TEST(PagePaths, LayersInsideAFormDoNotLeak) {
  const PageResult r = run_page(page_pdf(
      "/Fm Do 0 0 2 2 re f", "<< /XObject << /Fm 10 0 R >> /Properties << /L 11 0 R >> >>",
      {{10, form("/OC /L BDC 0 0 1 1 re f", "/BBox [0 0 10 10]")}, {11, "<< /Type /OCG /Name (Inner) >>"}}));
  ASSERT_EQ(r.paths.size(), 2u);
  EXPECT_EQ(r.paths[0].substr(r.paths[0].rfind('|') + 1), "Inner");
  EXPECT_EQ(r.paths[1].substr(r.paths[1].rfind('|') + 1), "-");
}

TEST(PagePaths, UndecodableContentGivesNoPathsAndAWarning) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>")
      .obj(4, "<< /Length 9 /Filter /NoSuchFilter >>\nstream\n0 0 1 1 re f\nendstream");
  auto doc = from_bytes(b.finish());
  ASSERT_TRUE(doc.ok());
  // Not damage of its own: the page's content that does not decode is named
  // on the damage list by the text reading of the page; paths give an empty
  // answer and the line says why.
  testing::CaptureSink sink(LogLevel::kWarn);
  auto paths = extract_page_paths(**doc, 0);
  ASSERT_TRUE(paths.ok());
  EXPECT_TRUE(paths->empty());
  // The checks inside the loop run only if the message turns up, so this flag is what fails the
  // test when it does not.
  bool warned = false;
  for (const auto& e : sink.events()) {
    if (e.message() == "returning empty paths after decode failure") {
      warned = true;
      EXPECT_EQ(e.target, "nurvi_native_pdf");
      EXPECT_EQ(e.field("operation"), "decode_page_path_content");
      EXPECT_EQ(e.field("page_index"), "0");
    }
  }
  EXPECT_TRUE(warned);
}

// Paths and images take one reading of the page's content, and each its
// whole share of it: the inline image keeps its data after the path walk
// read the same operations, and the Form drawn on both pages is walked by
// both readers on each.
TEST(PagePaths, PathsAndImagesShareOneReadingOfThePage) {
  // Gives each reader something of its own: a square for the paths and an image scaled to 10 by
  // 10.
  const std::string shared_form = form("0 0 5 5 re f q 10 0 0 10 0 0 cm /Im1 Do Q");
  const std::string image =
      "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
      "/Length 1 >>\nstream\n\x80\nendstream";
  // The inline image is 2 by 1 pixels of 8-bit grey, so its data is exactly 2 bytes, the length
  // checked below.
  const std::string content = "0 0 100 50 re f BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02 EI /Fm1 Do";
  const std::string res = "<< /XObject << /Fm1 10 0 R /Im1 11 0 R >> >>";
  // Written out by hand because page_pdf makes a single page, and here two pages must share one
  // content stream and one form.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources " + res + " >>")
      .obj(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream")
      .obj(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources " + res + " >>")
      .obj(10, shared_form)
      .obj(11, image);
  auto doc = from_bytes(b.finish());
  ASSERT_TRUE(doc.ok());
  for (std::uint64_t page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    auto paths = extract_page_paths(**doc, page);
    ASSERT_TRUE(paths.ok());
    std::vector<std::string> described;
    for (const PathObject& p : *paths) described.push_back(describe(p));
    EXPECT_EQ(described, (std::vector<std::string>{"R 0 0 100 50|0,0,0|-|1|0|0|0,0,100,50|-",
                                                   "R 0 0 5 5|0,0,0|-|1|0|0|0,0,5,5|-"}));
    auto images = walk_page_images(**doc, page);
    ASSERT_TRUE(images.ok());
    // Images come in drawing order: the inline one from the page, then the one inside the form.
    ASSERT_EQ(images->size(), 2u);
    EXPECT_TRUE((*images)[0].is_inline);
    EXPECT_EQ((*images)[0].data_length, 2u);
    EXPECT_FALSE((*images)[1].is_inline);
    EXPECT_FLOAT_EQ((*images)[1].bbox.width, 10.0f);
    // Two readers on each page, yet the count rises by one per page: 1 after the first and 2 after
    // the second. The second page counts anew although it uses the same content object.
    EXPECT_EQ(page_graphics_readings(**doc), page + 1);
  }
}

TEST(PagePaths, PageErrors) {
  auto doc = from_bytes(page_pdf("0 0 1 1 re f", "99 0 R"));
  ASSERT_TRUE(doc.ok());
  // A dangling /Resources reference loads as Null: the walk has no XObjects.
  auto paths = extract_page_paths(**doc, 0);
  ASSERT_TRUE(paths.ok());
  EXPECT_EQ(paths->size(), 1u);
  // A page index past the end is an error, unlike missing resources, which still give a result.
  EXPECT_FALSE(extract_page_paths(**doc, 5).ok());
}

}  // namespace
}  // namespace vostrel::pdf
