#include "page/page_caches.h"
#include "pdf_engine/float_median.h"
#include "pdf_engine/span_postprocess.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include <unicode/normalizer2.h>
#include <unicode/utypes.h>

#include "pdf_engine/char_classes.h"
#include "pdf_engine/utf8_chars.h"
#include "pdf_engine/path_geometry.h"
#include "pdf_engine/cmap.h"
#include "pdf_engine/content_numbers.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_text_passes.h"
#include "pdf_engine/reading_layout.h"
#include "pdf_engine/vertical_tiers.h"

namespace vostrel::pdf {

using page_chars::is_alphabetic;
using page_chars::is_ascii_digit;
using page_chars::is_ascii_letter;

// ---- page frame ----

namespace {

// Where a span's glyphs lie, with a positive size. A box with a negative
// width or height reaches left or down from its corner; a vertical-writing
// span's width is its advance down the column from its y, across which its
// characters are one font size wide. A turned span's box lies in its own
// frame at its origin: a line that starts off the page may run onto it.
Rect drawn_extent(const TextSpan& s) {
  Rect r = s.bbox;
  if (s.vertical) {
    const float size = std::fabs(s.font_size);
    const float down = s.bbox.width;
    r = Rect{s.bbox.x, s.bbox.y, size, size};
    if (down < 0) r.y += down;
    r.height += std::fabs(down);
    return r;
  }
  if (s.rotation != 0.0f && std::isfinite(s.rotation)) {
    const double t = static_cast<double>(s.rotation) * 3.14159265358979323846 / 180.0;
    const double c = std::cos(t), n = std::sin(t);
    const double w = s.bbox.width, h = s.bbox.height;
    double lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
    for (const auto& [u, v] : {std::pair{w, 0.0}, std::pair{0.0, h}, std::pair{w, h}}) {
      const double px = u * c - v * n, py = u * n + v * c;
      lo_x = std::fmin(lo_x, px);
      hi_x = std::fmax(hi_x, px);
      lo_y = std::fmin(lo_y, py);
      hi_y = std::fmax(hi_y, py);
    }
    return Rect{static_cast<float>(s.bbox.x + lo_x), static_cast<float>(s.bbox.y + lo_y),
                static_cast<float>(hi_x - lo_x), static_cast<float>(hi_y - lo_y)};
  }
  return normalized_rect(r);
}

}  // namespace

void clip_spans_to_box(std::vector<TextSpan>& spans, const std::array<float, 4>& b) {
  const float lo_x = std::fmin(b[0], b[2]) - 2.0f;
  const float lo_y = std::fmin(b[1], b[3]) - 2.0f;
  const float hi_x = std::fmax(b[0], b[2]) + 2.0f;
  const float hi_y = std::fmax(b[1], b[3]) + 2.0f;
  std::erase_if(spans, [&](const TextSpan& s) {
    const Rect r = drawn_extent(s);
    return !(r.x < hi_x && r.y < hi_y && r.x + r.width > lo_x && r.y + r.height > lo_y);
  });
}

void turn_negative_size_spans(std::vector<TextSpan>& spans) {
  for (TextSpan& s : spans) {
    if (!(s.font_size < 0) || s.vertical || s.rotation != 0.0f) continue;
    s.rotation = 180;
    s.font_size = -s.font_size;
    s.bbox.width = -s.bbox.width;
    s.bbox.height = -s.bbox.height;
    for (float& a : s.advances) a = -a;
  }
}

// ---- repairs before ordering ----

void repair_symbol_decimal_points(std::vector<TextSpan>& spans) {
  for (TextSpan& s : spans) {
    std::string base = s.font_name.substr(s.font_name.rfind('+') == std::string::npos ? 0 : s.font_name.rfind('+') + 1);
    for (char& c : base)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (base.rfind("cm", 0) != 0 && base.find("symbol") == std::string::npos) continue;
    if (s.text.find("\xC2\xAC") == std::string::npos) continue;
    const std::u32string t = decode_chars(s.text);
    std::u32string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (i > 0 && t[i] == 0xAC && is_ascii_digit(t[i - 1])) {
        if (i + 1 < t.size() && is_ascii_digit(t[i + 1])) {
          out.push_back('.');
          continue;
        }
        if (i + 2 < t.size() && t[i + 1] == ' ' && is_ascii_digit(t[i + 2])) {
          out.push_back('.');
          ++i;  // the space goes
          continue;
        }
      }
      out.push_back(t[i]);
    }
    s.text = encode_chars(out);
  }
}

