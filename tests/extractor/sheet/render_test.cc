// Cell texts and sheet layout: the exact float, date, error and escaping
// rules, and the row-by-row budget.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "extractor/sheet/child_cost.h"
#include "extractor/sheet/render.h"
#include "extractor/sheet/sheet_builders.h"
#include "extractor/sheet/sheet_extractor.h"

namespace vostrel::sheet {
namespace {

CellValue number(double x) {
  CellValue v;
  v.kind = CellKind::kFloat;
  v.number = x;
  return v;
}
CellValue date(double serial, bool y1904 = false) {
  CellValue v;
  v.kind = CellKind::kDate;
  v.number = serial;
  v.date_1904 = y1904;
  return v;
}

TEST(CellText, Floats) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {3.0, "3"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {2.5e-7, "0.00000025"},
      {1e16, "10000000000000000"},
      {9999999999999998.0, "9999999999999998"},
      {1e23, "100000000000000000000000"},  // the shortest digits, not the binary expansion
      {123456789012345680000.0, "123456789012345680000"},
      {1.5e300 / 1e300, "1.5"},

      {nan, "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(cell_text(number(c.x)), c.text) << c.text;
  // The smallest subnormal keeps its single digit, 323 zeros after the point.
  EXPECT_EQ(cell_text(number(5e-324)), "0." + std::string(323, '0') + "5");
}

TEST(CellText, IntegersBooleansErrorsAndTexts) {
  CellValue i;
  i.kind = CellKind::kInt;
  i.integer = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(cell_text(i), "-9223372036854775808");
  i.integer = -42;
  EXPECT_EQ(cell_text(i), "-42");

  CellValue b;
  b.kind = CellKind::kBool;
  b.boolean = true;
  EXPECT_EQ(cell_text(b), "true");
  b.boolean = false;
  EXPECT_EQ(cell_text(b), "false");

  const std::pair<CellError, const char*> errors[] = {
      {CellError::kDiv0, "#ERR(Div0)"}, {CellError::kNA, "#ERR(NA)"},       {CellError::kName, "#ERR(Name)"},
      {CellError::kNull, "#ERR(Null)"}, {CellError::kNum, "#ERR(Num)"},     {CellError::kRef, "#ERR(Ref)"},
      {CellError::kValue, "#ERR(Value)"}, {CellError::kGettingData, "#ERR(GettingData)"},
  };
  for (const auto& [kind, text] : errors) {
    CellValue e;
    e.kind = CellKind::kError;
    e.error = kind;
    EXPECT_EQ(cell_text(e), text);
  }
  for (CellKind k : {CellKind::kString, CellKind::kIsoDate, CellKind::kIsoDuration}) {
    CellValue t;
    t.kind = k;
    t.text = "2021-01-01";
    EXPECT_EQ(cell_text(t), "2021-01-01");
  }
  EXPECT_EQ(cell_text(CellValue{}), "");
}

TEST(CellText, Dates) {
  struct Case {
    double serial;
    bool y1904;
    std::string text;
  } cases[] = {
      {44197, false, "2021-01-01 00:00:00"},
      {44197, true, "2025-01-02 00:00:00"},
      {0.25, false, "1899-12-31 06:00:00"},
      {0.5, false, "1899-12-31 12:00:00"},
      {59, false, "1900-02-28 00:00:00"},
      {60, false, "1900-02-28 00:00:00"},  // the fictitious 29 February folds onto the 28th
      {61, false, "1900-03-01 00:00:00"},
      {0, false, "1899-12-31 00:00:00"},
      {-1, false, "1899-12-30 00:00:00"},
      {44259.2125810185, false, "2021-03-04 05:06:07"},  // milliseconds round to the second
      {0.99999999, false, "1899-12-31 23:59:59"},
      {2958465.9999999, false, "9999-12-31 23:59:59"},
      {2958466, false, "2958466"},  // past 9999: the stored serial
      {-693960, false, "0000-01-01 00:00:00"},
      {-693961, false, "-693961"},
      {1e300, false, "1" + std::string(300, '0')},
  };
  for (const Case& c : cases) EXPECT_EQ(cell_text(date(c.serial, c.y1904)), c.text) << c.serial;
  EXPECT_EQ(cell_text(date(std::numeric_limits<double>::quiet_NaN())), "1899-12-30 00:00:00");
  // The fallback has no integer shortcut.
  EXPECT_EQ(cell_text(date(-1e20)), "-100000000000000000000");
}

// A range from rows of optional texts (empty text = no value).
CellRange range_of(const std::vector<std::vector<std::string>>& rows, uint32_t first_row = 0, uint32_t first_col = 0) {
  CellRange r;
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t j = 0; j < rows[i].size(); ++j) {
      if (!rows[i][j].empty()) {
        r.add_text(first_row + static_cast<uint32_t>(i), first_col + static_cast<uint32_t>(j), CellKind::kString,
                   rows[i][j]);
      }
    }
  }
  r.finish();
  return r;
}

TEST(RenderSheet, LayoutOfTheExample) {
  std::string plain, md;
  ASSERT_TRUE(render_sheet("Data", range_of({{"a", "b"}, {"c", ""}}), plain, md).ok());
  EXPECT_EQ(md, "## Data\n| a | b |\n| --- | --- |\n| c |  |\n");
  EXPECT_EQ(plain, "a\tb\nc");
  ASSERT_TRUE(render_sheet("Second", range_of({{"z"}}), plain, md).ok());
  EXPECT_EQ(md, "## Data\n| a | b |\n| --- | --- |\n| c |  |\n\n\n## Second\n| z |\n| --- |\n");
  EXPECT_EQ(plain, "a\tb\nc\nz");
}

TEST(RenderSheet, EmptyRowsAndGapsAndEscapes) {
  std::string plain, md;
  ASSERT_TRUE(render_sheet("S|#1", range_of({{"", "x", "", "y"}, {"", "", "", ""}, {"a|b", "", "", "two\nlines\r"}}),
                           plain, md)
                  .ok());
  EXPECT_EQ(md,
            "## S|#1\n"
            "|  | x |  | y |\n"
            "| --- | --- | --- | --- |\n"
            "|  |  |  |  |\n"
            "| a\\|b |  |  | two lines  |\n");
  EXPECT_EQ(plain, "x\ty\na|b\ttwo\nlines\r");
}

TEST(RenderSheet, RangeOffsetsAreRelative) {
  // A range from C5 on: the box starts there, rows and columns before it are not rendered.
  CellRange r;
  r.add_text(6, 3, CellKind::kString, "late");
  r.add_text(4, 2, CellKind::kString, "first");
  r.add_text(4, 2, CellKind::kString, "replaced");  // the later value at a position wins
  r.finish();
  std::string plain, md;
  ASSERT_TRUE(render_sheet("S", r, plain, md).ok());
  EXPECT_EQ(md, "## S\n| replaced |  |\n| --- | --- |\n|  |  |\n|  | late |\n");
  EXPECT_EQ(plain, "replaced\nlate");
}

TEST(RenderSheet, BudgetHoldsAfterEveryRow) {
  // Texts already near the budget; one buffer, reserved once, serves every case.
  std::string plain, md;
  plain.reserve(kSheetByteBudget + 64);
  auto run = [&](uint64_t prefill) {
    plain.assign(prefill, 'p');
    md.clear();
    return render_sheet("S", range_of({{"x"}}), plain, md);
  };
  // "## S\n" (5) + "| x |\n" (6) + "\n" + "x" (2) = 13 bytes on top of the prefill.
  EXPECT_TRUE(run(kSheetByteBudget - 20).ok());
  auto over = run(kSheetByteBudget - 12);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind(), DocumentError::Kind::kSizeLimitExceeded);
  // Exactly at the budget passes: the separator is not counted after the first row.
  EXPECT_TRUE(run(kSheetByteBudget - 13).ok());
  EXPECT_EQ(plain.size() + md.size(), kSheetByteBudget + std::string("| --- |\n").size());
}

