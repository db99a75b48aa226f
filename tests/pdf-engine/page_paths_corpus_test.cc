// Path extraction on real files: office exports against the reference
// tracer's counts, every page of the shared corpus, and mutants.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "for_each_index.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_paths.h"
#include "pdf_engine/ruling_grids.h"
#include "pdf_engine/spatial_tables.h"
#include "pdf_engine/struct_tables.h"
#include "pdf_engine/text_assembly_options.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

std::filesystem::path paths_fixture(const char* name) {
  return vostrel::testing::fixtures_dir() / "pdf-engine" / "paths" / name;
}

// The counts are recorded here so that the test still has something to compare with where mutool
// is not installed.
struct OfficeCase {
  const char* file;
  // `mutool trace` on page 1: stroke_path and fill_path elements.
  std::size_t strokes;
  std::size_t fills;
};

// Counts matching reads, not occurrences: a line holding the needle twice adds one. A command that
// cannot be started gives 0, the same as one without matches.
std::size_t count_lines_with(const std::string& command, const char* needle) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return 0;
  std::size_t n = 0;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) n += std::strstr(buf, needle) != nullptr;
  pclose(p);
  return n;
}

TEST(PagePathsOffice, OneRulePerBorderAndTheTracersCounts) {
  const OfficeCase cases[] = {{"calc-borders.pdf", 14, 0}, {"writer-table.pdf", 8, 0}};
  // The shell's exit status tells whether the tool is there; its absence only drops the live
  // comparison, not the recorded one.
  const bool have_mutool = std::system("command -v mutool >/dev/null 2>&1") == 0;
  if (!have_mutool) std::printf("mutool not installed: comparing with the recorded counts only\n");
  for (const OfficeCase& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = from_bytes(vostrel::testing::read_file(paths_fixture(c.file)));
    ASSERT_TRUE(doc.ok());
    auto paths = extract_page_paths(**doc, 0);
    ASSERT_TRUE(paths.ok());
    std::size_t strokes = 0, fills = 0;
    for (const PathObject& p : *paths) {
      // Each bool adds 0 or 1, and an object that is both stroked and filled counts on both sides,
      // as the trace shows two elements for it.
      strokes += p.stroke_color.has_value();
      fills += p.fill_color.has_value();
      // Every border is one straight horizontal or vertical rule.
      ASSERT_EQ(p.segments.size(), 2u);
      EXPECT_TRUE(p.bbox.width == 0 || p.bbox.height == 0);
    }
    EXPECT_EQ(strokes, c.strokes);
    EXPECT_EQ(fills, c.fills);
    if (have_mutool) {
      // mutool numbers pages from 1, so its page 1 is index 0 above. The quotes keep a path with
      // spaces in one piece.
      const std::string cmd = "mutool trace '" + paths_fixture(c.file).string() + "' 1 2>/dev/null";
      EXPECT_EQ(strokes, count_lines_with(cmd, "<stroke_path"));
      EXPECT_EQ(fills, count_lines_with(cmd, "<fill_path"));
    }
  }
}

