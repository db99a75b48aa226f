#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "extractor/pdf_preflight.h"
#include "extractor/pdf_preflight_internal.h"
#include "pdf_builder.h"
#include "support/testdata.h"

namespace vostrel::extractor::preflight {
namespace {

using pdf::testing::zlib_compress;

using pdf::testing::PdfBuilder;
using Kind = PdfToken::Kind;

constexpr uint64_t kCeiling = 268435456;
constexpr uint64_t kBlocks = 100000;

std::string stream(std::string_view dict_entries, std::string_view data, bool flate = true) {
  const std::string body = flate ? zlib_compress(data) : std::string(data);
  return "<< /Length " + std::to_string(body.size()) + (flate ? " /Filter /FlateDecode " : " ") +
         std::string(dict_entries) + " >>\nstream\n" + body + "\nendstream";
}

// Catalog 1, pages 2, one page 3 with `resources` drawing content 4; the
// caller adds objects from 10 on.
PdfBuilder one_page(std::string_view content, std::string_view resources = "<< >>") {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + std::string(resources) +
               " /Contents 4 0 R >>");
  b.obj(4, stream("", content));
  return b;
}

std::string verdict(std::string_view bytes, uint64_t ceiling = kCeiling, uint64_t blocks = kBlocks) {
  DocResult<void> r = preflight_pdf(bytes, ceiling, blocks);
  return r.ok() ? "pass" : r.error().to_string();
}

const std::string kLimit = "size_limit_exceeded";
// A refusal names the limit and where it was passed.
std::string limit(std::string_view detail) { return kLimit + ": " + std::string(detail); }
const std::string kObjectStreams = limit("max_expanded_bytes, object streams");

// ---- lexer ----

std::vector<std::string> describe_tokens(std::string_view bytes) {
  std::vector<std::string> out;
  PdfCursor c{bytes, 0};
  while (std::optional<PdfToken> t = next_pdf_token(c)) {
    switch (t->kind) {
      case Kind::kName: out.push_back("N:" + t->name); break;
      case Kind::kNumber: out.push_back("#" + std::to_string(t->number)); break;
      case Kind::kKeyword: out.push_back("K:" + std::string(t->text)); break;
      case Kind::kHexString: out.push_back("H:" + std::string(t->text)); break;
      case Kind::kLiteralString: out.push_back("S"); break;
      case Kind::kArrayStart: out.push_back("["); break;
      case Kind::kArrayEnd: out.push_back("]"); break;
      case Kind::kDictStart: out.push_back("<<"); break;
      case Kind::kDictEnd: out.push_back(">>"); break;
      case Kind::kDelimiter: out.push_back("D"); break;
    }
  }
  return out;
}

TEST(PdfPreflightLexer, TokenKinds) {
  struct Case {
    std::string input;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"/Name /A#41B /a#4 /", {"N:Name", "N:AAB", "N:a#4", "N:"}},
      {"12 -3.5 +.5 5. 1e3 1.2.3", {"#12.000000", "#-3.500000", "#0.500000", "#5.000000", "K:1e3", "K:1.2.3"}},
      {"<0041> <<>> <zz", {"H:0041", "<<", ">>", "H:zz"}},
      {"(a (b) \\) c) Tj", {"S", "K:Tj"}},
      {"[ ] { } ) >", {"[", "]", "D", "D", "D", "D"}},
      {"% comment\r5Tf%x\nq", {"K:5Tf", "K:q"}},
      {std::string("\0\t\n\f\r  BT", 9), {"K:BT"}},
      {"(unclosed", {"S"}},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_tokens(c.input), c.tokens) << c.input;
}

