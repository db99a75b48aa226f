#pragma once
// Rewriting the image links of agent Markdown ("asset:" followed by an
// asset's 64-character id) into paths of the written asset files.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/document.h"

namespace vostrel::output {

// Asset id to asset file name; both views point into the assets.
using AssetLinkMap = std::unordered_map<std::string_view, std::string_view>;

inline AssetLinkMap asset_link_map(const std::vector<Asset>& assets) {
  AssetLinkMap map;
  map.reserve(assets.size());
  for (const Asset& a : assets) map.emplace(a.id, a.filename);
  return map;
}

// Copies `markdown` to `out` (called with consecutive pieces), replacing
// "asset:{id}" by `prefix` and the mapped file name wherever the 64 bytes
// after "asset:" are a key of `map` (exact, case-sensitive) and end on a
// character boundary. Every other occurrence is copied unchanged and the
// scan goes on right after its "asset:". Linear in the text's length.
template <class Out>
void rewrite_asset_links(std::string_view markdown, const AssetLinkMap& map, std::string_view prefix, Out&& out) {
  constexpr std::string_view kScheme = "asset:";
  constexpr size_t kIdLength = 64;
  size_t copied = 0;
  size_t from = 0;
  while (!map.empty()) {
    const size_t at = markdown.find(kScheme, from);
    if (at == std::string_view::npos) break;
    const size_t id_start = at + kScheme.size();
    from = id_start;
    if (markdown.size() - id_start < kIdLength) break;  // no later occurrence can have room either
    const size_t id_end = id_start + kIdLength;
    const bool boundary =
        id_end == markdown.size() || (static_cast<unsigned char>(markdown[id_end]) & 0xC0) != 0x80;
    if (!boundary) continue;
    const auto hit = map.find(markdown.substr(id_start, kIdLength));
    if (hit == map.end()) continue;
    out(markdown.substr(copied, at - copied));
    out(prefix);
    out(hit->second);
    copied = from = id_end;
  }
  out(markdown.substr(copied));
}

inline std::string rewrite_asset_links(std::string_view markdown, const AssetLinkMap& map, std::string_view prefix) {
  std::string out;
  out.reserve(markdown.size());
  rewrite_asset_links(markdown, map, prefix, [&](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace vostrel::output
