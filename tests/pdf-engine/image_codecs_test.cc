// The image codecs: CCITT rows and images, JBIG2 pages, JPEG 2000 images.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "capture_sink.h"
#include "images/codecs/ccitt_library.h"
#include "images/codecs/ccitt_rows.h"
#include "pdf_engine/document.h"
#include "pdf_builder.h"
#include "pdf_engine/image_codecs.h"
#include "pdf_engine/image_decode.h"
#include "pdf_engine/sync.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;

std::filesystem::path image_fixture(const std::string& name) {
  return vostrel::testing::fixtures_dir() / "pdf-engine" / "images" / name;
}

// Fields not set here keep the defaults of CcittParams, so a test that needs another polarity or
// alignment sets it on the result.
CcittParams fax_params(std::uint32_t columns, std::optional<std::uint32_t> rows, std::int64_t k) {
  CcittParams p;
  p.columns = columns;
  p.rows = rows;
  p.k = k;
  return p;
}

// "1 001 0111" -> bytes, most significant bit first, zero-filled; spaces are
// for reading only.
std::string bits(std::string_view text) {
  std::string out;
  int n = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    // n counts bits and not characters, so spaces never shift the packing. A zero byte is opened
    // at every eighth bit, which leaves the unused low bits of the last byte at 0. "1 001 0111"
    // gives 0x97, and the ten bits of "001 1011 011" give 0x36 0xc0.
    if (n % 8 == 0) out.push_back('\0');
    if (c == '1') out.back() = static_cast<char>(out.back() | (0x80 >> (n % 8)));
    ++n;
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string s;
  // The byte must be unsigned: a negative char would give a negative index into the digits.
  for (unsigned char c : bytes) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

// Peak resident size in KiB so far.
long peak_rss_kib() {
  // ru_maxrss is a high-water mark that does not fall again, so the difference of two readings
  // shows only growth past the earlier peak. Memory that fits under a peak reached by an earlier
  // test goes unnoticed. The unit is KiB on Linux.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The payload of a binary PBM (P4): width, height, packed rows.
struct Pbm {
  std::uint32_t width = 0, height = 0;
  std::string rows;
};
// Expects a header of magic, width and height without comment lines: number() stops at a character
// that is neither blank nor digit and would return 0 there. The bit order and polarity of the
// rows, 1 for black, are those of the packed CCITT output, so the two can be compared directly.
Pbm read_pbm(const std::string& file) {
  Pbm p;
  // Skips the two bytes of the magic number.
  std::size_t at = 2;
  auto number = [&]() {
    while (at < file.size() && (file[at] == ' ' || file[at] == '\n' || file[at] == '\r' || file[at] == '\t')) ++at;
    std::uint32_t v = 0;
    while (at < file.size() && file[at] >= '0' && file[at] <= '9') v = v * 10 + static_cast<std::uint32_t>(file[at++] - '0');
    return v;
  };
  p.width = number();
  p.height = number();
  // Exactly one blank separates the height from the pixels. Skipping more could eat row bytes that
  // happen to have the value of a blank.
  p.rows = file.substr(at + 1);
  return p;
}

// ---- the code tables ----

TEST(CcittTables, EachColourIsPrefixFreeWithRunsInTableOrder) {
  for (bool black : {false, true}) {
    auto codes = ccitt::run_codes(black);
    // 64 terminating codes for runs 0 to 63, then 40 make-up codes for the multiples of 64 up to
    // 2560.
    ASSERT_EQ(codes.size(), 104u);
    for (std::size_t i = 0; i < codes.size(); ++i) {
      // Entry 64 must stand for run 64 and entry 103 for (103 - 63) * 64 = 2560. encode_run below
      // indexes the table by this rule.
      const std::uint16_t want = i < 64 ? static_cast<std::uint16_t>(i) : static_cast<std::uint16_t>((i - 63) * 64);
      EXPECT_EQ(codes[i].run, want) << "entry " << i;
      EXPECT_LE(codes[i].length, 13);
      for (std::size_t j = 0; j < codes.size(); ++j) {
        // A pair with the shorter code second is skipped here because the loops also visit it the
        // other way round. Codes of equal length are compared with a shift of 0, which catches
        // duplicates.
        if (i == j || codes[j].length < codes[i].length) continue;
        const unsigned shift = codes[j].length - codes[i].length;
        EXPECT_NE(codes[j].bits >> shift, codes[i].bits) << "code " << i << " is a prefix of " << j;
      }
    }
  }
}

// Writes a row one-dimensionally with the tables, so every code of both
// colours decodes back to its own run.
std::string encode_run(std::uint32_t run, bool black) {
  auto codes = ccitt::run_codes(black);
  std::string out;
  auto put = [&](const ccitt::RunCode& c) {
    for (int b = c.length - 1; b >= 0; --b) out.push_back(((c.bits >> b) & 1) ? '1' : '0');
  };
  // Runs of 64 and more are written as make-up codes, largest first. A run of 2700 becomes 2560,
  // then 128, then the terminating code for 12.
  while (run >= 64) {
    std::uint32_t chunk = std::min<std::uint32_t>(run / 64 * 64, 2560);
    put(codes[63 + chunk / 64]);
    run -= chunk;
  }
  // A terminating code closes the run even when nothing is left: 64 is the make-up code for 64
  // followed by the code for 0.
  put(codes[run]);
  return out;
}

TEST(CcittTables, EveryRunOfBothColoursRoundTrips) {
  // Wide enough that the rest of the row is always longer than 2560, so each row also needs more
  // than one make-up code for its filler run.
  constexpr std::uint32_t kWidth = 6000;
  for (bool black : {false, true}) {
    for (std::uint32_t run = 0; run < 2700; ++run) {
      // white r | black rest, or white 1 | black r | white rest
      std::string row = black ? encode_run(1, false) + encode_run(run, true) + encode_run(kWidth - 1 - run, false)
                              : encode_run(run, false) + encode_run(kWidth - run, true);
      auto img = decode_ccitt_in_house(bits(row), kWidth, 1, 0, false);
      ASSERT_TRUE(img) << img.error().message();
      // Check the first changing elements through the packed bits.
      const std::string& p = img->packed;
      // Pixels are packed from the most significant bit down, and 1 is black.
      auto pixel = [&](std::uint32_t x) { return (static_cast<unsigned char>(p[x / 8]) >> (7 - x % 8)) & 1; };
      if (!black) {
        // A white run of 0 has no pixel before the change; the row then has to be black from pixel
        // 0.
        if (run > 0) {
          ASSERT_EQ(pixel(run - 1), 0u) << run;
        }
        ASSERT_EQ(pixel(run), 1u) << run;
      } else {
        // A row starts with a white run, so one white pixel is put before the black run. The run
        // then covers pixels 1 to run, and pixel run + 1 is white again, which for run 0 is pixel
        // 1.
        ASSERT_EQ(pixel(0), 0u);
        if (run > 0) {
          ASSERT_EQ(pixel(run), 1u) << run;
        }
        ASSERT_EQ(pixel(run + 1), 0u) << run;
      }
    }
  }
}

// ---- row decoding cases ----

struct RowCase {
  const char* name;
  std::string data;
  std::uint32_t columns;
  std::optional<std::uint32_t> rows;
  std::int64_t k;
  bool align;
  std::string packed_hex;  // expected packed rows; empty when declined
  // Counts rows read from the data and not the white rows added to reach the requested height, so
  // it can be smaller than packed_hex suggests.
  std::uint64_t rows_decoded;
  bool damaged;
  // A case that must decode has an empty text here; Cases branches on its first character.
  const char* decline;  // expected decline text
};

// Group 4, width 8: a row of 4 white, 4 black is "horizontal, white 4, black 4".
const std::string kG4HalfRow = "001 1011 011";  // H W4 B4: 0x0f
const std::string kG4SameRow = "1 1";           // V0 V0 against 0x0f: 0x0f again

std::vector<RowCase> row_cases() {
  std::vector<RowCase> c;
  // With no changing element in the reference row, b1 lies at the width, so a single V0 puts the
  // next change at 8 and the row is complete and white.
  c.push_back({"G4 V0 on an empty reference is one white row", bits("1"), 8, 1, -1, false, "00", 1, false, ""});
  // One-dimensional rows begin with a white run, so an all-black row needs the code for white 0
  // first.
  c.push_back({"1-D white 0 black 8 packs to FF", bits("00110101 000101"), 8, 1, 0, false, "ff", 1, false, ""});
  c.push_back({"three EOLs before a row are skipped",
               bits("000000000001 000000000001 000000000001 00110101 000101"), 8, 1, 0, false, "ff", 1, false, ""});
  // A readable black row follows the six EOLs. Reading on would give ffff00, so ff0000 with one
  // decoded row shows that the data after the end mark is ignored.
  c.push_back({"six EOLs end the image, padded, not damaged",
               bits("00110101 000101" + std::string(6, ' ') +
                    "000000000001000000000001000000000001000000000001000000000001000000000001 00110101 000101"),
               8, 3, 0, false, "ff0000", 1, false, ""});
  // Row 0 is 1-D white 4 black 4 (1011 011: 7 bits), then a fill bit 1:
  // alignment stops there and row 1 is read from it.
  // Row 0 (white 4, black 4) takes 7 bits; bit 7 is a 1, so alignment stops
  // there and row 1 (white 3, black 5) starts on it. Row 2 (white 0, black
  // 8) then starts unaligned on a 0 bit.
  c.push_back({"byte align stops at a 1 fill bit", bits("1011 011 1000 0011 00110101 000101"), 8, 3, 0, true,
               "0f1fff", 3, false, ""});
  // The first row takes 10 bits and each repeat takes two V0 bits, so 10 + 6 fills two bytes
  // exactly. The data gives rows 0 to 3 with no fill bits left over, and the other six rows are
  // added in white.
  c.push_back({"G4 data ending after 4 rows is padded and damaged", bits(kG4HalfRow + " 1 1 1 1 1 1"), 8, 10, -1,
               false, "0f0f0f0f000000000000", 4, true, ""});
  // Row 1 is the pair 11, and the EOL stands where row 2 would begin. It is taken as a proper end,
  // so rows 2 and 3 are white without the damaged flag that running out of data sets.
  c.push_back({"EOL in a 2-D row ends the image without damage", bits(kG4HalfRow + " 11 000000000001"), 8, 4, -1,
               false, "0f0f0000", 2, false, ""});
  // 0000001 is none of the pass, horizontal or vertical mode codes. With no finished row to keep,
  // the decoder returns an error instead of a white image.
  c.push_back({"a failure in row 0 declines", bits("0000001 0000"), 8, 4, -1, false, "", 0, false,
               "CCITT: stream undecodable from first row"});
  // The same unreadable code as above, but after three good rows: these are kept, rows 3 and 4 are
  // white, and the result is flagged as damaged.
  c.push_back({"a failure in row 3 keeps rows 0-2", bits(kG4HalfRow + " 11 11 0000001"), 8, 5, -1, false,
               "0f0f0f0000", 3, true, ""});
  c.push_back({"G3 failure in row 0 declines", bits("0000000011 0000"), 8, 2, 0, false, "", 0, false,
               "CCITT G3: stream undecodable from first row"});
  // Reference 0x0f has b1 = 4 at the start; VR3 from b1 = 7 = W-1 is
  // tested against a row 0000 0001 (one black pixel at 7): H W7 B1.
  c.push_back({"VR3 from b1 = W-1 completes the row unrecorded", bits("001 1111 010  0000011"), 8, 2, -1, false,
               "0100", 2, false, ""});
  // A declared count of 0 is not the same as no count: without one the decoder grows the image row
  // by row, while 0 leaves nothing to produce.
  c.push_back({"rows 0 declines (G4)", bits("1"), 8, 0, -1, false, "", 0, false, "CCITT: no output produced"});
  c.push_back({"rows 0 declines (G3)", bits("1"), 8, 0, 0, false, "", 0, false, "CCITT G3: no output produced"});
  // k = 5: tag 1 then a 1-D row; tag 0 then 2-D rows, twice in a row.
  c.push_back({"mixed G3 follows each tag bit", bits("1 1011 011  0 1 1  0 1 1  1 00110101 000101"), 8, 4, 5, false,
               "0f0f0fff", 4, false, ""});
  c.push_back({"width 0 declines", bits("1"), 0, 1, -1, false, "", 0, false, "CCITT decode requires /Columns"});
  // Changing elements are held in 16 bits, and 65536 is the first width that does not fit. It is
  // reported with the same text as a missing width.
  c.push_back({"width 65536 declines", bits("1"), 65536, 1, -1, false, "", 0, false, "CCITT decode requires /Columns"});
  // Row 0 is H W2 B2 then V0 (elements 2, 4); row 1 passes to b2 = 4, then
  // V0 at W.
  c.push_back({"pass mode moves a0 to b2", bits("001 0111 11 1  0001 1"), 8, 2, -1, false, "3000", 2, false, ""});
  return c;
}

TEST(CcittRows, Cases) {
  for (const RowCase& c : row_cases()) {
    SCOPED_TRACE(c.name);
    auto img = decode_ccitt_in_house(c.data, c.columns, c.rows, c.k, c.align);
    if (*c.decline != '\0') {
      ASSERT_FALSE(img);
      EXPECT_EQ(img.error().kind(), PdfErrorKind::kDecodeError);
      EXPECT_EQ(img.error().text(), c.decline);
      // A declined case has no image, so the checks below do not apply to it.
      continue;
    }
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(hex(img->packed), c.packed_hex);
    EXPECT_EQ(img->rows_decoded, c.rows_decoded);
    EXPECT_EQ(img->damaged, c.damaged);
    EXPECT_FALSE(img->substituted);
  }
}

TEST(CcittRows, PackingFillsBlackSpansAndAnOddTail) {
  struct Case {
    // Positions where the colour changes, starting from white. {3, 9} makes pixels 3 to 8 black:
    // 0001 1111 1000, or 1f80 with the fill. With an odd count the last black span runs to the
    // width, so {3, 9, 11} also sets pixel 11.
    std::vector<std::uint16_t> elements;
    std::uint64_t width;
    const char* hex_row;
  } cases[] = {
      {{}, 12, "0000"},
      {{0}, 12, "fff0"},
      {{3, 9}, 12, "1f80"},
      {{3, 9, 11}, 12, "1f90"},
      {{0, 20}, 12, "fff0"},  // an element past the width is cut to it
      {{9, 3}, 12, "0000"},   // damaged order gives an empty span, not a crash
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(ccitt::pack_ccitt_row(c.elements, c.width, out));
    EXPECT_EQ(hex(out), c.hex_row);
  }
}

// ---- decode_ccitt ----

TEST(Ccitt, FixturesDecodeToTheDrawing) {
  const Pbm expected = read_pbm(vostrel::testing::read_file(image_fixture("ccitt_expected.pbm")));
  // 320 pixels are 40 whole bytes, so the rows of this drawing carry no fill bits. The cut tests
  // below rely on that row size.
  ASSERT_EQ(expected.width, 320u);
  struct {
    const char* file;
    std::int64_t k;
  } files[] = {{"ccitt_g4.bin", -1}, {"ccitt_g3.bin", 0}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const std::string data = vostrel::testing::read_file(image_fixture(f.file));
    CcittParams p;
    p.columns = expected.width;
    p.rows = expected.height;
    p.k = f.k;
    auto own = decode_ccitt_in_house(data, p.columns, p.rows, p.k, false);
    ASSERT_TRUE(own) << own.error().message();
    EXPECT_FALSE(own->damaged);
    EXPECT_EQ(own->rows_decoded, expected.height);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two long binary strings.
    EXPECT_TRUE(own->packed == expected.rows);
    // ImageMagick's Group 3 data is byte-aligned with fill bits before each
    // EOL, as /EndOfLine true /EncodedByteAlign true describe: alignment then
    // waits for the EOLs instead of eating into them.
    if (f.k == 0) {
      auto aligned = decode_ccitt_in_house(data, p.columns, p.rows, p.k, true, true);
      ASSERT_TRUE(aligned) << aligned.error().message();
      EXPECT_FALSE(aligned->damaged);
      EXPECT_TRUE(aligned->packed == expected.rows);
    }
    // The library decoder agrees.
    auto lib = ccitt::decode_ccitt_with_library(data, p.columns, p.rows, p.k);
    ASSERT_TRUE(lib) << lib.error().message();
    EXPECT_TRUE(lib->packed == expected.rows);
    EXPECT_FALSE(lib->damaged);
    // BlackIs1 inverts every byte.
    p.black_is_1 = true;
    // Polarity is part of CcittParams, which only decode_ccitt takes. The two decoders called
    // above have no such argument and deliver 1 for black.
    auto inverted = decode_ccitt(data, p);
    ASSERT_TRUE(inverted);
    ASSERT_EQ(inverted->packed.size(), expected.rows.size());
    EXPECT_EQ(static_cast<unsigned char>(inverted->packed[0]),
              static_cast<unsigned char>(~static_cast<unsigned char>(expected.rows[0])));
  }
}

TEST(Ccitt, EveryCaseBitmapDecodesWithBothDecoders) {
  for (const char* name : {"noise", "column", "fax_line", "long_runs"}) {
    const Pbm expected = read_pbm(vostrel::testing::read_file(image_fixture(std::string("ccitt_case_") + name + ".pbm")));
    for (std::int64_t k : {-1, 0}) {
      SCOPED_TRACE(std::string(name) + (k < 0 ? " G4" : " G3"));
      const std::string data =
          vostrel::testing::read_file(image_fixture(std::string("ccitt_case_") + name + (k < 0 ? ".g4" : ".g3")));
      // The last two flags are byte alignment and end-of-line codes. The Group 3 files need both,
      // as in the test above, and the Group 4 files neither.
      auto own = decode_ccitt_in_house(data, expected.width, expected.height, k, k == 0, k == 0);
      ASSERT_TRUE(own) << own.error().message();
      EXPECT_FALSE(own->damaged);
      EXPECT_TRUE(own->packed == expected.rows);
      auto lib = ccitt::decode_ccitt_with_library(data, expected.width, expected.height, k);
      ASSERT_TRUE(lib) << lib.error().message();
      EXPECT_TRUE(lib->packed == expected.rows);
      EXPECT_FALSE(lib->damaged);
    }
  }
}

TEST(Ccitt, G4CutInHalfIsFullSizeWhiteBelowTheCutAndFlagged) {
  const Pbm expected = read_pbm(vostrel::testing::read_file(image_fixture("ccitt_expected.pbm")));
  const std::string data = vostrel::testing::read_file(image_fixture("ccitt_g4.bin"));
  CcittParams p = fax_params(expected.width, expected.height, -1);
  auto img = decode_ccitt(std::string_view(data).substr(0, data.size() / 2), p);
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_TRUE(img->damaged);
  EXPECT_FALSE(img->substituted);
  ASSERT_EQ(img->packed.size(), expected.rows.size());
  const std::uint64_t row_bytes = 40;
  // rows_decoded is unsigned, so the subtraction below needs at least one row.
  ASSERT_GT(img->rows_decoded, 0u);
  ASSERT_LT(img->rows_decoded, expected.height);
  // The rows before the cut (but the last, which may be partial) match; the
  // rows after it are white.
  const std::size_t good = static_cast<std::size_t>((img->rows_decoded - 1) * row_bytes);
  EXPECT_EQ(img->packed.substr(0, good), expected.rows.substr(0, good));
  // White is 0 in the packed rows, so finding no other byte from this offset on means that
  // everything below the cut is white.
  EXPECT_EQ(img->packed.find_first_not_of('\0', static_cast<std::size_t>(img->rows_decoded * row_bytes)),
            std::string::npos);
}

TEST(Ccitt, ACutStreamDecodedByTheLibraryIsFlaggedToo) {
  // Leading zero bytes make the own decoder decline; the library's retry
  // without them runs out of data half way.
  const std::string g4 = vostrel::testing::read_file(image_fixture("ccitt_g4.bin"));
  // The three zero bytes are stripped again before the retry, so the library sees exactly the
  // first half of the Group 4 data.
  const std::string data = std::string(3, '\0') + g4.substr(0, g4.size() / 2);
  CcittParams p = fax_params(320, 120, -1);
  auto img = decode_ccitt(data, p);
  ASSERT_TRUE(img);
  EXPECT_FALSE(img->substituted);
  EXPECT_TRUE(img->damaged);
  // The image keeps its requested size even though fewer rows were decoded.
  EXPECT_EQ(img->packed.size(), 40u * 120u);
  EXPECT_LT(img->rows_decoded, 120u);
}

// The stand-in is flagged; the image decoder records it on the damage list
// (CodecsEndToEnd.CutImageDataIsLostContentOnTheDamageList).
TEST(Ccitt, JunkGivesTheFlaggedBlank) {
  CcittParams p = fax_params(100, 3, -1);
  // Zero bytes alone leave nothing to retry with once the leading zeros are stripped, so neither
  // decoder yields a row.
  const std::string junk(64, '\0');
  auto img = decode_ccitt(junk, p);
  ASSERT_TRUE(img);
  EXPECT_TRUE(img->substituted);
  // 100 columns round up to 13 bytes a row, and three rows make 39.
  EXPECT_EQ(img->packed, std::string(39, '\0'));
  // Without rows the stand-in is one row; BlackIs1 never inverts it.
  p.rows.reset();
  p.black_is_1 = true;
  img = decode_ccitt(junk, p);
  ASSERT_TRUE(img);
  EXPECT_TRUE(img->substituted);
  EXPECT_EQ(img->packed, std::string(13, '\0'));
}

TEST(Ccitt, LeadingZerosAreStrippedForTheLibraryRetry) {
  // The retry is a decision that loses nothing (the rows come out whole);
  // its debug line is the one trace of which road was taken.
  CaptureSink sink(LogLevel::kDebug);
  // Rows of 4 white, 4 black that the own decoder refuses: it reads the
  // zero bytes as codes that match nothing in row 0.
  std::string data = std::string(3, '\0') + bits(kG4HalfRow + " 1 000000000001 000000000001");
  CcittParams p = fax_params(8, 2, -1);
  auto img = decode_ccitt(data, p);
  ASSERT_TRUE(img);
  EXPECT_FALSE(img->substituted);
  EXPECT_EQ(hex(img->packed), "0f0f");
  // The rows take 35 bits, or 5 bytes, so with the three zeros the line reads "(8 -> 5)". The
  // sizes are computed here so that a change to the data above does not break the check.
  EXPECT_EQ(sink.count("Stripped 3 leading zero bytes (" + std::to_string(data.size()) + " -> " +
                       std::to_string(data.size() - 3) + "), attempting decompression"),
            1);
  // Data of zeros only is not retried.
  const std::string zeros(8, '\0');
  auto blank = decode_ccitt(zeros, p);
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->substituted);
  EXPECT_EQ(sink.count("Stripped 8"), 0);
}

TEST(Ccitt, ColumnsZeroFailsFirst) {
  // The error comes before any decoder is asked: no trace of a request.
  CaptureSink sink;
  // The default parameters name no usable width. Unlike the in-house decoder, decode_ccitt reports
  // this with a text of its own.
  CcittParams p;
  auto img = decode_ccitt(bits("1"), p);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().text(), "CCITT decompression requires /Columns parameter");
  EXPECT_EQ(sink.count("requested"), 0);
}

