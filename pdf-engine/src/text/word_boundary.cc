/*
 * Finds where words begin in a run of shown characters. detect_word_boundaries walks neighbouring
 * pairs and first asks the rule for the configured script, which may break the pair, join it or
 * leave it undecided. Undecided pairs are judged by the offset between the two characters, then by
 * the gap between their boxes, and last by an optional break after CJK characters.
 * detect_document_script guesses a script from the character codes.
 */
#include "pdf_engine/word_boundary.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "pdf_engine/log.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kWordTarget = "nurvi_native_pdf::text::word_boundary";
// Codes looked at for the script guess.
constexpr std::size_t kScriptSample = 1000;

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

bool in_rtl_block(char32_t c) {
  return in(c, 0x0590, 0x05FF) || in(c, 0x0600, 0x06FF) || in(c, 0x0750, 0x077F) ||
         in(c, 0x08A0, 0x08FF) || in(c, 0xFB50, 0xFDFF) || in(c, 0xFE70, 0xFEFF);
}
bool is_latin_ligature(char32_t c) { return in(c, 0xFB00, 0xFB06); }
bool is_boundary_punctuation(char32_t c) {
  switch (c) {
    case '!':
    case '"':
    case '\'':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?':
      return true;
    default:
      return in(c, 0x2010, 0x2015) || in(c, 0x2018, 0x201F);
  }
}
// Hangul is left out, though cjk_class counts it, so the per-character break never follows a
// Hangul syllable.
bool is_cjk_ideograph_or_kana(char32_t c) {
  return in(c, 0x3040, 0x30FF) || in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) ||
         in(c, 0x20000, 0x2A6DF) || in(c, 0x2A700, 0x2EBEF);
}

// ASCII and extended Arabic-Indic digits. The digits from U+0660 are not listed, but two of them
// still join as characters of the same block.
bool rtl_digit(char32_t c) { return in(c, '0', '9') || in(c, 0x06F0, 0x06F9); }

// The complex-script block of a character: 128-code-point blocks from
// U+0900 numbered 0 (Devanagari) to 11 (Lao), then Khmer, Myanmar,
// Mongolian; -1 for none.
enum : int {
  kDevanagari = 0,
  kBengali = 1,
  kTamil = 5,
  kTelugu = 6,
  kKannada = 7,
  kMalayalam = 8,
  kThai = 10,
  kKhmer = 100,
  kMyanmar = 101,
  kMongolian = 102
};
int complex_block(char32_t c) {
  // U+0E01 lies 1281 past U+0900, and 1281 / 128 = 10, which is kThai.
  if (in(c, 0x0900, 0x0EFF)) return static_cast<int>((c - 0x0900) / 128);
  if (in(c, 0x1780, 0x17FF)) return kKhmer;
  if (in(c, 0x1000, 0x109F)) return kMyanmar;
  if (in(c, 0x1800, 0x18AF)) return kMongolian;
  return -1;
}
bool is_devanagari_sign(char32_t c) {
  return in(c, 0x0901, 0x0903) || in(c, 0x093A, 0x093C) || in(c, 0x093E, 0x0957) ||
         in(c, 0x0962, 0x0963);
}
bool any_complex_range(char32_t c) {
  return in(c, 0x0900, 0x0EFF) || in(c, 0x1000, 0x109F) || in(c, 0x1780, 0x17FF) ||
         in(c, 0x1800, 0x18AF);
}

// 0 means not CJK. cjk_boundary_rule tests only for that, so a change between two CJK classes,
// such as kanji to hiragana, is no break.
int cjk_class(char32_t c) {
  if (in(c, 0x4E00, 0x9FFF)) return 1;
  if (in(c, 0x3400, 0x4DBF)) return 2;
  if (in(c, 0x20000, 0x2EBEF)) return 3;
  if (in(c, 0x3040, 0x309F)) return 4;
  if (in(c, 0x30A0, 0x30FF)) return 5;
  if (in(c, 0xFF61, 0xFF9F)) return 6;
  if (in(c, 0xAC00, 0xD7AF)) return 7;
  if (in(c, 0x3190, 0x319F)) return 8;
  return 0;
}

}  // namespace

