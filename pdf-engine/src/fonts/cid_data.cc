// The CID data readers of descendant fonts.

#include "pdf_engine/cid_data.h"

#include <fmt/format.h>
#include <limits>

#include "pdf_engine/log.h"
#include "fonts/font_log.h"
#include "pdf_engine/unicode_text.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kFontDictTarget = "nurvi_native_pdf::fonts::font_dict";
// Two bytes for each of the 65536 CIDs.
constexpr std::uint64_t kFullCidToGidMapBytes = 2 * 65536;


// Narrows any numeric object to float. It loads no references, so a value that may be one has to
// go through resolve_number or resolve_cid_array_entry first.
std::optional<float> number_of(const PdfObject& v) {
  if (auto n = v.number()) return static_cast<float>(*n);
  return std::nullopt;
}

// An out-of-range CID wraps instead of being refused: 65537 becomes 1 and -1 becomes 65535.
// Callers can therefore rely on a 16-bit start and end.
std::uint16_t low16(std::int64_t v) { return static_cast<std::uint16_t>(static_cast<std::uint64_t>(v) & 0xFFFF); }

// A missing value and one that is not a string read alike, so neither fails the parse.
std::string text_or_unknown(const PdfObject* v) {
  if (v) {
    if (const std::string* s = v->as_string()) return lossy_utf8(*s);
  }
  return "Unknown";
}

// A map that cannot be used is read as Identity, a deviation accepted: the
// glyphs are the CIDs, and text comes from the font's Unicode sources.
void identity_warning(PdfDocument& doc, std::optional<ObjectRef> ref, std::string_view error_code,
                      std::vector<LogField> extra = {}) {
  // The fallback goes into the document's damage record as well as the log. `ref` is empty when
  // the bad value sits directly in the font dictionary and no map stream was reached.
  doc.damage().record(Damage(DamageKind::kSyntax)
                          .on_object(ref)
                          .because(fmt::format("CIDToGIDMap read as Identity: {}", error_code)));
  warn_operation("using identity CID-to-GID map", "parse_cid_to_gid_map", error_code, std::move(extra));
}

}  // namespace

// Fails only when the entry is missing, cannot be loaded or is not a dictionary. Bad members
// inside it fall back one by one: the strings to "Unknown", the supplement to its default.
PdfResult<CidSystemInfo> parse_cid_system_info(const PdfDictionary& cid_font, PdfDocument& doc) {
  const PdfObject* entry = cid_font.get("CIDSystemInfo");
  if (!entry) return PdfError::parse_error(0, "CIDFont missing required /CIDSystemInfo entry");
  PdfObject value = *entry;
  if (const ObjectRef* r = entry->as_reference()) {
    NURVI_PDF_ASSIGN_OR_RETURN(value, load_object(doc, *r));
  }
  const PdfDictionary* d = value.dict_view();
  if (!d) return PdfError::parse_error(0, "CIDSystemInfo is not a dictionary");
  CidSystemInfo info;
  info.registry = text_or_unknown(d->get("Registry"));
  info.ordering = text_or_unknown(d->get("Ordering"));
  if (const PdfObject* s = d->get("Supplement"); s && s->as_integer()) {
    info.supplement = static_cast<std::int32_t>(*s->as_integer());  // its low 32 bits
  }
  NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                fmt::format("CIDSystemInfo parsed: Registry={}, Ordering={}, Supplement={}", info.registry,
                            info.ordering, info.supplement));
  return info;
}