TEST(Ccitt, HugeRowsFailAtOnceWithFlatMemory) {
  const long before = peak_rss_kib();
  // 65535 columns round up to 8192 bytes, and 8192 * 4294967295 is the 35184372080640 of the
  // message. The product needs 64 bits; in 32 bits it would wrap.
  CcittParams p = fax_params(65535, 4294967295u, -1);
  for (const std::string& data : {bits("1"), std::string(16, '\0'), std::string()}) {
    auto img = decode_ccitt(data, p);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().text(), "CCITT image would need 35184372080640 bytes, exceeds guard limit of 268435456 bytes");
  }
  auto own = decode_ccitt_in_house(bits("1"), p.columns, p.rows, p.k, false);
  // Calling the in-house decoder directly must not get round the limit either.
  ASSERT_FALSE(own);
  // Without rows, a single row past the cap is refused too (the white
  // stand-in would be that row).
  p.rows.reset();
  // The largest 32-bit width. Rounding up to bytes adds 7, which would wrap to a tiny row in 32
  // bits; in 64 bits it gives the 536870912 of the message.
  p.columns = 4294967295u;
  auto wide = decode_ccitt(std::string(16, '\0'), p);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().text(), "CCITT image would need 536870912 bytes, exceeds guard limit of 268435456 bytes");
  // The readings are in KiB, so this allows 16 MiB of growth, far below the size of the images
  // asked for.
  EXPECT_LT(peak_rss_kib() - before, 16 * 1024);
}

