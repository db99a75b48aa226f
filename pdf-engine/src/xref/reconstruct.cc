/*
 * Rebuilds a cross-reference table and trailer by scanning the raw bytes of a PDF. Each plausible
 * "N G obj" header becomes a table entry, later ones replacing earlier ones. The trailer is then
 * sought in order: the last trailer dictionary with /Root, a cross-reference stream's dictionary,
 * and finally a search of the found objects for a catalog, or for pages to build one over. Objects
 * made or unpacked on the way have no file offset and are returned as seeded objects. The keyword
 * index must be built before objects are read, because the parse context points to it.
 */
#include <fmt/format.h>

#include <algorithm>
#include <queue>

#include "pdf_engine/narrow.h"
#include "pdf_engine/byte_text.h"
#include "pdf_engine/document.h"
#include "pdf_engine/log.h"
#include "pdf_engine/parser.h"
#include "pdf_engine/xref.h"
#include "xref/keyword_index.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kTarget = target::kXrefReconstruction;

// Returns i itself when no digit starts there, which callers use as the "no match" test. Steps by
// encoded length, so multi-byte digits are crossed whole.
std::size_t digit_run_end(std::string_view f, std::size_t i) {
  std::size_t l;
  while ((l = text::unicode_digit_len(f, i)) > 0) i += l;
  return i;
}
std::size_t ws_run_end(std::string_view f, std::size_t i) {
  std::size_t l;
  while ((l = text::unicode_ws_len(f, i)) > 0) i += l;
  return i;
}

// Byte range of one header, end being just past "obj". g1 and g2 are views into the file, so it
// must outlive the match.
struct HeaderMatch {
  std::size_t start, end;
  std::string_view g1, g2;
};

// Leftmost-first, non-overlapping matches of (\d+)\s+(\d+)\s+obj with the
// Unicode digit and white-space classes, over raw bytes. The two classes are
// disjoint, so a match can only start at the first digit of a run.
template <class F>
void for_each_header_match(std::string_view f, F&& on_match) {
  const std::array<bool, 256>& starts = text::unicode_digit_starts();
  std::size_t i = 0;
  while (i < f.size()) {
    // A cheap filter on the first byte; the full test below is still needed, as a byte that can
    // start a digit may begin some other sequence.
    if (!starts[static_cast<unsigned char>(f[i])]) {
      ++i;
      continue;
    }
    if (text::unicode_digit_len(f, i) == 0) {
      ++i;
      continue;
    }
    const std::size_t s = i;
    const std::size_t d1e = digit_run_end(f, s);
    const std::size_t w1e = ws_run_end(f, d1e);
    if (w1e == d1e) {
      // Without white space after it, no part of this digit run can start a header, so the whole
      // run is skipped.
      i = d1e;
      continue;
    }
    const std::size_t d2s = w1e;
    const std::size_t d2e = digit_run_end(f, d2s);
    if (d2e == d2s) {
      i = d2s;
      continue;
    }
    const std::size_t w2e = ws_run_end(f, d2e);
    if (w2e == d2e || f.substr(w2e, 3) != "obj") {
      // Resumes at the second number, not after it, because it may be the first number of a real
      // header: in "1 2 0 obj" the try from 1 fails, and the next one matches "2 0 obj".
      i = d2s;
      continue;
    }
    on_match(HeaderMatch{s, w2e + 3, f.substr(s, d1e - s), f.substr(d2s, d2e - d2s)});
    i = w2e + 3;
  }
}

