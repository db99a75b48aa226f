/*
 * Applies the colour and marked-content operators of a content stream to the text extraction
 * state, and answers the lookups that text showing needs. Colour operators write the top graphics
 * state, while a fill colour space is also checked against the excluded inks. Marked content is
 * kept as a stack, and its hidden and placed-PDF flags and current MCID are worked out again as
 * entries come and go. Shown text is charged first against the page's ceiling and then against the
 * document's memory meter, and the first refusal closes the page for further text. Damage is noted
 * once per kind through the bits of noted_damage.
 */
#include "pdf_engine/text_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "pdf_engine/color.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/log.h"
#include "text/content_reports.h"
#include "text/resolve.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kTextTarget = "nurvi_native_pdf::extractors::text";
constexpr std::string_view kOperatorsTarget = "nurvi_native_pdf::extractors::text::operators";

std::array<float, 3> to_array(RgbFloat c) { return {c.r, c.g, c.b}; }

// Which fields a component operator writes.
struct ColorTarget {
  // rgb and cmyk refer straight into the graphics state, so a target is only good while that state
  // stays where it is.
  std::array<float, 3>& rgb;
  std::optional<std::array<float, 4>>& cmyk;
  const std::string& space;
};

// kFallback is the one message logged even when the caller turns named messages off.
enum class ComponentMessage : std::uint8_t { kNone, kLab, kIcc, kSeparation, kDeviceN, kFallback };

// The component count is tested before any index is read. A count that does not match its space
// falls to the last branch, where the count alone decides: DeviceRGB with four components is read
// as CMYK, and two components leave the colour as it was.
void apply_components(ColorTarget t, const std::vector<float>& c, bool fill, bool named_messages) {
  const std::size_t n = c.size();
  auto gray = [&](float v) { t.rgb = {v, v, v}; };
  auto rgb = [&] { t.rgb = {c[0], c[1], c[2]}; };
  auto cmyk = [&] {
    // The four raw values are kept beside the RGB derived from them, so the ink amounts are not
    // lost in the conversion.
    t.cmyk = std::array<float, 4>{c[0], c[1], c[2], c[3]};
    t.rgb = to_array(cmyk_to_rgb(c[0], c[1], c[2], c[3]));
  };
  auto by_count = [&] {
    if (n == 1) gray(c[0]);
    else if (n == 3) rgb();
    else if (n == 4) cmyk();
  };
  ComponentMessage message = ComponentMessage::kFallback;
  const std::string& s = t.space;
  if ((s == "DeviceGray" || s == "CalGray") && n == 1) {
    gray(c[0]);
    message = ComponentMessage::kNone;
  } else if ((s == "DeviceRGB" || s == "CalRGB") && n == 3) {
    rgb();
    message = ComponentMessage::kNone;
  } else if (s == "DeviceCMYK" && n == 4) {
    cmyk();
    message = ComponentMessage::kNone;
  } else if (s == "Lab" && n == 3) {
    // Lightness runs from 0 to 100, so L = 50 becomes gray 0.5; the other two components are
    // ignored.
    gray(c[0] / 100.0f);
    message = ComponentMessage::kLab;
  } else if (s == "ICCBased") {
    by_count();
    message = ComponentMessage::kIcc;
  } else if (s == "Separation" && n == 1) {
    // A tint counts ink, not light, so it is turned round: tint 0.25 gives gray 0.75 and full tint
    // gives black.
    gray(1.0f - c[0]);
    message = ComponentMessage::kSeparation;
  } else if (s == "DeviceN" && n != 0) {
    // Four inks are taken as CMYK. For other counts only the first ink matters, so (0.2, 0.9)
    // gives gray 0.8.
    if (n == 4) cmyk();
    else gray(1.0f - c[0]);
    message = ComponentMessage::kDeviceN;
  } else {
    by_count();
  }
  // The colour is already set by now; what follows only builds a trace message, so leaving early
  // loses nothing but the log line.
  if (message == ComponentMessage::kNone || (!named_messages && message != ComponentMessage::kFallback)) return;
  if (!log_enabled(LogLevel::kTrace, kTextTarget)) return;
  std::string text;
  switch (message) {
    case ComponentMessage::kLab:
      text = fill ? "Lab color space simplified to grayscale (full conversion not yet implemented)"
                  : "Lab stroke color space simplified to grayscale";
      break;
    case ComponentMessage::kIcc:
      text = fill ? "ICCBased color space using simplified conversion (ICC profile not processed)"
                  : "ICCBased stroke color using simplified conversion";
      break;
    case ComponentMessage::kSeparation:
      text = fill ? "Separation color space simplified to grayscale" : "Separation stroke color simplified to grayscale";
      break;
    case ComponentMessage::kDeviceN:
      text = fill ? "DeviceN color space using simplified conversion" : "DeviceN stroke color using simplified conversion";
      break;
    default:
      text = fill ? fmt::format("Unknown fill color space {} with {} components; applied component-count fallback", s, n)
                  : fmt::format("Unknown stroke color space {} with {} components; applied component-count fallback",
                                s, n);
      break;
  }
  log_write(LogLevel::kTrace, kTextTarget, std::move(text));
}