void merge_drop_capitals(std::vector<TextSpan>& spans) {
  const std::size_t n = spans.size();
  if (n < 2) return;
  std::vector<float> body;
  for (const TextSpan& s : spans)
    if (s.font_size > 0 && char_count(s.text) > 1) body.push_back(s.font_size);
  if (body.empty()) return;
  const float m = upper_median_f32(std::move(body));
  float big = 0;
  for (const TextSpan& s : spans) big = std::fmax(big, s.font_size);
  std::vector<std::size_t> by_x(n);
  for (std::size_t i = 0; i < n; ++i) by_x[i] = i;
  // Within one x, by y: the lines of a left-aligned column share their x, and
  // a capital then reaches only the few of them near its own height.
  std::stable_sort(by_x.begin(), by_x.end(), [&](std::size_t a, std::size_t b) {
    if (const auto o = compare_f32(spans[a].bbox.x, spans[b].bbox.x); o != 0) return o < 0;
    return compare_f32(spans[a].bbox.y, spans[b].bbox.y) < 0;
  });
  // Whether a span may follow a capital: positive size and a first letter.
  std::vector<bool> word_start(n);
  for (std::size_t j = 0; j < n; ++j) {
    const TextSpan& w = spans[j];
    const std::optional<char32_t> c0 = first_char(w.text);
    word_start[j] = w.font_size > 0 && c0 && is_alphabetic(*c0);
  }
  std::vector<std::optional<std::size_t>> partner(n);
  for (std::size_t i = 0; i < n; ++i) {
    const TextSpan& cap = spans[i];
    if (cap.text.size() != 1 || cap.text[0] < 'A' || cap.text[0] > 'Z') continue;
    if (!(cap.font_size > 0) || !(cap.font_size >= 1.5f * m)) continue;
    const float right = cap.bbox.x + cap.bbox.width;
    const float lo = right - 0.5f * big;
    const float hi = right + 0.12f * big;
    if (std::isnan(lo) || std::isnan(hi)) continue;
    auto first = std::lower_bound(by_x.begin(), by_x.end(), lo,
                                  [&](std::size_t k, float v) { return compare_f32(spans[k].bbox.x, v) < 0; });
    auto last = std::upper_bound(by_x.begin(), by_x.end(), hi,
                                 [&](float v, std::size_t k) { return compare_f32(v, spans[k].bbox.x) < 0; });
    // The smallest |dx|, a tie going to the lowest list index: the same as
    // visiting the window in list order.
    std::optional<std::size_t> best;
    float best_dx = 0;
    // Every partner has 0 < size <= big, so |dy| <= 0.5 * big: a band of
    // +-big keeps them all despite rounding. A NaN capital y admits no
    // partner, as the test below would not either.
    const float y_lo = cap.bbox.y - big;
    const float y_hi = cap.bbox.y + big;
    if (std::isnan(y_lo) || std::isnan(y_hi)) continue;
    for (auto run = first; run < last;) {
      const float run_x = spans[*run].bbox.x;
      const auto run_end = std::upper_bound(run, last, run_x, [&](float v, std::size_t k) {
        return compare_f32(v, spans[k].bbox.x) < 0;
      });
      auto it = std::lower_bound(run, run_end, y_lo, [&](std::size_t k, float v) {
        return compare_f32(spans[k].bbox.y, v) < 0;
      });
      const auto stop = std::upper_bound(it, run_end, y_hi, [&](float v, std::size_t k) {
        return compare_f32(v, spans[k].bbox.y) < 0;
      });
      run = run_end;
      for (; it < stop; ++it) {
        const std::size_t j = *it;
        const TextSpan& w = spans[j];
        if (j == i || !word_start[j]) continue;
        const float sj = w.font_size;
        if (!(std::fabs(cap.bbox.y - w.bbox.y) <= 0.5f * sj)) continue;
        const float dx = w.bbox.x - right;
        if (!(dx >= -0.5f * sj && dx <= 0.12f * sj)) continue;
        const float adx = std::fabs(dx);
        if (!best || adx < best_dx || (adx == best_dx && j < *best)) {
          best = j;
          best_dx = adx;
        }
      }
    }
    partner[i] = best;
  }
  std::vector<bool> taken(n), removed(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!partner[i]) continue;
    const std::size_t j = *partner[i];
    if (taken[j] || removed[j] || removed[i]) continue;
    taken[j] = true;
    removed[i] = true;
    spans[j].text = spans[i].text + spans[j].text;
    const float old_x = spans[j].bbox.x;
    float new_x = std::fmin(spans[i].bbox.x, old_x);
    if (std::isnan(new_x)) new_x = spans[i].bbox.x;
    spans[j].bbox.x = new_x;
    spans[j].bbox.width += old_x - new_x;
  }
  std::size_t k = 0;
  std::erase_if(spans, [&](const TextSpan&) { return removed[k++]; });
}

// ---- ordering ----

