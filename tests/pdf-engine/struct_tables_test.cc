/*
 * Checks that tables described by a document's structure tree are rebuilt with the right text,
 * headers and box. The first half builds trees and positioned words in memory: marked-content ids
 * link a cell element to its words, and positions alone decide their order and spacing. The second
 * half writes small tagged documents and runs them through the page-level table detection, where
 * debug log lines tell whether the structure tree or the spatial route gave the tables. Threads
 * sharing a document, very deep trees and damaged files cover the limits.
 */
#include "pdf_engine/struct_tables.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "capture_sink.h"
#include "for_each_index.h"
#include "pdf_builder.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_tables.h"
#include "pdf_engine/text_assembly_options.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

// A child is either an element or a marked-content reference; the null element marks this one as a
// reference. The empty braces leave the scope at its default.
StructChild mc(std::uint32_t mcid, std::uint32_t page = 0) {
  return StructChild{nullptr, MarkedContentRef{mcid, page, {}}};
}

template <class... C>
std::vector<StructChild> kids(C&&... c) {
  // The children are moved in one at a time because StructChild owns its element through a
  // unique_ptr and cannot be copied, which a braced list for the vector would need.
  std::vector<StructChild> v;
  (v.push_back(std::forward<C>(c)), ...);
  return v;
}

StructElement element(StructType type, std::vector<StructChild> children = {},
                      std::optional<std::uint32_t> page = std::nullopt) {
  StructElement e;
  e.struct_type = type;
  e.children = std::move(children);
  e.page = page;
  return e;
}

StructChild child(StructType type, std::vector<StructChild> children = {}) {
  return StructChild{std::make_unique<StructElement>(element(type, std::move(children))),
                     std::nullopt};
}

// Height and font size are fixed at 10, so the spacing limits seen in the cases below are those
// for size 10.
TextBlock word(std::string text, float x, float y, float w, std::uint32_t mcid,
               float rotation = 0) {
  TextBlock b;
  b.text = std::move(text);
  b.font_name = "Helvetica";
  b.bbox = {x, y, w, 10};
  b.mcid = mcid;
  b.avg_font_size = 10;
  b.rotation = rotation;
  return b;
}

// A TD over marked content 0 .. n-1 and the words, word i carrying id i.
PdfTableCell cell_of(std::vector<TextBlock> words) {
  // The ids are assigned here, so the ones passed to word() in the cell cases do not matter. The
  // references follow the list order; a different order in the cell text therefore comes from the
  // positions.
  std::vector<StructChild> refs;
  for (std::uint32_t i = 0; i < words.size(); ++i) {
    words[i].mcid = i;
    refs.push_back(mc(i));
  }
  return build_struct_table_cell(element(StructType::kTD, std::move(refs)), StructTableWords(words),
                                 false);
}

// The words are listed in the order the cell refers to them, which is often not the order in which
// they read.
struct CellCase {
  const char* name;
  std::vector<TextBlock> words;
  std::string text;
};

