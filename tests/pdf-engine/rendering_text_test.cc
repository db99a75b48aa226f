// Text painting: the installed-font catalogue and its matching, the
// system-font candidates, glyph-run helpers and whole pages drawn with
// system faces.

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "capture_sink.h"
#include "font_bytes.h"
#include "pdf_builder.h"
#include "pdf_engine/document.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/sfnt.h"
#include "pdf_engine/system_fonts.h"
#include "pdf_engine/text_painting.h"

namespace vostrel::pdf {
namespace {

using testing::Be;
namespace fs = std::filesystem;

// ---- matching ----

SystemFontFace face(std::uint16_t weight, FontStretch stretch = FontStretch::kNormal,
                    FontStyle style = FontStyle::kNormal) {
  SystemFontFace f;
  f.families = {{"F", std::nullopt}};
  f.weight = weight;
  f.stretch = stretch;
  f.style = style;
  return f;
}

std::optional<std::size_t> pick(const std::vector<SystemFontFace>& faces, std::uint16_t weight,
                                FontStretch stretch = FontStretch::kNormal, FontStyle style = FontStyle::kNormal) {
  std::vector<const SystemFontFace*> ptrs;
  for (const auto& f : faces) ptrs.push_back(&f);
  FontQuery q;
  q.weight = weight;
  q.stretch = stretch;
  q.style = style;
  return match_font_face(ptrs, q);
}

TEST(MatchFontFace, WeightRules) {
  struct Case {
    std::uint16_t query;
    std::vector<std::uint16_t> have;
    std::uint16_t want;
  };
  const Case cases[] = {
      {420, {300, 500}, 500}, {470, {400, 600}, 400}, {600, {400, 800}, 800}, {300, {200, 400}, 200},
      {400, {400, 700}, 400}, {700, {400, 900}, 900}, {500, {300, 600}, 300}, {900, {100, 400}, 400},
  };
  for (const Case& c : cases) {
    std::vector<SystemFontFace> faces;
    for (auto w : c.have) faces.push_back(face(w));
    auto got = pick(faces, c.query);
    ASSERT_TRUE(got) << c.query;
    EXPECT_EQ(faces[*got].weight, c.want) << "query " << c.query;
  }
}

TEST(MatchFontFace, StretchPrefersNarrowerForNormalOrNarrowerQueries) {
  const std::vector<SystemFontFace> faces{face(400, FontStretch::kUltraCondensed), face(400, FontStretch::kNormal)};
  EXPECT_EQ(pick(faces, 400, FontStretch::kCondensed), 0u);
  const std::vector<SystemFontFace> wide{face(400, FontStretch::kNormal), face(400, FontStretch::kUltraExpanded)};
  EXPECT_EQ(pick(wide, 400, FontStretch::kExpanded), 1u);
}

TEST(MatchFontFace, StyleOrder) {
  const std::vector<SystemFontFace> a{face(400, FontStretch::kNormal, FontStyle::kNormal),
                                      face(400, FontStretch::kNormal, FontStyle::kOblique)};
  EXPECT_EQ(pick(a, 400, FontStretch::kNormal, FontStyle::kItalic), 1u);
  const std::vector<SystemFontFace> b{face(400, FontStretch::kNormal, FontStyle::kItalic),
                                      face(400, FontStretch::kNormal, FontStyle::kOblique)};
  EXPECT_EQ(pick(b, 400, FontStretch::kNormal, FontStyle::kNormal), 1u);
  // Equal candidates: the first in database order.
  const std::vector<SystemFontFace> c{face(400), face(400)};
  EXPECT_EQ(pick(c, 400), 0u);
  EXPECT_FALSE(pick({}, 400));
}

TEST(QueryFontFace, FamilyNamesAreCaseSensitiveAndGenericsMapToDatabaseNames) {
  SystemFontDatabase db;
  SystemFontFace arial = face(400);
  arial.families = {{"Arial", std::nullopt}};
  SystemFontFace other = face(400);
  other.families = {{"Other", std::nullopt}};
  db.faces = {other, arial};
  FontQuery q;
  q.families = {FontFamily::named("arial"), FontFamily::named("Other")};
  EXPECT_EQ(query_font_face(db, q), 0u);
  q.families = {FontFamily::of(GenericFamily::kSansSerif)};
  EXPECT_EQ(query_font_face(db, q), 1u);
  q.families = {FontFamily::of(GenericFamily::kSerif)};
  EXPECT_FALSE(query_font_face(db, q));
}

// ---- system-font candidates ----

TEST(SystemFontCandidates, SubsetTimesBold) {
  const auto c = system_font_candidates("ABCDEF+Times-Bold");
  const std::vector<std::string> want{"Times-Bold",      "Times New Roman", "Liberation Serif", "DejaVu Serif",
                                      "Arial",           "Helvetica",       "Liberation Sans",  "DejaVu Sans",
                                      "Noto Sans",       "FreeSans"};
  EXPECT_EQ(c.families, want);
  EXPECT_EQ(c.weight, 700);
  EXPECT_EQ(c.style, FontStyle::kNormal);
}

TEST(SystemFontCandidates, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> prefix;
    bool cjk;
  };
  const Case cases[] = {
      {"AB+CD+Arial", {"CD+Arial", "Arial"}, false},
      {"MSung-Light-Identity-H", {"MSung-Light-Identity-H", "Noto Sans CJK SC"}, true},
      {"F1", {"F1", "Noto Sans CJK SC"}, true},
      {"F12", {"F12", "Arial"}, false},
      {"NimbusRoman-Regular", {"Nimbus Roman", "NimbusRoman-Regular", "Times New Roman", "Times New Roman"}, false},
      {"CMR10", {"CMR10", "Latin Modern Roman", "Computer Modern", "Times New Roman"}, false},
      {"\xE5\xAE\x8B\xE4\xBD\x93", {"SimSun", "Noto Sans CJK SC"}, true},
      {"Courier", {"Courier", "Courier New", "Liberation Mono"}, false},
  };
  for (const Case& c : cases) {
    const auto got = system_font_candidates(c.name);
    ASSERT_GE(got.families.size(), c.prefix.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(got.families.begin(), got.families.begin() + c.prefix.size()), c.prefix)
        << c.name;
    const bool has_cjk = std::find(got.families.begin(), got.families.end(), "Noto Sans CJK SC") != got.families.end();
    EXPECT_EQ(has_cjk, c.cjk) << c.name;
    EXPECT_EQ(got.families.back(), "FreeSans") << c.name;
  }
  const auto hbo = system_font_candidates("Helvetica-BoldOblique");
  EXPECT_EQ(hbo.weight, 700);
  EXPECT_EQ(hbo.style, FontStyle::kItalic);
}

// ---- the font-file scan ----

struct NameRec {
  unsigned platform, encoding, language, name_id;
  std::vector<std::uint8_t> text;
};

std::vector<std::uint8_t> utf16(std::string_view ascii) {
  Be b;
  for (char ch : ascii) b.u16(static_cast<unsigned char>(ch));
  return b.b;
}

std::vector<std::uint8_t> name_table(const std::vector<NameRec>& recs) {
  Be b;
  b.u16(0).u16(static_cast<unsigned>(recs.size())).u16(static_cast<unsigned>(6 + 12 * recs.size()));
  std::size_t off = 0;
  for (const auto& r : recs) {
    b.u16(r.platform).u16(r.encoding).u16(r.language).u16(r.name_id);
    b.u16(static_cast<unsigned>(r.text.size())).u16(static_cast<unsigned>(off));
    off += r.text.size();
  }
  for (const auto& r : recs) b.bytes(r.text);
  return b.b;
}

std::vector<std::uint8_t> os2_table(unsigned weight, unsigned width, unsigned selection) {
  Be b;
  b.u16(4).u16(500).u16(weight).u16(width).zeros(54).u16(selection).zeros(14);
  return b.b;  // 78 bytes
}

std::vector<std::uint8_t> head_table(unsigned mac_style, unsigned upem = 1000) {
  Be b;
  b.u32(0x10000).u32(0).u32(0).u32(0x5F0F3CF5).u16(0).u16(upem).zeros(16).zeros(8).u16(mac_style).zeros(8);
  return b.b;  // 54 bytes
}

std::vector<std::uint8_t> font_with(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> tables) {
  return testing::sfnt_file(std::string("\x00\x01\x00\x00", 4), tables);
}

void write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class FontFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vostrel-fonts-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

std::vector<std::uint8_t> simple_font(const std::string& family, unsigned weight = 400) {
  return font_with({{"OS/2", os2_table(weight, 5, 0)},
                    {"name", name_table({{3, 1, 1033, 1, utf16(family)}})}});
}

TEST_F(FontFolder, ExtensionsAndSignatures) {
  write(dir_ / "FONT.TTF", simple_font("Upper"));
  write(dir_ / "font.Ttf", simple_font("Mixed"));
  write(dir_ / ".ttf", simple_font("Dot"));
  Be short_ttc;
  short_ttc.text("ttcf").u32(0x10000).u32(3).u32(0);  // 16 bytes for three faces
  write(dir_ / "short.ttc", short_ttc.b);
  Be woff;
  woff.text("wOFF").zeros(40);
  write(dir_ / "web.ttf", woff.b);
  fs::create_directories(dir_ / "sub");
  write(dir_ / "sub" / "b.otf", simple_font("Nested"));
  // Not document damage: the installed faces' scan warns about the system.
  testing::CaptureSink sink(LogLevel::kWarn);
  const SystemFontDatabase db = build_font_database({dir_});
  ASSERT_EQ(db.faces.size(), 2u);
  EXPECT_EQ(db.faces[0].families[0].name, "Upper");  // "FONT.TTF" sorts before "sub"
  EXPECT_EQ(db.faces[1].families[0].name, "Nested");
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(FontFolder, FaceDescriptions) {
  // Japanese then English: English first. Typographic family only.
  write(dir_ / "a.ttf", font_with({{"OS/2", os2_table(600, 3, 1)},
                                   {"name", name_table({{3, 1, 1041, 1, utf16("JName")},
                                                        {3, 1, 1033, 1, utf16("EName")},
                                                        {3, 1, 1033, 16, utf16("Typo")}})}}));
  write(dir_ / "b.ttf", font_with({{"OS/2", os2_table(400, 5, 0)},
                                   {"name", name_table({{3, 1, 1041, 1, utf16("J1")},
                                                        {3, 1, 1041, 1, utf16("J2")},
                                                        {3, 1, 1033, 1, utf16("E")}})}}));
  // No OS/2: head's bold and italic bits. Macintosh Roman name 0x8E = é.
  write(dir_ / "c.ttf", font_with({{"head", head_table(3)},
                                   {"name", name_table({{1, 0, 0, 1, {'C', 'a', 'f', 0x8E}}})}}));
  write(dir_ / "d.ttf", font_with({{"OS/2", os2_table(400, 5, 0)}}));
  // Not document damage: the installed faces' scan warns about the system.
  testing::CaptureSink sink(LogLevel::kWarn);
  const SystemFontDatabase db = build_font_database({dir_});
  ASSERT_EQ(db.faces.size(), 3u);
  EXPECT_EQ(db.faces[0].families, (std::vector<FamilyName>{{"Typo", "en-US"}}));
  EXPECT_EQ(db.faces[0].weight, 600);
  EXPECT_EQ(db.faces[0].stretch, FontStretch::kCondensed);
  EXPECT_EQ(db.faces[0].style, FontStyle::kItalic);
  EXPECT_EQ(db.faces[1].families[0].name, "E");
  EXPECT_EQ(db.faces[1].families[1].name, "J2");
  EXPECT_EQ(db.faces[1].families[2].name, "J1");
  EXPECT_EQ(db.faces[2].families[0], (FamilyName{"Caf\xC3\xA9", "en"}));
  EXPECT_EQ(db.faces[2].weight, 700);
  EXPECT_EQ(db.faces[2].style, FontStyle::kItalic);
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].message(), "failed to load a font face; skipping");
  EXPECT_EQ(sink.events()[0].field("error"), "font doesn't have a family name");
}