namespace {

// Columns right to left, each top to bottom.
void order_vertical_columns(std::vector<TextSpan>& spans) {
  const std::size_t n = spans.size();
  if (n < 2) return;
  std::vector<float> widths(n);
  std::vector<float> centre(n);
  for (std::size_t i = 0; i < n; ++i) {
    const TextSpan& s = spans[i];
    // A vertical-writing run's box width holds its (negative) advance down
    // the column, and its x is the column's centre line: the font size is
    // its extent across the column.
    const float across = s.vertical ? s.font_size : s.bbox.width;
    widths[i] = std::isnan(across) ? 1.0f : std::max(across, 1.0f);
    centre[i] = s.vertical ? s.bbox.x : s.bbox.x + 0.5f * s.bbox.width;
  }
  const float gap = std::max(upper_median_f32(widths), 1.0f);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return compare_f32(centre[a], centre[b]) > 0; });
  std::vector<std::uint32_t> column(n, 0);
  for (std::size_t k = 1; k < n; ++k) {
    const float d = centre[order[k - 1]] - centre[order[k]];
    column[order[k]] = column[order[k - 1]] + ((d > gap || std::isnan(d)) ? 1u : 0u);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (column[a] != column[b]) return column[a] < column[b];
    return compare_f32(spans[a].bbox.y, spans[b].bbox.y) > 0;
  });
  std::vector<TextSpan> out;
  out.reserve(n);
  for (std::size_t i : order) out.push_back(std::move(spans[i]));
  spans = std::move(out);
}

}  // namespace

void order_vertical_spans(std::vector<TextSpan>& spans) {
  order_in_vertical_tiers(spans, order_vertical_columns);
}

void sort_spans_row_aware(std::vector<TextSpan>& spans) {
  stable_sort_spans(spans, [](const TextSpan& a, const TextSpan& b) {
    const float ya = a.bbox.y;
    const float yb = b.bbox.y;
    if (std::isfinite(ya) && std::isfinite(yb)) {
      const auto ra = saturating_round<std::int32_t>(ya / 3.0f);
      const auto rb = saturating_round<std::int32_t>(yb / 3.0f);
      if (ra != rb) return ra > rb;
    } else if (const auto o = compare_f32(ya, yb); o != 0) {
      return o > 0;  // larger first, NaN before every number
    }
    return compare_f32(a.bbox.x, b.bbox.x) < 0;
  });
}