// A gap must exceed 1.5 at size 10 to give a space: "a" ends at 10, so a start at 11.5 still
// joins. Lines are joined by a space too, not by a line break.
TEST(StructTables, CellTextSpacingAndOrder) {
  // Three words at heights 100, 96 and 92 show how lines form: "b" is 4 below "a" and shares its
  // line, but "c" is 8 below "a" and opens a new one. Measured from "b" instead, "c" would join
  // the line and, with x 20 before 40, read as "a c b". The reading direction turns only when
  // rotated words prevail: three of four turn the cell, one of three does not.
  const CellCase cases[] = {
      {"5 units apart at size 10",
       {word("left", 0, 0, 20, 0), word("right", 25, 0, 20, 0)},
       "left right"},
      {"1 unit apart", {word("left", 0, 0, 20, 0), word("right", 21, 0, 20, 0)}, "leftright"},
      {"exactly the threshold", {word("a", 0, 0, 10, 0), word("b", 11.5f, 0, 10, 0)}, "ab"},
      {"in text order whatever the list order",
       {word("b", 25, 0, 20, 0), word("a", 0, 0, 20, 0)},
       "a b"},
      {"Han words",
       {word("\u4e2d\u6587", 0, 0, 20, 0), word("\u8868\u683c", 25, 0, 20, 0)},
       "\u4e2d\u6587\u8868\u683c"},
      {"Han then a symbol",
       {word("\u6e29\u5ea6", 0, 0, 20, 0), word("\u2265", 25, 0, 5, 0)},
       "\u6e29\u5ea6\u2265"},
      {"a symbol then Han",
       {word("\u00b1", 0, 0, 5, 0), word("\u4e2d", 10, 0, 10, 0)},
       "\u00b1\u4e2d"},
      {"a symbol then Latin", {word("\u2265", 0, 0, 5, 0), word("5", 10, 0, 5, 0)}, "\u2265 5"},
      {"Latin then Han",
       {word("Total", 0, 0, 25, 0), word("\u5408\u8ba1", 30, 0, 20, 0)},
       "Total \u5408\u8ba1"},
      {"Hangul and kana",
       {word("\ud45c", 0, 0, 10, 0), word("\u30ab\u30ca", 15, 0, 20, 0)},
       "\ud45c\u30ab\u30ca"},
      // Lines follow the top edge down; a line is measured from its first word.
      {"two lines", {word("second", 0, 80, 30, 0), word("first", 0, 100, 30, 0)}, "first second"},
      {"lines are measured from their first word",
       {word("a", 0, 100, 10, 0), word("b", 40, 96, 10, 0), word("c", 20, 92, 10, 0)},
       "a b c"},
      // Hebrew reads right to left; the number 12 500 keeps its order and
      // its space.
      {"Hebrew with 12 500",
       {word("12", 100, 0, 10, 0), word("500", 115, 0, 15, 0),
        word("\u05d4\u05db\u05dc", 170, 0, 25, 0), word("\u05e1\u05da", 200, 0, 20, 0)},
       "\u05e1\u05da \u05d4\u05db\u05dc 12 500"},
      {"Hebrew numbers touching",
       {word("3", 100, 0, 5, 0), word("4", 105, 0, 5, 0),
        word("\u05e2\u05de\u05d5\u05d3", 120, 0, 20, 0)},
       "\u05e2\u05de\u05d5\u05d3 34"},
      {"touching Hebrew pieces of unequal width",
       {word("\u05e9\u05dc", 100, 0, 20, 0), word("\u05d5\u05dd", 70, 0, 30, 0)},
       "\u05e9\u05dc\u05d5\u05dd"},
      {"Arabic-Indic digits with a separator",
       {word("\u0663\u066b\u0665", 50, 0, 15, 0), word("\u0662", 70, 0, 5, 0),
        word("\u0639\u062f\u062f", 100, 0, 20, 0)},
       "\u0639\u062f\u062f \u0663\u066b\u0665 \u0662"},
      // A quarter turn: lines run left to right, words upwards.
      {"rotated by 90 degrees",
       {word("three", 115, 100, 10, 0, 90), word("two", 100, 130, 10, 0, 90),
        word("one", 100, 100, 10, 0, 90)},
       "one two three"},
      {"mostly rotated",
       {word("three", 115, 100, 10, 0, 90), word("two", 100, 130, 10, 0, 90),
        word("one", 100, 100, 10, 0, 90), word("x", 140, 100, 10, 0, 0)},
       "one two three x"},
      {"one rotated among upright words",
       {word("two", 100, 130, 10, 0, 0), word("one", 100, 100, 10, 0, 90),
        word("x", 200, 130, 10, 0, 0)},
       "two x one"},
      {"a NaN position", {word("a", 0, 0, 10, 0), word("b", NAN, 0, 10, 0)}, "a b"},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PdfTableCell cell = cell_of(c.words);
    EXPECT_EQ(cell.text, c.text);
    // Each word keeps its own span, even where the texts join without a space.
    EXPECT_EQ(cell.spans.size(), c.words.size());
    // The cell gets no box although its words have theirs.
    EXPECT_FALSE(cell.bbox);
    EXPECT_EQ(cell.colspan, 1u);
    EXPECT_EQ(cell.rowspan, 1u);
  }
}

TEST(StructTables, CellSpansCarryTheWords) {
  // The gap of 30 - 25 = 5 between the words is wide enough for a space.
  std::vector<TextBlock> words = {word("Total", 0, 0, 25, 0), word("sum", 30, 0, 15, 0)};
  words[1].is_bold = true;
  words[1].is_italic = true;
  const PdfTableCell cell = cell_of(words);
  ASSERT_EQ(cell.spans.size(), 2u);
  EXPECT_EQ(cell.spans[0].text, "Total");
  // The separating space goes to the front of the later span, so the span texts put end to end
  // read "Total sum".
  EXPECT_EQ(cell.spans[1].text, " sum");
  EXPECT_EQ(cell.spans[0].font_weight, 400);
  // A word block only knows whether it is bold, so the weight is rebuilt as 700 or 400.
  EXPECT_EQ(cell.spans[1].font_weight, 700);
  EXPECT_TRUE(cell.spans[1].italic);
  EXPECT_EQ(cell.spans[1].mcid, 1u);
  EXPECT_EQ(cell.spans[1].font_size, 10.0f);
  EXPECT_EQ(cell.spans[1].bbox.x, 30.0f);
  EXPECT_EQ(cell.mcids, (std::vector<std::uint32_t>{0, 1}));
}

