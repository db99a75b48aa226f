/*
 * Builds small documents by hand and pins what the document core does with them: the JSON text and
 * its predicted length, the budget for extracted text, partial-status diagnostics, table text, the
 * value semantics of coordinate space names, error texts and the layout-table walk. doc_json
 * produces the written form, and document_json_len must arrive at the same byte count.
 * nested_table feeds the depth test, where measuring, copying, comparing, rendering and destroying
 * run on 200000 levels. No fixture is shared, so a test builds its own input.
 */
#include "document/document.h"

#include <gtest/gtest.h>

#include <cmath>

#include "document/block_walk.h"
#include "document/document_json.h"
#include "document/finalize.h"
#include "document/markdown.h"
#include "util/utf8.h"

namespace vostrel {
namespace {

// Runs the full writer into a string, so the size of its result is the reference for
// document_json_len.
std::string doc_json(const Document& d) { return docjson::to_json_text(d, docjson::write_document<json::Writer<json::StringSink>>); }

// Pins the member order and which empty members still appear: metadata is written as null, while
// an unset design is left out altogether. A new member changes the text as well as both 280-byte
// counts.
TEST(NewDocument, MeasuresItsCompactForm) {
  const Document d = new_document();
  const std::string text = doc_json(d);
  EXPECT_EQ(text,
            "{\"schema_version\":1,\"engine_version\":\"0.1.1\",\"source_path\":\"\",\"source_hash\":"
            "\"\",\"options_hash\":\"\",\"format\":\"\",\"status\":\"success\",\"parser\":\"\","
            "\"plain_text\":\"\",\"has_text\":false,\"has_images\":false,\"markdown\":\"\","
            "\"metadata\":null,\"capabilities\":[],\"units\":[],\"assets\":[],\"diagnostics\":[]}");
  EXPECT_EQ(document_json_len(d), 280u);
  EXPECT_EQ(text.size(), 280u);
}

// The budget charges three bytes per byte of text and two per byte of Markdown, and meeting it
// exactly is allowed: 10 and 5 cost 30 + 10 = 40, so 40 passes and 39 fails. The one-byte cases
// isolate the two weights.
TEST(DocumentFromText, BudgetEdges) {
  struct Case {
    size_t text, markdown;
    uint64_t budget;
    bool ok;
  } cases[] = {
      {0, 0, 0, true},   {10, 5, 40, true},  {10, 5, 39, false},
      {1, 0, 3, true},   {1, 0, 2, false},   {0, 1, 2, true},   {0, 1, 1, false},
  };
  for (const Case& c : cases) {
    auto r = document_from_text(ExtractedText{std::string(c.text, 'x'), std::string(c.markdown, 'm'), {}},
                                c.budget);
    EXPECT_EQ(r.ok(), c.ok) << c.text << " " << c.markdown << " " << c.budget;
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind(), DocumentError::Kind::kSizeLimitExceeded);
    }
  }
}

// Empty input is not an error and does not give an empty unit: a zero budget suffices, and the one
// paragraph exists with empty text.
TEST(DocumentFromText, BuildsOneUnitWithOneParagraph) {
  Metadata meta{"T", std::nullopt, std::nullopt};
  auto r = document_from_text(ExtractedText{"", "", meta}, 0);
  ASSERT_TRUE(r.ok());
  const Document& d = *r;
  EXPECT_EQ(d.capabilities, (std::vector<std::string>{"text", "markdown"}));
  ASSERT_EQ(d.units.size(), 1u);
  EXPECT_EQ(d.units[0].id, "document-1");
  EXPECT_EQ(d.units[0].kind, "document");
  EXPECT_EQ(d.units[0].index, 1u);
  ASSERT_EQ(d.units[0].blocks.size(), 1u);
  EXPECT_EQ(d.units[0].blocks[0].kind, "paragraph");
  EXPECT_EQ(d.units[0].blocks[0].text, "");
  EXPECT_EQ(d.metadata, meta);
  EXPECT_EQ(d.status, "success");
}