TEST_F(FontFolder, NamesInLogLinesAreEscaped) {
  write(dir_ / "bad\nline.ttf", font_with({{"OS/2", os2_table(400, 5, 0)}}));
  // Not document damage: the installed faces' scan warns about the system.
  testing::CaptureSink sink(LogLevel::kWarn);
  (void)build_font_database({dir_});
  ASSERT_EQ(sink.events().size(), 1u);
  const std::string path = sink.events()[0].field("path");
  EXPECT_EQ(path.find('\n'), std::string::npos);
  EXPECT_NE(path.find("\\n"), std::string::npos);
}

TEST_F(FontFolder, HugeSparseFileReadsOnlyItsDirectory) {
  // A 2 GiB file whose directory claims 65535 tables, the description
  // tables at the end: only the directory and those tables are read.
  const fs::path p = dir_ / "huge.ttf";
  {
    Be header;
    header.u32(0x10000).u16(1).u16(0).u16(0).u16(0);
    const std::uint32_t name_at = 0x7FFF0000;
    const auto name = name_table({{3, 1, 1033, 1, utf16("Sparse")}});
    header.u32(sfnt_tag("name")).u32(0).u32(name_at).u32(static_cast<std::uint32_t>(name.size()));
    write(p, header.b);
    fs::resize_file(p, std::uint64_t{2} << 30);
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(name_at);
    f.write(reinterpret_cast<const char*>(name.data()), static_cast<std::streamsize>(name.size()));
  }
  const auto start = std::chrono::steady_clock::now();
  const SystemFontDatabase db = build_font_database({dir_});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(db.faces.size(), 1u);
  EXPECT_EQ(db.faces[0].families[0].name, "Sparse");
  EXPECT_LT(took, std::chrono::seconds(5));
}

