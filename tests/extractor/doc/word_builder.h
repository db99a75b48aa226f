#pragma once
// Hand-built Word binary documents for tests: a Word 97 FIB, text pieces
// (compressed or UTF-16), a piece table, optional paragraph properties on
// one formatted disk page and a style sheet, in a compound file.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cfb_builder.h"

namespace vostrel::testing {

struct WordParagraph {
  uint16_t istd = 0;
  std::string grpprl;  // raw sprms
};

// One style sheet entry: built-in identifier, the index of the style it is
// based on (0x0FFF for none) and its name.
struct WordStyle {
  uint16_t sti = 0x0FFE;
  uint16_t base = 0x0FFF;
  std::u16string name;
};

struct WordPlan {
  // Each piece: its text (one code unit per character) and whether it is
  // stored compressed (one byte per character).
  std::vector<std::pair<std::u16string, bool>> pieces;
  // Story lengths; all zero means the whole text is the main story.
  std::array<uint32_t, 8> ccp{};
  uint16_t ident = 0xA5EC;
  uint16_t n_fib = 0x00C1;
  uint16_t flags = 0x0200;  // table stream 1Table
  // Properties of each paragraph (ended by 0x0D or 0x07) of a one-piece text.
  std::vector<WordParagraph> paragraphs;
  // Built-in style identifier of each style index (based on style 0, no name).
  std::vector<uint16_t> styles;
  // Or full entries, used when not empty.
  std::vector<WordStyle> named_styles;
  bool table_stream = true;
};

namespace word_detail {
inline void put16(std::string& s, size_t at, uint32_t v) {
  if (s.size() < at + 2) s.resize(at + 2, '\0');
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
inline void put32(std::string& s, size_t at, uint32_t v) {
  put16(s, at, v & 0xFFFF);
  put16(s, at + 2, v >> 16);
}
inline void add16(std::string& s, uint32_t v) { put16(s, s.size(), v); }
inline void add32(std::string& s, uint32_t v) { put32(s, s.size(), v); }
}  // namespace word_detail

// sprm helpers for WordParagraph::grpprl.
inline std::string sprm_byte(uint16_t sprm, uint8_t v) {
  std::string s;
  word_detail::add16(s, sprm);
  s.push_back(static_cast<char>(v));
  return s;
}
inline std::string sprm_long(uint16_t sprm, uint32_t v) {
  std::string s;
  word_detail::add16(s, sprm);
  word_detail::add32(s, v);
  return s;
}
inline const std::string kInTable = sprm_byte(0x2416, 1);
inline const std::string kRowEnd = sprm_byte(0x2417, 1);

constexpr size_t kWordTextAt = 1024;

// The WordDocument stream and the table stream of `plan`, with a compound file around them.
inline std::string build_word(const WordPlan& plan) {
  using namespace word_detail;
  std::string word(kWordTextAt, '\0');
  put16(word, 0, plan.ident);
  put16(word, 2, plan.n_fib);
  put16(word, 10, plan.flags);
  put16(word, 32, 14);       // csw
  put16(word, 62, 22);       // cslw
  put16(word, 64 + 88, 34);  // cbRgFcLcb
  const size_t longs = 64, pairs = 64 + 88 + 2;
  uint32_t total = 0;
  std::vector<uint32_t> cps = {0};
  std::vector<uint32_t> fcs;
  std::vector<size_t> text_offsets;
  for (const auto& [text, compressed] : plan.pieces) {
    const size_t at = word.size();
    text_offsets.push_back(at);
    for (char16_t c : text) {
      if (compressed) {
        word.push_back(static_cast<char>(c));
      } else {
        add16(word, c);
      }
    }
    fcs.push_back(compressed ? static_cast<uint32_t>(at * 2) | 0x40000000u : static_cast<uint32_t>(at));
    total += static_cast<uint32_t>(text.size());
    cps.push_back(total);
  }
  std::array<uint32_t, 8> ccp = plan.ccp;
  if (ccp == std::array<uint32_t, 8>{}) ccp[0] = total;
  for (size_t i = 0; i < 8; ++i) put32(word, longs + (3 + i) * 4, ccp[i]);

  std::string table;
  // CLX: one piece table.
  const uint32_t clx_at = static_cast<uint32_t>(table.size());
  table.push_back(0x02);
  add32(table, static_cast<uint32_t>(cps.size() * 4 + fcs.size() * 8));
  for (uint32_t cp : cps) add32(table, cp);
  for (uint32_t fc : fcs) {
    add16(table, 0);
    add32(table, fc);
    add16(table, 0);
  }
  put32(word, pairs + 33 * 8, clx_at);
  put32(word, pairs + 33 * 8 + 4, static_cast<uint32_t>(table.size() - clx_at));

  if (!plan.paragraphs.empty() && plan.pieces.size() == 1) {
    // One formatted disk page: a run per paragraph, ended by its mark.
    const auto& [text, compressed] = plan.pieces[0];
    const uint32_t unit = compressed ? 1 : 2;
    std::vector<uint32_t> bounds = {static_cast<uint32_t>(text_offsets[0])};
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == 0x0D || text[i] == 0x07) bounds.push_back(static_cast<uint32_t>(text_offsets[0] + (i + 1) * unit));
    }
    std::string page(512, '\0');
    const size_t runs = std::min(bounds.size() - 1, plan.paragraphs.size());
    for (size_t i = 0; i <= runs; ++i) put32(page, i * 4, bounds[i]);
    size_t free_end = 511;
    for (size_t i = 0; i < runs; ++i) {
      std::string papx;
      add16(papx, plan.paragraphs[i].istd);
      papx += plan.paragraphs[i].grpprl;
      std::string entry;
      if (papx.size() % 2 == 1) {
        entry.push_back(static_cast<char>((papx.size() + 1) / 2));
      } else {
        entry.push_back(0);
        entry.push_back(static_cast<char>(papx.size() / 2));
      }
      entry += papx;
      size_t at = (free_end - entry.size()) & ~size_t{1};
      page.replace(at, entry.size(), entry);
      free_end = at;
      page[(runs + 1) * 4 + i * 13] = static_cast<char>(at / 2);
    }
    page[511] = static_cast<char>(runs);
    word.resize((word.size() + 511) / 512 * 512, '\0');
    const uint32_t pn = static_cast<uint32_t>(word.size() / 512);
    word += page;
    const uint32_t bte_at = static_cast<uint32_t>(table.size());
    add32(table, bounds[0]);
    add32(table, bounds[runs]);
    add32(table, pn);
    put32(word, pairs + 13 * 8, bte_at);
    put32(word, pairs + 13 * 8 + 4, 12);
  }
  if (!plan.styles.empty() || !plan.named_styles.empty()) {
    std::vector<WordStyle> entries = plan.named_styles;
    if (entries.empty()) {
      for (uint16_t sti : plan.styles) entries.push_back({sti, 0, u""});
    }
    const uint32_t at = static_cast<uint32_t>(table.size());
    add16(table, 18);  // cbStshi
    std::string stshi(18, '\0');
    put16(stshi, 0, static_cast<uint32_t>(entries.size()));
    put16(stshi, 2, 10);  // cbSTDBaseInFile
    table += stshi;
    for (const WordStyle& style : entries) {
      std::string std_(10, '\0');
      put16(std_, 0, style.sti);
      put16(std_, 2, static_cast<uint32_t>(style.base) << 4);
      if (!style.name.empty()) {
        add16(std_, static_cast<uint32_t>(style.name.size()));
        for (char16_t c : style.name) add16(std_, c);
        add16(std_, 0);
      }
      add16(table, static_cast<uint32_t>(std_.size()));  // cbStd
      table += std_;
    }
    put32(word, pairs + 1 * 8, at);
    put32(word, pairs + 1 * 8 + 4, static_cast<uint32_t>(table.size() - at));
  }
  CfbBuilder cfb;
  cfb.add_stream("WordDocument", word);
  if (plan.table_stream) cfb.add_stream((plan.flags & 0x0200) ? "1Table" : "0Table", table);
  return cfb.build();
}

}  // namespace vostrel::testing