TEST(Ccitt, WithoutRowsGrowthStopsAtTheCapMarkedDamaged) {
  // One all-white V0 row per bit: 64 KiB of 0xFF is 524288 rows of 8191
  // bytes, far past the cap, so growth stops there.
  const std::string data(65536, '\xff');
  auto img = decode_ccitt_in_house(data, 65528, std::nullopt, -1, false);
  ASSERT_TRUE(img) << img.error().message();
  // Input was left when growth stopped, so the image is incomplete and has to say so.
  EXPECT_TRUE(img->damaged);
  EXPECT_LE(img->packed.size(), kMaxImageBytes);
  // Only whole rows are kept: 32772 rows of 8191 bytes are 268435452, and the 4 bytes left under
  // the cap hold no further row.
  EXPECT_EQ(img->rows_decoded, kMaxImageBytes / 8191);
}

// ---- parameters, expansion, /Decode ----

TEST(CcittParamsRead, DirectValuesOfTheRightKindOnly) {
  PdfDictionary d;
  d.set("K", PdfObject::integer(-1));
  d.set("Columns", PdfObject::integer(1728));
  // The second argument is the width to fall back on. It is used below when /Columns has the wrong
  // type and when there is no dictionary.
  auto p = read_ccitt_params(&d, 99);
  EXPECT_EQ(p.k, -1);
  EXPECT_EQ(p.columns, 1728u);
  EXPECT_FALSE(p.rows);
  EXPECT_FALSE(p.black_is_1);
  // The dictionary has no /EndOfBlock, so this is the default, and it is true where the other
  // flags default to false.
  EXPECT_TRUE(p.end_of_block);
  // A real is refused even when its value is whole, so the fallback 99 is expected.
  d.set("Columns", PdfObject::real(1728.0));
  // A negative count is not rejected but wraps to the largest 32-bit value. decode_ccitt then
  // stops it at the size limit, as HugeRowsFailAtOnceWithFlatMemory shows for the same number.
  d.set("Rows", PdfObject::integer(-1));
  // References are not followed here; the flag keeps its default.
  d.set("BlackIs1", PdfObject::reference({4, 0}));
  d.set("EncodedByteAlign", PdfObject::boolean(true));
  p = read_ccitt_params(&d, 99);
  EXPECT_EQ(p.columns, 99u);
  EXPECT_EQ(p.rows, 4294967295u);
  EXPECT_FALSE(p.black_is_1);
  EXPECT_TRUE(p.encoded_byte_align);
  EXPECT_EQ(read_ccitt_params(nullptr, 7).columns, 7u);
}

