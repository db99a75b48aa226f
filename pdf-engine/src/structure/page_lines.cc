#include "pdf_engine/page_lines.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "pdf_engine/float_util.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_text_passes.h"

namespace vostrel::pdf {
namespace {

float min_skip(float cur, float v) {
  return std::isnan(v) ? cur : std::isnan(cur) ? v : std::min(cur, v);
}
float max_skip(float cur, float v) {
  return std::isnan(v) ? cur : std::isnan(cur) ? v : std::max(cur, v);
}

// A form's label ("Claim number:") and the value set after it on its
// baseline, however far right, are one line; a label is a few words ending
// in a colon.
constexpr std::size_t kMaxLabelWords = 5;
constexpr float kLabelGapEms = 15.0f;

bool label_ends(const std::vector<TextBlock>& words, const std::vector<std::size_t>& segment, std::size_t next) {
  if (segment.size() > kMaxLabelWords) return false;
  // A form field's value after a few words of the page's own text is
  // theirs, colon or none ("DROPDOWN" and the box beside it).
  if (words[next].sequence >= kFormFieldSequenceBase && words[segment.back()].sequence < kFormFieldSequenceBase) {
    return true;
  }
  std::string_view t = words[segment.back()].text;
  if (t.size() >= 3 && t.substr(t.size() - 3) == "\xEF\xBC\x9A") return true;  // U+FF1A
  return !t.empty() && t.back() == ':';
}

// A word overlaid on the one before it on its row starts inside it and
// covers at least this much of it (in font sizes).
constexpr float kOverlapEms = 1.0f;
// Words shorter than this (a logo's raised letter, an index, an operator)
// are set over their neighbours on purpose.
constexpr std::size_t kMinOverlaidChars = 3;

bool same_size(const TextBlock& a, const TextBlock& b) {
  return std::fabs(a.avg_font_size - b.avg_font_size) <= 0.1f * std::fmax(a.avg_font_size, b.avg_font_size);
}

// A row (in x order) that holds texts drawn over one another in another
// size or font, such as a stamp or an underlay, as one row per
// text: each word goes on the first row it does not overlap, one in its own
// size first; rows come in the order of their first words. A row without
// such overlaps is passed on as it is. `each` takes every row.
template <class Each>
void for_each_overlaid_text(const std::vector<TextBlock>& words, std::span<const std::size_t> row, Each&& each) {
  const auto overlaps = [&](std::size_t p, std::size_t c) {
    const Rect& a = words[p].bbox;
    const Rect& b = words[c].bbox;
    const float size = max_skip(max_skip(words[p].avg_font_size, words[c].avg_font_size), 1.0f);
    // Texts set from one origin overlap however short the first is.
    const float smaller = std::fmin(words[p].avg_font_size, words[c].avg_font_size);
    const bool one_origin = std::fabs(b.x - a.x) <= 0.1f * smaller && a.width > 0 && b.width > 0;
    if (!one_origin && !(b.x >= a.x - 0.5f * size && b.x < a.x + a.width - kOverlapEms * size)) return false;
    if (words[p].chars.size() < kMinOverlaidChars || words[c].chars.size() < kMinOverlaidChars) return false;
    // Set on one baseline and covering half the shorter word: indices and
    // limits under an operator sit lower and overlap less.
    const float covered = std::fmin(a.x + a.width, b.x + b.width) - b.x;
    if (!(std::fabs(a.y - b.y) <= 0.1f * size && covered >= 0.5f * std::fmin(a.width, b.width))) return false;
    // Words of one text that overlap are mismeasured, not overlaid.
    return !same_size(words[p], words[c]) || words[p].font_name != words[c].font_name;
  };
  bool any = false;
  for (std::size_t k = 1; k < row.size() && !any; ++k) any = overlaps(row[k - 1], row[k]);
  if (!any) {
    each(row);
    return;
  }
  std::vector<std::vector<std::size_t>> texts;
  for (std::size_t i : row) {
    std::vector<std::size_t>* into = nullptr;
    for (auto& t : texts) {
      if (overlaps(t.back(), i)) continue;
      if (same_size(words[t.back()], words[i])) {
        into = &t;
        break;
      }
      if (into == nullptr) into = &t;
    }
    if (into == nullptr) {
      texts.emplace_back();
      into = &texts.back();
    }
    into->push_back(i);
  }
  for (const std::vector<std::size_t>& t : texts) each(std::span<const std::size_t>(t));
}

void split_row_segments(const std::vector<TextBlock>& words, std::span<const std::size_t> row,
                        std::vector<std::vector<std::size_t>>& out);

// Words of a row farther apart than this (three of their size, at least
// 30 pt) are segments of their own.
float row_parting_gap(float size) {
  const float gap = 3 * size;
  return std::isnan(gap) ? 30.0f : std::max(gap, 30.0f);
}

// Baselines closer than this share of the larger of two words' sizes are
// one row; the page's own line tolerance is the same share of its common
// size.
constexpr float kRowSizeShare = 0.8f;

// A line whose baseline drifts (a skewed scan's text layer, each word set on
// its own baseline) steps at most this share of a size from one word to the
// next one beside it, no further than kDriftGapEms sizes away, and rises or
// falls at most kDriftSlope of the way from one word's start to another's.
constexpr float kDriftStepShare = 0.25f;
constexpr float kDriftGapEms = 1.5f;
constexpr float kDriftSlope = 0.1f;

// Whether word `i` carries on the drifting baseline of the row's last word:
// a small step from its baseline in its own size, just beside it on either
// side and past every word of the row on that side. Formulas set their parts
// in other sizes, steeper, or back among the row's words.
bool drifts_on(const std::vector<TextBlock>& words, std::span<const std::size_t> row, std::size_t i) {
  const TextBlock& p = words[row.back()];
  const TextBlock& c = words[i];
  const float size = std::fmin(p.avg_font_size, c.avg_font_size);
  const Rect& a = p.bbox;
  const Rect& b = c.bbox;
  const float step = std::fabs(b.y - a.y);
  if (!(size > 0) || !same_size(p, c) || !(step <= kDriftStepShare * size) ||
      !(step <= kDriftSlope * std::fabs(b.x - a.x)))
    return false;
  const float mid = a.x + 0.5f * a.width;
  // Every word of the row lies on one gently slanted band with this one.
  const auto on_band = [&](std::size_t k) {
    const Rect& r = words[k].bbox;
    return std::fabs(r.y - b.y) <= kDriftSlope * std::fabs(r.x - b.x) + kDriftStepShare * size;
  };
  if (!std::all_of(row.begin(), row.end(), on_band)) return false;
  const auto starts_before = [&](std::size_t k) { return words[k].bbox.x < b.x; };
  if (b.x >= mid)
    return b.x - (a.x + a.width) <= kDriftGapEms * size && std::all_of(row.begin(), row.end(), starts_before);
  if (b.x + b.width <= mid)
    return a.x - (b.x + b.width) <= kDriftGapEms * size && std::none_of(row.begin(), row.end(), starts_before);
  return false;
}

// A word at most this share of the row's largest size is of clearly
// smaller type.
constexpr float kSmallerShare = 0.75f;
// Small words this close to a word beside them (in their own sizes) touch
// it; pieces of one token (a letter and its index) are closer still, under
// a word space apart.
constexpr float kTouchEms = 0.5f;
constexpr float kAbutEms = 0.15f;

// A row (in x order) split where words of clearly smaller type sit off the
// baseline of the larger words beside them by more than their own size: a
// caption set beside a larger line. Those words make a row of their own,
// above or below the rest as they sit. Such a word, or a few abutting ones,
// touching a word beside it is a mark (an index, a limit, an arrow over a
// vector) and stays. Pieces come in page order, each handed to `emit`.
template <typename Emit>
void apart_in_size(const std::vector<TextBlock>& words, std::span<const std::size_t> row, Emit&& emit) {
  float largest = NAN;
  for (std::size_t i : row) largest = max_skip(largest, words[i].avg_font_size);
  const auto small = [&](std::size_t i) {
    const float s = words[i].avg_font_size;
    return s > 0 && s <= kSmallerShare * largest;
  };
  if (!(largest > 0) || std::none_of(row.begin(), row.end(), small)) {
    emit(row);
    return;
  }
  const auto gap = [&](std::size_t p, std::size_t c) {
    const Rect& a = words[p].bbox;
    const Rect& b = words[c].bbox;
    return std::fmax(b.x - (a.x + a.width), a.x - (b.x + b.width));
  };
  // -1 below the baseline of the nearest larger word, +1 above it, 0 on the row.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<int> side(row.size(), 0);
  std::vector<std::size_t> before(row.size(), kNone);
  for (std::size_t k = 0, last = kNone; k < row.size(); ++k) {
    before[k] = last;
    if (!small(row[k])) last = k;
  }
  for (std::size_t k = row.size(), after = kNone; k-- > 0;) {
    if (!small(row[k])) {
      after = k;
      continue;
    }
    const float gb = before[k] == kNone ? INFINITY : gap(row[before[k]], row[k]);
    const float ga = after == kNone ? INFINITY : gap(row[k], row[after]);
    const std::size_t near = gb <= ga ? before[k] : after;
    if (near == kNone) continue;
    const float off = words[row[k]].bbox.y - words[row[near]].bbox.y;
    if (std::fabs(off) > words[row[k]].avg_font_size) side[k] = off > 0 ? 1 : -1;
  }
  for (std::size_t k = 0; k < row.size();) {
    std::size_t end = k + 1;
    if (side[k] == 0) {
      k = end;
      continue;
    }
    float size = words[row[k]].avg_font_size;
    bool abut = true;
    for (; end < row.size() && side[end] == side[k]; ++end) {
      size = std::fmax(size, words[row[end]].avg_font_size);
      abut = abut && gap(row[end - 1], row[end]) <= kAbutEms * size;
    }
    const float touch = kTouchEms * size;
    const bool touches = (k > 0 && gap(row[k - 1], row[k]) <= touch) ||
                         (end < row.size() && gap(row[end - 1], row[end]) <= touch);
    if (abut && touches)
      std::fill(side.begin() + static_cast<std::ptrdiff_t>(k),
                side.begin() + static_cast<std::ptrdiff_t>(end), 0);
    k = end;
  }
  std::vector<std::size_t> above, on, under;
  for (std::size_t k = 0; k < row.size(); ++k)
    (side[k] > 0 ? above : side[k] < 0 ? under : on).push_back(row[k]);
  for (auto* piece : {&above, &on, &under})
    if (!piece->empty()) emit(std::span<const std::size_t>(*piece));
}

// Rows and segments of one stretch of words, appended to `out`. The stretch
// is reordered in place: its rows are runs of it. Words nearly always come
// in order already, and the test is cheaper than the sort's buffer.
void cluster_stretch(const std::vector<TextBlock>& words, std::span<std::size_t> idx, float tol,
                     std::vector<std::vector<std::size_t>>& out) {
  const auto reading = [&](std::size_t a, std::size_t b) {
    if (const auto c = compare_f32(words[b].bbox.y, words[a].bbox.y); c != 0) return c < 0;
    return compare_f32(words[a].bbox.x, words[b].bbox.x) < 0;
  };
  if (!std::is_sorted(idx.begin(), idx.end(), reading)) std::stable_sort(idx.begin(), idx.end(), reading);
  std::vector<std::size_t> starts;  // row k is idx[starts[k], starts[k + 1])
  const auto row_at = [&](std::size_t k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : idx.size();
    return idx.subspan(starts[k], end - starts[k]);
  };
  float reference = 0, reference_size = NAN;
  // The page's tolerance comes from its common size; lines of smaller type
  // set closer than that are still lines of their own.
  const auto row_tol = [&](std::size_t i) {
    const float size = max_skip(reference_size, words[i].avg_font_size);
    return size > 0 ? std::fmin(tol, kRowSizeShare * size) : tol;
  };
  // Nor is a word whose box ends below the row's highest baseline (text of
  // another size set under it).
  const auto below = [&](std::size_t i) {
    const Rect& b = words[i].bbox;
    return b.height > 0 && b.y + b.height <= reference;
  };
  for (std::size_t k = 0; k < idx.size(); ++k) {
    const std::size_t i = idx[k];
    const bool drifted = !starts.empty() && !(std::fabs(words[i].bbox.y - reference) <= row_tol(i));
    if (drifted && drifts_on(words, idx.subspan(starts.back(), k - starts.back()), i)) {
      // The row follows its baseline down or up the page.
      reference = words[i].bbox.y;
    } else if (starts.empty() || drifted || below(i)) {
      starts.push_back(k);
      reference = words[i].bbox.y;
      reference_size = NAN;
    }
    // The row's largest size so far: one small word first (an arrow over a
    // vector) must not part the row's larger words.
    reference_size = max_skip(reference_size, words[i].avg_font_size);
  }
  const auto by_x = [&](std::size_t a, std::size_t b) { return compare_f32(words[a].bbox.x, words[b].bbox.x) < 0; };
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::span<std::size_t> whole = row_at(k);
    if (!std::is_sorted(whole.begin(), whole.end(), by_x)) std::stable_sort(whole.begin(), whole.end(), by_x);
    apart_in_size(words, whole, [&](std::span<const std::size_t> piece) {
      for_each_overlaid_text(words, piece, [&](std::span<const std::size_t> row) { split_row_segments(words, row, out); });
    });
  }
}

void split_row_segments(const std::vector<TextBlock>& words, std::span<const std::size_t> row,
                        std::vector<std::vector<std::size_t>>& out) {
  {
    std::vector<std::size_t> segment;
    for (std::size_t k = 0; k < row.size(); ++k) {
      const std::size_t i = row[k];
      if (!segment.empty()) {
        const Rect& p = words[segment.back()].bbox;
        const Rect& c = words[i].bbox;
        const float gap =
            min_skip(std::fabs(c.x - (p.x + p.width)), std::fabs(p.x - (c.x + c.width)));
        const float size = max_skip(words[segment.back()].avg_font_size, words[i].avg_font_size);
        if (!(gap < row_parting_gap(size)) && !(label_ends(words, segment, i) && gap < kLabelGapEms * size)) {
          out.push_back(std::move(segment));
          segment.clear();
        }
      }
      if (segment.empty()) segment.reserve(row.size() - k);
      segment.push_back(i);
    }
    out.push_back(std::move(segment));
  }
}

bool group_has_rtl(const std::vector<TextBlock>& words, const std::vector<std::size_t>& group) {
  return std::any_of(group.begin(), group.end(),
                     [&](std::size_t i) { return has_rtl_char(words[i].text); });
}

std::vector<std::vector<std::size_t>> horizontal_groups(const std::vector<TextBlock>& words,
                                                        const std::vector<std::size_t>& subset,
                                                        float tol) {
  // Subsets are ascending, so one as long as the list is the whole list and
  // its view would be a copy of every word.
  if (subset.size() == words.size()) {
    auto groups = cluster_words_into_lines(words, tol);
    for (auto& g : groups) {
      if (group_has_rtl(words, g)) std::sort(g.begin(), g.end());
    }
    return groups;
  }
  std::vector<TextBlock> view;
  view.reserve(subset.size());
  for (std::size_t i : subset) view.push_back(words[i]);
  auto groups = cluster_words_into_lines(view, tol);
  for (auto& g : groups) {
    if (group_has_rtl(view, g)) std::sort(g.begin(), g.end());
    for (auto& i : g) i = subset[i];
  }
  return groups;
}

// Vertical-writing words, in page order, as columns: a word continues the
// column before it when it lies on that column's line, below its last word
// and no further than kMaxColumnGapEms font sizes from it (a few spaces; a
// block lower on the page is a column of its own).
constexpr float kMaxColumnGapEms = 2.0f;

std::vector<std::vector<std::size_t>> vertical_columns(const std::vector<TextBlock>& words,
                                                       const std::vector<std::size_t>& down) {
  std::vector<std::vector<std::size_t>> columns;
  for (std::size_t i : down) {
    if (!columns.empty()) {
      const TextBlock& p = words[columns.back().back()];
      const Rect& w = words[i].bbox;
      const float s = max_skip(max_skip(p.avg_font_size, words[i].avg_font_size), 1.0f);
      const float gap = p.bbox.y - (w.y + w.height);
      if (std::fabs(w.x - p.bbox.x) <= 0.5f * s && w.y < p.bbox.y && gap <= kMaxColumnGapEms * s) {
        columns.back().push_back(i);
        continue;
      }
    }
    columns.push_back({i});
  }
  return columns;
}

// The column groups placed among the line groups by their first word's page
// position; each list keeps its own order.
std::vector<std::vector<std::size_t>> place_columns(std::vector<std::vector<std::size_t>> lines,
                                                    std::vector<std::vector<std::size_t>> columns) {
  const auto first = [](const std::vector<std::size_t>& g) {
    return g.empty() ? std::numeric_limits<std::size_t>::max()
                     : *std::min_element(g.begin(), g.end());
  };
  std::vector<std::vector<std::size_t>> out;
  out.reserve(lines.size() + columns.size());
  std::merge(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()),
             std::make_move_iterator(columns.begin()), std::make_move_iterator(columns.end()),
             std::back_inserter(out),
             [&](const auto& a, const auto& b) { return first(a) < first(b); });
  return out;
}

}  // namespace

