#include "pdf_engine/span_dedupe.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pdf_engine/log.h"
#include "text/span_text.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kTextTarget = "nurvi_native_pdf::extractors::text";
constexpr float kCellSize = 16.0f;
constexpr float kMinOverlapRatio = 0.7f;
// Texts shorter than this are too common to be content duplicates.
constexpr std::size_t kMinContentBytes = 5;

// The views are into one buffer of the page's texts, sized before the first.
struct TextKey {
  std::string_view text;
  std::string_view font;  // one-character texts only
  std::uint32_t size_bits = 0;
  bool single = false;
  friend bool operator==(const TextKey&, const TextKey&) = default;
};
struct TextKeyHash {
  std::size_t operator()(const TextKey& k) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(k.text);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    if (k.single) {
      mix(std::hash<std::string_view>{}(k.font));
      mix(k.size_bits);
    }
    return h;
  }
};
// One text's grid cell: the text's number among the page's texts and the cell.
struct TextCell {
  std::uint32_t text = 0;
  std::uint64_t cell = 0;
  friend bool operator==(const TextCell&, const TextCell&) = default;
};
struct TextCellHash {
  std::size_t operator()(const TextCell& k) const noexcept {
    return std::hash<std::uint64_t>{}(k.cell) ^ (std::hash<std::uint32_t>{}(k.text) * 0x9e3779b97f4a7c15ULL);
  }
};
// The kept boxes of one text cell, as a chain through one list of all of them.
struct ChainedBox {
  Rect box;
  std::uint32_t next = 0;  // one past the index of the next box; 0 ends
};

std::uint64_t cell_key(std::int32_t x, std::int32_t y) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
         static_cast<std::uint32_t>(y);
}

std::int32_t sat_add(std::int32_t v, int d) {
  const std::int64_t r = static_cast<std::int64_t>(v) + d;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(r, INT32_MIN, INT32_MAX));
}

bool boxes_overlap(const Rect& a, const Rect& b) {
  const float iw = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const float ih = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  if (!(iw > 0 && ih > 0)) return false;
  const float inter = iw * ih;
  const float uni = a.width * a.height + b.width * b.height - inter;
  return uni > 0 && inter / uni >= kMinOverlapRatio;
}

}  // namespace

