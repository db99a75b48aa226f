/*
 * Turns an object number and generation into a value: from the cache first, then by the xref
 * table, then by a scan of the file for headers, and failing these as Null. An uncompressed object
 * is cut out of the file bytes, parsed, has its strings decrypted and is then cached, so a later
 * load gets the finished value. Parsing can call back into load_object for a referenced /Length,
 * so a per-thread stack of running loads stops cycles and deep nesting. A wrong table offset gets
 * one second try at a place found by searching, and the correction goes into the document's damage
 * record.
 */
#include <fmt/format.h>

#include <algorithm>

#include "pdf_engine/narrow.h"
#include "pdf_engine/byte_text.h"
#include "document/internal.h"
#include "pdf_engine/parser.h"
#include "xref/keyword_index.h"

namespace vostrel::pdf {

using internal::state;

// ---- object cache ----

namespace {
// A rough weight for the cache budget, not the exact memory used. With allowance to spare, an
// array of two integers counts 64 + 32 + 32 = 128. The walk does not follow references, which
// count the default 32.
std::uint64_t estimate(const PdfObject& o, int allowance) {
  // At the depth limit a whole subtree counts a flat 64, which bounds the recursion but makes
  // deeply nested values look smaller than they are.
  if (allowance == 0) return 64;
  switch (o.kind()) {
    case ObjectKind::kString: return o.as_string()->size() + 32;
    case ObjectKind::kName: return o.as_name()->size() + 32;
    case ObjectKind::kArray: {
      std::uint64_t s = 64;
      for (const auto& e : *o.as_array()) s += estimate(e, allowance - 1);
      return s;
    }
    case ObjectKind::kDictionary:
    case ObjectKind::kStream: {
      std::uint64_t s = 64;
      if (const auto* st = o.as_stream()) s += st->data.size();
      for (const auto& [k, v] : *o.dict_view()) s += k.size() + 32 + estimate(v, allowance - 1);
      return s;
    }
    default: return 32;
  }
}
}  // namespace

std::uint64_t estimate_object_size(const PdfObject& obj) { return estimate(obj, kObjectSizeEstimateDepth); }

void ObjectCache::insert(ObjectRef key, PdfObject obj) {
  PoisonGuard lock = lock_or_recover(mu_);
  insert_locked(key, std::move(obj));
}

// Adds a batch under a single lock, with each object filed under generation 0.
std::uint64_t ObjectCache::fill(const ObjectMap& objects) {
  PoisonGuard lock = lock_or_recover(mu_);
  std::uint64_t stored = 0;
  for (const auto& [m, v] : objects) {
    // A cached Null counts as absent here: load_object stores one for an object it could not find,
    // and a value that turns up later must be able to replace it. Other cached values are kept.
    if (auto it = entries_.find({m, 0}); it != entries_.end() && !it->second.obj.is_null()) continue;
    insert_locked({m, 0}, v);
    ++stored;
  }
  return stored;
}

// The caller holds mu_. Keeps two things in step: used_ is the sum of the sizes of the stored
// entries, and queue_ holds their keys with the oldest insertion first. Reading an entry does not
// move it, so eviction goes by age of insertion and not by last use.
void ObjectCache::insert_locked(ObjectRef key, PdfObject obj) {
  const std::uint64_t s = estimate_object_size(obj);
  // An object larger than the whole budget could not fit even in an empty cache, so it is turned
  // away before anything is evicted for it.
  if (s > budget_) return;
  auto existing = entries_.find(key);
  // The old value's size comes off first, so that a replacement is charged only for the
  // difference. With a budget of 1000, 900 used and an entry growing from 300 to 350, the test
  // below sees 600 + 350 = 950 and evicts nothing. The min keeps the unsigned total from wrapping
  // below zero.
  if (existing != entries_.end()) used_ -= std::min(used_, existing->second.size);
  bool requeued = false;
  while (used_ + s > budget_ && !queue_.empty()) {
    const ObjectRef oldest = queue_.front();
    queue_.pop_front();
    if (oldest == key) {
      // The key being replaced must not evict itself, since its size is already off the total and
      // its entry is reused below. It moves to the back once, and eviction goes on with the next
      // oldest key.
      if (!requeued) {
        queue_.push_back(oldest);
        requeued = true;
        continue;
      }
      // Meeting the key a second time means the other queued keys are gone. It goes back into the
      // queue because the replacement below adds no queue slot of its own.
      queue_.push_front(oldest);
      break;
    }
    auto it = entries_.find(oldest);
    if (it != entries_.end()) {
      used_ -= std::min(used_, it->second.size);
      entries_.erase(it);
    }
  }
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    // Replaced in place without another push_back; a second slot for the same key would let the
    // older one evict the new value too early.
    it->second = Entry{std::move(obj), s};
  } else {
    entries_.emplace(key, Entry{std::move(obj), s});
    queue_.push_back(key);
  }
  used_ += s;
}

