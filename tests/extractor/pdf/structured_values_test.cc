/*
 * The tests feed small hand-built inputs to the text decoder, the information-dictionary reader,
 * the outline reader, the heading key and the character spans, and compare results with literals.
 * The PDF cases assemble objects with PdfBuilder, parse the bytes through open() and pass the
 * document to a reader. Outline results are flattened by dump() into one string, so page, title,
 * level and order are checked in a single comparison. The span test at the end needs no PDF:
 * word_at() makes words with known geometry instead.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "extractor/structured_pdf/outline.h"
#include "extractor/structured_pdf/text_values.h"
#include "pdf_builder.h"

namespace vostrel::extractor::structured_pdf {
namespace {

namespace pdf = vostrel::pdf;
using pdf::testing::PdfBuilder;
using namespace std::string_literals;

// Ownership passes to the caller. Tests that write *open(...) inside a call destroy the document
// at the end of that statement, so the result they go on to inspect has to own its data.
std::unique_ptr<pdf::PdfDocument> open(const std::string& bytes) {
  auto doc = pdf::from_bytes(bytes);
  EXPECT_TRUE(doc.ok());
  return std::move(doc).value();
}

// The "text:" prefix keeps decoded text apart from the two other outcomes: a string that itself
// reads "absent" would come out as "text:absent". Whatever is neither a string nor TextAbsent
// counts as rejected.
std::string describe(const TextValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return "text:" + *s;
  return std::holds_alternative<TextAbsent>(v) ? "absent" : "rejected";
}

TEST(DecodeTextBytes, Cases) {
  const struct {
    // Inputs holding NUL bytes need the s suffix or an explicit length, because a plain literal
    // would end at the first NUL. For example, FE FF 00 48 00 is given length 5: after the mark,
    // 00 48 makes H and the lone 00 has no partner.
    std::string bytes;
    std::string want;
  } cases[] = {
      {"\xFE\xFF\x00H\x00i"s, "text:Hi"},
      {"\xFF\xFEH\x00i\x00"s, "text:Hi"},
      {std::string("\xFE\xFF\x00H\x00", 5), "text:H"},  // odd last byte dropped
      {"\xFE\xFF\xD8\x00\x00H"s, "rejected"},            // unpaired surrogate
      {"Hi\xA0", "text:Hi\xE2\x82\xAC"},                // PDFDocEncoding euro
      {"H\xC3\xA9", "text:H\xC3\xA9"},                  // valid UTF-8 stays
      {"a\x84z", "text:a\xE2\x80\x94z"},                // em dash
      {"\x95", "text:\xC5\x81"},                        // L with stroke
      {"\x8D" "q\x8E", "text:\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"\x18", "text:\xCB\x98"},  // breve
      {"a\x7F", "rejected"},
      {"a\xAD", "rejected"},
      {std::string("a\x01", 2), "rejected"},
      {"\xEF\xBB\xBF\xC3\xA9", "text:\xC3\xA9"},
      {"\xEF\xBB\xBF\xC3", "rejected"},
      {std::string("\xFE\xFF\x00H\x00i\x00\x00", 8), "text:Hi"},  // trailing NUL removed
      {std::string("\xFE\xFF\x00H\x00\x00\x00i", 8), "rejected"},  // NUL inside
      {"\xFE\xFF\xFF\xFD", "rejected"},                             // U+FFFD
      {"one\r\ntwo\rthree", "text:one\ntwo\nthree"},
      {" \r\n \n", "absent"},
      {"", "absent"},
      {"  padded\t", "text:padded"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(decode_text_bytes(c.bytes)), c.want) << c.bytes;
}

// One /Title value through the information dictionary (object 3).
TEST(PdfInfoTitle, Cases) {
  const struct {
    // Raw PDF syntax placed after /Title, so a case can be a hex string, a literal string, a name
    // or a reference. In "(PDF \\205 Inc)" the PDF parser sees the octal escape 205, byte 0x85,
    // which decodes to an en dash. Unlike decode_text_bytes, which rejects "a\x7F", a title keeps
    // that byte.
    std::string value;
    std::optional<std::string> want;
  } cases[] = {
      {"<E9>", "\xC3\xA9"},                      // one byte
      {"<FEFF00540069>", "Ti"},
      {"<EFBBBFC3>", std::nullopt},              // bad UTF-8 after the mark
      {"<636166E9>", "caf\xC3\xA9"},             // PDFDocEncoding
      {"<8484>", "\xE2\x80\x94\xE2\x80\x94"},    // em dashes, not C1 controls
      {"(PDF \\205 Inc)", "PDF \xE2\x80\x93 Inc"},
      {"<617F62>", "a\x7F" "b"},                 // undefined in the table: kept
      {"<A035>", "\xE2\x82\xAC" "5"},
      {"(   )", std::nullopt},
      {"/Author", std::nullopt},
      {"5 0 R", std::nullopt},                   // no such object
  };
  for (const auto& c : cases) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.obj(3, "<< /Title " + c.value + " >>");
    const auto m = read_pdf_info_metadata(*open(b.finish("/Root 1 0 R /Info 3 0 R")));
    // A missing metadata result and a result without a title both compare as nullopt, so these
    // cases do not tell the two apart.
    EXPECT_EQ(m ? m->title : std::nullopt, c.want) << c.value;
  }
}

TEST(ReadPdfInfoMetadata, TrailerForms) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // /Author is a name here, not a string: it must be left out without losing the title and date
  // beside it.
  b.obj(3, "<< /Title <FEFF0054006900740065006C> /Author /Name /CreationDate (D:20240102030405+09'00') >>");
  // Blank text counts as absent, so this dictionary has no usable entry at all.
  b.obj(4, "<< /Author (  ) >>");
  b.obj(5, "<< /Title 6 0 R /Author 7 0 R /CreationDate 8 0 R >>");
  b.obj(6, "(Indirect \\205 title)").obj(7, "/NotAString").obj(8, "(D:20200626090510Z)");
  const std::string base = b.bytes();
  // Finishing a copy leaves b as it was, so the same objects can be tried under several trailers.
  auto indirect = open(PdfBuilder(b).finish("/Root 1 0 R /Info 3 0 R"));
  const auto m = read_pdf_info_metadata(*indirect);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->title, "Titel");
  EXPECT_EQ(m->author, std::nullopt);
  // The date comes back as the raw PDF string, with its "D:" prefix and zone, not parsed.
  EXPECT_EQ(m->created, "D:20240102030405+09'00'");
  // Entries that are references to strings are read through them.
  const auto strings = read_pdf_info_metadata(*open(PdfBuilder(b).finish("/Root 1 0 R /Info 5 0 R")));
  ASSERT_TRUE(strings.has_value());
  EXPECT_EQ(strings->title, "Indirect \xE2\x80\x93 title");
  EXPECT_EQ(strings->author, std::nullopt);
  EXPECT_EQ(strings->created, "D:20200626090510Z");
  // No metadata is expected from a dictionary written directly in the trailer, from one whose only
  // entry is blank, from a reference to an object that does not exist, or when no /Info is given.
  EXPECT_FALSE(read_pdf_info_metadata(*open(PdfBuilder(b).finish("/Root 1 0 R /Info << /Title (Direct) >>"))));
  EXPECT_FALSE(read_pdf_info_metadata(*open(PdfBuilder(b).finish("/Root 1 0 R /Info 4 0 R"))));
  EXPECT_FALSE(read_pdf_info_metadata(*open(PdfBuilder(b).finish("/Root 1 0 R /Info 9 0 R"))));
  EXPECT_FALSE(read_pdf_info_metadata(*open(PdfBuilder(b).finish())));
}

TEST(HeadingMatchKey, Cases) {
  // Numbered and plain forms of a heading must give the same key: "2.1 Scope of Work" loses its
  // number, spaces and capitals and meets "Scope of work" at "scopeofwork". Text without a letter
  // gives an empty key.
  const struct {
    std::string text, want;
  } cases[] = {
      {"2.1 Scope of Work", "scopeofwork"},
      {"Scope of work", "scopeofwork"},
      {"1.2.3", ""},
      {"  ", ""},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},   // É lower-cased, Unicode letter kept
      {"\xC2\xA9 Notice", "notice"},               // © is not a letter
      {"3. \xEC\x84\x9C\xEC\x9A\xB8", "\xEC\x84\x9C\xEC\x9A\xB8"},
  };
  for (const auto& c : cases) EXPECT_EQ(heading_match_key(c.text), c.want) << c.text;
}

// Catalog 1 with /Pages 2 holding pages 3, 4, 5 and, from 20 on, the
// outline items given; `catalog_extra` adds entries to the catalog.
std::string outline_pdf(const std::vector<std::pair<std::uint32_t, std::string>>& items,
                        const std::string& catalog_extra = "", std::uint32_t first = 20) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R " + catalog_extra + " >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  // Objects 3, 4 and 5 become page indexes 0, 1 and 2, the numbers the expected strings use.
  for (std::uint32_t p = 3; p <= 5; ++p) b.obj(p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.obj(10, "<< /Type /Outlines /First " + std::to_string(first) + " 0 R >>");
  // Items need not be outline entries: a test can also pass helper objects such as a name tree,
  // provided their numbers do not clash with 1 to 5 or 10.
  for (const auto& [n, body] : items) b.obj(n, body);
  return b.finish();
}

// Pages are looked up in ascending order, so the output does not depend on how the map iterates,
// while entries of one page keep their stored order. An entry titled A at level 1 on the first
// page gives "0:A/1 ", trailing space included. Pages past index 2 are not printed.
std::string dump(const OutlineHeadings& h) {
  std::string out;
  for (std::uint64_t p = 0; p < 3; ++p) {
    auto it = h.find(p);
    if (it == h.end()) continue;
    for (const auto& e : it->second) out += std::to_string(p) + ":" + e.title + "/" + std::to_string(e.level) + " ";
  }
  return out;
}

// The default budget is far above the size of the outlines used here, so it matters only to a test
// that passes its own.
std::string headings(const std::string& bytes, std::uint64_t max_blocks = 100000) {
  auto doc = open(bytes);
  return dump(read_pdf_outline(*doc, max_blocks));
}

TEST(ReadPdfOutline, DestinationForms) {
  // Intro is defined twice, as page object 4 here and as 5 in the name tree, so the expected index
  // 1 shows which one is used.
  const std::string names = "/Dests << /Intro [4 0 R /Fit] >> /Names << /Dests 30 0 R >>";
  const std::string tree = "<< /Names [(Intro) [5 0 R /Fit] (Tail) [5 0 R /Fit] (Wrapped) 31 0 R] >>";
  const std::string out = headings(outline_pdf(
      {
          {20, "<< /Title (Direct) /Dest [3 0 R /XYZ 0 0 0] /Next 21 0 R >>"},
          {21, "<< /Title (Named) /Dest /Intro /Next 22 0 R >>"},           // Dests dictionary wins
          {22, "<< /Title (Tree) /Dest (Tail) /Next 23 0 R >>"},
          {23, "<< /Title (Action) /A << /S /GoTo /D [4 0 R /Fit] >> /Next 24 0 R >>"},
          {24, "<< /Title (DestFirst) /Dest 99 0 R /A << /S /GoTo /D [4 0 R /Fit] >> /Next 25 0 R >>"},
          {25, "<< /Title (Uri) /A << /S /URI /URI (http://x) >> /Next 26 0 R >>"},
          {26, "<< /Title (Remote) /A << /S /GoToR /D [0 /Fit] >> /Next 27 0 R >>"},
          {27, "<< /Title (PageNumber) /Dest [1 /Fit] /Next 28 0 R >>"},
          {28, "<< /Title (Wrapped) /Dest (Wrapped) /Next 29 0 R >>"},
          {29, "<< /Title <FEFF00DC0062> /Dest [3 0 R /Fit] /Next 32 0 R >>"},
          {30, tree},
          {31, "<< /D [4 0 R /Fit] >>"},
          {32, "<< /Title (   ) /Dest [3 0 R /Fit] >>"},
      },
      names));
  // Entries without a usable page leave no heading, yet the walk goes on to their siblings.
  // DestFirst is missing because its broken /Dest is not replaced by its valid action; Uri,
  // Remote, PageNumber and the blank title are missing too. Wrapped reaches page object 4 through
  // the /D entry of a dictionary.
  EXPECT_EQ(out, "0:Direct/1 0:\xC3\x9C" "b/1 1:Named/1 1:Action/1 1:Wrapped/1 2:Tree/1 ");
}

TEST(ReadPdfOutline, LoopsLevelsAndBudget) {
  // Entry 22 points back to 20: each is read once.
  EXPECT_EQ(headings(outline_pdf({{20, "<< /Title (A) /Dest [3 0 R] /Next 21 0 R >>"},
                                  {21, "<< /Title (B) /Dest [3 0 R] /Next 22 0 R >>"},
                                  {22, "<< /Title (C) /Dest [3 0 R] /Next 20 0 R >>"}})),
            "0:A/1 0:B/1 0:C/1 ");
  // A chain of 34 nested items: levels cap at 6, the 33rd level is not read.
  std::vector<std::pair<std::uint32_t, std::string>> nested;
  // Item 20 + i is titled L(i + 1) and sits at depth i + 1, so a title gives its true depth. L7 is
  // thus expected at level 6, and the last item, i = 33, has no child.
  for (std::uint32_t i = 0; i < 34; ++i) {
    nested.push_back({20 + i, "<< /Title (L" + std::to_string(i + 1) + ") /Dest [4 0 R] " +
                                  (i < 33 ? "/First " + std::to_string(21 + i) + " 0 R" : "") + " >>"});
  }
  const std::string deep = headings(outline_pdf(nested));
  EXPECT_NE(deep.find("1:L7/6 "), std::string::npos);
  EXPECT_NE(deep.find("1:L32/6 "), std::string::npos);
  EXPECT_EQ(deep.find("L33"), std::string::npos);
  // Children come before siblings, in document order.
  EXPECT_EQ(headings(outline_pdf({{20, "<< /Title (P) /Dest [3 0 R] /First 21 0 R /Next 22 0 R >>"},
                                  {21, "<< /Title (C) /Dest [3 0 R] >>"},
                                  {22, "<< /Title (S) /Dest [3 0 R] >>"}})),
            "0:P/1 0:C/2 0:S/1 ");
  // 50 entries, a budget of 10: the first 10 read.
  std::vector<std::pair<std::uint32_t, std::string>> many;
  for (std::uint32_t i = 0; i < 50; ++i) {
    many.push_back({20 + i, "<< /Title (E" + std::to_string(i) + ") /Dest [5 0 R] " +
                                (i < 49 ? "/Next " + std::to_string(21 + i) + " 0 R" : "") + " >>"});
  }
  // The items are siblings, so the cut after E9 comes from the budget and not from the depth
  // limit.
  EXPECT_EQ(headings(outline_pdf(many), 10), "2:E0/1 2:E1/1 2:E2/1 2:E3/1 2:E4/1 2:E5/1 2:E6/1 2:E7/1 2:E8/1 2:E9/1 ");
}

// Pages are numbered in document order; a subtree met again is not counted
// twice, so later pages keep their numbers.
TEST(ReadPdfOutline, PagesInDocumentOrderAcrossACycle) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
  // Walking the tree gives 4, 5, 3, hence indexes 0, 1, 2, which differs from the order of object
  // numbers. Following the second reference to 2 would number page 3 before page 5.
  b.obj(2, "<< /Type /Pages /Kids [6 0 R 3 0 R] /Count 3 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
  b.obj(6, "<< /Type /Pages /Kids [4 0 R 2 0 R 5 0 R] /Count 2 >>");  // 2 again: a cycle
  b.obj(4, "<< /Type /Page /Parent 6 0 R >>");
  b.obj(5, "<< /Type /Page /Parent 6 0 R >>");
  b.obj(10, "<< /Type /Outlines /First 20 0 R >>");
  b.obj(20, "<< /Title (Three) /Dest [3 0 R /Fit] /Next 21 0 R >>");
  b.obj(21, "<< /Title (Four) /Dest [4 0 R /Fit] /Next 22 0 R >>");
  b.obj(22, "<< /Title (Five) /Dest [5 0 R /Fit] /Next 23 0 R >>");
  b.obj(23, "<< /Title (Pages) /Dest [6 0 R /Fit] /Next 24 0 R >>");  // a tree node, no page
  b.obj(24, "<< /Title 25 0 R /Dest [3 0 R /Fit] >>");               // a title by reference
  b.obj(25, "(Again)");
  // Three and Again share a page and keep outline order. The entry pointing at node 6 yields
  // nothing.
  EXPECT_EQ(headings(b.finish()), "0:Four/1 1:Five/1 2:Three/1 2:Again/1 ");
}

}  // namespace
}  // namespace vostrel::extractor::structured_pdf

namespace vostrel::extractor::structured_pdf {
namespace {

namespace pdf = vostrel::pdf;

// A word of one-unit-wide characters from x, on baseline y.
pdf::TextBlock word_at(const std::u32string& text, float x, float y = 100) {
  // The text must not be empty, since the box is taken from the first character. "ab" at x = 10
  // has characters at 10 and 11 and ends at 12.
  pdf::TextBlock w;
  for (char32_t c : text) {
    pdf::TextChar& ch = w.chars.emplace_back();
    ch.character = c;
    ch.bbox = pdf::Rect{x, y, 1, 10};
    ch.font_size = 10;
    x += 1;
  }
  // The loop has moved x past the word by now, so the left edge is read back from the first
  // character.
  w.bbox = pdf::Rect{w.chars.front().bbox.x, y, static_cast<float>(text.size()), 10};
  return w;
}

TEST(CharSpans, AGapPieceStandsBetweenTheWordsOfALine) {
  const struct {
    std::vector<pdf::TextBlock> words;
    // The gap runs from the right edge of the left word to the left edge of the other. "ab" ends
    // at 12 and "c" starts at 13.5, giving {12, 1.5}; with "c" at 10 and "ab" at 20 it is {11, 9}.
    // Overlapping words still get a piece, of width zero, but a NaN position gives none.
    std::vector<std::array<float, 2>> gaps;  // x and width of each " " piece
  } cases[] = {
      {{word_at(U"ab", 10), word_at(U"c", 13.5f)}, {{12, 1.5f}}},
      {{word_at(U"ab", 20), word_at(U"c", 10)}, {{11, 9}}},       // right to left
      {{word_at(U"ab", 10), word_at(U"c", 11.5f)}, {{11.5f, 0}}},  // overlapping words
      {{word_at(U"ab", 10), word_at(U"c", std::nanf(""))}, {}},
      {{word_at(U"abc", 10)}, {}},
  };
  for (const auto& c : cases) {
    std::vector<pdf::TextLine> lines(1);
    lines[0].words = c.words;
    std::vector<std::array<float, 2>> gaps;
    std::size_t visible = 0;
    for (const pdf::TextSpan& s : char_spans(lines)) {
      // No word in the table contains a space, so a " " span can only be a gap piece.
      if (s.text == " ") {
        gaps.push_back({s.bbox.x, s.bbox.width});
        EXPECT_EQ(s.bbox.y, 100);
        EXPECT_EQ(s.font_size, 10);
      } else {
        ++visible;
      }
    }
    // Exact float comparison works because the coordinates are whole or half units, which floats
    // hold exactly.
    EXPECT_EQ(gaps, c.gaps);
    // The words of a case add up to three characters, so this also shows that the character at the
    // NaN position is not dropped.
    EXPECT_EQ(visible, 3u);
  }
  // Lines do not share a gap piece: the last word of one and the first of
  // the next stand apart by a line, not a space.
  std::vector<pdf::TextLine> two(2);
  two[0].words = {word_at(U"a", 10)};
  two[1].words = {word_at(U"b", 10, 80)};
  // One span per character and nothing between them; a gap piece would make three.
  EXPECT_EQ(char_spans(two).size(), 2u);
}

}  // namespace
}  // namespace vostrel::extractor::structured_pdf