// Runs the path and table stages over up to max_pages pages and checks what must hold for whatever
// they return. Bytes that do not open, or a page whose paths fail, are accepted quietly, since
// mutants are expected to be refused; only a result that breaks a rule fails the test.
void walk_pages(const std::string& bytes, std::uint64_t max_pages) {
  auto doc = from_bytes(bytes);
  if (!doc.ok()) return;
  auto count = count_pages(**doc);
  // When the pages cannot be counted, index 0 is still tried, so a damaged page tree does not end
  // the walk early.
  const std::uint64_t pages = count.ok() ? std::min<std::uint64_t>(*count, max_pages) : 1;
  for (std::uint64_t i = 0; i < pages; ++i) {
    auto paths = extract_page_paths(**doc, i);
    if (!paths.ok()) continue;
    for (const PathObject& p : *paths) {
      const Rect r = path_stroke_bounds(p);
      // Zero sizes must pass, because a straight horizontal or vertical rule has a flat box.
      EXPECT_FALSE(r.width < 0 || r.height < 0);
    }
    // The path-only table stages and the ruled tables on every page.
    auto spans = extract_page_spans(**doc, i);
    // Without spans the word list is empty and the table stages still run on the paths alone.
    const std::vector<TextSpan> words = spans.ok() ? std::move(*spans) : std::vector<TextSpan>{};
    const TableDetectionConfig config;
    for (const PdfTable& t : detect_grid_tables(words, *paths, config)) EXPECT_LE(t.rows.size(), paths->size() + words.size());
    for (const RuledRegion& region : cluster_ruled_regions(*paths, config.region_gap))
      for (const PdfTable& t : tables_from_ruled_region(words, *paths, region, config)) EXPECT_TRUE(t.bbox.has_value());
    // Three rows or more, but for a table under a light-style header of
    // three columns or more (a header and one row).
    for (const PdfTable& t : detect_horizontal_rule_tables(words, *paths, config))
      EXPECT_TRUE(t.rows.size() > 2 || (t.has_header && t.rows.size() == 2 && t.column_count >= 3))
          << t.rows.size() << " rows, " << t.column_count << " columns";
    // With both strategies set to text, this pass covers tables built from word positions, apart
    // from the default settings used above.
    TableDetectionConfig text_only;
    text_only.strategy_a = text_only.strategy_b = TableStrategy::kText;
    for (const PdfTable& t : detect_spatial_tables(words, *paths, text_only)) EXPECT_GE(t.rows.size(), 2u);
    TextAssemblyOptions options;
    options.detect_tables = true;
    // Tables the structure tree names are taken as they are; found ones
    // must be real grids.
    const bool tagged = !structure_route_tables(**doc, i, words).empty();
    for (const PdfTable& t : detect_page_tables(**doc, i, words, options)) {
      EXPECT_FALSE(t.rows.empty());
      // The flag holds for the whole page: one table from the structure tree lifts the grid check
      // from all tables found there.
      if (!tagged) {
        EXPECT_TRUE(is_real_grid(t));
      }
    }
  }
}

using testing::for_each_index;

TEST(PagePathsCorpus, EveryPageOfTheSharedFiles) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  std::vector<std::filesystem::path> files;
  for (const auto& f : vostrel::testing::files_under(vostrel::testing::shared_testdata_dir() / "pdf"))
    if (f.extension() == ".pdf") files.push_back(f);
  ASSERT_FALSE(files.empty());
  // With UINT64_MAX as the limit, the minimum in walk_pages is the page count itself, so no page
  // is left out.
  for_each_index(files.size(), [&](std::size_t i) {
    walk_pages(vostrel::testing::read_file(files[i]), UINT64_MAX);
  });
}