// Hands out a copy made under the lock, so the caller's value stays good if another thread evicts
// or replaces the entry.
std::optional<PdfObject> ObjectCache::get(ObjectRef key) const {
  PoisonGuard lock = lock_or_recover(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second.obj;
}

bool ObjectCache::contains(ObjectRef key) const {
  PoisonGuard lock = lock_or_recover(mu_);
  return entries_.count(key) != 0;
}

void ObjectCache::clear() {
  PoisonGuard lock = lock_or_recover(mu_);
  queue_.clear();
  entries_.clear();
  used_ = 0;
}

std::vector<std::uint32_t> ObjectCache::object_numbers() const {
  PoisonGuard lock = lock_or_recover(mu_);
  std::vector<std::uint32_t> out;
  out.reserve(entries_.size());
  // A number cached under two generations appears twice in the result.
  for (const auto& [k, v] : entries_) out.push_back(k.id);
  return out;
}

namespace {
void cache_insert(PdfDocument& doc, ObjectRef r, PdfObject o) { state(doc).object_cache.insert(r, std::move(o)); }

std::optional<PdfObject> cache_get(PdfDocument& doc, ObjectRef r) { return state(doc).object_cache.get(r); }

// ---- per-thread load state (document.h, load_object, says why) ----

struct InProgress {
  // Part of the key because object numbers mean something only within one document: loading 5 0 of
  // one file while 5 0 of another is being read is no cycle.
  const PdfDocument* doc;
  ObjectRef ref;
};
// Kept per thread, so two threads loading the same object at once do not look like a cycle to each
// other. The depth counts loads of all documents on the thread, as they share one call stack.
struct LoadState {
  std::uint32_t depth = 0;
  std::vector<InProgress> in_progress;
};
thread_local LoadState t_load;

bool in_progress(const PdfDocument& doc, ObjectRef r) {
  for (const auto& p : t_load.in_progress)
    if (p.doc == &doc && p.ref == r) return true;
  return false;
}

// Marks an object as being loaded for as long as the guard lives, on error returns too. Guards are
// locals that end in reverse order of creation, which is why the destructor can pop the last
// element without looking at it. Copying is barred because a copy would pop twice.
class GuardedLoad {
 public:
  GuardedLoad(const PdfDocument& doc, ObjectRef r) {
    t_load.in_progress.push_back({&doc, r});
    ++t_load.depth;
  }
  ~GuardedLoad() {
    --t_load.depth;
    t_load.in_progress.pop_back();
  }
  GuardedLoad(const GuardedLoad&) = delete;
  GuardedLoad& operator=(const GuardedLoad&) = delete;
};

// [start, end) of the line at `pos` (up to and including LF), capped.
std::size_t line_end(std::string_view f, std::size_t pos, std::uint64_t cap) {
  // A cap of 0 means no cap. A line longer than the cap is split, and the next call goes on from
  // the split as if a new line began there. `pos` must not lie past the end of `f`, or the length
  // given to memchr would wrap.
  const std::size_t limit = cap == 0 ? f.size() : std::min<std::uint64_t>(f.size(), pos + cap);
  const void* p = std::memchr(f.data() + pos, '\n', limit - pos);
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - f.data()) + 1 : limit;
}

// Looks at the character before `obj`, so that the tail of `endobj` does not count as a header
// keyword while `0 obj` does.
bool has_obj_keyword(std::string_view t) {
  for (std::size_t p = t.find("obj"); p != std::string_view::npos; p = t.find("obj", p + 1)) {
    if (p == 0) return true;
    const unsigned char c = static_cast<unsigned char>(t[p - 1]);
    if (text::is_ascii_digit(c) || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') return true;
  }
  return false;
}

// `offset` is that of the object's header.
void record_lost(PdfDocument& doc, std::string message, ObjectRef object, std::uint64_t offset) {
  // Logged before the damage record below moves the text away.
  NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, message);
  doc.damage().record(Damage(DamageKind::kObjectLost, DamageSeverity::kLost)
                          .at_offset(offset)
                          .on_object(object)
                          .because(std::move(message)));
}

// The table's offset `said` was wrong and the object was read where it is:
// a repair that lost nothing.
void record_moved(PdfDocument& doc, std::uint32_t n, std::uint16_t g, std::uint64_t said, std::uint64_t found) {
  doc.damage().record(Damage(DamageKind::kXrefOffsetCorrected, DamageSeverity::kRepaired)
                          .at_offset(said)
                          .on_object(ObjectRef{n, g})
                          .because(fmt::format("object read at offset {}", found)));
}

// An object the table lists that could not be read is lost to its users,
// whatever they do with the error.
PdfResult<PdfObject> noted_load(PdfDocument& doc, ObjectRef ref, PdfResult<PdfObject> loaded) {
  // The result passes through unchanged; only a failure leaves a trace, so callers that ignore the
  // error still leave a mark in the document's damage.
  if (!loaded.ok()) {
    doc.damage().record(Damage(DamageKind::kObjectLost, DamageSeverity::kLost)
                            .at_offset(loaded.error().offset())
                            .on_object(ref)
                            .because(loaded.error().message()));
  }
  return loaded;
}

// Despite the name it looks on both sides of o: up to kHeaderSearchBefore bytes back and
// kHeaderSearchAfter bytes ahead, measured to the start of the header.
PdfResult<std::uint64_t> backward_search(std::string_view f, std::uint64_t o, std::uint32_t n, std::uint16_t g) {
  if (o == 0) return PdfError::parse_error(0, "Cannot search backwards from offset 0");
  const std::uint64_t b = std::min<std::uint64_t>(o, kHeaderSearchBefore);
  const std::uint64_t s = o - b;
  if (s >= f.size()) return PdfError::parse_error(o, "Could not read backwards search region");
  // As far past o as before it, so a header that starts up to
  // kHeaderSearchAfter bytes after o lies wholly inside.
  const std::string_view window = f.substr(s, std::min<std::uint64_t>(b + kHeaderSearchBefore, f.size() - s));
  // Tried in this order, and the first spelling with a match in range wins, even when a later one
  // has a match closer to o. The plain single-space form therefore has priority.
  const std::string patterns[] = {fmt::format("{} {} obj", n, g), fmt::format("{}  {} obj", n, g),
                                  fmt::format("{}\t{} obj", n, g), fmt::format("{} {}\tobj", n, g)};
  for (std::size_t pi = 0; pi < std::size(patterns); ++pi) {
    const std::string& pat = patterns[pi];
    std::optional<std::uint64_t> best;
    std::int64_t best_d = 0;
    for (std::size_t p = window.find(pat); p != std::string_view::npos; p = window.find(pat, p + 1)) {
      const std::int64_t d = static_cast<std::int64_t>(s + p) - static_cast<std::int64_t>(o);
      if (d < -static_cast<std::int64_t>(kHeaderSearchBefore) || d > kHeaderSearchAfter) continue;
      // The nearest match is kept: for o = 1000 with headers at 990 and 1004, both in range, the
      // distances are -10 and 4 and 1004 wins. On a tie the earlier one stays, because the
      // comparison is strict.
      if (!best || std::llabs(d) < std::llabs(best_d)) {
        best = s + p;
        best_d = d;
      }
    }
    if (best) {
      if (pi == 0) {
        NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
                  fmt::format("Found header '{}' at offset {} (distance {} from {})", pat, *best, best_d, o));
      } else {
        NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
                  fmt::format("Found header '{}' at offset {} (distance {}, pattern match)", pat, *best, best_d));
      }
      return *best;
    }
  }
  return PdfError::parse_error(o, fmt::format("Could not find object header '{}' within {} bytes before offset",
                                              patterns[0], b));
}