PdfResult<TextLine> TextLine::from_words(std::vector<TextBlock> words) {
  if (words.empty()) return PdfError::invalid_operation("Cannot create TextLine from empty words");
  TextLine line;
  std::size_t bytes = words.size() - 1;
  for (const TextBlock& w : words) bytes += w.text.size();
  line.text.reserve(bytes);
  float left = NAN, bottom = NAN, right = NAN, top = NAN;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) line.text += ' ';
    line.text += words[i].text;
    const Rect& b = words[i].bbox;
    left = min_skip(left, b.x);
    bottom = min_skip(bottom, b.y);
    right = max_skip(right, b.x + b.width);
    top = max_skip(top, b.y + b.height);
  }
  line.bbox = Rect{left, bottom, right - left, top - bottom};
  line.words = std::move(words);
  return line;
}

namespace {

// How far back in its stretch a word that goes back up the page looks for
// the gap it fills.
constexpr std::size_t kGapLookback = 256;

// Whether word `i`, drawn after the stretch's later lines, fills a gap of
// one of its rows: a word of the row ends just before it and another starts
// just after it, each closer than the gap that parts a row. Producers that
// place each word by itself draw a line's words in any order.
bool fills_row_gap(const std::vector<TextBlock>& words, const std::vector<std::size_t>& stretch,
                   std::size_t i, float tolerance) {
  const Rect& w = words[i].bbox;
  if (!(w.width > 0)) return false;
  bool left = false, right = false;
  const std::size_t from = stretch.size() > kGapLookback ? stretch.size() - kGapLookback : 0;
  for (std::size_t k = from; k < stretch.size() && !(left && right); ++k) {
    const Rect& r = words[stretch[k]].bbox;
    if (!(std::fabs(r.y - w.y) <= tolerance)) continue;
    const float size = max_skip(words[stretch[k]].avg_font_size, words[i].avg_font_size);
    const float parting = row_parting_gap(size);
    const float before = w.x - (r.x + r.width);
    const float after = r.x - (w.x + w.width);
    if (before >= 0 && before < parting) left = true;
    if (after >= 0 && after < parting) right = true;
  }
  return left && right;
}

}  // namespace