TEST(CcittExpand, BitsToGrayWithWhitePastTheData) {
  // 0x80 is one black and one white pixel. Black becomes 00 and white ff, the reverse of the
  // packed polarity.
  EXPECT_EQ(hex(expand_ccitt_to_grayscale("\x80", 2, 1)), "00ff");
  // The second row has no byte of its own, so both of its pixels are white.
  EXPECT_EQ(hex(expand_ccitt_to_grayscale("\x80", 2, 2)), "00ffffff");
  // Past kMaxImageBytes the answer is empty, which the image decoder turns
  // into an error naming both sizes.
  EXPECT_TRUE(expand_ccitt_to_grayscale("", 20000, 20000).empty());
  // The data is complete, 2500 bytes for each of 20000 rows, yet 400000000 output bytes pass the
  // limit all the same. The size alone decides.
  EXPECT_TRUE(expand_ccitt_to_grayscale(std::string(50000000, '\x55'), 20000, 20000).empty());
}

TEST(CcittDecodeArray, OnlyTwoNumbersFirstGreater) {
  auto arr = [](std::vector<PdfObject> items) { return PdfObject::array(PdfArray(std::move(items))); };
  // Reals count as numbers, so [1.0 0] is inverted too. Equal values are not, and four numbers are
  // not either, although they begin with 1 0.
  const PdfObject yes1 = arr({PdfObject::integer(1), PdfObject::integer(0)});
  const PdfObject yes2 = arr({PdfObject::real(1.0), PdfObject::integer(0)});
  const PdfObject no1 = arr({PdfObject::integer(0), PdfObject::integer(1)});
  const PdfObject no2 = arr({PdfObject::integer(1), PdfObject::integer(1)});
  const PdfObject no3 = arr({PdfObject::integer(1), PdfObject::integer(0), PdfObject::integer(1), PdfObject::integer(0)});
  const PdfObject no4 = arr({PdfObject::name("A"), PdfObject::integer(0)});
  EXPECT_TRUE(decode_array_is_inverted(&yes1));
  EXPECT_TRUE(decode_array_is_inverted(&yes2));
  for (const PdfObject* o : {&no1, &no2, &no3, &no4}) EXPECT_FALSE(decode_array_is_inverted(o));
  EXPECT_FALSE(decode_array_is_inverted(nullptr));
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// ---- JBIG2 ----

std::string be32(std::uint32_t v) {
  // Most significant byte first, the order of both JBIG2 segment headers and JPEG 2000 boxes and
  // markers: 0x01020304 gives 01 02 03 04.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// An embedded-stream segment without referred segments, on page 1.
std::string jbig2_segment(std::uint32_t number, unsigned type, const std::string& data) {
  // The header is the number, a flags byte that holds the type, a zero byte for no referred
  // segments, the page number and the data length. The length is taken from data, so a caller
  // cannot make the two disagree.
  return be32(number) + std::string{static_cast<char>(type), '\0', '\1'} + be32(static_cast<std::uint32_t>(data.size())) +
         data;
}
// Width, height, two unknown resolutions, then one byte of flags and two for striping, 19 bytes in
// all. A height of 0xffffffff means that it is not known in advance.
std::string page_info(std::uint32_t width, std::uint32_t height) {
  return jbig2_segment(0, 48, be32(width) + be32(height) + be32(0) + be32(0) + std::string(3, '\0'));
}

std::uint64_t fnv1a64(std::string_view data) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : data) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// The JBIG2 fixtures show the same drawing as the CCITT ones, so a single bitmap serves for both.
// It is expanded once, on first use, and shared by the tests that follow.
const std::string& gray_of_expected_drawing() {
  static const std::string gray = [] {
    const Pbm p = read_pbm(vostrel::testing::read_file(image_fixture("ccitt_expected.pbm")));
    return expand_ccitt_to_grayscale(p.rows, p.width, p.height);
  }();
  return gray;
}

TEST(Jbig2, MmrRegionPlainAndStripedDecodeToTheDrawing) {
  for (const char* file : {"jbig2_mmr.bin", "jbig2_striped.bin"}) {
    SCOPED_TRACE(file);
    auto img = decode_jbig2(vostrel::testing::read_file(image_fixture(file)), "", 320, 120);
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->width, 320u);
    EXPECT_EQ(img->height, 120u);
    // std::get throws when the image does not hold raw samples, so a wrong kind of result fails
    // the test at this point.
    const auto& raw = std::get<RawImageData>(img->data);
    EXPECT_EQ(raw.format, PixelFormat::kGray);
    EXPECT_TRUE(raw.bytes == gray_of_expected_drawing());
  }
}

TEST(Jbig2, ThePageKeepsItsOwnSizeWhenTheDictionaryDiffers) {
  auto img = decode_jbig2(vostrel::testing::read_file(image_fixture("jbig2_mmr.bin")), "", 100, 50);
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->width, 320u);
  EXPECT_EQ(img->height, 120u);
  // One byte a pixel: 38400 bytes for the page's own size and not the 5000 of the size passed in.
  EXPECT_EQ(std::get<RawImageData>(img->data).bytes.size(), 320u * 120u);
}

TEST(Jbig2, GlobalsFromTheirOwnStreamAreUsed) {
  const std::string data = vostrel::testing::read_file(image_fixture("jbig2_pdfminer.bin"));
  const std::string globals = vostrel::testing::read_file(image_fixture("jbig2_pdfminer_globals.bin"));
  const std::string expected = vostrel::testing::read_file(image_fixture("jbig2_pdfminer.expected"));
  auto img = decode_jbig2(data, globals, 3296, 2551);
  ASSERT_TRUE(img) << img.error().message();
  char got[64];
  // The line has to match the fixture byte for byte, including the zero-padded hash and the
  // newline. At most 39 characters are written, so 64 is enough.
  std::snprintf(got, sizeof got, "%u %u %016llx\n", img->width, img->height,
                static_cast<unsigned long long>(fnv1a64(std::get<RawImageData>(img->data).bytes)));
  EXPECT_EQ(got, expected);
  // Without them its text region refers to symbols that are missing.
  auto bare = decode_jbig2(data, "", 3296, 2551);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().kind(), PdfErrorKind::kImageError);
  // rfind with position 0 looks only at the start, which makes this a test for a prefix. The rest
  // of the message is not fixed here.
  EXPECT_EQ(bare.error().text().rfind("JBIG2 ", 0), 0u) << bare.error().text();
}