// Numbers of up to 15 digits take a shorter road than longer ones; both
// must give the correctly rounded double, bit for bit.
TEST(PdfPreflightLexer, NumbersRoundAsTheFullConversion) {
  const char* const cases[] = {"0.1",   "-0",   "-0.0",  ".5",   "5.",    "-.25",  "0.3",     "612",
                               "792.0", "1.15", "0.001", "9.95", "-17.3", "2.675", "1e0abc"};
  const char* const long_cases[] = {"123456789012345", "0.123456789012345", "1234567890123456", "3.14159265358979323",
                                    "000000000000000001.5", "99999999999999999999"};
  auto check = [](std::string_view text) {
    PdfCursor c{text, 0};
    const std::optional<PdfToken> t = next_pdf_token(c);
    ASSERT_TRUE(t.has_value()) << text;
    if (text.find_first_not_of("+-.0123456789") != std::string_view::npos) {
      EXPECT_EQ(t->kind, Kind::kKeyword) << text;
      return;
    }
    ASSERT_EQ(t->kind, Kind::kNumber) << text;
    const std::string body(text.substr(text[0] == '-' || text[0] == '+' ? 1 : 0));
    double want = std::strtod(body.c_str(), nullptr);
    if (text[0] == '-') want = -want;
    EXPECT_EQ(std::bit_cast<uint64_t>(t->number), std::bit_cast<uint64_t>(want)) << text;
  };
  for (const char* text : cases) check(text);
  for (const char* text : long_cases) check(text);
}

TEST(PdfPreflightLexer, InlineImageSkip) {
  struct Case {
    std::string bytes;
    size_t from;
    size_t to;
  };
  const Case cases[] = {
      {"ID xyEI EI Q", 2, 10},   // "yEI" is no end: no white space before it
      {"ID EI", 2, 5},           // the end of the bytes ends it
      {"ID EIx EI/", 2, 9},      // followed by a delimiter
      {"ID abc", 2, 6},          // none: to the end
      {"EI", 0, 2},              // the search starts one byte on, so "EI" at 0 is passed over
  };
  for (const Case& c : cases) {
    PdfCursor cur{c.bytes, c.from};
    skip_past_inline_image(cur);
    EXPECT_EQ(cur.pos, c.to) << c.bytes;
  }
}

TEST(PdfPreflightLexer, LooksLikeContent) {
  struct Case {
    std::string bytes;
    bool content;
  };
  const Case cases[] = {
      {"q 1 0 0 1 0 0 cm", true},
      {"/Im1 Do", true},
      {"1 2 3 true null false [1] <<>> (x)", false},  // only operands: the end answers false
      {"BT /F1 12 Tf (x) Tj ET q", true},
      {"trueq", true},
      {"0.5gq", false},  // "gq" is one run
      {"BI /W 1 ID \x01\x02 EI q", true},
      {"\x89PNG q", false},
      {") q", false},
      {"", false},
      {"BI /W 4 ID q Q q EI 0 0 m", false},  // an inline image's data is no content
      {"% q Do\n1 0 0 1 0 0 cm /Im0 Do", true},
      {"\xFF\xFF\xFF\xFFq Do", false},  // samples: a word of no operator or number
      {"0.5\xFFq Do", false},
      {"tru\xFF q", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looks_like_content(c.bytes), c.content) << c.bytes;
    // Any prefix answers as the whole does, or not at all.
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      const std::optional<bool> v = content_verdict(std::string_view(c.bytes).substr(0, n), false);
      if (v) {
        EXPECT_EQ(*v, c.content) << c.bytes << " cut at " << n;
      }
    }
  }
  EXPECT_EQ(content_verdict("q", false), std::nullopt);  // "q" may go on as "qx"
  EXPECT_EQ(content_verdict("q ", false), std::optional<bool>(true));
  EXPECT_EQ(content_verdict("(open", false), std::nullopt);
  EXPECT_EQ(content_verdict(") q", false), std::optional<bool>(false));
  // A prefix that is all one word of samples answers at once; one that
  // starts like a number or an operator may still go on into either.
  EXPECT_EQ(content_verdict(std::string(65536, '\xFF'), false), std::optional<bool>(false));
  EXPECT_EQ(content_verdict("0.5\xFF", false), std::nullopt);
  EXPECT_EQ(content_verdict("q\xFF", false), std::nullopt);
}

// ---- raw header scan ----

