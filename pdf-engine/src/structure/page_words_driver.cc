// The page-word driver: reading order (structure, threads, gutter, XY-cut,
// turned frames, rotated minorities), characters, thresholds, words.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <unordered_map>
#include <tuple>
#include <utility>

#include "pdf_engine/float_util.h"
#include "pdf_engine/interpreter.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_paths.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/reading_layout.h"
#include "pdf_engine/reading_order.h"
#include "pdf_engine/structure_tree.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kPageOrderTarget = "nurvi_native_pdf::pipeline::page_order";

std::vector<TextSpan> spans_of(std::vector<OrderedSpan> ordered) {
  std::vector<TextSpan> out;
  out.reserve(ordered.size());
  for (auto& o : ordered) out.push_back(std::move(o.span));
  return out;
}

std::uint64_t point_key(float x, float y) {
  std::uint32_t a, b;
  std::memcpy(&a, &x, 4);
  std::memcpy(&b, &y, 4);
  return (std::uint64_t{a} << 32) | b;
}

// Group index per span: rotations within 0.5 degree of a group's first span,
// groups in order of first appearance.
std::vector<std::uint64_t> rotation_group_ids(const std::vector<TextSpan>& spans) {
  std::vector<float> firsts;
  std::vector<std::uint64_t> ids;
  for (const TextSpan& s : spans) {
    std::size_t g = 0;
    while (g < firsts.size() && !(std::fabs(s.rotation - firsts[g]) < 0.5f)) ++g;
    if (g == firsts.size()) firsts.push_back(s.rotation);
    ids.push_back(g);
  }
  return ids;
}

std::array<float, 4> frame_box(PdfDocument& doc, std::uint64_t page_index) {
  std::array<float, 4> box{0, 0, 612, 792};
  if (auto media = page_media_box(doc, page_index)) box = *media;
  return box;
}

// A span origin turned upright by `r` (90, 180 or 270) within `box`.
std::pair<float, float> turn_origin(const std::array<float, 4>& box, int r, float x, float y) {
  const float x0 = box[0], y0 = box[1], w = box[2] - box[0], h = box[3] - box[1];
  const float dx = x - x0, dy = y - y0;
  if (r == 90) return {x0 + dy, y0 + (w - dx)};
  if (r == 180) return {x0 + (w - dx), y0 + (h - dy)};
  return {x0 + (h - dy), y0 + dx};
}

// An angle measured from the frame's baseline: text along the frame is
// upright, text at another angle keeps its angle to it.
float frame_angle(float rotation, int turn) {
  float r = std::fmod(rotation - static_cast<float>(turn), 360.0f);
  if (r <= -180.0f) r += 360.0f;
  if (r > 180.0f) r -= 360.0f;
  return std::fabs(r) < 0.5f ? 0.0f : r;
}

}  // namespace

// Turning back in f32 would drift by an ulp, so saved origins are restored.
std::vector<TextSpan> order_in_rotated_frame(PdfDocument& doc, std::uint64_t page_index, int r,
                                             const StructureTreeStrategy& strategy,
                                             std::vector<TextSpan> spans,
                                             ReadingOrderContext context) {
  NURVI_PDF_LOG(
      LogLevel::kDebug, kPageOrderTarget, "dominant text rotation — ordering in rotated frame",
      {{"page_index", LogValue(page_index)}, {"rotation_degrees", LogValue(std::int64_t{r})}});
  const std::array<float, 4> box = frame_box(doc, page_index);
  std::unordered_map<std::uint64_t, std::deque<std::pair<float, float>>> saved;
  for (TextSpan& s : spans) {
    const auto [nx, ny] = turn_origin(box, r, s.bbox.x, s.bbox.y);
    saved[point_key(nx, ny)].emplace_back(s.bbox.x, s.bbox.y);
    s.bbox.x = nx;
    s.bbox.y = ny;
  }
  auto ordered = spans_of(apply_reading_order(strategy, std::move(spans), std::move(context)));
  for (TextSpan& s : ordered) {
    auto& q = saved[point_key(s.bbox.x, s.bbox.y)];
    if (q.empty()) continue;  // the pipeline made this span; it keeps its box
    s.bbox.x = q.front().first;
    s.bbox.y = q.front().second;
    q.pop_front();
  }
  return ordered;
}