// Loads a referenced /Length through the document; the load guards stop a
// length that names its own stream or loops through others.
class DocumentLengths final : public LengthResolver {
 public:
  explicit DocumentLengths(PdfDocument& doc) : doc_(doc) {}
  std::optional<std::int64_t> length(ObjectRef ref) const override {
    auto loaded = load_object(doc_, ref);
    // A length that fails to load or is not an integer is reported as unknown and not as an error,
    // which leaves the decision to the parser.
    if (!loaded.ok()) return std::nullopt;
    if (const std::int64_t* i = loaded->as_integer()) return *i;
    return std::nullopt;
  }

 private:
  PdfDocument& doc_;
};

const char* failure_name(ParseKind k) {
  switch (k) {
    case ParseKind::kEof: return "Unexpected EOF";
    case ParseKind::kTag: return "Expected tag not found";
    default: return "Parse error";
  }
}

}  // namespace

void internal::log_with_error(LogLevel level, std::string_view tgt, std::string message, std::vector<LogField> fields,
                              const PdfError& e) {
  // Checked before the error fields are appended, so a disabled level costs no formatting here.
  if (!log_enabled(level, tgt)) return;
  append_error_fields(fields, e);
  log_write_fields(level, tgt, std::move(message), std::move(fields));
}

// Reads the object whose header should be at `o`. `retried` is set on the calls made here at a
// corrected offset and switches off the searches, so there is at most one such second try and the
// recursion ends. A bad header gives an error, but a body that does not parse gives Null and
// success.
PdfResult<PdfObject> load_uncompressed_object(PdfDocument& doc, std::uint32_t n, std::uint16_t g,
                                              std::uint64_t o, bool retried) {
  const std::string_view f = doc.file_bytes();
  if (o >= f.size()) {
    // An offset past the end is as wrong as one beside the header: when the
    // file holds the object, other readers take it from where it is.
    if (!retried) {
      auto scanned = scan_object_offset(doc, n, g);
      if (scanned.ok() && *scanned < f.size()) {
        NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
                      fmt::format("Object {} {} found at offset {} by file scan (xref said {}, past the end)", n, g,
                                  *scanned, o));
        record_moved(doc, n, g, o, *scanned);
        return load_uncompressed_object(doc, n, g, *scanned, true);
      }
    }
    record_lost(doc, fmt::format("Unexpected EOF while reading object {} header", n),
                ObjectRef{n, g}, o);
    return PdfError::unexpected_eof();
  }
  const std::size_t first_start = o;
  std::size_t first_end = line_end(f, first_start, kMaxHeaderLine);
  // The header is examined as raw bytes: invalid UTF-8 never counts as white
  // space or as a digit, so splitting the raw bytes finds the same parts as
  // splitting the replaced text. A single-line header is not copied.
  std::string joined;
  std::string_view header = f.substr(first_start, first_end - first_start);
  std::size_t header_end = first_end;
  int lines = 1;
  while (!has_obj_keyword(header) && lines < kMaxHeaderLines && header_end < f.size()) {
    const std::size_t e = line_end(f, header_end, kMaxHeaderLine);
    // Copied only when a second line is needed. From then on `joined` is not empty and already
    // holds the earlier lines. A header spread over three lines as `5`, `0` and `obj` thus still
    // splits into three parts.
    if (joined.empty()) joined.assign(header);
    joined += ' ';
    joined.append(f.substr(header_end, e - header_end));
    // Set again after each append, because growing the string can move its buffer and leave the
    // old view dangling.
    header = joined;
    header_end = e;
    ++lines;
  }
  // Parts up to the first one beginning with `obj`; the rest is not needed.
  std::vector<std::string_view> parts;
  std::size_t obj_index = std::string_view::npos;
  for (std::size_t i = 0; i < header.size() && obj_index == std::string_view::npos;) {
    std::size_t l;
    while (i < header.size() && (l = text::unicode_ws_len(header, i)) > 0) i += l;
    if (i >= header.size()) break;
    const std::size_t start = i;
    while (i < header.size() && text::unicode_ws_len(header, i) == 0) ++i;
    parts.push_back(header.substr(start, i - start));
    // Only the start of the part is compared, so `obj<</A` in `5 0 obj<</A 1>>` counts. What
    // follows `obj` is taken from the file bytes further down.
    if (parts.back().substr(0, 3) == "obj") obj_index = parts.size() - 1;
  }
  // Two parts must stand before `obj`. If the table points two bytes into `5 0 obj`, only `0 obj`
  // is left, with index 1, and the search below finds the real header at distance -2.
  if (obj_index == std::string_view::npos || obj_index < 2) {
    if (!retried) {
      NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
                fmt::format("No object header at offset {}, searching backwards for object {} {} obj", o, n, g));
      auto q = backward_search(f, o, n, g);
      if (q.ok()) {
        NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, fmt::format("Found object header at offset {} (xref said {})", *q, o));
        record_moved(doc, n, g, o, *q);
        return load_uncompressed_object(doc, n, g, *q, true);
      }
      // An offset far off the header (entries swapped or shifted) is past
      // the nearby search; the file scan knows every header.
      auto scanned = scan_object_offset(doc, n, g);
      // A scan that gives the same offset again has nothing new to offer, since reading there has
      // just failed.
      if (scanned.ok() && *scanned != o) {
        NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
                  fmt::format("Object {} {} found at offset {} by file scan (xref said {})", n, g, *scanned, o));
        record_moved(doc, n, g, o, *scanned);
        return load_uncompressed_object(doc, n, g, *scanned, true);
      }
    }
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, "PDF object recovery failed",
              {{"operation", std::string("load_uncompressed_object")},
               {"error_code", std::string("malformed_object_header")},
               {"error_offset", o},
               {"object_id", std::uint64_t{n}},
               {"generation", std::uint64_t{g}}});
    return PdfError::parse_error(o, "Expected object header, found: " + lossy_utf8(text::trim_unicode_ws(header)));
  }
  // Always the first two parts of the header, even if more stand before `obj`. For `xx 5 0 obj`
  // the number fails here and the scan gets its chance.
  const auto hn = text::parse_u32(parts[0]);
  const auto hg = text::parse_u16(parts[1]);
  if ((!hn || !hg) && !retried) {
    auto scanned = scan_object_offset(doc, n, g);
    if (scanned.ok() && *scanned != o) {
      record_moved(doc, n, g, o, *scanned);
      NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, "retrying PDF object load at scan-reported offset",
                {{"operation", std::string("load_uncompressed_object")},
                 {"error_code", std::string("invalid_object_header_number")},
                 {"error_offset", o},
                 {"recovered_offset", *scanned},
                 {"object_id", std::uint64_t{n}},
                 {"generation", std::uint64_t{g}}});
      return load_uncompressed_object(doc, n, g, *scanned, true);
    }
  }
  if (!hn) return PdfError::parse_error(o, "Invalid object number in header: " + lossy_utf8(parts[0]));
  if (!hg) return PdfError::parse_error(o, "Invalid generation number in header: " + lossy_utf8(parts[1]));
  if (*hn != n || *hg != g) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
              fmt::format("Object reference mismatch at offset {}: expected {} {} obj, found {} {} obj", o, n, g, *hn,
                          *hg));
    // A wrong offset (entries swapped or shifted) would hand out another
    // object under this number, a content stream as a page say; the object
    // that names itself so elsewhere is the one meant. Without one the
    // header is taken to be the wrong part.
    if (!retried) {
      auto scanned = scan_object_offset(doc, n, g);
      if (scanned.ok() && *scanned != o) {
        NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
                  fmt::format("Object {} {} found at offset {} by file scan (xref said {})", n, g, *scanned, o));
        record_moved(doc, n, g, o, *scanned);
        return load_uncompressed_object(doc, n, g, *scanned, true);
      }
    }
  }
  // The body is one contiguous range of the file: the rest of the first
  // header line after `obj` (when the header is that one line), then whole
  // lines up to the first one holding `endobj`.
  std::size_t body_start = header_end;
  // With a header over several lines the body starts on the line after it. On a single line, `5 0
  // obj <</A 1>>` at offset 100 has `obj` at index 4 and the value at index 8, so the body starts
  // at 108.
  if (lines == 1) {
    const std::string_view line = f.substr(first_start, first_end - first_start);
    const std::size_t k = line.find("obj");
    if (k != std::string_view::npos) {
      std::size_t p = k + 3;
      while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '\r')) ++p;
      if (p < line.size() && line[p] != '\n') {
        NURVI_PDF_LOG(LogLevel::kTrace, target::kDocument,
                  fmt::format("Object {} has content after 'obj' on header line ({} bytes)", n, line.size() - p));
        body_start = first_start + p;
      }
    }
  }
  // Where the line-by-line reading would stop, found with the keyword index:
  // at the line holding the next `endobj`, at the first line starting past
  // the size limit, or at the end of the file.
  const internal::KeywordIndex& index = state(doc).repair.keywords(f);
  std::size_t body_end = f.size();
  // No endobj up to the end of the file: a cut object when its body does
  // not parse (a file of CR line ends or a lost keyword reads whole).
  bool cut_short = false;
  // The search starts behind the header lines, so an `endobj` on the header line itself does not
  // end the body.
  const std::size_t e = index.next_endobj(header_end);
  std::size_t e_line = std::string_view::npos;
  if (e != std::string_view::npos) {
    // Steps back to the start of the line with the `endobj`, since the size limit is tested at
    // line starts; without a line end in between, that is the first line after the header.
    const void* lf = e > header_end ? memrchr(f.data() + header_end, '\n', e - header_end) : nullptr;
    e_line = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - f.data()) + 1 : header_end;
  }
  // The first line start L with L - body_start > limit.
  const std::size_t threshold = body_start + kMaxObjectBody + 1;
  std::size_t cut = std::string_view::npos;
  if (header_end >= threshold) {
    cut = header_end;
  } else if (threshold - 1 < f.size()) {
    // The search starts one byte early because a line end at threshold - 1 puts the next line
    // start right on the threshold. With body_start 100 and a limit of 50, the threshold is 151
    // and a line end at 150 gives a cut at 151.
    const void* lf = std::memchr(f.data() + threshold - 1, '\n', f.size() - (threshold - 1));
    if (lf) cut = static_cast<std::size_t>(static_cast<const char*>(lf) - f.data()) + 1;
    // A line end as the last byte of the file starts no further line, so there is nothing to cut
    // off.
    if (cut >= f.size()) cut = std::string_view::npos;
  }
  // The keyword wins if its line starts before the cut, even when that line then runs past the
  // limit. The body stops at the keyword and not at the start of its line, so a value sharing the
  // line is kept.
  if (e != std::string_view::npos && (cut == std::string_view::npos || e_line < cut)) {
    body_end = e;
  } else if (cut != std::string_view::npos) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
              fmt::format("Object {} exceeded maximum byte limit ({} bytes), truncating", n, kMaxObjectBody));
    doc.damage().record(Damage(DamageKind::kLimitReached, DamageSeverity::kLost)
                            .on_object(ObjectRef{n, g})
                            .at_offset(o)
                            .under_limit("max_object_bytes")
                            .because(fmt::format("object read up to its first {} bytes", kMaxObjectBody)));
    body_end = cut;
  } else {
    body_end = f.size();
    cut_short = true;
  }
  const std::string_view body = f.substr(body_start, body_end - body_start);
  NURVI_PDF_LOG(LogLevel::kTrace, target::kDocument, fmt::format("About to parse object {} gen {} ({} bytes)", n, g, body.size()));
  // Stays Null if the parse fails. That Null is cached and returned as a success, so the loss is
  // recorded on the first load and later loads take the placeholder from the cache.
  PdfObject obj;
  const DocumentLengths lengths(doc);
  // The parser can come back into load_object through `lengths`, so the caller must already hold a
  // GuardedLoad for this object.
  auto parsed = parse_object(body, ParseContext{&doc.damage(), f, &index, &lengths});
  if (auto* p = std::get_if<0>(&parsed)) {
    obj = std::move(p->value);
  } else if (cut_short) {
    record_lost(doc,
                fmt::format("Unexpected EOF while reading object {} (no endobj found after {} bytes)", n,
                            body_end - body_start),
                ObjectRef{n, g}, o);
  } else {
    record_lost(
        doc,
        fmt::format(
            "Object {} at offset {} is corrupted ({}), using Null placeholder. This may result in "
            "missing content from the PDF.",
            n, o, failure_name(std::get<1>(parsed).kind)),
        ObjectRef{n, g}, o);
  }
  // The strings of the encryption dictionary are not themselves encrypted, as they are needed to
  // derive the key; running them through decryption would ruin them. Elsewhere the key uses the
  // requested n and g, even when the header named others.
  if (state(doc).security.encrypt_dictionary() != ObjectRef{n, g}) {
    const std::shared_ptr<const EncryptionState> state = encryption_state(doc);
    if (state && state->has_file_key() && !state->strings_in_clear)
      internal::decrypt_object_strings(*state, obj, n, g);
  }
  // Stored after decryption, so a cache hit needs no further work and must not be decrypted again.
  cache_insert(doc, {n, g}, obj);
  return obj;
}

