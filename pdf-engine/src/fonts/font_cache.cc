// Page and form font resources through the document and process caches.
// Each cache lock is held for one lookup or one insert and never together
// with another; loading, fingerprinting and cmap sharing run unlocked, so
// two threads may load one font at once and the later insert wins.

#include "pdf_engine/font_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <shared_mutex>

#include "pdf_engine/font_fingerprint.h"
#include "pdf_engine/font_loader.h"
#include "pdf_engine/log.h"
#include "pdf_engine/recency_cache.h"
#include "pdf_engine/siphash.h"

namespace vostrel::pdf {
namespace {

// Fills a name-to-font map from the /Font dictionary of a /Resources object, reusing cached lists
// and fonts. load_font_resource tries whole lists first, by reference, by set of references, then
// by names checked with a stamp. On a miss font_by_ref takes each referenced font from the
// document caches, the process cache or a fresh load. Lists are cached as loaded and as prepared,
// meaning with TrueType cmaps already shared between fonts of one base name. Locked pairs a cache
// with its own mutex and hands out values, so no caller holds a pointer into a cache after
// unlocking.
template <class Key, class Value, class Hash = std::hash<Key>>
struct Locked {
  explicit Locked(std::uint64_t limit) : cache(limit) {}
  PoisonMutex mu;
  RecencyCache<Key, Value, Hash> cache;

