#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "content_describe.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/text_scan.h"
#include "pdf_engine/unclosed_strings.h"

namespace vostrel::pdf {
namespace {

class Recorder final : public TextOperationHandler {
 public:
  std::vector<Operator> ops;
  // Fails at the operation of this kind, when set.
  std::optional<OperatorKind> fail_at;
  PdfStatus handle_text_operator(Operator& op) override {
    if (fail_at && op.kind() == *fail_at) return PdfError::parse_error(0, "stop");
    ops.push_back(std::move(op));
    return {};
  }
  int limit_calls = 0;
  void operation_limit_reached() override { ++limit_calls; }
};

std::string dispatched(std::string_view in) {
  Recorder r;
  EXPECT_TRUE(dispatch_text_operations(in, r).ok()) << in;
  return testing::join_operators(r.ops);
}

struct Case {
  std::string in, want;
};

TEST(ContentDispatch, Table) {
  const Case cases[] = {
      {"0 0 m 100 100 l S BT /F1 12 Tf (x) Tj ET",
       "BeginText(); SetFont(\"F1\", 12); ShowText(b\"x\"); EndText()"},
      {"q 1 0 0 1 50 50 cm 0 0 10 10 re f Q", ""},
      {"q 1 0 0 1 50 50 cm BT (x) Tj ET Q",
       "SaveState(); ConcatMatrix(1, 0, 0, 1, 50, 50); BeginText(); ShowText(b\"x\"); EndText(); RestoreState()"},
      {"1 0 0 1 5 5 cm", "ConcatMatrix(1, 0, 0, 1, 5, 5)"},
      {"/X 1 0 0 1 5 5 cm", "ConcatMatrix(1, 1, 0, 0, 1, 5)"},
      {"/P << /MCID 2 >> BDC", "BeginMarkedContentProps(\"P\", Dictionary({\"MCID\": Integer(2)})); EndMarkedContent()"},
      {"/P BMC EMC EMC", "BeginMarkedContent(\"P\"); EndMarkedContent(); EndMarkedContent()"},
      {"1 0 0 rg", "SetFillRgb(1, 0, 0)"},
      {"q 1 0 0 rg 0 0 m Q", ""},
      {"BI /W 1 ID x EI BT ET", "BeginText(); EndText()"},
      {"/Fm Do /GS1 gs", "PaintXObject(\"Fm\"); SetGraphicsStateParams(\"GS1\")"},
      {"[1 2] 0 d 2 w 1 J /Sh sh 1 i 0 0 m 1 1 l h W n", ""},
      {"q q Q Q BT ET", "BeginText(); EndText()"},
      {"Q", "RestoreState()"},
      // d0 scans as the ignored d followed by the number 0.
      {"10 20 d0 BT ET", "BeginText(); EndText()"},
      // Inside text objects the fast reader serves; a bad byte there costs one
      // skipped byte.
      {"BT /F1 9 Tf } (a) Tj ET", "BeginText(); SetFont(\"F1\", 9); ShowText(b\"a\"); EndText()"},
      {"BT 0 0 m ET", "BeginText(); MoveTo(0, 0); EndText()"},
      {"% BT (x) Tj ET\n0.5 g", "SetFillGray(0.5)"},
      {"(a) Tj", "ShowText(b\"a\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(dispatched(c.in), c.want) << c.in;
}

TEST(ContentDispatch, BadByteLimit) {
  std::string bad;
  for (int i = 0; i < 1023; ++i) bad += "} ";
  EXPECT_EQ(dispatched(bad + "BT ET"), "BeginText(); EndText()");
  EXPECT_EQ(dispatched(bad + "} BT ET"), "");
  // Inside a text object the fast reader's failures count the same way.
  std::string bad_in_text = "BT ";
  for (int i = 0; i < 1023; ++i) bad_in_text += ") ";
  EXPECT_EQ(dispatched(bad_in_text + "(a) Tj"), "BeginText(); ShowText(b\"a\")");
  EXPECT_EQ(dispatched(bad_in_text + ") (a) Tj"), "BeginText()");
}

TEST(ContentDispatch, HandlerErrorStopsAtOnce) {
  Recorder r;
  r.fail_at = OperatorKind::kShowText;
  const auto st = dispatch_text_operations("/P BMC BT (x) Tj ET", r);
  EXPECT_FALSE(st.ok());
  // Open marked content is not closed after an error.
  EXPECT_EQ(testing::join_operators(r.ops), "BeginMarkedContent(\"P\"); BeginText()");
}

TEST(ContentScan, Results) {
  std::uint32_t bad = 0;
  auto r = find_text_operation("0 0 m q 1 0 0 1 0 0 cm /Fm Do Q", bad);
  EXPECT_EQ(r.kind, TextScanResult::Kind::kSavedStateRegion);
  EXPECT_EQ(r.region_start, 5u);   // the operand start before q
  EXPECT_EQ(r.operand_start, 22u);  // where /Fm begins
  r = find_text_operation("  BT", bad);
  EXPECT_EQ(r.kind, TextScanResult::Kind::kTextObject);
  EXPECT_EQ(r.after, 4u);
  r = find_text_operation("q BT", bad);
  EXPECT_EQ(r.kind, TextScanResult::Kind::kSavedStateRegion);
  r = find_text_operation("q 0 0 m", bad);
  EXPECT_EQ(r.kind, TextScanResult::Kind::kEndOfData);
  bad = 1022;
  r = find_text_operation("}}", bad);
  EXPECT_EQ(r.kind, TextScanResult::Kind::kTooManyBadBytes);
  EXPECT_EQ(r.after, 2u);
  bad = 5;
  r = find_text_operation("/Name g", bad);
  EXPECT_EQ(bad, 0u);
}

TEST(ContentTokenize, Table) {
  const Case cases[] = {
      {"1 0 0 1 0 0 cm /Im1 Do", "ConcatMatrix(1, 0, 0, 1, 0, 0); PaintXObject(\"Im1\")"},
      {"q 0 0 m 10 10 l S Q", ""},
      {"q 0 0 m 2 0 0 2 0 0 cm /Im1 Do 1 1 l Q",
       "SaveState(); MoveTo(0, 0); ConcatMatrix(2, 0, 0, 2, 0, 0); PaintXObject(\"Im1\"); RestoreState()"},
      {"BT /F1 1 Tf (x) Tj ET /Im2 Do", "PaintXObject(\"Im2\")"},
      {"BI /W 1 ID x EI", "InlineImage(Dictionary({\"W\": Integer(1)}), 1 bytes)"},
      {"BT (x) Tj", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::join_operators(tokenize_content_stream(c.in)), c.want) << c.in;
}

TEST(ContentScan, SmallFinders) {
  EXPECT_EQ(find_end_text("x)ET(y", 0), 4u);
  EXPECT_FALSE(find_end_text("xET y", 0));
  EXPECT_EQ(find_end_text("BT ET", 2), 5u);
  EXPECT_FALSE(find_end_text("BT ETx", 2));
  EXPECT_TRUE(is_operator_token_at("/F1 1 Tf BT (", 9, 'T'));
  EXPECT_TRUE(is_operator_token_at("BT", 0, 'T'));
  EXPECT_FALSE(is_operator_token_at("xBT ", 1, 'T'));
  EXPECT_FALSE(is_operator_token_at("BTx", 0, 'T'));
  EXPECT_FALSE(is_operator_token_at("B", 0, 'T'));
  EXPECT_EQ(split_lowercase_words("Hello, World! 2024 a b"), (std::vector<std::string>{"hello", "world", "2024"}));
}

// The scan tells its handler when it stops at the operation limit with
// bytes left, and only then.
TEST(ContentDispatch, OperationLimitIsReported) {
  struct Case {
    std::size_t operations;
    std::string tail;
    int calls;
  };
  const Case cases[] = {
      {kMaxContentOperations, "  \n", 0},
      {kMaxContentOperations, " 0 Tc", 1},
  };
  for (const Case& c : cases) {
    std::string in = "BT ";
    for (std::size_t i = 2; i < c.operations; ++i) in += "0 Tc ";
    in += "ET" + c.tail;
    Recorder r;
    ASSERT_TRUE(dispatch_text_operations(in, r).ok());
    EXPECT_EQ(r.ops.size(), kMaxContentOperations) << c.tail;
    EXPECT_EQ(r.limit_calls, c.calls) << c.tail;
  }
}

// The scanner's stops over `s`, each as its kind and absolute end, stepping
// on from each as the dispatcher does.
std::vector<std::pair<TextScanResult::Kind, std::size_t>> stops(std::string_view s, UnclosedStrings* memo) {
  std::vector<std::pair<TextScanResult::Kind, std::size_t>> out;
  std::uint32_t bad = 0;
  std::size_t at = 0;
  while (at < s.size()) {
    const auto r = find_text_operation(s.substr(at), bad, memo);
    const std::size_t step = r.kind == TextScanResult::Kind::kSavedStateRegion ? r.operand_start : r.after;
    out.emplace_back(r.kind, at + step);
    if (r.kind == TextScanResult::Kind::kEndOfData || r.kind == TextScanResult::Kind::kTooManyBadBytes) break;
    at += std::max<std::size_t>(step, 1);
  }
  return out;
}

TEST(ContentScan, UnclosedArrayMemoAnswersAsTheWalkWould) {
  // From every position, in the order a retry meets them, the scanner with
  // the memo stops where it stops without it.
  std::uint32_t seed = 5;
  const std::string_view alphabet = "[[]]()<<>> a1Bd";
  int taught = 0, taught_dictionaries = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    const int n = 1 + round % 48;
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      s.push_back(alphabet[(seed >> 16) % alphabet.size()]);
    }
    UnclosedStrings memo;
    for (std::size_t i = 0; i < s.size(); ++i) {
      std::uint32_t bad_with = 0, bad_without = 0;
      const std::string_view from = std::string_view(s).substr(i);
      const auto with = find_text_operation(from, bad_with, &memo);
      const auto without = find_text_operation(from, bad_without, nullptr);
      ASSERT_EQ(with.kind, without.kind) << s << " at " << i;
      ASSERT_EQ(with.after, without.after) << s << " at " << i;
      ASSERT_EQ(bad_with, bad_without) << s << " at " << i;
    }
    taught += memo.failed_array_bytes() > 0;
    taught_dictionaries += memo.failed_dictionary_bytes() > 0;
  }
  EXPECT_GT(taught, 500);
  EXPECT_GT(taught_dictionaries, 500);
}

// Outside text objects, a page of arrays that never close: the bytes the
// failed array skips walk grow with the page, not with its square.
TEST(ContentScan, WorkOnUnclosedArraysGrowsLinearly) {
  auto page = [](int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += "[3 " + std::to_string(i % 7) + " 0 d 0 0 m 10 10 l S 1 0 0 1 0 5 cm\n";
    return s;
  };
  std::size_t work[2];
  for (int k = 0; k < 2; ++k) {
    const std::string content = page(2000 << k);
    UnclosedStrings memo;
    const auto with = stops(content, &memo);
    work[k] = memo.failed_array_bytes();
    EXPECT_LE(work[k], content.size() * 2) << k;
    if (k == 0) {
      EXPECT_EQ(with, stops(content, nullptr));  // without the memo it is the slow walk
    }
    EXPECT_EQ(with.front().first, TextScanResult::Kind::kReady) << k;  // the first cm still reads
  }
  EXPECT_LT(static_cast<double>(work[1]), 2.2 * static_cast<double>(work[0]));
}

// The same for dictionaries that never close, by each way one fails: the
// end comes first, or a string inside does not close.
TEST(ContentScan, WorkOnUnclosedDictionariesGrowsLinearly) {
  const std::vector<std::string> lines = {"<< /A 1 0 0 1 0 5 cm\n", "<< /A (x 1 0 0 1 0 5 cm\n",
                                          "<</A<</B 2>> 1 0 0 1 0 5 cm\n", "0 0 m << /K <0a 10 10 l S\n"};
  for (const std::string& line : lines) {
    std::size_t work[2];
    for (int k = 0; k < 2; ++k) {
      std::string content;
      for (int i = 0; i < (2000 << k); ++i) content += line;
      UnclosedStrings memo;
      const auto with = stops(content, &memo);
      work[k] = memo.failed_dictionary_bytes();
      EXPECT_GT(work[k], 0u) << line;
      EXPECT_LE(work[k], content.size() * 2) << line << k;
      if (k == 0) {
        EXPECT_EQ(with, stops(content, nullptr)) << line;
      }
    }
    EXPECT_LT(static_cast<double>(work[1]), 2.2 * static_cast<double>(work[0])) << line;
  }
}

}  // namespace
}  // namespace vostrel::pdf