ReadingOrderContext page_reading_context(PdfDocument& doc, std::uint64_t page_index,
                                         const std::vector<TextSpan>& spans) {
  ReadingOrderContext context;
  if (const auto tree = cached_structure_tree(doc)) {
    std::vector<std::uint32_t> ids;
    for (const MarkedContentKey& k : structure_content_for_page(doc, *tree, page_index))
      ids.push_back(k.mcid);
    if (!ids.empty()) context.mcid_order = std::move(ids);
  }
  context.column_gutter = find_column_gutter(spans);
  if (!context.mcid_order)
    context.article_beads = select_page_beads(*cached_document_articles(doc), page_index, spans);
  return context;
}

namespace {

bool same_row(const TextSpan& a, const TextSpan& b) {
  const float size = std::fmax(std::fmax(std::fabs(a.bbox.height), std::fabs(b.bbox.height)), 1.0f);
  return std::fabs(a.bbox.y - b.bbox.y) <= 0.5f * size;
}

// Where a placed span reads among the ordered upright spans [0, end): after
// the nearest span on its row to its left, else before the nearest one on
// its row to its right, else before the first span set below its baseline
// that shares its column, else before the first span below it, else last.
std::size_t reading_place(const std::vector<TextSpan>& ordered, std::size_t end, const TextSpan& placed) {
  std::optional<std::size_t> left, right, below_column, below;
  const float x = placed.bbox.x, x_end = placed.bbox.x + placed.bbox.width;
  for (std::size_t i = 0; i < end; ++i) {
    const TextSpan& s = ordered[i];
    if (s.rotation != 0.0f || !std::isfinite(s.bbox.x) || !std::isfinite(s.bbox.y)) continue;
    if (same_row(s, placed)) {
      if (s.bbox.x <= x) {
        if (!left || s.bbox.x >= ordered[*left].bbox.x) left = i;
      } else if (!right || s.bbox.x < ordered[*right].bbox.x) {
        right = i;
      }
    } else if (s.bbox.y < placed.bbox.y) {
      if (!below) below = i;
      if (!below_column && s.bbox.x < x_end && s.bbox.x + s.bbox.width > x) below_column = i;
    }
  }
  if (left) return *left + 1;
  if (right) return *right;
  if (below_column) return *below_column;
  if (below) return *below;
  return end;
}

// Puts each placed span at its reading place among the first `end` ordered
// spans, leaving their order as it was; the new end.
std::size_t insert_placed(std::vector<TextSpan>& ordered, std::size_t end, std::vector<TextSpan> placed) {
  std::stable_sort(placed.begin(), placed.end(), [](const TextSpan& a, const TextSpan& b) {
    if (const auto c = compare_f32(b.bbox.y, a.bbox.y); c != 0) return c < 0;
    return compare_f32(a.bbox.x, b.bbox.x) < 0;
  });
  for (TextSpan& p : placed) {
    const std::size_t at = reading_place(ordered, end, p);
    ordered.insert(ordered.begin() + static_cast<std::ptrdiff_t>(at), std::move(p));
    ++end;
    // Nor does the text after it run into it.
    if (at + 1 < end) ordered[at + 1].split_boundary = true;
  }
  return end;
}

// insert_placed on a page read in a turned frame: the places are found
// among the ordered spans as the frame shows them; the spans keep their
// page boxes.
void insert_placed_in_frame(const std::array<float, 4>& box, int r, std::vector<TextSpan>& ordered,
                            std::vector<TextSpan> placed) {
  const auto in_frame = [&](const TextSpan& s) {
    TextSpan f;
    f.bbox = s.bbox;
    std::tie(f.bbox.x, f.bbox.y) = turn_origin(box, r, s.bbox.x, s.bbox.y);
    f.rotation = frame_angle(s.rotation, r);
    return f;
  };
  std::vector<TextSpan> frame;
  frame.reserve(ordered.size() + placed.size());
  for (const TextSpan& s : ordered) frame.push_back(in_frame(s));
  std::vector<TextSpan> placed_frame;
  placed_frame.reserve(placed.size());
  for (const TextSpan& p : placed) placed_frame.push_back(in_frame(p));
  std::vector<std::size_t> order(placed.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Rect &ra = placed_frame[a].bbox, &rb = placed_frame[b].bbox;
    if (const auto c = compare_f32(rb.y, ra.y); c != 0) return c < 0;
    return compare_f32(ra.x, rb.x) < 0;
  });
  for (std::size_t i : order) {
    const std::size_t at = reading_place(frame, frame.size(), placed_frame[i]);
    frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(at), placed_frame[i]);
    ordered.insert(ordered.begin() + static_cast<std::ptrdiff_t>(at), std::move(placed[i]));
    if (at + 1 < ordered.size()) ordered[at + 1].split_boundary = true;
  }
}