namespace {

// The start of each line that begins with "n G obj", by object number.
internal::ObjectOffsets find_object_headers(std::string_view f) {
  internal::ObjectOffsets map;
  std::size_t p = 0;
  while (p < f.size()) {
    const std::size_t start = p;
    // Next candidate start: the byte after the next CR or LF.
    auto advance = [&]() {
      // Starts from the line start and not from where the digits ended. Stopping at CR as well as
      // LF covers files with either line end; in a CR LF pair the LF is then tried as a line
      // start, is no digit and is passed over.
      std::size_t q = start;
      while (q < f.size() && f[q] != '\n' && f[q] != '\r') ++q;
      p = q + 1;
    };
    if (!text::is_ascii_digit(static_cast<unsigned char>(f[start]))) {
      advance();
      continue;
    }
    std::size_t i = start;
    std::uint64_t num = 0;
    bool fits = true;
    while (i < f.size() && text::is_ascii_digit(static_cast<unsigned char>(f[i]))) {
      num = num * 10 + static_cast<std::uint64_t>(f[i] - '0');
      // Held at one above the 32-bit maximum, so a long run of digits cannot wrap the 64-bit value
      // round to a small number that looks valid.
      if (num > UINT32_MAX) fits = false, num = UINT32_MAX + std::uint64_t{1};
      ++i;
    }
    // Digits up to the very end of the file leave no room for `obj`, and the tests below would
    // read past the end.
    if (i >= f.size()) break;
    bool ok = fits && f[i] == ' ';
    if (ok) {
      ++i;
      while (i < f.size() && text::is_ascii_digit(static_cast<unsigned char>(f[i]))) ++i;
      ok = i < f.size() && f[i] == ' ' && f.substr(i + 1, 3) == "obj";
      if (ok) {
        const std::size_t after = i + 4;
        // `obj` must be followed by white space, `<` or the end of the file, so a text line such
        // as `5 0 objects` is not taken for a header.
        ok = after >= f.size() || f[after] == '\t' || f[after] == '\n' || f[after] == '\r' || f[after] == ' ' ||
             f[after] == '<';
      }
    }
    if (const auto number = checked_narrow<std::uint32_t>(num); ok && number) map.emplace(*number, start);
    advance();
  }
  return map;
}

}  // namespace