TEST(Jbig2, SizeGuards) {
  // 16384 * 16384 is exactly 268435456, the limit itself, and still allowed. One more row adds
  // 16384 bytes and is refused.
  EXPECT_TRUE(check_jbig2_size(16384, 16384));
  auto refused = check_jbig2_size(16384, 16385);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "JBIG2 image would decode to 268451840 pixel bytes, exceeds guard limit of 268435456 bytes "
            "(width=16384, height=16385)");
  EXPECT_FALSE(decode_jbig2("", "", 16384, 16385));

  // Pages whose own size passes the cap fail before the decoder allocates.
  const long before = peak_rss_kib();
  // Both sizes are traps for narrow arithmetic: 2147483648 is negative as a signed 32-bit number,
  // and 65536 * 65536 wraps to 0 in 32 bits.
  struct {
    std::uint32_t w, h;
    const char* text;
  } pages[] = {
      {1, 2147483648u, "JBIG2 decode error: page of 1x2147483648 pixels exceeds the guard limit of 268435456 bytes"},
      {65536, 65536, "JBIG2 decode error: page of 65536x65536 pixels exceeds the guard limit of 268435456 bytes"},
  };
  for (const auto& p : pages) {
    // The 100x100 passed in is well inside the limit, so only the size inside the page information
    // segment can cause the refusal. Segment type 49 ends the page.
    auto img = decode_jbig2(page_info(p.w, p.h) + jbig2_segment(1, 49, ""), "", 100, 100);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().text(), p.text);
  }
  EXPECT_LT(peak_rss_kib() - before, 16 * 1024);
}

TEST(Jbig2, BrokenStreamsGiveTheDecoderErrors) {
  struct Case {
    const char* name;
    std::string data;
    const char* prefix;
  } cases[] = {
      {"no page information", jbig2_segment(0, 49, ""), "JBIG2 decode error: "},
      {"zero width", page_info(0, 10) + jbig2_segment(1, 49, ""), "JBIG2 decode error: "},
      {"striped without end of stripe", page_info(8, 0xffffffff) + jbig2_segment(1, 49, ""), "JBIG2 decode error: "},
      {"junk", std::string("\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5", 11), "JBIG2 decode error: "},
  };
  // In the striped case the height is given as unknown, and an end-of-stripe segment would have to
  // settle it. The page ends without one, so its size never becomes known.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode_jbig2(c.data, "", 8, 10);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().kind(), PdfErrorKind::kImageError);
    EXPECT_EQ(img.error().text().rfind(c.prefix, 0), 0u) << img.error().text();
  }
}

TEST(Jbig2, ADecoderThatGivesUpWithAWarningNamesIt) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  // Reused coding contexts, which the decoder gives up on with a warning
  // and no error of its own.
  const auto path = vostrel::testing::shared_testdata_dir() / "pdf" / "pdfjs" / "pdfs__bitmap-symbol-context-reuse.pdf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
  auto doc = from_bytes(vostrel::testing::read_file(path));
  ASSERT_TRUE(doc) << doc.error().message();
  auto data = decode_stream(**doc, ObjectRef{5, 0});
  ASSERT_TRUE(data) << data.error().message();
  auto img = decode_jbig2(*data, "", 399, 400);
  ASSERT_FALSE(img);
  // The part after the colon is the decoder's own warning, so this check depends on its wording.
  // The prefix also differs from the "JBIG2 decode error" of the cases above.
  EXPECT_EQ(img.error().text(), "JBIG2 pixel decode error: failed to decode; treating as end of file");
}

TEST(Jbig2, GlobalsReferenceIsFoundAtJbig2DecodesIndex) {
  const ObjectRef ref{5, 0};
  auto params = [&](bool with_ref) {
    PdfDictionary d;
    // A plain integer with the same number as the object must not be taken for a reference to it.
    d.set("JBIG2Globals", with_ref ? PdfObject::reference(ref) : PdfObject::integer(5));
    return PdfObject::dictionary(d);
  };
  auto list = [](std::vector<PdfObject> items) { return PdfObject::array(PdfArray(std::move(items))); };
  const std::vector<std::string> alone = {"JBIG2Decode"};
  // The lower-case spelling checks that the filter name is matched without regard to case.
  const std::vector<std::string> chain = {"FlateDecode", "jbig2decode"};
  const PdfObject direct = params(true);
  const PdfObject not_ref = params(false);
  // The parameter array runs parallel to the filter list, so the entry for the second filter is at
  // index 1, with null for the first.
  const PdfObject at_index = list({PdfObject::null(), params(true)});
  const PdfObject wrong_index = list({params(true), PdfObject::null()});
  const PdfObject short_list = list({PdfObject::null()});
  // With one filter the parameters may be a bare dictionary instead of an array.
  EXPECT_EQ(jbig2_globals_ref(alone, &direct), ref);
  EXPECT_EQ(jbig2_globals_ref(chain, &at_index), ref);
  EXPECT_FALSE(jbig2_globals_ref(chain, &wrong_index));
  // The array ends before index 1, which counts as having no parameters.
  EXPECT_FALSE(jbig2_globals_ref(chain, &short_list));
  EXPECT_FALSE(jbig2_globals_ref(alone, &not_ref));
  EXPECT_FALSE(jbig2_globals_ref(alone, nullptr));
  // Without a JBIG2 filter nothing is looked up, even though the array does hold a reference.
  EXPECT_FALSE(jbig2_globals_ref({"FlateDecode"}, &at_index));
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

TEST(Jbig2, DataCutInsideASegmentIsFlagged) {
  const std::string data = vostrel::testing::read_file(image_fixture("jbig2_mmr.bin"));
  auto whole = decode_jbig2(data, "", 320, 120);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_FALSE(whole->truncated);
  // Unlike the broken streams above, this one still has its page information, so a page comes back
  // and only the flag tells of the loss.
  auto img = decode_jbig2(std::string_view(data).substr(0, data.size() / 2), "", 320, 120);
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_TRUE(img->truncated);
  EXPECT_EQ(img->width, 320u);
  // The cut region is dropped: the page is not the drawing.
  EXPECT_FALSE(std::get<RawImageData>(img->data).bytes == gray_of_expected_drawing());
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// ---- JPEG 2000 ----

std::string fixture_bytes(const std::string& name) { return vostrel::testing::read_file(image_fixture(name)); }

// The samples of a binary PNM (P5 or P6) with maxval 255.
std::string pnm_samples(const std::string& file) {
  std::size_t at = 0;
  // The four fields are the magic number, width, height and maxval. Their values are not looked
  // at, so the caller has to know the size, and the header must hold no comment lines.
  for (int fields = 0; fields < 4; ++fields) {
    while (file[at] == ' ' || file[at] == '\n') ++at;
    while (file[at] != ' ' && file[at] != '\n') ++at;
  }
  // A single blank ends the header; the next byte is already a sample.
  return file.substr(at + 1);
}

// The kind is filled in even when absent is true. color_space_absent is then what tells decode_jpx
// that the dictionary had no /ColorSpace.
JpxDictionary dict_of(ColorSpaceKind kind, std::uint32_t w, std::uint32_t h, bool absent = false) {
  JpxDictionary d;
  d.color_space.kind = kind;
  d.color_space_absent = absent;
  d.width = w;
  d.height = h;
  return d;
}

// The reference points into img, so it must not be taken from a temporary. std::get throws if the
// data is not raw samples.
const RawImageData& raw_of(const JpxImage& img) { return std::get<RawImageData>(img.data); }

TEST(Jpx, LosslessRgbFileAndCodestream) {
  const std::string expected = pnm_samples(fixture_bytes("jpx_rgb.ppm"));
  // The .jp2 file wraps the codestream in boxes and the .j2k file is the bare codestream. Either
  // must give the same samples.
  for (const char* file : {"jpx_rgb.jp2", "jpx_rgb.j2k"}) {
    for (bool absent : {false, true}) {
      SCOPED_TRACE(std::string(file) + (absent ? " without /ColorSpace" : " DeviceRGB"));
      auto img = decode_jpx(fixture_bytes(file), dict_of(ColorSpaceKind::kDeviceRgb, 40, 30, absent));
      ASSERT_TRUE(img) << img.error().message();
      EXPECT_EQ(img->width, 40u);
      EXPECT_EQ(img->height, 30u);
      EXPECT_EQ(raw_of(*img).format, PixelFormat::kRgb);
      EXPECT_TRUE(raw_of(*img).bytes == expected);
      EXPECT_FALSE(img->alpha);
      EXPECT_FALSE(img->palette);
    }
  }
}

TEST(Jpx, AlphaFollowsThePredictedColourCount) {
  const std::string rgba = fixture_bytes("jpx_rgba.rgba");
  std::string rgb, alpha;
  // The fixture holds four interleaved bytes a pixel: three of colour, collected in rgb, and one
  // of alpha.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgb.append(rgba, i, 3);
    alpha.push_back(rgba[i + 3]);
  }
  // A JP2 file without /ColorSpace: the decoder's report decides.
  for (bool absent : {true, false}) {
    auto img = decode_jpx(fixture_bytes("jpx_rgba.jp2"), dict_of(ColorSpaceKind::kDeviceRgb, 40, 30, absent));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(raw_of(*img).format, PixelFormat::kRgb);
    EXPECT_TRUE(raw_of(*img).bytes == rgb);
    ASSERT_TRUE(img->alpha);
    EXPECT_TRUE(*img->alpha == alpha);
  }
  // Four components predicted: the fourth is colour, not alpha.
  auto cmyk = decode_jpx(fixture_bytes("jpx_rgba.jp2"), dict_of(ColorSpaceKind::kDeviceCmyk, 40, 30));
  ASSERT_TRUE(cmyk);
  EXPECT_EQ(raw_of(*cmyk).format, PixelFormat::kCmyk);
  EXPECT_FALSE(cmyk->alpha);
}

TEST(Jpx, Subsampled420IsBroughtToFullSizeByNearestSampling) {
  // Three planes one after another: 80 full-size samples, then two planes of 5 * 4 = 20, which
  // therefore start at 80 and 100.
  const std::string planes = fixture_bytes("jpx_420.raw");
  const std::uint32_t w = 10, h = 8, cw = 5, ch = 4;
  auto img = decode_jpx(fixture_bytes("jpx_420.j2k"), dict_of(ColorSpaceKind::kDeviceRgb, w, h, true));
  ASSERT_TRUE(img) << img.error().message();
  ASSERT_EQ(img->width, w);
  ASSERT_EQ(img->height, h);
  const std::string& px = raw_of(*img).bytes;
  ASSERT_EQ(px.size(), std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t p = (std::size_t{y} * w + x) * 3;
      // Each small-plane sample covers two pixels each way: x = 6 and x = 7 both give 3. The min
      // keeps the index inside the plane whatever the rounding.
      const std::uint32_t sx = std::min(x * cw / w, cw - 1), sy = std::min(y * ch / h, ch - 1);
      ASSERT_EQ(px[p], planes[y * w + x]) << x << "," << y;
      ASSERT_EQ(px[p + 1], planes[w * h + sy * cw + sx]) << x << "," << y;
      ASSERT_EQ(px[p + 2], planes[w * h + cw * ch + sy * cw + sx]) << x << "," << y;
    }
}

TEST(Jpx, OwnPaletteIsKeptOrResolvedAsTheDictionarySays) {
  const std::string data = fixture_bytes("jpx_palette.jp2");
  const std::string indices = pnm_samples(fixture_bytes("jpx_palette_indices.pgm"));
  // With no /ColorSpace in the dictionary the file's palette is handed back next to the unresolved
  // indices, and the caller applies it.
  auto own = decode_jpx(data, dict_of(ColorSpaceKind::kDeviceRgb, 16, 8, true));
  ASSERT_TRUE(own) << own.error().message();
  EXPECT_EQ(raw_of(*own).format, PixelFormat::kGray);
  EXPECT_TRUE(raw_of(*own).bytes == indices);
  ASSERT_TRUE(own->palette);
  EXPECT_EQ(own->palette->components_per_entry, 3u);
  EXPECT_EQ(own->palette->base_format, PixelFormat::kRgb);
  // 256 entries of three bytes.
  ASSERT_EQ(own->palette->entries.size(), 768u);
  // The second byte of entry 10. The palette stores 255 - index there, the same rule the
  // end-to-end test below uses.
  EXPECT_EQ(static_cast<unsigned char>(own->palette->entries[3 * 10 + 1]), 245u);

  // A DeviceGray dictionary does not suit a three-column palette: the
  // decoder applies it and the image is colour.
  auto resolved = decode_jpx(data, dict_of(ColorSpaceKind::kDeviceGray, 16, 8));
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_FALSE(resolved->palette);
  ASSERT_EQ(raw_of(*resolved).format, PixelFormat::kRgb);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const unsigned idx = static_cast<unsigned char>(indices[i]);
    // Index i of the image selects three bytes at 3 * idx, so applying the palette here must equal
    // what the decoder did by itself.
    ASSERT_EQ(raw_of(*resolved).bytes.substr(3 * i, 3), own->palette->entries.substr(3 * idx, 3)) << i;
  }
}

