// What drawing the pages and loading the CMaps of a document would expand
// to, measured on the preflight's load.

#include <algorithm>
#include <limits>

#include "extractor/pdf_preflight_internal.h"
#include "util/checked_math.h"

namespace vostrel::extractor::preflight {
namespace {

using pdf::PdfDictionary;
using pdf::PdfObject;
using Kind = PdfToken::Kind;

// Parent chains longer than this are refused as loops: balanced page trees
// of millions of pages are a few levels deep.
constexpr size_t kMaxParentChain = 256;
// Forms drawn inside forms: real files nest a few levels.
constexpr size_t kMaxFormNesting = 64;
// What one level of saved graphics state costs beyond twice the largest
// auxiliary stream (ICC profile, function, object stream) it may hold.
constexpr uint64_t kStateBytesPerLevel = 4096;
// The running page total is compared with this many ceilings, unless the
// ceiling is so large that the product means nothing (2^56 and up).
constexpr uint64_t kPageTotalCeilings = 256;
// 256 times 2^56 is 2^64, one more than a uint64_t holds, so a ceiling strictly below this cap
// multiplies without saturating.
constexpr uint64_t kPageTotalCeilingCap = uint64_t{1} << 56;
// What one CMap entry costs beyond its destination bytes.
constexpr uint64_t kCmapEntryBytes = 48;

// Builds the error code from the middle part: "form" gives "pdf_form_cycle". A parent chain that
// is merely too long is reported through here as well, under "page_tree".
DocumentError cycle(std::string_view what) {
  return DocumentError::native_parser_error("pdf_" + std::string(what) + "_cycle");
}

// A /Resources value as a dictionary, through references; a stream's
// dictionary counts.
const PdfDictionary* resources_dict(const pdf::WholeDocument& doc, const PdfObject* value) {
  // A null value gives a null result, so the outcome of a dictionary lookup can be passed in
  // unchecked.
  const PdfObject* o = value ? doc.resolve(*value) : nullptr;
  return o ? o->dict_view() : nullptr;
}

// An id without a record counts as 0 and so adds nothing to a total.
uint64_t recorded_size(const StreamSizes& sizes, ObjectRef id) {
  auto it = sizes.find(id);
  return it == sizes.end() ? 0 : it->second;
}

// The state of one walk over one content stream. Nested forms get a Measurer of their own and
// share only `ctx`, which carries the memo, the stack of open forms and the late sizes. Depths in
// `out` count from the start of this stream, not of the page, which is what lets a memoized form
// be reused at another depth.
struct Measurer {
  MeasureContext& ctx;
  // Stays null when the stream has no XObject dictionary. draw() dereferences it unchecked, so the
  // caller tests it first.
  const PdfDictionary* xobjects = nullptr;
  ContentMeasure out;
  // Saved states open at this point of the walk; `out.deepest` keeps the maximum it has reached.
  uint64_t depth = 0;

  void raise_deepest(uint64_t v) { out.deepest = std::max(out.deepest, v); }

  // Takes the facts of a stream the inventory left undecoded, once.
  DocResult<void> learn(ObjectRef id, const pdf::PdfStream& stream) {
    // The entry in `late->sizes` doubles as the mark that a stream is done, so it has to be
    // written even when the size is 0. A failure leaves no entry behind.
    LateStreams* late = ctx.late;
    if (!late || !late->undecoded.count(id) || late->sizes.count(id)) return {};
    VOSTREL_ASSIGN_OR_RETURN(const StreamFacts facts,
                             stream_facts(id, stream, ctx.ceiling, pdf::KeepBytes::first(kContentTestBytes), true));
    late->sizes[id] = facts.size;
    if (facts.opaque) late->opaque.insert(id);
    return {};
  }
  // For a stream the inventory left undecoded, the answer means something only after learn() has
  // run on it; the same holds for size().
  bool opaque(ObjectRef id) const {
    return ctx.opaque_streams.count(id) || (ctx.late && ctx.late->opaque.count(id));
  }
  uint64_t size(ObjectRef id) const {
    if (ctx.late) {
      if (auto it = ctx.late->sizes.find(id); it != ctx.late->sizes.end()) return it->second;
    }
    return recorded_size(ctx.stream_sizes, id);
  }