PdfResult<std::uint64_t> scan_object_offset(PdfDocument& doc, std::uint32_t n, std::uint16_t g) {
  // The scan is passed as a function, so the pass over the whole file and its log lines happen
  // only if the repair state calls it.
  const internal::ObjectOffsets& offsets = state(doc).repair.object_offsets([&] {
    NURVI_PDF_LOG(LogLevel::kInfo, target::kDocument,
                  fmt::format("Building object offset map from file scan (triggered by object {} {})", n, g));
    internal::ObjectOffsets map = find_object_headers(doc.file_bytes());
    NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument, fmt::format("File scan found {} objects", map.size()));
    return map;
  });
  // The map is keyed by number alone, and g serves only the log and the error.
  // load_uncompressed_object compares the generation once it reads the header.
  const auto it = offsets.find(n);
  if (it == offsets.end()) return PdfError::object_not_found({n, g});
  return it->second;
}
PdfResult<PdfObject> load_object(PdfDocument& doc, std::uint32_t n, std::uint16_t g) {
  NURVI_PDF_LOG(LogLevel::kTrace, target::kDocument, "loading object",
            {{"object_id", std::uint64_t{n}}, {"generation", std::uint64_t{g}}});
  const ObjectRef ref{n, g};
  // Depth and cycle are tested before the cache, so at the limit even a cached object is refused.
  if (t_load.depth >= kMaxLoadDepth) {
    NURVI_PDF_LOG(LogLevel::kError, target::kDocument,
              fmt::format("Recursion depth limit exceeded ({}) while loading object {} gen {}", kMaxLoadDepth, n, g));
    return PdfError::recursion_limit_exceeded(kMaxLoadDepth);
  }
  if (in_progress(doc, ref)) {
    NURVI_PDF_LOG(LogLevel::kError, target::kDocument,
              fmt::format("Circular reference detected for object {} gen {} (depth: {})", n, g, t_load.depth));
    return PdfError::circular_reference(ref);
  }
  // The optional holds the caller's own copy, so moving out of it leaves the cache entry as it is.
  if (auto cached = cache_get(doc, ref)) return std::move(*cached);
  const XrefEntry* entry = doc.xref().find(n);
  if (!entry) {
    // The sample of object numbers is put together only when trace is on, as this branch can run
    // for many references in a damaged file.
    if (log_enabled(LogLevel::kTrace, target::kDocument)) {
      std::string sample = "[";
      std::size_t k = 0;
      for (const auto& [num, e] : doc.xref().entries) {
        if (k == 20) break;
        if (k++) sample += ", ";
        sample += std::to_string(num);
      }
      sample += "]";
      log_write(LogLevel::kTrace, target::kDocument,
                fmt::format("Object {} not in xref table. Total entries: {}. First 20 objects: {}", n,
                            doc.xref().entries.size(), sample));
    }
    auto off = scan_object_offset(doc, n, g);
    if (off.ok()) {
      NURVI_PDF_LOG(LogLevel::kTrace, target::kDocument,
                fmt::format("Successfully found object {} via file scan at offset {}", n, *off));
      // Taken before the read, because a /Length inside the object may lead back to it. The guard
      // lives until the return value is ready.
      GuardedLoad guard(doc, ref);
      return load_uncompressed_object(doc, n, g, *off, false);
    }
    NURVI_PDF_LOG(LogLevel::kTrace, target::kDocument,
              fmt::format("Object {} gen {} not found (xref + file scan failed), treating as Null per \u00a77.3.10", n, g));
    // A reference to an undefined object is legal and means Null, so in a file with a sound table
    // it is no damage. With a rebuilt table the entry may have been missed, and the Null is
    // recorded as a possible loss.
    if (doc.xref_reconstructed()) {
      std::string msg = fmt::format(
          "Object {} {} referenced but absent from the reconstructed xref table (not found by header scan or "
          "object-stream recovery); treating as Null per \u00a77.3.10, but this document's xref was reconstructed "
          "and content may be missing as a result",
          n, g);
      NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, msg);
      doc.damage().record(Damage(DamageKind::kObjectLost, DamageSeverity::kLost)
                              .on_object(ref)
                              .because(std::move(msg)));
    }
    // Caching the Null spares later references the lookup and the scan; ObjectCache::fill may
    // still put a real value in its place.
    cache_insert(doc, ref, PdfObject::null());
    return PdfObject::null();
  }
  // A copy, so no pointer into the table is held while other objects load.
  const XrefEntry e = *entry;
  NURVI_PDF_LOG(LogLevel::kTrace, target::kDocument,
            fmt::format("  \u2192 Found in xref: type={}, offset={}, gen={}, in_use={}", entry_type_name(e.entry_type),
                        e.offset, e.generation, e.in_use));
  // For a compressed entry the offset field holds the number of the object stream and the
  // generation field the index inside it, as the trace line shows; neither is a file position.
  if (e.in_use) {
    GuardedLoad guard(doc, ref);
    switch (e.entry_type) {
      case XrefEntryType::kCompressed:
        NURVI_PDF_LOG(LogLevel::kTrace, target::kDocument,
                  fmt::format("  \u2192 Compressed object in stream {}, index {}", e.offset, e.generation));
        // The stream number is the entry's field 2 cut to 32 bits, as it
        // always was; a wider value wraps here by intent.
        return noted_load(doc, ref,
                          load_compressed_object(doc, n, g, low_bits<std::uint32_t>(e.offset)));
      case XrefEntryType::kFree:
        NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
                  fmt::format("Object {} has type Free despite in_use=true, treating as Null", n));
        cache_insert(doc, ref, PdfObject::null());
        return PdfObject::null();
      case XrefEntryType::kUncompressed:
        NURVI_PDF_LOG(LogLevel::kTrace, target::kDocument, fmt::format("  \u2192 Uncompressed object at offset {}", e.offset));
        return noted_load(doc, ref, load_uncompressed_object(doc, n, g, e.offset, false));
    }
  }
  NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument,
            fmt::format("Object {} is marked as free (not in use). This may be due to a corrupted xref table.", n));
  // A free mark is not believed outright. The file scan is tried first, then the object streams,
  // and only when both find nothing is the object Null.
  auto off = scan_object_offset(doc, n, g);
  if (off.ok()) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
              fmt::format("Object {} marked free in xref but found in file scan at offset {}; recovering", n, *off));
    GuardedLoad guard(doc, ref);
    // The offset comes from the scan itself, but `retried` stays false. If the header there
    // disagrees, the scan names the same offset again and the `!= o` tests keep it from being read
    // a second time.
    auto loaded = load_uncompressed_object(doc, n, g, *off, false);
    if (loaded.ok()) {
      doc.damage().record(Damage(DamageKind::kObjectRecovered, DamageSeverity::kRepaired)
                              .at_offset(*off)
                              .on_object(ref)
                              .because("marked free in the table, read where a scan of the file found it"));
    }
    // Returned even on failure: once the scan has found a header, the object streams are not
    // tried.
    return loaded;
  }
  recover_object_stream(doc);
  // The sweep hands over its finds through the cache. A Null there may be only the placeholder of
  // an earlier miss, so it does not count as recovered.
  if (auto cached = cache_get(doc, ref); cached && !cached->is_null()) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, fmt::format("Object {} recovered from object-stream sweep", n));
    doc.damage().record(Damage(DamageKind::kObjectRecovered, DamageSeverity::kRepaired)
                            .on_object(ref)
                            .because("marked free in the table, found by a sweep of the object streams"));
    return std::move(*cached);
  }
  NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
            fmt::format("Free object {} gen {}, treating as Null per \u00a77.3.10", n, g));
  cache_insert(doc, ref, PdfObject::null());
  return PdfObject::null();
}