  // The result is built before the guard is released. For a FontList this copies the names and
  // handles, while the font records stay shared.
  std::optional<Value> get(const Key& k) {
    auto g = lock_or_recover(mu);
    return cache.get(k);
  }
  void insert(const Key& k, Value v) {
    auto g = lock_or_recover(mu);
    cache.insert(k, std::move(v));
  }
};

struct NamedList {
  std::shared_ptr<const FontList> list;
  // The font_set_stamp value taken when the list was stored. Names alone do not identify fonts, so
  // a hit counts only if the stamp still matches.
  std::uint64_t stamp = 0;
};

// The nine caches of one document, made on first use.
struct DocumentFontCaches {
  // A hit here needs neither a load of the font object nor a fingerprint.
  Locked<ObjectRef, FontHandle, ObjectRefHash> by_ref{kFontCacheByRefLimit};
  Locked<ObjectRef, FontList, ObjectRefHash> resource_by_ref{kResourceFontsCacheLimit};
  // Keyed by ref_set_hash, so separate /Font dictionaries listing the same names and references
  // share one entry.
  Locked<std::uint64_t, FontList> resource_by_ref_set{kResourceFontsCacheLimit};
  Locked<std::uint64_t, NamedList> resource_by_names{kResourceFontsCacheLimit};
  // The prepared caches use the same keys as the resource ones. A lookup starts from the loaded
  // list and swaps in the prepared one if it is there; if it has been evicted, fill only has to
  // repeat the sharing.
  Locked<ObjectRef, FontList, ObjectRefHash> prepared_by_ref{kResourceFontsCacheLimit};
  Locked<std::uint64_t, FontList> prepared_by_ref_set{kResourceFontsCacheLimit};
  Locked<std::uint64_t, std::shared_ptr<const FontList>> prepared_by_names{
      kResourceFontsCacheLimit};
  Locked<std::uint64_t, FontHandle> by_fingerprint{kFontCacheByFingerprintLimit};
  // A direct /Font dictionary by the /Resources reference holding it: its
  // fonts have no reference of their own to be found by, and the page's
  // span and character passes would each load them (and warn) again.
  Locked<ObjectRef, FontList, ObjectRefHash> direct_by_resources{kResourceFontsCacheLimit};
};

DocumentFontCaches& caches_of(PdfDocument& doc) { return document_slot<DocumentFontCaches>(doc); }

struct ProcessFontCache {
  std::shared_mutex mu;
  // Each value holds the font and the footprint charged for it at insertion, so eviction subtracts
  // exactly what was added even if the font has grown since. The room for one extra entry lets
  // process_font_cache_insert go over the limit briefly and evict by itself, keeping `bytes` in
  // step.
  RecencyCache<std::uint64_t, std::pair<FontHandle, std::uint64_t>> cache{kProcessFontCacheLimit +
                                                                          1};
  // The sum of the stored footprints, guarded by `mu` like the cache.
  std::uint64_t bytes = 0;
};

// Created on first use and never freed: its fonts outlive every document.
ProcessFontCache& process_cache() {
  static ProcessFontCache* cache = new ProcessFontCache();
  return *cache;
}

// A font set apart from the cross-document caches: Type 3 fonts (their
// glyph procedures use the document's resources), unnamed fonts and
// subset-tagged ones (a subset is one document's).
bool document_local(const PdfObject& font_object) {
  const PdfDictionary* d = font_object.dict_view();
  if (!d) return false;
  if (const PdfObject* st = d->get("Subtype"); st && st->is_name("Type3")) return true;
  const PdfObject* bf = d->get("BaseFont");
  if (!bf || !bf->as_name()) return true;
  const std::string& n = *bf->as_name();
  // A length difference shows that a tag was cut off: "ABCDEF+Serif" has 12 characters and "Serif"
  // 5, so that font is local.
  return strip_subset_prefix(n).size() != n.size();
}

// The font's text is shown through the fallback encoding from here on.
void report_load_failure(PdfDocument& doc, const PdfError& error, std::optional<ObjectRef> ref) {
  doc.damage().record(Damage(DamageKind::kFontLost, DamageSeverity::kLost)
                          .on_object(ref)
                          .because("font not loaded: " + error.message()));
  // The damage entry above is made whatever the log level. Only the building of the log fields is
  // skipped.
  if (!log_enabled(LogLevel::kWarn, target::kRoot)) return;
  std::vector<LogField> fields{{"operation", std::string("load_font_resource")}};
  append_error_fields(fields, error);
  log_write_fields(LogLevel::kWarn, target::kRoot, "using fallback font encoding",
                   std::move(fields));
}

// What the parses of the font's ToUnicode map and program cmap dropped, on
// the document of each font that uses them: the parses are shared by
// documents through the caches.
void record_parse_notes(PdfDocument& doc, const PdfFont& font, std::optional<ObjectRef> ref) {
  const auto& program_cmap = font_truetype_cmap(font);
  // A TrueType program without a cmap is common and sound; one that is no
  // sfnt at all is a lost program (its glyphs and cmap both gone).
  if (!program_cmap && font.program_is_truetype && font.embedded_program && !font.embedded_program->bytes.empty()) {
    const std::string& bytes = font.embedded_program->bytes;
    if (auto sfnt = SfntFont::open(FontBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        !sfnt.ok()) {
      doc.damage().record(Damage(DamageKind::kFontProgramLost, DamageSeverity::kLost)
                              .on_object(ref)
                              .because("embedded TrueType program unreadable: " + sfnt.error().message()));
    }
  }
  if (program_cmap && program_cmap->capped) {
    doc.damage().record(Damage(DamageKind::kLimitReached, DamageSeverity::kLost)
                            .on_object(ref)
                            .under_limit("max_cmap_codes_per_subtable")
                            .because(fmt::format("font program cmap past its first {} codes not read",
                                                 kMaxCmapCodesPerSubtable)));
  }
  if (!font.to_unicode) return;
  // No map here means that the stream was not a CMap at all; defects inside a readable one are
  // handled below.
  const std::shared_ptr<const CMap> cmap = parse_tounicode_cmap(*font.to_unicode);
  if (!cmap) {
    doc.damage().record(Damage(DamageKind::kToUnicodeLost, DamageSeverity::kLost)
                            .on_object(ref)
                            .because("ToUnicode stream is not a CMap"));
    return;
  }
  // The defects are stored in the parsed map, so each font using a shared map can report them
  // under its own reference. The checks are independent: a map with a cut block and a skipped line
  // gets one kLost and one kRepaired entry.
  const CMapDefects& d = cmap->defects;
  if (d.cut()) {
    doc.damage().record(Damage(DamageKind::kToUnicodeLost, DamageSeverity::kLost)
                            .on_object(ref)
                            .because(fmt::format("ToUnicode CMap: {} block(s) without their end dropped{}",
                                                 d.cut_blocks, d.capped ? ", mapping limit reached" : "")));
  }
  if (d.skipped_lines != 0 || d.short_arrays != 0) {
    doc.damage().record(Damage(DamageKind::kToUnicodeEntriesSkipped, DamageSeverity::kRepaired)
                            .on_object(ref)
                            .because(fmt::format("ToUnicode CMap: {} line(s) that did not parse skipped, {} range "
                                                 "array(s) of the wrong length",
                                                 d.skipped_lines, d.short_arrays)));
  }
  if (d.odd_wmode) {
    doc.damage().record(
        Damage(DamageKind::kSyntax).on_object(ref).because("ToUnicode CMap: /WMode other than 0 or 1 read as 0"));
  }
}

// What the font's load recorded on the document that loaded it, on the
// document that takes it from a cache, under its own reference: a shared
// record may have been loaded at other object numbers or in another file.
void record_load_damage(PdfDocument& doc, const PdfFont& font, ObjectRef ref) {
  for (const Damage& d : font.load_damage) {
    // The entry is copied because the font record is const and may be in use by other documents;
    // only the copy gets this document's reference.
    Damage mine = d;
    mine.object = ref;
    doc.damage().record(std::move(mine));
  }
}

void fill(FontMap& fonts, const FontList& list) {
  for (const auto& [name, font] : list) fonts[name] = font;
  // Sharing covers the whole map, not just the list, because `fonts` may already hold fonts from
  // another resource dictionary that can give or receive a cmap. This is why even a prepared list
  // goes through it.
  share_truetype_cmap(fonts);
}

// The names are hashed in sequence, so the entries must be sorted for equal sets to give equal
// keys. Two dictionaries with /F1 and /F2 hash alike whatever fonts these name, which is why hits
// need the stamp.
std::uint64_t names_hash(const std::vector<FontEntry>& entries) {
  SipHasher13 h;
  h.write_u64(entries.size());
  for (const auto& e : entries) h.write_text(e.first);
  return h.finish();
}

// One direct entry makes the whole set unhashable, as it has no reference to be identified by.
// Names go in too, so the same font under another name gives another key.
std::optional<std::uint64_t> ref_set_hash(const std::vector<FontEntry>& entries) {
  SipHasher13 h;
  for (const auto& [name, value] : entries) {
    const ObjectRef* r = value.as_reference();
    if (!r) return std::nullopt;
    h.write_text(name);
    h.write_u32(r->id);
    // The generation goes in low byte first: 258, or 0x0102, is written as 0x02 and then 0x01.
    h.write_u8(static_cast<std::uint8_t>(r->generation & 0xFF));
    h.write_u8(static_cast<std::uint8_t>(r->generation >> 8));
  }
  return h.finish();
}

// One referenced font through the document and process caches.
PdfResult<std::optional<FontHandle>> font_by_ref(PdfDocument& doc, DocumentFontCaches& c,
                                                 ObjectRef r, bool& all_from_ref_cache) {
  // There are three outcomes: a handle, an empty optional when the font could not be built, which
  // drops that one entry, and an error when its object could not be loaded, which ends the
  // caller's whole pass.
  if (auto hit = c.by_ref.get(r)) return std::optional<FontHandle>(*hit);
  // Cleared on the first miss and not set again. load_font_resource uses it to decide whether the
  // list is stored by names.
  all_from_ref_cache = false;
  auto loaded = load_object(doc, r);
  if (!loaded.ok()) return loaded.error();
  const FontFingerprint fp = font_dict_fingerprint(doc, *loaded);
  const bool local = document_local(*loaded);
  if (fp.cacheable) {
    if (auto hit = c.by_fingerprint.get(fp.fingerprint)) {
      c.by_ref.insert(r, *hit);
      record_load_damage(doc, **hit, r);
      record_parse_notes(doc, **hit, r);
      return std::optional<FontHandle>(*hit);
    }
    if (!local) {
      // A process hit is copied into both document caches, so later lookups stay within the
      // document and the font survives eviction from the process cache.
      if (auto hit = process_font_cache_get(fp.fingerprint)) {
        c.by_fingerprint.insert(fp.fingerprint, *hit);
        c.by_ref.insert(r, *hit);
        record_load_damage(doc, **hit, r);
        record_parse_notes(doc, **hit, r);
        return std::optional<FontHandle>(*hit);
      }
    }
  }
  auto font = load_font(doc, *loaded);
  // The failure is not put in by_ref, so reaching this font again through another font dictionary
  // tries the load and reports it again.
  if (!font.ok()) {
    report_load_failure(doc, font.error(), r);
    return std::optional<FontHandle>();
  }
  FontHandle handle = new_font_handle(std::move(font).value());
  // This runs before the process insert so that a cmap parsed here is already in its slot when
  // font_footprint adds up the size.
  record_parse_notes(doc, *handle, r);
  if (fp.cacheable) {
    if (!local) process_font_cache_insert(fp.fingerprint, handle);
    c.by_fingerprint.insert(fp.fingerprint, handle);
  }
  c.by_ref.insert(r, handle);
  return std::optional<FontHandle>(handle);
}

// Lets share_cmaps serve both FontMap and FontList, whose entries each have the handle as
// `second`.
template <class Fonts>
void for_each_handle(Fonts& fonts, auto&& f) {
  for (auto& entry : fonts) f(entry.second);
}

// The best cmap found so far for one base font name. The full name, subset tag included, is kept
// to settle ties.
struct Donor {
  std::shared_ptr<const TrueTypeCmap> cmap;
  std::size_t count = 0;
  std::string base_font;
};

// Only Type0 fonts with an identity encoding qualify. Searching for "Identity" within the name
// accepts both Identity-H and Identity-V.
bool receives_cmap(const PdfFont& font) {
  if (font.subtype != "Type0") return false;
  if (std::holds_alternative<IdentityEncoding>(font.encoding)) return true;
  const std::string* name = standard_encoding_name(font.encoding);
  return name && name->find("Identity") != std::string::npos;
}

// The first pass picks one donor per base name without its subset tag, and the second hands the
// cmaps out. Choosing must finish before giving starts, or the result would depend on where a font
// stands in the container.
template <class Fonts>
void share_cmaps(Fonts& fonts, bool log) {
  std::unordered_map<std::string, Donor> donors;
  for_each_handle(fonts, [&](FontHandle& h) {
    const auto& cmap = font_truetype_cmap(*h);
    if (!cmap) return;
    const std::string key(strip_subset_prefix(h->base_font));
    const std::size_t count = cmap->glyph_to_code.size();
    auto it = donors.find(key);
    if (it == donors.end()) {
      donors.emplace(key, Donor{cmap, count, h->base_font});
    } else if (count > it->second.count ||
               (count == it->second.count && h->base_font < it->second.base_font)) {
      it->second = Donor{cmap, count, h->base_font};
    }
  });
  if (donors.empty()) return;
  for_each_handle(fonts, [&](FontHandle& h) {
    if (font_truetype_cmap(*h) || !receives_cmap(*h)) return;
    auto it = donors.find(std::string(strip_subset_prefix(h->base_font)));
    if (it == donors.end()) return;
    if (log)
      NURVI_PDF_LOG(
          LogLevel::kInfo, "nurvi_native_pdf::extractors::text",
          fmt::format("Sharing TrueType cmap ({} entries) to '{}' (Identity-H, no embedded font)",
                      it->second.count, h->base_font));
    // If the record is shared, `h` gets its own copy first, so the cached handle and fonts in
    // other maps keep the record without the cmap.
    PdfFont& mine = make_font_writable(h);
    // The slot may already hold a null cmap from the lookup above, and set_if_empty would leave
    // that in place, so a fresh slot is put in first.
    mine.truetype_cmap = OnceSlot<std::shared_ptr<const TrueTypeCmap>>();
    mine.truetype_cmap.set_if_empty(it->second.cmap);
  });
}

}  // namespace

// An estimate with flat sizes per entry: 1000 CID widths count as 16,000 bytes. Data shared
// between fonts is counted in full for each of them.
std::uint64_t font_footprint(const PdfFont& font) {
  std::uint64_t bytes = sizeof(PdfFont);
  if (font.embedded_program) bytes += font.embedded_program->bytes.size();
  if (font.to_unicode && font.to_unicode->stream_bytes)
    bytes += font.to_unicode->stream_bytes->size();
  if (font.widths) bytes += font.widths->size() * sizeof(float);
  if (font.cid_widths) bytes += font.cid_widths->size() * 16;
  if (font.cid_vertical_metrics) bytes += font.cid_vertical_metrics->size() * 24;
  if (font.cid_to_gid_map) bytes += font.cid_to_gid_map->table.size() * sizeof(std::uint16_t);
  if (font.encoding_cmap)
    bytes += font.encoding_cmap->cid_chars.size() * 16 +
             font.encoding_cmap->cid_ranges.size() * sizeof(CidRange);
  // peek looks at the slot without starting a parse, so a cmap not yet read adds nothing. The
  // second test covers a slot that holds a null cmap.
  if (const auto* cmap = font.truetype_cmap.peek(); cmap && *cmap)
    bytes += ((*cmap)->glyph_to_code.size() + (*cmap)->byte_code_to_glyph.size()) * 16;
  return bytes;
}

std::optional<FontHandle> process_font_cache_get(std::uint64_t fingerprint) {
  ProcessFontCache& pc = process_cache();
  std::shared_lock g(pc.mu);
  // peek leaves the entry order alone, which is why a shared lock is enough. A lookup therefore
  // does not protect an entry from eviction.
  if (const auto* v = pc.cache.peek(fingerprint)) return v->first;
  return std::nullopt;
}

void process_font_cache_insert(std::uint64_t fingerprint, FontHandle font) {
  ProcessFontCache& pc = process_cache();
  const std::uint64_t bytes = font_footprint(*font);
  std::unique_lock g(pc.mu);
  // A replaced entry gives back its old footprint before the new one is added: 300 bytes replaced
  // by 500 raise the total by 200.
  if (const auto* old = pc.cache.peek(fingerprint)) pc.bytes -= old->second;
  pc.cache.insert_keep_order(fingerprint, {std::move(font), bytes});
  pc.bytes += bytes;
  // The newest entry stays even when it alone passes the ceiling.
  while ((pc.cache.size() > kProcessFontCacheLimit || pc.bytes > kProcessFontCacheBytes) &&
         pc.cache.size() > 1) {
    const std::uint64_t key = *pc.cache.oldest();
    // The footprint has to be read before the pop removes it. Documents still holding the font
    // keep it alive afterwards.
    pc.bytes -= pc.cache.peek(key)->second;
    pc.cache.pop_oldest();
  }
}

std::pair<std::size_t, std::uint64_t> process_font_cache_usage() {
  ProcessFontCache& pc = process_cache();
  // Both numbers are read under one lock, so they describe the same moment.
  std::shared_lock g(pc.mu);
  return {pc.cache.size(), pc.bytes};
}

std::optional<FontHandle> font_cache_get(PdfDocument& doc, ObjectRef ref) {
  return caches_of(doc).by_ref.get(ref);
}

// Fills by_ref alone: the fingerprint caches do not learn of the font, and no damage is recorded.
void font_cache_insert(PdfDocument& doc, ObjectRef ref, FontHandle font) {
  caches_of(doc).by_ref.insert(ref, std::move(font));
}

// Only the map form logs. load_font_resource shares over the map and then over the list of the
// same fonts, and logging both would repeat each message.
void share_truetype_cmap(FontMap& fonts) { share_cmaps(fonts, true); }
void share_truetype_cmap(FontList& fonts) { share_cmaps(fonts, false); }

// Resources without a usable font dictionary are a success that adds nothing. On an error from one
// font object, `fonts` keeps the entries added before it.
PdfStatus load_font_resource(PdfDocument& doc, const PdfObject& resources, FontMap& fonts) {
  PdfObject res = resources;
  std::optional<ObjectRef> resources_ref;
  if (const ObjectRef* r = resources.as_reference()) {
    resources_ref = *r;
    auto loaded = load_object(doc, *r);
    if (!loaded.ok()) return loaded.error();
    res = std::move(loaded).value();
  }
  const PdfDictionary* rd = res.dict_view();
  if (!rd) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
                  fmt::format("Resources is not a dictionary (type: {}), treating as empty",
                              res.type_name()));
    return {};
  }
  const PdfObject* font_entry = rd->get("Font");
  if (!font_entry) return {};
  DocumentFontCaches& c = caches_of(doc);