std::string_view document_script_name(DocumentScript script) {
  switch (script) {
    case DocumentScript::kLatin:
      return "Latin";
    case DocumentScript::kCjk:
      return "CJK";
    case DocumentScript::kRtl:
      return "RTL";
    case DocumentScript::kComplex:
      return "Complex";
    case DocumentScript::kMixed:
      return "Mixed";
  }
  // Reached only by a value that is none of the enumerators.
  return "Latin";
}

bool is_indic_mark(char32_t c) {
  return in(c, 0x0981, 0x0983) || c == 0x09BC || in(c, 0x09BE, 0x09CD) || c == 0x09D7 ||
         in(c, 0x09E2, 0x09E3) || in(c, 0x0B82, 0x0B83) || in(c, 0x0BBE, 0x0BCD) || c == 0x0BD7 ||
         in(c, 0x0C01, 0x0C03) || in(c, 0x0C3E, 0x0C4D) || in(c, 0x0C55, 0x0C56) ||
         in(c, 0x0C62, 0x0C63) || in(c, 0x0C81, 0x0C83) || c == 0x0CBC || in(c, 0x0CBE, 0x0CCD) ||
         in(c, 0x0CD5, 0x0CD6) || in(c, 0x0CE2, 0x0CE3) || in(c, 0x0D01, 0x0D03) ||
         in(c, 0x0D3E, 0x0D4D) || c == 0x0D57 || in(c, 0x0D62, 0x0D63);
}

// Looks at the first kScriptSample records, where a single character is enough to set a script's
// flag. RTL wins over complex, and CJK wins over complex when there is no RTL. An empty run counts
// as Latin.
DocumentScript detect_document_script(std::span<const TjCharRecord> records) {
  const std::size_t n = std::min(records.size(), kScriptSample);
  bool rtl = false, cjk = false, complex = false;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = records[i].code;
    rtl = rtl || in(c, 0x0590, 0x08FF) || in(c, 0xFB1D, 0xFDFF);
    cjk = cjk || in(c, 0x3040, 0x30FF) || in(c, 0x4E00, 0x9FFF) || in(c, 0xAC00, 0xD7AF);
    complex = complex || in(c, 0x0900, 0x09FF) || in(c, 0x0B80, 0x0D7F) || in(c, 0x0E00, 0x0E7F) ||
              in(c, 0x1780, 0x17FF);
  }
  DocumentScript script = DocumentScript::kLatin;
  if (rtl && cjk && complex)
    script = DocumentScript::kComplex;
  else if (rtl && cjk)
    script = DocumentScript::kMixed;
  else if (rtl)
    script = DocumentScript::kRtl;
  else if (cjk)
    script = DocumentScript::kCjk;
  else if (complex)
    script = DocumentScript::kComplex;
  NURVI_PDF_LOG(LogLevel::kTrace, kWordTarget,
                fmt::format("Detected document script: {} (sampled {} characters)",
                            document_script_name(script), n));
  return script;
}

// The order of the tests matters. Marks join before the offset is looked at, so a vowel sign moved
// far into place stays with its letter.
PairVerdict rtl_boundary_rule(const TjCharRecord& a, char32_t b) {
  const char32_t ca = a.code;
  if (ca == 0x20 || b == 0x20) return PairVerdict::kBoundary;
  if (rtl_digit(ca) && rtl_digit(b)) return PairVerdict::kJoin;
  const bool ra = in_rtl_block(ca), rb = in_rtl_block(b);
  // Pairs without an RTL character are left to the spacing tests.
  if (!ra && !rb) return PairVerdict::kUndecided;
  if (in(b, 0x064B, 0x0658) || ca == 0x0640 || b == 0x0640) return PairVerdict::kJoin;
  if (in(b, 0x06D6, 0x06DC) || in(b, 0x06DF, 0x06E4) || in(b, 0x06E7, 0x06E8) ||
      in(b, 0x06EA, 0x06ED) || in(b, 0x05B0, 0x05BD) || b == 0x05BF || in(b, 0x05C1, 0x05C2) ||
      in(b, 0x05C4, 0x05C5) || b == 0x05C7)
    return PairVerdict::kJoin;
  // Offsets are in thousandths of text space, and a negative one widens the gap. Exactly -50 does
  // not break.
  if (a.next_offset && *a.next_offset < -50) return PairVerdict::kBoundary;
  // An RTL character next to one of another script starts a new word, as with a Hebrew letter
  // followed by a Latin one.
  if (ra != rb) return PairVerdict::kBoundary;
  if (b == 0x05F3 || b == 0x05F4 || b == 0x060C || b == 0x061B || b == 0x061F ||
      in(b, 0x066A, 0x066D))
    return PairVerdict::kBoundary;
  // Two RTL letters are joined outright, so the gap between their boxes is never measured.
  return PairVerdict::kJoin;
}

