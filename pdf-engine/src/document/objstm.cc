/*
 * Loads objects that are packed inside object streams and keeps the parsed maps in a cache bounded
 * by their estimated size. A lookup takes the stream's map from that cache, or on a miss loads the
 * stream, parses its members, stores the map and then picks the wanted number. A recovery sweep
 * finds object streams by scanning the raw file and runs the same parse, report and insert steps.
 * Both paths try a stream undecrypted first and decrypt only when that fails. The lookup
 * initializes encryption itself, while the sweep relies on its caller having done so.
 */
#include <fmt/format.h>

#include "pdf_engine/byte_text.h"
#include "document/internal.h"
#include "pdf_engine/parser.h"

namespace vostrel::pdf {

using internal::state;
namespace {

// Returns false on overflow. The builtin still stores the wrapped sum in `acc`, so a caller must
// drop the total once either helper has failed.
bool add(std::uint64_t& acc, std::uint64_t v) { return !__builtin_add_overflow(acc, v, &acc); }
bool mul_add(std::uint64_t& acc, std::uint64_t a, std::uint64_t b) {
  std::uint64_t p;
  return !__builtin_mul_overflow(a, b, &p) && add(acc, p);
}

// Adds the estimated memory of one value to `acc`, descending into containers. Capacities are
// counted rather than sizes because reserved room is held too: an array of capacity 4 with two
// names of capacity 15 adds 4 * 88 + 30 = 382. False means the sum overflowed.
bool estimate_value(const PdfObject& o, std::uint64_t& acc) {
  switch (o.kind()) {
    case ObjectKind::kString: return add(acc, o.as_string()->capacity());
    case ObjectKind::kName: return add(acc, o.as_name()->capacity());
    case ObjectKind::kArray: {
      if (!mul_add(acc, 88, o.as_array()->capacity())) return false;
      for (const auto& e : *o.as_array())
        if (!estimate_value(e, acc)) return false;
      return true;
    }
    case ObjectKind::kDictionary:
    case ObjectKind::kStream: {
      // `dict_view` serves plain dictionaries and streams alike, so both share this path and a
      // stream adds its raw data below.
      const PdfDictionary& d = *o.dict_view();
      if (!mul_add(acc, 120, d.capacity()) || !add(acc, 48)) return false;
      for (const auto& [k, v] : d) {
        if (!add(acc, k.capacity()) || !estimate_value(v, acc)) return false;
      }
      if (const auto* s = o.as_stream()) return add(acc, s->data.size());
      return true;
    }
    // Other kinds add nothing of their own; inside an array or dictionary their slot is already
    // charged through the container's capacity.
    default: return true;
  }
}

// The generation is fixed at 0, and `load_compressed_object` looks maps up under the same key.
void insert_objstm(PdfDocument& doc, std::uint32_t s, std::shared_ptr<const ObjectMap> objects) {
  state(doc).object_stream_cache.insert({s, 0}, std::move(objects));
}

// Reports a stream's skipped members once per document.
void report_once(PdfDocument& doc, std::uint32_t s, const ParsedObjectStream& parsed) {
  // Checked first, so a stream without skips never reaches `first_report`.
  if (!parsed.skipped_entries()) return;
  if (state(doc).repair.first_report(s)) report_object_stream_skips(parsed);
}

}  // namespace

// Starts from a flat 56, charges 100 for each hash bucket and then adds the values, so a map with
// 8 buckets that holds only integers comes to 856. No value means the sum overflowed, which
// `insert` treats like a map that is too large.
std::optional<std::uint64_t> estimate_object_map_size(const ObjectMap& objects) {
  std::uint64_t acc = 56;
  if (!mul_add(acc, 100, objects.bucket_count())) return std::nullopt;
  for (const auto& [n, v] : objects)
    if (!estimate_value(v, acc)) return std::nullopt;
  return acc;
}

// Caches a map and evicts the oldest insertions until it fits; `get` does not reorder the queue,
// so use does not prolong an entry's stay. Under the lock, each key in `entries_` stands once in
// `queue_`, and `used_` is the sum of the stored estimates. A map larger than the whole budget is
// not stored, so a caller must keep its own pointer. `objects` must not be null.
void ObjectStreamCache::insert(ObjectRef key, std::shared_ptr<const ObjectMap> objects) {
  PoisonGuard lock = lock_or_recover(mu_);
  const auto z = estimate_object_map_size(*objects);
  if (!z || *z > kObjectStreamCacheBudget) return;
  // Takes the key by value because callers pass `queue_.front()`, an element this lambda erases.
  auto remove = [&](ObjectRef k) {
    auto it = entries_.find(k);
    if (it == entries_.end()) return;
    // Clamped so that the unsigned total cannot wrap below zero.
    used_ -= std::min(used_, it->second.second);
    entries_.erase(it);
    for (auto q = queue_.begin(); q != queue_.end(); ++q) {
      if (*q == k) {
        queue_.erase(q);
        break;
      }
    }
  };
  // The old entry has to go first: `emplace` would keep the existing map, while `used_` and
  // `queue_` would count the key a second time.
  remove(key);
  // The estimate alone fits the budget, so eviction ends at the latest when nothing is left. The
  // check for an empty queue keeps `front` from being called on one.
  while (used_ + *z > kObjectStreamCacheBudget) {
    if (queue_.empty()) return;
    remove(queue_.front());
  }
  used_ += *z;
  entries_.emplace(key, std::make_pair(std::move(objects), *z));
  queue_.push_back(key);
}

// Returns null on a miss. The caller shares ownership, so the map stays valid even if it is
// evicted later.
std::shared_ptr<const ObjectMap> ObjectStreamCache::get(ObjectRef key) const {
  PoisonGuard lock = lock_or_recover(mu_);
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second.first;
}

// Reads the pairs of object number and offset in front of /First, then parses each member at its
// offset behind it. With /First 8 and the header "7 0 8 5 ", object 7 starts at byte 8 of the
// decoded data and object 8 at byte 13. A bad dictionary or header fails the whole stream, while a
// bad member is only counted. `issues` may be null, and a `log_object_number` of 0 leaves the
// recorded note without an object.
PdfResult<ParsedObjectStream> parse_object_stream(const PdfObject& obj, const Decryptor* decryptor,
                                                  std::uint32_t log_object_number, DamageList* issues) {
  const PdfStream* s = obj.as_stream();
  if (!s) return PdfError::invalid_pdf("object stream is not a Stream object");
  const PdfDictionary& d = s->dict;
  // A missing /Type, or one that is not a name, is accepted without a note.
  if (const PdfObject* t = d.get("Type")) {
    if (const auto* name = t->as_name(); name && *name != "ObjStm") {
      // A cross-reference stream is never an object stream. Any other label
      // is a writer's slip: the table that led here says what the stream
      // holds, and /N, /First and the header pairs are still checked.
      if (*name == "XRef") return PdfError::invalid_pdf("expected /Type /ObjStm, got /Type /" + *name);
      NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, "object stream with a wrong /Type read as /ObjStm",
                    {{"type", *name}});
      if (issues) {
        Damage note = Damage(DamageKind::kSyntax, DamageSeverity::kNote)
                       .because("object stream labelled /Type /" + *name + " read as one");
        if (log_object_number != 0) note.object = ObjectRef{log_object_number, 0};
        issues->record(std::move(note));
      }
    }
  }
  const PdfObject* nv = d.get("N");
  if (!nv || !nv->as_integer()) return PdfError::invalid_pdf("object stream missing /N entry");
  const PdfObject* fv = d.get("First");
  if (!fv || !fv->as_integer()) return PdfError::invalid_pdf("object stream missing /First entry");
  const std::int64_t N = *nv->as_integer();
  const std::int64_t first = *fv->as_integer();
  // Both values are bounded before they are cast to `size_t` or used to size anything.
  if (N < 0 || N > kMaxObjectStreamMembers) return PdfError::invalid_pdf(fmt::format("invalid object stream /N value: {}", N));
  if (first < 0 || first > kMaxObjectStreamFirst)
    return PdfError::invalid_pdf(fmt::format("invalid object stream /First value: {}", first));
  NURVI_PDF_ASSIGN_OR_RETURN(const std::string data, decode_stream_data(obj, decryptor, log_object_number, 0, std::nullopt));
  // Without this check `substr` would throw for a /First beyond the data. A /First equal to the
  // size passes and leaves an empty area, in which every offset counts as invalid.
  if (data.size() < static_cast<std::uint64_t>(first))
    return PdfError::invalid_pdf(
        fmt::format("object stream data too short: {} bytes, expected at least {}", data.size(), first));
  const std::string_view all(data);
  std::string_view header = all.substr(0, static_cast<std::size_t>(first));
  const std::string_view area = all.substr(static_cast<std::size_t>(first));
  // Strips the six PDF white-space bytes: NUL, tab, line feed, form feed, carriage return and
  // space.
  auto skip = [](std::string_view v) {
    std::size_t i = 0;
    while (i < v.size() && (v[i] == 0 || v[i] == 9 || v[i] == 10 || v[i] == 12 || v[i] == 13 || v[i] == 32)) ++i;
    return v.substr(i);
  };
  std::vector<std::pair<std::uint32_t, std::uint64_t>> pairs;
  // The reservation is capped because /N is only a claim until the pairs have been read; longer
  // lists grow as they are filled.
  pairs.reserve(static_cast<std::size_t>(std::min<std::int64_t>(N, 65536)));
  for (std::int64_t i = 0; i < N; ++i) {
    header = skip(header);
    auto num = read_signed_integer_text(header);
    if (!num) return PdfError::parse_error(0, fmt::format("failed to parse object number for pair {}", i));
    // A number that does not fit 32 bits fails the whole stream, not just this pair.
    const auto n = text::parse_u32(num->value);
    if (!n) return PdfError::parse_error(0, "invalid object number: " + std::string(num->value));
    header = skip(num->rest);
    auto off = read_signed_integer_text(header);
    if (!off) return PdfError::parse_error(0, fmt::format("failed to parse offset for pair {}", i));
    const auto o = text::parse_u64(off->value);
    if (!o) return PdfError::parse_error(0, "invalid offset: " + std::string(off->value));
    header = off->rest;
    pairs.emplace_back(*n, *o);
  }
  ParsedObjectStream out;
  // Each member is parsed to the end of the area, so members whose offsets
  // point into one long unterminated value would cost time quadratic in
  // the area. The bytes the member parses consume are capped at a multiple
  // of the area; members past the cap count as parse failures.
  const std::uint64_t budget = kObjectStreamParseBudgetFactor * area.size() + kObjectStreamParseBudgetSlack;
  std::uint64_t consumed = 0;
  bool over_budget = false;
  for (const auto& [n, o] : pairs) {
    // Tested before the budget, so a bad offset is counted as such even after the cap was hit. An
    // offset equal to the area's size is bad too, as no byte is left to parse.
    if (o >= area.size()) {
      ++out.invalid_offset_count;
      continue;
    }
    if (over_budget) {
      ++out.parse_failure_count;
      continue;
    }
    const std::string_view member = area.substr(static_cast<std::size_t>(o));
    auto r = parse_object(member, ParseContext{issues, {}});
    if (auto* p = std::get_if<0>(&r)) {
      // What the parser left over tells what it used: a member view of 100 bytes with 60 left
      // costs 40. Failed parses are charged in the same way, since they too can run through the
      // whole area.
      consumed += member.size() - p->rest.size();
      // If a number occurs twice, the member parsed last replaces the earlier one.
      out.objects[n] = std::move(p->value);
    } else {
      consumed += member.size() - std::get<1>(r).rest.size();
      ++out.parse_failure_count;
    }
    // Checked after the parse, so the member that crosses the budget is still kept and only the
    // following ones are skipped.
    if (consumed > budget) {
      over_budget = true;
      NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
                fmt::format("object stream {}: member parsing passed {} bytes, remaining members skipped",
                            log_object_number, budget));
    }
  }
  return out;
}

