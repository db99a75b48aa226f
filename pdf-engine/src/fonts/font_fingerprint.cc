// Font dictionary fingerprints: a shallow pass over the font's own keys and
// a bounded deep walk over the objects it refers to.

#include "pdf_engine/font_fingerprint.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf_engine/recency_cache.h"
#include "pdf_engine/siphash.h"
#include "pdf_engine/sync.h"

namespace vostrel::pdf {
namespace {

// Computes a 64-bit key for a font dictionary and tells whether that key may serve for caching.
// font_dict_fingerprint hashes the font's own keys, then sends six of its values through a Walk,
// which follows references and hashes what they hold, not their object numbers. A walk cut short
// by a cycle, a limit or an unreadable object still yields a key, marked not cacheable. Complete
// subtrees and the stream byte total are kept per document in FingerprintState and shared between
// calls. font_set_stamp folds the keys of a font list into one.
struct SubtreeHash {
  std::uint64_t hash = 0;
  // Levels reached below the object's own level, so that a reused hash can be held against the
  // depth limit wherever it is met.
  std::uint64_t height = 0;
  bool complete = false;
};

struct FingerprintState {
  // Goes to false once the stream budget is passed and is not set back; fingerprints made after
  // that are not cacheable.
  std::atomic<bool> deep_enabled{true};
  std::atomic<std::uint64_t> stream_bytes{0};
  // Each mutex guards the container after it and is held for a single access, not while objects
  // are loaded or walked.
  PoisonMutex subtree_mu;
  RecencyCache<ObjectRef, SubtreeHash, ObjectRefHash> subtree{kSubtreeHashCacheCapacity};
  PoisonMutex memo_mu;
  std::unordered_map<ObjectRef, std::pair<bool, std::uint64_t>, ObjectRefHash> memo;
};

FingerprintState& state_of(PdfDocument& doc) { return document_slot<FingerprintState>(doc); }

// The nested keys that change a loaded font, in byte order. MissingWidth
// belongs here: it sets the width of codes without one.
constexpr std::string_view kDictKeys[] = {
    "Ascent",
    "BaseEncoding",
    "BitsPerComponent",
    "BlackIs1",
    "CIDSystemInfo",
    "CIDToGIDMap",
    "CMapName",
    "ColorTransform",
    "Colors",
    "Columns",
    "DW",
    "DW2",
    "DamagedRowsBeforeError",
    "DecodeParms",
    "Descent",
    "Differences",
    "EarlyChange",
    "EncodedByteAlign",
    "EndOfBlock",
    "EndOfLine",
    "Filter",
    "Flags",
    "FontDescriptor",
    "FontFile",
    "FontFile2",
    "FontFile3",
    "FontWeight",
    "JBIG2Globals",
    "K",
    "MissingWidth",
    "Name",
    "Ordering",
    "Predictor",
    "Registry",
    "StemV",
    "Subtype",
    "Supplement",
    "W",
    "W2",
};

bool is_fingerprint_key(std::string_view key) {
  // The search relies on byte order, where capitals precede small letters: DW2 stands before
  // DamagedRowsBeforeError. A key put out of order could be missed.
  return std::binary_search(std::begin(kDictKeys), std::end(kDictKeys), key);
}

// The walk writes such a byte where it stops short, and reports that subtree as incomplete.
constexpr std::uint8_t kMarkStreamOut = 0xF7, kMarkTooMany = 0xF8, kMarkReference = 0xF9,
                       kMarkDepth = 0xFA, kMarkUnreadable = 0xFB, kMarkCycle = 0xFC;

void write_i64(SipHasher13& h, std::int64_t v) { h.write_u64(static_cast<std::uint64_t>(v)); }
void write_real(SipHasher13& h, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  h.write_u64(bits);
}

// A reference under expansion: the level its object starts at and the deepest level seen beneath
// it. Their difference becomes SubtreeHash::height.
struct OpenRef {
  std::uint64_t start;
  std::uint64_t deepest;
};

// State of one fingerprint call. Its memo also holds incomplete subtrees, which the document-wide
// cache does not take. open and in_progress grow and shrink together.
struct Walk {
  PdfDocument& doc;
  FingerprintState& st;
  std::vector<OpenRef> open;
  std::unordered_set<ObjectRef, ObjectRefHash> in_progress;
  std::unordered_map<ObjectRef, SubtreeHash, ObjectRefHash> memo;
  std::uint64_t expanded = 0;