// Decides by the first byte after the header's white space whether an object can start there. This
// drops text that merely looks like a header, such as "3 0 objects", where the next byte is "e". n
// and g serve only the log.
bool validate_object_header(std::string_view f, const HeaderMatch& m, std::uint32_t n, std::uint16_t g) {
  std::size_t k = m.end;
  while (k < f.size() && (f[k] == 9 || f[k] == 10 || f[k] == 12 || f[k] == 13 || f[k] == 32)) ++k;
  // A header at the very end of the file is kept, although no object follows it.
  if (k >= f.size()) return true;
  const unsigned char c = static_cast<unsigned char>(f[k]);
  // First bytes of strings, numbers, names, arrays, dictionaries, and of false, null and true.
  static constexpr std::string_view kStarts = "(-/0123456789<[fnt";
  if (kStarts.find(static_cast<char>(c)) != std::string_view::npos) {
    NURVI_PDF_LOG(LogLevel::kTrace, kTarget, "validated object",
              {{"object_id", std::uint64_t{n}}, {"generation", std::uint64_t{g}}, {"offset", std::uint64_t{m.start}}});
    return true;
  }
  NURVI_PDF_LOG(LogLevel::kTrace, kTarget, "skipping false positive object header",
            {{"offset", std::uint64_t{m.start}},
             {"next_byte", fmt::format("0x{:02x} '{}'", c, (c >= '!' && c <= '~') ? static_cast<char>(c) : '?')}});
  return false;
}

// ---- catalog recovery ----

PdfResult<PdfObject> read_object_indexed(std::string_view file, std::uint64_t offset, const internal::KeywordIndex* index,
                                         const ParseContext& ctx);

// Gives one of the four types that recovery cares about, or an empty view. The view points into
// the object's own name, so it must not outlive the object.
std::string_view type_of(const PdfObject& o) {
  const PdfDictionary* d = o.dict_view();
  if (!d || d->empty()) return {};
  const PdfObject* t = d->get("Type");
  if (!t || !t->as_name()) return {};
  const std::string& n = *t->as_name();
  if (n == "Catalog" || n == "Pages" || n == "Page" || n == "ObjStm") return n;
  return {};
}

PdfObject build_catalog(std::uint32_t pages) {
  PdfDictionary d;
  d.set("Type", PdfObject::name("Catalog"));
  d.set("Pages", PdfObject::reference({pages, 0}));
  return PdfObject::dictionary(std::move(d));
}

// Whether the byte ends a name: white space, a delimiter or the end.
bool ends_name(std::string_view f, std::size_t i) {
  return i >= f.size() || is_name_delimiter(static_cast<unsigned char>(f[i]));
}

// The keys a trailer takes from a cross-reference stream's dictionary; the
// stream's own keys (/W, /Index, /Prev, /Filter...) describe offsets that the
// rebuilt table replaces.
PdfObject trailer_from_xref_stream(const PdfDictionary& d) {
  PdfDictionary t;
  for (const char* key : {"Size", "Root", "Info", "Encrypt", "ID"})
    if (const PdfObject* v = d.get(key)) t.set(key, *v);
  return PdfObject::dictionary(std::move(t));
}

// One node holding all pages directly, in the order given, so callers sort the numbers first. The
// 612 by 792 MediaBox (US Letter in points) is inherited by pages that have none of their own.
PdfObject build_flat_pages(const std::vector<std::uint32_t>& pages) {
  PdfDictionary d;
  d.set("Type", PdfObject::name("Pages"));
  d.set("Count", PdfObject::integer(static_cast<std::int64_t>(pages.size())));
  PdfArray kids;
  for (std::uint32_t p : pages) kids.push_back(PdfObject::reference({p, 0}));
  d.set("Kids", PdfObject::array(std::move(kids)));
  d.set("MediaBox", PdfObject::array(PdfArray({PdfObject::integer(0), PdfObject::integer(0),
                                               PdfObject::integer(612), PdfObject::integer(792)})));
  return PdfObject::dictionary(std::move(d));
}

// A catalog or page tree made in place of a lost one: what the lost one
// held (pages past the found ones, outlines, forms) is gone.
void record_structure_lost(const ParseContext& ctx, std::string detail) {
  if (ctx.issues) ctx.issues->record(Damage(DamageKind::kObjectLost, DamageSeverity::kLost).because(std::move(detail)));
}

