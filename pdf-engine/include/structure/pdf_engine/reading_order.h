#pragma once
// The reading-order pipeline of one page's spans: vertical pages column by
// column from the right, tagged pages in structure order unless it zigzags
// across columns, article beads, then the XY-cut; right-to-left runs that a
// geometric step laid out left to right are reversed.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pdf_engine/article_threads.h"
#include "pdf_engine/reading_layout.h"

namespace vostrel::pdf {

struct ReadingOrderContext {
  std::optional<std::vector<std::uint32_t>> mcid_order;
  std::optional<std::vector<Rect>> article_beads;
  std::optional<float> column_gutter;
};

class ReadingOrderStrategy {
 public:
  virtual ~ReadingOrderStrategy() = default;
  virtual std::vector<OrderedSpan> apply(std::vector<TextSpan> spans,
                                         const ReadingOrderContext& context) const = 0;
  virtual std::string_view name() const = 0;
};

class StructureTreeStrategy final : public ReadingOrderStrategy {
 public:
  explicit StructureTreeStrategy(XYCutConfig config = {}) : config_(config) {}
  std::vector<OrderedSpan> apply(std::vector<TextSpan> spans,
                                 const ReadingOrderContext& context) const override;
  std::string_view name() const override { return "StructureTreeStrategy"; }
  const XYCutConfig& config() const { return config_; }

 private:
  XYCutConfig config_;
};

// A permutation of the spans with `order` equal to the position. Never fails.
std::vector<OrderedSpan> apply_reading_order(const StructureTreeStrategy& strategy,
                                             std::vector<TextSpan> spans,
                                             ReadingOrderContext context);

// Spans in their beads (first containing bead wins), each bead top-down and
// left to right, then the rest by XY-cut.
std::vector<OrderedSpan> order_by_article_threads(const XYCutConfig& config,
                                                  std::vector<TextSpan> spans,
                                                  const ReadingOrderContext& context);

}  // namespace vostrel::pdf