  void reach(std::uint64_t depth) {
    for (OpenRef& o : open) o.deepest = std::max(o.deepest, depth);
  }

  // Adds `n` stream bytes to the document's total; false (and deep
  // fingerprints off for good) past the budget.
  bool admit(std::uint64_t n) {
    // The overflow test comes before the sum so that it cannot wrap. If another thread changed the
    // total, the failed exchange reloads cur and the budget is checked afresh. A refused stream
    // adds nothing to the total.
    std::uint64_t cur = st.stream_bytes.load(std::memory_order_relaxed);
    while (st.deep_enabled.load(std::memory_order_relaxed)) {
      if (n > std::numeric_limits<std::uint64_t>::max() - cur ||
          cur + n > kFingerprintStreamBudget) {
        st.deep_enabled.store(false, std::memory_order_relaxed);
        return false;
      }
      if (st.stream_bytes.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed))
        return true;
    }
    return false;
  }

  bool dictionary(const PdfDictionary& d, SipHasher13& h, std::uint64_t depth) {
    // Sorting makes the hash independent of the order in which the keys are stored.
    std::vector<const std::pair<std::string, PdfObject>*> keys;
    for (const auto& e : d)
      if (is_fingerprint_key(e.first)) keys.push_back(&e);
    std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return a->first < b->first; });
    h.write_u64(keys.size());
    bool complete = true;
    for (const auto* e : keys) {
      h.write_text(e->first);
      // value() stands first so that && cannot skip it: the remaining entries are hashed even
      // after an incomplete one.
      complete = value(e->second, h, depth) && complete;
    }
    return complete;
  }

  bool memo_hit(const SubtreeHash& s, SipHasher13& h, std::uint64_t depth) {
    // An object first hashed near the top may be met again further down, where its lowest levels
    // would pass the limit. A height of 2 met at depth 4 reaches 4 + 2 + 1 = 7.
    const std::uint64_t deepest = depth + s.height + 1;
    if (deepest < depth || deepest > kFingerprintMaxDepth) {
      h.write_u8(kMarkDepth);
      return false;
    }
    reach(deepest);
    h.write_u64(s.hash);
    return s.complete;
  }

  bool reference(ObjectRef r, SipHasher13& h, std::uint64_t depth) {
    // An object enters the memo when its expansion ends, so one still open is found in in_progress
    // instead. With A pointing to B and B back to A, the inner A is marked as a cycle, and both
    // end incomplete.
    if (auto it = memo.find(r); it != memo.end()) return memo_hit(it->second, h, depth);
    if (in_progress.count(r)) {
      h.write_u8(kMarkCycle);
      return false;
    }
    if (expanded == kFingerprintMaxExpansions) {
      h.write_u8(kMarkTooMany);
      return false;
    }
    ++expanded;
    if (st.deep_enabled.load(std::memory_order_relaxed)) {
      std::optional<SubtreeHash> cached;
      {
        auto g = lock_or_recover(st.subtree_mu);
        cached = st.subtree.get(r);
      }
      if (cached) {
        const std::uint64_t deepest = depth + cached->height + 1;
        if (deepest < depth || deepest > kFingerprintMaxDepth) {
          h.write_u8(kMarkDepth);
          return false;
        }
        reach(deepest);
        h.write_u64(cached->hash);
        memo[r] = *cached;
        // Complete without a further check, because the shared cache is given complete subtrees
        // alone.
        return true;
      }
    }
    in_progress.insert(r);
    open.push_back({depth + 1, depth + 1});
    // A separate hasher makes the subtree's value independent of what was hashed before it, so it
    // can be reused elsewhere.
    SipHasher13 inner;
    bool complete;
    auto loaded = load_object(doc, r);
    if (!loaded.ok()) {
      inner.write_u8(kMarkUnreadable);
      complete = false;
    } else {
      complete = value(*loaded, inner, depth + 1);
    }
    const OpenRef top = open.back();
    open.pop_back();
    in_progress.erase(r);
    SubtreeHash s{inner.finish(), top.deepest > top.start ? top.deepest - top.start : 0, complete};
    h.write_u64(s.hash);
    memo[r] = s;
    if (!complete) return false;
    // Asked again, since a stream inside this object may have used up the budget meanwhile.
    if (st.deep_enabled.load(std::memory_order_relaxed)) {
      auto g = lock_or_recover(st.subtree_mu);
      st.subtree.insert(r, s);
    }
    return true;
  }

  bool value(const PdfObject& v, SipHasher13& h, std::uint64_t depth) {
    reach(depth);
    if (depth > kFingerprintMaxDepth) {
      h.write_u8(kMarkDepth);
      h.write_text(v.type_name());
      return false;
    }
    // The kind keeps values with the same content apart, such as the name /A and the string (A).
    h.write_u8(static_cast<std::uint8_t>(v.kind()));
    switch (v.kind()) {
      case ObjectKind::kNull:
        return true;
      case ObjectKind::kBoolean:
        h.write_u8(*v.as_bool() ? 1 : 0);
        return true;
      case ObjectKind::kInteger:
        write_i64(h, *v.as_integer());
        return true;
      case ObjectKind::kReal:
        write_real(h, *v.as_real());
        return true;
      case ObjectKind::kString:
        h.write_u64(v.as_string()->size());
        h.write(*v.as_string());
        return true;
      case ObjectKind::kName:
        h.write_text(*v.as_name());
        return true;
      case ObjectKind::kArray: {
        h.write_u64(v.as_array()->size());
        bool complete = true;
        for (const PdfObject& e : *v.as_array()) complete = value(e, h, depth + 1) && complete;
        return complete;
      }
      case ObjectKind::kDictionary:
        return dictionary(*v.as_dictionary(), h, depth + 1);
      case ObjectKind::kStream: {
        const PdfStream& s = *v.as_stream();
        const bool dict_complete = dictionary(s.dict, h, depth + 1);
        const std::string_view data = s.data.view();
        // The size goes in even when the bytes are left out. An incomplete dictionary already
        // rules out caching, so admit() is then not called and no budget is spent.
        h.write_u64(data.size());
        if (dict_complete && admit(data.size())) {
          h.write_u64(data.size());
          h.write(data);
          return st.deep_enabled.load(std::memory_order_relaxed);
        }
        h.write_u8(kMarkStreamOut);
        return false;
      }
      case ObjectKind::kReference:
        return reference(*v.as_reference(), h, depth);
    }
    return false;
  }
};