  // Adds what one "Do" expands to. A name that is missing or not a reference adds nothing, an
  // opaque stream adds its size, and other streams are measured recursively through
  // measure_content() with the result kept in the memo.
  DocResult<void> draw(const std::string& name, const std::optional<Resources>& resources) {
    const PdfObject* entry = xobjects->get(name);
    const ObjectRef* ref = entry ? entry->as_reference() : nullptr;
    if (!ref) return {};
    const PdfObject* target = ctx.doc.find(*ref);
    const pdf::PdfStream* stream = target ? target->as_stream() : nullptr;
    // Has to come before opaque() and size(), which read what it records.
    if (stream) VOSTREL_TRY(learn(*ref, *stream));
    if (!stream || opaque(*ref)) {
      out.xobject_bytes = saturating_add(out.xobject_bytes, size(*ref));
      return {};
    }
    // A form without /Resources of its own uses those of the stream that draws it, so the same
    // names in it may lead to different objects depending on the caller.
    std::optional<Resources> own = resources;
    if (const PdfDictionary* d = resources_dict(ctx.doc, stream->dict.get("Resources"))) own = Resources{*ref, d};
    // The owner is part of the key for that reason: one form drawn under two different inherited
    // resource dictionaries is measured once for each.
    const FormKey key{*ref, own ? own->owner : std::nullopt};
    // A repeated draw is charged in full though it is not scanned again. The memoized bytes
    // already include the form's own size, and its depth is relative: drawn at depth 3, a form
    // whose deepest is 2 raises the maximum to 5.
    if (auto hit = ctx.form_memo.find(key); hit != ctx.form_memo.end()) {
      out.xobject_bytes = saturating_add(out.xobject_bytes, hit->second.xobject_bytes);
      raise_deepest(saturating_add(depth, hit->second.deepest));
      return {};
    }
    // A form enters the memo after it has left the stack, so a form that is still open cannot be
    // answered by the lookup above and a loop always arrives here.
    if (std::find(ctx.form_stack.begin(), ctx.form_stack.end(), key) != ctx.form_stack.end())
      return unexpected(cycle("form"));
    if (ctx.form_stack.size() >= kMaxFormNesting) return unexpected(size_limit("max_form_nesting", object_place(*ref)));
    ctx.form_stack.push_back(key);
    // The macro inside returns early on failure. The lambda confines that return, so the pop below
    // runs on the error path too and the stack stays balanced.
    DocResult<ContentMeasure> nested = [&]() -> DocResult<ContentMeasure> {
      VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> bytes, stream_bytes_within(ctx.doc, *ref, ctx.ceiling));
      // A stream without the form subtype is scanned with `stop` set, which ends the scan at the
      // first sign that it is not content. Missing bytes are measured as an empty stream.
      return measure_content(ctx, bytes ? *bytes : std::string(), own, !has_form_subtype(*stream));
    }();
    ctx.form_stack.pop_back();
    if (!nested.ok()) return unexpected(std::move(nested).error());
    // The form's own size joins once, here. A form of 500 bytes that draws a 200-byte image twice
    // is stored as 2 * 200 + 500 = 900.
    const ContentMeasure m{saturating_add(nested->xobject_bytes, size(*ref)),
                           nested->deepest};
    ctx.form_memo.emplace(key, m);
    out.xobject_bytes = saturating_add(out.xobject_bytes, m.xobject_bytes);
    raise_deepest(saturating_add(depth, m.deepest));
    return {};
  }
};

}  // namespace