TEST(PdfPreflightScan, ObjectHeaders) {
  struct Case {
    std::string name;
    std::string bytes;
    bool refused;
  };
  const Case cases[] = {
      {"obj at offset 0", "obj << /Type /XRef >>", false},
      {"preceded by a letter", "1 0 xobj << /Type /XRef >>", false},
      {"followed by a letter", "1 0 objx << /Type /XRef >>", false},
      {"preceded by a digit, directly <<", "1 0obj<< /Type /XRef >>", true},
      {"xref stream W 0 0 0", "1 0 obj << /Type /XRef /W [0 0 0] >>", true},
      {"xref stream W 1 9 1", "1 0 obj << /Type /XRef /W [1 9 1] >>", true},
      {"xref stream W -1 2 1", "1 0 obj << /Type /XRef /W [-1 2 1] >>", true},
      {"xref stream without W", "1 0 obj << /Type /XRef /Size 3 >>", true},
      {"xref stream W 1 2 1 99", "1 0 obj << /Type /XRef /W [1 2 1 99] >>", false},
      {"Size and W without Type XRef", "1 0 obj << /Size 3 /W [1 9 1] >>", true},
      {"W without Size or Type", "1 0 obj << /W [1 9 1] >>", false},
      {"XRef below depth 1", "1 0 obj << /A << /Type /XRef >> >>", false},
      {"row 4194304 x 4 x 8", "1 0 obj << /Type /XRef /W [1 2 1] /DecodeParms << /Columns 4194304 /Colors 4 >> >>",
       false},
      {"row 4194305 x 4 x 8", "1 0 obj << /Type /XRef /W [1 2 1] /DecodeParms << /Columns 4194305 /Colors 4 >> >>",
       true},
      {"row 4294967295 x 4", "1 0 obj << /Type /XRef /W [1 2 1] /DecodeParms << /Columns 4294967295 /Colors 4 >> >>",
       true},
      {"Columns -5 counts as 1, BPC 0 as 8",
       "1 0 obj << /Type /XRef /W [1 2 1] /DecodeParms << /Columns -5 /BitsPerComponent 0 /Colors 16777217 >> >>",
       true},
      {"header read to stream keyword", "1 0 obj << /Type /XRef /W [1 2 1] stream /W [9 9 9]", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan_object_headers(c.bytes).has_value(), c.refused) << c.name;
  }
}

TEST(PdfPreflightScan, BudgetBoundsHeadersInsideOneDictionary) {
  // Every "obj" inside the unclosed dictionary starts a header that runs to
  // the end of the bytes: the re-reads pass four times the length.
  std::string bytes = "1 0 obj << /A [";
  for (int i = 0; i < 200; ++i) bytes += " 0 obj <<";
  const std::optional<DocumentError> refused = scan_object_headers(bytes);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->to_string().rfind("size_limit_exceeded: header_scan_budget, offset ", 0), 0u)
      << refused->to_string();
  std::string few = "1 0 obj << /A [ 0 obj << 0 obj <<";
  EXPECT_FALSE(scan_object_headers(few).has_value());
}

TEST(PdfPreflightRows, RowRule) {
  struct Case {
    std::optional<double> columns, colors, bpc;
    bool too_wide;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {4194304, 4, 8, false},
      {4194305, 4, 8, true},
      {4294967295.0, 4, std::nullopt, true},
      {1e300, 1, 1, true},          // capped, then 4294967295 x 8 bits is too wide
      {-5, 1, 0, false},            // defaults: 1 x 1 x 8
      {nan, nan, nan, false},
      {16777217, std::nullopt, std::nullopt, true},
      {16777216.9, std::nullopt, std::nullopt, false},  // truncated: 16 MiB of bytes exactly
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pdf::predictor_row_too_wide(c.columns, c.colors, c.bpc), c.too_wide)
        << (c.columns ? *c.columns : -1) << " " << (c.colors ? *c.colors : -1);
  }
}

// ---- load outcome ----

TEST(PdfPreflightLoad, Outcomes) {
  using Next = LoadDecision::Next;
  struct Case {
    std::string name;
    bool exceeded;
    LoadResult guarded;
    std::optional<LoadResult> plain;  // nothing: must not run
    Next next;
    std::string error;
  };
  const Case cases[] = {
      {"loaded", false, LoadResult::kLoaded, std::nullopt, Next::kMeasure, ""},
      {"allowance exceeded though loaded", true, LoadResult::kLoaded, std::nullopt, Next::kRefuse, kObjectStreams},
      {"guarded limit failure", false, LoadResult::kOverCeiling, std::nullopt, Next::kRefuse, kObjectStreams},
      {"both unreadable", false, LoadResult::kUnreadable, LoadResult::kUnreadable, Next::kPass, ""},
      {"only the plain load reads it", false, LoadResult::kUnreadable, LoadResult::kLoaded, Next::kRefuse,
       "native_parser_error: pdf_unmeasurable"},
      {"plain load over the ceiling", false, LoadResult::kUnreadable, LoadResult::kOverCeiling, Next::kRefuse,
       kObjectStreams},
  };
  for (const Case& c : cases) {
    bool ran = false;
    const LoadDecision d = decide_load(c.exceeded, c.guarded, [&] {
      ran = true;
      return c.plain.value_or(LoadResult::kUnreadable);
    });
    EXPECT_EQ(d.next, c.next) << c.name;
    EXPECT_EQ(ran, c.plain.has_value()) << c.name;
    if (d.next == Next::kRefuse) {
      EXPECT_EQ(d.error.to_string(), c.error) << c.name;
    }
  }
}