std::uint64_t shallow_hash(const PdfObject& font_object) {
  SipHasher13 h;
  const PdfDictionary* d = font_object.dict_view();
  if (!d || d->empty()) return h.finish();
  if (const PdfObject* v = d->get("BaseFont"); v && v->as_name()) {
    // The tag bytes 1 to 9 say which key a value belongs to: a lone FirstChar of 32 and a lone
    // LastChar of 32 would otherwise hash alike.
    h.write_u8(1);
    h.write_text(*v->as_name());
  }
  if (const PdfObject* v = d->get("Subtype"); v && v->as_name()) {
    h.write_u8(2);
    h.write_text(*v->as_name());
  }
  if (const PdfObject* v = d->get("Encoding")) {
    h.write_u8(3);
    if (v->as_name()) {
      h.write_text(*v->as_name());
    } else if (v->as_dictionary()) {
      h.write_u64(8);
      h.write("enc_dict");
    } else if (v->as_reference()) {
      h.write_u64(7);
      h.write("enc_ref");
    }
  }
  if (const PdfObject* v = d->get("ToUnicode")) {
    h.write_u8(4);
    h.write_text(v->type_name());
  }
  if (d->get("FontDescriptor")) h.write_u8(5);
  if (const PdfObject* v = d->get("DescendantFonts"); v && v->as_array()) {
    h.write_u8(6);
    h.write_u64(v->as_array()->size());
  }
  if (const PdfObject* v = d->get("FirstChar"); v && v->as_integer()) {
    h.write_u8(7);
    write_i64(h, *v->as_integer());
  }
  if (const PdfObject* v = d->get("LastChar"); v && v->as_integer()) {
    h.write_u8(8);
    write_i64(h, *v->as_integer());
  }
  if (const PdfObject* v = d->get("Widths"); v && v->as_array()) {
    // Entries that are not numbers, references among them, count as one zero byte.
    h.write_u8(9);
    h.write_u64(v->as_array()->size());
    for (const PdfObject& e : *v->as_array()) {
      if (e.as_integer())
        write_i64(h, *e.as_integer());
      else if (e.as_real())
        write_real(h, *e.as_real());
      else
        h.write_u8(0);
    }
  }
  return h.finish();
}

}  // namespace

