/*
 * Prints the vector paths of one page, one line each, with paint kind, bounding box, colours,
 * stroke settings, layer and segments. The command extracts the paths, then builds each line from
 * small text helpers that all format numbers through float_text, so coordinates and colours read
 * alike. Path lines go to stdout, errors and warnings to stderr.
 */
#include "number_args.h"
#include "cmd_paths.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "float_text.h"
#include "pdf_engine/page_paths.h"

namespace vostrel::pdf::inspect {

namespace {

std::string f(float v) { return float_text(v); }

std::string rgb(const RgbFloat& c) { return f(c.r) + "," + f(c.g) + "," + f(c.b); }

std::string segments_text(const std::vector<PathSegment>& segments) {
  std::string out;
  for (const PathSegment& s : segments) {
    // The separator goes before each segment but the first, so a move followed by a line gives "M
    // x y L x y" with no stray space at either end.
    if (!out.empty()) out += ' ';
    switch (s.kind) {
      case PathSegmentKind::kMoveTo:
        out += "M " + f(s.x1) + " " + f(s.y1);
        break;
      case PathSegmentKind::kLineTo:
        out += "L " + f(s.x1) + " " + f(s.y1);
        break;
      case PathSegmentKind::kCurveTo:
        // A curve is the one kind that uses all three points; the others read only the leading
        // coordinates, or none for a close.
        out += "C " + f(s.x1) + " " + f(s.y1) + " " + f(s.x2) + " " + f(s.y2) + " " + f(s.x3) +
               " " + f(s.y3);
        break;
      case PathSegmentKind::kRect:
        out += "R " + f(s.x1) + " " + f(s.y1) + " " + f(s.x2) + " " + f(s.y2);
        break;
      case PathSegmentKind::kClosePath:
        out += "Z";
        break;
    }
  }
  return out;
}

}  // namespace

int cmd_paths(PdfDocument& doc, const std::vector<std::string>& args) {
  // Without a page argument the first page, number 0, is taken.
  const std::uint64_t page = args.size() > 2 ? count_arg(args[2]) : 0;
  auto paths = extract_page_paths(doc, page);
  if (!paths.ok()) {
    std::fprintf(stderr, "error: %s\n", paths.error().message().c_str());
    return 1;
  }
  std::size_t i = 0;
  for (const PathObject& p : *paths) {
    // "fill" is the remaining case, so a path with neither colour also gets that word, but then no
    // fill= part follows.
    const char* paint = p.stroke_color && p.fill_color ? "fill+stroke"
                        : p.stroke_color               ? "stroke"
                                                       : "fill";
    std::string line = std::to_string(i++) + " " + paint +
                       (is_rectangle_path(p.segments) ? " rect" : "") + " bbox=" + f(p.bbox.x) +
                       "," + f(p.bbox.y) + "," + f(p.bbox.width) + "," + f(p.bbox.height);
    if (p.stroke_color) {
      line += " stroke=" + rgb(*p.stroke_color) + " width=" + f(p.line_width) +
              " cap=" + std::to_string(p.line_cap) + " join=" + std::to_string(p.line_join);
    }
    if (p.fill_color) line += " fill=" + rgb(*p.fill_color);
    if (p.layer) line += " layer=" + *p.layer;
    line += " : " + segments_text(p.segments);
    std::printf("%s\n", line.c_str());
  }
  // Only a warning: the paths are already printed and the exit code stays 0.
  if (doc.damage().has(DamageKind::kClipVisibilityUnresolved, page))
    std::fprintf(stderr, "path clipping visibility is unresolved\n");
  return 0;
}

}  // namespace vostrel::pdf::inspect