// Walks the tokens, remembering the name that may be the operand of a coming "Do", and calls back
// into draw(), which calls this again for a nested form. With `stop` set, the first delimiter
// token or foreign byte ends the walk and what was counted so far is the result.
DocResult<ContentMeasure> measure_content(MeasureContext& ctx, std::string_view bytes,
                                          const std::optional<Resources>& resources, bool stop) {
  Measurer m{ctx, nullptr, {}, 0};
  if (resources) m.xobjects = resources_dict(ctx.doc, resources->dict->get("XObject"));
  std::optional<std::string> pending;
  bool after_operator = true;
  PdfCursor c{bytes, 0};
  while (std::optional<PdfToken> t = next_pdf_token(c)) {
    switch (t->kind) {
      case Kind::kName:
        // A name is kept only when it is the first operand after an operator. "/A Do" draws A,
        // while in "1 /A Do" the number comes first and no name is kept.
        if (after_operator) pending = std::move(t->name);
        after_operator = false;
        break;
      case Kind::kKeyword: {
        // Image samples may hold bytes that read as "q" or "Do", so they are jumped over instead
        // of lexed.
        if (t->text == "ID") {
          skip_past_inline_image(c);
          pending.reset();
          after_operator = true;
          break;
        }
        bool any_operator = false;
        std::optional<DocumentError> failure;
        const KeywordWalk w = walk_keyword(t->text, [&](std::string_view op) {
          any_operator = true;
          // Moving out of an optional leaves it engaged with a moved-from string; without the
          // reset, the next operator would see an empty name instead of none.
          std::optional<std::string> name = std::move(pending);
          pending.reset();
          if (op == "q") {
            ++m.depth;
            m.raise_deepest(m.depth);
          } else if (op == "Q") {
            // An unmatched "Q" leaves the depth at 0, where a plain decrement would wrap to the
            // largest uint64_t.
            if (m.depth > 0) --m.depth;
          } else if (op == "Do" && name && m.xobjects) {
            DocResult<void> drawn = m.draw(*name, resources);
            if (!drawn.ok()) {
              // The callback can return only a bool, so the error travels through `failure`, and
              // true ends the walk of this keyword.
              failure = std::move(drawn).error();
              return true;
            }
          }
          return false;
        });
        if (failure) return unexpected(std::move(*failure));
        if (w == KeywordWalk::kOtherByte && stop) return m.out;
        // A keyword that yielded no operator counts as an operand, so a name following it is not
        // kept.
        after_operator = any_operator;
        break;
      }
      case Kind::kDelimiter:
        if (stop) return m.out;
        after_operator = false;
        break;
      default: after_operator = false; break;
    }
  }
  return m.out;
}

namespace {

// What a page's draws add at most when none of its XObjects draws in turn:
// each draw has a "Do" of its own and adds one XObject's size, and saved
// states nest no deeper than the page's "q" bytes and one XObject's. Nothing
// when an XObject may draw, or when that depth could pass the ceiling.
DocResult<std::optional<uint64_t>> flat_draws_bound(MeasureContext& ctx, std::string_view bytes,
                                                    const std::optional<Resources>& resources, uint64_t q_bytes,
                                                    uint64_t per_level) {
  // Borrowed for learn(), opaque() and size(); its `out` and `depth` are not used here.
  Measurer m{ctx, nullptr, {}, 0};
  const PdfDictionary* xobjects = resources ? resources_dict(ctx.doc, resources->dict->get("XObject")) : nullptr;
  uint64_t largest = 0, deepest_inside = 0;
  if (xobjects) {
    // Goes through every entry of the dictionary whether or not the page draws it, since the names
    // in the page are not parsed here. Entries nobody draws can raise the bound but not lower it.
    for (const auto& [name, entry] : *xobjects) {
      const ObjectRef* ref = entry.as_reference();
      if (!ref) continue;
      const PdfObject* target = ctx.doc.find(*ref);
      const pdf::PdfStream* stream = target ? target->as_stream() : nullptr;
      if (stream) {
        VOSTREL_TRY(m.learn(*ref, *stream));
        if (!m.opaque(*ref)) {
          // An empty result means no bound, and the caller then scans the page.
          if (!ctx.late) return std::optional<uint64_t>();
          // Cached by object id for all pages: the number of "q" bytes in the stream, or an empty
          // optional when "Do" occurs in it. Resources play no part in either, so the id alone is
          // enough of a key.
          auto known = ctx.late->flat.find(*ref);
          if (known == ctx.late->flat.end()) {
            VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> inside, stream_bytes_within(ctx.doc, *ref, ctx.ceiling));
            std::optional<uint64_t> q;
            const std::string_view view = inside ? std::string_view(*inside) : std::string_view();
            if (view.find("Do") == std::string_view::npos)
              q = static_cast<uint64_t>(std::count(view.begin(), view.end(), 'q'));
            known = ctx.late->flat.emplace(*ref, q).first;
          }
          if (!known->second) return std::optional<uint64_t>();
          deepest_inside = std::max(deepest_inside, *known->second);
        }
      }
      // Opaque streams and targets that are not streams count too, since draw() charges their size
      // as well.
      largest = std::max(largest, m.size(*ref));
    }
  }
  if (saturating_mul(saturating_add(q_bytes, deepest_inside), per_level) > ctx.ceiling) return std::optional<uint64_t>();
  uint64_t draws = 0;
  // Counts the two letters wherever they stand, also inside strings and names, so the count can be
  // too high but not too low. With 3 hits and a largest XObject of 1000 bytes the bound is 3000.
  for (size_t at = bytes.find("Do"); at != std::string_view::npos; at = bytes.find("Do", at + 2)) ++draws;
  return std::optional<uint64_t>(saturating_mul(draws, largest));
}