TEST(PdfPreflightLoad, UnreadableFilePasses) {
  // Neither load reads it: the engine's own limits decide later.
  EXPECT_EQ(verdict("%PDF-1.7\nno objects here\n"), "pass");
  EXPECT_EQ(verdict(""), "pass");
}

// ---- whole documents ----

TEST(PdfPreflight, ObjectStreamOverAllowanceRefusesThoughTheLoadSucceeds) {
  PdfBuilder b = one_page("BT ET");
  const std::string member = "<< /Kind /Member >>";
  const std::string data = "20 0 " + member + std::string(4096, ' ');
  b.obj(10, stream("/Type /ObjStm /N 1 /First 5", data));
  const std::string file = b.finish();
  EXPECT_EQ(verdict(file, 4000), limit("max_expanded_bytes, object 10 0"));
  EXPECT_EQ(verdict(file, 8192), "pass");
}

TEST(PdfPreflight, StreamThatDoesNotDecodeIsMeasuredByItsStoredLength) {
  // A broken Flate content stream: stored bytes stand in, 300 draws of the
  // 1 KiB stored image then stay under 256 ceilings.
  PdfBuilder b = one_page("");
  b.obj(4, "<< /Length 9 /Filter /FlateDecode >>\nstream\nnot zlib!\nendstream");
  b.obj(10, stream("/Subtype /Image", std::string(1024, 'x'), false));
  EXPECT_EQ(verdict(b.finish()), "pass");
}

std::string image_draws(int draws) {
  std::string content;
  for (int i = 0; i < draws; ++i) content += "/Im1 Do\n";
  PdfBuilder b = one_page(content, "<< /XObject << /Im1 10 0 R >> >>");
  b.obj(10, stream("/Type /XObject /Subtype /Image /Width 1024 /Height 1024 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 8",
                   std::string(1 << 20, '\x7f')));
  return b.finish();
}

TEST(PdfPreflight, PageTotalAgainst256Ceilings) {
  // 1 MiB ceiling, 1 MiB image: 300 draws pass 256 MiB, 200 do not.
  EXPECT_EQ(verdict(image_draws(300), 1 << 20), limit("page_total_ceilings, page-1"));
  EXPECT_EQ(verdict(image_draws(200), 1 << 20), "pass");
}

TEST(PdfPreflight, ShortStreamsDecodedOnlyWhenDrawnMeasureAsBefore) {
  // 4 MiB ceiling: a 1 MiB image drawn 1,100 times passes 256 ceilings; a
  // stream of content drawn once holds 1,100 saved states, unless its first
  // byte shows it is not content. All of them compress far below the
  // ceiling's share, so the inventory leaves them to the drawing.
  auto drawing = [](int draws, std::string_view dict, const std::string& data) {
    std::string content;
    for (int i = 0; i < draws; ++i) content += "/X Do\n";
    PdfBuilder b = one_page(content, "<< /XObject << /X 10 0 R >> >>");
    b.obj(10, stream(dict, data));
    return b.finish();
  };
  const std::string image = "/Subtype /Image /Width 1024 /Height 1024 /ColorSpace /DeviceGray /BitsPerComponent 8";
  std::string states;
  for (int i = 0; i < 1100; ++i) states += "q ";
  struct Case {
    std::string file;
    std::string verdict;
  } cases[] = {
      {drawing(1100, image, std::string(1 << 20, '\0')), limit("page_total_ceilings, page-1")},
      {drawing(1000, image, std::string(1 << 20, '\0')), "pass"},
      {drawing(1, "", states), limit("max_expanded_bytes, page-1 saved graphics states")},
      {drawing(1, "", "\x80 " + states), "pass"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verdict(c.file, 4 << 20), c.verdict) << c.verdict;
    bool exceeded = false;
    auto loaded = guarded_load(c.file, 4 << 20, exceeded);
    ASSERT_TRUE(std::holds_alternative<pdf::WholeDocument>(loaded));
    auto inventory = take_inventory(std::get<pdf::WholeDocument>(loaded), 4 << 20);
    ASSERT_TRUE(inventory.ok());
    EXPECT_TRUE(inventory->undecoded.count(ObjectRef{10, 0})) << c.verdict;
  }
}

