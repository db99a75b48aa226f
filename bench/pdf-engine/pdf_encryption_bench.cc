// Encrypted documents: decoding every content stream of a 500-page AES-256
// (revision 6) file with 1 and 8 threads sharing one document, opening plus
// decoding, and the same file through `qpdf --decrypt` for comparison.
// The file is made by qpdf from a generated plain document; without qpdf on
// PATH every benchmark is skipped.
//   build-pdf/bench/pdf-engine/pdf_encryption_bench --benchmark_min_time=1

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pdf_builder.h"
#include "pdf_engine/document.h"

namespace pdf = vostrel::pdf;

namespace {

constexpr std::uint32_t kPages = 500;

std::string deflate(const std::string& data) {
  uLongf len = compressBound(data.size());
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()), data.size(), 6);
  out.resize(len);
  return out;
}

// About 6 KB of text operators per page, Flate-compressed.
std::string plain_document() {
  pdf::testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::uint32_t i = 0; i < kPages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " /MediaBox [0 0 612 792] >>");
  b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::uint32_t i = 0; i < kPages; ++i) {
    std::string content;
    for (int line = 0; line < 60; ++line)
      content += "BT /F1 10 Tf 72 " + std::to_string(740 - 11 * line) + " Td (Page " + std::to_string(i + 1) +
                 ", line " + std::to_string(line) + ": lorem ipsum dolor sit amet, consectetur) Tj ET\n";
    const std::string z = deflate(content);
    b.obj(4 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(5 + 2 * i) +
                         " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
    b.obj(5 + 2 * i, "<< /Filter /FlateDecode /Length " + std::to_string(z.size()) + " >>\nstream\n" + z +
                         "\nendstream");
  }
  return b.finish("/Root 1 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
}

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path encrypted;
  std::string bytes;
};

// Made once per process; empty bytes when qpdf is missing or fails.
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture x;
    x.dir = std::filesystem::temp_directory_path() / ("pdf_encryption_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(x.dir);
    const auto plain = x.dir / "plain.pdf";
    x.encrypted = x.dir / "aes256.pdf";
    std::ofstream(plain, std::ios::binary) << plain_document();
    const std::string cmd = "qpdf --encrypt '' own 256 -- '" + plain.string() + "' '" + x.encrypted.string() +
                            "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      std::ifstream in(x.encrypted, std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      x.bytes = ss.str();
    }
    return x;
  }();
  return f;
}

// Content stream references of every page.
std::vector<pdf::ObjectRef> content_refs(pdf::PdfDocument& doc) {
  std::vector<pdf::ObjectRef> out;
  const auto pages = pdf::get_page_refs(doc);
  if (!pages.ok()) return out;
  for (const auto& page_ref : pages.value()) {
    auto page = pdf::load_object(doc, page_ref);
    if (const auto* c = page->dict_view()->get("Contents"); c && c->as_reference()) out.push_back(*c->as_reference());
  }
  return out;
}

std::uint64_t decode_share(pdf::PdfDocument& doc, const std::vector<pdf::ObjectRef>& refs, std::size_t part,
                           std::size_t parts) {
  std::uint64_t bytes = 0;
  for (std::size_t i = part; i < refs.size(); i += parts) {
    auto obj = pdf::load_object(doc, refs[i]);
    auto data = pdf::decode_stream(doc, *obj, refs[i].id, refs[i].generation);
    bytes += data.ok() ? data->size() : 0;
  }
  return bytes;
}

// Every content stream of one shared, opened document; with N threads each
// decodes every N-th page. Decrypted streams are not cached, so every
// iteration decrypts and inflates all 500 streams again.
void BM_DecodeAllContentsAes256(benchmark::State& state) {
  const Fixture& f = fixture();
  if (f.bytes.empty()) {
    state.SkipWithError("qpdf not available to make the encrypted file");
    return;
  }
  static std::unique_ptr<pdf::PdfDocument> doc = std::move(pdf::from_bytes(f.bytes)).value();
  static const std::vector<pdf::ObjectRef> refs = content_refs(*doc);
  std::uint64_t bytes = 0;
  for (auto _ : state)
    bytes += decode_share(*doc, refs, static_cast<std::size_t>(state.thread_index()),
                          static_cast<std::size_t>(state.threads()));
  // Per thread; the library sums the threads' figures.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * refs.size() / state.threads()));
}
BENCHMARK(BM_DecodeAllContentsAes256)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Opening (with the revision 6 key derivation) plus decoding every content
// stream, on one thread: the work `qpdf --decrypt` does before writing.
void BM_OpenAndDecodeAllAes256(benchmark::State& state) {
  const Fixture& f = fixture();
  if (f.bytes.empty()) {
    state.SkipWithError("qpdf not available to make the encrypted file");
    return;
  }
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto doc = std::move(pdf::from_bytes(f.bytes)).value();
    const auto refs = content_refs(*doc);
    bytes += decode_share(*doc, refs, 0, 1);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_OpenAndDecodeAllAes256)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference tool on the same file (a child process per iteration).
void BM_QpdfDecrypt(benchmark::State& state) {
  const Fixture& f = fixture();
  if (f.bytes.empty()) {
    state.SkipWithError("qpdf not available");
    return;
  }
  const std::string cmd =
      "qpdf --decrypt '" + f.encrypted.string() + "' '" + (f.dir / "decrypted.pdf").string() + "' >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("qpdf --decrypt failed");
      break;
    }
  }
}
BENCHMARK(BM_QpdfDecrypt)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(fixture().dir, ec);
  return 0;
}