// Tables placed where fonts put them: after the glyph data, far from the
// directory, a few KiB apart or tens of KiB apart; a collection's second face
// far into the file; a table record running past the end before a usable
// one of the same tag. Every face reads as if each table were read alone.
// Links: to a file in another folder (relative and absolute), to a link,
// to a folder, back to a folder above (a cycle), and to nothing. Each face
// is found once, under the target's canonical path.
TEST_F(FontFolder, LinksAreFollowedToCanonicalPathsOnce) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ / "store" / "deep");
  fs::create_directories(dir_ / "walk" / "sub");
  write(dir_ / "store" / "deep" / "real.ttf", simple_font("Real"));
  write(dir_ / "store" / "other.ttf", simple_font("Other"));
  fs::create_directory_symlink(dir_ / "store", dir_ / "store-link");
  // Through a linked folder and "..": the canonical path has neither.
  fs::create_symlink("../../store-link/deep/../deep/real.ttf", dir_ / "walk" / "sub" / "a.ttf");
  fs::create_symlink(dir_ / "store" / "deep" / "real.ttf", dir_ / "walk" / "b.ttf");
  fs::create_symlink(dir_ / "walk" / "b.ttf", dir_ / "walk" / "c.ttf");  // a link to a link
  fs::create_symlink("../store", dir_ / "walk" / "d");                     // a folder
  fs::create_symlink("..", dir_ / "walk" / "sub" / "up");                  // a cycle
  fs::create_symlink("missing.ttf", dir_ / "walk" / "e.ttf");
  // Not document damage: the installed faces' scan warns about the system.
  testing::CaptureSink sink(LogLevel::kWarn);
  const SystemFontDatabase db = build_font_database({dir_ / "walk"});
  std::vector<std::pair<std::string, std::string>> got;
  for (const SystemFontFace& f : db.faces) got.emplace_back(f.families[0].name, f.path);
  const std::string store = fs::canonical(dir_ / "store").string();
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Real", store + "/deep/real.ttf"}, {"Other", store + "/other.ttf"}}));
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(FontFolder, TablesFarFromTheDirectory) {
  const auto name = name_table({{3, 1, 1033, 1, utf16("Far")}});
  const auto os2 = os2_table(300, 7, 0);
  Be post;
  post.u32(0x30000).u32(0xFFF40000).zeros(24);  // italicAngle -12
  // One face: directory of four records, name at 5000, OS/2 2000 bytes
  // after it, post at 40000, and a first OS/2 record past the end.
  const auto face = [&](std::uint32_t base, std::uint32_t file_size) {
    Be dir;
    dir.u32(0x10000).u16(4).u16(0).u16(0).u16(0);
    dir.text("OS/2").u32(0).u32(file_size - 10).u32(78);
    dir.text("name").u32(0).u32(base + 5000).u32(static_cast<std::uint32_t>(name.size()));
    dir.text("OS/2").u32(0).u32(base + 5000 + static_cast<std::uint32_t>(name.size()) + 2000).u32(78);
    dir.text("post").u32(0).u32(base + 40000).u32(32);
    return dir.b;
  };
  const auto place = [](std::vector<std::uint8_t>& file, std::size_t at, const std::vector<std::uint8_t>& bytes) {
    if (file.size() < at + bytes.size()) file.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  };
  const auto fill = [&](std::vector<std::uint8_t>& file, std::uint32_t base) {
    place(file, base + 5000, name);
    place(file, base + 5000 + name.size() + 2000, os2);
    place(file, base + 40000, post.b);
  };
  constexpr std::uint32_t kSingle = 41000;
  std::vector<std::uint8_t> single(kSingle);
  place(single, 0, face(0, kSingle));
  fill(single, 0);
  write(dir_ / "a.ttf", single);
  // A collection: face 0 at 16, face 1 at 50000 with its tables after it.
  constexpr std::uint32_t kSecond = 50000, kCollection = kSecond + 41000;
  std::vector<std::uint8_t> ttc(kCollection);
  Be head;
  head.text("ttcf").u32(0x10000).u32(2).u32(20).u32(kSecond);
  place(ttc, 0, head.b);
  place(ttc, 20, face(0, kCollection));
  fill(ttc, 0);
  place(ttc, kSecond, face(kSecond, kCollection));
  fill(ttc, kSecond);
  write(dir_ / "b.ttc", ttc);

  // Not document damage: the installed faces' scan warns about the system.
  testing::CaptureSink sink(LogLevel::kWarn);
  const SystemFontDatabase db = build_font_database({dir_});
  ASSERT_EQ(db.faces.size(), 3u);
  const std::uint32_t indices[] = {0, 0, 1};
  for (std::size_t i = 0; i < db.faces.size(); ++i) {
    const SystemFontFace& f = db.faces[i];
    EXPECT_EQ(f.families, (std::vector<FamilyName>{{"Far", "en-US"}})) << i;
    EXPECT_EQ(f.face_index, indices[i]) << i;
    EXPECT_EQ(f.weight, 300) << i;
    EXPECT_EQ(f.stretch, FontStretch::kExpanded) << i;
    EXPECT_EQ(f.style, FontStyle::kItalic) << i;
  }
  EXPECT_TRUE(sink.events().empty());
}