void report_object_stream_skips(const ParsedObjectStream& parsed) {
  if (!parsed.skipped_entries()) return;
  NURVI_PDF_LOG(LogLevel::kWarn, target::kRoot, "object stream entries were skipped",
            {{"operation", std::string("parse_object_stream")},
             {"error_code", std::string("invalid_embedded_object")},
             {"skipped_count", parsed.invalid_offset_count + parsed.parse_failure_count},
             {"parse_failure_count", parsed.parse_failure_count},
             {"invalid_offset_count", parsed.invalid_offset_count}});
}

// Returns object `n` from stream `s`. A stream without a cross-reference entry, or one that lacks
// `n`, yields a null object; a stream that is itself compressed, cannot be loaded or fails to
// parse yields an error. `g` matters only for caching the null in the first case.
PdfResult<PdfObject> load_compressed_object(PdfDocument& doc, std::uint32_t n, std::uint16_t g, std::uint32_t s) {
  NURVI_PDF_LOG(LogLevel::kTrace, target::kDocument, "loading compressed object from object stream",
            {{"object_id", std::uint64_t{n}}, {"stream_object_id", std::uint64_t{s}}});
  // A failure is reported but does not end the load, because the stream may still parse as stored.
  if (auto st = initialize_encryption(doc); !st.ok()) report_degraded("initialize_object_stream_encryption", st.error());
  std::shared_ptr<const ObjectMap> objects;
  {
    objects = state(doc).object_stream_cache.get({s, 0});
  }
  // Remembers whether the map was parsed in this call; only then are its members offered to the
  // object cache below.
  const bool fresh = !objects;
  if (fresh) {
    const XrefEntry* e = doc.xref().find(s);
    if (!e) {
      NURVI_PDF_LOG(LogLevel::kWarn, target::kRoot, "treating compressed object as null",
                {{"operation", std::string("load_object_stream")},
                 {"error_code", std::string("missing_xref_entry")},
                 {"stream_object_id", std::uint64_t{s}}});
      state(doc).object_cache.insert({n, g}, PdfObject::null());
      return PdfObject::null();
    }
    // An object stream must not lie in another one. Refusing it here also keeps the load from
    // nesting.
    if (e->entry_type != XrefEntryType::kUncompressed)
      return PdfError::invalid_pdf(fmt::format("object stream {} is not an uncompressed object", s));
    NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject stream, load_uncompressed_object(doc, s, 0, e->offset, false));
    // A stream that parses as stored was not encrypted; otherwise it is
    // decrypted with the key of (s, 0) unless streams are stored in the clear.
    const std::shared_ptr<const EncryptionState> state = encryption_state(doc);
    PdfResult<ParsedObjectStream> parsed = parse_object_stream(stream, nullptr, 0, &doc.damage());
    if (!parsed.ok() && state && !state->streams_in_clear) {
      const Decryptor dec = [&state, s](std::string_view raw) { return decrypt_object_bytes(*state, raw, s, 0); };
      parsed = parse_object_stream(stream, &dec, s, &doc.damage());
    }
    if (!parsed.ok()) return std::move(parsed).error();
    report_once(doc, s, *parsed);
    // The local pointer keeps the map usable below even when the cache declines it for its size.
    objects = std::make_shared<const ObjectMap>(std::move(parsed->objects));
    insert_objstm(doc, s, objects);
  }
  PdfObject value;
  if (auto it = objects->find(n); it != objects->end()) {
    value = it->second;
  } else {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kRoot, "treating missing compressed object as null",
              {{"operation", std::string("load_compressed_object")},
               {"error_code", std::string("missing_stream_object")},
               {"object_id", std::uint64_t{n}},
               {"stream_object_id", std::uint64_t{s}}});
  }
  if (fresh) {
    for (const auto& [m, v] : *objects) {
      // A member is cached unless the table places it elsewhere. For a compressed entry `offset`
      // holds the number of its stream, so if stream 5 contains object 12 but the table puts 12 in
      // stream 9, this copy is passed over and cannot hide the one the table names. Members
      // without an entry are cached.
      const XrefEntry* e = doc.xref().find(m);
      if (e && !(e->entry_type == XrefEntryType::kCompressed && e->offset == s)) {
        NURVI_PDF_LOG(LogLevel::kTrace, target::kDocument, "not caching object from stream \u2014 xref points elsewhere",
                  {{"object_id", std::uint64_t{m}}, {"stream_object_id", std::uint64_t{s}}});
        continue;
      }
      state(doc).object_cache.insert({m, 0}, v);
    }
  }
  return value;
}

