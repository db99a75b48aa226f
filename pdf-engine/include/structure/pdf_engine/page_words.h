#pragma once
// Words of a page: the word record, the cutting of spans into characters,
// the page's layout thresholds and the clustering of characters into words.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_engine/error.h"
#include "pdf_engine/page_paths.h"
#include "pdf_engine/reading_order.h"
#include "pdf_engine/shared_name.h"
#include "pdf_engine/structure_tree.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// One word: its characters (never empty once built by from_chars; empty only
// for records made by hand, such as table cell words) and their summary.
struct TextBlock {
  std::vector<TextChar> chars;
  std::string text;
  SharedName font_name;  // most frequent; ties go to the byte-wise smallest
  std::optional<std::uint32_t> mcid;
  Rect bbox;
  std::uint64_t sequence = 0;
  std::optional<MarkedContentScope> mcid_scope;  // absent matches any scope
  float avg_font_size = 0;
  float rotation = 0;  // common to all characters, else 0
  bool is_bold = false;
  bool is_italic = false;

  // Errors with "Cannot create TextBlock from empty chars" on an empty list.
  static PdfResult<TextBlock> from_chars(std::vector<TextChar> chars);
  // Appends `other` (consumed): boxes united, sizes averaged by count.
  void merge(TextBlock other);
};

// Union of two boxes; a NaN operand of a minimum or maximum is ignored.
// Inline: a word's box is the union of its characters', one call each.
inline Rect union_rect(const Rect& a, const Rect& b) {
  const auto min_keep = [](float cur, float v) { return std::isnan(v) || !(v < cur || std::isnan(cur)) ? cur : v; };
  const auto max_keep = [](float cur, float v) { return std::isnan(v) || !(v > cur || std::isnan(cur)) ? cur : v; };
  const float x = min_keep(a.x, b.x);
  const float y = min_keep(a.y, b.y);
  const float right = max_keep(a.x + a.width, b.x + b.width);
  const float top = max_keep(a.y + a.height, b.y + b.height);
  return Rect{x, y, right - x, top - y};
}

// One character per Unicode scalar of the span's text, boxed by its glyph
// extents when the span carries one per character, else placed by its
// advances when there is one per character, else spread evenly over the box;
// a vertical-writing span's characters stack down its column. Never fails; a
// span without text gives none.
std::vector<TextChar> chars_from_span(const TextSpan& span);
// The same with `font` holding the name the last span's characters shared:
// kept when this span's font has the same name, else replaced.
std::vector<TextChar> chars_from_span(const TextSpan& span, SharedName& font);

struct LayoutThresholds {
  float word_gap = 3.0f;
  float line_gap = 15.0f;
};

// The thresholds of a page's characters; the defaults for an empty list.
LayoutThresholds compute_page_statistics(const std::vector<TextChar>& chars);
// The same over characters held in several lists, read in order.
LayoutThresholds compute_page_statistics_over(std::span<const std::vector<TextChar>> groups);

// The characters of a page's spans (chars_from_span's, span after span) in
// one buffer sized from their count, span i's in [firsts[i], firsts[i + 1]),
// with the thresholds they give (compute_page_statistics's).
struct PageChars {
  std::vector<TextChar> chars;
  std::vector<std::size_t> firsts;  // one entry per span and one past the last
  LayoutThresholds thresholds;
};
PageChars page_chars_of(std::span<const TextSpan> spans);

// Where a word came from: whether its span is rotated, the span's position
// in the ordered list, whether the span is in vertical writing (its word
// runs down a column), and the font it was shown in (null for none; two
// subsets of one face carry one font name).
struct WordOrigin {
  bool rotated = false;
  std::size_t span_index = 0;
  bool vertical = false;
  const PdfFont* font = nullptr;
};

// The working lists of one page's clustering, kept in step.
struct WordLists {
  std::vector<TextBlock> words;
  std::vector<bool> joined;
  std::vector<WordOrigin> origins;
  std::vector<std::pair<std::size_t, std::size_t>>
      char_ranges;  // lowest and highest page-wide index
  std::unordered_set<std::size_t> no_join;
  // Per word: a turned word's box in the frame of its own baseline (from its
  // span's origin), where its pieces join as upright ones do.
  std::vector<Rect> frames;
  // One span's working index lists, kept from span to span for their room.
  std::vector<std::size_t> span_runs, span_run_ends, span_order;
};

// Appends the words of one span. `chars` are the span's characters, which
// start at `first_char` in the page-wide list; the words take copies, and
// the characters are left moved to their glyphs as below. A
// right-to-left run drawn left to right (its text in reading order, its
// advances in drawing order) has its characters moved to their glyphs.
// Sets `glyph_order_failed` when the placement of an upright, horizontal,
// left-to-right span does not reproduce its content order.
void cluster_span_words(const TextSpan& span, std::size_t span_index,
                        std::span<TextChar> chars, std::size_t first_char, float word_gap,
                        WordLists& lists, bool& glyph_order_failed);

