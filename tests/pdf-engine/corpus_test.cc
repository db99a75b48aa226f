#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string_view>
#include <thread>

#include "exercise.h"
#include "for_each_index.h"
#include "pdf_builder.h"
#include "pdf_engine/document.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

// What the engine makes of one shared file. Damaged input must end in one
// of these, never in a crash or a hang.
enum class Outcome {
  kPagesLoad,      // opens, counts its pages and loads every one
  kNoDocument,     // opening gives an error value
  kNeedsPassword,  // opens; counting says the pages need a password
  kNoPageCount,    // opens; counting the pages gives an error value
  kPagesMissing,   // opens and counts; some pages give an error value
};

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::kPagesLoad: return "pages load";
    case Outcome::kNoDocument: return "no document";
    case Outcome::kNeedsPassword: return "needs a password";
    case Outcome::kNoPageCount: return "no page count";
    case Outcome::kPagesMissing: return "pages missing";
  }
  return "?";
}

struct Observed {
  Outcome outcome = Outcome::kPagesLoad;
  std::optional<std::uint64_t> pages;
  std::string detail;  // the first error, for the failure message
};

Observed observe(const std::string& bytes, bool load_pages) {
  Observed o;
  auto doc = from_bytes(bytes);
  if (!doc.ok()) {
    o.outcome = Outcome::kNoDocument;
    o.detail = doc.error().message();
    return o;
  }
  auto count = count_pages(**doc);
  if (!count.ok()) {
    o.outcome = std::string_view(count.error().code()) == "encrypted_pdf" ? Outcome::kNeedsPassword : Outcome::kNoPageCount;
    o.detail = count.error().message();
    return o;
  }
  o.pages = *count;
  if (!load_pages) return o;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto page = get_page(**doc, i);
    if (page.ok()) continue;
    o.outcome = Outcome::kPagesMissing;
    o.detail = "page " + std::to_string(i) + ": " + page.error().message();
    break;
  }
  return o;
}

