// Spot inks and DeviceN process colorants.
#include "pdf_engine/spot_inks.h"

#include <fmt/format.h>

#include <algorithm>

#include "pdf_engine/log.h"

namespace vostrel::pdf {
namespace {

constexpr const char* kSidecarTarget = "nurvi_native_pdf::rendering::sidecar";

// A reference that does not load is kept, so kind checks fail on it.
PdfObject resolve_or_keep(PdfDocument& doc, const PdfObject& v) {
  // The result is held by value, so callers can keep pointers into it for as long as their own
  // copy lives.
  auto r = resolve_object(doc, v);
  return r.ok() ? std::move(r).value() : v;
}

const PdfObject* lookup_n_entry(const PdfDictionary& d) { return d.get("N"); }

// None and All are reserved colorant names, not single inks, so both spot collectors below leave
// them out.
bool special(std::string_view name) { return name == "None" || name == "All"; }

// The /Process dictionary of a DeviceN array's attributes.
std::optional<PdfObject> process_of(const PdfArray& space, PdfDocument& doc) {
  // The attributes dictionary is the optional fifth element of a DeviceN array, after the family
  // name, the names, the alternate space and the tint transform. A four-element array therefore
  // has no process colorants.
  if (space.size() < 5) return std::nullopt;
  const PdfObject attrs = resolve_or_keep(doc, space[4]);
  if (attrs.dict_view() == nullptr) return std::nullopt;
  const PdfObject* p = attrs.dict_view()->get("Process");
  if (p == nullptr) return std::nullopt;
  // p points into the local attrs, so the entry is turned into an object of its own before attrs
  // goes away.
  PdfObject process = resolve_or_keep(doc, *p);
  if (process.dict_view() == nullptr) return std::nullopt;
  return process;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Only the quote and the backslash are escaped, so a"b becomes "a\"b"; other bytes pass
    // through unchanged.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Entries that are not names are dropped, so a position in the result need not match the tint
// component index. From [/Cyan 5 /Gold], Gold lands at 1 although its component is 2. Use
// colorant_index when the position matters.
std::vector<std::string> colorant_names(const PdfArray& entries) {
  std::vector<std::string> out;
  for (const PdfObject& e : entries) {
    if (const std::string* n = e.as_name()) out.push_back(*n);
  }
  return out;
}

// The index counts non-name entries too, which keeps it aligned with the tint components. With
// duplicate names the first one wins.
std::optional<std::size_t> colorant_index(const PdfArray& entries, std::string_view name) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (const std::string* n = entries[i].as_name(); n != nullptr && *n == name) return i;
  }
  return std::nullopt;
}

// The answer is all or nothing: one process component absent from names empties the whole set.
// With names [Cyan Gold] and Components [Cyan Magenta], nothing is excluded, and colour_spot_inks
// then reports Cyan as a spot ink as well.
std::set<std::string> device_n_process_names(const PdfArray& space, const PdfArray& names,
                                             PdfDocument& doc) {
  auto process = process_of(space, doc);
  if (!process) return {};
  const PdfObject* c = process->dict_view()->get("Components");
  if (c == nullptr) return {};
  const PdfObject components = resolve_or_keep(doc, *c);
  if (components.as_array() == nullptr) return {};
  const std::vector<std::string> p = colorant_names(*components.as_array());
  if (p.empty()) return {};
  const std::vector<std::string> s = colorant_names(names);
  for (const std::string& n : p) {
    if (std::find(s.begin(), s.end(), n) == s.end()) return {};
  }
  return {p.begin(), p.end()};
}

// No tint values are known here, so each kept name gets full tint, 1.0. Order and duplicates carry
// over from names.
std::vector<SpotInkValue> collect_spot_inks(const std::vector<std::string>& names,
                                            const std::set<std::string>& excluded) {
  std::vector<SpotInkValue> out;
  for (const std::string& n : names) {
    if (!special(n) && excluded.count(n) == 0) out.push_back({n, 1.0f});
  }
  return out;
}

// Reads the process part of a DeviceN colour straight from its tints, without running the tint
// transform. Nullopt means the space does not describe a usable process part, and the caller has
// to get its colour another way.
std::optional<std::array<float, 4>> device_n_process_cmyk(const PdfObject& space,
                                                          std::span<const float> components,
                                                          PdfDocument& doc) {
  const PdfArray* a = space.as_array();
  if (a == nullptr || a->size() < 2 || !(*a)[0].is_name("DeviceN")) return std::nullopt;
  const PdfObject names = resolve_or_keep(doc, (*a)[1]);
  if (names.as_array() == nullptr || a->size() < 5) return std::nullopt;
  auto process = process_of(*a, doc);
  if (!process) return std::nullopt;
  const PdfObject* cs_entry = process->dict_view()->get("ColorSpace");
  const PdfObject* comp_entry = process->dict_view()->get("Components");
  if (cs_entry == nullptr || comp_entry == nullptr) return std::nullopt;
  const PdfObject cs = resolve_or_keep(doc, *cs_entry);
  const PdfObject comps = resolve_or_keep(doc, *comp_entry);
  if (comps.as_array() == nullptr) return std::nullopt;
  // Tints are gathered in Components order, not Names order, because the process space defines the
  // channels. With names [Gold Cyan Magenta Yellow Black], tints 0.9 0.1 0.2 0.3 0.4 and
  // Components [Cyan Magenta Yellow Black], u becomes 0.1 0.2 0.3 0.4.
  std::vector<float> u;
  for (const PdfObject& e : *comps.as_array()) {
    const std::string* n = e.as_name();
    // Skipping a non-name would shift every later tint into the wrong channel, so the conversion
    // is given up instead.
    if (n == nullptr) return std::nullopt;
    auto at = colorant_index(*names.as_array(), *n);
    if (!at) {
      log_write(
          LogLevel::kWarn, kSidecarTarget,
          fmt::format(
              "DeviceN /Process /Components entry {} is not present in /Names; source violates ISO "
              "32000-1 §8.6.6.5 ('leading prefix' requirement). Falling through to the §10.3.5 "
              "RGB-inverse path. See HONEST_GAP_DEVICEN_PROCESS_MISMATCHED_NAMES.",
              quoted(*n)));
      return std::nullopt;
    }
    // A colour with fewer components than names reads as zero tint for the missing ones.
    u.push_back(*at < components.size() ? components[*at] : 0.0f);
  }
  // n is the channel count of the process space. It stays 0 for a family not handled below, which
  // ends in nullopt.
  int n = 0;
  if (cs.is_name("G") || cs.is_name("DeviceGray")) n = 1;
  if (cs.is_name("RGB") || cs.is_name("DeviceRGB")) n = 3;
  if (cs.is_name("CMYK") || cs.is_name("DeviceCMYK")) n = 4;
  // An ICC profile is not evaluated; its N entry alone decides whether the tints are treated as
  // gray, RGB or CMYK.
  if (const PdfArray* ca = cs.as_array();
      ca != nullptr && ca->size() >= 2 && (*ca)[0].is_name("ICCBased")) {
    const PdfObject stream = resolve_or_keep(doc, (*ca)[1]);
    if (stream.dict_view() == nullptr) return std::nullopt;
    const PdfObject* ne = lookup_n_entry(*stream.dict_view());
    const std::int64_t* ni = ne != nullptr ? ne->as_integer() : nullptr;
    if (ni == nullptr || (*ni != 1 && *ni != 3 && *ni != 4)) return std::nullopt;
    n = static_cast<int>(*ni);
  }
  // Too few tints would make the indexing below run past u. Surplus ones are ignored.
  if (n == 0 || u.size() < static_cast<std::size_t>(n)) return std::nullopt;
  // Gray and RGB are additive, so they are inverted into ink amounts and clamped: gray 0.25 gives
  // K 0.75, and RGB 1, 0.5, 0 gives CMY 0, 0.5, 1 with K 0. CMYK tints pass through unclamped.
  auto c01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  if (n == 1) return std::array<float, 4>{0, 0, 0, c01(1 - u[0])};
  if (n == 3) return std::array<float, 4>{c01(1 - u[0]), c01(1 - u[1]), c01(1 - u[2]), 0};
  return std::array<float, 4>{u[0], u[1], u[2], u[3]};
}

// Lists the spot inks a colour uses with their tints. Spaces other than Separation and DeviceN
// yield an empty list.
std::vector<SpotInkValue> colour_spot_inks(const PdfObject& space,
                                           std::span<const float> components, PdfDocument& doc) {
  const PdfArray* a = space.as_array();
  if (a == nullptr || a->size() < 2) return {};
  if ((*a)[0].is_name("Separation")) {
    const std::string* n = (*a)[1].as_name();
    if (n == nullptr || special(*n)) return {};
    // A Separation colour without components counts as full tint, whereas a missing DeviceN
    // component counts as 0.
    return {{*n, components.empty() ? 1.0f : components[0]}};
  }
  if (!(*a)[0].is_name("DeviceN")) return {};
  const PdfObject names = resolve_or_keep(doc, (*a)[1]);
  if (names.as_array() == nullptr) return {};
  const std::set<std::string> process = device_n_process_names(*a, *names.as_array(), doc);
  std::vector<SpotInkValue> out;
  const PdfArray& entries = *names.as_array();
  // The raw array is walked rather than colorant_names, so that i stays the component index even
  // when entries are skipped.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string* n = entries[i].as_name();
    if (n == nullptr || special(*n) || process.count(*n) != 0) continue;
    out.push_back({*n, i < components.size() ? components[i] : 0.0f});
  }
  return out;
}

}  // namespace vostrel::pdf