// The page's words with fragments of one word glued back, with their joined
// flags, origins and right-to-left flags.
struct JoinedWords {
  std::vector<TextBlock> words;
  std::vector<bool> joined;
  std::vector<WordOrigin> origins;
  std::vector<bool> rtl;
  // Per word, its box in the frame of its own baseline (WordLists::frames);
  // empty when the lists carried none.
  std::vector<Rect> frames;
};
JoinedWords join_word_fragments(WordLists lists);

// Whether any scalar of the text is right-to-left (is_rtl_char).
bool has_rtl_char(std::string_view text);

}  // namespace vostrel::pdf

namespace vostrel::pdf {

// A page's words in reading order, with one entry per word in each list.
struct PageWords {
  std::vector<TextBlock> words;
  std::vector<bool> joined;  // cut from the word before only by placement
  LayoutThresholds thresholds;
  std::vector<WordOrigin> origins;
  // The index of the word's rotation group among the rotated minority spans
  // appended after the horizontal flow; none for the horizontal flow.
  std::vector<std::optional<std::uint64_t>> rotation_groups;
  std::vector<bool> rtl;  // the word holds a right-to-left character
  // 90, 180 or 270 when the page was ordered in a turned frame.
  std::optional<int> frame_rotation;
  // With a frame rotation: each word's box moved with its span's origin into
  // that frame, where its lines run across the page; empty otherwise.
  std::vector<Rect> frame_boxes;
  // Each word's box in the frame of its own baseline, where a turned word's
  // line runs across like an upright one's; empty when not known.
  std::vector<Rect> baseline_frames;
};

// The page's words from its post-processed spans. Errors are those of span
// extraction; a page whose glyph placement contradicts its content order
// records the issue "text glyph order is unresolved" once.
PdfResult<PageWords> extract_page_words(PdfDocument& doc, std::uint64_t page_index);
// The same from spans the caller already has. `placed` spans (drawn apart
// from the content, such as form-field values) leave the content's reading
// order as it is: each reads after the span left of it on its row, else
// before the one right of it, else before the first span below it in its
// column. On a page of no other spans they are ordered as its content.
PageWords page_words_from_spans(PdfDocument& doc, std::uint64_t page_index,
                                std::vector<TextSpan> spans, std::vector<TextSpan> placed = {});

// The page's reading-order inputs: its structure order, else the article
// beads worth following, and the column gutter.
ReadingOrderContext page_reading_context(PdfDocument& doc, std::uint64_t page_index,
                                         const std::vector<TextSpan>& spans);

// The spans ordered with their boxes turned upright by `r` (90, 180 or 270)
// in the page's media box; every span leaves with its own saved box origin.
std::vector<TextSpan> order_in_rotated_frame(PdfDocument& doc, std::uint64_t page_index, int r,
                                             const StructureTreeStrategy& strategy,
                                             std::vector<TextSpan> spans,
                                             ReadingOrderContext context);

// The upright frame of a page whose text mostly runs at a right angle: the
// page's media box turned by `turn` (90, 180 or 270) so that the text runs
// left to right. Turning a box gives the axis-aligned box of its turned
// corners; `to_page` undoes `to_frame`.
struct UprightFrame {
  std::array<float, 4> media{0, 0, 612, 792};
  int turn = 90;

  std::pair<float, float> point_to_frame(float x, float y) const;
  Rect to_frame(const Rect& page_box) const;
  Rect to_page(const Rect& frame_box) const;
  // The frame's own media box.
  std::array<float, 4> frame_media() const;
  // Span origins moved into the frame (a span's box runs along its own
  // baseline, so it moves with its origin), their angles taken from the
  // frame's: text along the frame becomes upright.
  void turn_spans(std::vector<TextSpan>& spans) const;
  void turn_paths(std::vector<PathObject>& paths) const;
};

// The frame of the page's spans when their dominant rotation is a right
// angle, else none.
std::optional<UprightFrame> upright_frame_of(PdfDocument& doc, std::uint64_t page_index,
                                             const std::vector<TextSpan>& spans);

// extract_page_words's words, on a page whose text runs turned moved into
// the frame they were ordered in: the frame boxes become the words' boxes,
// characters move with their words, angles are taken from the frame's
// (`frame_rotation` stays set, the frame boxes are cleared). Table
// detection reads a turned page so.
PdfResult<PageWords> extract_frame_page_words(PdfDocument& doc, std::uint64_t page_index);
// The same with `extra` spans, drawn apart from the page's content (form
// field values), placed among the content's spans (page_words_from_spans),
// each its own word. Those whose angle is the page text's join a page read
// upright or in a turned frame (and turn with it), the others are left
// out; none join a page whose text runs at another angle. `extra_joined`
// tells whether those at the page text's angle did.
PdfResult<PageWords> extract_frame_page_words(PdfDocument& doc, std::uint64_t page_index,
                                              std::vector<TextSpan> extra, bool& extra_joined);

}  // namespace vostrel::pdf