std::vector<TextSpan> dedupe_stroke_fill_spans(std::vector<TextSpan> spans) {
  const std::size_t before = spans.size();
  // Text first, then cells: the text is hashed once per span. One list holds
  // every kept box, and the maps are sized once, so a page's texts cost a
  // map entry each rather than a map and a list each.
  std::unordered_map<TextKey, std::uint32_t, TextKeyHash> texts;
  std::unordered_map<TextCell, std::uint32_t, TextCellHash> cells;  // one past the chain's first box
  std::vector<ChainedBox> boxes;
  texts.reserve(spans.size());
  cells.reserve(spans.size());
  boxes.reserve(spans.size());
  // Survivors are packed to the front in place: a span moves only once one
  // before it was dropped.
  std::size_t kept = 0;
  std::size_t key_bytes = 0;
  for (const TextSpan& s : spans) key_bytes += s.text.size() + s.font_name.size();
  // Never grown past its reservation, so the keys' views stay valid.
  std::string key_text;
  key_text.reserve(key_bytes);
  auto keep = [&key_text](std::string_view v) {
    const std::size_t from = key_text.size();
    key_text.append(v);
    return std::string_view(key_text).substr(from);
  };
  std::uint64_t dropped = 0;
  const auto keep_span = [&](std::size_t i) {
    if (kept != i) spans[kept] = std::move(spans[i]);
    ++kept;
  };
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const TextSpan& s = spans[i];
    const std::string_view t = text::trim_unicode_ws(s.text);
    const std::size_t n = span_text::char_count(t);
    // A box of no area overlaps none: it is no copy and has none, and kept
    // out of the cells it cannot make their chains long (text drawn at one
    // point over and over).
    if (n == 0 || !(s.bbox.width > 0 && s.bbox.height > 0)) {
      keep_span(i);
      continue;
    }
    TextKey key;
    if (n == 1) {
      key.text = keep(t);
      key.font = keep(s.font_name);
      key.size_bits = std::bit_cast<std::uint32_t>(s.font_size);
      key.single = true;
    } else {
      const std::size_t from = key_text.size();
      for (char c : t)
        key_text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      key.text = std::string_view(key_text).substr(from);
    }
    const float cx = s.bbox.x + 0.5f * s.bbox.width, cy = s.bbox.y + 0.5f * s.bbox.height;
    const std::int32_t cell_x = saturating_cast<std::int32_t>(std::floor(cx / kCellSize));
    const std::int32_t cell_y = saturating_cast<std::int32_t>(std::floor(cy / kCellSize));
    const auto [text_at, new_text] = texts.try_emplace(key, static_cast<std::uint32_t>(texts.size()));
    const std::uint32_t text_id = text_at->second;
    // A text not seen before has no kept box to overlap.
    bool duplicate = false;
    for (int dx = -1; dx <= 1 && !duplicate && !new_text; ++dx) {
      for (int dy = -1; dy <= 1 && !duplicate; ++dy) {
        auto it = cells.find(TextCell{text_id, cell_key(sat_add(cell_x, dx), sat_add(cell_y, dy))});
        if (it == cells.end()) continue;
        for (std::uint32_t b = it->second; b != 0; b = boxes[b - 1].next)
          if (boxes_overlap(s.bbox, boxes[b - 1].box)) {
            duplicate = true;
            break;
          }
      }
    }
    if (duplicate) {
      ++dropped;
      continue;
    }
    // Boxes of a cell were tried in the order they were kept; any order
    // finds the same overlap, so the newest goes first.
    std::uint32_t& head = cells[TextCell{text_id, cell_key(cell_x, cell_y)}];
    boxes.push_back(ChainedBox{s.bbox, head});
    head = static_cast<std::uint32_t>(boxes.size());
    keep_span(i);
  }
  spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(kept), spans.end());
  if (dropped > 0)
    NURVI_PDF_LOG(
        LogLevel::kDebug, kTextTarget,
        fmt::format("Stroke+fill dedup: dropped {} duplicate spans of {}", dropped, before));
  return spans;
}

std::vector<TextSpan> dedupe_spans(std::vector<TextSpan> spans) {
  const std::size_t before = spans.size();
  // Packed to the front in place, as above.
  std::size_t kept = 0;
  std::unordered_map<std::string, std::pair<float, float>> last_kept;
  std::uint32_t geometric = 0, content = 0;
  std::int32_t prev_ry = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const TextSpan& s = spans[i];
    const std::int32_t ry = span_text::round_key(s.bbox.y);
    bool geo = false;
    if (kept > 0) {
      const TextSpan& p = spans[kept - 1];
      if (ry == prev_ry && s.text == p.text) {
        const float c = static_cast<float>(std::max<std::size_t>(span_text::char_count(s.text), 1));
        const float tolerance = std::min(2.0f, 0.3f * std::fmax(s.bbox.width / c, 0.1f));
        geo = std::fabs(s.bbox.x - p.bbox.x) < tolerance;
      }
    }
    bool dup_content = false;
    if (!geo && s.text.size() >= kMinContentBytes) {
      if (auto it = last_kept.find(s.text); it != last_kept.end())
        dup_content = std::fabs(s.bbox.x - it->second.first) < 5.0f &&
                      std::fabs(s.bbox.y - it->second.second) < 2.0f;
    }
    if (geo || dup_content) {
      ++(geo ? geometric : content);
      continue;
    }
    if (s.text.size() >= kMinContentBytes) last_kept[s.text] = {s.bbox.x, s.bbox.y};
    prev_ry = ry;
    if (kept != i) spans[kept] = std::move(spans[i]);
    ++kept;
  }
  spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(kept), spans.end());
  NURVI_PDF_LOG(LogLevel::kDebug, kTextTarget,
                fmt::format("Deduplicated {} spans (geometric: {}, content: {}) ({} -> {} spans)",
                            geometric + content, geometric, content, before, spans.size()));
  return spans;
}

}  // namespace vostrel::pdf