TEST(PdfPreflight, DrawsOfTheSmallImageBesideABigOneStayUnder256Ceilings) {
  // 4 MiB ceiling: 1,100 draws of the 1 MiB image pass 256 ceilings, as
  // many of the 16-byte one beside it do not.
  auto drawing = [](std::string_view name) {
    std::string content;
    for (int i = 0; i < 1100; ++i) content += "/" + std::string(name) + " Do\n";
    PdfBuilder b = one_page(content, "<< /XObject << /Big 10 0 R /Small 11 0 R >> >>");
    b.obj(10, stream("/Subtype /Image", std::string(1 << 20, '\0')));
    b.obj(11, stream("/Subtype /Image", std::string(16, '\0')));
    return b.finish();
  };
  EXPECT_EQ(verdict(drawing("Big"), 4 << 20), limit("page_total_ceilings, page-1"));
  EXPECT_EQ(verdict(drawing("Small"), 4 << 20), "pass");
}

TEST(PdfPreflight, FormsThatDrawNothingMeasureAsWhenScanned) {
  // 4 MiB ceiling, so 1,024 saved states of 4 KiB each fill it.
  auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  auto drawing = [](const std::string& page, const std::string& form) {
    PdfBuilder b = one_page(page, "<< /XObject << /F 10 0 R >> >>");
    b.obj(10, stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", form));
    return b.finish();
  };
  struct Case {
    std::string page, form, verdict;
  } cases[] = {
      {repeat("/F Do\n", 1100), std::string(1 << 20, ' '), limit("page_total_ceilings, page-1")},
      {repeat("/F Do\n", 1000), std::string(1 << 20, ' '), "pass"},
      {repeat("q ", 600) + "/F Do", repeat("q ", 600), limit("max_expanded_bytes, page-1 saved graphics states")},
      {repeat("q ", 300) + "/F Do", repeat("q ", 300), "pass"},
      // Many "q" bytes, few of them open at once.
      {repeat("q Q ", 600) + "/F Do", repeat("q Q ", 600), "pass"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(drawing(c.page, c.form), 4 << 20), c.verdict) << c.verdict;
}

TEST(PdfPreflight, ContentStreamsTogetherOverTheCeiling) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R] >>");
  b.obj(4, stream("", std::string(600000, ' ')));
  b.obj(5, stream("", std::string(600000, ' ')));
  const std::string file = b.finish();
  EXPECT_EQ(verdict(file, 1000000), limit("max_expanded_bytes, page-1"));
  EXPECT_EQ(verdict(file, 1200000), "pass");
}

TEST(PdfPreflight, PageTrees) {
  PdfBuilder loop;
  loop.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  loop.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  loop.obj(3, "<< /Type /Page /Parent 3 0 R >>");
  EXPECT_EQ(verdict(loop.finish()), "native_parser_error: pdf_page_tree_cycle");

  PdfBuilder flat;
  flat.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < 300; ++i) {
    kids += std::to_string(10 + i) + " 0 R ";
    flat.obj(10 + i, "<< /Type /Page /Parent 2 0 R >>");
  }
  flat.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count 300 >>");
  EXPECT_EQ(verdict(flat.finish()), "pass");
}

