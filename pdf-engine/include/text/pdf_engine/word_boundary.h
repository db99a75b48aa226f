#pragma once
// Where words begin in a row of positioned TJ characters: script rules
// (right-to-left, Indic and South-East Asian, CJK) first, then the TJ
// number after a character and the gap between two characters.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

enum class DocumentScript : std::uint8_t { kLatin, kCjk, kRtl, kComplex, kMixed };
// "Latin", "CJK", "RTL", "Complex", "Mixed".
std::string_view document_script_name(DocumentScript script);

struct WordBoundaryConfig {
  std::int32_t fixed_tj_threshold = -100;  // thousandths of text space
  float gap_ratio = 0.5f;                  // of the scaled font size
  DocumentScript script = DocumentScript::kLatin;
  std::optional<std::uint8_t> cjk_rule_set;  // no rule set is defined; absent everywhere
  bool cjk_char_boundaries = true;
  bool cjk_rules = true;
  bool adaptive_tj = true;
};

struct WordBoundaryTextState {
  float font_size = 0;
  float horizontal_scaling = 100;  // percent
  float word_spacing = 0;
  float char_spacing = 0;
};

enum class PairVerdict : std::uint8_t { kBoundary, kJoin, kUndecided };

// The dominant script of the first 1,000 codes. `records` is not empty.
DocumentScript detect_document_script(std::span<const TjCharRecord> records);

// Ascending indices i at which a word begins (between records i - 1 and i).
std::vector<std::size_t> detect_word_boundaries(const WordBoundaryConfig& config,
                                                std::span<const TjCharRecord> records,
                                                const WordBoundaryTextState& text_state);

// Combining signs of Bengali, Tamil, Telugu, Kannada and Malayalam.
bool is_indic_mark(char32_t c);

PairVerdict rtl_boundary_rule(const TjCharRecord& a, char32_t b);
PairVerdict complex_boundary_rule(char32_t a, char32_t b);
PairVerdict cjk_boundary_rule(char32_t a, char32_t b);

}  // namespace vostrel::pdf
