/*
 * Supplies the compiled RE2 expressions with which CMap text is searched. The first call of
 * cmap_regex builds the whole set from pattern_text; later calls only index the array and share
 * the same objects.
 */
#include "fonts/cmap_patterns.h"

#include <string>

namespace vostrel::pdf {
namespace {

// Spelled out because RE2's \s covers ASCII whitespace only.
#define NURVI_WS "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"

const char* pattern_text(CMapPattern p) {
  switch (p) {
    case CMapPattern::kPair: return "<([^>]*)>" NURVI_WS "*<([^>]*)>";
    case CMapPattern::kTriple: return "<([^>]*)>" NURVI_WS "*<([^>]*)>" NURVI_WS "*<([^>]*)>";
    case CMapPattern::kArray:
      return "<([^>]*)>" NURVI_WS "*<([^>]*)>" NURVI_WS "*\\[((?:" NURVI_WS "*<[^>]+>" NURVI_WS "*)+)\\]";
    case CMapPattern::kToken: return "<([^>]*)>";
    case CMapPattern::kWMode: return "/WMode" NURVI_WS "+([0-9]+)" NURVI_WS "+def";
    case CMapPattern::kCodespace: return "<([0-9A-Fa-f]+)>" NURVI_WS "*<([0-9A-Fa-f]+)>";
    case CMapPattern::kCidChar: return "<([0-9A-Fa-f]+)>" NURVI_WS "*(\\p{Nd}+)";
    case CMapPattern::kCidRange: return "<([0-9A-Fa-f]+)>" NURVI_WS "*<([0-9A-Fa-f]+)>" NURVI_WS "*(\\p{Nd}+)";
  }
  return "";
}

#undef NURVI_WS

// Must equal the number of CMapPattern values, which have to run from 0 without gaps, since they
// serve as array indexes.
constexpr int kPatternCount = 8;

struct Compiled {
  Compiled() {
    re2::RE2::Options opt;
    opt.set_log_errors(false);
    for (int i = 0; i < kPatternCount; ++i) patterns[i] = new re2::RE2(pattern_text(static_cast<CMapPattern>(i)), opt);
  }
  // Never freed: shared by every thread until the process ends.
  const re2::RE2* patterns[kPatternCount]{};
};

}  // namespace

// The returned reference stays valid until the process ends.
const re2::RE2& cmap_regex(CMapPattern pattern) {
  static const Compiled compiled;  // thread-safe one-time initialisation
  return *compiled.patterns[static_cast<int>(pattern)];
}

}  // namespace vostrel::pdf