TEST(StructTables, CellWithoutWordsKeepsItsIds) {
  // The only word has id 9, which the cell does not refer to.
  const StructTableWords words(std::vector<TextBlock>{word("elsewhere", 0, 0, 40, 9)});
  const PdfTableCell cell = build_struct_table_cell(
      element(StructType::kTD, kids(mc(4), child(StructType::kP, kids(mc(5), mc(4))))), words,
      true);
  EXPECT_EQ(cell.text, "");
  EXPECT_TRUE(cell.spans.empty());
  // Ids are collected in document order through nested elements, and a repeated id is kept each
  // time.
  EXPECT_EQ(cell.mcids, (std::vector<std::uint32_t>{4, 5, 4}));
  EXPECT_TRUE(cell.is_header);
}

TEST(StructTables, WordsMatchByIdAndScope) {
  const ObjectRef form{40, 0};
  std::vector<TextBlock> words = {word("page", 0, 0, 10, 1), word("form", 0, 0, 10, 1),
                                  word("other", 0, 0, 10, 1), word("any", 0, 0, 10, 1),
                                  word("id2", 0, 0, 10, 2)};
  // Four words share id 1, so only the scope can tell them apart. The fourth gets no scope and
  // therefore fits a reference of either scope.
  words[0].mcid_scope = MarkedContentScope{};
  words[1].mcid_scope = MarkedContentScope{MarkedContentKey::Scope::kFormXObject, form};
  words[2].mcid_scope = MarkedContentScope{MarkedContentKey::Scope::kFormXObject, ObjectRef{41, 0}};
  const std::vector<MarkedContentRef> refs = {
      {1, 0, {}}, {1, 0, {MarkedContentKey::Scope::kFormXObject, form}}, {3, 0, {}}};
  std::vector<std::string> got;
  const StructTableWords indexed(words);
  for (const TextBlock* b : matching_word_blocks(indexed, refs)) got.push_back(b->text);
  // "any" matches both references to id 1 but is returned once. "other" belongs to a different
  // form, and the reference to id 3 finds no word.
  EXPECT_EQ(got, (std::vector<std::string>{"page", "form", "any"}));
  EXPECT_TRUE(matching_word_blocks(indexed, {}).empty());
}

TEST(StructTables, RowsAndSections) {
  const StructTableWords words(std::vector<TextBlock>{
      word("h", 0, 0, 10, 1), word("a", 0, 0, 10, 2), word("b", 0, 0, 10, 3)});
  // Only TH and TD children become cells; the loose reference and the paragraph between them are
  // passed over.
  const PdfTableRow row = build_struct_table_row(
      kids(child(StructType::kTH, kids(mc(1))), mc(9), child(StructType::kP, kids(mc(2))),
           child(StructType::kTD, kids(mc(2))), child(StructType::kTD, kids(mc(3)))),
      words, false);
  ASSERT_EQ(row.cells.size(), 3u);
  EXPECT_TRUE(row.cells[0].is_header);
  EXPECT_FALSE(row.cells[1].is_header);
  EXPECT_EQ(row.cells[2].text, "b");
  // The header flag of a row comes from the argument, not from its cells, so a TH in it changes
  // nothing.
  EXPECT_FALSE(row.is_header);

  // The first row with cells sets the column count.
  PdfTable table;
  append_struct_section_rows(
      kids(child(StructType::kTR), child(StructType::kTD, kids(mc(1))),
           child(StructType::kTR,
                 kids(child(StructType::kTD), child(StructType::kTD), child(StructType::kTD))),
           child(StructType::kTR, kids(child(StructType::kTD)))),
      words, true, table);
  // The three TR elements each give a row, including the one without cells. The TD directly under
  // the section gives none.
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(table.column_count, 3u);
  EXPECT_TRUE(table.rows[0].is_header);
  EXPECT_TRUE(table.rows[2].is_header);
}

