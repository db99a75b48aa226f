// pdfinspect geometry|content FILE [--page N]
// pdfinspect spans FILE [--page N] --post [--chars] [--repeat K]
//
// geometry prints, per page, the media box as written (or its error), the
// reduced rotation (or its error) and the lenient geometry with the raw
// /Rotate. content writes the page's decoded content bytes. spans --post
// prints the post-processed spans (from the document's span cache): box,
// sequence, size, rotation, artifact kind (- for none), the
// number of character positions and the quoted text; with --chars, the
// page characters (box, origin, character). --repeat K asks K times (the
// later rounds are served by the caches) and prints the first round.

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "number_args.h"
#include "commands.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/shown_string.h"

namespace vostrel::pdf::inspect {

namespace {

int report(const PdfError& e) {
  std::fprintf(stderr, "error: %s\n", format_pdf_error(e).c_str());
  return 1;
}

struct PageArgs {
  std::optional<std::uint64_t> page;
  std::uint64_t repeat = 1;
  bool chars = false;
};

PageArgs parse_page_args(const std::vector<std::string>& args) {
  PageArgs out;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--page" && i + 1 < args.size()) out.page = count_arg(args[++i]);
    else if (args[i] == "--repeat" && i + 1 < args.size()) out.repeat = std::max<std::uint64_t>(1, count_arg(args[++i]));
    else if (args[i] == "--chars") out.chars = true;
  }
  return out;
}

// Runs `one` on the chosen page or on every page; stops at the first failure.
template <class Fn>
int for_pages(PdfDocument& d, const PageArgs& a, Fn one) {
  if (a.page) return one(*a.page);
  auto count = count_pages(d);
  if (!count.ok()) return report(count.error());
  for (std::uint64_t p = 0; p < *count; ++p)
    if (int rc = one(p); rc != 0) return rc;
  return 0;
}

const char* artifact_name(const std::optional<ArtifactKind>& kind) {
  if (!kind) return "-";
  switch (*kind) {
    case ArtifactKind::kPaginationHeader: return "Header";
    case ArtifactKind::kPaginationFooter: return "Footer";
    case ArtifactKind::kPaginationWatermark: return "Watermark";
    case ArtifactKind::kPaginationPageNumber: return "PageNumber";
    case ArtifactKind::kPaginationOther: return "Pagination";
    case ArtifactKind::kLayout: return "Layout";
    case ArtifactKind::kPage: return "Page";
    case ArtifactKind::kBackground: return "Background";
  }
  return "?";
}

}  // namespace

int cmd_geometry(PdfDocument& d, const std::vector<std::string>& args) {
  return for_pages(d, parse_page_args(args), [&](std::uint64_t p) {
    std::string media = "error";
    if (auto m = page_media_box(d, p); m.ok()) {
      char buf[128];
      std::snprintf(buf, sizeof buf, "%g %g %g %g", (*m)[0], (*m)[1], (*m)[2], (*m)[3]);
      media = buf;
    } else {
      media = "error(" + format_pdf_error(m.error()) + ")";
    }
    auto r = page_rotation(d, p);
    auto g = page_geometry(d, p);
    if (!g.ok()) return report(g.error());
    std::string crop = "-";
    if (g->crop_box) {
      char buf[128];
      std::snprintf(buf, sizeof buf, "%g %g %g %g", g->crop_box->x, g->crop_box->y, g->crop_box->width,
                    g->crop_box->height);
      crop = buf;
    }
    std::printf("%" PRIu64 " media_box=[%s] rotation=%s geometry=[%g %g %g %g] crop=[%s] rotate=%d\n", p,
                media.c_str(), r.ok() ? std::to_string(*r).c_str() : "error", g->media_box.x, g->media_box.y,
                g->media_box.width, g->media_box.height, crop.c_str(), g->rotate);
    return 0;
  });
}

int cmd_content(PdfDocument& d, const std::vector<std::string>& args) {
  return for_pages(d, parse_page_args(args), [&](std::uint64_t p) {
    auto bytes = page_content_bytes(d, p);
    if (!bytes.ok()) return report(bytes.error());
    std::fwrite((*bytes)->data(), 1, (*bytes)->size(), stdout);
    return 0;
  });
}

int cmd_spans_post(PdfDocument& d, const std::vector<std::string>& args) {
  const PageArgs a = parse_page_args(args);
  for (std::uint64_t round = 0; round < a.repeat; ++round) {
    const bool print = round == 0;
    int rc = for_pages(d, a, [&](std::uint64_t p) {
      if (a.chars) {
        auto chars = extract_page_chars(d, p);
        if (!chars.ok()) return report(chars.error());
        if (!print) return 0;
        for (const TextChar& c : **chars) {
          const std::string ch = codepoint_to_string(static_cast<std::uint32_t>(c.character));
          std::printf("%" PRIu64 " %.2f %.2f %.2f %.2f %.2f %.2f \"%s\"\n", p, c.bbox.x, c.bbox.y, c.bbox.width,
                      c.bbox.height, c.origin[0], c.origin[1], ch.c_str());
        }
        return 0;
      }
      auto spans = extract_page_spans(d, p);
      if (!spans.ok()) return report(spans.error());
      if (!print) return 0;
      for (const TextSpan& s : *spans) {
        std::printf("%" PRIu64 " %.2f %.2f %.2f %.2f seq=%" PRIu64 " size=%.2f rot=%g %s pos=%zu \"%s\"\n", p,
                    s.bbox.x, s.bbox.y, s.bbox.width, s.bbox.height, s.sequence, s.font_size, s.rotation,
                    artifact_name(s.artifact_kind), s.char_positions.size(), s.text.c_str());
      }
      return 0;
    });
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace vostrel::pdf::inspect
