/*
 * Checks how a PDF's logical structure and article threads are read, from parsing the structure
 * tree to the page text, words and lines that follow from it. The first half assembles small PDFs
 * in memory with `tagged_pdf`, parses them and compares the result as compact strings from
 * `describe`, `items_text` or `index_text`. The second half opens fixture and shared documents and
 * follows the same data further, through the per-document caches into span, word, line and text
 * extraction. Damaged input is judged twice: by the tree that survives and by the entries left on
 * the document's damage list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "capture_sink.h"
#include "pdf_builder.h"
#include "page/page_caches.h"
#include "pdf_engine/article_threads.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_cache.h"
#include "pdf_engine/page_lines.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/reading_order.h"
#include "pdf_engine/structure_order.h"
#include "pdf_engine/structure_tree.h"
#include "pdf_engine/text_assembly.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;
using testing::PdfBuilder;

constexpr int kPages = 8;  // page objects 3 to 10, page index = object - 3

// Catalog 1 (with `catalog_extra`), page tree 2 holding pages 3 to 10, and
// `objects` (numbered from 20 by convention).
std::string tagged_pdf(const std::string& catalog_extra,
                       const std::vector<std::pair<std::uint32_t, std::string>>& objects,
                       const std::string& kids_extra = "") {
  // Objects go in as raw bodies, so a test controls exactly what the parser meets. Callers must
  // keep their own object numbers clear of 1 to 10, which the catalog, the page tree and the pages
  // take.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  std::string kids;
  for (int i = 0; i < kPages; ++i) kids += std::to_string(3 + i) + " 0 R ";
  // `kids_extra` lands after the eight page references while /Count stays at 8, so a test can add
  // a stray entry such as "2 0 R" without changing the declared number of pages.
  b.obj(2, "<< /Type /Pages /Kids [" + kids + kids_extra + "] /Count " + std::to_string(kPages) +
               " >>");
  // The pages carry no /Contents and no /Resources. Tests built on this file therefore look at the
  // tree, the index and the threads, and make up their own spans where they need text.
  for (int i = 0; i < kPages; ++i)
    b.obj(static_cast<std::uint32_t>(3 + i),
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  for (const auto& [n, body] : objects) b.obj(n, body);
  return b.finish();
}

// A file that does not open records a failure that does not stop the test, and the result is then
// null. The document is handed over as the sole owner, so it must outlive the calls made on it.
std::unique_ptr<PdfDocument> open(const std::string& bytes) {
  auto doc = from_bytes(bytes);
  EXPECT_TRUE(doc) << "the test file opens";
  return doc ? std::move(*doc) : nullptr;
}

// A compact text of a tree: Type(role,pgN,"actual")[children], marked
// content as mc<mcid>@<page> with f<obj>/p<obj> for stream scopes.
void describe(const StructElement& e, std::string& out) {
  // Type name first, then the attributes in the fixed order role, page, actual text, joined by
  // commas without spaces. An element of type H1 reached through the role Title on page 0 with one
  // MCID reads `H1(role=Title,pg0)[mc0@0]`. An element with neither attributes nor children is its
  // bare name.
  out += std::string(e.type_name());
  std::string attrs;
  if (e.role_name) attrs += "role=" + *e.role_name;
  if (e.page) attrs += std::string(attrs.empty() ? "" : ",") + "pg" + std::to_string(*e.page);
  if (e.actual_text) attrs += std::string(attrs.empty() ? "" : ",") + "\"" + *e.actual_text + "\"";
  if (!attrs.empty()) out += "(" + attrs + ")";
  if (e.children.empty()) return;
  out += "[";
  bool first = true;
  for (const StructChild& c : e.children) {
    if (!first) out += " ";
    first = false;
    // A child is either an element or a marked content reference. The element pointer decides, and
    // the other branch dereferences `marked_content` without a test, so a child must hold one of
    // the two.
    if (c.element) {
      describe(*c.element, out);
    } else {
      const MarkedContentRef& m = *c.marked_content;
      out += "mc" + std::to_string(m.mcid) + "@" + std::to_string(m.page);
      // Content in the page's own stream gets no suffix, so `mc3@0` means page scope, while
      // `mc1@0f21` is MCID 1 inside form object 21 and `mc2@0p22` is MCID 2 inside pattern object
      // 22.
      if (m.scope.kind == MarkedContentKey::Scope::kFormXObject)
        out += "f" + std::to_string(m.scope.stream.id);
      if (m.scope.kind == MarkedContentKey::Scope::kPattern)
        out += "p" + std::to_string(m.scope.stream.id);
    }
  }
  out += "]";
}

// Joins the root elements with single spaces. A tree without root elements gives an empty string,
// which `parse_text` keeps apart from a document that has no tree at all.
std::string describe(const StructTree& tree) {
  std::string out;
  for (const StructElement& e : tree.root_elements) {
    if (!out.empty()) out += " ";
    describe(e, out);
  }
  return out;
}

// Folds the three outcomes of a parse into one string: a failed call gives "error: " and its
// message, a successful call without a tree gives "absent", and a tree gives its description,
// which may be empty.
std::string parse_text(const std::string& bytes) {
  auto doc = open(bytes);
  auto tree = parse_structure_tree(*doc);
  if (!tree) return "error: " + tree.error().message();
  if (!*tree) return "absent";
  return describe(**tree);
}

// The lookup takes the whole name and minds case: "h1" and "Document " with its trailing space
// both come out as custom, as does the empty string.
TEST(StructureTypes, NamesMatchExactly) {
  EXPECT_EQ(struct_type_from_name("Document"), StructType::kDocument);
  EXPECT_EQ(struct_type_from_name("Form"), StructType::kForm);
  EXPECT_EQ(struct_type_from_name("TFoot"), StructType::kTFoot);
  EXPECT_EQ(struct_type_from_name("WB"), StructType::kWB);
  for (const char* custom : {"h1", "BlockQuote", "Caption", "TOC", "NonStruct", "", "Document "})
    EXPECT_EQ(struct_type_from_name(custom), StructType::kCustom) << custom;
  // Takes each enum value below `kCustom` to its name and back. The loop uses `kCustom` as its
  // end, so a type placed after it in the enum would not be covered here.
  for (int i = 0; i < static_cast<int>(StructType::kCustom); ++i) {
    const auto t = static_cast<StructType>(i);
    EXPECT_EQ(struct_type_from_name(struct_type_name(t)), t) << i;
  }
}

// One row of the table test: the root's body, the objects it refers to, and the tree expected in
// the notation of `describe`. Object 20 must not appear in `objects`, because the test adds it
// from `root`.
struct TreeCase {
  const char* name;
  std::string root;  // the body of object 20, the /StructTreeRoot
  std::vector<std::pair<std::uint32_t, std::string>> objects;
  std::string expected;
};

// Runs each row through the whole road from bytes to description, so one string comparison covers
// types, roles, pages, scopes and the order of children together.
TEST(StructureTree, ParsesTheCases) {
  // Some results need a second look. /A maps to /B and stops there, although /B maps to /P. A Span
  // without /Pg gives `mc9@0` under a parent on page 2, so the page is not inherited. 4294967296
  // is one more than a 32-bit MCID can hold and goes, as does -1, while 7 stays. A /Stm naming a
  // dictionary that is no stream, or a plain number, leaves the content in page scope.
  const std::vector<TreeCase> cases = {
      {"role map applied once, non-name entries ignored",
       "<< /Type /StructTreeRoot /RoleMap << /Title /H1 /Five 5 /A /B /B /P >> /K [21 0 R 22 0 R "
       "23 0 R 24 0 R] >>",
       {{21, "<< /S /Title /Pg 3 0 R /K 0 >>"},
        {22, "<< /S /H1 /K 1 >>"},
        {23, "<< /S /A >>"},
        {24, "<< /S /Five >>"}},
       "H1(role=Title,pg0)[mc0@0] H1[mc1@0] B(role=A) Five"},
      {"case and unlisted ISO names are custom",
       "<< /K [<< /S /h1 >> << /S /BlockQuote >>] >>",
       {},
       "h1 BlockQuote"},
      {"kids mix integers, MCRs and elements",
       "<< /K 21 0 R >>",
       {{21,
         "<< /Type /StructElem /S /P /Pg 5 0 R /K [3 << /Type /MCR /MCID 4 /Pg 8 0 R >> 22 0 R] "
         ">>"},
        {22, "<< /S /Span /K 9 >>"}},
       "P(pg2)[mc3@2 mc4@5 Span[mc9@0]]"},
      {"MCR page: the element's, 0 without one, 0 for an unknown page",
       "<< /K [<< /S /P /Pg 10 0 R /K << /MCID 1 >> >> << /S /P /K << /Type /MCR /MCID 2 >> >>"
       " << /S /P /Pg 10 0 R /K << /MCID 3 /Pg 21 0 R >> >>] >>",
       {{21, "<< /Type /Annot >>"}},
       "P(pg7)[mc1@7] P[mc2@0] P(pg7)[mc3@0]"},
      {"out-of-range MCIDs add nothing",
       "<< /K << /S /P /K [4294967296 -1 7] >> >>",
       {},
       "P[mc7@0]"},
      {"OBJR to an annotation adds nothing, to an element adds it",
       "<< /K << /S /Link /K [<< /Type /OBJR /Obj 21 0 R >> << /Type /OBJR /Obj 22 0 R >> 5] >> >>",
       {{21, "<< /Type /Annot /Subtype /Link >>"}, {22, "<< /S /Note /K 2 >>"}},
       "Link[Note[mc2@0] mc5@0]"},
      {"/Stm scopes",
       "<< /K << /S /Figure /K [<< /Type /MCR /MCID 1 /Stm 21 0 R >> << /Type /MCR /MCID 2 /Stm 22 "
       "0 R >>"
       " << /Type /MCR /MCID 3 /Stm 23 0 R >> << /Type /MCR /MCID 4 /Stm 5 >>] >> >>",
       {{21, "<< /Type /XObject /Subtype /Form /Length 0 >>\nstream\n\nendstream"},
        {22, "<< /PatternType 1 /Length 0 >>\nstream\n\nendstream"},
        {23, "<< /PatternType 2 >>"}},
       "Figure[mc1@0f21 mc2@0p22 mc3@0 mc4@0]"},
      {"an element listed twice at the root is parsed once",
       "<< /K [21 0 R 21 0 R] >>",
       {{21, "<< /S /P /K 0 >>"}},
       "P[mc0@0]"},
      {"a /K object shared by two elements goes to the first",
       "<< /K [<< /S /Sect /K 21 0 R >> << /S /Sect /K 21 0 R >>] >>",
       {{21, "<< /S /P /K 1 >>"}},
       "Sect[P[mc1@0]] Sect"},
      {"dictionaries that are not elements",
       "<< /K [<< /Type /MCR /S /P /MCID 5 >> << /MCID 6 >> << /Type /Foo /S /P >>] >>",
       {},
       ""},
      {"/ActualText decoded, empty dropped",
       "<< /K [<< /S /Span /ActualText (Swapped) /K 1 >> << /S /Span /ActualText () /K 2 >>] >>",
       {},
       "Span(\"Swapped\")[mc1@0] Span[mc2@0]"},
      {"root without /K", "<< /Type /StructTreeRoot >>", {}, ""},
  };
  for (const TreeCase& c : cases) {
    // The table is const, so the row's objects are copied before the root joins them as object 20,
    // the number the catalog entry points to.
    auto objects = c.objects;
    objects.emplace_back(20, c.root);
    EXPECT_EQ(parse_text(tagged_pdf("/StructTreeRoot 20 0 R", objects)), c.expected) << c.name;
  }
}

TEST(StructureTree, RootOutcomes) {
  // Not damage: a file without a tree, or whose root names nothing, is read
  // in page order and loses no text; the warning says why there is no tree.
  {
    // An untagged file is ordinary input, so at warning level the sink must stay empty.
    CaptureSink sink(LogLevel::kWarn);
    EXPECT_EQ(parse_text(tagged_pdf("", {})), "absent");
    EXPECT_TRUE(sink.events().empty());
  }
  {
    // Object 99 is not in the file, and a reference to a missing object reads as null. The outcome
    // is the same "absent" as for an untagged file, and the warning tells the two apart.
    CaptureSink sink(LogLevel::kWarn);
    EXPECT_EQ(parse_text(tagged_pdf("/StructTreeRoot 99 0 R", {})), "absent");
    const auto* e =
        sink.find("StructTreeRoot did not resolve to a dictionary; treating as no structure tree");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->field("resolved_type"), "Null");
  }
  {
    // Here object 1 is the number 5 in place of a dictionary. The document still opens, and it is
    // the structure parse that returns an error, as opposed to reporting an absent tree.
    PdfBuilder b;
    b.obj(1, "5");
    EXPECT_EQ(parse_text(b.finish()), "error: Invalid PDF: Catalog is not a dictionary");
  }
  {
    // The debug line traces that an empty tree is parsed, not absent.
    CaptureSink sink(LogLevel::kDebug);
    // The root is an inline empty dictionary. It counts as a tree with no elements, hence the
    // empty string in place of "absent".
    EXPECT_EQ(parse_text(tagged_pdf("/StructTreeRoot << >>", {})), "");
    EXPECT_EQ(sink.count("structure tree parsed"), 1);
  }
}

// Each second visit is a repair on the damage list, naming the object met again.
TEST(StructureTree, CyclesAreRepairsOnTheDamageList) {
  // 21's /K names the array 22, which names 21 again; 23 is an OBJR to itself.
  auto doc = open(tagged_pdf("/StructTreeRoot 20 0 R", {{20, "<< /K [21 0 R 21 0 R 23 0 R] >>"},
                                                        {21, "<< /S /Div /K 22 0 R >>"},
                                                        {22, "[21 0 R 1]"},
                                                        {23, "<< /Type /OBJR /Obj 23 0 R >>"}}));
  auto tree = parse_structure_tree(*doc);
  ASSERT_TRUE(tree && *tree);
  // The first mention of 21 wins. Its array 22 names 21 again, which is skipped, and then the
  // plain kid 1, which is kept. The second root entry 21 and the self-referring 23 add nothing, so
  // one Div remains.
  EXPECT_EQ(describe(**tree), "Div[mc1@0]");
  std::vector<std::pair<std::uint32_t, std::string>> met;
  for (const Damage& d : doc->damage().entries()) {
    EXPECT_EQ(d.kind, DamageKind::kStructureCycle);
    EXPECT_EQ(d.severity, DamageSeverity::kRepaired);
    // An entry without an object would drop out of `met`, so the comparison below covers the
    // entries that name one. The kind and severity checks above run for every entry.
    if (d.object) met.emplace_back(d.object->id, d.detail);
  }
  const std::vector<std::pair<std::uint32_t, std::string>> want{
      {21, "cycle in structure tree: object already visited, skipping"},
      {21, "cycle in structure tree: root object already visited, skipping"},
      {23, "OBJR: cycle detected, object already visited, skipping"}};
  // Sorting by object number and then by text frees the check from the order in which the repairs
  // were recorded. `want` is already in that order: for object 21, "object already" comes before
  // "root object".
  std::sort(met.begin(), met.end());
  EXPECT_EQ(met, want);
}

// A page tree whose /Pages node lists itself: the walk ends and the pages
// before and after the loop keep their indices.
TEST(StructureTree, PageTreeCycleEndsTheIndexMap) {
  const std::string pdf = tagged_pdf(
      "/StructTreeRoot 20 0 R",
      {{20, "<< /K [<< /S /P /Pg 4 0 R /K 0 >> << /S /P /Pg 10 0 R /K 1 >>] >>"}}, "2 0 R");
  // Objects 4 and 10 must still map to pages 1 and 7, the second and the last of the eight,
  // although the page tree node also names itself. The integer kids then take the page of the
  // element they sit in.
  EXPECT_EQ(parse_text(pdf), "P(pg1)[mc0@1] P(pg7)[mc1@7]");
}

// 300 nested elements, each the /K of the one before.
TEST(StructureTree, NestingBeyondTheBoundIsLeftOutOnce) {
  // Element 100 + i holds the MCID i and a reference to element 101 + i, so each level adds one
  // piece of marked content and one level of depth.
  std::vector<std::pair<std::uint32_t, std::string>> objects{{20, "<< /K 100 0 R >>"}};
  for (std::uint32_t i = 0; i < 300; ++i)
    objects.emplace_back(100 + i, "<< /S /Div /K [" + std::to_string(i) + " " +
                                      std::to_string(101 + i) + " 0 R] >>");
  auto doc = open(tagged_pdf("/StructTreeRoot 20 0 R", objects));
  auto tree = parse_structure_tree(*doc);
  ASSERT_TRUE(tree && *tree);
  std::size_t depth = 0;
  // Walks down the chain by following the element child of each level and counts the elements
  // passed, the root included. A chain has one element child per level, so taking the last one
  // found is enough.
  for (const StructElement* e = &(*tree)->root_elements.at(0); e != nullptr; ++depth) {
    const StructElement* next = nullptr;
    for (const StructChild& c : e->children)
      if (c.element) next = c.element.get();
    e = next;
  }
  // The bound counts elements, with the root element as the first. The test needs
  // `kMaxStructureNesting` to be below 300, or the chain would end before the limit is met.
  EXPECT_EQ(depth, kMaxStructureNesting);
  // One entry naming the limit; a repair, as the text is read in page order.
  const auto entries = doc->damage().entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, DamageKind::kStructureCut);
  EXPECT_EQ(entries[0].severity, DamageSeverity::kRepaired);
  EXPECT_EQ(entries[0].limit, "max_structure_nesting");
  // The shallow part still serves the page order.
  const auto items = collect_structure_order((*tree)->root_elements);
  // Each kept element contributes its own integer MCID, and without a /Pg they all belong to page
  // 0, so the number of items equals the number of levels kept.
  EXPECT_EQ(items.at(0).size(), kMaxStructureNesting);
}

// Writes the items in order: "WB" for a word break, otherwise the MCID, with "t" added inside a
// table. An item that is not a word break must carry an MCID, since it is dereferenced here.
std::string items_text(const std::vector<PageStructureItem>& items) {
  std::string out;
  for (const PageStructureItem& i : items) {
    if (!out.empty()) out += " ";
    out += i.word_break ? std::string("WB") : std::to_string(*i.mcid);
    if (i.in_table) out += "t";
  }
  return out;
}

// 40 levels of arrays shared by reference, two inline elements each naming
// the next array: 2^40 paths. Each array is walked once, under its first
// parent; the second parent keeps no children.
std::vector<std::pair<std::uint32_t, std::string>> doubly_shared_arrays() {
  // The arrays are objects 100 to 139 and end in 140, which holds the single MCID 7. Sharing has
  // to be by reference: the paragraphs are inline and have no object number, so a repeat can be
  // recognised by the array alone.
  std::vector<std::pair<std::uint32_t, std::string>> objects{
      {20, "<< /K << /S /Document /K 100 0 R >> >>"}};
  for (std::uint32_t i = 0; i < 40; ++i) {
    const std::string next = std::to_string(101 + i) + " 0 R";
    objects.emplace_back(100 + i, "[<< /S /P /K " + next + " >> << /S /P /K " + next + " >>]");
  }
  objects.emplace_back(140, "[7]");
  return objects;
}

// Without the memory of visited /K objects this walk would not end in any useful time, so the test
// guards the running time as well as the result.
TEST(StructureTree, DoublySharedArraysAreWalkedOnce) {
  auto doc = open(tagged_pdf("/StructTreeRoot 20 0 R", doubly_shared_arrays()));
  auto tree = parse_structure_tree(*doc);
  ASSERT_TRUE(tree && *tree);
  ASSERT_EQ((*tree)->root_elements.size(), 1u);
  EXPECT_EQ((*tree)->root_elements[0].type_name(), "Document");
  // One repair per shared array, each met again under its second parent,
  // the deepest first.
  const auto entries = doc->damage().entries();
  // Array 100 is named once and gives no entry. The arrays 101 to 140 are each named twice and
  // give one apiece, which makes 40.
  ASSERT_EQ(entries.size(), 40u);
  // The walk goes down through the first paragraph of each array, so the first repeat is met at
  // the bottom: entry 0 names object 140, and entry 39, noted on the way back up, names 101.
  for (std::uint32_t i = 0; i < 40; ++i) {
    EXPECT_EQ(entries[i].kind, DamageKind::kStructureCycle);
    EXPECT_EQ(entries[i].object, (ObjectRef{140 - i, 0}));
    EXPECT_EQ(entries[i].detail, "cycle in structure tree: /K object already visited, skipping children");
  }
  // Of the many paths to the MCID 7, a single one is followed, so the page's text would be read
  // once.
  EXPECT_EQ(items_text(collect_structure_order((*tree)->root_elements).at(0)), "7");
}

// The element budget ends a walk that is too large, keeping what was built.
TEST(StructureTree, ElementBudgetKeepsTheTreeSoFar) {
  std::vector<std::pair<std::uint32_t, std::string>> objects{
      {20, "<< /K [21 0 R 22 0 R 23 0 R] >>"}};
  for (std::uint32_t i = 0; i < 3; ++i)
    objects.emplace_back(21 + i, "<< /S /P /K [" + std::to_string(i) + " << /S /Span /K 9 >>] >>");
  auto doc = open(tagged_pdf("/StructTreeRoot 20 0 R", objects));
  // The budget is 3 elements. Paragraph 21 is the first, its Span the second and paragraph 22 the
  // third. The Span in 22 would be the fourth, so the walk stops there: 22 keeps its MCID 1
  // without the Span, and 23 is not added.
  auto tree = parse_structure_tree(*doc, StructureWalkLimits{kMaxStructureNesting, 3});
  ASSERT_TRUE(tree && *tree);
  EXPECT_EQ(describe(**tree), "P[mc0@0 Span[mc9@0]] P[mc1@0]");
  const auto entries = doc->damage().entries();
  // Two elements are missing from the result, the Span of 22 and the whole of 23, yet the limit is
  // reported a single time.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, DamageKind::kStructureCut);
  EXPECT_EQ(entries[0].limit, "max_structure_element_calls");
}

// The order comes from the tree and not from the MCID values: the first paragraph lists 3 1 2 and
// is read that way. Its fourth kid names another page and goes to that page's list.
TEST(StructureOrder, PagesTablesAndWordBreaks) {
  // The table flag reaches everything below the Table element. MCID 4 sits in a Cell that the role
  // map turns into TD, and MCID 5 in an unmapped Custom element, and both carry it.
  const std::string pdf = tagged_pdf(
      "/StructTreeRoot 20 0 R",
      {{20, "<< /RoleMap << /Cell /TD >> /K [21 0 R 22 0 R 23 0 R] >>"},
       {21, "<< /S /P /Pg 3 0 R /K [3 1 2 << /MCID 0 /Pg 4 0 R >>] >>"},
       {22,
        "<< /S /Table /Pg 3 0 R /K [<< /S /TR /K << /S /Cell /K 4 >> >> << /S /Custom /K 5 >>] >>"},
       {23,
        "<< /S /WB /K [<< /S /Span /K [<< /MCID 6 /Pg 5 0 R >> << /MCID 7 /Pg 3 0 R >> << /MCID 8 "
        "/Pg 5 0 R >>] >> 9] >>"}});
  auto doc = open(pdf);
  auto tree = parse_structure_tree(*doc);
  ASSERT_TRUE(tree && *tree);
  const auto items = collect_structure_order((*tree)->root_elements);
  // The WB element's own marked content (9, page 0 for want of one) gets no
  // marker.
  EXPECT_EQ(items_text(items.at(0)), "3 1 2 4t 5t WB 7 9");
  EXPECT_EQ(items_text(items.at(1)), "0");
  // The word break marker is written once per page that the child element reaches. MCIDs 6 and 8
  // share one marker on page 2, although MCID 7, which belongs to page 0, stands between them in
  // the tree.
  EXPECT_EQ(items_text(items.at(2)), "WB 6 8");
  // One P is one block; a table cell is another; inline elements (WB, Span)
  // keep the block they sit in.
  const auto& page0 = items.at(0);
  // Positions in `page0` follow the string above: 0 to 2 are the paragraph's MCIDs 3 1 2, 3 and 4
  // are the table's 4 and 5, 5 is the marker, and 6 and 7 are the MCIDs 7 and 9 under WB.
  EXPECT_EQ(page0[0].block, page0[2].block);
  EXPECT_NE(page0[3].block, page0[0].block);
  EXPECT_NE(page0[4].block, page0[3].block);
  EXPECT_EQ(page0[6].block, page0[7].block);
  EXPECT_NE(page0[6].block, page0[0].block);

  // The counterpart to the table above: the same Cell with neither a role map nor a Table around
  // it is an ordinary custom element, and its content carries no flag.
  const std::string no_role =
      tagged_pdf("/StructTreeRoot 20 0 R", {{20, "<< /K << /S /Cell /K 4 >> >>"}});
  auto doc2 = open(no_role);
  auto tree2 = parse_structure_tree(*doc2);
  EXPECT_EQ(items_text(collect_structure_order((*tree2)->root_elements).at(0)), "4");
}

TEST(StructureCache, SuspectsRefusesTheTreeButNotTheIndex) {
  const std::vector<std::pair<std::uint32_t, std::string>> objects = {
      {20, "<< /K << /S /P /Pg 3 0 R /K << /S /Span /ActualText (Swapped) /K 0 >> >> >>"}};
  auto plain = open(tagged_pdf("/StructTreeRoot 20 0 R", objects));
  auto suspect = open(
      tagged_pdf("/StructTreeRoot 20 0 R /MarkInfo << /Marked true /Suspects true >>", objects));
  // Both files hold the same tree, and the /MarkInfo entry alone makes the difference. The refusal
  // is asked for twice, so that a repeated call must give the same answer as the first.
  EXPECT_NE(cached_structure_tree(*plain), nullptr);
  EXPECT_EQ(cached_structure_tree(*suspect), nullptr);
  EXPECT_EQ(cached_structure_tree(*suspect), nullptr);
  // The replacement text stays usable under /Suspects, because the index does not depend on the
  // reading order of the tree. The second call must return the very same object, not an equal one.
  const auto index = cached_actual_text_index(*suspect);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->actual_text_by_key.at(MarkedContentKey::page(0, 0)), "Swapped");
  EXPECT_EQ(cached_actual_text_index(*suspect), index);
}

TEST(StructureCache, AbsentTreesAreCachedAndOneTreeServesEveryThread) {
  auto untagged = open(tagged_pdf("", {}));
  EXPECT_EQ(cached_structure_tree(*untagged), nullptr);
  EXPECT_EQ(cached_actual_text_index(*untagged), nullptr);
  // /Marked claims tagging, but without a /StructTreeRoot there is nothing to read, so the flag
  // alone gives no tree.
  auto marked_only = open(tagged_pdf("/MarkInfo << /Marked true >>", {}));
  EXPECT_EQ(cached_structure_tree(*marked_only), nullptr);

  auto doc =
      open(tagged_pdf("/StructTreeRoot 20 0 R", {{20, "<< /K << /S /P /Pg 4 0 R /K [2 1] >> >>"}}));
  // The vectors are sized before the threads start, and each thread writes to its own slot alone.
  // No lock is needed, and the results are read after every thread has been joined.
  std::vector<std::shared_ptr<const StructTree>> seen(8);
  std::vector<std::vector<MarkedContentKey>> keys(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      seen[t] = cached_structure_tree(*doc);
      if (seen[t]) keys[t] = structure_content_for_page(*doc, *seen[t], 1);
    });
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < 8; ++t) {
    ASSERT_NE(seen[t], nullptr);
    // Comparing the pointers proves that one tree is shared. Eight equal trees, each parsed by its
    // own thread, would fail here.
    EXPECT_EQ(seen[t], seen[0]);
    // /Pg 4 0 R is page 1, and the keys keep the order of the /K array, 2 before 1, without
    // sorting.
    EXPECT_EQ(keys[t], (std::vector<MarkedContentKey>{MarkedContentKey::page(1, 2),
                                                      MarkedContentKey::page(1, 1)}));
  }
  // A page the tree does not mention gives an empty list and no error.
  EXPECT_TRUE(structure_content_for_page(*doc, *seen[0], 5).empty());
}

// Writes one mark per key: "-" when no replacement text covers it, "S" when it is covered but must
// not be written, otherwise the text it stands for. "?" appears when a key is covered and has
// neither, which no expected string allows. Suppression is tested before the text, so it would win
// over one.
std::string index_text(const std::optional<ActualTextIndex>& index,
                       const std::vector<MarkedContentKey>& keys) {
  if (!index) return "none";
  std::string out;
  for (const MarkedContentKey& k : keys) {
    if (!out.empty()) out += " ";
    if (!index->actual_text_covered.count(k))
      out += "-";
    else if (index->actual_text_suppressed.count(k))
      out += "S";
    else
      out += index->actual_text_by_key.count(k) ? index->actual_text_by_key.at(k) : "?";
  }
  return out;
}

TEST(ActualTextIndex, AnchorsSuppressionAndNesting) {
  const std::string pdf = tagged_pdf(
      "/StructTreeRoot 20 0 R",
      {{20, "<< /K [21 0 R 22 0 R 23 0 R] >>"},
       {21,
        "<< /S /P /ActualText (Outer) /K [<< /MCID 1 /Pg 7 0 R >> << /MCID 2 /Pg 8 0 R >>"
        " << /S /Span /ActualText (Inner) /K << /MCID 3 /Pg 7 0 R >> >> << /MCID 4 /Pg 8 0 R /Stm "
        "24 0 R >>] >>"},
       {22, "<< /S /Figure /ActualText (Nothing below) >>"},
       {23, "<< /S /P /K << /MCID 5 /Pg 3 0 R >> >>"},
       {24, "<< /Subtype /Form /Length 0 >>\nstream\n\nendstream"}});
  // "Outer" covers three references. MCID 1 comes first and carries the text, and MCID 2, on
  // another page, is suppressed so that the text is not repeated. MCID 4 lies in form 24 and
  // carries the text again in that scope. The Span's own text wins for MCID 3. The Figure has no
  // marked content to attach its text to, and MCID 5 has no replacement text above it.
  auto doc = open(pdf);
  auto tree = parse_structure_tree(*doc);
  ASSERT_TRUE(tree && *tree);
  const auto index = build_actual_text_index(**tree);
  // A key for form content is found by its stream and MCID. The page is 0 here although the
  // reference names page 5, so the page plays no part in this key.
  const MarkedContentKey form{MarkedContentKey::Scope::kFormXObject, 0, ObjectRef{24, 0}, 4};
  EXPECT_EQ(index_text(index, {MarkedContentKey::page(4, 1), MarkedContentKey::page(5, 2),
                               MarkedContentKey::page(4, 3), form, MarkedContentKey::page(0, 5)}),
            "Outer S Inner Outer -");

  // A tree without a single /ActualText gives no index at all, as opposed to an empty one.
  auto none = open(tagged_pdf("/StructTreeRoot 20 0 R", {{20, "<< /K << /S /P /K 1 >> >>"}}));
  auto plain = parse_structure_tree(*none);
  EXPECT_EQ(index_text(build_actual_text_index(**plain), {}), "none");
}

// One thread whose beads (objects 30 on) have the given entries and are
// chained by /N in list order.
std::string threads_pdf(const std::vector<std::string>& beads) {
  std::vector<std::pair<std::uint32_t, std::string>> objects;
  for (std::size_t i = 0; i < beads.size(); ++i) {
    // Bead i is object 30 + i and points to 31 + i. The last one gets no /N, so the chain simply
    // ends there.
    const std::string next = i + 1 < beads.size() ? " /N " + std::to_string(31 + i) + " 0 R" : "";
    objects.emplace_back(static_cast<std::uint32_t>(30 + i), "<< " + beads[i] + next + " >>");
  }
  objects.emplace_back(21, "<< /F 30 0 R >>");
  return tagged_pdf("/Threads [21 0 R]", objects);
}

TextSpan word(float x, float y) {
  TextSpan s;
  s.text = "w";
  s.bbox = {x, y, 10, 10};
  return s;
}

// Two columns of spans, x 50 and 350, rows 700 to 500.
std::vector<TextSpan> two_columns() {
  // Eleven rows from 700 down to 500 in steps of 20 give 22 spans, listed row by row. The steps
  // are whole numbers, which a float holds exactly, so the row at 500 is included.
  std::vector<TextSpan> spans;
  for (float y = 700; y >= 500; y -= 20) {
    spans.push_back(word(50, y));
    spans.push_back(word(350, y));
  }
  return spans;
}

TEST(ArticleThreads, LoadsChainsAndSkipsBadBeads) {
  auto doc = open(threads_pdf({"/P 3 0 R /R [300 400 600 750]", "/P 3 0 R /R [1 2 3]",
                               "/P 3 0 R /R [0 400 /x 750]", "/P << /Type /Page >> /R [0 0 1 1]",
                               "/P 99 0 R /R [0 0 1 1]", "/P 3 0 R /R [0 400 290 750.5]"}));
  // /R gives two corners and the bead keeps a corner and a size: [300 400 600 750] becomes 300
  // wide and 350 high. The four beads between fail in turn on a short array, an entry that is no
  // number, a page given inline and a page that does not exist. The chain goes on past each of
  // them, or the last bead would not be reached.
  const auto articles = load_document_articles(*doc);
  ASSERT_EQ(articles.size(), 1u);
  EXPECT_EQ(articles[0].beads,
            (std::vector<ArticleBead>{{{300, 400, 300, 350}, 0}, {{0, 400, 290, 350.5f}, 0}}));

  // /N back to the first bead stops the chain.
  auto looped = open(
      tagged_pdf("/Threads [<< /F 30 0 R >>]", {{30, "<< /P 4 0 R /R [0 0 10 10] /N 31 0 R >>"},
                                                {31, "<< /P 4 0 R /R [20 0 30 10] /N 30 0 R >>"}}));
  // Here the thread is an inline dictionary in the /Threads array, where `threads_pdf` uses a
  // reference. Both forms must load.
  const auto chain = cached_document_articles(*looped);
  ASSERT_EQ(chain->size(), 1u);
  EXPECT_EQ((*chain)[0].beads.size(), 2u);
  EXPECT_EQ((*chain)[0].beads[1].page_index, 1u);
  EXPECT_EQ(cached_document_articles(*looped), chain);

  auto none = open(tagged_pdf("", {}));
  // A document without threads still gives a list to dereference, an empty one.
  EXPECT_TRUE(cached_document_articles(*none)->empty());
}

TEST(ArticleThreads, SelectsBeadsOnlyWhenTheyChangeTheOrder) {
  // The boxes are x, y, width, height: left spans 0 to 290, right 300 to 600, both from 400 up to
  // 750. The words sit at x 50 and 350 and between 500 and 710, so these two beads hold all 22 of
  // them.
  const Rect left{0, 400, 290, 350}, right{300, 400, 300, 350};
  const auto spans = two_columns();
  auto select = [&](std::vector<Rect> rects, std::size_t page = 0,
                    const std::vector<TextSpan>* s = nullptr) {
    // The beads are put on page 0 whatever `page` asks for, so a call with page 1 tests an article
    // that has none there.
    Article a;
    for (const Rect& r : rects) a.beads.push_back({r, 0});
    return select_page_beads({a}, page, s ? *s : spans);
  };
  // Right before left differs from the geometric order and is returned in thread order. Left
  // before right says nothing new, and a single bead cannot order anything, so both give no value.
  EXPECT_EQ(select({right, left}), (std::optional<std::vector<Rect>>{{right, left}}));
  EXPECT_EQ(select({left, right}), std::nullopt);
  EXPECT_EQ(select({right}), std::nullopt);
  EXPECT_EQ(select({right, left}, 1), std::nullopt);
  // Stacked beads are one column.
  EXPECT_EQ(select({Rect{0, 100, 600, 300}, Rect{0, 400, 600, 350}}), std::nullopt);
  // Under 80 % coverage.
  auto sparse = spans;
  // Ten more words at y 100 to 109 lie below both beads. That leaves 22 of 32 words covered, about
  // 69 %.
  for (int i = 0; i < 10; ++i) sparse.push_back(word(50, 100.0f + static_cast<float>(i)));
  EXPECT_EQ(select({right, left}, 0, &sparse), std::nullopt);
  const std::vector<TextSpan> blank;
  EXPECT_EQ(select({right, left}, 0, &blank), std::nullopt);
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

std::unique_ptr<PdfDocument> open_fixture(const std::string& name) {
  return open(
      vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-structure" / name));
}

// Searches depth first and starts with the element itself, so the result is the first match in
// reading order. The pointer leads into the tree and is valid as long as the tree is.
const StructElement* find_element(const StructElement& e, std::string_view type) {
  if (e.type_name() == type) return &e;
  for (const StructChild& c : e.children)
    if (c.element)
      if (const StructElement* hit = find_element(*c.element, type)) return hit;
  return nullptr;
}

// The Writer export: Document at the root, its custom paragraph style
// role-mapped to P, the table's elements, and every MCID on page 0 with the
// table's marked content flagged.
TEST(StructureFixtures, TaggedWriterExport) {
  auto doc = open_fixture("tagged.pdf");
  const auto tree = cached_structure_tree(*doc);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->root_elements.size(), 1u);
  const StructElement& root = tree->root_elements[0];
  EXPECT_EQ(root.struct_type, StructType::kDocument);
  EXPECT_EQ(tree->role_map.at("First Paragraph"), "P");
  bool first_paragraph = false;
  // `role_name` is optional, and one without a value compares unequal to the string, so elements
  // that were not role-mapped are passed over.
  for (const StructChild& c : root.children)
    if (c.element && c.element->role_name == "First Paragraph")
      first_paragraph = c.element->struct_type == StructType::kP;
  EXPECT_TRUE(first_paragraph);
  for (const char* type : {"H1", "H2", "L", "LI", "LBody", "Table", "TR", "TD"})
    EXPECT_NE(find_element(root, type), nullptr) << type;
  const auto items = structure_items_for_page(*doc, *tree, 0);
  ASSERT_FALSE(items.empty());
  std::size_t in_table = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // In this file the structure order and the MCID numbering agree, so item i must be MCID i,
    // with no gap, repeat or word break marker among them.
    EXPECT_EQ(items[i].mcid, static_cast<std::uint32_t>(i));
    in_table += items[i].in_table ? 1 : 0;
  }
  // Three rows of two cells, the ones read as "Name Value", "alpha 1" and "beta 2" in the text
  // test below.
  EXPECT_EQ(in_table, 6u);
  EXPECT_TRUE(structure_items_for_page(*doc, *tree, 1).empty());

  auto suspects = open_fixture("suspects.pdf");
  // The two lookups differ on a suspect file: the tree for reading order is refused, while the one
  // for replacement text is still given.
  EXPECT_EQ(cached_structure_tree(*suspects), nullptr);
  EXPECT_NE(cached_structure_tree_for_actual_text(*suspects), nullptr);
}

// Single-spaced lines of different elements: the heading first, one line per
// list item and per table row.
TEST(StructureFixtures, TaggedWriterExportReadsInStructureOrder) {
  // Not damage: the debug line tells which road read the text.
  CaptureSink sink(LogLevel::kDebug);
  auto doc = open_fixture("tagged.pdf");
  auto spans = extract_page_spans(*doc, 0);
  ASSERT_TRUE(spans);
  const auto tree = cached_structure_tree(*doc);
  ASSERT_NE(tree, nullptr);
  // The order is cached before the text is asked for. The debug line checked at the end shows that
  // the extraction really used that cached order.
  ensure_structure_order_cached(*doc, *tree);
  auto text = extract_text_by_structure_order(*doc, 0, *spans, true);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "Introduction to Layout\nThis paragraph explains how the page is read.\nSecond "
            "heading\n\uf095 First item\n\uf095 Second item\nName Value\nalpha 1\nbeta 2\nA "
            "final paragraph closes the page.");
  EXPECT_GE(sink.count("extracting text using cached structure order"), 1);
}

// Eight threads reading one tagged file share one tree and read one text.
TEST(StructureFixtures, EightThreadsShareOneTree) {
  auto doc = open_fixture("tagged.pdf");
  std::vector<std::shared_ptr<const StructTree>> trees(8);
  std::vector<std::string> texts(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      trees[t] = cached_structure_tree(*doc);
      auto spans = extract_page_spans(*doc, 0);
      // A thread that gets no tree or no spans leaves its text empty. The checks after the join
      // notice this, since the first text must not be empty and the others must equal it.
      if (!trees[t] || !spans) return;
      ensure_structure_order_cached(*doc, *trees[t]);
      if (auto text = extract_text_by_structure_order(*doc, 0, *spans, true)) texts[t] = *text;
    });
  for (auto& th : threads) th.join();
  ASSERT_NE(trees[0], nullptr);
  EXPECT_FALSE(texts[0].empty());
  for (std::size_t t = 1; t < 8; ++t) {
    EXPECT_EQ(trees[t], trees[0]);
    EXPECT_EQ(texts[t], texts[0]);
  }
}

// Text turned a quarter: whole lines in reading order, each word's box the
// very box its span gives.
TEST(StructureFixtures, TurnedPageLines) {
  auto doc = open_fixture("rotated90.pdf");
  auto spans = extract_page_spans(*doc, 0);
  auto lines = extract_page_lines(*doc, 0);
  ASSERT_TRUE(spans && lines);
  ASSERT_EQ(lines->size(), 12u);
  ASSERT_EQ(spans->size(), 12u);
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const TextLine& line = (*lines)[i];
    EXPECT_EQ(line.text, "Turned line " + std::to_string(i + 1) + " reads bottom to top");
    const Rect& span = (*spans)[i].bbox;
    ASSERT_FALSE(line.words.empty());
    const Rect& first = line.words.front().bbox;
    // The coordinates are compared bit for bit, without a tolerance: the word's box must be taken
    // over from the span, and a value computed anew that differs in the last bit would fail.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(first.x), std::bit_cast<std::uint32_t>(span.x)) << i;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(first.y), std::bit_cast<std::uint32_t>(span.y)) << i;
    for (const TextBlock& w : line.words)
      EXPECT_EQ(std::bit_cast<std::uint32_t>(w.bbox.y), std::bit_cast<std::uint32_t>(span.y));
  }
}

// The Writer two-column export, whose paragraph gaps lie level in both
// columns: the left column's lines whole and top to bottom, then the right
// column's, the paragraphs in order.
TEST(StructureFixtures, TwoColumnExportLinesReadColumnByColumn) {
  auto doc = open_fixture("twocol.pdf");
  auto lines = extract_page_lines(*doc, 0);
  ASSERT_TRUE(lines);
  ASSERT_GT(lines->size(), 20u);
  std::string paragraphs;
  std::size_t column_changes = 0;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const TextLine& line = (*lines)[i];
    // `rfind` with position 0 is a test for the prefix. The two characters after "Para" are the
    // paragraph's number, so a line starting "Para01" adds "01 ".
    if (line.text.rfind("Para", 0) == 0) paragraphs += line.text.substr(4, 2) + " ";
    if (i == 0) continue;
    const TextLine& before = (*lines)[i - 1];
    // x 300 divides the two columns. At the change of column the reading jumps back up the page,
    // so the check that lines run downwards is left out for that one pair.
    if ((before.bbox.x < 300) != (line.bbox.x < 300)) {
      ++column_changes;
      continue;
    }
    EXPECT_LT(line.bbox.y, before.bbox.y) << i << " " << line.text;
  }
  EXPECT_EQ(paragraphs, "01 02 03 04 05 06 07 08 09 10 ");
  // One change, together with a first line on the left, means that the left column is read whole
  // before the right one starts. Reading row by row across the columns would give many changes.
  EXPECT_EQ(column_changes, 1u);
  EXPECT_LT(lines->front().bbox.x, 300);
}

// ActualText replaces the drawn text on the structure road and, with the
// tagging marked suspect, on the geometric one. Where the content carries
// the text as well, the page records those MCIDs and nothing is written
// twice: the first paragraph's own text stands, and the second element,
// drawn partly under a content text, is written once as its own text.
TEST(StructureFixtures, ActualTextWithAndWithoutSuspects) {
  using Set = std::unordered_set<std::uint32_t>;
  const struct {
    const char* name;
    bool suspects;
    std::size_t spans;
    Set content_mcids;
  } cases[] = {{"actualtext.pdf", false, 2, {}},
               {"actualtext-suspects.pdf", true, 2, {}},
               {"actualtext-content.pdf", false, 3, {0, 1}},
               {"actualtext-content-suspects.pdf", true, 3, {0, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = open_fixture(c.name);
    // The tree is missing exactly when the file is marked suspect, which settles the road the text
    // must take below.
    EXPECT_EQ(cached_structure_tree(*doc) == nullptr, c.suspects);
    auto spans = extract_page_spans(*doc, 0);
    ASSERT_TRUE(spans);
    ASSERT_EQ(spans->size(), c.spans);
    EXPECT_EQ(content_actual_text_mcids(*doc, 0), c.content_mcids);
    if (!c.content_mcids.empty()) {
      EXPECT_EQ((*spans)[0].text, "Swapped");
      EXPECT_EQ((*spans)[1].text, "Second");
    }
    TextAssemblyOptions options;
    auto text = extract_page_text(*doc, 0, *spans, options);
    ASSERT_TRUE(text);
    // One text for all four files, whichever road was taken and whether the replacement came from
    // the tree, the content or both.
    EXPECT_EQ(*text, "Swapped\nSecond tagged paragraph");
    // The spans are ordered with the context built for this page. The source of each span then
    // shows the road taken: the tags where they are trusted, the geometric cut where they are
    // suspect.
    const auto order = apply_reading_order(StructureTreeStrategy(XYCutConfig{5, 0.3f, 15.0f, true}),
                                           *spans, page_reading_context(*doc, 0, *spans));
    ASSERT_EQ(order.size(), c.spans);
    for (const OrderedSpan& o : order)
      EXPECT_EQ(o.source, c.suspects ? OrderSource::kXyCut : OrderSource::kStructureTree);
  }
}

// Each extraction of a page replaces its record: one that finds no content
// ActualText removes the page's entry.
TEST(StructureFixtures, ActualTextRecordFollowsTheLastExtraction) {
  auto doc = open_fixture("actualtext.pdf");
  // Plants a record that no extraction made. The lookup must return it first, which proves that
  // the later empty answer comes from the extraction having removed it.
  page_caches(*doc).actual_text_mcids.put(0, {9});
  EXPECT_EQ(content_actual_text_mcids(*doc, 0), (std::unordered_set<std::uint32_t>{9}));
  ASSERT_TRUE(extract_raw_page_spans(*doc, 0, {}));
  EXPECT_TRUE(content_actual_text_mcids(*doc, 0).empty());
  auto content = open_fixture("actualtext-content.pdf");
  ASSERT_TRUE(extract_raw_page_spans(*content, 0, {}));
  EXPECT_EQ(content_actual_text_mcids(*content, 0), (std::unordered_set<std::uint32_t>{0, 1}));
}

TEST(StructureFixtures, DamagedTreesEndWithTheirWarnings) {
  {
    // The loop costs nothing but the repeated entry: both paragraphs stay, and the damage list
    // holds the one repair.
    auto doc = open_fixture("cyclic-struct.pdf");
    const auto tree = cached_structure_tree(*doc);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(describe(*tree), "Document[P(pg0)[mc0@0] P(pg0)[mc1@0]]");
    const auto entries = doc->damage().entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, DamageKind::kStructureCycle);
    EXPECT_EQ(entries[0].detail, "cycle in structure tree: object already visited, skipping");
  }
  // A loop in the page tree must not disturb the tags: the pages still resolve, and the
  // description equals that of the file above.
  auto doc = open_fixture("pagetree-cycle.pdf");
  const auto tree = cached_structure_tree(*doc);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(describe(*tree), "Document[P(pg0)[mc0@0] P(pg0)[mc1@0]]");
}

TEST(StructureFixtures, ThreadOrderOfTheBeads) {
  auto right = open_fixture("threads-right-first.pdf");
  auto left = open_fixture("threads-left-first.pdf");
  const auto r = cached_document_articles(*right);
  const auto l = cached_document_articles(*left);
  ASSERT_EQ(r->size(), 1u);
  ASSERT_EQ(l->size(), 1u);
  // The circular /N chain stops at the first bead again.
  ASSERT_EQ((*r)[0].beads.size(), 2u);
  // The first bead in each file shows where its thread starts: the right column, from x 328, in
  // one and the left, from x 70, in the other.
  EXPECT_EQ((*r)[0].beads[0].rect, (Rect{328, 420, 232, 292}));
  EXPECT_EQ((*l)[0].beads[0].rect, (Rect{70, 420, 230, 292}));
  // Beads that change the order lead the words; beads in geometric order
  // leave it as it is.
  auto rw = extract_page_words(*right, 0);
  auto lw = extract_page_words(*left, 0);
  ASSERT_TRUE(rw && lw);
  // The words are indexed directly below, so the counts are asserted first and a short list ends
  // the test there.
  ASSERT_GT(rw->words.size(), 3u);
  ASSERT_GT(lw->words.size(), 3u);
  EXPECT_EQ(rw->words[0].text + " " + rw->words[1].text, "Right column");
  EXPECT_EQ(lw->words[0].text + " " + lw->words[1].text, "Left column");
}

// Element types as `qpdf --qdf` shows them in the shared documents.
TEST(StructureFixtures, SharedDocuments) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  const auto dir = vostrel::testing::shared_testdata_dir() / "pdf" / "pdfminer";
  auto simple4 = open(vostrel::testing::read_file(dir / "simple4.pdf"));
  auto tree = parse_structure_tree(*simple4);
  ASSERT_TRUE(tree && *tree);
  // Textbox is a role mapped to Sect and appears as such. Since an element does not take its
  // parent's page, the pg0 on each of them comes from its own /Pg.
  EXPECT_EQ(describe(**tree),
            "Sect(pg0)[Sect(role=Textbox,pg0)[P(pg0)[Span(pg0,\"Text1\")[mc0@0]] "
            "P(pg0)[Span(pg0,\"Text2\")[mc1@0]]"
            " P(pg0)[Span(pg0,\"Text3\")[mc2@0]]]]");
  auto horizontal = open(vostrel::testing::read_file(dir / "contrib__issue-449-horizontal.pdf"));
  auto tree2 = parse_structure_tree(*horizontal);
  ASSERT_TRUE(tree2 && *tree2);
  ASSERT_EQ((*tree2)->root_elements.size(), 1u);
  EXPECT_EQ(describe(**tree2),
            "Document[P(pg0)[mc0@0] P(pg0)[mc1@0] P(pg0)[mc2@0] P(pg0)[mc3@0] P(pg0)[mc4@0]]");
}

// Single-column prose: the word list never climbs back up a page, so the
// lines are the page's rows top to bottom, each read whole.
TEST(StructureFixtures, SingleColumnProseKeepsItsRows) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  auto doc = open(vostrel::testing::read_file(vostrel::testing::shared_testdata_dir() / "pdf" /
                                              "py-pdf" / "pdflatex-4-pages.pdf"));
  ASSERT_NE(doc, nullptr);
  for (std::uint64_t page = 0; page < 4; ++page) {
    SCOPED_TRACE(page);
    auto words = extract_page_words(*doc, page);
    ASSERT_TRUE(words);
    // y grows upwards, so a positive difference is a step back up the page. Steps up to `line_gap`
    // are allowed, because words within one row need not share exactly the same y.
    for (std::size_t i = 1; i < words->words.size(); ++i)
      EXPECT_LE(words->words[i].bbox.y - words->words[i - 1].bbox.y, words->thresholds.line_gap);
    auto lines = extract_page_lines(*doc, page);
    ASSERT_TRUE(lines);
    ASSERT_GT(lines->size(), 10u);
    // Successive lines must drop by more than `line_gap`, the same threshold the page's words were
    // judged by. A row split into two lines would leave both at nearly the same height and fail
    // here.
    for (std::size_t i = 1; i < lines->size(); ++i)
      EXPECT_GT((*lines)[i - 1].bbox.y, (*lines)[i].bbox.y + words->thresholds.line_gap) << i;
  }
  auto lines = extract_page_lines(*doc, 0);
  EXPECT_EQ((*lines)[0].text,
            "Hello, here is some text without a meaning. This text should show what a printed "
            "text");
}

}  // namespace
}  // namespace vostrel::pdf