TEST(StructTables, TableFromElement) {
  // Four spans in two columns at x 10 and 60 and two rows at y 100 and 80, plus a huge fifth one
  // that would show up in the box if it were counted.
  const std::vector<TextSpan> spans = [] {
    std::vector<TextSpan> v(4);
    const float xs[] = {10, 60, 10, 60};
    const float ys[] = {100, 100, 80, 80};
    for (std::uint32_t i = 0; i < 4; ++i) {
      v[i].text = "c" + std::to_string(i);
      v[i].bbox = {xs[i], ys[i], 20, 10};
      v[i].font_size = 10;
      v[i].mcid = i;
    }
    v.push_back(v[0]);
    v.back().mcid.reset();
    v.back().bbox = {0, 0, 1000, 1000};  // no id: never in a box
    return v;
  }();
  const StructTableWords words = struct_table_word_blocks(spans);
  // The span without an id is dropped, since no structure element can refer to it.
  ASSERT_EQ(words.blocks.size(), 4u);

  // The stray TD between the two sections lies in no row, so it adds neither a row nor a cell.
  const StructElement sections =
      element(StructType::kTable,
              kids(child(StructType::kTHead,
                         kids(child(StructType::kTR, kids(child(StructType::kTH, kids(mc(0))),
                                                          child(StructType::kTH, kids(mc(1))))))),
                   child(StructType::kTD, kids(mc(3))),
                   child(StructType::kTBody,
                         kids(child(StructType::kTR, kids(child(StructType::kTD, kids(mc(2))),
                                                          child(StructType::kTD, kids(mc(3)))))))));
  std::optional<PdfTable> t = struct_table_from_element(sections, words, spans);
  ASSERT_TRUE(t);
  // The header flag of the table comes from the THead section.
  EXPECT_TRUE(t->has_header);
  EXPECT_EQ(t->column_count, 2u);
  ASSERT_EQ(t->rows.size(), 2u);
  EXPECT_TRUE(t->rows[0].is_header);
  EXPECT_FALSE(t->rows[1].is_header);
  EXPECT_EQ(t->rows[1].cells[1].text, "c3");
  ASSERT_TRUE(t->bbox);
  // Union of the four matched spans: x from 10 to 60 + 20 = 80 and y from 80 to 100 + 10 = 110,
  // hence 70 by 30.
  EXPECT_EQ(t->bbox->x, 10.0f);
  EXPECT_EQ(t->bbox->y, 80.0f);
  EXPECT_EQ(t->bbox->width, 70.0f);
  EXPECT_EQ(t->bbox->height, 30.0f);

  // Cells directly under the table give no rows: no table.
  EXPECT_FALSE(struct_table_from_element(
      element(StructType::kTable,
              kids(child(StructType::kTH, kids(mc(0))), child(StructType::kTD, kids(mc(1))))),
      words, spans));
  // Ids that match no span: the table stays, without a box.
  t = struct_table_from_element(
      element(StructType::kTable,
              kids(child(StructType::kTR, kids(child(StructType::kTD, kids(mc(7))))))),
      words, spans);
  // A row with a cell is enough for a table; missing words cost it only the text and the box.
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->has_header);
  EXPECT_FALSE(t->bbox);
  EXPECT_EQ(t->rows[0].cells[0].text, "");
}

TEST(StructTables, WordBlocksSplitDottedNumbers) {
  std::vector<TextSpan> spans(3);
  // Nine characters over 200 units are spread so wide that the dot is taken for a gap between two
  // numbers. "3.14" below has four characters over 20 units and stays whole.
  spans[0].text = "2019.2020";
  spans[0].bbox = {0, 0, 200, 10};
  spans[0].font_size = 10;
  spans[0].mcid = 1;
  spans[0].font_weight = 600;
  spans[1].text = "no id";
  spans[2].text = "3.14";
  spans[2].bbox = {0, 0, 20, 10};
  spans[2].font_size = 10;
  spans[2].mcid = 2;
  spans[2].italic = true;
  const std::vector<TextBlock> blocks = struct_table_word_blocks(spans).blocks;
  // The second span has no id and gives no block, so blocks[1] comes from the third span.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].text, "2019 2020");
  // A weight of 600 already counts as bold.
  EXPECT_TRUE(blocks[0].is_bold);
  EXPECT_EQ(blocks[1].text, "3.14");
  EXPECT_TRUE(blocks[1].is_italic);
  EXPECT_FALSE(blocks[1].is_bold);
  EXPECT_TRUE(blocks[0].chars.empty());
}

