#include "pdf_engine/rtl.h"

#include <unicode/uchar.h>

#include <cstddef>

#include "pdf_engine/byte_text.h"

namespace vostrel::pdf {
namespace {

// Arabic and Hebrew letters.
bool is_rtl_letter(char32_t c) {
  return (c >= 0x0621 && c <= 0x063A) || (c >= 0x0641 && c <= 0x064A) || (c >= 0x0750 && c <= 0x076D) ||
         (c >= 0x08A0 && c <= 0x08B4) || (c >= 0x08B6 && c <= 0x08BD) || (c >= 0x05D0 && c <= 0x05EA);
}

bool is_presentation_form(char32_t c) { return (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF); }

bool is_number_digit(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9);
}

bool is_number_separator(char32_t c) { return c == U',' || c == U'.' || c == U':' || c == 0x066B || c == 0x066C; }

bool is_number_terminator(char32_t c) {
  return u_charDirection(static_cast<UChar32>(c)) == U_EUROPEAN_NUMBER_TERMINATOR;
}

// Characters without a strong direction of their own, which take the
// direction of the run around them.
bool is_neutral(char32_t c) {
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_WHITE_SPACE_NEUTRAL:
    case U_OTHER_NEUTRAL:
    case U_COMMON_NUMBER_SEPARATOR:
    case U_EUROPEAN_NUMBER_SEPARATOR:
    case U_EUROPEAN_NUMBER_TERMINATOR:
    case U_SEGMENT_SEPARATOR:
    case U_DIR_NON_SPACING_MARK:
    case U_BOUNDARY_NEUTRAL:
      return true;
    default:
      return false;
  }
}

bool is_strong_rtl(char32_t c) {
  const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

}  // namespace

RtlOrderVerdict detect_rtl_visual_order(const std::vector<PlacedChar>& placed) {
  std::vector<float> xs;
  for (const auto& [c, x] : placed) {
    if (is_presentation_form(c)) return RtlOrderVerdict::kUndetermined;
    if (is_rtl_letter(c)) xs.push_back(x);
  }
  if (xs.size() < 4) return RtlOrderVerdict::kUndetermined;
  std::size_t rising = 0, falling = 0;
  for (std::size_t i = 1; i < xs.size(); ++i) {
    const float d = xs[i] - xs[i - 1];
    if (d > 0.5f) ++rising;
    else if (d < -0.5f) ++falling;
  }
  const std::size_t steps = rising + falling;
  if (steps == 0) return RtlOrderVerdict::kUndetermined;
  const std::size_t s = 9 * steps;
  if (10 * rising > s) return RtlOrderVerdict::kVisual;
  if (10 * falling > s) return RtlOrderVerdict::kLogical;
  return RtlOrderVerdict::kUndetermined;
}

std::string reorder_rtl_text(std::string_view text, RtlOrderVerdict verdict, bool advanced_forward, bool invisible) {
  // Invisible text (modes 3 and 7) keeps its stored order whatever the verdict.
  const bool reorder = !invisible && (verdict == RtlOrderVerdict::kVisual ||
                                      (verdict == RtlOrderVerdict::kUndetermined && advanced_forward));
  return reorder ? reorder_visual_to_logical(text) : std::string(text);
}

std::vector<std::size_t> visual_to_logical_order(std::u32string_view chars) {
  const std::size_t n = chars.size();
  // Number runs, each widened over adjacent terminators. Adjacent marked
  // characters form one run in the output.
  std::vector<bool> marked(n, false);
  for (std::size_t i = 0; i < n;) {
    if (!is_number_digit(chars[i])) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < n) {
      if (is_number_digit(chars[end])) ++end;
      else if (is_number_separator(chars[end]) && end + 1 < n && is_number_digit(chars[end + 1])) end += 2;
      else break;
    }
    std::size_t start = i;
    while (start > 0 && !marked[start - 1] && is_number_terminator(chars[start - 1])) --start;
    std::size_t stop = end;
    while (stop < n && is_number_terminator(chars[stop])) ++stop;
    for (std::size_t k = start; k < stop; ++k) marked[k] = true;
    i = stop;
  }
  // Left-to-right letters (with their combining marks) are marked too, and so
  // are the neutrals between two marked characters when the last strong
  // letter before them is left-to-right: a Latin phrase, or a Latin word and
  // the number after it, inside a visually stored right-to-left run is a
  // left-to-right run whose letters were painted in reading order; reversing
  // them would garble it.
  std::vector<bool> strong_ltr(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const UCharDirection d = u_charDirection(static_cast<UChar32>(chars[i]));
    strong_ltr[i] =
        d == U_LEFT_TO_RIGHT || (d == U_DIR_NON_SPACING_MARK && i > 0 && strong_ltr[i - 1]);
    if (strong_ltr[i]) marked[i] = true;
  }
  bool last_strong_ltr = false;  // the run's surroundings are right-to-left
  for (std::size_t i = 0; i < n;) {
    if (strong_ltr[i])
      last_strong_ltr = true;
    else if (is_strong_rtl(chars[i]))
      last_strong_ltr = false;
    if (marked[i] || !is_neutral(chars[i])) {
      ++i;
      continue;
    }
    std::size_t k = i;
    while (k < n && !marked[k] && is_neutral(chars[k])) ++k;
    if (i > 0 && marked[i - 1] && k < n && marked[k] && last_strong_ltr) {
      for (std::size_t m = i; m < k; ++m) marked[m] = true;
    }
    i = k;
  }
  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t i = n; i > 0;) {
    const std::size_t last = i - 1;
    if (!marked[last]) {
      order.push_back(last);
      i = last;
      continue;
    }
    std::size_t first = last;
    while (first > 0 && marked[first - 1]) --first;
    for (std::size_t k = first; k <= last; ++k) order.push_back(k);
    i = first;
  }
  return order;
}

std::string reorder_visual_to_logical(std::string_view text) {
  std::u32string chars;
  for (std::size_t i = 0; i < text.size();) {
    const text::Utf8Step step = text::utf8_step(text, i);
    chars.push_back(step.cp < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(step.cp));
    i += step.len;
  }
  std::string out;
  out.reserve(text.size());
  for (const std::size_t k : visual_to_logical_order(chars)) text::append_utf8(out, chars[k]);
  return out;
}

std::string reorder_line_bidi(std::string_view line) { return std::string(line); }

}  // namespace vostrel::pdf