TEST(DocumentFromText, OutsideBytesBecomeValidText) {
  // 0xFF and 0xC0 cannot occur in valid UTF-8, so each becomes U+FFFD, which takes three bytes:
  // the three-byte text grows to five. The literal is split after \xFF because the hex escape
  // would otherwise take the b as another digit.
  auto r = document_from_text(ExtractedText{"a\xFF" "b", "#\xC0", {}}, 100);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->plain_text, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(r->units[0].blocks[0].text, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(r->markdown, "#\xEF\xBF\xBD");
  EXPECT_TRUE(utf8::is_valid(doc_json(*r)));
}

TEST(DocumentJsonLen, EscapesCountAsWritten) {
  Document d = new_document();
  const uint64_t base = document_json_len(d);
  d.plain_text = std::string("\t\x01\"", 3);
  EXPECT_EQ(document_json_len(d), base + 2 + 6 + 2);
}

// Missing values are handled in three ways: metadata, once present, writes its unset fields as
// null; an OCR result drops its unset fields; an asset without OCR has no ocr member at all. The
// counted length has to follow the same choices as the writer.
TEST(DocumentJsonLen, OptionalMembers) {
  Document d = new_document();
  d.metadata = Metadata{};
  Unit u;
  u.id = "page-1";
  u.kind = "page";
  u.index = 1;
  Block b("paragraph", "x");
  // JSON has no NaN, so that coordinate is written as null and the array keeps its four positions.
  // Whole numbers keep a decimal part, as in 0.0.
  b.bbox = std::array<float, 4>{1.5f, std::nanf(""), 0.0f, -2.0f};
  u.blocks.push_back(b);
  d.units.push_back(std::move(u));
  Asset a;
  a.id = "i";
  a.ocr = OcrResult{OcrStatus::kNoText, "", std::nullopt, 0, std::nullopt, std::nullopt};
  d.assets.push_back(a);
  Asset plain;
  d.assets.push_back(plain);
  const std::string text = doc_json(d);
  EXPECT_NE(text.find("\"metadata\":{\"title\":null,\"author\":null,\"created\":null}"), std::string::npos);
  EXPECT_NE(text.find("\"bbox\":[1.5,null,0.0,-2.0]"), std::string::npos);
  // The two closing braces prove that nothing follows elapsed_ms in the result and nothing follows
  // ocr in the asset.
  EXPECT_NE(text.find("\"ocr\":{\"status\":\"no_text\",\"text\":\"\",\"elapsed_ms\":0}}"), std::string::npos);
  EXPECT_NE(text.find("\"derived\":false}]"), std::string::npos);  // the plain asset has no ocr
  EXPECT_EQ(text.find("design"), std::string::npos);
  EXPECT_EQ(document_json_len(d), text.size());
}

TEST(EscapeControlChars, Cases) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain é", "plain é"},
      {"a\x07" "b", "a\\u{7}b"},
      {"\xC2\x85", "\\u{85}"},
      {"\x1b[0m", "\\u{1b}[0m"},
      {"t\tl\nc\r", "t\\u{9}l\\u{a}c\\u{d}"},
      {"\x7f", "\\u{7f}"},
      {"\xC2\xA0", "\xC2\xA0"},  // U+00A0 is not a control character
      {std::string("\0", 1), "\\u{0}"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_control_chars(c.in), c.out) << c.in;
  std::string storage;
  const std::string same = "nothing to do";
  // With nothing to escape, the two-argument form returns the input's own bytes instead of filling
  // storage, so the input must outlive the result.
  EXPECT_EQ(escape_control_chars(same, storage).data(), same.data());
}

TEST(RemoveNulChars, RemovesEveryNul) {
  // The explicit length of 6 keeps the embedded NULs; built from the pointer alone, the string
  // would end at the first one and be empty.
  std::string s("\0a\0\0b\0", 6);
  remove_nul_chars(s);
  EXPECT_EQ(s, "ab");
}