using text_internal::resolve_once;

// As resolve_once, but a failed load keeps the reference in place.
PdfObject resolve_or_keep(PdfDocument* doc, const PdfObject& value) {
  // Keeping the reference lets callers test the result's type as usual: the test fails and they
  // take their not-found path.
  auto r = resolve_once(doc, value);
  return r ? std::move(*r) : value;
}

// Must follow each push or pop, as the two flags are cached answers about the whole stack and
// would otherwise describe the nesting before it.
void refresh_marked_flags(TextExtractionState& state) {
  state.in_hidden_content = state.marked_content.any_hidden();
  state.in_placed_pdf = state.marked_content.any_placed_pdf();
}

}  // namespace

// Returns true when the operator was a colour operator, even one that changed no colour, such as a
// pattern. False means that nothing was touched and the caller still has to handle the operator.
bool apply_text_color_operator(TextExtractionState& state, const Operator& op) {
  GraphicsState& gs = state.top();
  switch (op.kind()) {
    case OperatorKind::kSetFillRgb: {
      const auto* o = op.get<op::SetFillRgb>();
      gs.fill_rgb = {o->r, o->g, o->b};
      // Setting a device colour directly ends the suppression that an excluded ink's colour space
      // began.
      state.fill_is_excluded_ink = false;
      return true;
    }
    case OperatorKind::kSetFillGray: {
      const float v = op.get<op::SetFillGray>()->value;
      gs.fill_rgb = {v, v, v};
      state.fill_is_excluded_ink = false;
      return true;
    }
    case OperatorKind::kSetFillCmyk: {
      const auto* o = op.get<op::SetFillCmyk>();
      gs.fill_cmyk = std::array<float, 4>{o->v0, o->v1, o->v2, o->v3};
      gs.fill_rgb = to_array(cmyk_to_rgb(o->v0, o->v1, o->v2, o->v3));
      state.fill_is_excluded_ink = false;
      return true;
    }
    case OperatorKind::kSetStrokeRgb: {
      const auto* o = op.get<op::SetStrokeRgb>();
      gs.stroke_rgb = {o->r, o->g, o->b};
      return true;
    }
    case OperatorKind::kSetStrokeGray: {
      const float v = op.get<op::SetStrokeGray>()->value;
      gs.stroke_rgb = {v, v, v};
      return true;
    }
    case OperatorKind::kSetStrokeCmyk: {
      const auto* o = op.get<op::SetStrokeCmyk>();
      gs.stroke_cmyk = std::array<float, 4>{o->v0, o->v1, o->v2, o->v3};
      gs.stroke_rgb = to_array(cmyk_to_rgb(o->v0, o->v1, o->v2, o->v3));
      return true;
    }
    case OperatorKind::kSetFillColorSpace: {
      const std::string& name = op.get<op::SetFillColorSpace>()->name;
      // Decided when the space is selected, not when text is shown, so the resources are walked
      // once per operator rather than for each string.
      state.fill_is_excluded_ink = is_excluded_ink(state, name);
      if (state.fill_is_excluded_ink)
        NURVI_PDF_LOG(LogLevel::kTrace, kTextTarget,
                      fmt::format("Fill color space {} matches excluded ink, suppressing text", name));
      gs.fill_color_space = name;
      // A new space starts at black with no CMYK, so that a colour set under the previous space
      // cannot carry over.
      gs.fill_rgb = {0, 0, 0};
      gs.fill_cmyk.reset();
      return true;
    }
    case OperatorKind::kSetStrokeColorSpace: {
      // Strokes have no excluded-ink check; only the fill space suppresses text.
      gs.stroke_color_space = op.get<op::SetStrokeColorSpace>()->name;
      gs.stroke_rgb = {0, 0, 0};
      gs.stroke_cmyk.reset();
      return true;
    }
    case OperatorKind::kSetFillColor:
      apply_components({gs.fill_rgb, gs.fill_cmyk, gs.fill_color_space}, op.get<op::SetFillColor>()->components,
                       true, true);
      return true;
    case OperatorKind::kSetStrokeColor:
      apply_components({gs.stroke_rgb, gs.stroke_cmyk, gs.stroke_color_space},
                       op.get<op::SetStrokeColor>()->components, false, true);
      return true;
    case OperatorKind::kSetFillColorN: {
      const auto* o = op.get<op::SetFillColorN>();
      // A pattern has no single colour to store, so the earlier fill colour stays in force and the
      // operator still counts as handled.
      if (o->pattern) {
        NURVI_PDF_LOG(LogLevel::kTrace, kTextTarget, fmt::format("Pattern fill color not yet supported: {}", *o->pattern));
        return true;
      }
      apply_components({gs.fill_rgb, gs.fill_cmyk, gs.fill_color_space}, o->components, true, false);
      return true;
    }
    case OperatorKind::kSetStrokeColorN: {
      const auto* o = op.get<op::SetStrokeColorN>();
      if (o->pattern) {
        NURVI_PDF_LOG(LogLevel::kTrace, kTextTarget,
                      fmt::format("Pattern stroke color not yet supported: {}", *o->pattern));
        return true;
      }
      apply_components({gs.stroke_rgb, gs.stroke_cmyk, gs.stroke_color_space}, o->components, false, false);
      return true;
    }
    default:
      return false;
  }
}

