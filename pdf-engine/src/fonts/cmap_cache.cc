// The per-font ToUnicode slot and the process-wide cache of parsed CMaps.
// Lock order: a font's slot lock, then the cache lock; the cache lock is
// never held while parsing.

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "pdf_engine/cmap.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kCMapTarget = "nurvi_native_pdf::fonts::cmap";

struct CMapCache {
  PoisonMutex mu;
  std::deque<CMapKey> order;  // least recently used first
  std::unordered_map<CMapKey, std::shared_ptr<const CMap>, CMapKeyHash> map;
  std::size_t capacity = kCMapCacheCapacity;
  std::uint64_t bytes = 0;

  void erase(CMapKey key) {
    auto it = map.find(key);
    if (it == map.end()) return;
    bytes -= cmap_footprint(*it->second);
    map.erase(it);
  }

  void touch(CMapKey key) {
    auto it = std::find(order.begin(), order.end(), key);
    if (it != order.end()) order.erase(it);
    order.push_back(key);
  }
};

// Created on first use, never freed: it outlives every font of the process.
CMapCache& cmap_cache() {
  static CMapCache* cache = new CMapCache();
  return *cache;
}

}  // namespace

LazyToUnicode make_lazy_tounicode(std::string stream_bytes) {
  LazyToUnicode lazy;
  lazy.key = CMapKey::of(stream_bytes);
  lazy.stream_bytes = std::make_shared<const std::string>(std::move(stream_bytes));
  lazy.slot = std::make_shared<ToUnicodeSlot>();
  return lazy;
}

std::shared_ptr<const CMap> parse_tounicode_cmap(const LazyToUnicode& source) {
  if (!source.slot) return nullptr;
  ToUnicodeSlot& slot = *source.slot;
  auto slot_lock = lock_or_recover(slot.mu);
  if (slot.state == ToUnicodeSlot::State::kParsed) return slot.cmap;
  if (slot.state == ToUnicodeSlot::State::kFailed) return nullptr;

  CMapCache& cache = cmap_cache();
  {
    auto cache_lock = lock_or_recover(cache.mu);
    if (auto it = cache.map.find(source.key); it != cache.map.end()) {
      cache.touch(source.key);
      slot.cmap = it->second;
      slot.state = ToUnicodeSlot::State::kParsed;
      NURVI_PDF_LOG(LogLevel::kDebug, kCMapTarget,
                    "CMap cache hit (global) for stream hash " + debug_cmap_key(source.key));
      return slot.cmap;
    }
  }

  const std::string_view bytes = source.stream_bytes ? std::string_view(*source.stream_bytes) : std::string_view();
  PdfResult<CMap> parsed = parse_cmap_stream(bytes);
  if (!parsed.ok()) {
    slot.state = ToUnicodeSlot::State::kFailed;
    report_degraded("parse_tounicode_cmap", parsed.error());
    return nullptr;
  }
  auto handle = std::make_shared<const CMap>(std::move(parsed).value());
  slot.cmap = handle;
  slot.state = ToUnicodeSlot::State::kParsed;
  {
    auto cache_lock = lock_or_recover(cache.mu);
    if (auto it = cache.map.find(source.key); it != cache.map.end()) {
      // Another font with the same bytes parsed meanwhile; fonts holding the
      // old handle keep using it.
      cache.bytes -= cmap_footprint(*it->second);
      it->second = handle;
      cache.bytes += cmap_footprint(*handle);
      cache.touch(source.key);
    } else {
      while (cache.map.size() >= cache.capacity && !cache.order.empty()) {
        cache.erase(cache.order.front());
        cache.order.pop_front();
      }
      cache.map.emplace(source.key, handle);
      cache.order.push_back(source.key);
      cache.bytes += cmap_footprint(*handle);
    }
    // The entry just added stays even when it alone passes the ceiling.
    while (cache.bytes > kCMapCacheBytes && cache.order.size() > 1) {
      cache.erase(cache.order.front());
      cache.order.pop_front();
    }
  }
  NURVI_PDF_LOG(LogLevel::kDebug, kCMapTarget, "CMap parsed and cached (stream hash " + debug_cmap_key(source.key) + ")");
  return handle;
}

std::uint64_t cmap_footprint(const CMap& cmap) {
  std::uint64_t bytes = sizeof(CMap) + cmap.ranges.size() * sizeof(CMapRange) +
                        cmap.notdef_ranges.size() * sizeof(CMapNotdefRange);
  // A hash node holds the key, the string and two pointers.
  for (const auto& [code, text] : cmap.mappings) bytes += 48 + text.size();
  return bytes;
}

std::uint64_t cmap_cache_bytes() {
  CMapCache& cache = cmap_cache();
  auto lock = lock_or_recover(cache.mu);
  return cache.bytes;
}

bool cmap_cache_contains(CMapKey key) {
  CMapCache& cache = cmap_cache();
  auto lock = lock_or_recover(cache.mu);
  return cache.map.count(key) != 0;
}

}  // namespace vostrel::pdf