// Resolves one level and does not fail: if the load does, the reference itself comes back. Callers
// must be ready to still hold a reference; resolve_object is the variant that passes the error on.
PdfObject resolve_indirect_reference(PdfDocument& doc, const PdfObject& value) {
  const ObjectRef* r = value.as_reference();
  if (!r) return value;
  auto loaded = load_object(doc, *r);
  if (loaded.ok()) return std::move(loaded).value();
  internal::log_with_error(LogLevel::kWarn, target::kDocument, "failed to resolve indirect reference",
                           {{"operation", std::string("resolve_indirect_reference")},
                            {"object_id", std::uint64_t{r->id}},
                            {"generation", std::uint64_t{r->generation}}},
                           loaded.error());
  return value;
}

PdfResult<PdfObject> resolve_object(PdfDocument& doc, const PdfObject& value) {
  if (const ObjectRef* r = value.as_reference()) return load_object(doc, *r);
  return value;
}

void internal::decrypt_object_strings(const EncryptionState& state, PdfObject& obj, std::uint32_t n, std::uint16_t g) {
  std::uint64_t failures = 0;
  // Iterative walk over the value tree; containers are cloned only when shared.
  std::vector<PdfObject*> stack{&obj};
  while (!stack.empty()) {
    PdfObject* o = stack.back();
    stack.pop_back();
    // Only string values are changed. Dictionary keys are not visited, and the data bytes of a
    // stream are left alone.
    if (std::string* s = o->mutable_string()) {
      auto r = decrypt_object_bytes(state, *s, n, g);
      if (r.ok()) {
        *s = std::move(r).value();
      } else {
        ++failures;
        NURVI_PDF_LOG(LogLevel::kTrace, target::kDocument, "string decryption failed: " + r.error().message(),
                  {{"object_id", std::uint64_t{n}}, {"generation", std::uint64_t{g}}});
      }
    } else if (PdfArray* a = o->mutable_array()) {
      // The container is made mutable, and so unshared, before pointers to its elements are taken.
      // They point into this object's own copy and stay valid, since nothing is added or removed
      // during the walk. The order of visits does not matter, because each string is decrypted on
      // its own.
      for (auto& e : a->mutable_items()) stack.push_back(&e);
    } else if (PdfDictionary* d = o->mutable_dict_view()) {
      for (auto& [k, v] : d->mutable_entries()) stack.push_back(&v);
    }
  }
  // The single failures are logged at trace level only; this one warning carries their count, so
  // an object full of bad strings does not flood the log.
  if (failures > 0) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, "string decryption failed; ciphertext left in place",
              {{"object_id", std::uint64_t{n}}, {"generation", std::uint64_t{g}}, {"count", failures}});
  }
}

}  // namespace vostrel::pdf
