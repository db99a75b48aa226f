/*
 * Checks decode_within, which runs a stream through its filters under a byte ceiling and answers
 * decoded, over the ceiling or failed, with the decoded length and the bytes asked for. One table
 * covers the filters, their chains and predictor parameters. Later tests compare the ways of
 * asking (all bytes, none, or a prefix) and the counted and uncounted roads, which must agree. The
 * last test calls apply_predictor directly, to show that its output stays within the size of its
 * input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pdf_builder.h"
#include "pdf_engine/bounded_decode.h"
#include "pdf_engine/filters.h"

namespace vostrel::pdf {
namespace {

using testing::zlib_compress;

using Outcome = BoundedDecode::Outcome;

PdfObject name(const char* n) { return PdfObject::name(n); }
PdfObject names(std::initializer_list<const char*> ns) {
  PdfArray a;
  for (const char* n : ns) a.push_back(PdfObject::name(n));
  return PdfObject::array(a);
}
// Bits per component is left out, so the PDF default of 8 applies and a row holds columns times
// colors bytes.
PdfObject parms(std::int64_t predictor, std::int64_t columns, std::int64_t colors = 1) {
  return PdfObject::dictionary(PdfDictionary({{"Predictor", PdfObject::integer(predictor)},
                                              {"Columns", PdfObject::integer(columns)},
                                              {"Colors", PdfObject::integer(colors)}}));
}

// Turns outcomes into words so that a failed comparison prints "over" and not a number. The switch
// has no default, which lets a compiler warn when an enumerator is added.
const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::kDecoded: return "decoded";
    case Outcome::kOverCeiling: return "over";
    case Outcome::kFailed: return "failed";
  }
  return "?";
}

// "-----A---B" as the classic example encodes it (early code-width switch).
const std::string kLzwSample("\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01", 9);

TEST(BoundedDecode, Outcomes) {
  const std::string plain(1000, 'q');
  const std::string flate = zlib_compress(plain);
  PdfArray two_parms;
  // Parameters pair with filters by position: the null belongs to the first filter, and the huge
  // row to the second.
  two_parms.push_back(PdfObject::null());
  two_parms.push_back(parms(12, 4294967296LL));
  struct Case {
    std::string name;
    std::string data;
    PdfObject filter;
    std::optional<PdfObject> parms;
    std::uint64_t ceiling;
    Outcome outcome;
    std::uint64_t length;
  };
  // Run length byte 0x81 repeats the next byte 257 - 129 = 128 times, so two runs give 256 and
  // pass a ceiling of 255. Each z in ASCII85 stands for four bytes, so two make 8, over 7. A row
  // of 4194305 columns by 4 colors is 16,777,220 bytes and is refused even under the largest
  // ceiling, so rows have a limit of their own. Predictor 1 means none, and there the same huge
  // column count does no harm.
  const Case cases[] = {
      {"flate at the ceiling", flate, name("FlateDecode"), {}, 1000, Outcome::kDecoded, 1000},
      {"flate one past", flate, name("FlateDecode"), {}, 999, Outcome::kOverCeiling, 0},
      {"abbreviation", flate, name("Fl"), {}, 1000, Outcome::kDecoded, 1000},
      {"no ratio rule", zlib_compress(std::string(1 << 20, ' ')), name("FlateDecode"), {}, 1 << 20, Outcome::kDecoded, 1 << 20},
      {"damaged flate", "not zlib", name("FlateDecode"), {}, 1000, Outcome::kFailed, 0},
      {"ascii hex", "41 42>", name("ASCIIHexDecode"), {}, 2, Outcome::kDecoded, 2},
      {"ascii hex over", "414243>", name("AHx"), {}, 2, Outcome::kOverCeiling, 0},
      {"ascii85 z expands", "zz~>", name("ASCII85Decode"), {}, 7, Outcome::kOverCeiling, 0},
      {"run length", std::string("\x81" "a\x80", 3), name("RunLengthDecode"), {}, 128, Outcome::kDecoded, 128},
      {"run length over", std::string("\x81" "a\x81" "b", 4), name("RL"), {}, 255, Outcome::kOverCeiling, 0},
      {"run length cut off", std::string("\x05" "ab", 3), name("RL"), {}, 100, Outcome::kFailed, 0},
      {"lzw", kLzwSample, name("LZWDecode"), {}, 10, Outcome::kDecoded, 10},
      {"lzw over", kLzwSample, name("LZW"), {}, 9, Outcome::kOverCeiling, 0},
      {"lzw damaged", "\xff\xff\xff\xff", name("LZWDecode"), {}, 100, Outcome::kFailed, 0},
      {"chain", zlib_compress("41 42>"), names({"FlateDecode", "ASCIIHexDecode"}), {}, 10, Outcome::kDecoded, 2},
      {"image codec not decoded", "\xff\xd8\xff", name("DCTDecode"), {}, 100, Outcome::kFailed, 0},
      {"unknown filter", "x", name("NoSuchDecode"), {}, 100, Outcome::kFailed, 0},
      {"no filter", "abc", PdfObject::null(), {}, 3, Outcome::kDecoded, 3},
      {"no filter over", "abcd", PdfObject::null(), {}, 3, Outcome::kOverCeiling, 0},
      {"png predictor", zlib_compress(std::string("\x00" "ab\x00" "cd", 6)), name("FlateDecode"), parms(12, 2), 100,
       Outcome::kDecoded, 4},
      {"row 2^32 columns", flate, name("FlateDecode"), parms(12, 4294967296LL), UINT64_MAX, Outcome::kOverCeiling, 0},
      {"row 4194305 x 4", flate, name("FlateDecode"), parms(12, 4194305, 4), UINT64_MAX, Outcome::kOverCeiling, 0},
      {"row rule only with a predictor", flate, name("FlateDecode"), parms(1, 4294967296LL), 1000,
       Outcome::kDecoded, 1000},
      {"row in an array of parameters", zlib_compress(zlib_compress("x")), names({"FlateDecode", "FlateDecode"}),
       PdfObject::array(two_parms), UINT64_MAX, Outcome::kOverCeiling, 0},
      {"bad predictor data", zlib_compress("\x09"), name("FlateDecode"), parms(12, 1), 100, Outcome::kFailed, 0},
  };
  for (const Case& c : cases) {
    // A null parameter pointer stands for a stream without a parameter entry, which differs from
    // passing a null object.
    const BoundedDecode d = decode_within(c.data, &c.filter, c.parms ? &*c.parms : nullptr, c.ceiling);
    EXPECT_STREQ(outcome_name(d.outcome), outcome_name(c.outcome)) << c.name;
    EXPECT_EQ(d.length, c.length) << c.name;
    if (d.outcome == Outcome::kDecoded) {
      EXPECT_EQ(d.bytes.size(), d.length) << c.name;
    } else {
      // Nothing partial comes back: unless the outcome is decoded, the bytes are empty and the
      // length is 0.
      EXPECT_TRUE(d.bytes.empty()) << c.name;
    }
  }
}

TEST(BoundedDecode, LengthOnlyKeepsNoBytes) {
  const std::string flate = zlib_compress(std::string(5000, 'x'));
  const PdfObject f = name("FlateDecode");
  const BoundedDecode d = decode_within(flate, &f, nullptr, 5000, KeepBytes::none());
  EXPECT_EQ(d.outcome, Outcome::kDecoded);
  EXPECT_EQ(d.length, 5000u);
  EXPECT_TRUE(d.bytes.empty());
  // A prefix: the whole length, the first bytes, for every kind of stage.
  const std::string text = "q 1 0 0 1 0 0 cm " + std::string(4000, ' ') + " Q";
  const PdfObject hex = name("ASCIIHexDecode");
  std::string hex_text;
  // The loop variable is unsigned because a negative char would shift to a negative index. Each
  // byte becomes two digits, high half first: 'q' is 0x71 and gives "71".
  for (unsigned char c : text) {
    const char digits[] = "0123456789abcdef";
    hex_text += digits[c >> 4];
    hex_text += digits[c & 15];
  }
  const std::pair<std::string, const PdfObject*> inputs[] = {{zlib_compress(text), &f}, {hex_text + ">", &hex}};
  for (const auto& [data, filter] : inputs) {
    // Keeping 8 bytes does not stop the decoding: the length still counts all 4019 bytes of the
    // text, which fit under the ceiling of 5000.
    const BoundedDecode p = decode_within(data, filter, nullptr, 5000, KeepBytes::first(8));
    EXPECT_EQ(p.outcome, Outcome::kDecoded);
    EXPECT_EQ(p.length, text.size());
    EXPECT_EQ(p.bytes, "q 1 0 0 ");
    // The rest, told the length the first call found.
    const BoundedDecode whole = decode_within(data, filter, nullptr, 5000, KeepBytes::all(), p.length);
    // The length passed as the last argument must not change the answer, only how it is reached.
    EXPECT_EQ(whole.bytes, text);
  }
}

TEST(BoundedDecode, FlateInputOfSeveralReadSteps) {
  // Bytes that do not compress, so that the input is longer than one read.
  std::string plain(3u << 20, '\0');
  // A fixed seed gives the same bytes on every run, and unsigned overflow wraps by definition. The
  // top byte is used because the low bits of such a generator repeat after short periods.
  std::uint32_t x = 12345;
  for (char& c : plain) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  const std::string flate = zlib_compress(plain);
  // Guards the premise of the test: if the data did compress, the input could shrink and the
  // several-read path might go untested.
  ASSERT_GT(flate.size(), plain.size());
  const PdfObject f = name("FlateDecode");
  const BoundedDecode whole = decode_within(flate, &f, nullptr, plain.size());
  ASSERT_EQ(whole.outcome, Outcome::kDecoded);
  EXPECT_EQ(whole.length, plain.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary.
  EXPECT_TRUE(whole.bytes == plain);
  const BoundedDecode start = decode_within(flate, &f, nullptr, plain.size(), KeepBytes::first(8));
  EXPECT_EQ(start.length, plain.size());
  EXPECT_EQ(start.bytes, plain.substr(0, 8));
  EXPECT_EQ(decode_within(flate, &f, nullptr, plain.size() - 1).outcome, Outcome::kOverCeiling);
}

// A stream too short to pass the ceiling, or one whose output fits the
// one-call room, is decoded without the counting pass; every way of asking
// must answer as the counted road does.
TEST(BoundedDecode, ShortStreamsAnswerAsCountedOnes) {
  const std::string text = "BT /F1 12 Tf (" + std::string(3000, 'a') + ") Tj ET";
  std::string cut = zlib_compress(text);
  // Six bytes are the four-byte checksum that ends a zlib stream plus the last two bytes of
  // compressed data, so the stream really lacks its end.
  cut.resize(cut.size() - 6);
  std::string long_text;
  // The changing counter keeps the pieces from being identical, while the 4096 spaces after it
  // keep the compressed form small.
  for (std::uint32_t i = 0; long_text.size() < (34u << 20); ++i) long_text += std::to_string(i) + std::string(4096, ' ');
  struct Case {
    std::string name;
    std::string data;
    std::uint64_t counted_ceiling;  // low enough that the stream is counted first
  };
  const Case cases[] = {
      {"content", zlib_compress(text), text.size()},
      {"flat, past the one-call room", zlib_compress(std::string(400000, ' ')), 400000},
      // 34 MiB out of a few hundred KiB: a long stream, decoded past the room.
      {"long, past the room of a long stream", zlib_compress(long_text), long_text.size()},
      {"cut off", cut, text.size()},
      {"damaged", "not zlib at all", 100},
  };
  const PdfObject f = name("FlateDecode");
  const KeepBytes keeps[] = {KeepBytes::all(), KeepBytes::none(), KeepBytes::first(8)};
  for (const Case& c : cases) {
    // Deflate expands at most about 1032 to 1, so a stream no longer than ceiling / 1032 cannot
    // pass the ceiling and needs no counting. For 400000 the stream must be longer than 387 bytes
    // to be counted.
    ASSERT_GT(c.data.size(), c.counted_ceiling / 1032) << c.name;
    for (std::size_t k = 0; k < std::size(keeps); ++k) {
      const BoundedDecode counted = decode_within(c.data, &f, nullptr, c.counted_ceiling, keeps[k]);
      // With a 16 GiB ceiling the bound is about 16.6 million compressed bytes, far above any
      // stream here, so these calls skip the count.
      const BoundedDecode short_road = decode_within(c.data, &f, nullptr, std::uint64_t{1} << 34, keeps[k]);
      EXPECT_STREQ(outcome_name(short_road.outcome), outcome_name(counted.outcome)) << c.name << " keep " << k;
      EXPECT_EQ(short_road.length, counted.length) << c.name << " keep " << k;
      EXPECT_TRUE(short_road.bytes == counted.bytes) << c.name << " keep " << k;
    }
  }
}

TEST(BoundedDecode, DamagedFlateGoesThroughTheEngineRecoveries) {
  // A truncated stream: the engine keeps the plausible text before the cut.
  std::string flate = zlib_compress(std::string(3000, 'a') + " BT ET");
  flate.resize(flate.size() - 6);
  const PdfObject f = name("FlateDecode");
  const BoundedDecode d = decode_within(flate, &f, nullptr, 100000);
  ASSERT_EQ(d.outcome, Outcome::kDecoded);
  // Only a positive length is required, because how much text survives the cut is up to the
  // recovery.
  EXPECT_GT(d.length, 0u);
  // Recovered output obeys the ceiling too, so damage is no way around it.
  const BoundedDecode small = decode_within(flate, &f, nullptr, 10);
  EXPECT_EQ(small.outcome, Outcome::kOverCeiling);
}

TEST(Predictor, OutputNeverLargerThanInput) {
  // The engine's predictors allocate from the data they are given, not from
  // the row parameters, so a huge declared row costs nothing by itself.
  struct Case {
    // The values are predictor, columns, colors and bits per component, in that order.
    DecodeParams p;
    std::string data;
    bool decodes;
  };
  // PNG rows start with a tag byte that is dropped, so 10 bytes in rows of 1 + 4 give 8. Predictor
  // 2 has no tag, so its 9 bytes stay 9, which is why the size check allows equality. A declared
  // row of 2^40 columns fails because the data cannot fill it.
  const Case cases[] = {
      {{12, 4, 1, 8}, std::string("\x00" "abcd\x01" "efgh", 10), true},
      {{12, 1LL << 40, 1, 8}, std::string("\x00" "ab", 3), false},
      {{2, 3, 3, 8}, "abcdefghi", true},
      {{2, 1LL << 40, 1, 8}, "abc", false},
      {{15, 2, 1, 8}, std::string("\x02" "ab\x04" "cd", 6), true},
  };
  for (const Case& c : cases) {
    const PdfResult<std::string> r = apply_predictor(c.data, c.p);
    EXPECT_EQ(r.ok(), c.decodes) << c.p.predictor << " " << c.p.columns;
    if (r.ok()) {
      EXPECT_LE(r->size(), c.data.size()) << c.p.predictor << " " << c.p.columns;
    }
  }
}

}  // namespace
}  // namespace vostrel::pdf