TEST(ReadFamilyNames, DamagedTables) {
  EXPECT_TRUE(read_family_names({}, 1).empty());
  Be claims;  // 5 records declared, none present
  claims.u16(0).u16(5).u16(66);
  EXPECT_TRUE(read_family_names(claims.b, 1).empty());
  // A string beyond the table gives an empty name, still listed.
  Be past;
  past.u16(0).u16(1).u16(18).u16(3).u16(1).u16(1033).u16(1).u16(40).u16(0);
  const auto got = read_family_names(past.b, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "");
  // Unpaired surrogates become U+FFFD.
  Be sur;
  sur.u16(0xD800).u16('A');
  const auto t = name_table({{0, 3, 0, 1, sur.b}});
  EXPECT_EQ(read_family_names(t, 1)[0].name, "\xEF\xBF\xBD" "A");
}

// ---- glyph-run helpers ----

std::vector<std::uint8_t> tt_subset(unsigned hhea_len) {
  Be maxp;
  maxp.u32(0x10000).u16(3).zeros(26);
  Be hhea;
  hhea.u32(0x10000).zeros(hhea_len - 4);
  return font_with({{"glyf", std::vector<std::uint8_t>(4, 0)},
                    {"head", head_table(0, 2048)},
                    {"hhea", hhea.b},
                    {"loca", std::vector<std::uint8_t>(8, 0)},
                    {"maxp", maxp.b}});
}

TEST(RepairMissingMetrics, AddsHmtxOnlyWithAFullHhea) {
  const auto short_hhea = tt_subset(35);
  EXPECT_EQ(repair_missing_metrics(short_hhea), short_hhea);
  const auto repaired = repair_missing_metrics(tt_subset(36));
  auto sfnt = SfntFont::open(repaired);
  ASSERT_TRUE(sfnt.ok());
  auto hmtx = sfnt->table(sfnt_tag("hmtx"));
  ASSERT_TRUE(hmtx);
  EXPECT_EQ(hmtx->size(), 12u);
  EXPECT_EQ(sfnt->advance_width(2), 1024);
  auto hhea = sfnt->table(sfnt_tag("hhea"));
  EXPECT_EQ((*hhea)[35], 3);
}

TEST(TextAdvance, WithoutFont) {
  GraphicsState st;
  st.font_size = 10;
  st.char_spacing = 1;
  st.horizontal_scaling = 50;
  EXPECT_FLOAT_EQ(text_advance("abc", st, nullptr), 10.5f);
  st.vertical = true;
  EXPECT_FLOAT_EQ(text_advance("abc", st, nullptr), 21.0f);
}

// The pen range bounds what a string can paint along its line, also when
// spacing runs the pen backwards part-way.
TEST(TextAdvance, PenRangeCoversEveryGlyph) {
  PdfFont font;
  font.widths = std::vector<float>{500, 1000, 250};
  font.first_char = 97;  // 'a'
  font.missing_width_given = true;  // the space, outside /Widths, takes 550
  struct Case {
    const char* what;
    const char* text;
    float char_spacing, word_spacing;
    float lo, hi;
  };
  const std::vector<Case> cases = {
      {"widths only", "abc", 0, 0, 0, 17.5f},
      {"negative spacing ends behind the start", "ab", -20, 0, -25, 5},
      {"a backward word space (missing width 550)", "a b", 0, -30, -19.5f, 10.5f},
  };
  for (const Case& c : cases) {
    GraphicsState st;
    st.font_size = 10;
    st.char_spacing = c.char_spacing;
    st.word_spacing = c.word_spacing;
    PenRange pen;
    (void)text_advance(c.text, st, &font, &pen);
    EXPECT_FLOAT_EQ(pen.lo, c.lo) << c.what;
    EXPECT_FLOAT_EQ(pen.hi, c.hi) << c.what;
  }
}

TEST(DecodeCharCodes, Utf8Font) {
  PdfFont font;
  font.subtype = "Type0";
  font.encoding = StandardEncoding{"UniGB-UTF8-H"};
  EXPECT_EQ(decode_char_codes(font, "A\xC3\xA9"), (std::vector<CodeAndLength>{{0x41, 1}, {0xC3A9, 2}}));
  EXPECT_EQ(decode_char_codes(font, "\xC3"), (std::vector<CodeAndLength>{{0xC3, 1}}));
  EXPECT_EQ(decode_char_codes(font, "\x80"), (std::vector<CodeAndLength>{{0x80, 1}}));
  EXPECT_EQ(decode_char_codes(font, "\xE4\xB8\xAD"), (std::vector<CodeAndLength>{{0xE4B8AD, 3}}));
}

TEST(PlaceholderBoxes, AdvanceAndBoxes) {
  auto pix = Pixmap::create(200, 50);
  ASSERT_TRUE(pix.ok());
  GraphicsState st;
  st.font_size = 10;
  st.char_spacing = 1;
  st.word_spacing = 5;
  Paint paint;
  const Matrix device{1, 0, 0, -1, 0, 50};
  const TextRun run{*pix, paint, device, nullptr, st};
  EXPECT_FLOAT_EQ(paint_placeholder_boxes(run, "AB C"), 4 * (6 + 1) + 5.0f);
  // Boxes start at x = 0, 7 and 26; the space paints nothing.
  auto alpha = [&](int x, int y) { return pix->bytes()[(std::size_t(y) * 200 + std::size_t(x)) * 4 + 3]; };
  EXPECT_EQ(alpha(2, 46), 255);
  EXPECT_EQ(alpha(9, 46), 255);
  EXPECT_EQ(alpha(16, 46), 0);
  EXPECT_EQ(alpha(28, 46), 255);
}

TEST(ReportDroppedGlyphs, OncePerFontAndReasonPerPage) {
  ReportSet reports;
  DroppedGlyphTally tally;
  tally.add("no glyph id", 0x1F, 0);
  tally.add("no glyph id", 0x20, 0);
  // Not on the damage list: the page image is no extracted text; the warning,
  // once per font and page, is what the renderer's user reads.
  testing::CaptureSink sink(LogLevel::kWarn);
  report_dropped_glyphs(reports, tally, "Secret\nName");
  report_dropped_glyphs(reports, tally, "Secret\nName");
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].message(), "glyph rendering omitted content");
  // The event's own message comes first; the issue text is the second field of that name.
  ASSERT_GE(sink.events()[0].fields.size(), 4u);
  EXPECT_EQ(sink.events()[0].fields.back().first, "message");
  EXPECT_EQ(sink.events()[0].fields.back().second,
            "font 'redacted' painted nothing for 2 glyph(s) while advancing the cursor; first was code 0x1F (glyph "
            "0): no glyph id. The page renders with a gap that reads as whitespace downstream. Reported once per "
            "font per page.");
  reports.clear();
  report_dropped_glyphs(reports, tally, "Secret\nName");
  EXPECT_EQ(sink.events().size(), 2u);
  report_dropped_glyphs(reports, DroppedGlyphTally{}, "Other");
  EXPECT_EQ(sink.events().size(), 2u);
}

