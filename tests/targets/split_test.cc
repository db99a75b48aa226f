#include "targets/split.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "targets/tokens.h"
#include "util/utf8.h"

namespace vostrel::targets {
namespace {

ChunkLimits chars(uint64_t ceiling, uint64_t overlap = 0) {
  ChunkLimits l;
  l.ceiling = ceiling;
  l.overlap = overlap;
  return l;
}

ChunkLimits tokens(uint64_t ceiling, uint64_t overlap = 0) {
  ChunkLimits l = chars(ceiling, overlap);
  l.token_mode = true;
  return l;
}

using Pieces = std::vector<std::string>;

TEST(SplitUnderCeiling, CharacterModeCases) {
  struct Case {
    std::string text;
    uint64_t ceiling, overlap;
    Pieces expected;
  } cases[] = {
      // The line feed in the upper half wins over a nearer sentence end.
      {"aaaaaaa\nb. cccccc", 10, 0, {"aaaaaaa", "b. cccccc"}},
      // Full stop then space: the piece ends with the stop, the space is trimmed.
      {"aaaaaa. bbbbbbbb", 10, 0, {"aaaaaa.", "bbbbbbbb"}},
      // A decimal point is no sentence end; the blank after it is.
      {"aaaaa 3.14bbbbbb", 10, 0, {"aaaaa", "3.14bbbbbb"}},
      // Nothing to cut at in the upper half: hard cut at the ceiling.
      {"abcdefghijklmnop", 10, 0, {"abcdefghij", "klmnop"}},
      {"가나다라마바사아자차카타", 5, 0, {"가나다라마", "바사아자차", "카타"}},
      // Ideographic full stop followed by White_Space.
      {"가나다。 라마바사아", 6, 0, {"가나다。", "라마바사아"}},
      // Overlap repeats the last characters of the previous piece.
      {"abcdefgh ijklmnopqrstu", 10, 2, {"abcdefgh", "h ijklmnop", "opqrstu"}},
      // Overlap at least the cut: the next piece starts one character on.
      {"abcdefghijk", 2, 5, {"ab", "bc", "cd", "de", "ef", "fg", "gh", "hi", "ij", "jk"}},
      // A piece of White_Space alone is dropped.
      {"aaaa\n     \nbbbb", 5, 0, {"aaaa", "bbbb"}},
      {"abc", 0, 0, {"a", "b", "c"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split_under_ceiling(c.text, chars(c.ceiling, c.overlap)), c.expected) << c.text;
}

TEST(SplitUnderCeiling, CharacterOverlapStartsAtCutMinusOverlap) {
  // Ceiling 10, overlap 2, a cut at position 8 (after the blank): the next
  // piece starts at position 6.
  const auto p = split_under_ceiling("abcdefg hijklmnop", chars(10, 2));
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[0], "abcdefg");
  EXPECT_EQ(p[1].substr(0, 3), "g h");
}

TEST(SplitUnderCeiling, TokenModeCases) {
  struct Case {
    std::string text;
    uint64_t ceiling, overlap;
    Pieces expected;
  } cases[] = {
      {"aaa bbb ccc ddd eee", 3, 0, {"aaa bbb ccc", "ddd eee"}},
      // The overlap tail may start inside a word: "bb" costs nothing inside "bbb".
      {"aaa bbb ccc ddd eee", 3, 1, {"aaa bbb ccc", "bb ccc ddd", "cc ddd eee"}},
      // An overlap at least the piece's size gives none.
      {"aaa bbb ccc ddd eee", 3, 3, {"aaa bbb ccc", "ddd eee"}},
      {"abcdefghijkl", 2, 0, {"abcdef", "ghijkl"}},
      {"a.b.c.d.e.f", 4, 0, {"a.b.", "c.d.", "e.f"}},
      {"안녕하세요 반가워요", 3, 0, {"안녕하", "세요", "반가워", "요"}},
      {"aaa bbb", 0, 0, {"aaa", "bbb"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split_under_ceiling(c.text, tokens(c.ceiling, c.overlap)), c.expected) << c.text;
}

// Random texts of words, CJK, punctuation and line breaks.
std::string random_text(std::mt19937& rng, size_t words) {
  static const char* kParts[] = {"alpha", "b", "gamma-ray", "42", "3.14", "한국어", "文字",
                                 "!", "…", "\n", "\n\n", ". ", "e\u0301", "\u3000", "xyzzyplugh"};
  std::uniform_int_distribution<size_t> pick(0, std::size(kParts) - 1);
  std::uniform_int_distribution<int> space(0, 3);
  std::string s;
  for (size_t i = 0; i < words; ++i) {
    s += kParts[pick(rng)];
    if (space(rng) != 0) s.push_back(' ');
  }
  return s;
}

TEST(SplitUnderCeiling, PiecesFitAndCoverTheText) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_text(rng, 10 + round % 200);
    for (bool token_mode : {false, true}) {
      const uint64_t ceiling = 1 + rng() % 40;
      const uint64_t overlap = rng() % (ceiling / 4 + 1);
      ChunkLimits l = token_mode ? tokens(ceiling, overlap) : chars(ceiling, overlap);
      const Pieces pieces = split_under_ceiling(text, l);
      std::string joined;
      for (const std::string& p : pieces) {
        ASSERT_FALSE(p.empty());
        ASSERT_EQ(utf8::trim(p), p);
        const uint64_t size = token_mode ? estimate_tokens(p) : utf8::count_scalars(p);
        ASSERT_LE(size, ceiling) << p;
        joined += p;
      }
      if (overlap == 0) {
        // Without overlap nothing but White_Space is lost or repeated.
        std::string a, b;
        for (char c : text)
          if (!std::isspace(static_cast<unsigned char>(c))) a.push_back(c);
        for (char c : joined)
          if (!std::isspace(static_cast<unsigned char>(c))) b.push_back(c);
        // U+3000 is White_Space too; drop its bytes from both sides alike.
        const auto drop = [](std::string s) {
          for (size_t i; (i = s.find("\u3000")) != std::string::npos;) s.erase(i, 3);
          return s;
        };
        ASSERT_EQ(drop(a), drop(b));
      }
    }
  }
}

TEST(SplitUnderCeiling, HugeCeilingNeedsNoWindowMemory) {
  // A window is walked, not stored whole: a ceiling of millions works on a long text.
  const std::string text(3'000'000, 'x');
  const auto p = split_under_ceiling(text, chars(2'000'000));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].size(), 2'000'000u);
  EXPECT_EQ(p[1].size(), 1'000'000u);
}

}  // namespace
}  // namespace vostrel::targets
