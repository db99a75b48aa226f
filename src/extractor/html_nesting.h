#pragma once
// A cheap pass over HTML markup that estimates how much work tree building
// will take. A conforming tree builder checks element scopes by walking its
// stack of open elements, so a document that keeps thousands of elements
// open costs time quadratic in its depth (100,000 nested <div> take minutes).
// The estimate is the sum, over all start tags, of the number of elements
// open after the tag, with the implied closings of the HTML parsing rules
// (p, li, dd, dt, option, tr, td, th, headings, a) applied approximately.

#include <cstdint>
#include <string_view>

namespace vostrel::extractor {

// Pages above this estimate are refused before parsing. Ordinary pages stay
// far below (a 64 MiB page of 5 million tags at depth 30 estimates 1.5e8),
// while the tree builder spends about 25 ns per unit on nested markup, so
// the limit keeps the worst parse to some ten seconds. Its square root bounds
// the deepest nesting that passes at about 28,000 levels.
inline constexpr uint64_t kMaxHtmlNestingWork = 400'000'000;

uint64_t estimate_html_nesting_work(std::string_view html);

}  // namespace vostrel::extractor