// ---- pages ----

// A 200 x 100 page with objects 5, 6, ... from `objects`, of which the first
// `fonts` are its fonts /F1, /F2, ...
std::string page_with_objects(const std::string& content, const std::vector<std::string>& objects, std::size_t fonts) {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  std::string names;
  for (std::size_t i = 0; i < fonts; ++i) names += "/F" + std::to_string(i + 1) + " " + std::to_string(5 + i) + " 0 R ";
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /Font << " + names +
               ">> >> >>");
  b.obj(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  for (std::size_t i = 0; i < objects.size(); ++i) b.obj(static_cast<std::uint32_t>(5 + i), objects[i]);
  return b.finish();
}

// Fonts /F1, /F2, ... are non-embedded Type 1 fonts of these base names.
std::string page_with_fonts(const std::string& content, const std::vector<std::string>& base_fonts) {
  std::vector<std::string> objects;
  for (const auto& name : base_fonts) objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /" + name + " >>");
  return page_with_objects(content, objects, objects.size());
}

std::string std14_page() {
  return page_with_fonts(
      "BT /F1 24 Tf 20 60 Td (Hello) Tj ET BT /F2 24 Tf 20 30 Td (Bold) Tj ET BT /F3 24 Tf 20 5 Td (Mono) Tj ET",
      {"Helvetica", "Times-Bold", "Courier"});
}

// Ink per row band of the raw RGBA page: rows [y0, y1).
std::uint64_t ink(const RenderedPage& page, std::uint32_t y0, std::uint32_t y1) {
  std::uint64_t n = 0;
  for (std::uint32_t y = y0; y < y1 && y < page.height; ++y)
    for (std::uint32_t x = 0; x < page.width; ++x) n += 255u - page.bytes[(std::size_t{y} * page.width + x) * 4];
  return n;
}

RenderOptions raw_options() {
  RenderOptions o;
  o.fixed_scale = 1.0f;
  o.format = RenderFormat::kRgba;
  o.background = std::array<float, 4>{1, 1, 1, 1};
  return o;
}

TEST(TextPages, NonEmbeddedStandardFontsDrawFromInstalledFaces) {
  auto db = load_system_fonts();
  FontQuery q;
  q.families = {FontFamily::named("Liberation Sans")};
  if (!query_font_face(*db, q)) GTEST_SKIP() << "fonts-liberation is not installed";
  auto doc = from_bytes(std14_page());
  ASSERT_TRUE(doc.ok());
  PageRenderer renderer(raw_options());
  // Not on the damage list: the page image is no extracted text; these are the
  // renderer's messages to a user, checked for presence or absence.
  testing::CaptureSink sink(LogLevel::kWarn);
  auto page = render_page(renderer, 0, **doc);
  ASSERT_TRUE(page.ok()) << page.error().message();
  ASSERT_EQ(page->width, 200u);
  // Each line has ink in its own band.
  EXPECT_GT(ink(*page, 20, 42), 2000u);
  EXPECT_GT(ink(*page, 50, 72), 2000u);
  EXPECT_GT(ink(*page, 76, 96), 2000u);
  for (const auto& e : sink.events()) EXPECT_NE(e.message(), "glyph rendering omitted content");
}

TEST_F(FontFolder, WithoutAnyFaceTextBecomesBoxesWithTheWarning) {
  auto doc = from_bytes(std14_page());
  ASSERT_TRUE(doc.ok());
  PageRenderer renderer(raw_options());
  renderer.system_fonts = std::make_shared<const SystemFontDatabase>(build_font_database({dir_}));
  // Not on the damage list: the page image is no extracted text; these are the
  // renderer's messages to a user, checked for presence or absence.
  testing::CaptureSink sink(LogLevel::kWarn);
  auto page = render_page(renderer, 0, **doc);
  ASSERT_TRUE(page.ok());
  // "Hello": five boxes of 0.48 × 24 by 0.8 × 24, 14.4 apart.
  EXPECT_GT(ink(*page, 21, 40), 5u * 11 * 19 * 200);
  std::size_t warned = 0;
  for (const auto& e : sink.events())
    if (e.message() == "no usable PDF font was found; text may render incorrectly; install common system fonts") {
      ++warned;
      EXPECT_EQ(e.field("operation"), "resolve_font");
      EXPECT_EQ(e.field("error_code"), "font_not_found");
    }
  EXPECT_EQ(warned, 3u);
}

std::string one_page(const std::string& content) { return page_with_fonts(content, {"Helvetica"}); }

// Placeholder boxes make the glyph shapes known: a box of 0.48 x 0.8 em
// every 0.6 em from the text origin.
TEST_F(FontFolder, ClippingRenderModesNarrowTheClipAtEndOfText) {
  struct Case {
    int mode;
    bool text_painted;  // red text at the first box
    bool fill_inside;   // the later blue fill shows inside the first box
    bool fill_outside;  // ... and between boxes
  };
  const Case cases[] = {
      {0, true, true, true}, {3, false, true, true}, {4, true, true, false}, {7, false, true, false}};
  for (const Case& c : cases) {
    // Text from x = 10 (boxes 10..29.2, 34..53.2 at 40 pt), then a page fill.
    const std::string content = "1 0 0 rg BT " + std::to_string(c.mode) +
                                " Tr /F1 40 Tf 10 20 Td (AB) Tj ET 0 0 1 rg 0 0 200 100 re f";
    const std::string before_fill = "1 0 0 rg BT " + std::to_string(c.mode) + " Tr /F1 40 Tf 10 20 Td (AB) Tj ET";
    auto doc = from_bytes(one_page(content));
    auto doc_text = from_bytes(one_page(before_fill));
    ASSERT_TRUE(doc.ok() && doc_text.ok());
    PageRenderer renderer(raw_options());
    renderer.system_fonts = std::make_shared<const SystemFontDatabase>(build_font_database({dir_}));
    auto text_only = render_page(renderer, 0, **doc_text);
    auto page = render_page(renderer, 0, **doc);
    ASSERT_TRUE(page.ok() && text_only.ok());
    auto px = [](const RenderedPage& p, std::uint32_t x, std::uint32_t y) {
      const std::size_t i = (std::size_t{y} * p.width + x) * 4;
      return std::array<int, 3>{p.bytes[i], p.bytes[i + 1], p.bytes[i + 2]};
    };
    const std::array<int, 3> red{255, 0, 0}, blue{0, 0, 255}, white{255, 255, 255};
    // (20, 60) lies inside the first box; (31, 60) between the boxes.
    EXPECT_EQ(px(*text_only, 20, 60), c.text_painted ? red : white) << c.mode;
    EXPECT_EQ(px(*page, 20, 60), c.fill_inside ? blue : white) << c.mode;
    EXPECT_EQ(px(*page, 31, 60), c.fill_outside ? blue : white) << c.mode;
  }
}

