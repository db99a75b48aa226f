/*
 * Reads a PDF from bytes into a WholeDocument: a map of its loadable objects and the list of its
 * pages. Loader walks the cross-reference entries, decrypts stream data, and passes each object to
 * the caller's hook or to a built-in expansion of object streams. Members of an expanded object
 * stream go through the same step as top-level objects, so both end up in one map. The page tree
 * is walked last, because it looks up its nodes in the finished map. Without a hook a single
 * allowance covers the decoding of object streams, and exhausting it fails the load.
 */
#include "pdf_engine/whole_load.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "document/internal.h"
#include "pdf_engine/document.h"

namespace vostrel::pdf {
namespace {

// References followed from one value before giving up: real files chain
// one or two; a longer chain is a loop in all but name.
constexpr std::size_t kMaxReferenceHops = 32;

bool is_stream_of_type(const PdfObject& o, std::string_view type) {
  return o.as_stream() && internal::has_type(o, type);
}

// Writes into containers owned by the caller and keeps references to the document and options, so
// these must outlive it. take and expand call each other: storing an object stream unpacks it, and
// unpacking stores its members.
class Loader {
 public:
  Loader(PdfDocument& doc, const WholeLoadOptions& options, WholeDocument::Objects& objects,
         std::set<ObjectRef>& unexpanded)
      : doc_(doc), options_(options), allowance_(options.allowance), objects_(objects), unexpanded_(unexpanded) {
    const std::shared_ptr<const EncryptionState> st = encryption_state(doc);
    // A state without a file key cannot decrypt, so it is dropped and stream data then stays as
    // stored.
    if (st && st->has_file_key()) encryption_ = st;
    if (const PdfDictionary* t = doc.trailer().dict_view()) {
      // Remembered so that prepare leaves this object alone: the encryption dictionary is not
      // itself encrypted.
      if (const PdfObject* e = t->get("Encrypt"); e && e->as_reference()) encrypt_dict_ = *e->as_reference();
    }
  }

  // False when the load's own expansion ran past the allowance.
  bool run() {
    // Sorted by object number so that the hook sees top-level objects in a fixed order, whatever
    // order the table keeps. Being a copy, the list is also unaffected should loading change the
    // table.
    std::vector<std::pair<std::uint32_t, XrefEntry>> entries(doc_.xref().entries.begin(), doc_.xref().entries.end());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [n, e] : entries) {
      // Entry 0 heads the free list and is no object. Compressed entries are passed over because
      // their objects arrive through the object stream that holds them.
      if (n == 0 || !e.in_use || e.entry_type != XrefEntryType::kUncompressed) continue;
      const ObjectRef id{n, e.generation};
      PdfResult<PdfObject> loaded = load_object(doc_, id);
      // One unreadable object is left out and the load goes on; only an exhausted allowance stops
      // it.
      if (!loaded.ok()) continue;
      if (!take(id, prepare(id, std::move(loaded).value()))) return false;
    }
    return true;
  }

 private:
  // Decrypts stream data and makes /Filter and /DecodeParms direct.
  PdfObject prepare(ObjectRef id, PdfObject obj) {
    const PdfStream* s = obj.as_stream();
    if (!s) return obj;
    PdfDictionary dict = s->dict;
    SharedBytes data = s->data;
    if (encryption_ && !(encrypt_dict_ && *encrypt_dict_ == id)) {
      const PdfObject* t = dict.get("Type");
      const bool xref = t && t->is_name("XRef");
      const bool metadata = t && t->is_name("Metadata");
      if (!xref && !encryption_->stream_in_clear(metadata)) {
        PdfResult<std::string> plain = decrypt_object_bytes(*encryption_, data.view(), id.id, id.generation);
        // When decryption fails the stream is kept with its data as stored.
        if (plain.ok()) data = SharedBytes(std::move(plain).value());
      }
    }
    // Resolved now because WholeDocument::decode later hands these entries to the decoder with no
    // document to look references up in.
    for (const char* key : {"Filter", "DecodeParms"}) {
      if (const PdfObject* v = dict.get(key)) dict.set(key, internal::resolve_filter_entry(doc_, *v));
    }
    return PdfObject::stream(std::move(dict), std::move(data));
  }

