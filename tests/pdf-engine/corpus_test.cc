#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "exercise.h"
#include "pdf_builder.h"
#include "pdf_engine/document.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

std::string run_command(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

bool have_qpdf() { return !run_command("command -v qpdf 2>/dev/null").empty(); }

std::vector<std::filesystem::path> shared_pdfs() {
  std::vector<std::filesystem::path> out;
  for (const auto& f : vostrel::testing::files_under(vostrel::testing::shared_testdata_dir() / "pdf"))
    if (f.extension() == ".pdf") out.push_back(f);
  return out;
}

TEST(PdfSharedCorpus, EveryFileOpensAndItsPagesLoad) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  const auto files = shared_pdfs();
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    auto doc = from_bytes(vostrel::testing::read_file(f));
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    auto count = count_pages(**doc);
    ASSERT_TRUE(count.ok()) << count.error().message();
    for (std::uint64_t i = 0; i < *count; ++i) EXPECT_TRUE(get_page(**doc, i).ok()) << i;
  }
}

TEST(PdfSharedCorpus, PageCountsAgreeWithQpdf) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed; reference page counts unavailable";
  int compared = 0;
  for (const auto& f : shared_pdfs()) {
    const std::string ref = run_command("qpdf --show-npages '" + f.string() + "' 2>/dev/null");
    if (ref.empty()) continue;  // qpdf needs a password or refuses the file
    const std::uint64_t want = std::stoull(ref);
    if (want == 0) continue;  // qpdf's count of a tree it cannot walk
    auto doc = from_bytes(vostrel::testing::read_file(f));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(*count_pages(**doc), want) << f;
    ++compared;
  }
  EXPECT_GT(compared, 50);
}

// Deterministic mutants (truncations and byte flips, half of them inside the
// cross-reference, trailer and object headers) of small real and generated
// files. Any crash, sanitizer report or hang fails the suite.
TEST(PdfMutants, NeverCrashOrHang) {
  std::vector<std::string> bases;
  for (const auto& f : vostrel::testing::files_under(vostrel::testing::fixtures_dir() / "pdf-engine" / "fuzz" / "document"))
    bases.push_back(vostrel::testing::read_file(f));
  bases.push_back(testing::make_page_tree_pdf(30, 4));
  // Encrypted files, so that mutants reach the security handler and decryption.
  for (const char* f : {"r2.pdf", "r3.pdf", "r4-objstm.pdf", "r4m.pdf", "r6-objstm.pdf", "user-r6.pdf"})
    bases.push_back(vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-engine" / "encryption" / f));
  if (!vostrel::testing::shared_testdata_dir().empty()) {
    for (const auto& f : shared_pdfs()) {
      if (std::filesystem::file_size(f) <= 40000) bases.push_back(vostrel::testing::read_file(f));
      if (bases.size() >= 30) break;
    }
  }
  std::size_t total = 2000;
  if (const char* env = std::getenv("PDF_ENGINE_MUTANTS")) total = std::stoul(env);
  std::mt19937_64 rng(0x5EED);
  for (std::size_t m = 0; m < total; ++m) {
    std::string s = bases[m % bases.size()];
    if (s.empty()) continue;
    const int kind = static_cast<int>(rng() % 4);
    if (kind == 0) {
      s.resize(rng() % s.size());
    } else {
      std::size_t flips = 1 + rng() % 8;
      for (std::size_t k = 0; k < flips; ++k) {
        std::size_t pos = rng() % s.size();
        if (kind == 2) {
          // Near the tail: xref, trailer, startxref.
          const std::size_t tail = std::min<std::size_t>(s.size(), 400);
          pos = s.size() - 1 - rng() % tail;
        } else if (kind == 3) {
          const std::size_t h = s.find(" obj", rng() % s.size());
          if (h != std::string::npos) pos = h - std::min<std::size_t>(h, rng() % 6);
        }
        s[pos] = static_cast<char>(rng() & 0xFF);
      }
    }
    testing::exercise_document(s);
  }
  SUCCEED();
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// Files without endobj/endstream after many object headers once made every
// object read rescan the rest of the file (quadratic: about 20 s for these
// 1-3 MB inputs). Each must now finish at once.
TEST(PdfHostileInputs, ManyUnterminatedObjectsStayLinear) {
  std::string objstm = "%PDF-1.4\n";
  for (int i = 0; i < 20000; ++i)
    objstm += std::to_string(i + 1) + " 0 obj << /Type /ObjStm /N 1 /First 0 /Length 99999999 >> stream\n";
  std::string pages = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  for (int i = 0; i < 20000; ++i) pages += std::to_string(i + 10) + " 0 obj << /Type /Page /Contents [";
  std::string streams = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 99999 0 R >> endobj\n";
  for (int i = 0; i < 20000; ++i)
    streams += std::to_string(i + 10) + " 0 obj << /Type /ObjStm /Length 99999999 >> stream\nxx\n";
  streams += "trailer << /Root 1 0 R >>\n";
  const auto start = std::chrono::steady_clock::now();
  for (const std::string* f : {&objstm, &pages, &streams}) testing::exercise_document(*f);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 30.0);  // generous for sanitizer builds; the old cost was minutes there
}

}  // namespace
}  // namespace vostrel::pdf
