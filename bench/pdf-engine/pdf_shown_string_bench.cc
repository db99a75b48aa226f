// Shown-string decoding per MB of string bytes, on one thread and on 8
// threads sharing one font (the memo and the one-byte tables are shared):
//   build/bench/pdf-engine/pdf_shown_string_bench
// Fonts: WinAnsi Helvetica and a TeX-like built-in encoding (one-byte
// codes), an Identity-H CJK font with a 7000-entry ToUnicode map and a
// Shift_JIS predefined CMap font (two-byte codes).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "pdf_engine/shown_string.h"

namespace pdf = vostrel::pdf;

namespace {

constexpr std::size_t kStringBytes = 1 << 20;
constexpr std::size_t kCjkCodes = 7000;

pdf::FontHandle helvetica() {
  pdf::PdfFont f;
  f.subtype = "Type1";
  f.base_font = "Helvetica";
  f.encoding = pdf::StandardEncoding{"WinAnsiEncoding"};
  return pdf::new_font_handle(std::move(f));
}

pdf::FontHandle tex() {
  pdf::PdfFont f;
  f.subtype = "Type1";
  f.base_font = "ABCDEF+CMR10";
  pdf::CustomEncoding enc;
  for (char32_t c = 0x21; c < 0x7F; ++c) enc.codes[static_cast<std::uint8_t>(c)] = c;
  enc.codes[0x0B] = U'\uFB00';
  enc.codes[0x0C] = U'\uFB01';
  enc.codes[0x0E] = U'\uFB03';
  f.encoding = enc;
  return pdf::new_font_handle(std::move(f));
}

pdf::FontHandle cjk() {
  pdf::PdfFont f;
  f.subtype = "Type0";
  f.base_font = "BAAAAA+NotoSansCJKjp-Regular";
  f.encoding = pdf::IdentityEncoding{};
  f.cid_system_info = pdf::CidSystemInfo{"Adobe", "Identity", 0};
  std::string s = "begincmap\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  for (std::size_t base = 0; base < kCjkCodes; base += 100) {
    s += "100 beginbfchar\n";
    // Scattered destinations, as a subset font's glyph order gives them.
    for (std::size_t c = base; c < base + 100; ++c)
      s += fmt::format("<{:04X}> <{:04X}>\n", c + 3, 0x4E00 + (c * 7919) % 20000);
    s += "endbfchar\n";
  }
  s += "endcmap\n";
  f.to_unicode = pdf::make_lazy_tounicode(std::move(s));
  return pdf::new_font_handle(std::move(f));
}

pdf::FontHandle rksj() {
  pdf::PdfFont f;
  f.subtype = "Type0";
  f.base_font = "Ryumin-Light-90ms-RKSJ-H";
  f.encoding = pdf::StandardEncoding{"90ms-RKSJ-H"};
  f.cid_system_info = pdf::CidSystemInfo{"Adobe", "Japan1", 2};
  return pdf::new_font_handle(std::move(f));
}

std::string one_byte_text() {
  const std::string words =
      "The quick brown fox jumps over the lazy dog; caf\xE9 \x80 12,5% o\x0E"
      "ce ";
  std::string s;
  while (s.size() < kStringBytes) s += words;
  s.resize(kStringBytes);
  return s;
}

std::string cjk_text() {
  std::string s;
  for (std::size_t i = 0; s.size() < kStringBytes; ++i) {
    const std::size_t code = 3 + (i * 31) % kCjkCodes;
    s.push_back(static_cast<char>(code >> 8));
    s.push_back(static_cast<char>(code & 0xFF));
  }
  return s;
}

std::string sjis_text() {
  // Hiragana and kanji rows of Shift_JIS with ASCII between them.
  std::string s;
  for (std::size_t i = 0; s.size() < kStringBytes; ++i) {
    s.push_back(static_cast<char>(0x82 + (i % 8) * 0x02 + (i % 3 == 0 ? 0x0E : 0)));
    s.push_back(static_cast<char>(0x9F + i % 80));
    if (i % 10 == 0) s += "A1";
  }
  s.resize(kStringBytes & ~std::size_t{1});
  return s;
}

// Decodes the text in strings of 64 bytes, as a page shows it.
void decode_all(benchmark::State& state, const pdf::FontHandle& font, const std::string& bytes) {
  constexpr std::size_t kShown = 64;
  std::string span;
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < bytes.size(); pos += kShown) {
      span.clear();
      pdf::decode_shown_string(span, font, std::string_view(bytes).substr(pos, kShown));
      benchmark::DoNotOptimize(span.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_OneByteWinAnsi(benchmark::State& state) {
  static const pdf::FontHandle font = helvetica();
  static const std::string bytes = one_byte_text();
  decode_all(state, font, bytes);
}
void BM_OneByteTexBuiltin(benchmark::State& state) {
  static const pdf::FontHandle font = tex();
  static const std::string bytes = one_byte_text();
  decode_all(state, font, bytes);
}
void BM_CjkIdentityToUnicode(benchmark::State& state) {
  static const pdf::FontHandle font = cjk();
  static const std::string bytes = cjk_text();
  decode_all(state, font, bytes);
}
void BM_CjkShiftJisPredefined(benchmark::State& state) {
  static const pdf::FontHandle font = rksj();
  static const std::string bytes = sjis_text();
  decode_all(state, font, bytes);
}

}  // namespace

BENCHMARK(BM_OneByteWinAnsi)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_OneByteTexBuiltin)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CjkIdentityToUnicode)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CjkShiftJisPredefined)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_MAIN();