  // Without a hook: object streams decoded under the allowance, the rest
  // kept as read. Nothing when the allowance ran out.
  std::optional<PdfObject> expand_unhooked(const PdfObject& obj) {
    if (!is_stream_of_type(obj, "ObjStm")) return obj;
    const PdfStream& s = *obj.as_stream();
    BoundedDecode d = decode_stream_within(s, allowance_);
    // Nothing returned here makes take, and with it run, report false. Returning obj unchanged
    // would let the load continue past its allowance.
    if (d.outcome == BoundedDecode::Outcome::kOverCeiling) return std::nullopt;
    // The stream keeps its filter entry, by which take recognises it as not expanded.
    if (d.outcome == BoundedDecode::Outcome::kFailed) return obj;
    // The allowance is shared by all object streams: with 1000 left, one that decodes to 300 bytes
    // leaves 700 for the next. The min keeps the unsigned value from wrapping below zero.
    allowance_ -= std::min(allowance_, d.length);
    PdfDictionary dict = s.dict;
    // The bytes are plain from here on. Leaving the entry in would make take treat them as encoded
    // and a later decode filter them again.
    dict.erase("Filter");
    dict.erase("DecodeParms");
    return PdfObject::stream(std::move(dict), SharedBytes(std::move(d.bytes)));
  }

  // False when the load must stop (allowance exhausted).
  bool take(ObjectRef id, PdfObject obj) {
    std::optional<PdfObject> kept;
    if (options_.hook) {
      // An empty result from the hook only drops this object, while an empty result from
      // expand_unhooked ends the whole load.
      kept = options_.hook(id, obj);
    } else {
      kept = expand_unhooked(obj);
      if (!kept) return false;
    }
    if (!kept) return true;
    // Judged on what is being kept, since the hook may return something other than it was given.
    const bool objstm = is_stream_of_type(*kept, "ObjStm");
    const bool expandable = objstm && !kept->as_stream()->dict.contains("Filter");
    // The first object stored under an id wins. A later one is neither stored nor expanded, which
    // also ends the recursion if an object stream lists itself as a member.
    auto [it, inserted] = objects_.emplace(id, std::move(*kept));
    if (!inserted || !objstm) return true;
    if (!expandable) {
      unexpanded_.insert(id);
      return true;
    }
    return expand(id, it->second);
  }

  bool expand(ObjectRef id, const PdfObject& stream) {
    // stream refers to an entry of objects_, and it is read only here, before any member is
    // inserted.
    PdfResult<ParsedObjectStream> parsed = parse_object_stream(stream, nullptr, id.id);
    // A stream that does not parse stays in the map without members, and the load continues.
    if (!parsed.ok()) return true;
    std::vector<std::uint32_t> members;
    members.reserve(parsed->objects.size());
    for (const auto& [m, v] : parsed->objects) members.push_back(m);
    std::sort(members.begin(), members.end());
    for (std::uint32_t m : members) {
      // A member the cross-reference data places elsewhere is a stale copy.
      const XrefEntry* e = doc_.xref().find(m);
      // For stream 7, member 12 is taken if the table places 12 in stream 7 or does not list it,
      // and skipped if it places 12 in stream 9 or at a file offset.
      if (e && !(e->entry_type == XrefEntryType::kCompressed && e->offset == id.id)) continue;
      // Compressed objects have generation 0 by the standard. They skip prepare because they were
      // decrypted along with the stream that contains them.
      if (!take(ObjectRef{m, 0}, std::move(parsed->objects[m]))) return false;
    }
    return true;
  }

