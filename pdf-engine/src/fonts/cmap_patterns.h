#pragma once
// The fixed CMap line patterns, compiled once per process and shared
// read-only. `\s` is Unicode White_Space and `\d` any Nd digit, spelled out
// because RE2's own classes are ASCII; RE2 matches in linear time, so long
// or hostile lines cannot make a match backtrack.

#include <re2/re2.h>

namespace vostrel::pdf {

enum class CMapPattern {
  kPair,        // <a> <b>
  kTriple,      // <a> <b> <c>
  kArray,       // <a> <b> [<..> ...]
  kToken,       // <a>
  kWMode,       // /WMode n def
  kCodespace,   // encoding CMaps: <hex> <hex>
  kCidChar,     // <hex> decimal
  kCidRange,    // <hex> <hex> decimal
};

const re2::RE2& cmap_regex(CMapPattern pattern);

}  // namespace vostrel::pdf