// Fills xobject_refs from the XObject entry of the resources. Only a failed load is an error;
// absent resources, or a value that is no dictionary, succeed and add nothing. A name already in
// the map is overwritten.
PdfStatus load_xobject_table(TextExtractionState& state) {
  if (!state.resources) return {};
  auto load = [&](const PdfObject& value) -> PdfResult<PdfObject> {
    // Direct objects pass through unchanged, so both levels can be read the same way whether they
    // are written inline or by reference.
    if (value.as_reference() == nullptr || state.document == nullptr) return value;
    return load_object(*state.document, *value.as_reference());
  };
  auto resources = load(*state.resources);
  if (!resources.ok()) return std::move(resources).error();
  const PdfDictionary* res = resources->dict_view();
  if (res == nullptr) return {};
  const PdfObject* xobjects_entry = res->get("XObject");
  if (xobjects_entry == nullptr) return {};
  auto xobjects = load(*xobjects_entry);
  if (!xobjects.ok()) return std::move(xobjects).error();
  if (const PdfDictionary* table = xobjects->dict_view()) {
    for (const auto& [entry_name, value] : *table) {
      // An entry that is not a reference is stored as empty. Its name then counts as known, and
      // later lookups answer without loading the table again.
      std::optional<ObjectRef> ref;
      if (const ObjectRef* r = value.as_reference()) ref = *r;
      state.xobject_refs[entry_name] = ref;
    }
  }
  return {};
}

