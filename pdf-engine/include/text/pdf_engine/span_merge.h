#pragma once
// Joining spans that continue each other on one baseline, with the
// decision whether a space goes between them.

#include <cstdint>
#include <string_view>
#include <vector>

#include "pdf_engine/font.h"
#include "pdf_engine/text_span.h"
#include "pdf_engine/text_state.h"

namespace vostrel::pdf {

enum class SpaceDecisionSource : std::uint8_t {
  kTjOffset,
  kGeometricGap,
  kCharacterHeuristic,
  kAlreadyPresent,
  kNoSpace,
  kIntraWordKerning,
  kWordBoundaryAnalysis,
};
// "TjOffset", "GeometricGap", ... as the events print them.
std::string_view space_decision_source_name(SpaceDecisionSource source);

struct SpaceDecision {
  bool insert_space = false;
  SpaceDecisionSource source = SpaceDecisionSource::kNoSpace;
  float confidence = 0;
  friend bool operator==(const SpaceDecision&, const SpaceDecision&) = default;
};

// One join as the space decision sees it.
struct SpaceJoin {
  const TextSpan& cur;
  const TextSpan& next;
  float gap = 0;                  // adjusted gap
  const PdfFont* font = nullptr;  // the font entry of cur, null for none
  const SpanMergeParams& params;
};

// The thirteen ordered rules; the first that applies decides. Writes TRACE
// events only when enabled.
SpaceDecision decide_space_insertion(const SpaceJoin& join);

// Merges the state's span list (in reading order) in place. Never fails.
void merge_adjacent_spans(TextExtractionState& state);

// Spans whose text is empty or Unicode White_Space only.
std::size_t count_whitespace_only_spans(const std::vector<TextSpan>& spans);

}  // namespace vostrel::pdf