TEST_F(FontFolder, EmbeddedType1ProgramPaintsItsOwnGlyphs) {
  const char* kProgram = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
  std::ifstream in(kProgram, std::ios::binary);
  if (!in) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string pdf_bytes = page_with_objects(
      "BT /F1 40 Tf 10 20 Td (AB) Tj ET",
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Embedded1 /FirstChar 65 /LastChar 66 /Widths [667 667] "
       "/FontDescriptor 6 0 R >>",
       "<< /Type /FontDescriptor /FontName /Embedded1 /Flags 32 /FontFile 7 0 R >>",
       "<< /Length " + std::to_string(program.size()) + " >>\nstream\n" + program + "\nendstream"},
      1);
  auto doc = from_bytes(pdf_bytes);
  ASSERT_TRUE(doc.ok());
  PageRenderer renderer(raw_options());
  // No system face at all: only the embedded program can draw.
  renderer.system_fonts = std::make_shared<const SystemFontDatabase>(build_font_database({dir_}));
  // Not on the damage list: the page image is no extracted text; these are the
  // renderer's messages to a user, checked for presence or absence.
  testing::CaptureSink sink(LogLevel::kWarn);
  auto page = render_page(renderer, 0, **doc);
  ASSERT_TRUE(page.ok());
  for (const auto& e : sink.events()) EXPECT_EQ(e.message().find("no usable PDF font"), std::string::npos);
  // An "A" has ink at its apex row but not in its lower middle, where a box would.
  auto dark = [&](std::uint32_t x, std::uint32_t y) { return page->bytes[(std::size_t{y} * page->width + x) * 4] < 128; };
  EXPECT_GT(ink(*page, 50, 80), 20000u);
  EXPECT_TRUE(dark(23, 53));   // near the apex of the A (x 10..36.7)
  EXPECT_FALSE(dark(23, 78));  // between its legs
}


// ---- Type 3 glyphs ----

std::array<int, 3> rgb_at(const RenderedPage& p, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * p.width + x) * 4;
  return {p.bytes[i], p.bytes[i + 1], p.bytes[i + 2]};
}

std::string stream_object(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// /F1 is a Type 3 font (object 5) whose glyphs /sq (codes a and b) and /dot
// (code c) are the procedures given, 100 units wide under FontMatrix 0.01:
// at 10 pt a glyph is 10 x 10 units. `font_extra` goes into the font
// dictionary, `page_resources` into the page's.
std::string type3_page(const std::string& content, const std::string& square, const std::string& dot = "d0",
                       const std::string& font_extra = "", const std::string& page_resources = "") {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
           ">> " + page_resources + " >> >>");
  b.obj(4, stream_object("", content));
  b.obj(5, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] "
           "/CharProcs << /sq 6 0 R /dot 7 0 R >> /Encoding << /Type /Encoding /Differences [97 /sq /sq /dot /none] >> "
           "/FirstChar 97 /LastChar 100 /Widths [100 100 100 100] " + font_extra + " >>");
  b.obj(6, stream_object("", square));
  b.obj(7, stream_object("", dot));
  return b.finish();
}

PdfResult<RenderedPage> render_bytes(const std::string& pdf, PageRenderer& renderer) {
  auto doc = from_bytes(pdf);
  if (!doc.ok()) return doc.error();
  return render_page(renderer, 0, **doc);
}

TEST(Type3Glyphs, ProceduresDrawInGlyphSpaceAndAdvanceByTheirWidths) {
  // Squares of 100 units: 10 x 10 at 10 pt, from x = 20 and 30; under Tz 50
  // half as wide and half as far apart; under a rise of 5 higher.
  struct Case {
    std::string text_state;
    std::uint32_t x_in, x_second, x_out;  // inside the first, inside the second, past both
    std::uint32_t row_in, row_out;        // a row inside the squares, one above them
  };
  const Case cases[] = {
      {"", 25, 35, 45, 75, 65},
      {"50 Tz", 22, 27, 33, 75, 65},
      {"5 Ts", 25, 35, 45, 70, 60},
  };
  for (const Case& c : cases) {
    PageRenderer renderer(raw_options());
    auto page = render_bytes(
        type3_page("1 0 0 rg BT /F1 10 Tf " + c.text_state + " 20 20 Td (ab) Tj ET", "100 0 0 0 100 100 d1 0 0 100 100 re f"),
        renderer);
    ASSERT_TRUE(page.ok()) << page.error().message();
    const std::array<int, 3> red{255, 0, 0}, white{255, 255, 255};
    EXPECT_EQ(rgb_at(*page, c.x_in, c.row_in), red) << c.text_state;
    EXPECT_EQ(rgb_at(*page, c.x_second, c.row_in), red) << c.text_state;
    EXPECT_EQ(rgb_at(*page, c.x_out, c.row_in), white) << c.text_state;
    EXPECT_EQ(rgb_at(*page, c.x_in, c.row_out), white) << c.text_state;
  }
}