namespace {

void order_horizontal_spans(std::vector<TextSpan>& spans) {
  if (auto columns = order_spans_by_columns(spans)) {
    spans = std::move(*columns);
    return;
  }
  if (detect_text_columns(spans)) {
    const std::optional<float> gutter = find_column_gutter(spans);
    std::vector<OrderedSpan> ordered = xycut_order(XYCutConfig{}, std::move(spans), gutter);
    std::vector<TextSpan> out;
    out.reserve(ordered.size());
    for (OrderedSpan& o : ordered) out.push_back(std::move(o.span));
    spans = std::move(out);
    return;
  }
  if (spans.size() >= 2) sort_spans_row_aware(spans);
  detect_tables_from_spans(spans);
}

void regroup_rotated_spans(std::vector<TextSpan>& spans) {
  auto rotated = [](const TextSpan& s) { return !(s.rotation == 0.0f); };
  if (std::none_of(spans.begin(), spans.end(), rotated)) return;
  std::vector<TextSpan> upright;
  std::vector<TextSpan> turned;
  for (TextSpan& s : spans) (rotated(s) ? turned : upright).push_back(std::move(s));
  std::vector<TextSpan> grouped = group_spans_by_rotation(std::move(turned));
  spans = std::move(upright);
  for (TextSpan& s : grouped) spans.push_back(std::move(s));
}

void remove_suppressed_spans(PdfDocument& doc, std::uint64_t page_index, std::vector<TextSpan>& spans) {
  std::optional<std::vector<Rect>> found = page_caches(doc).suppressed_regions.get(page_index);
  if (!found || found->empty()) return;
  const std::vector<Rect>& regions = *found;
  std::erase_if(spans, [&](const TextSpan& s) {
    const Rect& b = s.bbox;
    return std::any_of(regions.begin(), regions.end(), [&](const Rect& r) {
      return b.x + b.width > r.x && b.x < r.x + r.width && b.y + b.height > r.y && b.y < r.y + r.height;
    });
  });
}

std::optional<float> rect_number(const PdfObject& v) {
  if (const std::int64_t* i = v.as_integer()) return static_cast<float>(*i);
  if (const double* d = v.as_real()) return to_f32(*d);
  return std::nullopt;
}

// The size a free-text annotation's /DA sets with Tf. The fixed default
// would read a line set large with wide word gaps as several lines; a size
// of 0 (fit to the box) or none keeps the default.
float annotation_font_size(PdfDocument& doc, const PdfDictionary& a) {
  constexpr float kDefault = 12.0f;
  const PdfObject* entry = a.get("DA");
  if (entry == nullptr) return kDefault;
  const PdfObject da = resolve_indirect_reference(doc, *entry);
  if (da.as_string() == nullptr) return kDefault;
  return default_appearance_font_size(decode_pdf_string(*da.as_string())).value_or(kDefault);
}

// Stamp and FreeText text as spans, in /Annots order; every failure drops
// the page's annotations or the one entry.
std::vector<TextSpan> annotation_spans(PdfDocument& doc, std::uint64_t page_index) {
  std::vector<TextSpan> out;
  auto page = get_page(doc, page_index);
  if (!page.ok() || page->dict_view() == nullptr || page->dict_view()->empty()) return out;
  const PdfObject* annots_entry = page->dict_view()->get("Annots");
  if (annots_entry == nullptr) return out;
  PdfObject annots = *annots_entry;
  if (const ObjectRef* r = annots_entry->as_reference()) {
    auto loaded = load_object(doc, *r);
    if (!loaded.ok()) return out;
    annots = std::move(*loaded);
  }
  const PdfArray* list = annots.as_array();
  if (list == nullptr) return out;
  for (std::size_t k = 0; k < list->size(); ++k) {
    const ObjectRef* ref = list->get(k)->as_reference();
    if (ref == nullptr) continue;
    auto loaded = load_object(doc, *ref);
    if (!loaded.ok() || loaded->dict_view() == nullptr) continue;
    const PdfDictionary& a = *loaded->dict_view();
    if (a.empty()) continue;
    const PdfObject* st = a.get("Subtype");
    const std::string* subtype_name = st != nullptr ? st->as_name() : nullptr;
    if (subtype_name == nullptr) continue;
    std::string subtype = *subtype_name;
    for (char& c : subtype)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (subtype == "popup" || subtype == "widget") continue;
    if (const PdfObject* f = a.get("F"); f != nullptr && f->as_integer() != nullptr && (*f->as_integer() & 0x23) != 0)
      continue;
    if (subtype != "stamp" && subtype != "freetext") continue;
    std::string text;
    if (const PdfObject* c = a.get("Contents"); c != nullptr && c->as_string() != nullptr)
      text = std::string(text::trim_unicode_ws(decode_pdf_string(*c->as_string())));
    if (text.empty()) {
      auto shown = appearance_stream_spans(doc, a, {});
      if (!shown) continue;
      text = std::string(text::trim_unicode_ws(*shown));
      if (text.empty()) continue;
    }
    const PdfObject* rect_entry = a.get("Rect");
    if (rect_entry == nullptr) continue;
    PdfObject rect = *rect_entry;
    if (const ObjectRef* rr = rect_entry->as_reference()) {
      auto lr = load_object(doc, *rr);
      if (!lr.ok()) continue;
      rect = std::move(*lr);
    }
    const PdfArray* ra = rect.as_array();
    if (ra == nullptr || ra->size() != 4) continue;
    float v[4];
    bool numeric = true;
    for (std::size_t i = 0; i < 4 && numeric; ++i) {
      const auto num = rect_number(*ra->get(i));
      numeric = num.has_value();
      v[i] = num.value_or(0);
    }
    if (!numeric) continue;
    TextSpan s;
    s.text = std::move(text);
    float x = std::fmin(v[0], v[2]);
    float y = std::fmin(v[1], v[3]);
    if (std::isnan(x)) x = v[0];
    if (std::isnan(y)) y = v[1];
    s.bbox = Rect{x, y, std::fmax(std::fabs(v[2] - v[0]), 1.0f), std::fmax(std::fabs(v[3] - v[1]), 1.0f)};
    s.sequence = 2000000 + std::uint64_t{k};
    s.font_size = annotation_font_size(doc, a);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

// ---- text clean-up ----

void normalize_special_spaces(std::vector<TextSpan>& spans) {
  auto special = [](char32_t c) { return (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F; };
  for (TextSpan& s : spans) {
    // All of them are three bytes starting E2 80 or E2 81.
    if (s.text.find('\xE2') == std::string::npos) continue;
    const std::u32string t = decode_chars(s.text);
    if (std::none_of(t.begin(), t.end(), special)) continue;
    std::u32string out;
    out.reserve(t.size());
    for (char32_t c : t) {
      if (c == 0x200B) continue;
      out.push_back(special(c) ? U' ' : c);
    }
    s.text = encode_chars(out);
  }
}

namespace {

// Bytes of `c` in UTF-8.
std::size_t utf8_size(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// The character of a text of exactly one character.
std::optional<char32_t> sole_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const text::Utf8Step step = text::utf8_step(s, 0);
  if (step.len != s.size()) return std::nullopt;
  return step.cp < 0 ? kReplacementChar : static_cast<char32_t>(step.cp);
}

}  // namespace

std::optional<std::size_t> glued_boundary_offset(const TextSpan& span) {
  const std::size_t n = span.advances.size();
  if (n == 0) return std::nullopt;
  // Characters n - 1 and n and the encoded size of the first n, read in one
  // walk that stops there: most spans hold one advance per character.
  char32_t e = 0;
  std::optional<char32_t> f;
  std::size_t k = 0, encoded = 0;
  for_each_char_until(span.text, [&](char32_t c) {
    if (k == n) {
      f = c;
      return false;
    }
    e = c;
    encoded += utf8_size(c);
    ++k;
    return true;
  });
  if (!f) return std::nullopt;
  if (*f >= 0x80 || *f == ' ' || e == ' ') return std::nullopt;
  const bool letter_digit = is_alphabetic(e) && is_ascii_digit(*f);
  const bool lower_upper = (e >= 'a' && e <= 'z') && (*f >= 'A' && *f <= 'Z');
  if (!letter_digit && !lower_upper) return std::nullopt;
  return encoded;
}

namespace {

void split_glued_runs(std::vector<TextSpan>& spans) {
  for (TextSpan& s : spans)
    if (auto at = glued_boundary_offset(s)) s.text.insert(*at, 1, ' ');
}

}  // namespace

// ---- superscripts and subscripts ----

namespace {

char32_t script_form(char32_t c, bool super) {
  switch (c) {
    case '(': return super ? 0x207D : 0x208D;
    case ')': return super ? 0x207E : 0x208E;
    case '+': return super ? 0x207A : 0x208A;
    case '-': return super ? 0x207B : 0x208B;
    case '=': return super ? 0x207C : 0x208C;
    case '0': return super ? 0x2070 : 0x2080;
    case '1': return super ? 0x00B9 : 0x2081;
    case '2': return super ? 0x00B2 : 0x2082;
    case '3': return super ? 0x00B3 : 0x2083;
    default:
      if (c >= '4' && c <= '9') return (super ? 0x2074 : 0x2084) + (c - '4');
      return 0;
  }
}

struct LineSize {
  float size = 0;
  float y = 0;
};

// For each span the largest size among spans whose y lies within 4 units
// (a monotonic queue over the y order), and that span's y. A NaN y has no
// window: size 0.
std::vector<LineSize> line_max_font_size(const std::vector<TextSpan>& spans) {
  const std::size_t n = spans.size();
  std::vector<LineSize> out(n);
  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isnan(spans[i].bbox.y)) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return spans[a].bbox.y < spans[b].bbox.y; });
  std::deque<std::size_t> window;  // positions in `order`
  std::size_t hi = 0, lo = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const float y = spans[order[k]].bbox.y;
    while (hi < order.size() && spans[order[hi]].bbox.y <= y + 4.0f) {
      const float s = spans[order[hi]].font_size;
      while (!window.empty() && spans[order[window.back()]].font_size < s) window.pop_back();
      window.push_back(hi);
      ++hi;
    }
    while (lo < hi && spans[order[lo]].bbox.y < y - 4.0f) {
      if (!window.empty() && window.front() == lo) window.pop_front();
      ++lo;
    }
    if (!window.empty()) out[order[k]] = LineSize{spans[order[window.front()]].font_size, spans[order[window.front()]].bbox.y};
  }
  return out;
}

// One y bucket: its spans by y, with a sparse table of their largest sizes
// (NaN sizes skipped), so the neighbour fold is one range query.
struct Bucket {
  std::vector<std::size_t> by_y;      // positions in list order, then sorted by y
  std::vector<std::size_t> in_order;  // positions in list order
  std::vector<std::vector<float>> max_table;