DocResult<void> measure_pages_as(const pdf::WholeDocument& doc, uint64_t ceiling, const Inventory& inventory,
                                 bool exact);

}  // namespace

// Starts with the cheap pass that accepts bounds; measure_pages_as() itself switches to the exact
// one when a bound may have pushed the total over.
DocResult<void> measure_pages(const pdf::WholeDocument& doc, uint64_t ceiling, const Inventory& inventory) {
  return measure_pages_as(doc, ceiling, inventory, false);
}

namespace {

// `exact` false: a page whose draws cannot nest is not scanned, its bound
// standing in for what it adds; should the total then pass its limit the
// pages are measured again, scanning each.
DocResult<void> measure_pages_as(const pdf::WholeDocument& doc, uint64_t ceiling, const Inventory& inventory,
                                 bool exact) {
  // The costliest auxiliary stream in the document stands for all of them: if it expands to 1000
  // bytes, a level of saved state costs 2 * 1000 + 4096 = 6096.
  uint64_t max_aux = 0;
  for (const auto& [id, o] : doc.objects()) {
    const pdf::PdfStream* s = o.as_stream();
    if (s && (s->dict.contains("N") || s->dict.contains("FunctionType")))
      max_aux = std::max(max_aux, recorded_size(inventory.stream_sizes, id));
  }
  const uint64_t per_level = saturating_add(saturating_mul(2, max_aux), kStateBytesPerLevel);
  // Shared by all pages of this pass, so a stream or form that many pages use is learned and
  // measured once.
  LateStreams late{inventory.undecoded, {}, {}, {}};
  MeasureContext ctx{doc, inventory.stream_sizes, inventory.opaque_streams, ceiling, {}, {}, &late};
  std::unordered_map<ObjectRef, std::optional<Resources>, ObjectRefHash> resolved;
  uint64_t page_total = 0;
  // Whether a bound stands in for a page's draws in `page_total`.
  bool bounded = false;
  const std::vector<ObjectRef>& pages = doc.pages();
  for (size_t index = 0; index < pages.size(); ++index) {
    const ObjectRef page = pages[index];
    auto known = resolved.find(page);
    if (known == resolved.end()) {
      std::optional<Resources> found;
      std::unordered_set<ObjectRef, ObjectRefHash> visited;
      // Climbs from the page to the root. The nearest /Resources wins, but the climb goes on after
      // it is found, so a loop higher up is still refused. A parent that is missing or no
      // dictionary ends the chain without an error.
      for (ObjectRef node = page;;) {
        if (!visited.insert(node).second || visited.size() > kMaxParentChain) return unexpected(cycle("page_tree"));
        const PdfObject* o = doc.find(node);
        const PdfDictionary* d = o ? o->dict_view() : nullptr;
        if (!d) break;
        if (!found) {
          // The owner is the node that holds the dictionary, not the page, so pages inheriting
          // from the same ancestor share their entries in the form memo.
          if (const PdfDictionary* r = resources_dict(doc, d->get("Resources"))) found = Resources{node, r};
        }
        const PdfObject* parent = d->get("Parent");
        if (!parent || !parent->as_reference()) break;
        node = *parent->as_reference();
      }
      known = resolved.emplace(page, found).first;
    }
    const std::vector<ObjectRef> contents = page_content_ids(doc, page);
    uint64_t size = 0;
    // Summed from recorded sizes before any bytes are joined, so a page over the ceiling is
    // refused before memory is spent on it. A stream listed twice counts twice.
    for (ObjectRef id : contents) size = saturating_add(size, recorded_size(inventory.stream_sizes, id));
    if (size > ceiling) return unexpected(size_limit("max_expanded_bytes", page_place(index)));
    page_total = saturating_add(page_total, size);
    std::string joined;
    for (ObjectRef id : contents) {
      if (auto kept = inventory.content_bytes.find(id); kept != inventory.content_bytes.end()) {
        joined += kept->second;
        continue;
      }
      VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> bytes, stream_bytes_within(doc, id, ceiling));
      if (!bytes) continue;
      if (joined.empty()) {
        // Moving spares a copy when the page has a single content stream.
        joined = std::move(*bytes);
      } else {
        joined += *bytes;
      }
    }
    // A page without a "Do" draws nothing, and nests no more saved states
    // than it holds "q" bytes: when even that many stay under the ceiling,
    // the scan could only answer what is known already.
    const bool may_draw = joined.find("Do") != std::string::npos;
    const auto q_bytes = static_cast<uint64_t>(std::count(joined.begin(), joined.end(), 'q'));
    const bool deep = saturating_mul(q_bytes, per_level) > ceiling;
    ContentMeasure m;
    bool skipped = false;
    if (may_draw && !deep && !exact) {
      VOSTREL_ASSIGN_OR_RETURN(const std::optional<uint64_t> bound, flat_draws_bound(ctx, joined, known->second, q_bytes, per_level));
      if (bound) {
        // `m.deepest` stays 0 here. The depth check below then passes trivially, which is right
        // because flat_draws_bound() gives no bound when the depth could pass the ceiling.
        skipped = true;
        m.xobject_bytes = *bound;
        // A bound of 0 is exact, so it gives no cause for measuring again.
        bounded = bounded || *bound > 0;
      }
    }
    if ((may_draw || deep) && !skipped) {
      VOSTREL_ASSIGN_OR_RETURN(m, measure_content(ctx, joined, known->second, false));
    }
    page_total = saturating_add(page_total, m.xobject_bytes);
    // With 4096 bytes per level and a ceiling of 1 MiB, 256 levels are accepted and 257 refused.
    if (saturating_mul(m.deepest, per_level) > ceiling)
      return unexpected(size_limit("max_expanded_bytes", page_place(index) + " saved graphics states"));
    if (ceiling < kPageTotalCeilingCap && page_total > saturating_mul(kPageTotalCeilings, ceiling)) {
      // Happens once at most, because the exact pass takes no bounds and leaves `bounded` false.
      // Every page is then measured from the start with fresh memos.
      if (bounded) return measure_pages_as(doc, ceiling, inventory, true);
      return unexpected(size_limit("page_total_ceilings", page_place(index)));
    }
  }
  return {};
}

}  // namespace