// A smaller span drawn right after another, starting where it ends on a
// baseline just above or below (a sub- or superscript set with a move of
// the line), reads right after it, and so does the rest of the script drawn
// on along its baseline: the fixed rows of the reading order would put it
// before or after the whole line, apart from the word it ends.
void keep_scripts_after_their_base(std::vector<TextSpan>& ordered) {
  const std::size_t n = ordered.size();
  if (n < 2) return;
  std::vector<std::size_t> by_sequence(n);
  for (std::size_t i = 0; i < n; ++i) by_sequence[i] = i;
  std::stable_sort(by_sequence.begin(), by_sequence.end(),
                   [&](std::size_t a, std::size_t b) { return ordered[a].sequence < ordered[b].sequence; });
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> base(n, kNone);
  bool any = false;
  auto flat = [](const TextSpan& s) { return !s.vertical && s.rotation == 0.0f && !s.text.empty(); };
  // A script is one token; a label of several words set small beside a
  // line is not one.
  auto one_token = [](const TextSpan& s) {
    return std::none_of(s.text.begin(), s.text.end(), [](char c) { return c == ' ' || c == '\t'; });
  };
  for (std::size_t k = 1; k < n; ++k) {
    const std::size_t i = by_sequence[k - 1], j = by_sequence[k];
    const TextSpan& a = ordered[i];
    const TextSpan& b = ordered[j];
    if (b.sequence != a.sequence + 1 || !flat(a) || !flat(b)) continue;
    const float size = a.font_size;
    if (!(size > 0)) continue;
    const float dy = std::fabs(b.bbox.y - a.bbox.y);
    const float gap = b.bbox.x - (a.bbox.x + a.bbox.width);
    if (!(std::fabs(gap) <= 0.15f * size) || !one_token(b)) continue;
    const bool script = b.font_size <= 0.9f * size && dy > 0 && dy <= 0.5f * size;
    const bool script_goes_on = base[i] != kNone && dy < 0.1f * size && std::fabs(b.font_size - size) < 0.01f * size;
    if (script || script_goes_on) {
      base[j] = i;
      any = any || i + 1 != j;
    }
  }
  if (!any) return;
  // Each script follows its base; a base is drawn before its script, so the
  // chains end.
  std::vector<std::vector<std::size_t>> scripts(n);
  for (std::size_t j = 0; j < n; ++j)
    if (base[j] != kNone) scripts[base[j]].push_back(j);
  std::vector<TextSpan> out;
  out.reserve(n);
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < n; ++i) {
    if (base[i] != kNone) continue;
    stack.push_back(i);
    while (!stack.empty()) {
      const std::size_t k = stack.back();
      stack.pop_back();
      out.push_back(std::move(ordered[k]));
      for (auto s = scripts[k].rbegin(); s != scripts[k].rend(); ++s) stack.push_back(*s);
    }
  }
  ordered = std::move(out);
}

}  // namespace

