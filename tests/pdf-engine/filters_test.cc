#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "capture_sink.h"
#include "pdf_engine/filters.h"

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;

std::string zlib_compress(const std::string& in) {
  uLongf n = compressBound(in.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()), in.size(), 9);
  out.resize(n);
  return out;
}

std::string ok(PdfResult<std::string> r) { return r.ok() ? *r : "ERR:" + r.error().message(); }

class EnvGuard {
 public:
  EnvGuard() {
    for (const char* v : kVars) unsetenv(v);
  }
  ~EnvGuard() {
    for (const char* v : kVars) unsetenv(v);
  }
  static constexpr const char* kVars[] = {"NURVI_NATIVE_PDF_MAX_DECOMPRESS_MB", "NURVI_PDF_VELTO_MAX_DECOMPRESS_MB",
                                          "PDF_VELTO_MAX_DECOMPRESS_MB"};
};

TEST(PdfAsciiFilters, Table) {
  struct Case {
    std::string in;
    int filter;  // 0 hex, 1 a85, 2 rle
    std::string want;
  } cases[] = {
      {"48 65 6C 6c 6F>", 0, "Hello"},
      {"414>", 0, "A@"},
      {"41>42", 0, "AB"},
      {"4G", 0, "ERR:Stream decoding error: ASCIIHexDecode: invalid hex digit 'G'"},
      {"", 0, ""},
      {"87cURDZ~>", 1, "Hello"},
      {"9jqo^", 1, "Man "},
      {"z~>", 1, std::string(4, '\0')},
      {"!!z", 1, "ERR:Stream decoding error: ASCII85Decode: 'z' must not appear in the middle of a group"},
      {"!~>", 1, "ERR:Stream decoding error: ASCII85Decode: incomplete group (need at least 2 characters)"},
      {"s8W-!", 1, "\xFF\xFF\xFF\xFF"},
      {"s8W-#", 1, "ERR:Stream decoding error: ASCII85Decode: overflow in decoding"},
      {"<~!!!!!~>", 1, "ERR:Stream decoding error: ASCII85Decode: incomplete group (need at least 2 characters)"},
      {"\x02" "abc\xFE" "x\x80", 2, "abcxxx"},
      {"\xFF" "y", 2, "yy"},
      {"\x81", 2, "ERR:Stream decoding error: RunLengthDecode: missing byte for run"},
      {"\x05" "ab", 2, "ERR:Stream decoding error: RunLengthDecode: not enough data for literal run (need 6, have 2)"},
  };
  for (const auto& c : cases) {
    const std::string got = c.filter == 0 ? ok(decode_ascii_hex(c.in))
                            : c.filter == 1 ? ok(decode_ascii85(c.in))
                                            : ok(decode_run_length(c.in, 0));
    EXPECT_EQ(got, c.want) << c.in;
  }
  EXPECT_EQ(ok(decode_run_length(std::string("\x81x", 2), 100)),
            "ERR:Stream decoding error: RunLengthDecode: output size 128 bytes exceeds the 100 byte safety limit; "
            "stream may be a decompression bomb");
}