  // (edge, position) sorted by edge, NaN edges last: right edges for
  // words to the left of a span, left edges for words to its right.
  std::vector<std::pair<float, std::size_t>> by_right;
  std::vector<std::pair<float, std::size_t>> by_left;

  using Edges = std::vector<std::pair<float, std::size_t>>;
  static Edges::const_iterator first_edge(const Edges& edges, float lo) {
    if (std::isnan(lo)) return edges.end();
    return std::lower_bound(edges.begin(), edges.end(), lo,
                            [](const std::pair<float, std::size_t>& e, float v) { return compare_f32(e.first, v) < 0; });
  }

  void finish(const std::vector<TextSpan>& spans) {
    for (std::size_t j : in_order) {
      by_right.emplace_back(spans[j].bbox.x + spans[j].bbox.width, j);
      by_left.emplace_back(spans[j].bbox.x, j);
    }
    auto edge_order = [](const std::pair<float, std::size_t>& a, const std::pair<float, std::size_t>& b) {
      return compare_f32(a.first, b.first) < 0;
    };
    std::stable_sort(by_right.begin(), by_right.end(), edge_order);
    std::stable_sort(by_left.begin(), by_left.end(), edge_order);
    by_y = in_order;
    std::stable_sort(by_y.begin(), by_y.end(),
                     [&](std::size_t a, std::size_t b) { return compare_f32(spans[a].bbox.y, spans[b].bbox.y) < 0; });
    const std::size_t n = by_y.size();
    max_table.emplace_back(n);
    for (std::size_t i = 0; i < n; ++i) {
      const float s = spans[by_y[i]].font_size;
      max_table[0][i] = std::isnan(s) ? -std::numeric_limits<float>::infinity() : s;
    }
    for (std::size_t w = 1; (std::size_t{1} << w) <= n; ++w) {
      const std::size_t len = std::size_t{1} << w;
      std::vector<float> row(n - len + 1);
      for (std::size_t i = 0; i + len <= n; ++i)
        row[i] = std::max(max_table[w - 1][i], max_table[w - 1][i + len / 2]);
      max_table.push_back(std::move(row));
    }
  }
  // max(start, sizes of spans with |y' - y| <= 4); |y' - y| grows with y'
  // on each side of y, so those spans are one run of the y order.
  float fold(float start, float y, const std::vector<TextSpan>& spans) const {
    if (std::isnan(y) || by_y.empty()) return start;
    auto first = std::partition_point(by_y.begin(), by_y.end(), [&](std::size_t k) {
      const float yk = spans[k].bbox.y;
      return yk < y && !(std::fabs(yk - y) <= 4.0f);
    });
    auto last = std::partition_point(first, by_y.end(), [&](std::size_t k) {
      const float yk = spans[k].bbox.y;
      return !std::isnan(yk) && (yk <= y || std::fabs(yk - y) <= 4.0f);
    });
    if (first >= last) return start;
    const auto a = static_cast<std::size_t>(first - by_y.begin());
    const auto b = static_cast<std::size_t>(last - by_y.begin());
    std::size_t w = 0;
    while ((std::size_t{2} << w) <= b - a) ++w;
    const float m = std::max(max_table[w][a], max_table[w][b - (std::size_t{1} << w)]);
    return std::fmax(start, m);
  }
};

std::int32_t bucket_key(float y) { return saturating_round<std::int32_t>(y * 0.25f); }

}  // namespace