// None means the font's subtype takes no map at all. For CIDFontType2 a map always comes back, and
// whatever goes wrong on the way yields the default one, which is Identity, so callers have no
// error to handle.
std::optional<CidToGidMap> parse_cid_to_gid_map(const PdfDictionary& cid_font, std::string_view subtype,
                                                std::string_view base_font, PdfDocument& doc) {
  if (subtype != "CIDFontType2") {
    NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                  fmt::format("Font '{}': CIDFontType0 (CFF/OpenType) - no CIDToGIDMap needed", base_font));
    return std::nullopt;
  }
  const PdfObject* entry = cid_font.get("CIDToGIDMap");
  if (!entry) {
    NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                  fmt::format("Font '{}': CIDToGIDMap not specified, defaulting to Identity", base_font));
    return CidToGidMap{};
  }
  // Every name ends as Identity; one other than "Identity" is also recorded as damage.
  if (const std::string* n = entry->as_name()) {
    if (*n == "Identity") {
      NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget, fmt::format("Font '{}': CIDToGIDMap is Identity", base_font));
    } else {
      identity_warning(doc, std::nullopt, "invalid_map_name");
    }
    return CidToGidMap{};
  }
  // An explicit map is a stream, and streams are always indirect objects, so anything but a
  // reference is unusable here.
  const ObjectRef* ref = entry->as_reference();
  if (!ref) {
    identity_warning(doc, std::nullopt, "invalid_map_type");
    return CidToGidMap{};
  }
  auto obj = load_object(doc, *ref);
  if (!obj.ok()) {
    report_degraded("load_cid_to_gid_map", obj.error());
    return CidToGidMap{};
  }
  // A map is mostly zeros and deflates far past the bomb ratio; no more
  // than a full map (every 16-bit CID) is ever read, and that much is no bomb.
  auto data = decode_stream(doc, *obj, ref->id, ref->generation, std::nullopt, kFullCidToGidMapBytes);
  if (!data.ok()) {
    report_degraded("decode_cid_to_gid_map", data.error());
    return CidToGidMap{};
  }
  // An odd length rejects the whole map instead of dropping the last byte, since the pairing of
  // the bytes before it is in doubt too.
  if (data->size() % 2 != 0) {
    identity_warning(doc, *ref, "odd_stream_length", {{"byte_count", std::uint64_t{data->size()}}});
    return CidToGidMap{};
  }
  if (data->empty()) {
    identity_warning(doc, *ref, "empty_stream", {{"byte_count", std::uint64_t{0}}});
    return CidToGidMap{};
  }
  CidToGidMap map;
  // A default map is Identity, so the flag must be cleared for the table to count.
  map.identity = false;
  map.table.reserve(data->size() / 2);
  // Entries are big-endian pairs and the CID is the index: bytes 01 2C at offsets 6 and 7 make
  // table[3] = 300. The table ends where the stream does, so it may hold fewer than 65536 entries.
  for (std::size_t i = 0; i + 1 < data->size(); i += 2) {
    map.table.push_back(static_cast<std::uint16_t>((static_cast<unsigned char>((*data)[i]) << 8) |
                                                   static_cast<unsigned char>((*data)[i + 1])));
  }
  NURVI_PDF_LOG(LogLevel::kDebug, kFontDictTarget,
                fmt::format("Font '{}': Loaded explicit CIDToGIDMap with {} entries", base_font, map.table.size()));
  return map;
}

// A reference that fails to load and a value that is not a number both give none; the caller
// cannot tell them apart.
std::optional<float> resolve_number(PdfDocument& doc, const PdfObject& value) {
  if (value.as_reference()) {
    auto loaded = load_object(doc, *value.as_reference());
    if (!loaded.ok()) return std::nullopt;
    return number_of(*loaded);
  }
  return number_of(value);
}