TEST(PdfPredictors, Table) {
  auto P = [](std::int64_t pred, std::int64_t cols, std::int64_t colors = 1, std::int64_t bpc = 8) {
    return DecodeParams{pred, cols, colors, bpc};
  };
  EXPECT_EQ(ok(apply_predictor(std::string("\x02\x01\x02\x03\x04\x02\x01\x01\x01\x01", 10), P(12, 4))),
            std::string("\x01\x02\x03\x04\x02\x03\x04\x05", 8));
  EXPECT_EQ(ok(apply_predictor(std::string("\x10\x20\x30\x01\x02\x03", 6), P(2, 2, 3))),
            std::string("\x10\x20\x30\x11\x22\x33", 6));
  EXPECT_EQ(ok(apply_predictor("x", P(2, 1, 4, 1))),
            "ERR:Stream decoding error: Predictor /Colors 4 exceeds the 1-byte row implied by /Columns and "
            "/BitsPerComponent");
  EXPECT_EQ(ok(apply_predictor(std::string("\x00\x07\x01\x03", 4), P(12, 1, 4, 1))), std::string("\x07\x03", 2));
  EXPECT_EQ(ok(apply_predictor("abc", P(0, 1))), "ERR:Stream decoding error: Unsupported predictor: 0");
  EXPECT_EQ(ok(apply_predictor("abc", P(12, -1))),
            "ERR:Stream decoding error: Predictor row size overflow: Columns=18446744073709551615 * Colors=1 * "
            "BitsPerComponent=8 exceeds platform limits");
  EXPECT_EQ(ok(apply_predictor(std::string(11, '\0'), P(11, 4))),
            "ERR:Stream decoding error: Data length 11 is not a multiple of row size 5");
  EXPECT_EQ(ok(apply_predictor(std::string("\x05\x00", 2), P(12, 1))),
            "ERR:Stream decoding error: Invalid PNG predictor tag: 5");
  // Decoded anyway, the repair is counted for the caller's damage entry: a
  // tag of 5 read as unfiltered, then a last row that holds its tag alone.
  FilterNotes notes;
  EXPECT_EQ(ok(apply_predictor(std::string("\x05\x07\x02\x01\x00", 5), P(12, 1), PredictorDamage::kDecodeAnyway,
                               &notes)),
            std::string("\x07\x08", 2));
  EXPECT_EQ(notes.repaired_rows, 1u);
  EXPECT_EQ(notes.short_row_bytes, 1u);
  FilterNotes clean;
  EXPECT_EQ(ok(apply_predictor(std::string("\x00\x07\x02\x01", 4), P(12, 1), PredictorDamage::kDecodeAnyway,
                               &clean)),
            std::string("\x07\x08", 2));
  EXPECT_EQ(clean.repaired_rows + clean.short_row_bytes, 0u);
  // Paeth from a row declared predictor 10.
  EXPECT_EQ(ok(apply_predictor(std::string("\x00\x0A\x04\x01", 4), P(10, 1))), std::string("\x0A\x0B", 2));
  EXPECT_EQ(ok(apply_predictor("", P(12, 4))), "");
  // Sub on 16-bit RGB: the left neighbour is six bytes back, so the high and
  // low bytes of each sample stay apart (two pixels 0102 0304 0506, then
  // each sample + 0x0101).
  EXPECT_EQ(ok(apply_predictor(std::string("\x01\x01\x02\x03\x04\x05\x06\x01\x01\x01\x01\x01\x01", 13),
                               P(11, 2, 3, 16))),
            std::string("\x01\x02\x03\x04\x05\x06\x02\x03\x04\x05\x06\x07", 12));
  // 4-bit RGB: a pixel is 12 bits, so the left neighbour is two bytes back.
  EXPECT_EQ(ok(apply_predictor(std::string("\x01\x10\x20\x30\x01\x01", 6), P(11, 3, 3, 4))),
            std::string("\x10\x20\x40\x21\x41", 5));
}

// PNG rows filtered the way an encoder does (each tag on every row, a short
// last row, pixels of one to six bytes) come back as the samples they were.
TEST(PdfPngPredictor, UndoesEncoderFiltersOnEveryTag) {
  const auto paeth = [](int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
  };
  std::mt19937 rng(7);
  struct Shape {
    std::int64_t columns, colors, bpc;
  };
  for (const Shape shape : {Shape{9, 1, 8}, Shape{5, 3, 8}, Shape{4, 3, 16}, Shape{7, 1, 1}, Shape{3, 4, 8}}) {
    const std::uint64_t bits = shape.columns * shape.colors * shape.bpc;
    const std::size_t R = bits / 8 + (bits % 8 != 0);
    const std::size_t left = std::max<std::size_t>(1, (shape.colors * shape.bpc + 7) / 8);
    for (int tag = 0; tag <= 4; ++tag) {
      const std::size_t rows = 6, last = R / 2 + 1;
      std::string raw;
      for (std::size_t i = 0; i < (rows - 1) * R + last; ++i) raw.push_back(static_cast<char>(rng() & 0xFF));
      std::string encoded;
      for (std::size_t j = 0; j < rows; ++j) {
        // Every row takes a tag of its own, the first one `tag`.
        const int t = (tag + static_cast<int>(j)) % 5;
        encoded.push_back(static_cast<char>(t));
        const std::size_t len = j + 1 < rows ? R : last;
        for (std::size_t k = 0; k < len; ++k) {
          const auto at = [&](std::size_t row, std::size_t col) -> int {
            return static_cast<unsigned char>(raw[row * R + col]);
          };
          const int a = k >= left ? at(j, k - left) : 0, b = j > 0 ? at(j - 1, k) : 0;
          const int c = j > 0 && k >= left ? at(j - 1, k - left) : 0;
          const int guess = t == 0 ? 0 : t == 1 ? a : t == 2 ? b : t == 3 ? (a + b) / 2 : paeth(a, b, c);
          encoded.push_back(static_cast<char>((at(j, k) - guess) & 0xFF));
        }
      }
      DecodeParams params{15, shape.columns, shape.colors, shape.bpc};
      EXPECT_EQ(ok(apply_predictor(encoded, params, PredictorDamage::kDecodeAnyway)), raw)
          << shape.columns << "x" << shape.colors << "x" << shape.bpc << " from tag " << tag;
    }
  }
}