void convert_script_spans(std::vector<TextSpan>& spans) {
  const std::vector<LineSize> lines = line_max_font_size(spans);
  // Most pages have no script candidate: the neighbour index is built at
  // the first one. Spans do not change before the last is judged.
  bool indexed = false;
  std::unordered_map<std::int32_t, Bucket> buckets;
  std::vector<bool> first_alpha, last_alpha;
  std::vector<std::string> rewritten;
  std::vector<bool> changed;
  const auto build_index = [&] {
    indexed = true;
    for (std::size_t i = 0; i < spans.size(); ++i) buckets[bucket_key(spans[i].bbox.y)].in_order.push_back(i);
    for (auto& [key, b] : buckets) b.finish(spans);
    first_alpha.resize(spans.size());
    last_alpha.resize(spans.size());
    for (std::size_t j = 0; j < spans.size(); ++j) {
      // The neighbour word is read without the space that merging leaves at
      // its edge: "footnote", "1", " and" must still find " and" a word.
      const std::string_view word = trim_unicode_whitespace(spans[j].text);
      const std::optional<char32_t> first = first_char(word);
      const std::optional<char32_t> last = last_char(word);
      first_alpha[j] = first && is_alphabetic(*first);
      last_alpha[j] = last && is_alphabetic(*last);
    }
    rewritten.resize(spans.size());
    changed.resize(spans.size());
  };
  auto bucket_at = [&](std::int64_t key) -> const Bucket* {
    if (key < std::numeric_limits<std::int32_t>::min() || key > std::numeric_limits<std::int32_t>::max())
      return nullptr;
    auto it = buckets.find(static_cast<std::int32_t>(key));
    return it == buckets.end() ? nullptr : &it->second;
  };
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const TextSpan& si = spans[i];
    const float line = lines[i].size;
    const float s = si.font_size;
    if (!(line > 0) || !(s < 0.85f * line)) continue;
    // A marker the span pipeline moved onto its line is judged at the height
    // it was drawn at.
    const float d = si.bbox.y + si.aligned_rise - lines[i].y;
    bool super;
    if (d > 0.15f * line) super = true;
    else if (d < -0.15f * line) super = false;
    else continue;
    const std::u32string t = decode_chars(si.text);
    if (!std::all_of(t.begin(), t.end(), [&](char32_t c) { return script_form(c, super) != 0; })) continue;
    if (!t.empty() && (t[0] == '-' || t[0] == 0x2010 || t[0] == 0x2011 || t[0] == 0x2212) &&
        std::any_of(t.begin(), t.end(), [](char32_t c) { return is_ascii_digit(c); }))
      continue;
    if (!indexed) build_index();
    const std::int64_t b = bucket_key(si.bbox.y);
    float big = 0;
    for (std::int64_t k = b - 2; k <= b + 2; ++k)
      if (const Bucket* bk = bucket_at(k)) big = bk->fold(big, si.bbox.y, spans);
    const float m = std::fmax(1.0f, big);
    const float ri = si.bbox.x + si.bbox.width;
    // Only spans whose right edge (left word) or left edge (right word) lies
    // near the digit can qualify, so each bucket is searched by edge; the
    // ranges are widened a little and the exact tests decide.
    // The slack covers the rounding of the exact tests' differences, which
    // scales with the operands, not with the result.
    const float slack = (std::fabs(si.bbox.x) + std::fabs(ri) + m) * 1e-5f + 1e-5f;
    auto widen = [slack](float lo, float hi) { return std::pair<float, float>{lo - slack, hi + slack}; };
    auto neighbour = [&](std::size_t j) {
      const TextSpan& sj = spans[j];
      return j != i && std::fabs(sj.bbox.y - si.bbox.y) <= 4.0f && sj.font_size >= 0.85f * m && !sj.text.empty();
    };
    bool left = false, right = false;
    const auto [left_lo, left_hi] = widen(si.bbox.x - m, si.bbox.x + 0.5f * m);
    const auto [right_lo, right_hi] = widen(ri - 0.5f * m, ri + m);
    for (std::int64_t k = b - 2; k <= b + 2 && !(left && right); ++k) {
      const Bucket* bk = bucket_at(k);
      if (bk == nullptr) continue;
      for (auto it = bk->first_edge(bk->by_right, left_lo); !left && it != bk->by_right.end(); ++it) {
        if (!(it->first <= left_hi)) break;
        const std::size_t j = it->second;
        if (!neighbour(j) || !last_alpha[j]) continue;
        const float rj = spans[j].bbox.x + spans[j].bbox.width;
        const float g = si.bbox.x - rj;
        left = g >= -0.5f * m && ri > rj && g <= m;
      }
      for (auto it = bk->first_edge(bk->by_left, right_lo); !right && it != bk->by_left.end(); ++it) {
        if (!(it->first <= right_hi)) break;
        const std::size_t j = it->second;
        if (!neighbour(j) || !first_alpha[j]) continue;
        const float g = spans[j].bbox.x - ri;
        right = g >= -0.5f * m && spans[j].bbox.x > si.bbox.x && g <= m;
      }
    }
    if (!left || !right) continue;
    std::u32string out;
    for (char32_t c : t) out.push_back(script_form(c, super));
    rewritten[i] = encode_chars(out);
    changed[i] = true;
  }
  // Later spans are judged on the texts as they came in.
  for (std::size_t i = 0; i < changed.size(); ++i)
    if (changed[i]) spans[i].text = std::move(rewritten[i]);
}

