// pdfinspect text: the page text that assembly gives, with the options the
// document back-end can set. Pages are separated by a form feed line.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "number_args.h"
#include "commands.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/text_assembly.h"

namespace vostrel::pdf::inspect {
namespace {

// Reads exactly four numbers in the order x, y, width, height. "10,20,300,40" is accepted;
// "10,20,300" fails because its third number is followed by the end of the string and not by a
// comma.
std::optional<Rect> parse_rect(const std::string& s) {
  Rect r;
  float* v[4] = {&r.x, &r.y, &r.width, &r.height};
  const char* p = s.c_str();
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    *v[i] = std::strtof(p, &end);
    // end == p means no number was read, as in "10,,5,5". The last test refuses text after the
    // fourth number.
    if (end == p || (i < 3 && *end != ',') || (i == 3 && *end != '\0')) return std::nullopt;
    // After the fourth number this points past the terminator, but the loop ends before it is
    // read.
    p = end + 1;
  }
  return r;
}

// The prefix "overlap=" is 8 characters long, so "overlap=0.5" parses from "0.5". A bare
// "overlap=" is refused because strtof does not move.
std::optional<RegionFilterMode> parse_mode(const std::string& s) {
  if (s == "intersects") return RegionFilterMode::intersects();
  if (s == "contained") return RegionFilterMode::contained();
  if (s.rfind("overlap=", 0) == 0) {
    char* end = nullptr;
    const float f = std::strtof(s.c_str() + 8, &end);
    if (end != s.c_str() + 8 && *end == '\0') return RegionFilterMode::overlap(f);
  }
  return std::nullopt;
}

int usage(const char* what) {
  std::fprintf(stderr, "text: %s\n", what);
  return 2;
}

}  // namespace

int cmd_text(PdfDocument& doc, const std::vector<std::string>& args) {
  TextAssemblyOptions options;
  std::optional<std::uint64_t> only_page;
  std::optional<Rect> region;
  // Kept apart from the box so that --region and --region-mode may come in either order; they are
  // joined after the loop.
  RegionFilterMode region_mode = RegionFilterMode::intersects();
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--page" && has_value) {
      // count_arg ends the process with status 2 on a malformed number.
      only_page = count_arg(args[++i]);
    } else if (a == "--tables") {
      options.detect_tables = true;
    } else if (a == "--ligatures") {
      options.expand_ligatures = true;
    } else if (a == "--no-artifacts") {
      options.include_artifacts = false;
    } else if ((a == "--exclude" || a == "--region") && has_value) {
      const auto r = parse_rect(args[++i]);
      if (!r) return usage("a box is X,Y,W,H");
      if (a == "--exclude") {
        // Exclusion boxes add up, while a repeated --region replaces the one before.
        options.exclusion_regions.push_back(*r);
      } else {
        region = *r;
      }
    } else if ((a == "--exclude-mode" || a == "--region-mode") && has_value) {
      const auto m = parse_mode(args[++i]);
      if (!m) return usage("a mode is intersects, contained or overlap=FRACTION");
      (a == "--exclude-mode" ? options.exclusion_mode : region_mode) = *m;
    } else {
      return usage(("unknown argument " + a).c_str());
    }
  }
  if (region) options.region = std::make_pair(*region, region_mode);

  std::uint64_t first = 0, last = 0;
  if (only_page) {
    first = *only_page;
    last = *only_page + 1;
  } else {
    auto count = count_pages(doc);
    if (!count.ok()) {
      std::printf("%s\n", count.error().message().c_str());
      return 1;
    }
    last = *count;
  }
  int status = 0;
  for (std::uint64_t p = first; p < last; ++p) {
    // Written before each page but the first, even after a failed page, so the separators keep
    // their place in the page count.
    if (p != first) std::fputs("\f\n", stdout);
    auto spans = extract_page_spans(doc, p);
    if (!spans.ok()) {
      std::fprintf(stderr, "page %llu: %s\n", static_cast<unsigned long long>(p), spans.error().message().c_str());
      // The page goes on with an empty span list, so assembly still runs; the status remembers the
      // failure.
      spans = std::vector<TextSpan>{};
      status = 1;
    }
    auto text = extract_page_text(doc, p, std::move(*spans), options);
    if (!text.ok()) {
      std::fprintf(stderr, "page %llu: %s\n", static_cast<unsigned long long>(p), text.error().message().c_str());
      status = 1;
      continue;
    }
    // fwrite takes the length from the string, so a NUL in the text does not cut it short.
    std::fwrite(text->data(), 1, text->size(), stdout);
    std::fputc('\n', stdout);
  }
  return status;
}

}  // namespace vostrel::pdf::inspect