FontFingerprint font_dict_fingerprint(PdfDocument& doc, const PdfObject& font_object) {
  FingerprintState& st = state_of(doc);
  const std::uint64_t shallow = shallow_hash(font_object);
  if (trailer_has_encrypt(doc) || !st.deep_enabled.load(std::memory_order_relaxed))
    return {shallow, false};
  SipHasher13 h;
  h.write_u64(shallow);
  const PdfDictionary* d = font_object.dict_view();
  if (!d) return {h.finish(), st.deep_enabled.load(std::memory_order_relaxed)};
  Walk walk{doc, st, {}, {}, {}, 0};
  bool complete = true;
  for (std::string_view key :
       {"Encoding", "ToUnicode", "FontDescriptor", "Widths", "DescendantFonts", "FontMatrix"}) {
    const PdfObject* v = d->get(key);
    if (!v) continue;
    // The key goes in before its value, so the same object under /Encoding and under /ToUnicode
    // gives different hashes.
    h.write_text(key);
    complete = walk.value(*v, h, 0) && complete;
  }
  // Glyph procedures and their resources are outside the walk, so two Type 3
  // fonts that differ only there would share one record.
  const PdfObject* subtype = d->get("Subtype");
  if (subtype && subtype->is_name("Type3")) complete = false;
  return {h.finish(), complete && st.deep_enabled.load(std::memory_order_relaxed)};
}

std::optional<std::uint64_t> font_set_stamp(PdfDocument& doc, std::span<const FontEntry> entries) {
  FingerprintState& st = state_of(doc);
  SipHasher13 h;
  // One font that is held directly, unreadable or not cacheable leaves the whole list without a
  // stamp. Names and fonts are hashed in list order, so another order gives another stamp.
  for (const auto& [name, value] : entries) {
    const ObjectRef* r = value.as_reference();
    if (!r || !st.deep_enabled.load(std::memory_order_relaxed)) return std::nullopt;
    std::optional<std::pair<bool, std::uint64_t>> known;
    {
      auto g = lock_or_recover(st.memo_mu);
      if (auto it = st.memo.find(*r); it != st.memo.end()) known = it->second;
    }
    if (!known) {
      auto loaded = load_object(doc, *r);
      if (!loaded.ok()) return std::nullopt;
      const FontFingerprint fp = font_dict_fingerprint(doc, *loaded);
      known = std::make_pair(fp.cacheable, fp.fingerprint);
      auto g = lock_or_recover(st.memo_mu);
      // Uncacheable results are remembered too, so such a font is not walked again on the next
      // request.
      st.memo[*r] = *known;
    }
    if (!known->first) return std::nullopt;
    h.write_text(name);
    h.write_u64(known->second);
  }
  return h.finish();
}

bool deep_fingerprints_enabled(PdfDocument& doc) {
  return state_of(doc).deep_enabled.load(std::memory_order_relaxed);
}

std::uint64_t fingerprint_stream_bytes(PdfDocument& doc) {
  return state_of(doc).stream_bytes.load(std::memory_order_relaxed);
}

std::size_t subtree_hash_cache_size(PdfDocument& doc) {
  FingerprintState& st = state_of(doc);
  auto g = lock_or_recover(st.subtree_mu);
  return st.subtree.size();
}

}  // namespace vostrel::pdf