// Collects page tree candidates in the order that objects are classified, so "first" depends on
// the caller's order.
struct Findings {
  std::optional<std::uint32_t> first_pages;
  std::optional<std::uint32_t> first_parentless_pages;
  std::vector<std::uint32_t> pages;
  // Needs first_pages to be set. A node without /Parent is preferred, since the root of a page
  // tree has none: with node 3 having a parent and node 7 having none, the answer is 7.
  std::uint32_t root_pages() const { return first_parentless_pages ? *first_parentless_pages : *first_pages; }
  void classify(std::uint32_t k, const PdfObject& o) {
    const std::string_view t = type_of(o);
    if (t == "Page") {
      pages.push_back(k);
    } else if (t == "Pages") {
      if (!first_pages) first_pages = k;
      // dict_view() cannot be null here, because type_of returned a name from that dictionary.
      if (!first_parentless_pages && !o.dict_view()->contains("Parent")) first_parentless_pages = k;
    }
  }
};

// Synthesised numbers come from checked arithmetic; on overflow the lowest
// numbers that no entry or seeded object uses are taken instead, so a
// synthesised object can never collide with a real one.
class NumberPicker {
 public:
  NumberPicker(const XrefTable& t, const std::vector<SeededObject>& seeded) : table_(t), seeded_(seeded) {}
  // The wanted number is 64-bit, so a highest number of 4294967295 plus one does not wrap to 0; it
  // fails the narrowing and the search from 1 takes over.
  std::uint32_t pick(std::uint64_t wanted) {
    if (const auto n = checked_narrow<std::uint32_t>(wanted); n && !used(*n)) {
      taken_.push_back(*n);
      return *n;
    }
    for (std::uint32_t n = 1;; ++n) {
      if (!used(n)) {
        taken_.push_back(n);
        return n;
      }
    }
  }

 private:
  // Checks the table, the seeded objects and the numbers already handed out. The last matter when
  // two numbers are picked before either object is seeded.
  bool used(std::uint32_t n) const {
    if (table_.entries.count(n)) return true;
    for (const auto& s : seeded_)
      if (s.reference.id == n) return true;
    return std::find(taken_.begin(), taken_.end(), n) != taken_.end();
  }
  // Both are references, so objects seeded after construction are seen as well; the table and the
  // list must outlive the picker.
  const XrefTable& table_;
  const std::vector<SeededObject>& seeded_;
  std::vector<std::uint32_t> taken_;
};

struct Recovery {
  ObjectRef root;
  std::vector<SeededObject> seeded;
};