TEST(StructTables, IndexListsTablesUnderEachPageAndSharesThem) {
  // The tree is shared because the index keeps it along with plain pointers to elements inside it;
  // the elements must live as long as the index does.
  auto tree = std::make_shared<StructTree>();
  // A table over pages 3 and 4 holding a nested table, and one on page 0
  // deeper in the tree.
  tree->root_elements.push_back(
      element(StructType::kDocument,
              kids(child(StructType::kTable, kids(child(StructType::kTR, kids(mc(0, 3), mc(1, 4))),
                                                  child(StructType::kTable, kids(mc(2, 5))))),
                   child(StructType::kSect, kids(child(StructType::kTable, kids(mc(3, 0)))))),
              0));
  // This table has no content at all and is listed by its own page number, 7.
  tree->root_elements.push_back(element(StructType::kTable, {}, 7));
  const StructTableIndex index = build_struct_table_index(tree);
  std::map<std::uint32_t, std::size_t> counts;
  for (const auto& [page, list] : index.by_page) counts[page] = list.size();
  // The table over pages 3 and 4 appears under both. Page 5, reached only through the nested
  // table, has one entry.
  EXPECT_EQ(counts, (std::map<std::uint32_t, std::size_t>{{0, 1}, {3, 1}, {4, 1}, {5, 1}, {7, 1}}));
  // One element, listed twice, lives in the tree.
  EXPECT_EQ(index.by_page.at(3)[0], index.by_page.at(4)[0]);
  EXPECT_EQ(index.by_page.at(3)[0], tree->root_elements[0].children[0].element.get());
  EXPECT_EQ(index.tree, tree);

  std::set<std::uint32_t> pages;
  struct_element_pages(tree->root_elements[0], pages);
  // The walk goes through the whole subtree, so the pages of the nested table and the Sect are
  // included; the set removes repeats.
  EXPECT_EQ(pages, (std::set<std::uint32_t>{0, 3, 4, 5}));
}

// A chain of `depth` Sect elements above a TD over marked content 0, and
// a Table at the bottom; torn down without recursion.
struct DeepTree {
  StructElement root;
  explicit DeepTree(std::size_t depth) {
    // The chain is built from the bottom up: the table comes first, and each round wraps what
    // exists so far in a new parent, the last one being the Document.
    root = element(StructType::kTable, kids(mc(0, 2)));
    for (std::size_t i = 0; i < depth; ++i) {
      StructElement parent =
          element(i + 1 == depth ? StructType::kDocument : StructType::kSect, kids(mc(1, 1)));
      parent.children.push_back(
          StructChild{std::make_unique<StructElement>(std::move(root)), std::nullopt});
      root = std::move(parent);
    }
  }
  ~DeepTree() {
    // Default destruction would nest one destructor call inside another for each level and could
    // run out of stack. Children are moved to this heap list first, so an element is already
    // childless when it is freed.
    std::vector<std::unique_ptr<StructElement>> pending;
    for (StructChild& c : root.children)
      if (c.element) pending.push_back(std::move(c.element));
    while (!pending.empty()) {
      std::unique_ptr<StructElement> e = std::move(pending.back());
      pending.pop_back();
      for (StructChild& c : e->children)
        if (c.element) pending.push_back(std::move(c.element));
    }
  }
};

// Carries the input into the thread and the results back out, because a pthread start routine
// takes a single untyped pointer.
struct DeepWalk {
  const StructElement* root = nullptr;
  std::size_t refs = 0;
  std::set<std::uint32_t> pages;
  std::size_t tables_on_2 = 0;
};

// Runs the three tree walks and stores plain results; the test compares them after the join, on
// its own thread.
void* walk_deep(void* arg) {
  auto* w = static_cast<DeepWalk*>(arg);
  w->refs = collect_content_references(*w->root).size();
  struct_element_pages(*w->root, w->pages);
  StructTableIndex index;
  collect_table_elements(*w->root, index);
  if (auto it = index.by_page.find(2); it != index.by_page.end())
    w->tables_on_2 = it->second.size();
  return nullptr;
}

TEST(StructTables, WalksOfADeepTreeUseNoThreadStack) {
  constexpr std::size_t kDepth = 200'000;
  // The tree is built and destroyed on the test's own thread, so just the walks have to fit the
  // small stack.
  const DeepTree tree(kDepth);
  DeepWalk walk;
  walk.root = &tree.root;
  // 256 KiB of stack: a recursive walk of this depth needs megabytes.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, walk_deep, &walk), 0);
  // The results may be read only after the join, which ensures that the thread has finished
  // writing them.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  // One reference from each of the 200,000 parents plus the one in the table at the bottom.
  EXPECT_EQ(walk.refs, kDepth + 1);
  EXPECT_EQ(walk.pages, (std::set<std::uint32_t>{1, 2}));
  EXPECT_EQ(walk.tables_on_2, 1u);
}

// ---- through a document ----

// One page (object 3) with Helvetica as F1, the given content, and the
// structure tree objects from 20 on; `catalog_extra` names the root.
std::string tagged_page(const std::string& catalog_extra, const std::string& content,
                        const std::vector<std::pair<std::uint32_t, std::string>>& objects) {
  // The content stream length is computed from the string, so tests can join content pieces
  // freely. The structure objects are added last and must not reuse numbers 1 to 5.
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R >> >> /StructParents 0 >>")
      .obj(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                  "\nendstream")
      .obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (const auto& [n, body] : objects) b.obj(n, body);
  return b.finish();
}