std::vector<std::vector<std::size_t>> cluster_words_into_lines(const std::vector<TextBlock>& words,
                                                               float tolerance) {
  std::vector<std::vector<std::size_t>> out;
  std::vector<std::size_t> stretch;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!stretch.empty() && words[i].bbox.y - words[stretch.back()].bbox.y > tolerance &&
        !fills_row_gap(words, stretch, i, tolerance)) {
      cluster_stretch(words, stretch, tolerance, out);
      stretch.clear();
    }
    stretch.push_back(i);
  }
  if (!stretch.empty()) cluster_stretch(words, stretch, tolerance, out);
  return out;
}

namespace {

// How far below a turned line, in its size, the next one of a paragraph
// starts: a line and a half of leading.
constexpr float kStackedLeadingEms = 1.6f;

// The lines of `page`; with `owned` (the page's own word list) each word is
// moved into its line at its last use instead of copied. Every word is read
// only before the first line is made.
std::vector<TextLine> lines_of(const PageWords& page, std::vector<TextBlock>* owned) {
  const auto& words = page.words;
  std::vector<TextLine> lines;
  if (words.empty()) return lines;
  const float tol = page.thresholds.line_gap;
  std::vector<std::uint32_t> uses;
  auto to_line = [&](const std::vector<std::size_t>& group) {
    std::vector<TextBlock> ws;
    ws.reserve(group.size());
    for (std::size_t i : group) {
      if (owned != nullptr && --uses[i] == 0) ws.push_back(std::move((*owned)[i]));
      else ws.push_back(words[i]);
    }
    if (auto line = TextLine::from_words(std::move(ws))) lines.push_back(std::move(*line));
  };
  auto make_lines = [&](const std::vector<std::vector<std::size_t>>& groups) {
    if (owned != nullptr) {
      uses.assign(words.size(), 0);
      for (const auto& g : groups)
        for (std::size_t i : g) ++uses[i];
    }
    lines.reserve(groups.size());
    for (const auto& g : groups) to_line(g);
  };

  // Lines of a page ordered in a turned frame are clustered in that frame;
  // the words keep their page boxes.
  std::vector<TextBlock> frame_view;
  const std::vector<TextBlock>* cluster_on = &words;
  if (page.frame_rotation && page.frame_boxes.size() == words.size()) {
    frame_view = words;
    for (std::size_t i = 0; i < frame_view.size(); ++i) frame_view[i].bbox = page.frame_boxes[i];
    cluster_on = &frame_view;
  }

  const bool any_flagged = std::any_of(page.rotation_groups.begin(), page.rotation_groups.end(),
                                       [](const auto& g) { return g.has_value(); });
  // Words of vertical writing run down their columns; rows across the page
  // would read one character of each column in turn.
  std::vector<std::size_t> across, down;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (any_flagged && page.rotation_groups[i]) continue;
    const bool vertical = page.origins.size() == words.size() && page.origins[i].vertical;
    (vertical ? down : across).push_back(i);
  }
  if (!any_flagged) {
    auto groups = horizontal_groups(*cluster_on, across, tol);
    if (!down.empty()) groups = place_columns(std::move(groups), vertical_columns(words, down));
    make_lines(groups);
    return lines;
  }