// Tries sources from the most to the least direct: a catalog object, a page tree node, loose
// pages, then the same three among object stream members. Only the first two passes' objects are
// in the table; members must be seeded. Fails when none of these is found.
PdfResult<Recovery> recover_catalog(std::string_view file, const XrefTable& table,
                                    const internal::KeywordIndex& index, const ParseContext& ctx) {
  // A bounded, ascending list, so of several catalogs the one with the lowest number is taken, and
  // the work stays limited on files with very many objects.
  const std::vector<std::uint32_t> list = lowest_in_use_objects(table);
  auto read_object_at = [&](std::string_view f, std::uint64_t off) { return read_object_indexed(f, off, &index, ctx); };
  NURVI_PDF_LOG(LogLevel::kDebug, kTarget, "scanning objects to find catalog");
  for (std::uint32_t k : list) {
    const XrefEntry* e = table.find(k);
    if (!e || !e->in_use) continue;
    auto r = read_object_at(file, e->offset);
    if (!r.ok()) {
      // The level is checked first so that the fields are not built for every unreadable object
      // when tracing is off.
      if (log_enabled(LogLevel::kTrace, kTarget)) {
        std::vector<LogField> f = {{"object_id", std::uint64_t{k}}, {"offset", e->offset}};
        append_error_fields(f, r.error());
        log_write_fields(LogLevel::kTrace, kTarget, "failed to load object", std::move(f));
      }
      // An unreadable object is passed over, so one damaged object does not end the search.
      continue;
    }
    if (type_of(*r) == "Catalog") {
      NURVI_PDF_LOG(LogLevel::kInfo, kTarget, "found catalog",
                {{"object_id", std::uint64_t{k}}, {"generation", std::uint64_t{e->generation}}});
      return Recovery{{k, e->generation}, {}};
    }
  }
  // The highest number in the table, including entries that the bounded list left out, so that M +
  // 1 is above them all.
  std::uint64_t M = 0;
  for (const auto& [n, e] : table.entries) M = std::max<std::uint64_t>(M, n);
  Findings found;
  for (std::uint32_t k : list) {
    const XrefEntry* e = table.find(k);
    if (!e || !e->in_use) continue;
    auto r = read_object_at(file, e->offset);
    if (r.ok()) found.classify(k, *r);
  }
  Recovery rec;
  if (found.first_pages) {
    const std::uint32_t P = found.root_pages();
    NURVI_PDF_LOG(LogLevel::kWarn, kTarget, "recovery: synthesizing Catalog over surviving /Pages object",
              {{"pages_object_id", std::uint64_t{P}}});
    record_structure_lost(ctx, fmt::format("no catalog found; one was made over the page tree {} 0", P));
    NumberPicker pick(table, rec.seeded);
    const std::uint32_t c = pick.pick(M + 1);
    rec.seeded.push_back({{c, 0}, build_catalog(P)});
    rec.root = {c, 0};
    return rec;
  }
  if (!found.pages.empty()) {
    // Page order is lost along with the tree; ascending object numbers stand in for it.
    std::sort(found.pages.begin(), found.pages.end());
    NURVI_PDF_LOG(LogLevel::kWarn, kTarget, "recovery: synthesizing flat /Pages over orphan pages",
              {{"count", std::uint64_t{found.pages.size()}}});
    record_structure_lost(ctx, fmt::format("no catalog or page tree found; a page tree was made over {} pages",
                                           found.pages.size()));
    NumberPicker pick(table, rec.seeded);
    const std::uint32_t c = pick.pick(M + 1);
    // The catalog's number is already taken inside the picker although nothing is seeded yet, so p
    // differs from c even when both fall back to the lowest free numbers.
    const std::uint32_t p = pick.pick(M + 2);
    rec.seeded.push_back({{p, 0}, build_flat_pages(found.pages)});
    rec.seeded.push_back({{c, 0}, build_catalog(p)});
    rec.root = {c, 0};
    return rec;
  }
  // C3: members of object streams.
  Findings members;
  std::optional<std::uint32_t> catalog_member;
  std::uint64_t highest_member = 0;
  bool any_member = false;
  for (std::uint32_t k : list) {
    const XrefEntry* e = table.find(k);
    if (!e || !e->in_use) continue;
    auto r = read_object_at(file, e->offset);
    if (!r.ok() || type_of(*r) != "ObjStm") continue;
    auto parsed = parse_object_stream(*r, nullptr, 0, ctx.issues);
    if (!parsed.ok()) continue;
    std::vector<std::uint32_t> numbers;
    for (const auto& [m, v] : parsed->objects) numbers.push_back(m);
    // Sorting makes the choice of the first catalog or page node depend on object numbers, not on
    // the container's order.
    std::sort(numbers.begin(), numbers.end());
    for (std::uint32_t m : numbers) {
      const PdfObject& v = parsed->objects.at(m);
      if (!catalog_member && type_of(v) == "Catalog") catalog_member = m;
      members.classify(m, v);
      // All members are seeded, not just the useful ones, because the table built by the header
      // scan has no entries for objects packed in streams, and the chosen root may refer to any of
      // them.
      rec.seeded.push_back({{m, 0}, v});
      highest_member = std::max<std::uint64_t>(highest_member, m);
      any_member = true;
    }
  }
  if (catalog_member) {
    NURVI_PDF_LOG(LogLevel::kWarn, kTarget, "recovery: Catalog recovered from an object stream",
              {{"object_id", std::uint64_t{*catalog_member}}});
    rec.root = {*catalog_member, 0};
    return rec;
  }
  // Starts above both the table and the members: with a highest entry of 40 and a highest member
  // of 57, the catalog gets 58 and a page tree 59.
  const std::uint64_t N = (any_member ? std::max(M, highest_member) : M) + 1;
  if (members.first_pages) {
    record_structure_lost(ctx, fmt::format("no catalog found; one was made over the page tree {} 0 of an object "
                                           "stream",
                                           members.root_pages()));
    // Sees the members through rec.seeded, so a fallback number cannot match one of them either.
    NumberPicker pick(table, rec.seeded);
    const std::uint32_t c = pick.pick(N);
    rec.seeded.push_back({{c, 0}, build_catalog(members.root_pages())});
    rec.root = {c, 0};
    return rec;
  }
  if (!members.pages.empty()) {
    std::sort(members.pages.begin(), members.pages.end());
    NURVI_PDF_LOG(LogLevel::kWarn, kTarget, "recovery: synthesizing flat /Pages over ObjStm-packed pages",
              {{"count", std::uint64_t{members.pages.size()}}});
    record_structure_lost(ctx, fmt::format("no catalog or page tree found; a page tree was made over {} pages "
                                           "of object streams",
                                           members.pages.size()));
    NumberPicker pick(table, rec.seeded);
    const std::uint32_t c = pick.pick(N);
    const std::uint32_t p = pick.pick(N + 1);
    rec.seeded.push_back({{p, 0}, build_flat_pages(members.pages)});
    rec.seeded.push_back({{c, 0}, build_catalog(p)});
    rec.root = {c, 0};
    return rec;
  }
  return PdfError::invalid_pdf("Could not find catalog or any page in reconstructed xref");
}

}  // namespace