// BDC and EMC enclose the text under the given id, which is how a structure element finds it. The
// font name F1 has to match the resource on the page.
std::string cell_content(std::uint32_t mcid, int x, int y, const std::string& text) {
  return "/P << /MCID " + std::to_string(mcid) + " >> BDC BT /F1 10 Tf " + std::to_string(x) + " " +
         std::to_string(y) + " Td (" + text + ") Tj ET EMC\n";
}

const std::string kTableContent =
    cell_content(0, 72, 700, "Item") + cell_content(1, 200, 700, "Qty") +
    cell_content(2, 72, 680, "Apples") + cell_content(3, 200, 680, "12");

// Cells 30-33 over ids 0-3, rows 22 (header cells) and 23, THead 24 and
// TBody 25; the Table 21 has `table_kids`.
std::vector<std::pair<std::uint32_t, std::string>> table_objects(const std::string& table_kids) {
  // The /K entry is the bare id; the page it belongs to comes from /Pg.
  auto cell = [](const char* type, int mcid) {
    return std::string("<< /Type /StructElem /S /") + type + " /Pg 3 0 R /K " +
           std::to_string(mcid) + " >>";
  };
  return {
      {20, "<< /Type /StructTreeRoot /K [21 0 R] >>"},
      {21, "<< /Type /StructElem /S /Table /Pg 3 0 R /K " + table_kids + " >>"},
      {22, "<< /Type /StructElem /S /TR /Pg 3 0 R /K [30 0 R 31 0 R] >>"},
      {23, "<< /Type /StructElem /S /TR /Pg 3 0 R /K [32 0 R 33 0 R] >>"},
      {24, "<< /Type /StructElem /S /THead /K [22 0 R] >>"},
      {25, "<< /Type /StructElem /S /TBody /K [23 0 R] >>"},
      {30, cell("TH", 0)},
      {31, cell("TH", 1)},
      {32, cell("TD", 2)},
      {33, cell("TD", 3)},
  };
}

// The log counts show which route produced the tables, something the tables themselves do not
// tell.
struct PageRun {
  std::vector<PdfTable> tables;
  int tagged_logs = 0;
  int spatial_logs = 0;
};

// With several calls the log counts add up, while `tables` keeps the result of the last call only.
PageRun page_tables(const std::string& pdf, int calls = 1) {
  PageRun run;
  auto doc = from_bytes(pdf);
  if (!doc) {
    // The fatal gtest assertions need a function returning void, so a failure is recorded by hand
    // and an empty run is returned.
    ADD_FAILURE() << "the test file opens";
    return run;
  }
  // Not damage: the debug lines name the route each table came from.
  testing::CaptureSink sink(LogLevel::kDebug);
  TextAssemblyOptions options;
  options.detect_tables = true;
  for (int i = 0; i < calls; ++i) {
    auto spans = extract_page_spans(**doc, 0);
    if (!spans) {
      ADD_FAILURE() << "the page has spans";
      return run;
    }
    run.tables = detect_page_tables(**doc, 0, *spans, options);
  }
  run.tagged_logs = sink.count("table(s) via structure tree for page");
  run.spatial_logs = sink.count("table(s) via hybrid spatial detection for page 0");
  // The number named in each structure-tree line must equal the number of tables returned. When
  // the tree was not used, both sides are zero.
  EXPECT_EQ(sink.count("Found " + std::to_string(run.tables.size()) +
                       " table(s) via structure tree for page 0"),
            run.tagged_logs);
  return run;
}