// Looks in the map, loads the table on a miss and looks once more. An empty result covers both an
// unknown name and an entry that is not a reference; an error means that the table could not be
// loaded.
PdfResult<std::optional<ObjectRef>> lookup_xobject_ref(TextExtractionState& state, std::string_view name) {
  const std::string key(name);
  if (auto it = state.xobject_refs.find(key); it != state.xobject_refs.end()) return it->second;
  if (PdfStatus loaded = load_xobject_table(state); !loaded.ok()) return std::move(loaded).error();
  if (auto it = state.xobject_refs.find(key); it != state.xobject_refs.end()) return it->second;
  return std::optional<ObjectRef>();
}

void note_damage_once(TextExtractionState& state, std::uint32_t key, Damage d) {
  // Keys wrap at 32, so two keys 32 apart would share a bit and the second would go unrecorded: 1
  // and 33 both use bit 1.
  const std::uint32_t bit = std::uint32_t{1} << (key & 31);
  // Without a document there is nowhere to record, and the bit stays clear.
  if (state.document == nullptr || (state.noted_damage & bit) != 0) return;
  state.noted_damage |= bit;
  // The outermost source tells which page this is. front() needs content_sources to hold at least
  // one entry.
  if (const auto* page = std::get_if<PageStream>(&state.content_sources.front())) d.page = page->page_index;
  state.document->damage().record(std::move(d));
}

namespace {

struct PageTextCeiling {
  // Atomic so that one thread may set the ceiling while another reads it; relaxed order is enough
  // because no other data is published through it.
  std::atomic<std::uint64_t> bytes{kDefaultPageTextBytes};
};

}  // namespace

void set_page_text_ceiling(PdfDocument& doc, std::uint64_t bytes) {
  document_slot<PageTextCeiling>(doc).bytes.store(bytes, std::memory_order_relaxed);
}

std::uint64_t page_text_ceiling(PdfDocument& doc) {
  return document_slot<PageTextCeiling>(doc).bytes.load(std::memory_order_relaxed);
}

// Derives a page's ceiling from a reservation but does not store it. The floor keeps a small or
// zero reservation from leaving pages with next to no text.
std::uint64_t page_text_ceiling_for(std::uint64_t reserved) {
  return std::max(reserved / kPageTextReservationDivisor, kMinPageTextBytes);
}

// Tells whether this many shown bytes still fit under the page's ceiling, without charging them.
// The ceiling is read from the document at first need, 0 standing for not read yet, so changing it
// later does not affect a state that already holds one.
bool shown_text_fits(TextExtractionState& state, std::uint64_t shown) {
  if (state.page_text_full) return false;
  if (state.page_text_ceiling == 0)
    state.page_text_ceiling = state.document != nullptr ? page_text_ceiling(*state.document) : kDefaultPageTextBytes;
  // The subtrahend is capped at the ceiling, because an unsigned difference below zero would wrap
  // to a huge amount of room.
  const std::uint64_t room = state.page_text_ceiling - std::min(state.page_text_bytes, state.page_text_ceiling);
  // Dividing the room rather than multiplying `shown` keeps a very large `shown` from overflowing.
  // Were the factor 4, a room of 103 would admit 25 shown bytes.
  return shown <= room / kHeldBytesPerShownByte;
}