  std::optional<ObjectRef> dict_ref;
  PdfObject font_dict_obj = *font_entry;
  if (const ObjectRef* r = font_entry->as_reference()) {
    // The load comes before the cache lookup, so a dictionary that cannot be loaded is an error
    // even when a list is stored under its reference.
    auto loaded = load_object(doc, *r);
    if (!loaded.ok()) return loaded.error();
    dict_ref = *r;
    if (auto hit = c.resource_by_ref.get(*r)) {
      if (auto prepared = c.prepared_by_ref.get(*r)) hit = std::move(prepared);
      fill(fonts, *hit);
      return {};
    }
    font_dict_obj = std::move(loaded).value();
  } else if (resources_ref) {
    if (auto hit = c.direct_by_resources.get(*resources_ref)) {
      fill(fonts, *hit);
      return {};
    }
  }
  const PdfDictionary* fd = font_dict_obj.dict_view();
  if (!fd) return {};

  std::vector<FontEntry> entries(fd->begin(), fd->end());
  // Both hashes depend on entry order, so sorting makes equal dictionaries give equal keys.
  std::sort(entries.begin(), entries.end(),
            [](const FontEntry& a, const FontEntry& b) { return a.first < b.first; });
  const std::optional<std::uint64_t> set_hash = ref_set_hash(entries);
  if (set_hash) {
    if (auto hit = c.resource_by_ref_set.get(*set_hash)) {
      if (auto prepared = c.prepared_by_ref_set.get(*set_hash)) hit = std::move(prepared);
      fill(fonts, *hit);
      return {};
    }
  }
  const std::uint64_t by_names = names_hash(entries);
  if (auto hit = c.resource_by_names.get(by_names)) {
    const auto stamp = font_set_stamp(doc, entries);
    // On a stamp mismatch, or without a stamp, control falls through to loading, and a new list
    // may then replace the stored one.
    if (stamp && *stamp == hit->stamp) {
      std::shared_ptr<const FontList> list = hit->list;
      if (auto prepared = c.prepared_by_names.get(by_names)) list = std::move(*prepared);
      fill(fonts, *list);
      return {};
    }
  }

