#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/syntax.h"
#include "content_describe.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/parser.h"
#include "pdf_engine/unclosed_strings.h"

namespace vostrel::pdf {
namespace {

bool closes(std::string_view s) { return read_literal_string_fast(s, 0).has_value(); }

// Every "(" after the first unclosed one is answered as a scan from it
// would answer; before it nothing is known.
void expect_agrees(const std::string& s) {
  std::size_t first = std::string::npos;
  for (std::size_t p = 0; p < s.size(); ++p) {
    if (s[p] == '(' && !closes(std::string_view(s).substr(p))) {
      first = p;
      break;
    }
  }
  UnclosedStrings memo;
  if (first == std::string::npos) return;
  memo.learn(std::string_view(s).substr(first));
  for (std::size_t q = 0; q < s.size(); ++q) {
    if (s[q] != '(') continue;
    const std::string_view from = std::string_view(s).substr(q);
    if (q < first) {
      EXPECT_FALSE(memo.known_unclosed(from)) << s << " at " << q;
    } else {
      EXPECT_EQ(memo.known_unclosed(from), !closes(from)) << s << " at " << q;
    }
  }
}

TEST(UnclosedStrings, AnswersEveryLaterParenthesisAsAScanWould) {
  for (const char* s : {"(a (b) c", "(a \\( b", "(a \\( b ) (c", "((x) (y", "(\\\\(a) (", "(a) (b (c) (d",
                        "(\\", "((((", "(()(", "x (a", "(a\\)b"}) {
    expect_agrees(s);
  }
  // Random bytes of the characters that matter.
  std::uint32_t seed = 7;
  const std::string_view alphabet = "(()\\a ";
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const int n = 1 + round % 40;
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      s.push_back(alphabet[(seed >> 16) % alphabet.size()]);
    }
    expect_agrees(s);
  }
}

TEST(UnclosedStrings, OnlySuffixesOfTheLearntBufferAreKnown) {
  const std::string buffer = "(a (b (c";
  UnclosedStrings memo;
  memo.learn(buffer);
  EXPECT_TRUE(memo.known_unclosed(buffer));
  EXPECT_TRUE(memo.known_unclosed(std::string_view(buffer).substr(3)));
  const std::string copy = buffer;
  EXPECT_FALSE(memo.known_unclosed(copy));
  EXPECT_FALSE(memo.known_unclosed(std::string_view(buffer).substr(0, 5)));
  // A string that closes after all teaches nothing.
  UnclosedStrings wrong;
  wrong.learn("(a) (b");
  EXPECT_FALSE(wrong.known_unclosed(std::string_view("(a) (b")));
}

// The readers' byte-by-byte retry, as the content interpreters run it, with
// the fast reader of text objects or the general one.
std::string retried(std::string_view s, UnclosedStrings* memo, bool fast) {
  std::vector<Operator> ops;
  while (!s.empty()) {
    auto parsed = fast ? parse_text_object_operation(s, memo) : parse_operation(s, memo);
    if (parsed) {
      ops.push_back(std::move(parsed->op));
      s = parsed->rest;
    } else {
      s.remove_prefix(1);
    }
  }
  return testing::join_operators(ops);
}
std::string retry_text_object(std::string_view s, UnclosedStrings* memo) { return retried(s, memo, true); }
std::string retry_general(std::string_view s, UnclosedStrings* memo) { return retried(s, memo, false); }

TEST(UnclosedStrings, RetriedReadsGiveTheSameOperationsWithTheMemo) {
  const std::vector<std::string> pieces = {"(a ", "(b) Tj ", ") ", "\\( ", "[(c", "] TJ ", "1 0 0 1 5 5 Tm ",
                                           "<< /K (d >> ", "/F1 9 Tf ", "(e\\) ", "[ (f) -20 (g) ] TJ ",
                                           "<0a1 ", "> ", "<00410042> Tj ", "<< /A <0b ", "[<01"};
  std::uint32_t seed = 11;
  int taught = 0;
  for (int round = 0; round < 400; ++round) {
    std::string content;
    for (int i = 0; i < 12; ++i) {
      seed = seed * 1103515245u + 12345u;
      content += pieces[(seed >> 16) % pieces.size()];
    }
    UnclosedStrings fast_memo, general_memo;
    EXPECT_EQ(retry_text_object(content, &fast_memo), retry_text_object(content, nullptr)) << content;
    EXPECT_EQ(retry_general(content, &general_memo), retry_general(content, nullptr)) << content;
    taught += fast_memo.learnt_bytes() > 0 && general_memo.learnt_bytes() > 0;
  }
  EXPECT_GT(taught, 200);  // the memo was really asked
}

// A page of lines whose strings never close: the bytes scanned for strings
// that run to the end grow with the page, not with its square.
TEST(UnclosedStrings, WorkOnUnclosedLinesGrowsLinearly) {
  auto page = [](int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += "1 0 0 1 72 " + std::to_string(700 - i % 600) + " Tm (Line without end Tj\n";
    return s;
  };
  std::size_t work[2];
  std::string text[2];
  for (int k = 0; k < 2; ++k) {
    const std::string content = page(2000 << k);
    UnclosedStrings memo;
    text[k] = retry_text_object(content, &memo);
    work[k] = memo.learnt_bytes();
    EXPECT_LE(work[k], content.size() * 2) << k;
  }
  EXPECT_LT(static_cast<double>(work[1]), 2.2 * static_cast<double>(work[0]));
  EXPECT_NE(text[0].find("SetTextMatrix"), std::string::npos);
}