// Collects operands inside the bfchar, cidchar, bfrange and cidrange sections and charges each
// complete group for the entries it would expand to. The CMap itself is never built, so a huge
// range costs no more to estimate than a small one.
uint64_t estimate_cmap_bytes(std::string_view bytes) {
  enum class Section : uint8_t { kNone, kPairs, kTriples };
  struct Operand {
    bool hex;
    std::string_view text;
  };
  // Bytes the digits stand for, ignoring other characters and rounding up: 5 digits make 3 bytes.
  auto hex_length = [](std::string_view t) {
    uint64_t digits = 0;
    for (char ch : t) {
      if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F')) ++digits;
    }
    return digits / 2 + digits % 2;
  };
  // Saturates instead of wrapping, so an overlong code cannot come out as a small number.
  auto hex_value = [](std::string_view t) {
    uint64_t v = 0;
    for (char ch : t) {
      int d = -1;
      if (ch >= '0' && ch <= '9') d = ch - '0';
      if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
      if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
      if (d < 0) continue;
      v = saturating_add(saturating_mul(v, 16), static_cast<uint64_t>(d));
    }
    return v;
  };
  Section section = Section::kNone;
  std::vector<Operand> operands;
  bool in_array = false;
  uint64_t array_count = 0, array_bytes = 0;
  uint64_t estimate = 0;
  PdfCursor c{bytes, 0};
  while (std::optional<PdfToken> t = next_pdf_token(c)) {
    if (t->kind == Kind::kKeyword) {
      const std::string_view k = t->text;
      if (k == "beginbfchar" || k == "begincidchar" || k == "beginbfrange" || k == "begincidrange") {
        section = (k == "beginbfchar" || k == "begincidchar") ? Section::kPairs : Section::kTriples;
        operands.clear();
        in_array = false;
        continue;
      }
      // Matches by prefix, so "endbfchar" and "endcmap" both close the section. Operands of an
      // incomplete group are dropped and cannot shift the groups of the next section.
      if (k.size() >= 3 && k.starts_with("end")) {
        section = Section::kNone;
        operands.clear();
        in_array = false;
        continue;
      }
    }
    // Tokens between sections, such as the codespace ranges, cost nothing.
    if (section == Section::kNone) continue;
    if (in_array) {
      if (t->kind == Kind::kHexString) {
        ++array_count;
        array_bytes = saturating_add(array_bytes, hex_length(t->text));
      } else if (t->kind == Kind::kArrayEnd) {
        // An array is charged by its strings, not by the range before it: "<00> <02> [<0041>
        // <0042> <0043>]" gives 3 * 48 + 6 = 150. An array that is never closed adds nothing.
        estimate = saturating_add(estimate, saturating_add(saturating_mul(kCmapEntryBytes, array_count), array_bytes));
        operands.clear();
        in_array = false;
      }
      continue;
    }
    if (t->kind == Kind::kArrayStart) {
      in_array = true;
      array_count = 0;
      array_bytes = 0;
      continue;
    }
    operands.push_back({t->kind == Kind::kHexString, t->text});
    const size_t arity = section == Section::kPairs ? 2 : 3;
    if (operands.size() < arity) continue;
    const Operand& last = operands.back();
    // The destination is the last operand: "<01> <00410042>" costs 48 + 4 = 52. A destination that
    // is a number, as in the cid sections, costs the 48 alone.
    uint64_t cost = last.hex ? saturating_add(kCmapEntryBytes, hex_length(last.text)) : kCmapEntryBytes;
    if (section == Section::kTriples) {
      if (operands[0].hex && operands[1].hex) {
        const uint64_t low = hex_value(operands[0].text);
        const uint64_t high = hex_value(operands[1].text);
        // The comparison keeps the unsigned subtraction from wrapping on a reversed range, which
        // counts as empty. "<0000> <FFFF> <0041>" costs 65536 * (48 + 2) = 3276800.
        cost = high < low ? 0 : saturating_mul(cost, saturating_add(high - low, 1));
      } else {
        cost = 0;
      }
    }
    estimate = saturating_add(estimate, cost);
    operands.clear();
  }
  return estimate;
}