TEST(MarkPartial, CapsTheListWithOneMarker) {
  Document d = new_document();
  // Being partial and having lost content are separate: this code sets the status to partial, yet
  // has_content_loss stays false.
  mark_partial(d, "structure_unavailable");
  EXPECT_EQ(d.status, "partial");
  EXPECT_FALSE(has_content_loss(d.diagnostics));
  // With the call above this makes 10002 calls. The first 10000 entries are kept, ending with
  // code_9999 at index 9999; code_10000 puts the marker at index 10000, and code_10001 adds
  // nothing more.
  for (int i = 1; i < 10002; ++i) mark_partial(d, "code_" + std::to_string(i), "loc");
  ASSERT_EQ(d.diagnostics.size(), 10001u);
  EXPECT_EQ(d.diagnostics[9999].code, "code_9999");
  EXPECT_EQ(d.diagnostics[9999].location, "loc");
  EXPECT_EQ(d.diagnostics[10000].code, "diagnostics_truncated");
  EXPECT_EQ(d.diagnostics[10000].location, std::nullopt);
  EXPECT_EQ(d.status, "partial");
}

// The comparison is case-sensitive and covers the entire code. A single code that is not benign is
// enough for loss, whatever stands beside it, and the truncation marker counts as loss too.
TEST(HasContentLoss, BenignCodesAreExact) {
  struct Case {
    std::vector<std::string> codes;
    bool loss;
  } cases[] = {
      {{}, false},
      {{"structure_unavailable", "ooxml_structure_fallback", "group_transform_unavailable",
        "vertical_merge_coordinates_unavailable", "pdf_image_reading_order_unresolved"},
       false},
      // Words kept as paragraphs, and a repair that lost nothing.
      {{"pdf_table_text_unresolved", "pdf_xref_reconstructed"}, false},
      {{"pdf_xref_reconstructed", "pdf_object_lost"}, true},
      {{"pdf_limit_exceeded"}, true},
      {{"Structure_unavailable"}, true},
      {{"structure_unavailable", "asset_budget_exceeded"}, true},
      {{"diagnostics_truncated"}, true},
  };
  for (const Case& c : cases) {
    std::vector<Diagnostic> list;
    for (const auto& code : c.codes) list.push_back({code, "x"});
    EXPECT_EQ(has_content_loss(list), c.loss);
  }
}

TEST(BlockPlainText, TablesJoinCellsAndRows) {
  Block t("table", "ignored");
  t.rows = {{BlockCell{"a", 1, 1, {}}, BlockCell{"b\nc", 1, 1, {Block("paragraph", "nested")}}},
            {BlockCell{"d", 1, 1, {}}},
            {}};
  // Cells are joined by tabs and rows by newlines, so a line break inside a cell turns into a
  // space to keep the row on one line. The empty third row still leaves the final newline. The
  // table's own text and the blocks nested in a cell do not appear.
  EXPECT_EQ(block_plain_text(t), "a\tb c\nd\n");
  Block upper = t;
  upper.kind = "Table";
  // The kind is compared with case, so "Table" is handled as an ordinary block and yields its own
  // text.
  EXPECT_EQ(block_plain_text(upper), "ignored");
  EXPECT_EQ(block_plain_text(Block("table", "x")), "");
}

// A table nested `depth` levels deep, each holding the next in its only cell.
Block nested_table(int depth) {
  Block root("table", "");
  // cur moves into the block just added and stays valid because the vectors above it are not
  // touched again. The loop leaves depth + 1 tables in total, the innermost without rows.
  Block* cur = &root;
  for (int i = 0; i < depth; ++i) {
    cur->rows.push_back({BlockCell{"c", 1, 1, {}}});
    cur->rows[0][0].blocks.push_back(Block("table", ""));
    cur = &cur->rows[0][0].blocks[0];
  }
  return root;
}