TEST(PdfApplyFilters, NamesChainAndPredictor) {
  EnvGuard env;
  const std::string z = zlib_compress("hello hello hello");
  EXPECT_EQ(ok(apply_filters(z, {"Fl"}, std::nullopt, std::nullopt)), "hello hello hello");
  EXPECT_EQ(ok(apply_filters(z, {"flatedecode"}, std::nullopt, std::nullopt)), "hello hello hello");
  EXPECT_EQ(ok(apply_filters(z, {"fl"}, std::nullopt, std::nullopt)), "ERR:Unsupported filter: fl");
  EXPECT_EQ(ok(apply_filters("x", {"Crypt"}, std::nullopt, std::nullopt)), "ERR:Unsupported filter: Crypt");
  EXPECT_EQ(ok(apply_filters("39 6A 71 6F 5E>", {"AHx", "A85"}, std::nullopt, std::nullopt)), "Man ");
  EXPECT_EQ(ok(apply_filters("jbig2", {"JBIG2Decode"}, std::nullopt, std::nullopt)), "jbig2");
  EXPECT_EQ(ok(apply_filters(std::string("\x10\x01", 2), {}, DecodeParams{2, 2, 1, 8}, std::nullopt)),
            std::string("\x10\x11", 2));
  PdfArray parms({PdfObject::null(), PdfObject::dictionary([] {
                    PdfDictionary d;
                    d.set("Predictor", PdfObject::integer(12));
                    d.set("Columns", PdfObject::integer(4));
                    return d;
                  }())});
  PdfObject pa = PdfObject::array(parms);
  EXPECT_EQ(read_decode_params(&pa), (DecodeParams{12, 4, 1, 8}));
  PdfDictionary cd;
  cd.set("Columns", PdfObject::real(4.0));
  PdfObject c = PdfObject::dictionary(cd);
  EXPECT_EQ(read_decode_params(&c), (DecodeParams{}));
}