PageWords page_words_from_spans(PdfDocument& doc, std::uint64_t page_index,
                                std::vector<TextSpan> spans, std::vector<TextSpan> placed) {
  PageWords out;
  if (spans.empty()) {
    // Nothing to read them among: they are the page's text.
    spans = std::move(placed);
    placed.clear();
  }
  if (spans.empty()) return out;

  ReadingOrderContext context = page_reading_context(doc, page_index, spans);
  const StructureTreeStrategy strategy(XYCutConfig{5, 0.3f, 15.0f, true});

  std::vector<TextSpan> ordered;
  std::size_t horizontal_count = 0;  // spans before the rotated minority
  bool rotated_minority = false;
  // /Rotate is left out: it turns the display, not the content's geometry.
  if (const auto a = dominant_text_rotation(spans);
      a && (std::fabs(*a - 90) < 0.5f || std::fabs(*a - 180) < 0.5f ||
                   std::fabs(*a + 90) < 0.5f)) {
    const int r = std::fabs(*a - 90) < 0.5f ? 90 : std::fabs(*a - 180) < 0.5f ? 180 : 270;
    out.frame_rotation = r;
    ordered =
        order_in_rotated_frame(doc, page_index, r, strategy, std::move(spans), std::move(context));
    if (!placed.empty()) insert_placed_in_frame(frame_box(doc, page_index), r, ordered, std::move(placed));
  } else if (std::all_of(spans.begin(), spans.end(),
                         [](const TextSpan& s) { return s.rotation == 0.0f; })) {
    ordered = spans_of(apply_reading_order(strategy, std::move(spans), std::move(context)));
    keep_scripts_after_their_base(ordered);
    if (!placed.empty()) insert_placed(ordered, ordered.size(), std::move(placed));
  } else {
    std::vector<TextSpan> upright, turned;
    for (auto& s : spans) (s.rotation == 0.0f ? upright : turned).push_back(std::move(s));
    NURVI_PDF_LOG(
        LogLevel::kDebug, kPageOrderTarget,
        "rotated minority span(s) appended after the horizontal flow",
        {{"page_index", LogValue(page_index)}, {"count", LogValue(std::uint64_t{turned.size()})}});
    if (!upright.empty())
      ordered = spans_of(apply_reading_order(strategy, std::move(upright), std::move(context)));
    horizontal_count = ordered.size();
    if (!placed.empty()) horizontal_count = insert_placed(ordered, horizontal_count, std::move(placed));
    rotated_minority = true;
    for (auto& s : group_spans_by_rotation(std::move(turned))) ordered.push_back(std::move(s));
  }

  // The words are cut span by span from one buffer of the page's characters.
  PageChars page = page_chars_of(ordered);
  if (page.chars.empty()) return out;
  out.thresholds = page.thresholds;

  WordLists lists;
  bool glyph_order_failed = false;
  const std::span<TextChar> chars(page.chars);
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const std::size_t first = page.firsts[i];
    cluster_span_words(ordered[i], i, chars.subspan(first, page.firsts[i + 1] - first), first,
                       out.thresholds.word_gap, lists, glyph_order_failed);
  }
  JoinedWords joined = join_word_fragments(std::move(lists));
  out.words = std::move(joined.words);
  out.joined = std::move(joined.joined);
  out.origins = std::move(joined.origins);
  out.rtl = std::move(joined.rtl);
  out.baseline_frames = std::move(joined.frames);
  out.rotation_groups.assign(out.words.size(), std::nullopt);
  if (out.frame_rotation) {
    // A word's box runs along its span's own axis from the span's origin, so
    // moving it with that origin places it in the turned frame.
    const std::array<float, 4> box = frame_box(doc, page_index);
    out.frame_boxes.reserve(out.words.size());
    for (std::size_t w = 0; w < out.words.size(); ++w) {
      Rect b = out.words[w].bbox;
      const Rect& span = ordered[out.origins[w].span_index].bbox;
      const auto [nx, ny] = turn_origin(box, *out.frame_rotation, span.x, span.y);
      b.x += nx - span.x;
      b.y += ny - span.y;
      out.frame_boxes.push_back(b);
    }
  }
  if (rotated_minority) {
    const std::vector<TextSpan> minority(
        ordered.begin() + static_cast<std::ptrdiff_t>(horizontal_count), ordered.end());
    const auto ids = rotation_group_ids(minority);
    for (std::size_t w = 0; w < out.words.size(); ++w)
      if (out.origins[w].span_index >= horizontal_count)
        out.rotation_groups[w] = ids[out.origins[w].span_index - horizontal_count];
  }
  if (glyph_order_failed)
    doc.damage().record(Damage(DamageKind::kGlyphOrderUnresolved).on_page(page_index));
  return out;
}

PdfResult<PageWords> extract_page_words(PdfDocument& doc, std::uint64_t page_index) {
  // Words keep no artifact kinds, so the running-text marks are not made.
  auto spans = extract_page_spans_unmarked(doc, page_index);
  if (!spans) return spans.error();
  return page_words_from_spans(doc, page_index, std::move(*spans));
}

std::pair<float, float> UprightFrame::point_to_frame(float x, float y) const {
  return turn_origin(media, turn, x, y);
}

std::array<float, 4> UprightFrame::frame_media() const {
  const float w = media[2] - media[0], h = media[3] - media[1];
  if (turn == 180) return media;
  return {media[0], media[1], media[0] + h, media[1] + w};
}

namespace {

Rect turned_rect(const std::array<float, 4>& box, int r, const Rect& b) {
  const auto [ax, ay] = turn_origin(box, r, b.x, b.y);
  const auto [bx, by] = turn_origin(box, r, b.x + b.width, b.y + b.height);
  return Rect{std::fmin(ax, bx), std::fmin(ay, by), std::fabs(bx - ax), std::fabs(by - ay)};
}

}  // namespace

Rect UprightFrame::to_frame(const Rect& page_box) const { return turned_rect(media, turn, page_box); }

// The frame turned on by the rest of a full turn lands on the page again.
Rect UprightFrame::to_page(const Rect& frame_box) const {
  return turned_rect(frame_media(), 360 - turn, frame_box);
}

