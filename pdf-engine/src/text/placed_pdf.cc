/*
 * Decides whether text inside PlacedPDF sections stands on its own or mostly repeats the rest of
 * the content stream. One pass over the parsed operators sorts shown text into an inside and an
 * outside buffer, then sizes and words are compared. True means the sections add text of their own
 * or nothing outside could be repeated; false means no such tag, too little text inside, or at
 * least half the words repeated.
 */
#include "pdf_engine/placed_pdf.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "pdf_engine/content_parser.h"
#include "pdf_engine/text_scan.h"

namespace vostrel::pdf {

bool check_placed_pdf_duplicates(std::string_view content) {
  constexpr std::string_view kTag = "PlacedPDF";
  // A plain search for the tag spares streams without it the cost of parsing.
  if (content.size() < kTag.size() || content.find(kTag) == std::string_view::npos) return false;
  const std::vector<Operator> ops = parse_content_stream(content);
  std::vector<bool> open;
  std::size_t placed_open = 0;
  std::string inside, outside;
  std::uint64_t inside_bytes = 0, outside_bytes = 0;
  // The space keeps words of separate show operators apart. Array pieces go in without one, so
  // "Hel" and "lo" join as one word, and a single space follows the whole array. Those spaces are
  // not in the byte counts.
  auto add = [&](std::string_view bytes, bool whole) {
    std::string& target = placed_open > 0 ? inside : outside;
    (placed_open > 0 ? inside_bytes : outside_bytes) += bytes.size();
    target.append(bytes);
    if (whole) target.push_back(' ');
  };
  for (const Operator& op : ops) {
    switch (op.kind()) {
      case OperatorKind::kBeginMarkedContent:
        // Sections with other tags are pushed too, so each end operator closes its own begin.
        open.push_back(op.get<op::BeginMarkedContent>()->name == kTag);
        placed_open += open.back() ? 1u : 0u;
        break;
      case OperatorKind::kBeginMarkedContentProps:
        open.push_back(op.get<op::BeginMarkedContentProps>()->tag == kTag);
        placed_open += open.back() ? 1u : 0u;
        break;
      case OperatorKind::kEndMarkedContent:
        // An end without a begin is ignored, which keeps placed_open from dropping below zero.
        if (!open.empty()) {
          placed_open -= open.back() ? 1u : 0u;
          open.pop_back();
        }
        break;
      case OperatorKind::kShowText:
        add(op.get<op::ShowText>()->text, true);
        break;
      case OperatorKind::kNextLineShowText:
        add(op.get<op::NextLineShowText>()->text, true);
        break;
      case OperatorKind::kNextLineShowTextSpaced:
        add(op.get<op::NextLineShowTextSpaced>()->text, true);
        break;
      case OperatorKind::kShowTextArray: {
        for (const TextArrayElement& el : op.get<op::ShowTextArray>()->elements)
          if (el.kind == TextArrayElement::Kind::kText) add(el.text, false);
        add({}, true);
        break;
      }
      default:
        break;
    }
  }
  // With no words outside, the sections cannot repeat anything: dropping
  // their text would empty a page whose every line sits in a placed frame.
  const std::vector<std::string> outside_words = split_lowercase_words(outside);
  if (outside_words.empty()) return true;
  if (inside_bytes < kMinPlacedPdfBytes) return false;
  // 3 x outside < inside; a product past 64 bits counts as not smaller.
  if (outside_bytes <= UINT64_MAX / 3 && 3 * outside_bytes < inside_bytes) return true;
  const std::vector<std::string> inside_words = split_lowercase_words(inside);
  if (inside_words.empty()) return true;
  const std::unordered_set<std::string> seen(outside_words.begin(), outside_words.end());
  std::size_t repeated = 0;
  // Each occurrence counts, not each distinct word: 4 repeats among 10 words give 0.4 and true, 5
  // give 0.5 and false.
  for (const std::string& w : inside_words) repeated += seen.count(w);
  const double ratio = static_cast<double>(repeated) / static_cast<double>(inside_words.size());
  return ratio < 0.5;
}

}  // namespace vostrel::pdf