TEST(StructTablesDocument, TaggedRoutes) {
  struct Case {
    const char* name;
    std::string catalog;
    std::string table_kids;
    bool tagged;
  };
  // What decides is whether the tree gives rows. MarkInfo does not: a tree is read even when the
  // file says it is not marked, and Marked true without a tree changes nothing.
  const Case cases[] = {
      {"rows directly under the table", "/StructTreeRoot 20 0 R", "[22 0 R 23 0 R]", true},
      {"head and body", "/StructTreeRoot 20 0 R /MarkInfo << /Marked true >>", "[24 0 R 25 0 R]",
       true},
      {"marked false with a tree", "/StructTreeRoot 20 0 R /MarkInfo << /Marked false >>",
       "[22 0 R 23 0 R]", true},
      {"suspects: still read", "/StructTreeRoot 20 0 R /MarkInfo << /Marked true /Suspects true >>",
       "[22 0 R 23 0 R]", true},
      {"cells directly under the table", "/StructTreeRoot 20 0 R", "[30 0 R 32 0 R]", false},
      {"no tree", "", "[22 0 R 23 0 R]", false},
      {"marked without a tree", "/MarkInfo << /Marked true >>", "[22 0 R 23 0 R]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PageRun run =
        page_tables(tagged_page(c.catalog, kTableContent, table_objects(c.table_kids)));
    if (!c.tagged) {
      // No rules on the page: the spatial route finds nothing either.
      EXPECT_TRUE(run.tables.empty());
      EXPECT_EQ(run.tagged_logs, 0);
      continue;
    }
    EXPECT_EQ(run.tagged_logs, 1);
    ASSERT_EQ(run.tables.size(), 1u);
    const PdfTable& t = run.tables[0];
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.column_count, 2u);
    EXPECT_EQ(t.rows[0].cells[0].text, "Item");
    EXPECT_EQ(t.rows[1].cells[1].text, "12");
    // TH cells are headers in either layout, while the table and its first row count as headers
    // only when a THead holds them.
    EXPECT_TRUE(t.rows[0].cells[1].is_header);
    EXPECT_FALSE(t.rows[1].cells[0].is_header);
    const bool sections = c.table_kids == "[24 0 R 25 0 R]";
    EXPECT_EQ(t.has_header, sections);
    EXPECT_EQ(t.rows[0].is_header, sections);
    ASSERT_TRUE(t.bbox);
    EXPECT_NEAR(t.bbox->x, 72.0f, 0.01f);
    // The second column starts at 200 and the first at 72, so a box that includes the text in it
    // is wider than 128.
    EXPECT_GT(t.bbox->width, 128.0f);
  }
}

// Three long rules over six text rows: a table the spatial route finds.
const std::string kRuledRows =
    "0 g 1 w 72 600 m 450 600 l S 72 582 m 450 582 l S 72 490 m 450 490 l S\n"
    "BT /F1 10 Tf 80 588 Td (Region) Tj 150 0 Td (Units) Tj 150 0 Td (Share) Tj ET\n"
    "BT /F1 10 Tf 80 568 Td (North) Tj 150 0 Td (120) Tj 150 0 Td (12%) Tj ET\n"
    "BT /F1 10 Tf 80 552 Td (South) Tj 150 0 Td (95) Tj 150 0 Td (9%) Tj ET\n"
    "BT /F1 10 Tf 80 536 Td (East) Tj 150 0 Td (210) Tj 150 0 Td (21%) Tj ET\n"
    "BT /F1 10 Tf 80 520 Td (West) Tj 150 0 Td (88) Tj 150 0 Td (8%) Tj ET\n"
    "BT /F1 10 Tf 80 504 Td (Centre) Tj 150 0 Td (300) Tj 150 0 Td (30%) Tj ET\n";

TEST(StructTablesDocument, RowlessTablesFallThroughToTheSpatialRoute) {
  // The page holds both kinds of table: tagged cells whose Table element has no rows, and ruled
  // text without tags. Without a usable tagged table, the ruled one has to be found.
  const PageRun rowless = page_tables(tagged_page(
      "/StructTreeRoot 20 0 R", kTableContent + kRuledRows, table_objects("[30 0 R 32 0 R]")));
  EXPECT_EQ(rowless.tagged_logs, 0);
  ASSERT_EQ(rowless.tables.size(), 1u);
  EXPECT_EQ(rowless.tables[0].rows[0].cells[0].text, "Region");
  EXPECT_EQ(rowless.spatial_logs, 1);

  // One good Table element is enough to skip it.
  const PageRun good = page_tables(tagged_page("/StructTreeRoot 20 0 R", kTableContent + kRuledRows,
                                               table_objects("[22 0 R 23 0 R]")));
  // The same page with proper rows gives just the tagged table; the ruled one is still drawn but
  // is not looked for.
  EXPECT_EQ(good.tagged_logs, 1);
  ASSERT_EQ(good.tables.size(), 1u);
  EXPECT_EQ(good.tables[0].rows[0].cells[0].text, "Item");
  EXPECT_EQ(good.spatial_logs, 0);
}

TEST(StructTablesDocument, RepeatedCallsGiveTheSameTables) {
  const PageRun run = page_tables(
      tagged_page("/StructTreeRoot 20 0 R", kTableContent, table_objects("[22 0 R 23 0 R]")), 3);
  // Each of the three calls logs the structure tree as its source, so later calls do not fall back
  // to the other route.
  EXPECT_EQ(run.tagged_logs, 3);
  ASSERT_EQ(run.tables.size(), 1u);
  EXPECT_EQ(run.tables[0].rows[1].cells[0].text, "Apples");
}