TEST(Type3Glyphs, InvisibleGlyphsStillAdvance) {
  PageRenderer renderer(raw_options());
  auto page = render_bytes(type3_page("1 0 0 rg BT /F1 10 Tf 20 20 Td 3 Tr (a) Tj 0 Tr (a) Tj ET",
                                      "100 0 0 0 100 100 d1 0 0 100 100 re f"),
                           renderer);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(rgb_at(*page, 25, 75), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(rgb_at(*page, 35, 75), (std::array<int, 3>{255, 0, 0}));
}

TEST(Type3Glyphs, D1GlyphsTakeTheFillColourAndD0GlyphsKeepTheirOwn) {
  struct Case {
    const char* procedure;
    std::array<int, 3> colour;
  };
  const Case cases[] = {
      {"100 0 0 0 100 100 d1 0 0 1 rg 0 0 100 100 re f", {255, 0, 0}},
      {"100 0 d0 0 0 1 rg 0 0 100 100 re f", {0, 0, 255}},
      {"100 0 d0 0 0 100 100 re f", {255, 0, 0}},
  };
  for (const Case& c : cases) {
    PageRenderer renderer(raw_options());
    auto page = render_bytes(type3_page("1 0 0 rg BT /F1 10 Tf 20 20 Td (a) Tj ET", c.procedure), renderer);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(rgb_at(*page, 25, 75), c.colour) << c.procedure;
    // The glyph's colour stays inside it: text after it is red again.
    EXPECT_EQ(rgb_at(*page, 35, 75), (std::array<int, 3>{255, 255, 255})) << c.procedure;
  }
}

TEST(Type3Glyphs, ResourcesComeFromTheFontElseFromThePage) {
  const std::string half = "/ExtGState << /Half << /ca 0.5 >> >>";
  struct Case {
    std::string font_extra, page_resources;
    bool blended;
  };
  const Case cases[] = {
      {"/Resources << " + half + " >>", "", true},
      {"", half, true},
      {"/Resources << /ExtGState << /Other << /ca 0.5 >> >> >>", half, false},
  };
  for (const Case& c : cases) {
    PageRenderer renderer(raw_options());
    auto page = render_bytes(type3_page("1 0 0 rg BT /F1 10 Tf 20 20 Td (a) Tj ET",
                                        "100 0 0 0 100 100 d1 /Half gs 0 0 100 100 re f", "d0", c.font_extra,
                                        c.page_resources),
                             renderer);
    ASSERT_TRUE(page.ok());
    const auto px = rgb_at(*page, 25, 75);
    EXPECT_EQ(px[0], 255);
    if (c.blended) {
      EXPECT_NEAR(px[1], 128, 2) << c.font_extra << " | " << c.page_resources;
    } else {
      // A font with resources of its own does not look in the page's.
      EXPECT_EQ(px[1], 0) << c.font_extra << " | " << c.page_resources;
    }
  }
}

TEST(Type3Glyphs, GlyphsThatShowTheirOwnFontStopAtTheNestingCap) {
  // Each glyph shows two of itself at half size: without a cap the page
  // would never end.
  PageRenderer renderer(raw_options());
  // Not on the damage list: the cap bounds drawing, not the page's text.
  testing::CaptureSink sink(LogLevel::kWarn);
  auto page = render_bytes(
      type3_page("1 0 0 rg BT /F1 10 Tf 20 20 Td (a) Tj ET",
                 "100 0 0 0 100 100 d1 0 0 50 50 re f BT /F1 50 Tf 0 50 Td (aa) Tj ET"),
      renderer);
  ASSERT_TRUE(page.ok());
  // The outer glyph's own square is drawn.
  EXPECT_EQ(rgb_at(*page, 22, 78), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(sink.count("Type 3 glyphs past"), 1);
}

TEST_F(FontFolder, Type3CodesWithoutAProcedureComeFromTheStandInFace) {
  // Code d names /none, which the font has no procedure for. Without
  // installed faces the stand-in draws a box of 0.48 x 0.8 em at the pen.
  PageRenderer renderer(raw_options());
  renderer.system_fonts = std::make_shared<const SystemFontDatabase>(build_font_database({dir_}));
  const std::string pdf = type3_page("1 0 0 rg BT /F1 40 Tf 20 20 Td (ad) Tj ET", "100 0 0 0 100 100 d1 0 0 100 100 re f");
  auto page = render_bytes(pdf, renderer);
  ASSERT_TRUE(page.ok());
  // The square of "a" fills 20..60; the box of "d" starts at 60, 19.2 wide.
  EXPECT_EQ(rgb_at(*page, 40, 60), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(rgb_at(*page, 68, 65), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(rgb_at(*page, 90, 65), (std::array<int, 3>{255, 255, 255}));
}

TEST_F(FontFolder, CompositeTrueTypeGlyphsComeThroughTheEncodingCMapAndTheCidToGidMap) {
  const char* kProgram = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::ifstream in(kProgram, std::ios::binary);
  if (!in) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const FontBytes program_bytes(reinterpret_cast<const std::uint8_t*>(program.data()), program.size());
  auto cmap = parse_truetype_cmap(program_bytes);
  ASSERT_TRUE(cmap.ok());
  std::uint16_t glyph_a = 0;
  for (const auto& [glyph, code] : cmap->glyph_to_code)
    if (code == 'A') glyph_a = glyph;
  ASSERT_NE(glyph_a, 0);
  // Code 1 names CID 7 through bfchar entries (as some writers put them),
  // and the CIDToGIDMap sends CID 7 to the glyph of A.
  const std::string encoding =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n1 begincodespacerange\n<0000> <FFFF>\n"
      "endcodespacerange\n1 beginbfchar\n<0001> <0007>\nendbfchar\nendcmap\n";
  std::string gid_map(16, '\0');
  gid_map[14] = static_cast<char>(glyph_a >> 8);
  gid_map[15] = static_cast<char>(glyph_a & 0xFF);
  const std::string pdf_bytes = page_with_objects(
      "BT /F1 40 Tf 10 20 Td <0001> Tj ET",
      {"<< /Type /Font /Subtype /Type0 /BaseFont /Embedded2 /Encoding 6 0 R /DescendantFonts [7 0 R] >>",
       stream_object("/Type /CMap /CMapName /Custom", encoding),
       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Embedded2 /CIDSystemInfo << /Registry (Adobe) /Ordering "
       "(Identity) /Supplement 0 >> /FontDescriptor 8 0 R /CIDToGIDMap 9 0 R /DW 684 >>",
       "<< /Type /FontDescriptor /FontName /Embedded2 /Flags 32 /FontFile2 10 0 R >>",
       stream_object("", gid_map), stream_object("", program)},
      1);
  auto doc = from_bytes(pdf_bytes);
  ASSERT_TRUE(doc.ok());
  PageRenderer renderer(raw_options());
  renderer.system_fonts = std::make_shared<const SystemFontDatabase>(build_font_database({dir_}));
  auto page = render_page(renderer, 0, **doc);
  ASSERT_TRUE(page.ok());
  auto dark = [&](std::uint32_t x, std::uint32_t y) { return page->bytes[(std::size_t{y} * page->width + x) * 4] < 128; };
  EXPECT_GT(ink(*page, 50, 80), 20000u);
  EXPECT_TRUE(dark(23, 53));   // near the apex of the A (x 10..37)
  EXPECT_FALSE(dark(23, 78));  // between its legs
}

TEST_F(FontFolder, EmbeddedBareCffProgramPaintsItsOwnGlyphs) {
  const char* kProgram = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
  std::ifstream in(kProgram, std::ios::binary);
  if (!in) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  const std::string otf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto sfnt = SfntFont::open(FontBytes(reinterpret_cast<const std::uint8_t*>(otf.data()), otf.size()));
  ASSERT_TRUE(sfnt.ok());
  auto table = sfnt->table(sfnt_tag("CFF "));
  ASSERT_TRUE(table.has_value());
  const std::string cff(reinterpret_cast<const char*>(table->data()), table->size());
  const std::string pdf_bytes = page_with_objects(
      "BT /F1 40 Tf 10 20 Td (AB) Tj ET",
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Embedded3 /FirstChar 65 /LastChar 66 /Widths [667 667] "
       "/Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
       "<< /Type /FontDescriptor /FontName /Embedded3 /Flags 32 /FontFile3 7 0 R >>",
       stream_object("/Subtype /Type1C", cff)},
      1);
  auto doc = from_bytes(pdf_bytes);
  ASSERT_TRUE(doc.ok());
  PageRenderer renderer(raw_options());
  // No system face at all: only the embedded program can draw.
  renderer.system_fonts = std::make_shared<const SystemFontDatabase>(build_font_database({dir_}));
  // Not on the damage list: the page image is no extracted text; these are the
  // renderer's messages to a user, checked for presence or absence.
  testing::CaptureSink sink(LogLevel::kWarn);
  auto page = render_page(renderer, 0, **doc);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(sink.count("embedded font program cannot be drawn"), 0);
  EXPECT_EQ(sink.count("no usable PDF font"), 0);
  auto dark = [&](std::uint32_t x, std::uint32_t y) { return page->bytes[(std::size_t{y} * page->width + x) * 4] < 128; };
  EXPECT_TRUE(dark(23, 53));   // near the apex of the A (x 10..36.7)
  EXPECT_FALSE(dark(23, 78));  // between its legs
}

// An embedded program is parsed once a page however many strings show it,
// and its strings draw as they would in one.
TEST_F(FontFolder, EmbeddedProgramsAreParsedOnceAPage) {
  const char* kProgram = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
  std::ifstream in(kProgram, std::ios::binary);
  if (!in) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  const std::string otf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto sfnt = SfntFont::open(FontBytes(reinterpret_cast<const std::uint8_t*>(otf.data()), otf.size()));
  ASSERT_TRUE(sfnt.ok());
  auto table = sfnt->table(sfnt_tag("CFF "));
  ASSERT_TRUE(table.has_value());
  const std::string cff(reinterpret_cast<const char*>(table->data()), table->size());
  auto render = [&](const std::string& content, std::size_t& programs) {
    const std::string pdf_bytes = page_with_objects(
        content,
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Embedded3 /FirstChar 65 /LastChar 66 /Widths [667 667] "
         "/Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
         "<< /Type /FontDescriptor /FontName /Embedded3 /Flags 32 /FontFile3 7 0 R >>",
         stream_object("/Subtype /Type1C", cff)},
        1);
    auto doc = from_bytes(pdf_bytes);
    EXPECT_TRUE(doc.ok());
    PageRenderer renderer(raw_options());
    renderer.system_fonts = std::make_shared<const SystemFontDatabase>(build_font_database({dir_}));
    auto page = render_page(renderer, 0, **doc);
    EXPECT_TRUE(page.ok());
    programs = renderer.loaded_programs.size();
    return page.ok() ? page->bytes : std::vector<std::uint8_t>{};
  };
  std::size_t split_programs = 0, whole_programs = 0;
  const auto split = render("BT /F1 20 Tf 10 20 Td (A) Tj (B) Tj (A) Tj (B) Tj ET", split_programs);
  const auto whole = render("BT /F1 20 Tf 10 20 Td (ABAB) Tj ET", whole_programs);
  EXPECT_EQ(split_programs, 1u);
  EXPECT_EQ(whole_programs, 1u);
  ASSERT_FALSE(split.empty());
  EXPECT_TRUE(split == whole);
  EXPECT_TRUE(std::any_of(split.begin(), split.end(), [](std::uint8_t b) { return b < 128; })) << "text is drawn";
}

TEST_F(FontFolder, AnUnusableEmbeddedProgramWarnsOncePerFont) {
  // A CFF program of junk: the installed face (here boxes) stands in.
  const std::string pdf_bytes = page_with_objects(
      "BT /F1 40 Tf 10 20 Td (AB) Tj 0 30 Td (AB) Tj ET",
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Embedded4 /FirstChar 65 /LastChar 66 /Widths [667 667] "
       "/FontDescriptor 6 0 R >>",
       "<< /Type /FontDescriptor /FontName /Embedded4 /Flags 32 /FontFile3 7 0 R >>",
       stream_object("/Subtype /Type1C", std::string("\x01\x00\x04\x02junkjunkjunkjunk", 20))},
      1);
  auto doc = from_bytes(pdf_bytes);
  ASSERT_TRUE(doc.ok());
  PageRenderer renderer(raw_options());
  renderer.system_fonts = std::make_shared<const SystemFontDatabase>(build_font_database({dir_}));
  // Not on the damage list: a stand-in face changes the image, not the text;
  // the warning, once a program, is what a user reads.
  testing::CaptureSink sink(LogLevel::kWarn);
  ASSERT_TRUE(render_page(renderer, 0, **doc).ok());
  ASSERT_TRUE(render_page(renderer, 0, **doc).ok());
  EXPECT_EQ(sink.count("embedded font program cannot be drawn; an installed face stands in"), 1);
}

}  // namespace
}  // namespace vostrel::pdf