// Gives the room left in shown bytes, the smaller of what the page's ceiling and the document's
// meter allow. Nothing is reserved, so the text must still go through charge_shown_text.
std::uint64_t shown_text_room(TextExtractionState& state) {
  if (state.page_text_full) return 0;
  (void)shown_text_fits(state, 0);  // reads the page's ceiling
  std::uint64_t room = state.page_text_ceiling - std::min(state.page_text_bytes, state.page_text_ceiling);
  if (state.document != nullptr) {
    // A meter ceiling of 0 is taken as no limit.
    if (const std::shared_ptr<MemoryMeter>& meter = memory_meter(*state.document); meter && meter->ceiling() != 0) {
      const std::uint64_t free = meter->ceiling() - std::min(meter->held(), meter->ceiling());
      // The charge runs ahead of the page's use, and that surplus is already held for this page,
      // so it is added back. With a meter ceiling of 1000, 900 held, 300 charged and 250 used, the
      // room is 100 free plus 50 ahead, or 150.
      const std::uint64_t ahead = state.page_text_charge.bytes() - std::min(state.page_text_bytes,
                                                                            state.page_text_charge.bytes());
      room = std::min(room, free + ahead);
    }
  }
  return room / kHeldBytesPerShownByte;
}

namespace {

// Charges the document's meter up to `held` bytes, a chunk ahead; without a
// meter everything fits.
bool meter_page_text(TextExtractionState& state, std::uint64_t held) {
  MeterCharge& charge = state.page_text_charge;
  // `held` is the page's new total, not an increment, so nothing is asked of the meter while the
  // earlier charge still covers it.
  if (held <= charge.bytes() || state.document == nullptr) return true;
  const std::shared_ptr<MemoryMeter>& meter = memory_meter(*state.document);
  if (!meter) return true;
  // With 100 bytes charged and a total of 130, 30 are needed; a whole chunk is asked for first if
  // that is more, which spares the meter a request for each short string.
  const std::uint64_t need = held - charge.bytes();
  // Near the ceiling the chunk ahead may not fit where the bytes themselves do.
  return charge.try_grow(meter, std::max(need, kMeterTextChunkBytes)) || charge.try_grow(meter, need);
}

}  // namespace

// Charges shown text, or refuses it and closes the page. The refusal lasts: a later, shorter
// string is turned away too, so the page's text ends at one point instead of going on with holes
// in it. page_text_bytes moves only after both limits have agreed.
bool charge_shown_text(TextExtractionState& state, std::uint64_t shown) {
  if (state.page_text_full) return false;
  if (!shown_text_fits(state, shown)) {
    state.page_text_full = true;
    note_damage_once(state, kNotedPageTextCeiling,
                     Damage(DamageKind::kLimitReached, DamageSeverity::kLost)
                         .under_limit("max_page_text_bytes")
                         .because(fmt::format("text past the first {} bytes the page's text may hold not read",
                                              state.page_text_ceiling)));
    return false;
  }
  // Cannot overflow or pass the ceiling, since shown_text_fits has just bounded `shown` by the
  // remaining room divided by the same factor.
  const std::uint64_t held = state.page_text_bytes + shown * kHeldBytesPerShownByte;
  if (!meter_page_text(state, held)) {
    // What the page holds so far is charged and kept; the rest of it is not read.
    state.page_text_full = true;
    // Both the document and the meter exist here, because meter_page_text lets everything through
    // when either is absent.
    const std::shared_ptr<MemoryMeter>& meter = memory_meter(*state.document);
    note_damage_once(state, kNotedDocumentMemoryCeiling,
                     Damage(DamageKind::kLimitReached, DamageSeverity::kLost)
                         .under_limit("document_memory_ceiling")
                         .because(fmt::format("page text past {} held bytes passes the document's memory "
                                              "ceiling of {} bytes ({} held)",
                                              state.page_text_bytes, meter->ceiling(), meter->held())));
    return false;
  }
  state.page_text_bytes = held;
  return true;
}