TEST(DeepNesting, WalksAndTeardownDoNotRecurse) {
  // Deep enough that one stack frame per level would be likely to exhaust a usual thread stack.
  // The destructors that run when the test ends are part of what is exercised.
  constexpr int kDepth = 200000;
  Document d = new_document();
  Unit u;
  u.id = "document-1";
  u.kind = "document";
  u.index = 1;
  u.blocks.push_back(nested_table(kDepth));
  d.units.push_back(std::move(u));
  const uint64_t len = document_json_len(d);
  // The member names alone take more than 100 bytes per level, so a total below 20,000,000 would
  // mean that levels were skipped.
  EXPECT_GT(len, static_cast<uint64_t>(kDepth) * 100);
  // Copies and comparisons of the deep tree do not recurse either.
  Document copy = d;
  EXPECT_TRUE(copy == d);
  // The change is made inside the second table. The comparison has to descend to find it, and d
  // must not change along with the copy, so the two cannot share nested blocks.
  copy.units[0].blocks[0].rows[0][0].blocks[0].rows[0][0].text = "changed";
  EXPECT_FALSE(copy == d);
  Block assigned("paragraph", "x");
  assigned = d.units[0].blocks[0];
  EXPECT_TRUE(assigned == d.units[0].blocks[0]);
  render_markdown(d);
  // Only the outer cell's text is rendered, as a header row with its separator; the tables inside
  // the cell leave no trace.
  EXPECT_EQ(d.markdown, "|c|\n|---|");
  // Ids are assigned depth first; hashing every level is quadratic, so keep
  // that check to a shallower copy.
  Document small = new_document();
  Unit su;
  su.id = "page-1";
  su.kind = "page";
  su.index = 1;
  su.blocks.push_back(nested_table(300));
  small.units.push_back(std::move(su));
  // A nested ID extends its parent's ID by row, column and position, counted from 1, so here a
  // level adds -r1-c1-1.
  ASSERT_TRUE(finalize_document(small, 100000, UINT64_MAX).ok());
  const Block* b = &small.units[0].blocks[0];
  EXPECT_EQ(b->id, "page-1-1");
  b = &b->rows[0][0].blocks[0];
  EXPECT_EQ(b->id, "page-1-1-r1-c1-1");
  b = &b->rows[0][0].blocks[0];
  EXPECT_EQ(b->id, "page-1-1-r1-c1-1-r1-c1-1");
}