TEST(PdfPreflight, ParentChainOf256NodesPasses) {
  // Page 10 under a chain of nodes 11.. up to the root: `nodes` in all.
  auto chain = [](int nodes) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages " + std::to_string(10 + nodes - 1) + " 0 R >>");
    b.obj(10, "<< /Type /Page /Parent 11 0 R >>");
    for (int i = 1; i < nodes; ++i) {
      const int n = 10 + i;
      const std::string parent = i + 1 < nodes ? " /Parent " + std::to_string(n + 1) + " 0 R" : "";
      b.obj(n, "<< /Type /Pages /Kids [" + std::to_string(n - 1) + " 0 R] /Count 1" + parent + " >>");
    }
    return b.finish();
  };
  // The page list itself stops at the engine's tree depth; the parent walk
  // is what is measured here, so the tree is only as deep as the chain.
  EXPECT_EQ(verdict(chain(256)), "pass");
  EXPECT_EQ(verdict(chain(257)), "native_parser_error: pdf_page_tree_cycle");
}

TEST(PdfPreflight, PageCountAgainstTheBlockBudget) {
  const std::string file = pdf::testing::make_page_tree_pdf(1001);
  EXPECT_EQ(verdict(file, kCeiling, 1000), limit("max_blocks, 1001 pages"));
  EXPECT_EQ(verdict(file, kCeiling, 1001), "pass");
}

TEST(PdfPreflight, Forms) {
  auto form = [](std::string_view content, std::string_view resources) {
    return stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] " + std::string(resources), content);
  };
  PdfBuilder self = one_page("/F Do", "<< /XObject << /F 10 0 R >> >>");
  self.obj(10, form("/F Do", ""));  // inherits the page's resources, which name itself
  EXPECT_EQ(verdict(self.finish()), "native_parser_error: pdf_form_cycle");

  PdfBuilder through = one_page("/A Do", "<< /XObject << /A 10 0 R >> >>");
  through.obj(10, form("/B Do", "/Resources << /XObject << /B 11 0 R >> >>"));
  through.obj(11, form("/A Do", "/Resources << /XObject << /A 10 0 R >> >>"));
  EXPECT_EQ(verdict(through.finish()), "native_parser_error: pdf_form_cycle");

  PdfBuilder twice = one_page("/A Do /A Do q /A Do Q", "<< /XObject << /A 10 0 R >> >>");
  twice.obj(10, form("0 0 1 1 re f", ""));
  EXPECT_EQ(verdict(twice.finish()), "pass");
}

// ---- measurement tables ----

struct Fixture {
  pdf::WholeDocument doc;
  Inventory inventory;
};

Fixture load(const std::string& file) {
  bool exceeded = false;
  auto loaded = guarded_load(file, kCeiling, exceeded);
  EXPECT_TRUE(std::holds_alternative<pdf::WholeDocument>(loaded));
  Fixture f{std::get<pdf::WholeDocument>(std::move(loaded)), {}};
  auto inv = take_inventory(f.doc, kCeiling);
  EXPECT_TRUE(inv.ok());
  f.inventory = std::move(*inv);
  return f;
}

TEST(PdfPreflightMeasure, PendingNames) {
  PdfBuilder b = one_page("", "<< /XObject << /Im1 10 0 R /Im2 11 0 R >> >>");
  b.obj(10, stream("/Subtype /Image", std::string(1000, 'a'), false));
  b.obj(11, stream("/Subtype /Image", std::string(20000, 'b'), false));
  Fixture f = load(b.finish());
  const pdf::PdfObject* page = f.doc.find({3, 0});
  ASSERT_NE(page, nullptr);
  const Resources res{ObjectRef{3, 0}, page->dict_view()->get("Resources")->dict_view()};
  struct Case {
    std::string content;
    uint64_t bytes;
  };
  const Case cases[] = {
      {"/Im1 Do", 1000},     {"/Im1 /Im2 Do", 1000}, {"/Im1 5 Do", 1000},
      {"5 /Im1 Do", 0},      {"/Im2 Do /Im1 Do", 21000},
      {"/Im1 q Do", 0},      // q consumes the pending name
      {"BI /W 1 ID xx EI /Im1 Do", 1000},
  };
  for (const Case& c : cases) {
    MeasureContext ctx{f.doc, f.inventory.stream_sizes, f.inventory.opaque_streams, kCeiling, {}, {}};
    DocResult<ContentMeasure> m = measure_content(ctx, c.content, res, false);
    ASSERT_TRUE(m.ok()) << c.content;
    EXPECT_EQ(m->xobject_bytes, c.bytes) << c.content;
  }
}

