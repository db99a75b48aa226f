#pragma once
// A cheap pass over HTML markup that estimates how much work tree building
// will take. A conforming tree builder checks element scopes by walking its
// stack of open elements, so a document that keeps thousands of elements
// open costs time quadratic in its depth (100,000 nested <div> take minutes).
// The estimate charges each start tag what that walk costs: the number of
// open elements for tags whose handling checks a scope (div, p, li, table
// and the other block starts), the number of open formatting elements for
// formatting tags (b, i, font, a, ...), and 1 for the rest (span, td, ...).
// The implied closings of the parsing rules (p, li, dd, dt, option, tr, td,
// th, headings, a) are applied approximately.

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