TEST(PdfApplyFilters, RatioCheckAgainstChainInput) {
  EnvGuard env;
  // 2 bytes of run-length data giving 128: ratio 64 passes.
  EXPECT_TRUE(apply_filters(std::string("\x81" "a", 2), {"RL"}, std::nullopt, std::nullopt).ok());
  // Outputs up to kRatioFreeDecompressedBytes pass at any ratio: a flat
  // 600 x 600 scan or a blank page deflates far past 100:1.
  const std::string flat = zlib_compress(std::string(100000, 'a'));  // ~100 bytes in, 100000 out
  EXPECT_TRUE(apply_filters(flat, {"FlateDecode"}, std::nullopt, std::nullopt).ok());
  const std::string at_free = zlib_compress(std::string(kRatioFreeDecompressedBytes, 'a'));
  EXPECT_TRUE(apply_filters(at_free, {"FlateDecode"}, std::nullopt, std::nullopt).ok());
  const std::uint64_t big = kRatioFreeDecompressedBytes + 1;
  const std::string z = zlib_compress(std::string(big, 'a'));
  ASSERT_GT(big / z.size(), kMaxDecompressionRatio);
  FilterNotes refused;
  auto zr = apply_filters(z, {"FlateDecode"}, std::nullopt, std::nullopt, 0, &refused);
  ASSERT_FALSE(zr.ok());
  EXPECT_NE(zr.error().message().find("Decompression bomb detected: ratio "), std::string::npos);
  // Told apart from damaged data, which fails without it.
  EXPECT_TRUE(refused.refused);
  FilterNotes unknown;
  EXPECT_FALSE(apply_filters("x", {"NoSuchDecode"}, std::nullopt, std::nullopt, 0, &unknown).ok());
  EXPECT_FALSE(unknown.refused);
  // The expected length waives the ratio for the last filter.
  EXPECT_TRUE(apply_filters(z, {"FlateDecode"}, std::nullopt, big).ok());
  // So does an output within the size the caller bounds its reading by.
  EXPECT_TRUE(apply_filters(z, {"FlateDecode"}, std::nullopt, std::nullopt, big).ok());
  EXPECT_FALSE(apply_filters(z, {"FlateDecode"}, std::nullopt, std::nullopt, big - 1).ok());
  // The denominator is the chain's input: hex text in front doubles it.
  const std::string hex = ok(apply_filters(z, {}, std::nullopt, std::nullopt));
  std::string hexed;
  for (unsigned char ch : hex) {
    static const char* d = "0123456789ABCDEF";
    hexed += d[ch >> 4];
    hexed += d[ch & 15];
  }
  auto hz = apply_filters(hexed, {"AHx", "Fl"}, std::nullopt, std::nullopt);
  ASSERT_FALSE(hz.ok());
  EXPECT_NE(hz.error().message().find("(compressed: " + std::to_string(hexed.size()) + " bytes"), std::string::npos);
  // The size ceiling holds below the ratio-free size as well.
  setenv("NURVI_NATIVE_PDF_MAX_DECOMPRESS_MB", "1", 1);
  auto capped = apply_filters(at_free, {"FlateDecode"}, std::nullopt, std::nullopt);
  ASSERT_FALSE(capped.ok());
  EXPECT_NE(capped.error().message().find("safety limit"), std::string::npos) << capped.error().message();
}

