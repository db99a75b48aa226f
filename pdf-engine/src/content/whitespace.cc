#include "pdf_engine/whitespace.h"

namespace vostrel::pdf {

namespace {
// Copies `text`, cutting each run of `c` longer than `keep` to `keep`.
std::string limit_runs(std::string_view text, char c, std::size_t keep) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (const char ch : text) {
    run = ch == c ? run + 1 : 0;
    if (run <= keep) out.push_back(ch);
  }
  return out;
}
}  // namespace

std::string collapse_space_runs(std::string_view text) { return limit_runs(text, ' ', 1); }

std::string limit_line_feed_runs(std::string_view text) { return limit_runs(text, '\n', 3); }

}  // namespace vostrel::pdf