TEST(Jpx, MalformedOwnPalettesAreDropped) {
  const std::string good = fixture_bytes("jpx_palette.jp2");
  const std::size_t pclr = good.find("pclr") + 4;  // NE (2 bytes), NPC, B0..B2, entries
  struct Case {
    const char* name;
    std::size_t at;
    std::string bytes;
  } cases[] = {
      {"257 entries", pclr, std::string("\x01\x01", 2)},
      {"a 16-bit column", pclr + 4, std::string("\x0f", 1)},
      {"two columns", pclr + 2, std::string("\x02", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = good;
    // Each patch overwrites as many bytes as it brings, so the box lengths stay right and only the
    // palette header is wrong. The bytes 01 01 make the entry count 257, and 0f at offset 4 gives
    // the second column a depth of 16, since depths are stored minus one.
    data.replace(c.at, c.bytes.size(), c.bytes);
    auto img = decode_jpx(data, dict_of(ColorSpaceKind::kDeviceRgb, 16, 8, true));
    // Two outcomes are accepted: an image without a palette, or a refusal of the whole file under
    // the usual prefix. A result that still carries the bad palette is the failure.
    if (img) {
      EXPECT_FALSE(img->palette);
    } else {
      EXPECT_EQ(img.error().text().rfind("JPXDecode: ", 0), 0u) << img.error().text();
    }
  }
}

TEST(Jpx, DictionaryPaletteClampsIndicesAndCountsThem) {
  const std::string indices = pnm_samples(fixture_bytes("jpx_palette_indices.pgm"));
  IndexedPalette sixteen;
  // 48 bytes at three a colour are 16 entries, so 15 is the highest valid index.
  sixteen.entries.assign(48, '\x7f');
  sixteen.components_per_entry = 3;
  JpxDictionary d = dict_of(ColorSpaceKind::kIndexed, 16, 8);
  // Only a pointer is stored, so the palette has to outlive both decode calls below.
  d.indexed_palette = &sixteen;
  auto img = decode_jpx(fixture_bytes("jpx_palette.jp2"), d);
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_FALSE(img->palette);
  std::uint64_t over = 0;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const unsigned v = static_cast<unsigned char>(indices[i]);
    // The comparison adds 0 or 1, counting the samples that must be clamped.
    over += v > 15;
    ASSERT_EQ(static_cast<unsigned char>(raw_of(*img).bytes[i]), std::min(v, 15u));
  }
  // If no index passed the palette, the loop above would prove nothing about clamping.
  ASSERT_GT(over, 0u);
  EXPECT_EQ(img->clamped_indices, over);

  // A three-component codestream cannot be an index image.
  auto rgb = decode_jpx(fixture_bytes("jpx_rgb.j2k"), d);
  ASSERT_FALSE(rgb);
  EXPECT_EQ(rgb.error().kind(), PdfErrorKind::kUnsupportedFilter);
  EXPECT_EQ(rgb.error().text(), "JPXDecode: an /Indexed JPEG 2000 image needs one index component, found 3");
}

TEST(Jpx, FailuresAreUnsupportedFilterErrors) {
  auto two = decode_jpx(fixture_bytes("jpx_2comp.j2k"), dict_of(ColorSpaceKind::kDeviceRgb, 4, 4, true));
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().kind(), PdfErrorKind::kUnsupportedFilter);
  EXPECT_EQ(two.error().text(), "JPXDecode: unsupported JPEG 2000 component count 2");
  auto quarter = decode_jpx(fixture_bytes("jpx_441.j2k"), dict_of(ColorSpaceKind::kDeviceRgb, 8, 8));
  ASSERT_FALSE(quarter);
  // Halving both directions of an 8x8 image would leave 16 samples, and this component has 4. The
  // literal is split after \x97 because a hexadecimal escape would otherwise swallow the digit
  // that follows.
  EXPECT_EQ(quarter.error().text(),
            "JPXDecode: subsampled component 1 (4 samples) \xe2\x80\x94 only 2\xc3\x97" "2 (4:2:0) subsampling of a "
            "8\xc3\x97" "8 image is supported");
  auto deep = decode_jpx(fixture_bytes("jpx_420_16bit.j2k"), dict_of(ColorSpaceKind::kDeviceRgb, 10, 8));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "JPXDecode: subsampled component 0 with 16-bit depth not supported");
  // A codestream that turns to nonsense after its first markers, plain text, and a good file cut
  // at 120 bytes. All three must end in the general decode error and not in one of the specific
  // texts above.
  for (std::string junk : {std::string("\xff\x4f\xff\x51junk", 8), std::string("not a jpeg 2000 file"),
                           fixture_bytes("jpx_rgb.j2k").substr(0, 120)}) {
    auto img = decode_jpx(junk, dict_of(ColorSpaceKind::kDeviceRgb, 40, 30));
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().kind(), PdfErrorKind::kUnsupportedFilter);
    EXPECT_EQ(img.error().text().rfind("JPXDecode: JPEG 2000 decode failed: ", 0), 0u) << img.error().text();
  }
}