std::vector<std::uint32_t> lowest_in_use_objects(const XrefTable& table) {
  // A max-heap: its top is the largest number kept, so dropping the top whenever the limit is
  // passed leaves the smallest ones. With a limit of 3, the input 5, 1, 9, 2 drops 9 and keeps 1,
  // 2 and 5.
  std::priority_queue<std::uint32_t> heap;
  for (const auto& [n, e] : table.entries) {
    if (!e.in_use) continue;
    heap.push(n);
    if (heap.size() > kLowestInUseLimit) heap.pop();
  }
  std::vector<std::uint32_t> out;
  out.reserve(heap.size());
  while (!heap.empty()) {
    out.push_back(heap.top());
    heap.pop();
  }
  // The heap empties from largest to smallest; callers rely on ascending order.
  std::reverse(out.begin(), out.end());
  return out;
}

// Reads without a keyword index, so it suits single reads; repeated reads of one file go through
// the indexed form.
PdfResult<PdfObject> read_object_at(std::string_view file, std::uint64_t offset, DamageList* issues) {
  return read_object_indexed(file, offset, nullptr, ParseContext{issues, file});
}

namespace {
// Limits the text to the end of the line that holds the first "endobj" at or after the offset,
// then parses one object from it. Without an "endobj" the text runs to the end of the file. Both
// branches find the same end; the index only replaces the line-by-line search.
PdfResult<PdfObject> read_object_indexed(std::string_view file, std::uint64_t offset, const internal::KeywordIndex* index,
                                         const ParseContext& ctx) {
  // An offset past the end gives empty text instead of letting substr throw.
  const std::string_view from = offset < file.size() ? file.substr(offset) : std::string_view();
  std::size_t total = 0;
  if (index) {
    // Gathering stops after the line holding the first endobj.
    const std::size_t e = offset < file.size() ? index->next_endobj(offset) : std::string_view::npos;
    if (e == std::string_view::npos) {
      total = from.size();
    } else {
      const std::size_t lf = file.find('\n', e);
      // Positions from the index count from the start of the file, so the offset is subtracted: an
      // offset of 100 and a line ending at 180 give 81 bytes.
      total = (lf == std::string_view::npos ? file.size() : lf + 1) - offset;
    }
    // The length is known before parsing, so an oversized object costs only two lookups.
    if (total > kMaxRecoveryObjectBytes) return PdfError::invalid_pdf("Object too large");
  } else {
    for (;;) {
      if (total >= from.size()) break;
      const std::size_t lf = from.find('\n', total);
      const std::size_t line_end = lf == std::string_view::npos ? from.size() : lf + 1;
      // Resumes just before the old end instead of at the start, which keeps the total search
      // linear in the text gathered.
      const std::size_t search_from = total >= 5 ? total - 5 : 0;
      total = line_end;
      if (total > kMaxRecoveryObjectBytes) return PdfError::invalid_pdf("Object too large");
      if (text::find(from.substr(0, total), "endobj", search_from) != std::string_view::npos) break;
    }
  }
  const std::string_view gathered = from.substr(0, total);
  // Three tokens are consumed to reach the object's body, each read starting at the rest left by
  // the one before.
  auto t1 = read_token(gathered);
  if (const auto* f = parse_failed(t1))
    return PdfError::parse_error(0, "failed to parse object number: " + parse_failure_text(*f));
  auto t2 = read_token(std::get<0>(t1).rest);
  if (const auto* f = parse_failed(t2))
    return PdfError::parse_error(0, "failed to parse generation: " + parse_failure_text(*f));
  auto t3 = read_token(std::get<0>(t2).rest);
  if (const auto* f = parse_failed(t3))
    return PdfError::parse_error(0, "failed to parse 'obj' keyword: " + parse_failure_text(*f));
  auto o = parse_object(std::get<0>(t3).rest, ctx);
  if (const auto* f = parse_failed(o)) return PdfError::parse_error(0, "failed to parse object: " + parse_failure_text(*f));
  return std::move(std::get<0>(o).value);
}
}  // namespace