TEST(PdfPreflightMeasure, Nesting) {
  PdfBuilder b = one_page("");
  Fixture f = load(b.finish());
  struct Case {
    std::string content;
    bool stop;
    uint64_t deepest;
  };
  const Case cases[] = {
      {"q q Q q q q Q Q Q", false, 4},
      {"Q Q Q q", false, 1},     // Q at depth 0 changes nothing
      {"q (x) q", true, 2},      // a literal string is passed over...
      {"q ) q", true, 1},        // ...a delimiter stops a non-form stream
      {"q ) q", false, 2},
      {"q \x80 q", true, 1},     // a byte of no kind ends a non-form stream
      {"q \x80 q", false, 2},
  };
  for (const Case& c : cases) {
    MeasureContext ctx{f.doc, f.inventory.stream_sizes, f.inventory.opaque_streams, kCeiling, {}, {}};
    DocResult<ContentMeasure> m = measure_content(ctx, c.content, std::nullopt, c.stop);
    ASSERT_TRUE(m.ok()) << c.content;
    EXPECT_EQ(m->deepest, c.deepest) << c.content;
  }
}

TEST(PdfPreflightMeasure, CmapEstimates) {
  struct Case {
    std::string cmap;
    uint64_t bytes;
  };
  const Case cases[] = {
      {"1 beginbfrange <0000> <FFFF> <0041> endbfrange", 65536 * 50},
      {"1 beginbfrange <0010> <000F> <0041> endbfrange", 0},        // high below low
      {"1 beginbfrange 0 65535 <0041> endbfrange", 0},               // decimal numbers
      {"1 beginbfrange <00> <01> [<0041> <004200>] endbfrange", 48 * 2 + 5},
      {"2 beginbfchar <01> <0041> <02> /A endbfchar", 50 + 48},
      {"1 begincidrange <00> <09> 5 endcidrange", 480},
      {"1 begincidchar <01> 5 endcidchar <01> <02> <03>", 48},       // nothing counts outside a section
      {"<01> <0041> beginbfchar", 0},
      {"1 beginbfchar <01> <0g4> endbfchar", 48 + 1},                // odd digit count rounds up
      {"1 beginbfrange <FFFFFFFFFFFFFFFFFF> <FFFFFFFFFFFFFFFFFFFF> <00> endbfrange", 49},
  };
  for (const Case& c : cases) EXPECT_EQ(estimate_cmap_bytes(c.cmap), c.bytes) << c.cmap;
}