// Searches the file for "N G obj" headers with an /ObjStm label close behind, then loads each hit
// and puts its members into the object cache. Positions are collected first and loaded afterwards
// in file order. Later calls return at once, as the flag is set at the end.
void recover_object_stream(PdfDocument& doc) {
  if (state(doc).repair.object_streams_swept()) return;
  NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument, "Sweeping object streams to recover xref-flagged-free objects");
  const std::string_view f = doc.file_bytes();
  std::vector<std::pair<std::uint32_t, std::uint64_t>> candidates;
  // The shortest prefix, "1 0 ", takes four bytes, hence the lower limit on `o`. The required
  // space before the keyword also rules out "endobj".
  for (std::size_t o = text::find(f, "obj"); o != std::string_view::npos; o = text::find(f, "obj", o + 1)) {
    // Walk back over "N G " before `obj`.
    if (o < 4 || f[o - 1] != ' ') continue;
    // For "12 0 obj" at file offset 100, `o` is 105, the generation spans 103 to 104, the number
    // spans 100 to 102, and `p` ends at 100, the offset used for loading.
    std::size_t i = o - 1;
    std::size_t ge = i;
    while (i > 0 && text::is_ascii_digit(static_cast<unsigned char>(f[i - 1]))) --i;
    if (i == ge) continue;
    const auto gen = text::parse_u32(f.substr(i, ge - i));
    if (!gen || i == 0 || f[i - 1] != ' ') continue;
    std::size_t ne = i - 1;
    std::size_t p = ne;
    while (p > 0 && text::is_ascii_digit(static_cast<unsigned char>(f[p - 1]))) --p;
    if (p == ne) continue;
    // The number must open the file or follow a line break or space, so digits at the tail of
    // another token do not count.
    if (!(p == 0 || f[p - 1] == '\n' || f[p - 1] == '\r' || f[p - 1] == ' ')) continue;
    const auto num = text::parse_u32(f.substr(p, ne - p));
    if (!num) continue;
    // The window may reach into the next object and give a false hit; the type check after loading
    // sorts those out.
    const std::string_view window = f.substr(o, std::min(kObjectStreamSweepWindow, f.size() - o));
    bool objstm = false;
    for (std::size_t t = window.find("/Type"); t != std::string_view::npos; t = window.find("/Type", t + 1)) {
      std::size_t k = t + 5;
      while (k < window.size() && (window[k] == '\t' || window[k] == '\n' || window[k] == '\r' || window[k] == ' ')) ++k;
      if (window.substr(k, 7) == "/ObjStm") {
        objstm = true;
        break;
      }
    }
    if (objstm) candidates.emplace_back(*num, p);
  }
  std::uint64_t streams = 0, cached = 0;
  for (const auto& [N, p] : candidates) {
    auto loaded = load_uncompressed_object(doc, N, 0, p, false);
    if (!loaded.ok() || !internal::has_type(*loaded, "ObjStm")) continue;
    ++streams;
    // As in load_compressed_object: a stream that parses as stored was not
    // encrypted; otherwise it is decrypted with the key of (N, 0).
    auto parsed = parse_object_stream(*loaded, nullptr, 0, &doc.damage());
    if (const std::shared_ptr<const EncryptionState> enc = encryption_state(doc);
        !parsed.ok() && enc && !enc->streams_in_clear) {
      const std::uint32_t number = N;
      const Decryptor dec = [&enc, number](std::string_view raw) { return decrypt_object_bytes(*enc, raw, number, 0); };
      parsed = parse_object_stream(*loaded, &dec, N, &doc.damage());
    }
    if (!parsed.ok()) {
      internal::log_with_error(LogLevel::kWarn, target::kRoot, "skipping malformed object stream during recovery",
                               {{"operation", std::string("recover_object_stream")},
                                {"stream_object_id", std::uint64_t{N}}},
                               parsed.error());
      continue;
    }
    report_once(doc, N, *parsed);
    auto objects = std::make_shared<const ObjectMap>(std::move(parsed->objects));
    // The cache gets a copy of the pointer, so `objects` is still valid for the fill below.
    insert_objstm(doc, N, objects);
    cached += state(doc).object_cache.fill(*objects);
  }
  NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument,
            fmt::format("Object-stream recovery sweep: {} candidate positions, {} ObjStms, {} objects cached",
                        candidates.size(), streams, cached));
  state(doc).repair.mark_object_streams_swept();
}

}  // namespace vostrel::pdf