  PdfDocument& doc_;
  const WholeLoadOptions& options_;
  std::uint64_t allowance_;
  WholeDocument::Objects& objects_;
  std::set<ObjectRef>& unexpanded_;
  std::shared_ptr<const EncryptionState> encryption_;
  std::optional<ObjectRef> encrypt_dict_;
};

const PdfDictionary* dict_of(const WholeDocument& doc, const PdfObject* v) {
  const PdfObject* o = v ? doc.resolve(*v) : nullptr;
  return o ? o->dict_view() : nullptr;
}

// Lists the pages in reading order, depth first with an explicit stack, so a deep tree cannot
// exhaust the call stack. Without a usable root the result is empty.
std::vector<ObjectRef> walk_pages(const WholeDocument& doc, const PdfObject& trailer) {
  std::vector<ObjectRef> pages;
  const PdfDictionary* t = trailer.dict_view();
  const PdfDictionary* catalog = t ? dict_of(doc, t->get("Root")) : nullptr;
  // When the trailer leads to no catalog, the first object of that type in map order is used
  // instead.
  if (!catalog) {
    for (const auto& [id, o] : doc.objects()) {
      if (internal::has_type(o, "Catalog")) {
        catalog = o.dict_view();
        break;
      }
    }
  }
  if (!catalog) return pages;
  const PdfObject* root = catalog->get("Pages");
  if (!root || !root->as_reference()) return pages;
  std::unordered_set<ObjectRef, ObjectRefHash> visited;
  std::vector<std::pair<ObjectRef, std::uint32_t>> stack{{*root->as_reference(), 0}};
  while (!stack.empty()) {
    const auto [ref, depth] = stack.back();
    stack.pop_back();
    const PdfObject* node = doc.find(ref);
    const PdfDictionary* d = node ? node->dict_view() : nullptr;
    if (!d) continue;
    const PdfObject* kids_value = d->get("Kids");
    const PdfObject* kids_object = kids_value ? doc.resolve(*kids_value) : nullptr;
    const PdfArray* kids = kids_object ? kids_object->as_array() : nullptr;
    // An untyped node without kids counts as a page. Pages are added ahead of the visited test, so
    // one listed twice appears twice.
    if (internal::has_type(*node, "Page") || (!kids && !internal::has_type(*node, "Pages"))) {
      pages.push_back(ref);
      continue;
    }
    if (!kids) continue;
    // A subtree met again (a loop, or a node shared by two parents) is skipped.
    if (!visited.insert(ref).second || depth >= kMaxPageTreeDepth) continue;
    // Pushed last to first because the stack pops the newest entry: kids 3, 4, 5 are pushed as 5,
    // 4, 3 and visited as 3, 4, 5.
    for (auto k = kids->end(); k != kids->begin();) {
      --k;
      if (const ObjectRef* r = k->as_reference()) stack.emplace_back(*r, depth + 1);
    }
  }
  return pages;
}

}  // namespace

const PdfObject* WholeDocument::find(ObjectRef id) const {
  auto it = objects_.find(id);
  return it == objects_.end() ? nullptr : &it->second;
}

// A direct value is returned as a pointer to the argument itself, so the result may live no longer
// than what the caller passed in. Null means a missing target or too long a chain.
const PdfObject* WholeDocument::resolve(const PdfObject& value) const {
  const PdfObject* o = &value;
  for (std::size_t hops = 0; const ObjectRef* r = o->as_reference(); ++hops) {
    // Reached after 32 lookups if the value is still a reference, which is how a loop such as 4 to
    // 5 to 4 ends.
    if (hops == kMaxReferenceHops) return nullptr;
    o = find(*r);
    if (!o) return nullptr;
  }
  return o;
}

std::optional<BoundedDecode> WholeDocument::decode(ObjectRef id, std::uint64_t ceiling, KeepBytes keep) const {
  const PdfObject* o = find(id);
  const PdfStream* s = o ? o->as_stream() : nullptr;
  // Nothing means there is no such stream; a decode that fails or exceeds the ceiling is reported
  // inside BoundedDecode instead.
  if (!s) return std::nullopt;
  return decode_stream_within(*s, ceiling, keep);
}

BoundedDecode decode_stream_within(const PdfStream& stream, std::uint64_t ceiling, KeepBytes keep,
                                   std::optional<std::uint64_t> known_length) {
  return decode_within(stream.data.view(), stream.dict.get("Filter"), stream.dict.get("DecodeParms"), ceiling, keep,
                       known_length);
}

std::variant<WholeDocument, WholeLoadFailure> load_whole_document(std::string_view bytes,
                                                                  const WholeLoadOptions& options) {
  PdfResult<std::unique_ptr<PdfDocument>> opened = from_bytes(std::string(bytes));
  if (!opened.ok()) return WholeLoadFailure::kUnreadable;
  PdfDocument& doc = **opened;
  WholeDocument out;
  Loader loader(doc, options, out.objects_, out.unexpanded_);
  // The partly filled result is discarded, so a caller never receives a truncated document.
  if (!loader.run()) return WholeLoadFailure::kOverCeiling;
  out.pages_ = walk_pages(out, doc.trailer());
  return out;
}

}  // namespace vostrel::pdf