// Fails only when no usable header is found, or when no trailer gives a root and recovery finds
// neither a catalog nor pages. The issues list may be null.
PdfResult<ReconstructedXref> reconstruct_xref(std::string_view file, DamageList* issues) {
  NURVI_PDF_LOG(LogLevel::kWarn, kTarget, "xref table is corrupted or missing; reconstructing by scanning file");
  NURVI_PDF_LOG(LogLevel::kDebug, kTarget, "file size", {{"bytes", std::uint64_t{file.size()}}});
  ReconstructedXref out;
  std::uint64_t count = 0;
  std::vector<std::size_t> header_starts;  // ascending: the matches come left to right
  for_each_header_match(file, [&](const HeaderMatch& m) {
    const auto n = text::parse_u32(m.g1);
    if (!n || m.g1[0] == '+') {
      NURVI_PDF_LOG(LogLevel::kWarn, kTarget, "failed to parse object number", {{"offset", std::uint64_t{m.start}}});
      // Leaves only this match; the scan goes on with the next one. A number too large for 32 bits
      // ends up here.
      return;
    }
    const auto g = text::parse_u16(m.g2);
    if (!g) {
      NURVI_PDF_LOG(LogLevel::kWarn, kTarget, "failed to parse generation number", {{"offset", std::uint64_t{m.start}}});
      return;
    }
    if (!validate_object_header(file, m, *n, *g)) return;
    // Matches come in file order, so the last definition of a number wins, as it should where
    // updates are appended: "5 0 obj" at 100 and again at 900 leaves 900 in the table, while
    // header_starts keeps both.
    out.table.entries[*n] = XrefEntry{XrefEntryType::kUncompressed, m.start, *g, true};
    header_starts.push_back(m.start);
    ++count;
  });
  NURVI_PDF_LOG(LogLevel::kInfo, kTarget, "reconstructed xref", {{"count", count}});
  if (count == 0) return PdfError::invalid_pdf("No objects found during xref reconstruction");

  // One pass finds every endobj/endstream, so the trailer parses and object
  // reads below cost lookups instead of rescans of the rest of the file.
  const internal::KeywordIndex index(file);
  const ParseContext ctx{issues, file, &index};
  NURVI_PDF_LOG(LogLevel::kDebug, kTarget, "searching for trailer dictionary");
  std::optional<PdfObject> candidate;
  std::uint64_t candidate_pos = 0;
  struct Preserved {
    PdfObject value;
    std::uint64_t pos;
  };
  std::vector<std::pair<std::string, Preserved>> preserved;  // Encrypt, ID, Info in first-seen order
  // A later position wins; cross-reference streams are looked at after the
  // trailers, so the position, not the order of the calls, decides.
  auto preserve = [&](const PdfDictionary& d, std::uint64_t s) {
    for (const char* key : {"Encrypt", "ID", "Info"}) {
      // Keys that the dictionary lacks leave the preserved value alone.
      const PdfObject* v = d.get(key);
      if (!v) continue;
      auto it = std::find_if(preserved.begin(), preserved.end(), [&](const auto& p) { return p.first == key; });
      if (it == preserved.end()) {
        preserved.push_back({key, Preserved{*v, s}});
      } else if (s >= it->second.pos) {
        it->second = Preserved{*v, s};
      }
    }
  };
  std::size_t from = 0;
  for (;;) {
    const std::size_t s = text::find(file, "trailer", from);
    if (s == std::string_view::npos) break;
    const std::size_t w = ws_run_end(file, s + 7);
    if (file.substr(w, 2) != "<<") {
      from = s + 1;
      continue;
    }
    // Moved on before parsing, so that each way back to the top of the loop makes progress, even
    // after a failed parse.
    from = w + 2;
    NURVI_PDF_LOG(LogLevel::kDebug, kTarget, "found trailer keyword", {{"offset", std::uint64_t{s}}});
    // Begins after the 7 letters of "trailer". The error offset logged below adds the bytes
    // consumed, input size minus rest size, to this start.
    const std::string_view input = file.substr(s + 7);
    auto r = parse_object(input, ctx);
    if (const auto* f = parse_failed(r)) {
      NURVI_PDF_LOG(LogLevel::kWarn, kTarget, "failed to parse trailer dictionary",
                {{"error_offset", std::uint64_t{s + 7 + (input.size() - f->rest.size())}},
                 {"parser_error_kind", std::string(parse_kind_name(f->kind))}});
      continue;
    }
    PdfObject obj = std::move(std::get<0>(r).value);
    const PdfDictionary* d = obj.dict_view();
    // A later trailer with /Root replaces an earlier one whole. Its other keys stay inside the
    // candidate, and only trailers without /Root go through preserve.
    if (d && d->contains("Root")) {
      candidate = std::move(obj);
      candidate_pos = s;
      continue;
    }
    if (d) preserve(*d, s);
    NURVI_PDF_LOG(LogLevel::kDebug, kTarget,
              "parsed trailer has no /Root, skipping (Catalog located by object scan; /Encrypt /ID /Info preserved)",
              {{"offset", std::uint64_t{s}}});
  }
  // A file written with cross-reference streams has no `trailer` keyword:
  // the stream dictionaries carry /Root, /Info, /Encrypt and /ID, and
  // without them a rebuilt file loses its metadata and cannot be decrypted.
  // They are read like trailers, by position. Their /Root is taken when the
  // header scan found that object and it reads as a dictionary; otherwise
  // catalog recovery goes first (the stream may be stale or damaged), and
  // in an encrypted file the /Root is the last resort: recovery cannot read
  // its object streams, where the catalog may be packed.
  std::optional<PdfObject> xref_candidate;
  std::uint64_t xref_candidate_pos = 0;
  if (!candidate) {
    // Start of the object read last, so that several "/XRef" hits in one object cause a single
    // read.
    std::size_t last_object = std::string_view::npos;
    for (std::size_t p = text::find(file, "/XRef"); p != std::string_view::npos; p = text::find(file, "/XRef", p + 1)) {
      // Rejects longer names that begin the same way, such as "/XRefStm".
      if (!ends_name(file, p + 5)) continue;
      // Finds the last header at or before the hit: with headers at 100, 400 and 900 and a hit at
      // 450, upper_bound points to 900 and the one before it is 400. A hit ahead of the first
      // header belongs to no object.
      auto it = std::upper_bound(header_starts.begin(), header_starts.end(), p);
      if (it == header_starts.begin()) continue;
      const std::size_t start = *std::prev(it);
      if (start == last_object) continue;
      last_object = start;
      auto r = read_object_indexed(file, start, &index, ctx);
      if (!r.ok()) continue;
      const PdfDictionary* d = r->dict_view();
      if (!r->as_stream() || !d) continue;
      const PdfObject* t = d->get("Type");
      // The hit may have been some other value or text inside the object, so the /Type itself is
      // checked.
      if (!t || !t->as_name() || *t->as_name() != "XRef") continue;
      NURVI_PDF_LOG(LogLevel::kDebug, kTarget, "found cross-reference stream dictionary",
                    {{"offset", std::uint64_t{start}}});
      if (d->contains("Root")) {
        // Hits come in file order, so the last stream dictionary with /Root wins.
        xref_candidate = trailer_from_xref_stream(*d);
        xref_candidate_pos = start;
      } else {
        preserve(*d, start);
      }
    }
  }
  // Fills the chosen trailer from the preserved keys and hands over the result. It moves out of
  // `out`, so it may only be called in a return statement.
  auto finish = [&](PdfObject chosen, std::uint64_t chosen_pos) {
    if (PdfDictionary* cd = chosen.mutable_dict_view(); cd && chosen.as_dictionary()) {
      for (auto& [key, p] : preserved) {
        // A preserved key is used if the trailer lacks it or if it comes later in the file. For a
        // trailer at 5000 that has /Info, an /Info from 8000 replaces it and one from 2000 does
        // not.
        if (!cd->contains(key) || p.pos > chosen_pos) cd->set(key, p.value);
      }
    }
    out.trailer = std::move(chosen);
    return std::move(out);
  };
  if (candidate) {
    NURVI_PDF_LOG(LogLevel::kInfo, kTarget, "successfully parsed trailer dictionary (last /Root-bearing occurrence)");
    return finish(std::move(*candidate), candidate_pos);
  }
  if (xref_candidate) {
    const PdfObject* root = xref_candidate->dict_view()->get("Root");
    const XrefEntry* e = root && root->as_reference() ? out.table.find(root->as_reference()->id) : nullptr;
    // A missing or unlisted root gives a null object, which is a successful result but fails the
    // dictionary test below, so both cases lead on to recovery.
    auto catalog = e ? read_object_indexed(file, e->offset, &index, ctx) : PdfResult<PdfObject>(PdfObject::null());
    if (catalog.ok() && catalog->as_dictionary()) {
      NURVI_PDF_LOG(LogLevel::kInfo, kTarget, "trailer taken from a cross-reference stream dictionary",
                    {{"offset", xref_candidate_pos}});
      return finish(std::move(*xref_candidate), xref_candidate_pos);
    }
    // Keeps /Encrypt, /ID and /Info for the trailer built after recovery, even though /Root was
    // not accepted. The candidate itself stays intact for the last resort below.
    preserve(*xref_candidate->dict_view(), xref_candidate_pos);
  }
  NURVI_PDF_LOG(LogLevel::kWarn, kTarget, "no /Root-bearing trailer found; reconstructing minimal trailer via Catalog scan");
  PdfResult<Recovery> recovered = recover_catalog(file, out.table, index, ctx);
  if (!recovered.ok()) {
    // Covers an /Encrypt from a trailer without /Root as well as one from the stream dictionary,
    // as both went through preserve.
    const bool encrypted =
        std::any_of(preserved.begin(), preserved.end(), [](const auto& p) { return p.first == "Encrypt"; });
    if (!xref_candidate || !encrypted) return std::move(recovered).error();
    NURVI_PDF_LOG(LogLevel::kWarn, kTarget,
                  "no catalog found by the scan; taking /Root of a cross-reference stream dictionary",
                  {{"offset", xref_candidate_pos}});
    return finish(std::move(*xref_candidate), xref_candidate_pos);
  }
  Recovery rec = std::move(recovered).value();
  PdfDictionary trailer;
  trailer.set("Root", PdfObject::reference(rec.root));
  trailer.set("Size", PdfObject::integer(static_cast<std::int64_t>(out.table.entries.size())));
  // Walks the keys in a fixed order, so the trailer does not depend on the order in which they
  // were first seen.
  for (const char* key : {"Encrypt", "ID", "Info"}) {
    for (auto& [k, p] : preserved)
      if (k == key) trailer.set(k, p.value);
  }
  out.trailer = PdfObject::dictionary(std::move(trailer));
  // These must travel with the table: a synthesised root or an unpacked member has no entry there,
  // and /Root may point to one of them.
  out.seeded_objects = std::move(rec.seeded);
  return out;
}

}  // namespace vostrel::pdf