// Text without its font is reported as damage only if the document has already lost an object or a
// font; otherwise the missing mapping is not put down to damage. The first such text settles the
// question for this state.
void note_unmapped_text(TextExtractionState& state) {
  const std::uint32_t bit = std::uint32_t{1} << kNotedUnmappedText;
  if (state.document == nullptr || (state.noted_damage & bit) != 0) return;
  const DamageList& damage = state.document->damage();
  if (!damage.has_kind(DamageKind::kObjectLost) && !damage.has_kind(DamageKind::kFontLost)) {
    // Setting the bit without a record keeps the damage list from being searched again for each
    // further string.
    state.noted_damage |= bit;
    return;
  }
  // The bit must still be clear at this call, as note_damage_once sets it itself and drops the
  // record when it finds it set.
  note_damage_once(state, kNotedUnmappedText,
                   Damage(DamageKind::kTextUnmapped, DamageSeverity::kLost)
                       .because("text shown without its font, read as Latin-1"));
}

// A null handle means either that no font name is set or that the name is not among the loaded
// fonts.
FontHandle font_named(const TextExtractionState& state, const std::optional<std::string>& name) {
  if (!name) return nullptr;
  auto it = state.fonts.find(*name);
  return it == state.fonts.end() ? nullptr : it->second;
}

// Follows Resources, ColorSpace and the named entry to an array whose first item is the family and
// whose second holds the ink names. A step that is missing, fails to load or has another type
// gives false, so the text is kept when in doubt.
bool is_excluded_ink(const TextExtractionState& state, std::string_view name) {
  // With no inks excluded, the answer comes before any object is loaded.
  if (state.excluded_inks.empty() || !state.resources) return false;
  auto resources = resolve_once(state.document, *state.resources);
  if (!resources || resources->dict_view() == nullptr) return false;
  const PdfObject* spaces_entry = resources->dict_view()->get("ColorSpace");
  if (spaces_entry == nullptr) return false;
  auto spaces = resolve_once(state.document, *spaces_entry);
  if (!spaces || spaces->dict_view() == nullptr) return false;
  const PdfObject* space_entry = spaces->dict_view()->get(name);
  if (space_entry == nullptr) return false;
  auto space = resolve_once(state.document, *space_entry);
  // Spaces given as a bare name carry no ink names and end here.
  if (!space || space->as_array() == nullptr) return false;
  const PdfArray& cs = *space->as_array();
  if (cs.size() < 2 || cs[0].as_name() == nullptr) return false;
  const std::string& family = *cs[0].as_name();
  auto excluded = [&](const PdfObject& ink) {
    return ink.as_name() != nullptr && state.excluded_inks.count(*ink.as_name()) > 0;
  };
  // One excluded ink among several is enough: with Spot1 excluded, a space of Cyan and Spot1 is
  // excluded as a whole.
  if (family == "DeviceN") {
    const PdfObject inks = resolve_or_keep(state.document, cs[1]);
    if (const PdfArray* list = inks.as_array())
      for (const PdfObject& ink : *list)
        if (excluded(ink)) return true;
    return false;
  }
  if (family == "Separation") return excluded(resolve_or_keep(state.document, cs[1]));
  return false;
}

// Opens marked content that has no property list. current_mcid is left alone, so text inside still
// belongs to the nearest enclosing MCID.
void begin_marked_content(TextExtractionState& state, std::string_view tag) {
  MarkedContentEntry entry;
  entry.tag = std::string(tag);
  entry.is_artifact = tag == "Artifact";
  entry.in_placed_pdf = tag == "PlacedPDF";
  state.marked_content.push(std::move(entry));
  refresh_marked_flags(state);
  if (tag == "Artifact")
    NURVI_PDF_LOG(LogLevel::kTrace, kOperatorsTarget, "Entered /Artifact marked content (BMC, no subtype)");
  if (tag == "ReversedChars") state.reversed_chars_seen = true;
}

namespace {

// mcid_to_u32, its warning given once per page and value.
std::optional<std::uint32_t> page_mcid(const TextExtractionState& state, std::int64_t raw) {
  // The valid range is that of an unsigned 32-bit number: 4294967295 passes, while -1 and
  // 4294967296 do not.
  if (raw >= 0 && raw <= 4294967295LL) return static_cast<std::uint32_t>(raw);
  if (!text_internal::first_content_report(state, fmt::format("mcid {}", raw))) return std::nullopt;
  return mcid_to_u32(raw);
}

}  // namespace

