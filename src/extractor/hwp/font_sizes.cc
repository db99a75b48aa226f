/*
 * Tallies characters by font size, first for each paragraph and then for the document. Where
 * several sizes share a paragraph's top count, their runs are rewritten to one size; the
 * paragraph's text is then credited to a single key, so the closing tie test weighs paragraphs,
 * not runs.
 */
#include "extractor/hwp/font_sizes.h"

#include <algorithm>
#include <cmath>

#include "util/checked_math.h"
#include "util/utf8.h"

namespace vostrel::hwp {

uint32_t size_key(float points) {
  const double tenths = static_cast<double>(points) * 10.0;
  // Converting NaN or an out-of-range double to an integer is undefined, so both ends are settled
  // before the cast. A size of 10.5 gives 105.
  if (std::isnan(tenths) || tenths <= 0) return 0;
  if (tenths >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(tenths);
}

void SizeCharCounts::add(uint32_t key, uint64_t count) {
  // A new key maps to the index its entry is about to take; a known key leaves the map as it is.
  auto [it, inserted] = index_.emplace(key, entries_.size());
  if (inserted) entries_.emplace_back(key, 0);
  uint64_t& slot = entries_[it->second].second;
  slot = saturating_add(slot, count);
}

std::optional<uint32_t> SizeCharCounts::dominant() const {
  std::optional<uint32_t> best;
  uint64_t best_count = 0;
  for (const auto& [key, count] : entries_) {
    // The strict comparison keeps the earlier key on a tie, and testing best lets a first key with
    // count 0 be chosen.
    if (!best || count > best_count) {
      best = key;
      best_count = count;
    }
  }
  return best;
}

std::vector<uint32_t> SizeCharCounts::tied_at_max() const {
  uint64_t max = 0;
  for (const auto& e : entries_) max = std::max(max, e.second);
  std::vector<uint32_t> keys;
  for (const auto& [key, count] : entries_)
    if (count == max) keys.push_back(key);
  return keys;
}

namespace {

SizeCharCounts paragraph_tally(const Paragraph& paragraph) {
  SizeCharCounts tally;
  for (const InlineItem& item : paragraph.items) {
    const auto* run = std::get_if<TextRun>(&item);
    if (run && run->size) tally.add(size_key(*run->size), utf8::count_scalars(run->text));
  }
  return tally;
}

}  // namespace

std::optional<uint32_t> dominant_size_key(const Paragraph& paragraph) { return paragraph_tally(paragraph).dominant(); }

bool normalize_paragraph_sizes(ReaderDocument& doc) {
  SizeCharCounts document;
  for (Section& section : doc.sections) {
    for (ContentBlock& block : section.blocks) {
      if (block.is_table()) continue;
      Paragraph& paragraph = block.paragraph();
      const SizeCharCounts tally = paragraph_tally(paragraph);
      if (tally.empty()) continue;
      const std::vector<uint32_t> tied = tally.tied_at_max();
      // With 5 characters at 10 pt, 5 at 12 pt and 3 at 14 pt, the 12 pt runs become 10 pt and the
      // 14 pt runs stay.
      if (tied.size() > 1) {
        std::optional<float> first;
        for (InlineItem& item : paragraph.items) {
          auto* run = std::get_if<TextRun>(&item);
          if (!run || !run->size) continue;
          if (std::find(tied.begin(), tied.end(), size_key(*run->size)) == tied.end()) continue;
          if (!first) first = *run->size;
          run->size = *first;
        }
      }
      // The tally predates the rewrite but still names the right key: keys keep the order they
      // first came in, so the first tied run has the key dominant returns.
      document.add(*tally.dominant(), utf8::count_scalars(paragraph_text(paragraph)));
    }
  }
  return document.empty() || document.tied_at_max().size() == 1;
}

}  // namespace vostrel::hwp