TEST(PagePathsCorpus, MutantsNeverCrashOrHang) {
  std::vector<std::string> bases;
  for (const auto& f :
       vostrel::testing::files_under(vostrel::testing::fixtures_dir() / "pdf-engine" / "fuzz" / "page_paths"))
    bases.push_back(vostrel::testing::read_file(f));
  // Shared files only add to the committed ones, so the test also runs without them.
  if (!vostrel::testing::shared_testdata_dir().empty()) {
    for (const auto& f : vostrel::testing::files_under(vostrel::testing::shared_testdata_dir() / "pdf")) {
      // The size limit keeps small files only, as each base is copied and parsed again for many
      // mutants.
      if (f.extension() == ".pdf" && std::filesystem::file_size(f) <= 40000) bases.push_back(vostrel::testing::read_file(f));
      if (bases.size() >= 40) break;
    }
  }
  ASSERT_FALSE(bases.empty());
  std::size_t total = 2000;
  if (const char* env = std::getenv("PDF_ENGINE_MUTANTS")) total = std::stoul(env);
  // A fixed seed and one generator used in sequence, before the walks start, make the mutants
  // repeatable for the same bases in the same order.
  std::mt19937_64 rng(0x9A7B5);
  std::vector<std::string> mutants;
  for (std::size_t m = 0; m < total; ++m) {
    // Bases are taken in turn: 2000 mutants over 40 bases give 50 of each.
    std::string s = bases[m % bases.size()];
    // An empty base would make the remainders below divide by zero.
    if (s.empty()) continue;
    // About one mutant in four is cut short, to between 0 and size - 1 bytes, so at least one byte
    // is lost.
    if (rng() % 4 == 0) {
      s.resize(rng() % s.size());
    } else {
      // Byte flips, most of them inside content or form streams.
      const std::size_t flips = 1 + rng() % 8;
      for (std::size_t k = 0; k < flips; ++k) {
        std::size_t pos = rng() % s.size();
        const std::size_t st = s.find("stream", pos);
        // Half of the draws move the position just behind the keyword found: with st at 100 it
        // becomes 107 to 118, past the six letters and one line-end byte. The size test keeps that
        // range inside the string.
        if (rng() % 2 && st != std::string::npos && st + 20 < s.size()) pos = st + 7 + rng() % 12;
        s[pos] = static_cast<char>(rng() & 0xFF);
      }
    }
    mutants.push_back(std::move(s));
  }
  // A mutant may claim a huge page count, so four pages are the limit for each.
  for_each_index(mutants.size(), [&](std::size_t i) { walk_pages(mutants[i], 4); });
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// The first point of every painted path in page space, from `mutool trace`
// (device space: y down from the top of the 800-unit page).
std::vector<std::pair<float, float>> traced_first_points(const std::filesystem::path& file) {
  std::vector<std::pair<float, float>> out;
  FILE* p = popen(("mutool trace '" + file.string() + "' 1 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  float m[6] = {1, 0, 0, 1, 0, 0};
  // Set by a path element whose matrix was read and cleared by the first moveto after it, so
  // further subpaths of the same path add no points.
  bool want_point = false;
  while (std::fgets(buf, sizeof buf, p)) {
    const std::string line = buf;
    if (line.find("<fill_path") != std::string::npos || line.find("<stroke_path") != std::string::npos) {
      const std::size_t t = line.find("transform=\"");
      // The offset 11 is the length of the searched text, leaving the scan at the first number.
      // All six must be read before a point is awaited.
      if (t != std::string::npos &&
          std::sscanf(line.c_str() + t + 11, "%f %f %f %f %f %f", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6)
        want_point = true;
    } else if (want_point && line.find("<moveto") != std::string::npos) {
      float x = 0, y = 0;
      const std::size_t at = line.find("x=\"");
      // The point goes through the matrix to device space, then 800 minus y turns it upright. With
      // the matrix 1 0 0 -1 0 800, the point (60, 60) lands at device y 740 and comes back as 60.
      if (at != std::string::npos && std::sscanf(line.c_str() + at, "x=\"%f\" y=\"%f\"", &x, &y) == 2)
        out.emplace_back(m[0] * x + m[2] * y + m[4], 800 - (m[1] * x + m[3] * y + m[5]));
      want_point = false;
    }
  }
  pclose(p);
  return out;
}

TEST(PagePathsOffice, UnbalancedFormsLeaveLaterPathsWhereTheTracerPutsThem) {
  const auto file = vostrel::testing::fixtures_dir() / "pdf-engine" / "fuzz" / "page_paths" / "missing-q.pdf";
  auto doc = from_bytes(vostrel::testing::read_file(file));
  ASSERT_TRUE(doc.ok());
  auto paths = extract_page_paths(**doc, 0);
  ASSERT_TRUE(paths.ok());
  std::vector<std::pair<float, float>> ours;
  for (const PathObject& p : *paths) ours.emplace_back(p.segments[0].x1, p.segments[0].y1);
  // The comparison is exact and includes the order of the paths, so a path displaced by state left
  // over from a form shows up at its own place in the list.
  EXPECT_EQ(ours, (std::vector<std::pair<float, float>>{{60, 60}, {10, 10}, {100, 100}, {0, 0}, {200, 200}}));
  if (std::system("command -v mutool >/dev/null 2>&1") != 0) {
    std::printf("mutool not installed: compared with the recorded positions only\n");
    return;
  }
  EXPECT_EQ(ours, traced_first_points(file));
}

}  // namespace
}  // namespace vostrel::pdf