  std::vector<std::vector<std::size_t>> groups = horizontal_groups(words, across, tol);
  for (auto& c : vertical_columns(words, down)) groups.push_back(std::move(c));

  // Each turned group's words are clustered as upright ones in the frame of
  // their own baseline: words on one baseline and near each other along it
  // are a line, so labels set apart at one angle stay apart.
  const bool framed = page.baseline_frames.size() == words.size();
  struct Angle {
    float rotation;
    std::vector<std::size_t> members;
  };
  std::vector<Angle> turned;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!page.rotation_groups[i]) continue;
    const float r = words[i].rotation;
    auto into = std::find_if(turned.begin(), turned.end(),
                             [&](const Angle& a) { return std::fabs(a.rotation - r) < 0.5f; });
    if (into == turned.end()) into = turned.insert(turned.end(), Angle{r, {}});
    into->members.push_back(i);
  }
  for (auto& [angle, members] : turned) {
    std::vector<Rect> boxes;
    boxes.reserve(members.size());
    for (const std::size_t i : members) {
      if (framed) {
        boxes.push_back(page.baseline_frames[i]);
      } else {
        const Rect& b = words[i].bbox;
        const auto [fx, fy] = in_baseline_frame(words[i].rotation, b.x, b.y);
        boxes.push_back(Rect{fx, fy, b.width, b.height});
      }
    }
    // Rows are read top down in the frame, as the upright flow comes.
    std::vector<std::size_t> order(members.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      if (const auto o = total_order_f32(boxes[b].y, boxes[a].y); o != 0) return o < 0;
      return total_order_f32(boxes[a].x, boxes[b].x) < 0;
    });
    std::vector<TextBlock> view;
    std::vector<std::size_t> sorted;
    view.reserve(members.size());
    sorted.reserve(members.size());
    for (const std::size_t k : order) {
      sorted.push_back(members[k]);
      TextBlock& v = view.emplace_back(words[members[k]]);
      v.bbox = boxes[k];
      v.rotation = 0;
    }
    members = std::move(sorted);
    // A turned paragraph (a text box set at an angle) is one text: a line
    // that starts within a leading below the one before and under it along
    // the frame continues it.
    struct Stack {
      std::vector<std::size_t> at;  // into view
      float y, x0, x1, size;
    };
    std::vector<Stack> stacks;
    for (auto& g : cluster_words_into_lines(view, tol)) {
      if (g.empty()) continue;
      float y = view[g.front()].bbox.y, x0 = INFINITY, x1 = -INFINITY, size = 0;
      for (const std::size_t k : g) {
        const Rect& b = view[k].bbox;
        x0 = std::fmin(x0, b.x);
        x1 = std::fmax(x1, b.x + b.width);
        size = std::fmax(size, view[k].avg_font_size);
      }
      if (!stacks.empty()) {
        Stack& p = stacks.back();
        const float step = p.y - y;
        const float m = std::fmax(p.size, size);
        if (step > 0 && step <= kStackedLeadingEms * m && x0 < p.x1 && x1 > p.x0) {
          p.at.insert(p.at.end(), g.begin(), g.end());
          p.y = y;
          p.x0 = std::fmin(p.x0, x0);
          p.x1 = std::fmax(p.x1, x1);
          continue;
        }
      }
      stacks.push_back(Stack{std::move(g), y, x0, x1, size});
    }
    for (Stack& st : stacks) {
      for (auto& k : st.at) k = members[k];
      if (group_has_rtl(words, st.at)) std::sort(st.at.begin(), st.at.end());
      groups.push_back(std::move(st.at));
    }
  }
  std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
    if (a.empty() || b.empty()) return !a.empty() && b.empty();
    return words[a.front()].sequence < words[b.front()].sequence;
  });
  make_lines(groups);
  return lines;
}

}  // namespace

std::vector<TextLine> lines_from_words(const PageWords& page) { return lines_of(page, nullptr); }

std::vector<TextLine> lines_from_words(PageWords&& page) { return lines_of(page, &page.words); }

PdfResult<std::vector<TextLine>> extract_page_lines(PdfDocument& doc, std::uint64_t page_index) {
  auto page = extract_page_words(doc, page_index);
  if (!page) return page.error();
  return lines_from_words(*page);
}

}  // namespace vostrel::pdf