TEST(SpaceName, SharedAndOwnNamesBehaveAsValues) {
  const std::string velto = "pdf_velto_points";
  const SpaceName a(velto);
  // This name is built from a literal and the first from velto, so equal pointers cannot come from
  // both pointing at the same caller's string.
  const SpaceName b(std::string_view("pdf_velto_points"));
  EXPECT_EQ(a.value().data(), b.value().data());  // one shared copy

  // Unset and empty are different states although value() reads as empty for both; has_value() is
  // what tells them apart.
  struct Case {
    SpaceName name;
    bool has;
    std::string_view value;
  };
  const Case cases[] = {
      {SpaceName(), false, ""},
      {SpaceName(std::nullopt), false, ""},
      {SpaceName(std::optional<std::string>()), false, ""},
      {SpaceName(""), true, ""},
      {SpaceName("pdf_user_space_points"), true, "pdf_user_space_points"},
      {SpaceName(std::optional<std::string>("grid")), true, "grid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name.has_value(), c.has) << c.value;
    EXPECT_EQ(c.name.value(), c.value);
    SpaceName copy = c.name;
    EXPECT_EQ(copy, c.name);
    SpaceName moved = std::move(copy);
    EXPECT_EQ(moved, c.name);
    // A move leaves the source unset, whichever state it held before.
    EXPECT_FALSE(copy.has_value());  // NOLINT(bugprone-use-after-move)
    // Across the cases the target is unset, empty or filled, so replacing old contents is
    // exercised from all three states.
    moved = a;
    EXPECT_EQ(moved, "pdf_velto_points");
  }
  EXPECT_FALSE(SpaceName() == SpaceName(""));
  EXPECT_FALSE(SpaceName() == std::string_view(""));
  EXPECT_FALSE(a == "pdf_user_space_points");

  // make_valid changes only the name it is called on: kept was copied before the repair and
  // retains the raw byte.
  SpaceName own(std::string("a\xff" "b"));
  const SpaceName kept = own;
  own.make_valid();
  EXPECT_EQ(own, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(kept, "a\xff" "b");
  SpaceName shared("pdf_velto_points");
  shared.make_valid();
  // Repairing a name that is already valid does not detach it from the shared copy.
  EXPECT_EQ(shared.value().data(), a.value().data());
}

// A detail is appended after a colon and does not change the kind. A wrapped error shows its own
// text without a prefix. debug_name spells the kind differently from to_string, so the two are not
// interchangeable.
TEST(DocumentError, DisplayTexts) {
  using K = DocumentError::Kind;
  EXPECT_EQ(DocumentError(K::kDepthLimitExceeded).to_string(), "depth_limit_exceeded");
  EXPECT_EQ(DocumentError(K::kSizeLimitExceeded).to_string(), "size_limit_exceeded");
  EXPECT_EQ(DocumentError::size_limit_exceeded("max_blocks, 9 pages").to_string(),
            "size_limit_exceeded: max_blocks, 9 pages");
  EXPECT_EQ(DocumentError::size_limit_exceeded("x").kind(), K::kSizeLimitExceeded);
  EXPECT_EQ(DocumentError(K::kEmptyOrBinary).to_string(), "empty_or_binary");
  EXPECT_EQ(DocumentError(K::kUnsupportedFormat).to_string(), "unsupported_format");
  EXPECT_EQ(DocumentError(K::kEncryptedArchive).to_string(), "encrypted_archive");
  EXPECT_EQ(DocumentError(K::kNoTextLayer).to_string(), "no_text_layer");
  EXPECT_EQ(DocumentError::native_parser_error("bad xref").to_string(), "native_parser_error: bad xref");
  EXPECT_EQ(DocumentError(K::kDiskFull).to_string(), "disk_full");
  EXPECT_EQ(DocumentError::other(Error("x: y")).to_string(), "x: y");
  EXPECT_EQ(DocumentError(K::kSizeLimitExceeded).debug_name(), "SizeLimitExceeded");
}

}  // namespace
// Layout tables are opened where the caller says so, their cells read in
// order (blocks of a cell, or its text when it has none); a table left
// closed is one block; the walk ends when told to stop.
TEST(FlattenLayoutTables, OpensWhatTheCallerAsksAndStops) {
  // This table has no id, so its events read "table " and ":deep" in the expected lists.
  Block inner("table", "");
  inner.rows = {{BlockCell{"deep", 1, 1, {}}}};
  Block data("table", "");
  data.id = "data";
  data.rows = {{BlockCell{"x", 1, 1, {}}}};
  Block layout("table", "");
  layout.id = "layout";
  // The walk visits the blocks of this cell and reports no text for the cell itself.
  BlockCell with_blocks;
  with_blocks.blocks.push_back(Block("paragraph", "p1"));
  with_blocks.blocks.push_back(inner);
  with_blocks.blocks.push_back(data);
  layout.rows = {{BlockCell{"a", 1, 1, {}}, with_blocks}, {BlockCell{"b", 1, 1, {}}}};
  const auto run = [&](size_t stop_after) {
    std::vector<std::string> seen;
    flatten_layout_tables(
        layout,
        [&](const Block& b) {
          // This callback sees paragraphs as well as tables, the outermost table included, and its
          // result decides whether a table is opened. data is refused, so its cell text x does not
          // show up.
          seen.push_back(b.kind == "table" ? "table " + b.id : b.text);
          return b.kind == "table" && b.id != "data";
        },
        [&](const Block& table, std::string_view text) { seen.push_back(table.id + ":" + std::string(text)); },
        [&] { return seen.size() >= stop_after; });
    return seen;
  };
  EXPECT_EQ(run(100), (std::vector<std::string>{"table layout", "layout:a", "p1", "table ", ":deep", "table data",
                                                "layout:b"}));
  // The stop condition is consulted between the blocks of a cell, so three events end the walk
  // after p1 with inner and data unvisited. With zero it ends before even the outermost table is
  // reported.
  EXPECT_EQ(run(3), (std::vector<std::string>{"table layout", "layout:a", "p1"}));
  EXPECT_TRUE(run(0).empty());
}

}  // namespace vostrel