// ---- lone accents ----

namespace {

char32_t combining_mark_of(char32_t accent) {
  switch (accent) {
    case 0x005E: case 0x02C6: return 0x0302;
    case 0x0060: return 0x0300;
    case 0x007E: case 0x02DC: return 0x0303;
    case 0x00A8: return 0x0308;
    case 0x00AF: case 0x02C9: return 0x0304;
    case 0x00B4: return 0x0301;
    case 0x00B8: return 0x0327;
    case 0x02DA: return 0x030A;
    default: return 0;
  }
}

bool upright_and_sound(const TextSpan& s) {
  const Rect& b = s.bbox;
  return s.rotation == 0.0f && !s.vertical && std::isfinite(s.font_size) && s.font_size > 0 &&
         std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && b.width > 0 &&
         std::isfinite(b.height) && b.height > 0;
}

}  // namespace

void compose_lone_accents(std::vector<TextSpan>& spans) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return;
  std::size_t i = 0;
  while (i + 1 < spans.size()) {
    TextSpan& a = spans[i];
    TextSpan& b = spans[i + 1];
    const std::optional<char32_t> only = sole_char(a.text);
    const char32_t mark = only ? combining_mark_of(*only) : 0;
    bool merged = false;
    if (mark != 0 && upright_and_sound(a) && upright_and_sound(b) && !b.text.empty() &&
        is_ascii_letter(static_cast<unsigned char>(b.text[0]))) {
      const float t = std::fmin(0.1f * std::fmin(a.font_size, b.font_size), 1.0f);
      if (std::fabs(a.bbox.x - b.bbox.x) <= t && std::fabs(a.bbox.y - b.bbox.y) <= t &&
          b.bbox.x < a.bbox.x + a.bbox.width && a.bbox.x < b.bbox.x + b.bbox.width) {
        const UChar32 composed = nfc->composePair(static_cast<UChar32>(static_cast<unsigned char>(b.text[0])),
                                                  static_cast<UChar32>(mark));
        if (composed >= 0) {
          b.text = encode_chars(std::u32string(1, static_cast<char32_t>(composed))) + b.text.substr(1);
          a.text.clear();
          merged = true;
        }
      }
    }
    i += merged ? 2 : 1;
  }
}

// ---- character positions ----