  FontList loaded_list;
  bool all_from_ref_cache = true;
  for (const auto& [name, value] : entries) {
    std::optional<FontHandle> font;
    if (const ObjectRef* r = value.as_reference()) {
      auto got = font_by_ref(doc, c, *r, all_from_ref_cache);
      if (!got.ok()) return got.error();
      font = std::move(got).value();
    } else {
      all_from_ref_cache = false;
      auto direct = load_font(doc, value);
      if (direct.ok()) {
        font = new_font_handle(std::move(direct).value());
        record_parse_notes(doc, **font, std::nullopt);
      } else {
        report_load_failure(doc, direct.error(), std::nullopt);
      }
    }
    // A font that failed to load is left out of the list too, so the lists cached below lack it as
    // well.
    if (!font) continue;
    // The list takes a copy of the handle before the next line moves it into the map.
    loaded_list.emplace_back(name, *font);
    fonts[name] = std::move(*font);
  }

  share_truetype_cmap(fonts);
  // Built from the list and not from `fonts`, whose other fonts may have donated cmaps that do not
  // belong to this dictionary. The copied handles share their records with loaded_list, so
  // make_font_writable copies a record before changing it and loaded_list stays as loaded.
  FontList prepared = loaded_list;
  share_truetype_cmap(prepared);

  if (dict_ref) {
    c.resource_by_ref.insert(*dict_ref, loaded_list);
    c.prepared_by_ref.insert(*dict_ref, prepared);
  } else if (resources_ref) {
    c.direct_by_resources.insert(*resources_ref, prepared);
  }
  if (set_hash) {
    c.resource_by_ref_set.insert(*set_hash, loaded_list);
    c.prepared_by_ref_set.insert(*set_hash, prepared);
  }
  // When each font came from by_ref, no stamp is computed and nothing is stored by names.
  if (!all_from_ref_cache) {
    if (const auto stamp = font_set_stamp(doc, entries)) {
      c.resource_by_names.insert(by_names,
                                 NamedList{std::make_shared<const FontList>(loaded_list), *stamp});
      // This is the last use of `prepared`, so it can be moved; the inserts above need it whole.
      c.prepared_by_names.insert(by_names, std::make_shared<const FontList>(std::move(prepared)));
    }
  }
  return {};
}

}  // namespace vostrel::pdf