TEST(StructTablesDocument, TaggedWriterTableWithHeadingRow) {
  const std::filesystem::path path =
      vostrel::testing::fixtures_dir() / "pdf-tables" / "tagged_writer.pdf";
  // This runs a stored file through the same helper, so the structure here is not the one the
  // builders above produce.
  const PageRun run = page_tables(vostrel::testing::read_file(path));
  EXPECT_EQ(run.tagged_logs, 1);
  ASSERT_EQ(run.tables.size(), 1u);
  const PdfTable& t = run.tables[0];
  EXPECT_EQ(t.column_count, 3u);
  ASSERT_EQ(t.rows.size(), 4u);
  const std::vector<std::vector<std::string>> expected = {{"Item", "Units", "Price"},
                                                          {"Apples", "12", "3.50"},
                                                          {"Pears", "8", "4.25"},
                                                          {"Plum jam", "20", "1.10"}};
  for (std::size_t r = 0; r < expected.size(); ++r) {
    ASSERT_EQ(t.rows[r].cells.size(), 3u) << r;
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_EQ(t.rows[r].cells[c].text, expected[r][c]) << r << "," << c;
      // Only the cells of the first row are marked as headers.
      EXPECT_EQ(t.rows[r].cells[c].is_header, r == 0) << r << "," << c;
    }
  }
  // Writer marks heading cells, not a THead section.
  EXPECT_FALSE(t.has_header);
  ASSERT_TRUE(t.bbox);
  EXPECT_GT(t.bbox->width, 100.0f);
  EXPECT_GT(t.bbox->height, 40.0f);
}

TEST(StructTablesDocument, ThreadsShareOneDocument) {
  auto doc = from_bytes(
      tagged_page("/StructTreeRoot 20 0 R", kTableContent, table_objects("[24 0 R 25 0 R]")));
  ASSERT_TRUE(doc);
  // The spans are extracted once before the threads start, so the document and these spans are
  // what the threads share.
  auto spans = extract_page_spans(**doc, 0);
  ASSERT_TRUE(spans);
  TextAssemblyOptions options;
  options.detect_tables = true;
  // Every thread may find the slots empty; each gets the whole table.
  testing::for_each_index(32, [&](std::size_t) {
    const std::vector<PdfTable> t = detect_page_tables(**doc, 0, *spans, options);
    // A fatal assertion here leaves only the lambda for this index; the other indices still run.
    ASSERT_EQ(t.size(), 1u);
    ASSERT_EQ(t[0].rows.size(), 2u);
    EXPECT_EQ(t[0].rows[1].cells[1].text, "12");
  });
}

// Damaged structure trees: flipped bytes after each structure element's
// start, and cut files.
TEST(StructTablesDocument, MutantsOfTaggedFilesNeverCrash) {
  const std::vector<std::string> bases = {
      vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-tables" /
                                  "tagged_writer.pdf"),
      tagged_page("/StructTreeRoot 20 0 R", kTableContent + kRuledRows,
                  table_objects("[24 0 R 25 0 R 30 0 R]")),
  };
  // The seed is fixed and the raw generator output is used, so the same base files give the same
  // mutants on each run.
  std::mt19937_64 rng(0x5A7B1E);
  std::vector<std::string> mutants;
  for (std::size_t m = 0; m < 600; ++m) {
    std::string s = bases[m % bases.size()];
    // About one mutant in five is cut at a random length, possibly down to nothing; the others get
    // one to six changed bytes.
    if (rng() % 5 == 0) {
      s.resize(rng() % s.size());
    } else {
      const std::size_t flips = 1 + rng() % 6;
      for (std::size_t k = 0; k < flips; ++k) {
        std::size_t pos = rng() % s.size();
        // The search starts at a random position, which spreads the hits over the structure
        // elements of the file.
        const std::size_t at = s.find("/StructElem", pos);
        // About three changes in four are moved into the 40 bytes from the start of the next
        // element's type name. The length check keeps the new position inside the string.
        if (rng() % 4 != 0 && at != std::string::npos && at + 40 < s.size()) pos = at + rng() % 40;
        s[pos] = static_cast<char>(rng() & 0xFF);
      }
    }
    mutants.push_back(std::move(s));
  }
  testing::for_each_index(mutants.size(), [&](std::size_t i) {
    auto doc = from_bytes(mutants[i]);
    // Refusing to open a damaged file is a valid outcome, so it is not a failure.
    if (!doc) return;
    TextAssemblyOptions options;
    options.detect_tables = true;
    // Page 1 is tried as well as page 0; a page whose spans cannot be read is skipped.
    for (std::uint64_t page = 0; page < 2; ++page) {
      auto spans = extract_page_spans(**doc, page);
      if (!spans) continue;
      // The content of a damaged table is unpredictable, so only one rule is checked: a table that
      // is returned has at least one row.
      for (const PdfTable& t : detect_page_tables(**doc, page, *spans, options))
        EXPECT_FALSE(t.rows.empty());
    }
  });
}

}  // namespace
}  // namespace vostrel::pdf
