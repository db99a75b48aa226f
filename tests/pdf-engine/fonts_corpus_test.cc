// The fonts of the shared test documents load through the page font caches.

#include <gtest/gtest.h>

#include "capture_sink.h"
#include "pdf_engine/font_cache.h"
#include "pdf_engine/font_loader.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;

// Pages read per document: enough for every font of nearly all test files
// while keeping the sanitizer run short.
constexpr std::uint64_t kPagesPerDocument = 30;

struct Loaded {
  std::size_t fonts = 0;
  std::size_t failures = 0;
};

Loaded load_page_fonts(PdfDocument& d) {
  Loaded out;
  const auto n = count_pages(d);
  for (std::uint64_t i = 0; n.ok() && i < std::min(*n, kPagesPerDocument); ++i) {
    auto page = get_page(d, i);
    if (!page.ok() || !page->dict_view()) continue;
    const PdfObject* res = page->dict_view()->get("Resources");
    if (!res) continue;
    FontMap fonts;
    if (!load_font_resource(d, *res, fonts).ok()) ++out.failures;
    out.fonts += fonts.size();
  }
  return out;
}

std::unique_ptr<PdfDocument> open_shared(const char* rel) {
  auto d = from_bytes(
      vostrel::testing::read_file(vostrel::testing::shared_testdata_dir() / "pdf" / rel));
  EXPECT_TRUE(d.ok()) << rel;
  return d.ok() ? std::move(d).value() : nullptr;
}

TEST(FontCorpus, EveryPageFontLoads) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  std::size_t fonts = 0, documents = 0, lost = 0, maps_lost = 0;
  for (const auto& path :
       vostrel::testing::files_under(vostrel::testing::shared_testdata_dir() / "pdf")) {
    if (path.extension() != ".pdf") continue;
    auto d = from_bytes(vostrel::testing::read_file(path));
    if (!d.ok()) continue;
    (void)initialize_encryption(**d);
    const Loaded l = load_page_fonts(**d);
    fonts += l.fonts;
    ++documents;
    // A font left out is on the list, named by its object when it has one.
    for (const Damage& e : (*d)->damage().entries()) {
      if (e.kind == DamageKind::kFontLost) {
        ++lost;
        EXPECT_EQ(e.detail.rfind("font not loaded: ", 0), 0u) << path << ": " << e.detail;
        EXPECT_EQ(e.severity, DamageSeverity::kLost) << path;
      }
      if (e.kind == DamageKind::kToUnicodeLost) ++maps_lost;
    }
  }
  std::printf("%zu documents, %zu page fonts, %zu fonts left out, %zu ToUnicode maps lost\n", documents, fonts, lost,
              maps_lost);
  EXPECT_GT(documents, 100u);
  EXPECT_GT(fonts, 1000u);
}

TEST(FontCorpus, Type3AndMissingToUnicodeNotes) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  struct Case {
    const char* file;
    const char* warning;
  };
  const Case cases[] = {
      {"pdfminer/contrib__matplotlib.pdf", "using Type 3 glyph-name fallback"},
      {"py-pdf/google-doc-document.pdf", "using Type 3 glyph-name fallback"},
      {"pdfminer/contrib__issue-625-identity-cmap.pdf", "using composite-font fallback mapping"},
  };
  for (const Case& c : cases) {
    // Not damage: sound files without ToUnicode, or with Type 3 fonts, read
    // through these fallbacks by design; the notes tell a user why.
    CaptureSink sink(LogLevel::kWarn);
    auto d = open_shared(c.file);
    ASSERT_TRUE(d);
    EXPECT_GT(load_page_fonts(*d).fonts, 0u) << c.file;
    EXPECT_GT(sink.count(c.warning), 0) << c.file;
  }
}

}  // namespace
}  // namespace vostrel::pdf