// Charges a CMap again for each object that refers to it, while the estimate itself is made once
// per reference: ten fonts sharing one CMap add its estimate ten times.
DocResult<void> measure_cmaps(const pdf::WholeDocument& doc, uint64_t ceiling) {
  std::unordered_map<ObjectRef, uint64_t, ObjectRefHash> estimates;
  uint64_t total = 0;
  for (const auto& [id, o] : doc.objects()) {
    const PdfDictionary* d = o.dict_view();
    if (!d) continue;
    for (const char* key : {"ToUnicode", "Encoding"}) {
      const PdfObject* v = d->get(key);
      const ObjectRef* ref = v ? v->as_reference() : nullptr;
      if (!ref) continue;
      const PdfObject* target = doc.resolve(*v);
      // An /Encoding may also be a name or a dictionary; only streams are measured.
      if (!target || !target->as_stream()) continue;
      auto it = estimates.find(*ref);
      if (it == estimates.end()) {
        VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> bytes, stream_bytes_within(doc, *ref, ceiling));
        // A stream without bytes is remembered as 0 and not fetched again.
        it = estimates.emplace(*ref, bytes ? estimate_cmap_bytes(*bytes) : 0).first;
      }
      total = saturating_add(total, it->second);
      if (total > ceiling) return unexpected(size_limit("max_expanded_bytes", "CMaps to " + object_place(*ref)));
    }
  }
  return {};
}

}  // namespace vostrel::extractor::preflight