// Mostly finds reasons to join, since a vowel sign or a conjunct must not be cut from its base;
// the rest is left to spacing. When the two characters come from different blocks, the first block
// tested here decides.
PairVerdict complex_boundary_rule(char32_t a, char32_t b) {
  const int ba = complex_block(a), bb = complex_block(b);
  if (ba < 0 && bb < 0) return PairVerdict::kUndecided;
  auto either = [&](int block) { return ba == block || bb == block; };
  if (either(kDevanagari)) {
    // A virama on the left binds the next consonant, so U+0915 U+094D U+0937 stays whole.
    if (a == 0x094D || in(b, 0x093E, 0x094C) || b == 0x0902 || b == 0x0903 || b == 0x093C)
      return PairVerdict::kJoin;
    if (is_devanagari_sign(a) && (is_devanagari_sign(b) || in(b, 0x0900, 0x097F)))
      return PairVerdict::kJoin;
    return PairVerdict::kUndecided;
  }
  if (either(kThai)) {
    if (in(b, 0x0E34, 0x0E37) || in(b, 0x0E48, 0x0E4B) || b == 0x0E31 || b == 0x0E39 || b == 0x0E3A)
      return PairVerdict::kJoin;
    auto digit = [](char32_t c) { return in(c, '0', '9') || in(c, 0x0E50, 0x0E59); };
    if (digit(a) && digit(b)) return PairVerdict::kJoin;
    // These signs begin a new piece even when they stand close to the preceding letter.
    if (b == 0x0E2F || b == 0x0E46 || b == 0x0E4F) return PairVerdict::kBoundary;
    return PairVerdict::kUndecided;
  }
  if (either(kKhmer)) {
    // U+17D2 puts the following consonant beneath the one before it, so the pair cannot be split.
    if (a == 0x17D2 || in(b, 0x17B4, 0x17B5) || in(b, 0x17B7, 0x17C6) || in(b, 0x17C9, 0x17CC))
      return PairVerdict::kJoin;
    return PairVerdict::kUndecided;
  }
  if (either(kBengali) || either(kTamil) || either(kTelugu) || either(kKannada) ||
      either(kMalayalam)) {
    if (is_indic_mark(b)) return PairVerdict::kJoin;
    if (is_indic_mark(a) && any_complex_range(b)) return PairVerdict::kJoin;
    return PairVerdict::kUndecided;
  }
  return PairVerdict::kUndecided;
}

// Breaks after full-width punctuation and wherever CJK meets something else. U+3002 has class 0,
// so an ideograph before it is split from it as well. Two CJK characters stay undecided.
PairVerdict cjk_boundary_rule(char32_t a, char32_t b) {
  switch (a) {
    case 0xFF01:
    case 0xFF0C:
    case 0xFF1A:
    case 0xFF1B:
    case 0xFF1F:
    case 0x3001:
    case 0x3002:
      return PairVerdict::kBoundary;
    default:
      break;
  }
  if ((cjk_class(a) != 0) != (cjk_class(b) != 0)) return PairVerdict::kBoundary;
  return PairVerdict::kUndecided;
}