// Stream data keeps rows that other readers decode: a tag above 4 reads as
// unfiltered and a short last row keeps its bytes, with one warning; the
// strict form (for cross-reference streams) still refuses both.
TEST(PdfPredictors, DamagedRowsDecodedAnyway) {
  struct Case {
    const char* name;
    std::string in;
    DecodeParams params;
    std::string want;
  } cases[] = {
      {"tag 8 row as unfiltered", std::string("\x08\x05\x02\x02\x01\x01", 6), {12, 2}, std::string("\x05\x02\x06\x03", 4)},
      {"short last row", std::string("\x00\x01\x02\x02\x01", 5), {12, 2}, std::string("\x01\x02\x02", 3)},
      {"a lone tag adds nothing", std::string("\x00\x01\x02\x02", 4), {12, 2}, std::string("\x01\x02", 2)},
      {"tiff short last row", std::string("\x01\x01\x01\x01\x01", 5), {2, 2}, std::string("\x01\x02\x01\x02\x01", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilterNotes notes;
    EXPECT_EQ(ok(apply_predictor(c.in, c.params, PredictorDamage::kDecodeAnyway, &notes)), c.want);
    EXPECT_GT(notes.repaired_rows + notes.short_row_bytes, 0u);
    EXPECT_TRUE(ok(apply_predictor(c.in, c.params)).starts_with("ERR:"));
    // Through the chain, as streams are decoded.
    EXPECT_EQ(ok(apply_filters(c.in, {}, c.params, std::nullopt)), c.want);
  }
  FilterNotes notes;
  CaptureSink sink(LogLevel::kWarn);
  (void)apply_predictor(std::string("\x08\x05\x09\x05\x07\x05", 6), DecodeParams{12, 1}, PredictorDamage::kDecodeAnyway,
                        &notes);
  EXPECT_EQ(notes.repaired_rows, 3u);
  // The damage is in the notes; the log keeps to one line a stream, however
  // many rows: that rule is the log's own.
  EXPECT_EQ(sink.events().size(), 1u);
}

TEST(PdfMaxDecompressedBytes, EnvironmentRules) {
  EnvGuard env;
  EXPECT_EQ(max_decompressed_bytes(), 268435456u);
  setenv("PDF_VELTO_MAX_DECOMPRESS_MB", "+1", 1);
  EXPECT_EQ(max_decompressed_bytes(), 1048576u);
  setenv("NURVI_NATIVE_PDF_MAX_DECOMPRESS_MB", " 5", 1);
  EXPECT_EQ(max_decompressed_bytes(), 268435456u);  // the first set variable decides, even when unreadable
  setenv("NURVI_NATIVE_PDF_MAX_DECOMPRESS_MB", "99999999999999", 1);
  EXPECT_EQ(max_decompressed_bytes(), UINT64_MAX);
  setenv("NURVI_NATIVE_PDF_MAX_DECOMPRESS_MB", "17592186044415", 1);
  EXPECT_EQ(max_decompressed_bytes(), 18446744073708503040u);
  setenv("NURVI_NATIVE_PDF_MAX_DECOMPRESS_MB", "0", 1);
  // Not damage: a setting refused, told to the user who set it.
  CaptureSink sink;
  EXPECT_EQ(max_decompressed_bytes(), 268435456u);
  EXPECT_EQ(sink.count("ignoring a decompression limit of 0 MB: that would disable bomb protection entirely, so the "
                       "268435456 byte default applies instead"),
            1);
  // With a 1 MiB limit the size check fires above the limit.
  setenv("NURVI_NATIVE_PDF_MAX_DECOMPRESS_MB", "1", 1);
  std::string rle;
  for (int i = 0; i < 8193; ++i) rle += "\x81" "a";  // 1048704 bytes
  auto r = apply_filters(rle, {"RL"}, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("exceeds the 1048576 byte safety limit"), std::string::npos);
}

TEST(PdfFlate, RecoveryCascade) {
  EnvGuard env;
  const std::string text = "BT /F1 12 Tf (Hello) Tj ET\n";
  std::string z = zlib_compress(text);
  FilterNotes sound;
  EXPECT_EQ(ok(decode_flate(z, 268435456, &sound)), text);
  EXPECT_FALSE(sound.header_repaired || sound.cut_short);
  // Which stage of the cascade recovered is told only by its log line, so
  // the log is checked beside the notes the damage list is made from.
  // Damaged second header byte: recovered by skipping the header.
  std::string bad = z;
  bad[1] = static_cast<char>(0x9D);
  {
    CaptureSink sink;
    FilterNotes notes;
    EXPECT_EQ(ok(decode_flate(bad, 268435456, &notes)), text);
    EXPECT_EQ(sink.count("recovered by skipping corrupt zlib header bytes"), 1);
    EXPECT_TRUE(notes.header_repaired);
    EXPECT_FALSE(notes.cut_short);
  }
  // Raw deflate without a header.
  {
    CaptureSink sink;
    FilterNotes notes;
    EXPECT_EQ(ok(decode_flate(z.substr(2), 268435456, &notes)), text);
    EXPECT_EQ(sink.count("recovered via raw deflate fallback after corrupt zlib header"), 1);
    EXPECT_TRUE(notes.header_repaired);
    EXPECT_FALSE(notes.cut_short);
  }
  // Truncated text stream: partial output kept, and the rest counted lost.
  const std::string long_text = std::string(2000, 'x') + text;
  const std::string zl = zlib_compress(long_text);
  FilterNotes cut;
  auto partial = decode_flate(zl.substr(0, zl.size() - 6), 268435456, &cut);
  ASSERT_TRUE(partial.ok());
  EXPECT_FALSE(partial->empty());
  EXPECT_TRUE(cut.cut_short);
  EXPECT_FALSE(cut.header_repaired);
  // A wrong checksum after whole deflate data loses nothing.
  std::string bad_check = zl;
  bad_check.back() = static_cast<char>(bad_check.back() ^ 1);
  FilterNotes check;
  EXPECT_EQ(ok(decode_flate(bad_check, 268435456, &check)), long_text);
  EXPECT_TRUE(check.header_repaired);
  EXPECT_FALSE(check.cut_short);
  // Exactly the limit fails; one byte less passes.
  const std::string mib = zlib_compress(std::string(1048576, 'a'));
  auto at_limit = decode_flate(mib, 1048576);
  ASSERT_FALSE(at_limit.ok());
  EXPECT_EQ(at_limit.error().message(),
            "Stream decoding error: FlateDecode output reached the 1 MB safety limit; stream may be a flate bomb or "
            "an unusually large image");
  EXPECT_TRUE(decode_flate(zlib_compress(std::string(1048575, 'a')), 1048576).ok());
  auto garbage = decode_flate(std::string("\x01\x02\x03\xFF\xFE", 5), 268435456);
  ASSERT_FALSE(garbage.ok());
  EXPECT_NE(garbage.error().message().find("FlateDecode decompression failed: stream is labeled as compressed"),
            std::string::npos);
  EXPECT_NE(garbage.error().message().find("Compressed size: 5 bytes."), std::string::npos);
}

// Packs (code, width) pairs most significant bit first, zero-padded.
std::string pack_codes(const std::vector<std::pair<unsigned, unsigned>>& codes) {
  std::string out;
  std::uint32_t acc = 0;
  unsigned bits = 0;
  for (auto [code, width] : codes) {
    acc = (acc << width) | code;
    bits += width;
    while (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (bits > 0) out.push_back(static_cast<char>((acc << (8 - bits)) & 0xFF));
  return out;
}

std::string pack9(const std::vector<unsigned>& codes) {
  std::vector<std::pair<unsigned, unsigned>> pairs;
  for (unsigned c : codes) pairs.emplace_back(c, 9);
  return pack_codes(pairs);
}

// A plain LZW writer: a clear code first, the table frozen once full, an end
// code last. The k-th code after the clear is as wide as the largest code the
// writer may emit then (257 + k), or one code wider with the early switch.
std::string lzw_encode(std::string_view data, bool early_change) {
  std::map<std::pair<unsigned, unsigned char>, unsigned> table;  // (prefix code, byte) -> code
  unsigned next = 258;
  std::vector<std::pair<unsigned, unsigned>> codes;
  auto emit = [&](unsigned code) {
    const std::uint64_t largest = 257 + (codes.size() - 1) + (early_change ? 1 : 0);
    unsigned w = 0;
    while (largest >> w) ++w;
    codes.emplace_back(code, std::min(w, 12u));
  };
  codes.emplace_back(256, 9);
  std::optional<unsigned> w;
  for (char ch : data) {
    const auto c = static_cast<unsigned char>(ch);
    if (!w) {
      w = c;
      continue;
    }
    if (auto it = table.find({*w, c}); it != table.end()) {
      w = it->second;
      continue;
    }
    emit(*w);
    if (next < 4096) table[{*w, c}] = next++;
    w = c;
  }
  if (w) emit(*w);
  emit(257);
  return pack_codes(codes);
}

// Text with enough repetition to fill the table and run on with it frozen.
std::string lzw_sample(std::size_t n) {
  std::string s;
  std::uint32_t x = 12345;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += "BT /F" + std::to_string((x >> 16) % 7) + " 12 Tf (" + std::to_string((x >> 8) % 1000) + ") Tj ET\n";
  }
  return s;
}

TEST(PdfLzw, CodeTable) {
  const std::string dashes = "\x2D\x2D\x2D\x2D\x2D\x41\x2D\x2D\x2D\x42";
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      // 258 is read while it is the next free code.
      {std::string("\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", 9), dashes},
      // No end code: the trailing bit is a partial code and is dropped.
      {std::string("\x80\x0B\x60\x50\x22\x0C\x0C\x84", 8), dashes},
      {pack9({256, 45, 258, 258, 65, 259, 66, 257}), dashes},
      {"", ""},
      {pack9({65, 66, 257}), "AB"},  // no leading clear code
      {pack9({256, 65, 66, 258, 256, 67, 257}), "ABABC"},
      {pack9({256, 65, 257, 66}), "A"},  // nothing after the end code is read
      // A clear code empties the table.
      {pack9({256, 65, 66, 256, 258}),
       "ERR:Stream decoding error: Invalid LZW code: 258 (next_code=258, code_bits=9)"},
      {pack9({256, 300}), "ERR:Stream decoding error: Invalid LZW code: 300 (next_code=258, code_bits=9)"},
      {pack9({256, 65, 66, 261, 257}),
       "ERR:Stream decoding error: Invalid LZW code: 261 (next_code=259, code_bits=9)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok(decode_lzw(c.in, 0, true)), c.want) << ::testing::PrintToString(c.in);
    EXPECT_EQ(ok(decode_lzw(c.in, 0, false)), c.want) << ::testing::PrintToString(c.in);
  }
}

TEST(PdfLzw, EarlyAndLateWidthSwitch) {
  const std::string text = lzw_sample(60000);
  const std::string early = lzw_encode(text, true);
  const std::string late = lzw_encode(text, false);
  ASSERT_NE(early, late);
  EXPECT_LT(early.size(), text.size() / 2);  // the table filled and codes reached 12 bits
  EXPECT_EQ(ok(decode_lzw(early, 0, true)), text);
  EXPECT_EQ(ok(decode_lzw(late, 0, false)), text);
  EXPECT_NE(ok(decode_lzw(early, 0, false)), text);
  EXPECT_NE(ok(decode_lzw(late, 0, true)), text);
  // The switch falls exactly where the table reaches 511 and 512 entries.
  const std::string short_text = lzw_sample(600);
  for (bool mode : {true, false}) EXPECT_EQ(ok(decode_lzw(lzw_encode(short_text, mode), 0, mode)), short_text);

  // Through the chain: /EarlyChange from /DecodeParms, early by default.
  PdfDictionary parms;
  parms.set("EarlyChange", PdfObject::integer(0));
  const PdfObject p0 = PdfObject::dictionary(parms);
  EnvGuard env;
  EXPECT_EQ(ok(apply_filters(late, {"LZWDecode"}, read_decode_params(&p0), std::nullopt)), text);
  EXPECT_EQ(ok(apply_filters(early, {"LZW"}, std::nullopt, std::nullopt)), text);
  parms.set("EarlyChange", PdfObject::integer(1));
  const PdfObject p1 = PdfObject::dictionary(parms);
  EXPECT_EQ(ok(apply_filters(early, {"LZWDecode"}, read_decode_params(&p1), std::nullopt)), text);
}

TEST(PdfLzw, PredictorAfterLzw) {
  EnvGuard env;
  const std::string rows("\x02\x01\x02\x03\x04\x02\x01\x01\x01\x01", 10);
  EXPECT_EQ(ok(apply_filters(lzw_encode(rows, true), {"LZWDecode"}, DecodeParams{12, 4, 1, 8}, std::nullopt)),
            std::string("\x01\x02\x03\x04\x02\x03\x04\x05", 8));
}

TEST(PdfLzw, OutputLimit) {
  // A run of one byte comes back in codes of 1, 2, 3, ... bytes: 44 codes
  // give 990 bytes, the 45th would reach 1035.
  const std::string run = lzw_encode(std::string(20000, 'a'), true);
  EXPECT_EQ(ok(decode_lzw(run, 1000, true)),
            "ERR:Stream decoding error: LZWDecode: output size 1035 bytes exceeds the 1000 byte safety limit; stream "
            "may be a decompression bomb");
  EXPECT_EQ(ok(decode_lzw(lzw_encode(std::string(990, 'a'), true), 990, true)), std::string(990, 'a'));
  EXPECT_EQ(ok(decode_lzw(run, 0, true)), std::string(20000, 'a'));
  // The chain's limit reaches the filter.
  EnvGuard env;
  setenv("NURVI_NATIVE_PDF_MAX_DECOMPRESS_MB", "1", 1);
  auto r = apply_filters(lzw_encode(std::string(1100000, 'a'), true), {"LZWDecode"}, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("LZWDecode: output size "), std::string::npos);
}

// Damaged data of every kind: a value or an error, never a read outside the
// input, and never more output than the limit.
TEST(PdfLzw, ArbitraryBytes) {
  std::mt19937 rng(7);
  const std::string sample = lzw_encode(lzw_sample(3000), true);
  for (int round = 0; round < 2000; ++round) {
    std::string in;
    if (round % 2 == 0) {
      in.resize(rng() % 300);
      for (char& c : in) c = static_cast<char>(rng());
    } else {
      in = sample.substr(0, 1 + rng() % sample.size());
      for (int k = 0; k < 3; ++k) in[rng() % in.size()] = static_cast<char>(rng());
    }
    for (bool early : {true, false}) {
      auto r = decode_lzw(in, 5000, early);
      if (r.ok()) {
        EXPECT_LE(r->size(), 5000u);
      }
    }
  }
}

// zlib's own reading of a zlib stream: whether it ends cleanly, and what it
// inflates before it ends or fails.
std::pair<bool, std::string> zlib_reading(std::string_view data) {
  z_stream zs{};
  inflateInit(&zs);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    char buf[65536];
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  return {rc == Z_STREAM_END, out};
}

TEST(PdfFlate, FailureNamesHowEachPassEnded) {
  EnvGuard env;
  const struct Case {
    const char* what;
    std::string data;
    std::string passes;
  } cases[] = {
      {"bad header, bad stored block", std::string("\x01\x02\x03\xFF\xFE", 5),
       "Zlib error: incorrect header check, Deflate error: invalid stored block lengths. Compressed size: 5 bytes."},
      {"header alone", std::string("\x78\x9c", 2),
       "Zlib error: unexpected end of compressed data, Deflate error: unexpected end of compressed data. Compressed "
       "size: 2 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = ok(decode_flate(c.data, 268435456));
    ASSERT_EQ(got.rfind("ERR:", 0), 0u) << got;
    EXPECT_EQ(got.substr(got.find("Zlib error: ")), c.passes);
  }
}

TEST(PdfFlate, DecodingAtOnceGivesWhatZlibGives) {
  // Text streams, so that whatever zlib inflates before a failure is the
  // partial output the decoder keeps. The whole decode may only answer
  // where zlib ends cleanly below the limit; everywhere else the result is
  // zlib's, partial output and size-limit error included.
  EnvGuard env;
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "BT /F1 12 Tf (" + std::to_string(i * 7919 % 10007) + ") Tj ET\n";
  const std::string z = zlib_compress(text);
  auto flipped = [&](size_t at) {
    std::string d = z;
    d[at] = static_cast<char>(d[at] ^ 0x10);
    return d;
  };
  const std::uint64_t big = 268435456;
  const struct Case {
    const char* what;
    std::string data;
    std::uint64_t limit;
  } cases[] = {
      {"intact", z, big},
      {"bytes after the stream", z + "endstream garbage", big},
      {"Adler-32 mismatch", flipped(z.size() - 1), big},
      {"cut near the end", z.substr(0, z.size() - 6), big},
      {"cut in the middle", z.substr(0, z.size() / 2), big},
      {"damaged at a quarter", flipped(z.size() / 4), big},
      {"damaged at three quarters", flipped(z.size() * 3 / 4), big},
      {"one byte below the limit", z, text.size() + 1},
      {"exactly the limit", z, text.size()},
      {"past the limit", z, text.size() / 2},
      {"past the tries' room", zlib_compress(std::string(8u << 20, 'a')), 16u << 20},
      {"past the tries' room and the limit", zlib_compress(std::string(8u << 20, 'a')), 4u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [ended, inflated] = zlib_reading(c.data);
    ASSERT_FALSE(inflated.empty());
    const std::string want = inflated.size() >= c.limit
                                 ? "ERR:Stream decoding error: FlateDecode output reached the " +
                                       std::to_string(c.limit / 1048576) +
                                       " MB safety limit; stream may be a flate bomb or an unusually large image"
                                 : inflated;
    FilterNotes notes;
    EXPECT_EQ(ok(decode_flate(c.data, c.limit, &notes)), want);
    // What zlib stops early on is cut, or repaired where raw deflate data
    // ends whole (only the checksum after it is wrong).
    EXPECT_EQ(notes.cut_short || notes.header_repaired, !ended && inflated.size() < c.limit);
    EXPECT_FALSE(notes.cut_short && notes.header_repaired);
    const std::string_view what = c.what;
    if (what == "Adler-32 mismatch") {
      EXPECT_TRUE(notes.header_repaired);
    }
    if (what.starts_with("cut ")) {
      EXPECT_TRUE(notes.cut_short);
    }
  }
}

TEST(PdfIccProfile, Checks) {
  std::string p(128, '\0');
  p.replace(36, 4, "acsp");
  p.replace(16, 4, "CMYK");
  EXPECT_TRUE(parse_icc_profile(p, 4).has_value());
  EXPECT_FALSE(parse_icc_profile(p, 3).has_value());
  p.replace(16, 4, "RGB ");
  EXPECT_FALSE(parse_icc_profile(p, 4).has_value());
  p.replace(16, 4, "6CLR");
  EXPECT_TRUE(parse_icc_profile(p, 4).has_value());
  EXPECT_FALSE(parse_icc_profile(p.substr(0, 100), 4).has_value());
}

}  // namespace
}  // namespace vostrel::pdf