void UprightFrame::turn_spans(std::vector<TextSpan>& spans) const {
  for (TextSpan& s : spans) {
    const auto [nx, ny] = turn_origin(media, turn, s.bbox.x, s.bbox.y);
    for (float& x : s.char_positions) x += nx - s.bbox.x;
    s.bbox.x = nx;
    s.bbox.y = ny;
    s.rotation = frame_angle(s.rotation, turn);
  }
}

void UprightFrame::turn_paths(std::vector<PathObject>& paths) const {
  for (PathObject& p : paths) {
    for (PathSegment& g : p.segments) {
      if (g.kind == PathSegmentKind::kClosePath) continue;
      if (g.kind == PathSegmentKind::kRect) {
        const auto [fx, fy] = point_to_frame(g.x1 + g.x2, g.y1 + g.y2);
        std::tie(g.x1, g.y1) = point_to_frame(g.x1, g.y1);
        g.x2 = fx - g.x1;
        g.y2 = fy - g.y1;
        continue;
      }
      std::tie(g.x1, g.y1) = point_to_frame(g.x1, g.y1);
      if (g.kind == PathSegmentKind::kCurveTo) {
        std::tie(g.x2, g.y2) = point_to_frame(g.x2, g.y2);
        std::tie(g.x3, g.y3) = point_to_frame(g.x3, g.y3);
      }
    }
    p.bbox = to_frame(p.bbox);
  }
}

std::optional<UprightFrame> upright_frame_of(PdfDocument& doc, std::uint64_t page_index,
                                             const std::vector<TextSpan>& spans) {
  const auto a = dominant_text_rotation(spans);
  if (!a) return std::nullopt;
  int r;
  if (std::fabs(*a - 90) < 0.5f) r = 90;
  else if (std::fabs(*a - 180) < 0.5f) r = 180;
  else if (std::fabs(*a + 90) < 0.5f) r = 270;
  else return std::nullopt;
  return UprightFrame{frame_box(doc, page_index), r};
}

namespace {

// The words and their order stay those of the page; only their boxes,
// characters and angles move into the frame the lines were read in.
PageWords words_in_frame(PdfDocument& doc, std::uint64_t page_index, PageWords page) {
  if (!page.frame_rotation || page.frame_boxes.size() != page.words.size()) return page;
  const int turn = *page.frame_rotation;
  const UprightFrame frame{frame_box(doc, page_index), turn};
  for (std::size_t w = 0; w < page.words.size(); ++w) {
    TextBlock& word = page.words[w];
    const Rect& to = page.frame_boxes[w];
    const float dx = to.x - word.bbox.x, dy = to.y - word.bbox.y;
    for (TextChar& c : word.chars) {
      c.bbox.x += dx;
      c.bbox.y += dy;
      const auto [ox, oy] = frame.point_to_frame(c.origin[0], c.origin[1]);
      c.origin = {ox, oy};
      c.rotation = frame_angle(c.rotation, turn);
    }
    word.bbox = to;
    word.rotation = frame_angle(word.rotation, turn);
  }
  page.frame_boxes.clear();
  return page;
}

}  // namespace

PdfResult<PageWords> extract_frame_page_words(PdfDocument& doc, std::uint64_t page_index) {
  auto page = extract_page_words(doc, page_index);
  if (!page) return page;
  return words_in_frame(doc, page_index, std::move(*page));
}

PdfResult<PageWords> extract_frame_page_words(PdfDocument& doc, std::uint64_t page_index,
                                              std::vector<TextSpan> extra, bool& extra_joined) {
  extra_joined = false;
  auto spans = extract_page_spans_unmarked(doc, page_index);
  if (!spans) return spans.error();
  // Spans placed on a page read in a turned frame join it when they run as
  // its text runs, and turn with it; their count must not decide which way
  // the page reads.
  const std::optional<float> dominant = dominant_text_rotation(*spans);
  if (!extra.empty() && (!dominant || upright_frame_of(doc, page_index, *spans))) {
    // Those at another angle are left out.
    const float along = dominant.value_or(0.0f);
    std::erase_if(extra, [&](const TextSpan& e) { return !(std::fabs(e.rotation - along) < 0.5f); });
    extra_joined = true;
    // Each is its own word: a value never runs into the text beside it.
    for (TextSpan& e : extra) e.split_boundary = true;
  } else {
    extra.clear();
  }
  PageWords page = page_words_from_spans(doc, page_index, std::move(*spans), std::move(extra));
  return words_in_frame(doc, page_index, std::move(page));
}

}  // namespace vostrel::pdf