// Returns the indices of records that begin a new word, ascending and without repeats. Index 0 is
// never listed, and fewer than two records give an empty result.
std::vector<std::size_t> detect_word_boundaries(const WordBoundaryConfig& config,
                                                std::span<const TjCharRecord> records,
                                                const WordBoundaryTextState& ts) {
  const float size = ts.font_size;
  const float hs = ts.horizontal_scaling / 100.0f;
  const float word_gap = size * hs * config.gap_ratio;
  const float punct_gap = 0.5f * word_gap;
  // The offset must fall below this value to break. In adaptive mode, size 12 at 100 percent
  // scaling gives -0.3, and a character spacing of 0.2 lowers it to -0.4. The floors keep it below
  // zero for tiny sizes.
  const float tj_threshold =
      config.adaptive_tj ? -0.025f * std::max(hs, 0.01f) * std::max(size, 1.0f) -
                               0.5f * (std::fabs(ts.char_spacing) + std::fabs(ts.word_spacing))
                         : static_cast<float>(config.fixed_tj_threshold);
  // False only when per-character CJK breaks are on and the CJK rules are off; pairs that nothing
  // else splits may then break after an ideograph or kana.
  const bool keep_geometry = !config.cjk_char_boundaries || config.cjk_rules;
  std::vector<std::size_t> out;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const TjCharRecord& a = records[i - 1];
    const TjCharRecord& b = records[i];
    // Comes before all other tests, so not even a space splits a protected character from its
    // neighbour.
    if (a.is_protected || b.is_protected) continue;
    // The break falls after the space, which therefore stays at the end of the word before it.
    if (a.code == 0x20 || a.code == 0x200B) {
      out.push_back(i);
      continue;
    }
    PairVerdict v = PairVerdict::kUndecided;
    switch (config.script) {
      case DocumentScript::kLatin:
        break;
      case DocumentScript::kCjk:
        if (config.cjk_rules) v = cjk_boundary_rule(a.code, b.code);
        break;
      case DocumentScript::kRtl:
        v = rtl_boundary_rule(a, b.code);
        break;
      case DocumentScript::kComplex:
        v = complex_boundary_rule(a.code, b.code);
        break;
      // Each later rule is asked only if the one before left the pair undecided, so an RTL join
      // cannot be undone by the CJK rule.
      case DocumentScript::kMixed:
        v = rtl_boundary_rule(a, b.code);
        if (v == PairVerdict::kUndecided && config.cjk_rules) v = cjk_boundary_rule(a.code, b.code);
        if (v == PairVerdict::kUndecided) v = complex_boundary_rule(a.code, b.code);
        break;
    }
    // A join also ends the work on this pair, which keeps the spacing tests from splitting what
    // the script holds together.
    if (v == PairVerdict::kBoundary) out.push_back(i);
    if (v != PairVerdict::kUndecided) continue;
    if (a.next_offset && tj_threshold > static_cast<float>(*a.next_offset)) {
      out.push_back(i);
      continue;
    }
    bool fallback = false;
    // The gap is not measured around ligatures, so only the offset test above or the CJK fallback
    // can split them.
    if (is_latin_ligature(a.code) || is_latin_ligature(b.code) || a.ligature || b.ligature) {
      fallback = !keep_geometry;
    } else {
      // Character spacing follows each glyph and says nothing about words, so it is taken off.
      // With a at 100, width 5, b at 108 and spacing 1, the gap is 2.
      const float gap = b.x - (a.x + a.width) - ts.char_spacing;
      // Half the usual gap is enough before punctuation.
      const float limit = is_boundary_punctuation(b.code) ? punct_gap : word_gap;
      if (gap > limit) {
        out.push_back(i);
        continue;
      }
      fallback = !keep_geometry;
    }
    if (fallback && is_cjk_ideograph_or_kana(a.code)) out.push_back(i);
  }
  NURVI_PDF_LOG(LogLevel::kTrace, kWordTarget,
                fmt::format("Word boundary detection: {} boundaries in {} characters", out.size(),
                            records.size()));
  return out;
}

}  // namespace vostrel::pdf