// The same for the general reader and for the text-object skip of the path
// reader, each retried from every position as its caller does.
TEST(UnclosedStrings, WorkOfEachReaderOnUnclosedLinesGrowsLinearly) {
  auto page = [](int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += "BT 1 0 0 1 72 " + std::to_string(700 - i % 600) + " Tm (no end Tj ET\n";
    return s;
  };
  using Reader = void (*)(std::string_view, UnclosedStrings*);
  const std::vector<std::pair<const char*, Reader>> readers = {
      {"general", [](std::string_view s, UnclosedStrings* m) { (void)retry_general(s, m); }},
      {"text object skip",
       [](std::string_view s, UnclosedStrings* m) {
         for (std::size_t at = 0; at < s.size(); ++at) (void)skip_text_object(s.substr(at), m);
       }},
  };
  for (const auto& [name, read] : readers) {
    std::size_t work[2];
    for (int k = 0; k < 2; ++k) {
      const std::string content = page(1000 << k);
      UnclosedStrings memo;
      read(content, &memo);
      work[k] = memo.learnt_bytes();
      EXPECT_GT(work[k], 0u) << name;
      EXPECT_LE(work[k], content.size() * 2) << name << k;
    }
    EXPECT_LT(static_cast<double>(work[1]), 2.2 * static_cast<double>(work[0])) << name;
  }
}

// Inside text objects, a page of TJ arrays that never close: the bytes the
// fast reader's failed array walks pass over grow with the page, and the
// operations read are those read without the memo.
TEST(UnclosedStrings, WorkOnUnclosedTextArraysGrowsLinearly) {
  std::string long_line = "[";
  for (int i = 0; i < 150; ++i) long_line += "(a) -1 ";  // past the reserve, so the elements are counted
  long_line += "1 0 0 1 72 700 Tm\n";
  const std::vector<std::string> lines = {"[(a) -20 (b) 1 0 0 1 72 700 Tm\n", "[(a) [(b) 2 Tc\n",
                                          "[<0a> - 3 Tw\n", long_line};
  for (const std::string& line : lines) {
    std::size_t work[2];
    for (int k = 0; k < 2; ++k) {
      std::string content;
      for (int i = 0; i < ((long_line == line ? 100 : 1000) << k); ++i) content += line;
      UnclosedStrings memo;
      const std::string with = retry_text_object(content, &memo);
      work[k] = memo.failed_text_array_bytes();
      EXPECT_GT(work[k], 0u) << line;
      EXPECT_LE(work[k], content.size() * 2) << line << k;
      if (k == 0) {
        EXPECT_EQ(with, retry_text_object(content, nullptr)) << line;
      }
      EXPECT_NE(with.find(line == lines[1] ? "SetCharSpacing" : line == lines[2] ? "SetWordSpacing" : "SetTextMatrix"),
                std::string::npos)
          << line;
    }
    EXPECT_LT(static_cast<double>(work[1]), 2.2 * static_cast<double>(work[0])) << line;
  }
}

// The content readers step over a hexadecimal string one way: after the
// next ">", none without one, and the same with the search memo as without,
// also on later searches of one buffer and of its tails.
TEST(SkipHexString, SameWithAndWithoutTheMemo) {
  struct Case {
    std::string s;
    std::size_t open;
    std::optional<std::size_t> end;
  };
  const std::vector<Case> cases = {
      {"<ab>", 0, 4}, {"<ab", 0, std::nullopt}, {"x <a> y", 2, 5}, {"<>", 0, 2},
      {"<< /A 1 >>", 0, 9}, {"<", 0, std::nullopt}, {"(a) <0a0b", 4, std::nullopt},
  };
  for (const Case& c : cases) {
    UnclosedStrings memo;
    EXPECT_EQ(content::skip_hex_string(c.s, c.open), c.end) << c.s;
    EXPECT_EQ(content::skip_hex_string(c.s, c.open, &memo), c.end) << c.s;
    EXPECT_EQ(content::skip_hex_string(c.s, c.open, &memo), c.end) << c.s << " (asked again)";
  }
  const std::string page = "<a> <b <c <d";
  UnclosedStrings memo;
  EXPECT_EQ(content::skip_hex_string(page, 0, &memo), 3u);
  EXPECT_EQ(content::skip_hex_string(page, 4, &memo), std::nullopt);
  const std::string_view tail = std::string_view(page).substr(7);
  EXPECT_EQ(content::skip_hex_string(tail, 0, &memo), std::nullopt);
  const std::string_view head = std::string_view(page).substr(0, 3);
  EXPECT_EQ(content::skip_hex_string(head, 0, &memo), 3u);
}

}  // namespace
}  // namespace vostrel::pdf