TEST(RenderSheet, AWideSparseRowCostsItsTextNotItsWidth) {
  // A1 and the cell 8,388,608 columns on (column "RIGDT"), the widest row the
  // area cap lets through: the texts alone are 75 MB; the row's values must
  // not be laid out densely beside them.
  constexpr uint64_t kWidth = 8'388'608;
  std::string letters;
  for (uint64_t c = kWidth; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  ASSERT_EQ(letters, "RIGDT");
  testing::XlsxBook book;
  book.sheets = {{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"" + letters + "1\"><v>2</v></c></row>"}};
  const std::string wide = testing::xlsx_package(book);
  const testing::ChildCost cost = testing::run_in_child([&] {
    auto r = extract_sheet_text(wide, "wide.xlsx");
    if (!r.ok() || r->text != "1\t2" || r->markdown.size() != 9 * kWidth + 11) return false;
    // "| 1" + " | " × (width - 1) + "2 |\n", then the separator row.
    const std::string_view md = r->markdown;
    const std::string_view row = md.substr(5, 3 * kWidth + 4);
    const std::string_view separator = md.substr(5 + row.size());
    return md.starts_with("## S\n| 1 |  |  | ") && row.ends_with(" |  | 2 |\n") &&
           static_cast<uint64_t>(std::count(row.begin(), row.end(), '|')) == kWidth + 1 &&
           separator.starts_with("| --- | --- |") && separator.ends_with(" --- |\n") &&
           static_cast<uint64_t>(std::count(separator.begin(), separator.end(), '-')) == 3 * kWidth;
  });
  EXPECT_EQ(cost.exit_code, 0);
  // The texts, growing by doubling, take up to twice their size; a dense row
  // of values would add 8,388,608 of them (335 MB) on top.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kBoundKib = 320 * 1024;  // shadow memory and red zones
#else
  constexpr long kBoundKib = 200 * 1024;
#endif
  EXPECT_LT(cost.rss_growth_kib, kBoundKib) << cost.rss_growth_kib;
}

}  // namespace
}  // namespace vostrel::sheet