namespace {

// Looks two levels deep, as far as width data nest: [1 [5 0 R]] counts, while a reference inside a
// third level does not. `nested` marks the inner call and stops the descent.
bool holds_reference(const PdfArray& a, bool nested) {
  for (const PdfObject& e : a) {
    if (e.as_reference()) return true;
    if (!nested && e.as_array() && holds_reference(*e.as_array(), true)) return true;
  }
  return false;
}

// The elements of a width array and of the lists in it may be references
// (a width, or a whole list); one that cannot be loaded becomes null.
PdfArray with_references_loaded(PdfDocument& doc, const PdfArray& a, bool nested) {
  PdfArray out;
  for (const PdfObject& e : a) {
    PdfObject v = e;
    if (e.as_reference()) {
      auto loaded = load_object(doc, *e.as_reference());
      // Null keeps the element's place. Dropping it would shift everything after it, and the
      // parsers tell CIDs from widths by position alone.
      v = loaded.ok() ? std::move(loaded).value() : PdfObject::null();
    }
    // Tests the loaded value, not `e`, so a list that was itself a reference has its own elements
    // loaded too.
    if (!nested && v.as_array()) v = PdfObject::array(with_references_loaded(doc, *v.as_array(), true));
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

// Prepares /W or /W2 for parse_cid_widths and parse_cid_vertical_metrics, which take no document
// and so cannot follow references. Run it before them. If the entry itself cannot be loaded, the
// dictionary comes back as it was, and the parser then finds no array and returns none.
PdfDictionary resolve_cid_array_entry(const PdfDictionary& cid_font, std::string_view key, std::string_view operation,
                                      PdfDocument& doc) {
  const PdfObject* entry = cid_font.get(key);
  if (!entry) return cid_font;
  PdfObject value = *entry;
  if (entry->as_reference()) {
    auto loaded = load_object(doc, *entry->as_reference());
    if (!loaded.ok()) {
      report_degraded(operation, loaded.error());
      return cid_font;
    }
    value = std::move(loaded).value();
  }
  const bool inner = value.as_array() && holds_reference(*value.as_array(), false);
  // With no reference at either level there is nothing to replace, so the array is not rebuilt.
  if (!entry->as_reference() && !inner) return cid_font;
  if (inner) value = PdfObject::array(with_references_loaded(doc, *value.as_array(), false));
  PdfDictionary copy = cid_font;
  copy.set(std::string(key), std::move(value));
  return copy;
}

// Reads two forms, told apart by the element after the start CID: a list gives one width per CID,
// an integer closes a range sharing one width. [10 [500 600] 20 22 700] gives 10→500, 11→600 and
// 20 to 22→700. A later entry overwrites an earlier one for the same CID. None means no usable
// width was found.
std::optional<CidWidthMap> parse_cid_widths(const PdfDictionary& cid_font) {
  const PdfObject* w = cid_font.get("W");
  const PdfArray* arr = w ? w->as_array() : nullptr;
  if (!arr || arr->empty()) return std::nullopt;
  CidWidthMap widths;
  const std::size_t n = arr->size();
  std::size_t i = 0;
  while (i < n) {
    const std::int64_t* first = (*arr)[i].as_integer();
    if (!first) {
      warn_operation("skipping invalid width entry", "parse_cid_widths", "invalid_start_cid", {{"entry_index", std::uint64_t{i}}});
      // Moves on by one element only, so reading picks up again at the next integer: [/X 5 [400]]
      // still gives 5→400.
      i += 1;
      continue;
    }
    const std::uint16_t start = low16(*first);
    if (i + 1 >= n) break;
    const PdfObject& next = (*arr)[i + 1];
    if (const PdfArray* list = next.as_array()) {
      for (std::size_t k = 0; k < list->size(); ++k) {
        // A list running past the last CID piles up there: start 65534 with four widths sets 65534
        // to the first and 65535 to the fourth. An element that is not a number is skipped but
        // still uses up its CID, so later widths stay aligned.
        const std::uint64_t cid = std::min<std::uint64_t>(std::uint64_t{start} + k, 0xFFFF);  // saturates
        if (auto v = number_of((*list)[k])) widths[static_cast<std::uint16_t>(cid)] = *v;
      }
      i += 2;
    } else if (const std::int64_t* last = next.as_integer()) {
      const std::uint16_t end = low16(*last);
      // Fewer than three elements left means the range has no width. Nothing can follow it, so
      // parsing ends and keeps the widths gathered so far.
      if (n - i < 3) {
        warn_operation("stopping truncated width range", "parse_cid_widths", "missing_range_width",
             {{"start_cid", std::uint64_t{start}}, {"end_cid", std::uint64_t{end}}});
        break;
      }
      if (auto v = number_of((*arr)[i + 2])) {
        // The counter is wider than a CID because `end` may be 65535, where a 16-bit counter would
        // wrap to 0 and never finish. A range whose end lies below its start sets nothing.
        for (std::uint32_t c = start; c <= end; ++c) widths[static_cast<std::uint16_t>(c)] = *v;
      } else {
        warn_operation("skipping invalid width range", "parse_cid_widths", "invalid_range_width",
             {{"start_cid", std::uint64_t{start}}, {"end_cid", std::uint64_t{end}}});
      }
      // The range takes its three elements even when its width was unusable, which keeps the next
      // entry aligned.
      i += 3;
    } else {
      warn_operation("skipping invalid width range", "parse_cid_widths", "invalid_range_type", {{"start_cid", std::uint64_t{start}}});
      i += 2;
    }
  }
  if (widths.empty()) return std::nullopt;
  return widths;
}

// Same two forms as parse_cid_widths, with three numbers in place of each width: [7 [-900 500
// 880]] sets CID 7, and [7 9 -900 500 880] sets 7 to 9 alike. It also expects references to be
// loaded beforehand.
std::optional<CidVerticalMap> parse_cid_vertical_metrics(const PdfDictionary& cid_font) {
  const PdfObject* w2 = cid_font.get("W2");
  const PdfArray* arr = w2 ? w2->as_array() : nullptr;
  if (!arr || arr->empty()) return std::nullopt;
  CidVerticalMap metrics;
  const std::size_t n = arr->size();
  std::size_t i = 0;
  constexpr std::string_view kOp = "parse_cid_vertical_metrics";
  // All three numbers must be there; a partly numeric triple gives none, never a half-filled
  // metric.
  auto triple = [](const PdfObject& a, const PdfObject& b, const PdfObject& c) -> std::optional<VerticalMetric> {
    auto x = number_of(a), y = number_of(b), z = number_of(c);
    if (!x || !y || !z) return std::nullopt;
    return VerticalMetric{*x, *y, *z};
  };
  while (i < n) {
    const std::int64_t* first = (*arr)[i].as_integer();
    if (!first) {
      warn_operation("skipping invalid vertical metrics entry", kOp, "invalid_start_cid", {{"entry_index", std::uint64_t{i}}});
      i += 1;
      continue;
    }
    const std::uint16_t start = low16(*first);
    if (i + 1 >= n) break;
    const PdfObject& next = (*arr)[i + 1];
    if (const PdfArray* list = next.as_array()) {
      if (list->size() >= 3) {
        // Leftover numbers that do not fill a triple are ignored: a list of 7 yields two metrics.
        // The bound adds to k instead of subtracting from the size, which is unsigned.
        for (std::uint64_t k = 0; 3 * k + 2 < list->size(); ++k) {
          const std::uint64_t cid = std::uint64_t{start} + k;
          // Unlike widths, metrics past CID 65535 are dropped, not folded onto it. The break
          // leaves only this list; the entries after it are still read.
          if (cid > 0xFFFFFFFFULL || cid > 0xFFFF) {
            warn_operation("stopping vertical metrics parsing", kOp, cid > 0xFFFFFFFFULL ? "cid_overflow" : "cid_out_of_range",
                 {{"start_cid", std::uint64_t{start}}, {"emitted_count", k}});
            break;
          }
          auto m = triple((*list)[3 * k], (*list)[3 * k + 1], (*list)[3 * k + 2]);
          if (!m) {
            warn_operation("skipping invalid vertical metric", kOp, "invalid_metric_triple",
                 {{"start_cid", std::uint64_t{start}}, {"emitted_count", k}});
            // `k` still advances, so the triples after a bad one keep their own CIDs.
            continue;
          }
          metrics[static_cast<std::uint16_t>(cid)] = *m;
        }
      }
      i += 2;
    } else if (const std::int64_t* last = next.as_integer()) {
      const std::uint16_t end = low16(*last);
      // A range needs five elements: start, end and the three numbers.
      if (n - i < 5) {
        warn_operation("stopping truncated vertical metrics range", kOp, "truncated_range", {{"start_cid", std::uint64_t{start}}});
        break;
      }
      if (auto m = triple((*arr)[i + 2], (*arr)[i + 3], (*arr)[i + 4])) {
        for (std::uint32_t c = start; c <= end; ++c) metrics[static_cast<std::uint16_t>(c)] = *m;
      }
      i += 5;
    } else {
      warn_operation("skipping invalid vertical metrics range", kOp, "invalid_range_type", {{"start_cid", std::uint64_t{start}}});
      i += 2;
    }
  }
  if (metrics.empty()) return std::nullopt;
  return metrics;
}

// /DW2 lists its numbers in the other order from a /W2 triple, so they are swapped into place:
// [880 -1000] becomes {-1000, 500, 880}. An absent, short or non-numeric array gives the default
// metric.
VerticalMetric read_dw2(const PdfDictionary& cid_font) {
  const PdfObject* dw2 = cid_font.get("DW2");
  const PdfArray* arr = dw2 ? dw2->as_array() : nullptr;
  if (arr && arr->size() >= 2) {
    auto a = number_of((*arr)[0]), b = number_of((*arr)[1]);
    if (a && b) return VerticalMetric{*b, 500.0f, *a};
  }
  return VerticalMetric{};
}

// A missing, unloadable or malformed descriptor is no error here; it leaves both values unset.
// Ascent and descent are read independently, so one may be set without the other.
DescriptorMetrics descriptor_metrics(const PdfDictionary& cid_font, PdfDocument& doc) {
  DescriptorMetrics m;
  const PdfObject* fd = cid_font.get("FontDescriptor");
  if (!fd) return m;
  PdfObject value = *fd;
  if (const ObjectRef* r = fd->as_reference()) {
    auto loaded = load_object(doc, *r);
    if (!loaded.ok()) return m;
    value = std::move(loaded).value();
  }
  const PdfDictionary* d = value.dict_view();
  if (!d) return m;
  if (const PdfObject* a = d->get("Ascent")) m.ascent = number_of(*a);
  if (const PdfObject* de = d->get("Descent")) m.descent = number_of(*de);
  return m;
}

bool is_monospace_font_name(std::string_view name) {
  const std::string lower = unicode_lower(name);
  const auto has = [&lower](std::string_view word) { return lower.find(word) != std::string::npos; };
  // "monotype" is a foundry name that contains "mono", so it blocks this test, though not the
  // family list below: "Monotype Corsiva" is no match, but a name with both "monotype" and
  // "courier" is.
  if (has("mono") && !has("monotype")) return true;
  // Matched as substrings of the lowered name, so entries must be lower case and their spaces
  // count: "ocr " finds "OCR A" but not "OCRB".
  static constexpr std::string_view kFamilies[] = {"courier",  "consolas", "menlo",         "fira code",
                                                   "source code", "inconsolata", "cmtt", "letter gothic",
                                                   "ocr ",     "fixedsys", "terminal"};
  for (std::string_view word : kFamilies) {
    if (has(word)) return true;
  }
  return false;
}

}  // namespace vostrel::pdf