// Every file of the shared corpus that does not open, count and load all its
// pages, with what happens instead. A file missing here must load fully, and
// each file listed must still end as listed, so that a mended recovery or a
// new loss shows up and this table is kept exact. Paths are below
// ../shared/testdata/pdf.
struct KnownOutcome {
  std::string_view file;
  Outcome outcome;
};
constexpr KnownOutcome kKnownOutcomes[] = {
    // Cross-reference data damaged past repair; qpdf gives up on these too,
    // except inspect.pdf and issue-143.pdf, where it finds no page either.
    {"pdfjs/pdfs__REDHAT-1531897-0.pdf", Outcome::kNoDocument},
    {"qpdf/qtest__qpdf__bad1.pdf", Outcome::kNoDocument},
    {"qpdf/qtest__qpdf__inspect.pdf", Outcome::kNoDocument},
    {"qpdf/qtest__qpdf__issue-100.pdf", Outcome::kNoDocument},
    {"qpdf/qtest__qpdf__issue-141a.pdf", Outcome::kNoDocument},
    {"qpdf/qtest__qpdf__issue-141b.pdf", Outcome::kNoDocument},
    {"qpdf/qtest__qpdf__issue-143.pdf", Outcome::kNoDocument},
    {"qpdf/qtest__qpdf__issue-146.pdf", Outcome::kNoDocument},
    {"qpdf/qtest__qpdf__issue-147.pdf", Outcome::kNoDocument},
    {"qpdf/qtest__qpdf__issue-148.pdf", Outcome::kNoDocument},
    {"qpdf/qtest__qpdf__issue-150.pdf", Outcome::kNoDocument},
    {"qpdf/qtest__qpdf__issue-263.pdf", Outcome::kNoDocument},
    {"qpdf/qtest__qpdf__issue-335a.pdf", Outcome::kNoDocument},
    {"qpdf/qtest__qpdf__issue-335b.pdf", Outcome::kNoDocument},
    // Encrypted with a user password (the qpdf ones carry it in their names).
    {"pdfjs/pdfs__issue3371.pdf", Outcome::kNeedsPassword},
    {"pdfjs/pdfs__pr6531_1.pdf", Outcome::kNeedsPassword},
    {"pdfjs/pdfs__print_protection.pdf", Outcome::kNeedsPassword},
    {"qpdf/qtest__qpdf__enc-XI-R6,V5,U=view,attachments,cleartext-metadata.pdf", Outcome::kNeedsPassword},
    {"qpdf/qtest__qpdf__enc-XI-R6,V5,U=view,O=master.pdf", Outcome::kNeedsPassword},
    {"qpdf/qtest__qpdf__enc-XI-R6,V5,U=wwwww,O=wwwww.pdf", Outcome::kNeedsPassword},
    {"qpdf/qtest__qpdf__enc-XI-long-password.pdf", Outcome::kNeedsPassword},
    // No reachable page tree; qpdf fails on these or counts 0 pages.
    {"pdfjs/pdfs__bug1020226.pdf", Outcome::kNoPageCount},
    {"pdfjs/pdfs__issue9105_other.pdf", Outcome::kNoPageCount},
    {"pdfjs/pdfs__issue9418.pdf", Outcome::kNoPageCount},
    {"pdfjs/pdfs__poppler-742-0-fuzzed.pdf", Outcome::kNoPageCount},
    {"qpdf/qtest__qpdf__issue-101.pdf", Outcome::kNoPageCount},
    {"qpdf/qtest__qpdf__issue-119.pdf", Outcome::kNoPageCount},
    {"qpdf/qtest__qpdf__issue-120.pdf", Outcome::kNoPageCount},
    {"qpdf/qtest__qpdf__issue-99.pdf", Outcome::kNoPageCount},
    // Its one object stream expands 631:1 (3 KB to 2 MB of nulls), an output
    // far below the size where the expansion ratio applies; its /Count 0
    // sits over one page, which is enumerated (qpdf counts 0).
    {"qpdf/qtest__qpdf__many-nulls.pdf", Outcome::kPagesLoad},
    // The one page object does not parse (qpdf rebuilds it with an invented
    // key and no contents).
    {"qpdf/qtest__qpdf__fuzz-16214.pdf", Outcome::kPagesMissing},
};

// Files where qpdf counts cleanly but the number differs from ours, with why
// ours is kept.
struct KnownDisagreement {
  std::string_view file;
  std::uint64_t qpdf_pages;
};
constexpr KnownDisagreement kKnownDisagreements[] = {
    // /Count 9999999999 over one page: qpdf prints /Count, we count the
    // tree because the number is implausible.
    {"pdfjs/pdfs__poppler-67295-0.pdf", 9999999999u},
    // /Count 2 over a tree of one page and a loop of Pages nodes: qpdf
    // prints /Count (its page list stops at the loop), we count the tree.
    {"pdfjs/pdfs__Pages-tree-refs.pdf", 2},
    // /Count 0 over one page; qpdf prints /Count, we have no count (see
    // kKnownOutcomes).
    {"qpdf/qtest__qpdf__many-nulls.pdf", 0},
};

std::vector<std::filesystem::path> shared_pdfs() {
  std::vector<std::filesystem::path> out;
  for (const auto& f : vostrel::testing::files_under(vostrel::testing::shared_testdata_dir() / "pdf"))
    if (f.extension() == ".pdf") out.push_back(f);
  return out;
}

std::string corpus_name(const std::filesystem::path& f) {
  return f.lexically_relative(vostrel::testing::shared_testdata_dir() / "pdf").generic_string();
}

// The corpus has over 1,500 files and each one is independent.
using testing::for_each_index;