TEST(Jpx, HugeHeaderFailsAtOnceWithFlatMemory) {
  // SOC, then SIZ for one 8-bit component of 60000 x 60000 in one tile.
  std::string cs("\xff\x4f\xff\x51\x00\x29\x00\x00", 8);
  // The eight SIZ values are image size, image offset, tile size and tile offset, each as a pair.
  for (std::uint32_t v : {60000u, 60000u, 0u, 0u, 60000u, 60000u, 0u, 0u}) cs += be32(v);
  cs += std::string("\x00\x01\x07\x01\x01", 5);
  cs += std::string("\xff\x52\x00\x0c\x00\x00\x00\x01\x00\x05\x04\x04\x00\x00\xff\x5c\x00\x04\x40\x40\xff\xd9", 22);
  // The lengths are spelled out because the literals contain zero bytes, where a plain conversion
  // would stop. The size of the jp2c box includes its own 8-byte header.
  const std::string jp2 = std::string("\x00\x00\x00\x0cjP  \r\n\x87\n", 12) + be32(static_cast<std::uint32_t>(8 + cs.size())) + "jp2c" + cs;
  const long before = peak_rss_kib();
  for (const std::string& data : {cs, jp2}) {
    auto img = decode_jpx(data, dict_of(ColorSpaceKind::kDeviceGray, 60000, 60000));
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().kind(), PdfErrorKind::kUnsupportedFilter);
    // 60000 * 60000 is 3600000000 samples, which does not fit a signed 32-bit integer. The bare
    // and the boxed form must both be stopped by the header.
    EXPECT_EQ(img.error().text(), "JPXDecode: JPEG 2000 decode failed: image of 60000x60000x1 exceeds the guard limit");
  }
  EXPECT_LT(peak_rss_kib() - before, 16 * 1024);
}

TEST(Jpx, SizeMismatchIsNotedOncePerCall) {
  // Not damage: the codestream's size is the one that holds, nothing is
  // lost; the note is for a reader of the log.
  CaptureSink sink(LogLevel::kWarn);
  auto img = decode_jpx(fixture_bytes("jpx_rgb.j2k"), dict_of(ColorSpaceKind::kDeviceRgb, 41, 30));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 40u);
  const std::string note =
      "SPEC NOTE: /JPXDecode image dictionary declares 41x30, but its codestream's SIZ marker segment declares "
      "40x30. ISO 32000-1:2008 Section 7.4.9 treats /Width and /Height as informative for JPEG 2000, so the "
      "codestream's size is used.";
  EXPECT_EQ(sink.count(note), 1);
  EXPECT_EQ(sink.find(note)->target, "nurvi_native_pdf::extractors::images");
  auto same = decode_jpx(fixture_bytes("jpx_rgb.j2k"), dict_of(ColorSpaceKind::kDeviceRgb, 40, 30));
  ASSERT_TRUE(same);
  // Matching sizes add no note, so the count stays at the one from the first decode.
  EXPECT_EQ(sink.count("SPEC NOTE"), 1);
}

TEST(Jp2Boxes, LengthsAreCheckedAgainstTheData) {
  // A box length counts its own header: 4 bytes of length, 4 of type and 4 of content make 12.
  const std::string a = be32(12) + "abcd" + "1234";
  // A length of 0 means that the box runs to the end of the data.
  const std::string to_end = be32(0) + "efgh" + "tail";
  // A length of 1 means that the real length follows the type as 8 bytes. The header is then 16
  // bytes, and with 4 of content the length is 20.
  const std::string extended = be32(1) + "ijkl" + std::string(4, '\0') + be32(20) + "xyzw";
  EXPECT_EQ(find_jp2_box(a + to_end, "efgh"), std::optional<std::string_view>("tail"));
  EXPECT_EQ(find_jp2_box(a + extended, "ijkl"), std::optional<std::string_view>("xyzw"));
  // The box claims 100 bytes where there are 10, so its content is cut to the two bytes present.
  EXPECT_EQ(find_jp2_box(be32(100) + "clip" + "ab", "clip"), std::optional<std::string_view>("ab"));
  EXPECT_FALSE(find_jp2_box(be32(4) + "shrt" + a, "abcd"));  // shorter than its header ends the walk
  EXPECT_FALSE(find_jp2_box(a, "none"));
  EXPECT_FALSE(find_jp2_box("abc", "abcd"));
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// ---- through image XObject decoding ----

std::string image_object(const std::string& dict, const std::string& data) {
  // /Length is taken from data, so a fixture cut short still makes a well-formed stream and the
  // loss lies only in the image. The newline before endstream is not counted in it.
  return "<< /Type /XObject /Subtype /Image " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
         data + "\nendstream";
}

TEST(CodecsEndToEnd, OneImageOfEachKindDecodesThroughTheXObjectPath) {
  const std::string jbig2_globals = fixture_bytes("jbig2_pdfminer_globals.bin");
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>")
      .obj(5, image_object("/Width 320 /Height 120 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
                           "/CCITTFaxDecode /DecodeParms << /K -1 /Columns 320 >>",
                           fixture_bytes("ccitt_g4.bin")))
      .obj(6, image_object("/Width 3296 /Height 2551 /ImageMask true /BitsPerComponent 1 /Filter [/JBIG2Decode] "
                           "/DecodeParms [<< /JBIG2Globals 7 0 R >>]",
                           fixture_bytes("jbig2_pdfminer.bin")))
      .obj(7, "<< /Length " + std::to_string(jbig2_globals.size()) + " >>\nstream\n" + jbig2_globals + "\nendstream")
      .obj(8, image_object("/Width 41 /Height 30 /ColorSpace /DeviceRGB /BitsPerComponent 1 /Filter /JPXDecode",
                           fixture_bytes("jpx_rgb.jp2")))
      .obj(9, image_object("/Width 16 /Height 8 /BitsPerComponent 8 /Filter /JPXDecode", fixture_bytes("jpx_palette.jp2")));
  auto doc = from_bytes(b.finish());
  ASSERT_TRUE(doc) << doc.error().message();
  // Loads object n and decodes it as a page would reach it, through its dictionary. A load error
  // is passed on as the result, so the caller's ASSERT prints it.
  auto decode = [&](std::uint32_t n) -> PdfResult<DecodedImage> {
    auto obj = load_object(**doc, n, 0);
    if (!obj) return std::move(obj).error();
    return decode_image_xobject(**doc, *obj, ObjectRef{n, 0}, nullptr);
  };

  auto fax = decode(5);
  ASSERT_TRUE(fax) << fax.error().message();
  EXPECT_FALSE(fax->damaged);
  EXPECT_FALSE(fax->substituted);
  EXPECT_TRUE(std::get<RawImageData>(fax->data).bytes == gray_of_expected_drawing());

  // The globals come from the /DecodeParms array, at JBIG2Decode's index.
  auto jbig2 = decode(6);
  ASSERT_TRUE(jbig2) << jbig2.error().message();
  char got[64];
  // Same line format as in GlobalsFromTheirOwnStreamAreUsed, so the decode through the XObject
  // must match the same fixture as the direct one.
  std::snprintf(got, sizeof got, "%u %u %016llx\n", jbig2->width, jbig2->height,
                static_cast<unsigned long long>(fnv1a64(std::get<RawImageData>(jbig2->data).bytes)));
  EXPECT_EQ(got, fixture_bytes("jbig2_pdfminer.expected"));

  // The codestream's size wins over /Width, and its samples are 8-bit
  // whatever /BitsPerComponent says.
  auto jpx = decode(8);
  ASSERT_TRUE(jpx) << jpx.error().message();
  // Object 8 declares a width of 41 and one bit per component, and both are overruled by the
  // codestream.
  EXPECT_EQ(jpx->width, 40u);
  EXPECT_EQ(jpx->bits_per_component, 8);
  EXPECT_TRUE(std::get<RawImageData>(jpx->data).bytes == pnm_samples(fixture_bytes("jpx_rgb.ppm")));
  auto pixels = decode_image_pixels(*jpx);
  ASSERT_TRUE(pixels) << pixels.error().message();
  EXPECT_EQ(pixels->layout, PixelLayout::kRgb8);
  EXPECT_EQ(pixels->width, 40u);

  // Without /ColorSpace, the file's own palette colours the indices.
  auto palette = decode(9);
  ASSERT_TRUE(palette) << palette.error().message();
  const std::string indices = pnm_samples(fixture_bytes("jpx_palette_indices.pgm"));
  const std::string& rgb = std::get<RawImageData>(palette->data).bytes;
  // Three bytes for each index: on this path the palette has already been applied, whereas
  // decode_jpx alone returns the indices.
  ASSERT_EQ(rgb.size(), indices.size() * 3);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const unsigned idx = static_cast<unsigned char>(indices[i]);
    // The rule by which the fixture's palette is filled: index 10 gives 10, 245 and 70. The modulo
    // keeps the third value within a byte.
    const std::string want{static_cast<char>(idx), static_cast<char>(255 - idx), static_cast<char>((idx * 7) % 256)};
    ASSERT_EQ(rgb.substr(3 * i, 3), want) << i;
  }
}

