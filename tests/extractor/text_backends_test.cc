/*
 * These tests pin down how raw bytes become text and how the text back-ends present it. Bytes
 * first pass decode_text_bytes, which refuses binary or malformed input and flags U+FFFD; the
 * back-ends then place the decoded text in the plain text and markdown slots. The same damaged
 * text is also sent through engine::extract_document, to show that the flag survives the whole
 * path. The registry tests fix the order of the back-ends and the formats that each answers to.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/driver.h"
#include "extractor/code_extractor.h"
#include "extractor/registry.h"
#include "extractor/text_decode.h"
#include "extractor/txt_extractor.h"

namespace vostrel::extractor {
namespace {

using namespace std::string_literals;
using Kind = DocumentError::Kind;

// The rows show which refusal wins when several apply. Control bytes are weighed before malformed
// UTF-8 is reported, and a share of controls above 0.3 makes the input binary. A lone byte order
// mark is not empty input: it decodes to an empty text.
TEST(DecodeTextBytes, Gate) {
  struct Case {
    std::string bytes;
    std::string want;  // the text, or the error's display text after "!"
  };
  // Rows with zero bytes need the s suffix, since a plain literal would end at its first zero. In
  // the row ending in 0xFF after a zero byte, controls are just 1 of 4 bytes, below 0.3, yet the
  // answer is binary and not invalid_utf8.
  const Case cases[] = {
      {"", "!empty_or_binary"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBFhello", "hello"},
      {"\xEF\xBB", "!native_parser_error: invalid_utf8"},
      {"caf\xE9", "!native_parser_error: invalid_utf8"},
      {"h\0i\xFF"s, "!empty_or_binary"},
      {"h\0\0\0"s + "i", "!empty_or_binary"},  // valid UTF-8, 3 of 5 are controls
      {"abcdefg\x01\x02\x03", "abcdefg\x01\x02\x03"},   // exactly 0.3 passes
      {"abcdef\x01\x02\x03\x04", "!empty_or_binary"},   // 0.4
      {"ab\fcd\xFF", "!native_parser_error: invalid_utf8"},  // form feed is no control byte here
      {"a\f\f\f", "!empty_or_binary"},                      // but is one in UTF-8 text
      {"bad \xEF\xBF\xBD mark", "bad \xEF\xBF\xBD mark"},  // kept, flagged (below)
      {"\xFF\xFEh\0i\0"s, "!empty_or_binary"},  // UTF-16
  };
  for (const Case& c : cases) {
    auto r = decode_text_bytes(c.bytes);
    // The "!" prefix keeps a refusal apart from a decoded text, so one string comparison covers
    // both outcomes.
    const std::string got = r.ok() ? std::string(r->text) : "!" + r.error().to_string();
    EXPECT_EQ(got, c.want) << c.bytes;
  }
}

// U+FFFD is the byte sequence EF BF BD. The last row holds EF BF BC and EF BF BE, which differ in
// the third byte alone, so a search that stopped after two bytes would flag it wrongly.
TEST(DecodeTextBytes, ReplacementCharacterIsFlaggedNotRefused) {
  struct Case {
    std::string bytes;
    bool flagged;
  };
  const Case cases[] = {
      {"plain", false},
      {"\xEF\xBF\xBD", true},
      {"\xEF\xBB\xBF\xEF\xBF\xBD at the start after a mark", true},
      {"end \xEF\xBF\xBD", true},
      {"\xEF\xBF\xBC and \xEF\xBF\xBE are other characters", false},
  };
  for (const Case& c : cases) {
    auto r = decode_text_bytes(c.bytes);
    ASSERT_TRUE(r.ok()) << c.bytes;
    EXPECT_EQ(r->has_replacement, c.flagged) << c.bytes;
  }
  // Controls still decide first: binary bytes holding U+FFFD stay binary.
  auto binary = decode_text_bytes("\xEF\xBF\xBD\x01\x02"s);
  // Two controls beside one U+FFFD are 2 of 5 bytes, or 2 of 3 characters, so the share is above
  // 0.3 however it is counted.
  ASSERT_FALSE(binary.ok());
  EXPECT_EQ(binary.error().kind(), Kind::kEmptyOrBinary);
}

// Every back-end over decoded text keeps a text that holds U+FFFD and shows
// the loss on the document; a clean text gets no diagnostic.
TEST(DecodeTextBytes, TextBackEndsRecordTheReplacementCharacter) {
  const engine::ExtractorRegistry registry = build_extractor_registry();
  const std::string damaged = "caf\xEF\xBF\xBD au lait\n";
  for (const char* format : {"txt", "md", "html", "py"}) {
    const std::string name = std::string("a.") + format;
    // Going through the registry means a further back-end that supports one of these formats is
    // held to the same rule without a change here.
    for (const auto& backend : registry.backends()) {
      if (!backend->supports(format)) continue;
      auto doc = backend->extract_structured(damaged, name, ExtractOptions{});
      ASSERT_TRUE(doc.ok()) << format << ": " << doc.error().to_string();
      EXPECT_EQ(doc->status, "partial") << format;
      // This must stop the test on failure, because the next line indexes the first diagnostic.
      ASSERT_EQ(doc->diagnostics.size(), 1u) << format;
      EXPECT_EQ(doc->diagnostics[0].code, "replacement_character") << format;
      EXPECT_NE(doc->plain_text.find("caf\xEF\xBF\xBD au lait"), std::string::npos) << format;
      // The same back-end and name with undamaged text must give "success", which ties the
      // "partial" status above to the character and not to the format.
      auto clean = backend->extract_structured("cafe au lait\n", name, ExtractOptions{});
      ASSERT_TRUE(clean.ok()) << format;
      EXPECT_EQ(clean->status, "success") << format;
      EXPECT_TRUE(clean->diagnostics.empty()) << format;
      auto text = backend->extract(damaged, name);
      ASSERT_TRUE(text.ok()) << format;
      EXPECT_NE(text->text.find("caf\xEF\xBF\xBD"), std::string::npos) << format;
    }
    // The whole extraction keeps the diagnostic through finalisation.
    auto doc = engine::extract_document(damaged, name, "hash", registry, ExtractOptions{});
    ASSERT_TRUE(doc.ok()) << format << ": " << doc.error().to_string();
    EXPECT_EQ(doc->status, "partial") << format;
    // Searching for the code, instead of comparing the whole list, leaves room for other
    // diagnostics from the full extraction.
    EXPECT_TRUE(std::any_of(doc->diagnostics.begin(), doc->diagnostics.end(),
                            [](const Diagnostic& d) { return d.code == "replacement_character"; }))
        << format;
  }
}

// Names are matched in lower case, so "PY" is refused. Support and tag are separate questions:
// "bib" is supported but has no tag, while "hpp" and "psv" borrow the tag of a related language.
TEST(CodeExtractor, NamesAndTags) {
  const CodeExtractor code;
  for (const char* name : {"c", "py", "xml", "check_cache", "ninja_log", "gitignore", "bib"})
    EXPECT_TRUE(code.supports(name)) << name;
  for (const char* name : {"", "txt", "md", "html", "PY", "rtf"}) EXPECT_FALSE(code.supports(name)) << name;
  EXPECT_EQ(code_language_tag("hpp"), "cpp");
  EXPECT_EQ(code_language_tag("psv"), "tsv");
  EXPECT_EQ(code_language_tag("svg"), "xml");
  EXPECT_EQ(code_language_tag("bib"), std::nullopt);
  EXPECT_EQ(code_language_tag("containerfile"), "dockerfile");
}

// The fence has at least three backticks and is one longer than the longest run that could open or
// close a fence inside the code. A run counts when it starts a line after at most three spaces:
// five backticks give a fence of six, four behind three spaces give five.
TEST(CodeExtractor, FenceIsLongerThanAnyOpeningRun) {
  EXPECT_EQ(fence_code("x = 1\n", "python"), "```python\nx = 1\n```\n");
  // A missing final newline is added so that the closing fence gets its own line; the case above
  // shows that an existing one is not doubled.
  EXPECT_EQ(fence_code("x = 1", "python"), "```python\nx = 1\n```\n");
  EXPECT_EQ(fence_code("", "c"), "```c\n\n```\n");
  EXPECT_EQ(fence_code("a\n`````\nb\n", "python"), "``````python\na\n`````\nb\n``````\n");
  EXPECT_EQ(fence_code("a\n   ````\n", "c"), "`````c\na\n   ````\n`````\n");
  EXPECT_EQ(fence_code("a\n    `````\n", "c"), "```c\na\n    `````\n```\n");  // four spaces: code
  EXPECT_EQ(fence_code("x ````` y\n", "c"), "```c\nx ````` y\n```\n");       // not at line start
}

// Just the last extension of the virtual name decides, so "src/Main.PY.py" is tagged python.
TEST(CodeExtractor, TagComesFromTheVirtualName) {
  const CodeExtractor code;
  auto py = code.extract("print(1)\n", "src/Main.PY.py");
  ASSERT_TRUE(py.ok());
  EXPECT_EQ(py->markdown, "```python\nprint(1)\n```\n");
  // With no tag for the name, the code becomes markdown unchanged, with no fence around it.
  auto bib = code.extract("@book{x}\n", "refs.bib");
  ASSERT_TRUE(bib.ok());
  EXPECT_EQ(bib->markdown, "@book{x}\n");
  // The plain call leaves the markdown slot empty and returns the source without a fence in the
  // text slot.
  auto plain = code.extract_plain("print(1)\n", "a.py");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->markdown, "");
  EXPECT_EQ(plain->text, "print(1)\n");
  auto doc = code.extract_structured("print(1)\n", "a.py", ExtractOptions{});
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->markdown, "```python\nprint(1)\n```\n");
  EXPECT_EQ(doc->parser, "");
}

// The byte order mark is gone from both slots, and the markdown is the text itself with nothing
// escaped or added.
TEST(TxtExtractor, Slots) {
  const TxtExtractor txt;
  auto e = txt.extract("\xEF\xBB\xBFline\n", "a.txt");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->text, "line\n");
  EXPECT_EQ(e->markdown, "line\n");
  EXPECT_FALSE(e->metadata);
  EXPECT_EQ(txt.extract_plain("line", "a.txt")->markdown, "");
  ExtractOptions tight;
  // The input is exactly 10 bytes long, equal to this limit, and the structured call must still
  // refuse it.
  tight.limits.max_output_bytes = 10;
  auto big = txt.extract_structured("0123456789", "a.txt", tight);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind(), Kind::kSizeLimitExceeded);
}

// The list is compared as a whole, so adding, removing or moving a back-end fails here until the
// expected names and the positions below are updated.
TEST(Registry, FixedOrderAndFormats) {
  const engine::ExtractorRegistry registry = build_extractor_registry();
  std::vector<std::string> names;
  for (const auto& b : registry.backends()) names.emplace_back(b->name());
  EXPECT_EQ(names, (std::vector<std::string>{"TxtExtractor", "MarkdownExtractor", "HtmlExtractor",
                                             "CodeExtractor", "SheetExtractor", "DocxExtractor",
                                             "PptxExtractor", "HwpStructuredExtractor", "Hwp5TextExtractor",
                                             "HwpxTextExtractor", "Word97Extractor", "PdfExtractor"}));
  // Gives the places in the registry, counted from 1, of the back-ends that support a format. For
  // "hwp" these are 8 and 9, so the structured extractor stands before the text one.
  auto positions = [&](std::string_view format) {
    std::vector<size_t> out;
    for (size_t i = 0; i < registry.backends().size(); ++i)
      if (registry.backends()[i]->supports(format)) out.push_back(i + 1);
    return out;
  };
  EXPECT_EQ(positions("hwp"), (std::vector<size_t>{8, 9}));
  EXPECT_EQ(positions("hwpx"), (std::vector<size_t>{8, 10}));
  EXPECT_EQ(positions("pdf"), (std::vector<size_t>{12}));
  EXPECT_EQ(positions("xml"), (std::vector<size_t>{4}));
  EXPECT_EQ(positions("html"), (std::vector<size_t>{3}));
  EXPECT_EQ(positions("xlsb"), (std::vector<size_t>{5}));
  for (const char* none : {"rtf", "odt", "", "PDF"}) EXPECT_TRUE(positions(none).empty()) << none;
  for (const auto& b : registry.backends()) EXPECT_FALSE(b->version_tag());
}

}  // namespace
}  // namespace vostrel::extractor