// Quotes for /bin/sh: the corpus names hold commas, '=' and spaces.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// qpdf's page count when it reads the file without a warning or an error
// (exit 0, nothing but the number printed); nullopt otherwise.
std::optional<std::uint64_t> clean_qpdf_count(const std::filesystem::path& f) {
  FILE* p = popen(("qpdf --show-npages " + shell_quote(f.string()) + " 2>&1").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = pclose(p);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (out.size() < 2 || out.back() != '\n') return std::nullopt;
  out.pop_back();
  if (out.find_first_not_of("0123456789") != std::string::npos || out.size() > 19) return std::nullopt;
  return std::stoull(out);
}

bool have_qpdf() { return std::system("command -v qpdf >/dev/null 2>&1") == 0; }

TEST(PdfSharedCorpus, EveryFileGetsItsKnownOutcome) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  const auto files = shared_pdfs();
  ASSERT_FALSE(files.empty());
  std::vector<Observed> seen(files.size());
  for_each_index(files.size(), [&](std::size_t i) { seen[i] = observe(vostrel::testing::read_file(files[i]), true); });
  std::map<std::string_view, Outcome> known;
  for (const auto& k : kKnownOutcomes) known.emplace(k.file, k.outcome);
  std::size_t counts[5] = {};
  std::size_t listed_present = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = corpus_name(files[i]);
    const auto it = known.find(name);
    const Outcome want = it == known.end() ? Outcome::kPagesLoad : it->second;
    listed_present += it != known.end();
    ++counts[static_cast<int>(seen[i].outcome)];
    EXPECT_EQ(outcome_name(seen[i].outcome), std::string(outcome_name(want))) << name << ": " << seen[i].detail;
  }
  // Every listed file must be in the corpus, so that the table stays exact.
  EXPECT_EQ(listed_present, known.size());
  std::printf("%zu files: %zu load every page, %zu no document, %zu need a password, %zu no page count, "
              "%zu pages missing\n",
              files.size(), counts[0], counts[1], counts[2], counts[3], counts[4]);
}

TEST(PdfSharedCorpus, PageCountsAgreeWithQpdf) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed; reference page counts unavailable";
  const auto files = shared_pdfs();
  std::vector<std::optional<std::uint64_t>> ref(files.size());
  std::vector<Observed> ours(files.size());
  for_each_index(files.size(), [&](std::size_t i) {
    ref[i] = clean_qpdf_count(files[i]);
    if (ref[i]) ours[i] = observe(vostrel::testing::read_file(files[i]), false);
  });
  std::map<std::string_view, std::uint64_t> known;
  for (const auto& k : kKnownDisagreements) known.emplace(k.file, k.qpdf_pages);
  std::size_t compared = 0, agreed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!ref[i]) continue;  // qpdf needs a password, warns or refuses the file
    const std::string name = corpus_name(files[i]);
    ++compared;
    if (const auto it = known.find(name); it != known.end()) {
      EXPECT_EQ(*ref[i], it->second) << name << ": qpdf's count moved";
      EXPECT_NE(ours[i].pages, ref[i]) << name << ": now agrees; drop it from kKnownDisagreements";
      continue;
    }
    EXPECT_EQ(ours[i].pages, ref[i]) << name << ": " << ours[i].detail;
    agreed += ours[i].pages == ref[i];
  }
  std::printf("qpdf counted %zu files cleanly; %zu agree, %zu known disagreements\n", compared, agreed, known.size());
  EXPECT_GT(compared, 1000u);
}

// Deterministic mutants (truncations and byte flips, half of them inside the
// cross-reference, trailer and object headers) of small real and generated
// files. Any crash, sanitizer report or hang fails the suite. A file of one
// revision cut before its startxref that still opens says it was damaged.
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
  std::size_t cut_and_opened = 0;
  for (std::size_t m = 0; m < total; ++m) {
    std::string s = bases[m % bases.size()];
    if (s.empty()) continue;
    const int kind = static_cast<int>(rng() % 4);
    if (kind == 0) {
      s.resize(rng() % s.size());
      const std::string& base = bases[m % bases.size()];
      const std::size_t last = base.rfind("startxref");
      if (last != std::string::npos && base.find("startxref") == last && s.size() < last) {
        auto doc = from_bytes(s);
        if (doc.ok()) {
          ++cut_and_opened;
          EXPECT_FALSE((*doc)->damage().entries().empty()) << "base " << m % bases.size() << " cut at " << s.size();
        }
      }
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
  EXPECT_GT(cut_and_opened, 100u);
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