// Image data that ends early keeps its rows and is lost content on the
// document's damage list, naming the image; whole data leaves no entry.
TEST(CodecsEndToEnd, CutImageDataIsLostContentOnTheDamageList) {
  const std::string g4 = fixture_bytes("ccitt_g4.bin");
  const std::string jbig2 = fixture_bytes("jbig2_mmr.bin");
  // No /Rows is given, so the "of 120" checked in the damage text below has to come from /Height.
  const std::string fax = "/Width 320 /Height 120 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
                          "/CCITTFaxDecode /DecodeParms << /K -1 /Columns 320 >>";
  testing::PdfBuilder b;
  // Object 5 is whole and serves as the control. The palette of object 10 is 96 hex digits, 48
  // bytes, which makes the 16 colours that its highest index of 15 calls for.
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>")
      .obj(5, image_object(fax, g4))
      .obj(6, image_object(fax, g4.substr(0, g4.size() / 2)))
      .obj(7, image_object("/Width 4 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 8", "abcdef"))
      .obj(8, image_object(fax, std::string(64, '\0')))
      .obj(9, image_object("/Width 320 /Height 120 /ImageMask true /BitsPerComponent 1 /Filter /JBIG2Decode",
                           jbig2.substr(0, jbig2.size() / 2)))
      .obj(10, image_object("/Width 16 /Height 8 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 15 <" +
                                std::string(96, '7') + ">] /Filter /JPXDecode",
                            fixture_bytes("jpx_palette.jp2")));
  auto doc = from_bytes(b.finish());
  ASSERT_TRUE(doc) << doc.error().message();
  auto decode = [&](std::uint32_t n) -> PdfResult<DecodedImage> {
    auto obj = load_object(**doc, n, 0);
    if (!obj) return std::move(obj).error();
    return decode_image_xobject(**doc, *obj, ObjectRef{n, 0}, nullptr);
  };
  ASSERT_TRUE(decode(5));
  // Checked before any bad image is decoded: the list fills as images are decoded, so entries from
  // later calls would hide a false one from object 5.
  EXPECT_TRUE((*doc)->damage().entries().empty());

  auto cut = decode(6);
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_TRUE(cut->damaged);
  auto short_gray = decode(7);
  ASSERT_TRUE(short_gray) << short_gray.error().message();
  // 4 * 3 pixels need 12 bytes and the stream has 6, so the second half is filled with zeros.
  EXPECT_EQ(std::get<RawImageData>(short_gray->data).bytes, std::string("abcdef") + std::string(6, '\0'));

  const auto entries = (*doc)->damage().entries();
  // One entry each for objects 6 and 7, in the order in which they were decoded. The checks by
  // index below depend on that order.
  ASSERT_EQ(entries.size(), 2u);
  for (const Damage& d : entries) {
    EXPECT_EQ(d.kind, DamageKind::kImageCut);
    EXPECT_EQ(d.severity, DamageSeverity::kLost);
  }
  EXPECT_EQ(entries[0].object, (ObjectRef{6, 0}));
  // Only the total and the wording are fixed; the number of rows that survive the cut is left
  // open.
  EXPECT_NE(entries[0].detail.find(" rows of 120, the rest drawn white"), std::string::npos) << entries[0].detail;
  EXPECT_EQ(entries[1].object, (ObjectRef{7, 0}));
  EXPECT_EQ(entries[1].detail, "image data holds 6 of the 12 bytes of its samples, the rest drawn as zero");

  // CCITT data no decoder reads is drawn white in its place: refused.
  auto junk = decode(8);
  ASSERT_TRUE(junk) << junk.error().message();
  EXPECT_TRUE(junk->substituted);
  // A JBIG2 segment cut by the end of the data is not drawn.
  auto jbig2_cut = decode(9);
  ASSERT_TRUE(jbig2_cut) << jbig2_cut.error().message();
  // Indices past the dictionary's 16 colours take the last one: a repair.
  auto clamped = decode(10);
  ASSERT_TRUE(clamped) << clamped.error().message();
  const auto more = (*doc)->damage().entries();
  // The two entries from before plus one for each of objects 8, 9 and 10.
  ASSERT_EQ(more.size(), 5u);
  EXPECT_EQ(more[2].kind, DamageKind::kImageRefused);
  EXPECT_EQ(more[2].severity, DamageSeverity::kLost);
  EXPECT_EQ(more[2].object, (ObjectRef{8, 0}));
  EXPECT_EQ(more[3].kind, DamageKind::kImageCut);
  EXPECT_EQ(more[3].severity, DamageSeverity::kLost);
  EXPECT_EQ(more[3].object, (ObjectRef{9, 0}));
  // Clamped indices still draw every pixel, so this counts as repaired while the entries before it
  // count as lost.
  EXPECT_EQ(more[4].kind, DamageKind::kStreamRepaired);
  EXPECT_EQ(more[4].severity, DamageSeverity::kRepaired);
  EXPECT_EQ(more[4].object, (ObjectRef{10, 0}));
  EXPECT_NE(more[4].detail.find("palette indices past the palette"), std::string::npos) << more[4].detail;
}

// Globals that cannot be loaded or decoded are passed over: a page that
// needs none of their symbols still decodes.
TEST(CodecsEndToEnd, UnusableGlobalsLeaveAPageThatNeedsNoneDecodable) {
  const std::string mmr = fixture_bytes("jbig2_mmr.bin");
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>")
      .obj(5, image_object("/Width 320 /Height 120 /ImageMask true /BitsPerComponent 1 /Filter /JBIG2Decode "
                           "/DecodeParms << /JBIG2Globals 99 0 R >>",
                           mmr))
      .obj(6, image_object("/Width 320 /Height 120 /ImageMask true /BitsPerComponent 1 /Filter /JBIG2Decode "
                           "/DecodeParms << /JBIG2Globals 7 0 R >>",
                           mmr))
      .obj(7, "<< /Filter /FlateDecode /Length 4 >>\nstream\njunk\nendstream");
  auto doc = from_bytes(b.finish());
  ASSERT_TRUE(doc) << doc.error().message();
  // Object 5 names globals in object 99, which does not exist. Object 6 names object 7, which
  // exists but whose data is not valid Flate.
  for (std::uint32_t n : {5u, 6u}) {
    SCOPED_TRACE(n);
    auto obj = load_object(**doc, n, 0);
    ASSERT_TRUE(obj) << obj.error().message();
    auto img = decode_image_xobject(**doc, *obj, ObjectRef{n, 0}, nullptr);
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->width, 320u);
    // The pixels must be the full drawing, since a page that merely decodes could still have lost
    // its region.
    EXPECT_TRUE(std::get<RawImageData>(img->data).bytes == gray_of_expected_drawing());
  }
}

}  // namespace
}  // namespace vostrel::pdf