std::string fonts_with_cmap(int fonts) {
  std::string names;
  for (int i = 0; i < fonts; ++i) names += "/F" + std::to_string(i) + " " + std::to_string(20 + i) + " 0 R ";
  PdfBuilder b = one_page("BT ET", "<< /Font << " + names + ">> >>");
  b.obj(10, stream("", "1 beginbfrange\n<0000> <FFFF> <0041>\nendbfrange\n"));
  for (int i = 0; i < fonts; ++i)
    b.obj(20 + i, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 10 0 R >>");
  return b.finish();
}

TEST(PdfPreflightMeasure, SharedCmapCountsOncePerFont) {
  EXPECT_EQ(verdict(fonts_with_cmap(81)), "pass");
  EXPECT_EQ(verdict(fonts_with_cmap(82)), limit("max_expanded_bytes, CMaps to object 10 0"));
}

TEST(PdfPreflightMeasure, StackEstimateWithIccProfile) {
  auto file = [](int depth) {
    std::string content;
    for (int i = 0; i < depth; ++i) content += "q ";
    for (int i = 0; i < depth; ++i) content += "Q ";
    PdfBuilder b = one_page(content, "<< /ColorSpace << /C [/ICCBased 10 0 R] >> >>");
    b.obj(10, stream("/N 3", std::string(2 << 20, '\x01')));
    return b.finish();
  };
  EXPECT_EQ(verdict(file(70)), limit("max_expanded_bytes, page-1 saved graphics states"));
  EXPECT_EQ(verdict(file(60)), "pass");
  // The nesting, not the letters, decides: a "q" in text or in a longer
  // operator adds no level.
  auto with_text = [](int depth, const std::string& extra) {
    std::string content = extra;
    for (int i = 0; i < depth; ++i) content += "q ";
    for (int i = 0; i < depth; ++i) content += "Q ";
    PdfBuilder b = one_page(content, "<< /ColorSpace << /C [/ICCBased 10 0 R] >> >>");
    b.obj(10, stream("/N 3", std::string(2 << 20, '\x01')));
    return b.finish();
  };
  const std::string letters = "BT (" + std::string(100, 'q') + ") Tj ET qqq Q ";
  EXPECT_EQ(verdict(with_text(60, letters)), "pass");
  EXPECT_EQ(verdict(with_text(70, letters)), limit("max_expanded_bytes, page-1 saved graphics states"));
}

// ---- encrypted files with object streams ----

TEST(PdfPreflightEncryption, ObjectStreamsAreDecryptedBeforeTheyExpand) {
  const std::filesystem::path dir = testing::fixtures_dir() / "extractor" / "pdf";
  struct Case {
    const char* file;
    bool expands;
  };
  const Case cases[] = {
      {"libreoffice_export.pdf", true},
      {"libreoffice_export_aes256.pdf", true},
      {"libreoffice_export_rc4_40.pdf", true},
      // No usable key: the object streams stay as stored, and the file is
      // left for the engine rather than refused as too large.
      {"libreoffice_export_user_password.pdf", false},
  };
  for (const Case& c : cases) {
    const std::string bytes = testing::read_file(dir / c.file);
    bool exceeded = false;
    auto loaded = guarded_load(bytes, kCeiling, exceeded);
    ASSERT_TRUE(std::holds_alternative<pdf::WholeDocument>(loaded)) << c.file;
    const pdf::WholeDocument& doc = std::get<pdf::WholeDocument>(loaded);
    EXPECT_FALSE(exceeded) << c.file;
    EXPECT_EQ(doc.unexpanded_object_streams().empty(), c.expands) << c.file;
    EXPECT_EQ(doc.pages().size(), c.expands ? 2u : 0u) << c.file;
    EXPECT_EQ(verdict(bytes), "pass") << c.file;
  }
}

// ---- shared documents ----

// The shared files written to attack readers, with what the preflight
// makes of them; every other shared PDF must pass.
const std::map<std::string, std::string> kHostileSharedPdfs = {
    // Two forms that draw each other.
    {"pdfjs/pdfs__issue19800.pdf", "native_parser_error: pdf_form_cycle"},
    {"pdfminer/contrib__issue-1113-evil-xobjects.pdf", "native_parser_error: pdf_form_cycle"},
    // A cross-reference stream /W of 166666666666666666666666666 bytes.
    {"pdfjs/pdfs__REDHAT-1531897-0.pdf", limit("xref_field_widths, offset 121")},
    // Cross-reference streams with /W [0 0 0].
    {"qpdf/qtest__qpdf__issue-141a.pdf", limit("xref_field_widths, offset 7")},
    {"qpdf/qtest__qpdf__issue-141b.pdf", limit("xref_field_widths, offset 11")},
    // Predictor rows of 9.9e18 columns and of 536870913 colours.
    {"qpdf/qtest__qpdf__issue-150.pdf", limit("max_predictor_row_bits, offset 8")},
    {"qpdf/qtest__qpdf__issue-1688a.pdf", limit("max_predictor_row_bits, object 4 0")},
    {"qpdf/qtest__qpdf__issue-1688b.pdf", limit("max_predictor_row_bits, object 4 0")},
};

TEST(PdfPreflightCorpus, NoSharedPdfIsRefusedButTheHostileOnes) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  const std::filesystem::path root = testing::shared_testdata_dir() / "pdf";
  size_t seen = 0, hostile = 0;
  for (const auto& path : testing::files_under(root)) {
    if (path.extension() != ".pdf") continue;
    ++seen;
    const std::string name = std::filesystem::relative(path, root).generic_string();
    auto it = kHostileSharedPdfs.find(name);
    hostile += it != kHostileSharedPdfs.end();
    EXPECT_EQ(verdict(testing::read_file(path)), it == kHostileSharedPdfs.end() ? "pass" : it->second) << name;
  }
  EXPECT_GT(seen, 0u);
  EXPECT_EQ(hostile, kHostileSharedPdfs.size());
}

}  // namespace
}  // namespace vostrel::extractor::preflight