// Opens marked content with a property list, given directly or by name through the resources. The
// entry is pushed even if the properties do not resolve, because the matching end operator will
// pop one entry regardless.
void begin_marked_content_props(TextExtractionState& state, std::string_view tag, const PdfObject& properties) {
  MarkedContentEntry entry;
  entry.tag = std::string(tag);
  const PdfObject* resources = state.resources ? &*state.resources : nullptr;
  if (auto props = resolve_marked_content_properties(properties, resources, state.document)) {
    if (const PdfObject* mcid = props->get("MCID"); mcid != nullptr && mcid->as_integer() != nullptr) {
      if (auto value = page_mcid(state, *mcid->as_integer())) {
        entry.mcid = value;
        // Changed only for a usable value; without one, the enclosing MCID stays current.
        state.current_mcid = value;
        NURVI_PDF_LOG(LogLevel::kTrace, kOperatorsTarget, fmt::format("Entered marked content with MCID: {}", *value));
      }
    }
    if (const PdfObject* at = props->get("ActualText"); at != nullptr && at->as_string() != nullptr) {
      entry.actual_text = decode_text_string(*at->as_string());
      NURVI_PDF_LOG(LogLevel::kTrace, kOperatorsTarget,
                    fmt::format("Marked content has ActualText: Some({:?})", *entry.actual_text));
    }
    if (const PdfObject* e = props->get("E"); e != nullptr && e->as_string() != nullptr) {
      entry.expansion = decode_text_string(*e->as_string());
      NURVI_PDF_LOG(LogLevel::kTrace, kOperatorsTarget,
                    fmt::format("Marked content has expansion /E: Some({:?})", *entry.expansion));
    }
    // Visibility is worked out only for optional content, and only when some layer is hidden;
    // other entries keep their default.
    if (tag == "OC" && !state.hidden_oc_names.empty() && state.document != nullptr)
      entry.hidden = !is_optional_content_visible(*props, *state.document, state.hidden_oc_names);
    if (tag == "Artifact") entry.artifact_kind = classify_artifact(*props);
  }
  entry.is_artifact = tag == "Artifact";
  entry.in_placed_pdf = tag == "PlacedPDF";
  // Copied out before the entry is moved onto the stack, as the trace message below still needs
  // it.
  const std::optional<ArtifactKind> kind = entry.artifact_kind;
  state.marked_content.push(std::move(entry));
  refresh_marked_flags(state);
  if (tag == "Artifact") {
    if (kind)
      NURVI_PDF_LOG(LogLevel::kTrace, kOperatorsTarget,
                    fmt::format("Entered /Artifact marked content: {}", artifact_kind_name(*kind)));
    else
      NURVI_PDF_LOG(LogLevel::kTrace, kOperatorsTarget, "Entered /Artifact marked content (no type specified)");
  }
}

// Closes the innermost entry. An end operator without a beginning pops nothing and leaves the
// flags as they are.
void end_marked_content(TextExtractionState& state) {
  if (state.marked_content.pop()) refresh_marked_flags(state);
  // Asked after the pop, or the closing entry would give back its own MCID. With 7 nested in 3,
  // the first end restores 3 and the second leaves none.
  const std::optional<std::uint32_t> restored = state.marked_content.innermost_mcid();
  if (state.current_mcid) {
    NURVI_PDF_LOG(LogLevel::kTrace, kOperatorsTarget,
                  fmt::format("Exited marked content with MCID: {} -> restoring to {}", *state.current_mcid,
                              restored ? fmt::format("Some({})", *restored) : std::string("None")));
  }
  state.current_mcid = restored;
}

}  // namespace vostrel::pdf