void assign_char_positions(std::vector<TextSpan>& spans, const std::vector<TextChar>& chars) {
  if (chars.empty()) return;
  std::vector<std::uint32_t> by_y(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) by_y[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(by_y.begin(), by_y.end(), [&](std::uint32_t a, std::uint32_t b) {
    return compare_f32(chars[a].origin[1], chars[b].origin[1]) < 0;
  });
  std::vector<float> keys(by_y.size());
  for (std::size_t i = 0; i < by_y.size(); ++i) keys[i] = chars[by_y[i]].origin[1];
  // The spans of one line ask for the same candidates: the last list is
  // kept with the query it answered.
  std::vector<std::uint32_t> cand;
  std::optional<std::array<float, 2>> cand_query;  // y, t
  std::ptrdiff_t cand_first = 0, cand_last = 0;
  for (TextSpan& s : spans) {
    if (!(s.rotation == 0.0f)) continue;
    // Boxes taken from the glyphs already.
    if (!s.char_widths.empty()) continue;
    s.char_positions.clear();
    const std::u32string text = decode_chars(s.text);
    const std::size_t n = text.size();
    if (n == 0) continue;
    const float t = 0.6f * std::fmax(s.font_size, 1.0f);
    const float y = s.bbox.y;
    const float reach = t + t * 1e-6f + 1.1920929e-7f;
    const float lo = y - reach;
    const float hi = y + reach;
    if (std::isnan(lo) || std::isnan(hi)) continue;
    auto first = std::lower_bound(keys.begin(), keys.end(), lo, [](float k, float v) { return compare_f32(k, v) < 0; });
    auto last = std::upper_bound(keys.begin(), keys.end(), hi, [](float v, float k) { return compare_f32(v, k) < 0; });
    const std::ptrdiff_t first_at = first - keys.begin(), last_at = last - keys.begin();
    if (!cand_query || (*cand_query)[0] != y || (*cand_query)[1] != t || cand_first != first_at ||
        cand_last != last_at) {
      cand.clear();
      for (auto it = first; it < last; ++it) {
        const std::uint32_t c = by_y[static_cast<std::size_t>(it - keys.begin())];
        if (std::fabs(chars[c].origin[1] - y) <= t) cand.push_back(c);
      }
      std::stable_sort(cand.begin(), cand.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (const auto o = compare_f32(chars[a].origin[0], chars[b].origin[0]); o != 0) return o < 0;
        return a < b;
      });
      cand_query = std::array<float, 2>{y, t};
      cand_first = first_at;
      cand_last = last_at;
    }
    if (cand.empty()) continue;
    std::size_t cursor = 0;
    for (std::size_t k = 0; k < cand.size(); ++k) {
      if (chars[cand[k]].origin[0] >= s.bbox.x - 0.5f) {
        cursor = k;
        break;
      }
    }
    std::vector<std::optional<float>> pos(n);
    std::size_t matched = 0;
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t c = cursor; c < cand.size() && c < cursor + 6; ++c) {
        if (chars[cand[c]].character == text[k]) {
          pos[k] = chars[cand[c]].origin[0];
          cursor = c + 1;
          ++matched;
          break;
        }
      }
    }
    if (5 * matched < 3 * n) continue;
    const bool use_advances = s.advances.size() == n;
    const float step = s.bbox.width / static_cast<float>(n);
    std::vector<float> out(n);
    std::optional<std::size_t> prev;
    for (std::size_t k = 0; k < n; ++k) {
      if (pos[k]) {
        out[k] = *pos[k];
        prev = k;
      } else if (prev) {
        float sum = 0;
        if (use_advances) {
          for (std::size_t q = *prev; q < k; ++q) sum += s.advances[q];
        } else {
          sum = static_cast<float>(k - *prev) * step;
        }
        out[k] = *pos[*prev] + sum;
      }
    }
    std::size_t f = 0;
    while (!pos[f]) ++f;
    for (std::size_t k = 0; k < f; ++k) {
      float sum = 0;
      if (use_advances) {
        for (std::size_t q = k; q < f; ++q) sum += s.advances[q];
      } else {
        sum = static_cast<float>(f - k) * step;
      }
      out[k] = *pos[f] - sum;
    }
    s.char_positions = std::move(out);
  }
}

// ---- the pipeline ----

PdfResult<std::vector<TextSpan>> postprocess_page_spans(PdfDocument& doc, std::uint64_t page_index,
                                                        std::vector<TextSpan> spans, RunningText running) {
  const PdfResult<std::array<float, 4>> media = page_media_box(doc, page_index);
  if (media.ok()) clip_spans_to_box(spans, *media);
  repair_symbol_decimal_points(spans);
  bool any_body = false;
  for (const TextSpan& s : spans) any_body = any_body || (s.font_size > 0 && char_count(s.text) > 1);
  if (spans.size() >= 2 && any_body) merge_drop_capitals(spans);

  // /Rotate turns only the display: reading order comes from the content's
  // own geometry, so a page reads the same at every turn (text drawn turned
  // is put upright by its own rotation further on).
  turn_negative_size_spans(spans);
  const std::size_t vertical =
      static_cast<std::size_t>(std::count_if(spans.begin(), spans.end(), [](const TextSpan& s) { return s.vertical; }));
  if (!spans.empty() && 2 * vertical >= spans.size()) order_vertical_spans(spans);
  else order_horizontal_spans(spans);
  regroup_rotated_spans(spans);
  remove_suppressed_spans(doc, page_index, spans);

  for (TextSpan& s : annotation_spans(doc, page_index)) spans.push_back(std::move(s));

  if (running == RunningText::kMarked) NURVI_PDF_TRY(mark_page_margin_text(doc, page_index, spans));

  normalize_special_spaces(spans);
  split_glued_runs(spans);
  if (spans.size() > 1) convert_script_spans(spans);
  compose_lone_accents(spans);
  std::erase_if(spans, [](const TextSpan& s) { return s.text.empty(); });

  // Unmarked spans go to readers of neither character positions nor marks:
  // the page's characters are read for them only where right-to-left lines
  // need rebuilding.
  if (running == RunningText::kUnmarked && !spans_have_rtl_letters(spans)) return spans;
  auto chars = extract_page_chars(doc, page_index);
  if (chars.ok() && !(*chars)->empty()) {
    rebuild_rtl_lines(spans, **chars);
    if (running == RunningText::kMarked) assign_char_positions(spans, **chars);
  }
  return spans;
}

}  // namespace vostrel::pdf
