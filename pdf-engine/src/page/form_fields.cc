// Form-field widgets as text spans: their values live in the widget and
// field dictionaries, not in the page content.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/content_numbers.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/interpreter.h"
#include "pdf_engine/utf8_chars.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/font_tables.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_text_passes.h"
#include "pdf_engine/reading_layout.h"

namespace vostrel::pdf {
namespace {

// Ancestor fields looked at for an inherited key.
constexpr int kMaxFieldAncestors = 10;
// Annotation flags Invisible, Hidden and NoView.
constexpr std::int64_t kHiddenFlags = 0x23;
constexpr std::uint32_t kPasswordFlag = 0x2000;
constexpr std::uint32_t kPushButtonFlag = 0x10000;
constexpr std::uint32_t kComboFlag = 0x20000;
constexpr std::uint32_t kRadioFlag = 0x8000;
constexpr std::uint32_t kCombFlag = 0x1000000;
// A drawn mark longer than this ("Yes" set as text) is no mark: "[x]" stands.
constexpr std::size_t kMaxMarkChars = 2;
// Entries of a list box drawn by the reader, at most as many as this.
constexpr std::size_t kMaxShownEntries = 64;
constexpr float kEntryLeading = 1.15f;
constexpr float kEntryPadding = 2.0f;
// One line across a list box holds its entries when their characters, a
// quarter of their size wide each (half a size, pressed to half), fit it.
constexpr float kEntryCharShare = 0.25f;

std::optional<std::string> field_value_text(PdfDocument& doc, const PdfObject* value) {
  if (value == nullptr) return std::nullopt;
  const PdfObject v = resolve_indirect_reference(doc, *value);
  if (const auto* i = v.as_integer()) return std::to_string(*i);
  if (const auto* r = v.as_real()) {
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, *r, std::chars_format::fixed);
    if (res.ec != std::errc()) return std::nullopt;
    return std::string(buf, res.ptr);
  }
  if (const auto* s = v.as_string()) return decode_pdf_string(*s);
  if (const auto* n = v.as_name()) return *n;
  return std::nullopt;
}

std::optional<std::string> non_blank_trimmed(std::optional<std::string> t) {
  if (!t) return std::nullopt;
  const std::string_view v = text::trim_unicode_ws(*t);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::string truncate_to_field_capacity(std::string t, float width, float height) {
  const std::uint64_t cap =
      saturating_cast<std::uint64_t>(std::fmax(width, 0.0f) * std::fmax(height, 0.0f) * 0.0175f) + 64;
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < t.size();) {
    if (n == cap) {
      t.resize(i);
      break;
    }
    i += text::utf8_step(t, i).len;
    ++n;
  }
  return t;
}

// The first ancestor's value of `key` for which `usable` gives one.
template <typename T, typename Usable>
std::optional<T> from_ancestors(PdfDocument& doc, const PdfDictionary& widget, std::string_view key, Usable&& usable) {
  const PdfObject* parent = widget.get("Parent");
  PdfObject link;  // the next /Parent, copied out before its holder goes
  for (int depth = 0; depth < kMaxFieldAncestors && parent != nullptr; ++depth) {
    const ObjectRef* ref = parent->as_reference();
    if (ref == nullptr) return std::nullopt;
    auto loaded = load_object(doc, *ref);
    if (!loaded.ok()) return std::nullopt;
    const PdfDictionary* dict = loaded->dict_view();
    if (dict == nullptr || dict->empty()) return std::nullopt;
    if (const PdfObject* v = dict->get(key)) {
      if (auto got = usable(*v)) return got;
    }
    const PdfObject* p = dict->get("Parent");
    if (p == nullptr) return std::nullopt;
    link = PdfObject(*p);
    parent = &link;
  }
  return std::nullopt;
}

std::optional<std::string> name_of(PdfDocument& doc, const PdfObject& v) {
  const PdfObject r = resolve_indirect_reference(doc, v);
  if (const auto* n = r.as_name()) return *n;
  return std::nullopt;
}

std::optional<std::int64_t> integer_of(PdfDocument& doc, const PdfObject& v) {
  const PdfObject r = resolve_indirect_reference(doc, v);
  if (const auto* i = r.as_integer()) return *i;
  return std::nullopt;
}

std::optional<std::string> string_of(PdfDocument& doc, const PdfObject& v) {
  const PdfObject r = resolve_indirect_reference(doc, v);
  if (const auto* s = r.as_string()) return decode_pdf_string(*s);
  return std::nullopt;
}

// The document's /AcroForm dictionary, through the trailer's /Root.
std::optional<PdfObject> acro_form(PdfDocument& doc) {
  const PdfObject* root = doc.trailer().dict_view() ? doc.trailer().dict_view()->get("Root") : nullptr;
  if (root == nullptr || root->as_reference() == nullptr) return std::nullopt;
  auto cat = load_object(doc, *root->as_reference());
  if (!cat.ok() || cat->dict_view() == nullptr) return std::nullopt;
  const PdfObject* acro = cat->dict_view()->get("AcroForm");
  if (acro == nullptr) return std::nullopt;
  PdfObject form = resolve_indirect_reference(doc, *acro);
  const PdfDictionary* fd = form.as_dictionary();
  if (fd == nullptr || fd->empty()) return std::nullopt;
  return form;
}

std::optional<std::string> inherited_default_appearance(PdfDocument& doc, const PdfDictionary& widget) {
  if (const PdfObject* own = widget.get("DA")) {
    if (auto s = string_of(doc, *own)) return s;
  }
  if (auto s = from_ancestors<std::string>(doc, widget, "DA", [&](const PdfObject& v) { return string_of(doc, v); })) {
    return s;
  }
  const auto form = acro_form(doc);
  if (!form) return std::nullopt;
  const PdfObject* da = form->as_dictionary()->get("DA");
  return da != nullptr ? string_of(doc, *da) : std::nullopt;
}

// A reader draws its own appearances and ignores the stored ones.
bool needs_appearances(PdfDocument& doc) {
  const auto form = acro_form(doc);
  if (!form) return false;
  const PdfObject* na = form->as_dictionary()->get("NeedAppearances");
  if (na == nullptr) return false;
  const PdfObject v = resolve_indirect_reference(doc, *na);
  const bool* b = v.as_bool();
  return b != nullptr && *b;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<float> rect_number(const PdfObject& v) {
  if (const auto* i = v.as_integer()) return static_cast<float>(*i);
  if (const auto* r = v.as_real()) return static_cast<float>(*r);
  return std::nullopt;
}

float font_size_of(PdfDocument& doc, const PdfDictionary& widget, float height) {
  if (const auto da = inherited_default_appearance(doc, widget)) return default_appearance_font_size(*da).value_or(10.0f);
  return std::fmin(24.0f, std::fmax(6.0f, 0.7f * height));
}

// The right angle a widget's text is turned by on the page: its /MK /R,
// else the turn of its normal appearance's /Matrix (a page whose turn was
// drawn into its content turns its widgets' appearances with it); 0 for
// any other angle. Degrees in (-180, 180].
int widget_turn(PdfDocument& doc, const PdfDictionary& widget) {
  const auto snapped = [](double deg) {
    const double r = std::fmod(std::fmod(deg, 360.0) + 360.0, 360.0);
    if (std::fabs(r - 90) < 0.5) return 90;
    if (std::fabs(r - 180) < 0.5) return 180;
    if (std::fabs(r - 270) < 0.5) return -90;
    return 0;
  };
  const auto dict_of = [&](const PdfObject* v) -> std::optional<PdfObject> {
    if (v == nullptr) return std::nullopt;
    auto r = resolve_object(doc, *v);
    if (!r.ok() || r->dict_view() == nullptr) return std::nullopt;
    return std::move(*r);
  };
  if (const auto mk = dict_of(widget.get("MK"))) {
    if (const PdfObject* r = mk->dict_view()->get("R")) {
      if (const auto v = rect_number(resolve_indirect_reference(doc, *r))) return snapped(*v);
    }
  }
  const std::optional<PdfObject> n = normal_appearance_entry(doc, widget);
  auto normal = dict_of(n ? &*n : nullptr);
  if (!normal) return 0;
  if (normal->dict_view()->get("BBox") == nullptr) {
    // A dictionary of states: the one shown.
    const PdfObject* as = widget.get("AS");
    const std::optional<std::string> state = as ? name_of(doc, *as) : std::nullopt;
    normal = state ? dict_of(normal->dict_view()->get(*state)) : std::nullopt;
    if (!normal) return 0;
  }
  const PdfObject* m = normal->dict_view()->get("Matrix");
  const PdfObject matrix = m ? resolve_indirect_reference(doc, *m) : PdfObject();
  const PdfArray* a = matrix.as_array();
  if (a == nullptr || a->size() != 6) return 0;
  float m4[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto v = rect_number((*a)[i]);
    if (!v || !std::isfinite(*v)) return 0;
    m4[i] = *v;
  }
  // Only a turn: a mirrored or sheared appearance is no text turned with
  // its page.
  const float scale = std::fmax(std::fabs(m4[0]) + std::fabs(m4[1]), 1e-6f);
  if (std::fabs(m4[0] - m4[3]) > 0.01f * scale || std::fabs(m4[1] + m4[2]) > 0.01f * scale) return 0;
  if (m4[0] == 0 && m4[1] == 0) return 0;
  return snapped(std::atan2(static_cast<double>(m4[1]), static_cast<double>(m4[0])) * 180.0 / 3.14159265358979323846);
}

// Whether the font a widget's /DA sets is the dingbat face, through the
// widget's /DR, else the form's; a name of the usual ZaDb kind without one.
bool sets_dingbats(PdfDocument& doc, const PdfDictionary& widget) {
  const auto da = inherited_default_appearance(doc, widget);
  if (!da) return false;
  const std::vector<std::string_view> tokens = text::split_unicode_ws(*da);
  std::string_view name;
  for (std::size_t i = 2; i < tokens.size(); ++i) {
    if (tokens[i] == "Tf" && tokens[i - 2].size() > 1 && tokens[i - 2][0] == '/') name = tokens[i - 2].substr(1);
  }
  if (name.empty()) return false;
  const auto font_in = [&](const PdfObject* dr) -> std::optional<bool> {
    if (dr == nullptr) return std::nullopt;
    auto res = resolve_object(doc, *dr);
    if (!res.ok() || res->dict_view() == nullptr) return std::nullopt;
    const PdfObject* fonts_entry = res->dict_view()->get("Font");
    if (fonts_entry == nullptr) return std::nullopt;
    auto fonts = resolve_object(doc, *fonts_entry);
    if (!fonts.ok() || fonts->dict_view() == nullptr) return std::nullopt;
    const PdfObject* font_entry = fonts->dict_view()->get(name);
    if (font_entry == nullptr) return std::nullopt;
    auto font = resolve_object(doc, *font_entry);
    if (!font.ok() || font->dict_view() == nullptr) return std::nullopt;
    const PdfObject* base = font->dict_view()->get("BaseFont");
    const auto base_name = base ? name_of(doc, *base) : std::nullopt;
    return base_name && base_name->find("Dingbats") != std::string::npos;
  };
  if (const auto own = font_in(widget.get("DR"))) return *own;
  if (const auto form = acro_form(doc)) {
    if (const auto shared = font_in(form->as_dictionary()->get("DR"))) return *shared;
  }
  return name.substr(0, 3) == "ZaD";
}

// What a ticked box shows: the mark its appearance for the state draws
// (a dingbat check, cross or dot), else "[x]". A reader that draws the box
// anew sets its caption in the dingbat face instead.
std::string check_mark(PdfDocument& doc, const PdfDictionary& widget, std::string_view state, bool redrawn) {
  if (redrawn) {
    const PdfObject* mk = widget.get("MK");
    const PdfObject mkv = mk ? resolve_indirect_reference(doc, *mk) : PdfObject();
    const PdfDictionary* d = mkv.as_dictionary();
    const PdfObject* ca = d ? d->get("CA") : nullptr;
    const PdfObject cav = ca ? resolve_indirect_reference(doc, *ca) : PdfObject();
    if (const auto* caption = cav.as_string(); caption && caption->size() == 1 && sets_dingbats(doc, widget)) {
      if (const auto u = zapf_dingbats_to_unicode(static_cast<std::uint8_t>((*caption)[0])); u && *u > 0x20) {
        std::string mark;
        text::append_utf8(mark, *u);
        return mark;
      }
    }
  }
  if (auto drawn = non_blank_trimmed(appearance_state_text(doc, widget, state))) {
    if (char_count(*drawn) <= kMaxMarkChars) return std::move(*drawn);
  }
  return "[x]";
}

// An entry's shown text in /Opt: a text, or the second of an [export shown] pair.
std::optional<std::string> option_text(PdfDocument& doc, const PdfObject& item) {
  const PdfObject v = resolve_indirect_reference(doc, item);
  if (const PdfArray* pair = v.as_array()) {
    if (pair->size() != 2) return std::nullopt;
    return string_of(doc, (*pair)[1]);
  }
  return string_of(doc, v);
}

// The text a choice's value shows: the second of the [export shown] pair
// of /Opt whose export value it is; the value itself when none is.
std::string shown_choice(PdfDocument& doc, const PdfDictionary& widget, std::string value) {
  const auto options_of = [&](const PdfObject& v) -> std::optional<PdfObject> {
    PdfObject list = resolve_indirect_reference(doc, v);
    if (list.as_array() == nullptr) return std::nullopt;
    return list;
  };
  std::optional<PdfObject> list;
  if (const PdfObject* own = widget.get("Opt")) list = options_of(*own);
  if (!list) list = from_ancestors<PdfObject>(doc, widget, "Opt", options_of);
  if (!list) return value;
  for (const PdfObject& item : *list->as_array()) {
    const PdfObject v = resolve_indirect_reference(doc, item);
    const PdfArray* pair = v.as_array();
    if (pair == nullptr || pair->size() != 2) continue;
    if (string_of(doc, (*pair)[0]) != value) continue;
    if (auto shown = string_of(doc, (*pair)[1])) return std::move(*shown);
  }
  return value;
}

// Whether the stored normal appearance shows `value` and nothing else, or no
// text at all, as far as its string operands tell without its fonts: the
// bytes they show, white space aside, are the value's characters. Most
// appearances draw their value so; only the others need their fonts loaded.
bool drawn_as_value(PdfDocument& doc, const PdfDictionary& widget, std::string_view value) {
  const std::optional<PdfObject> n = normal_appearance_entry(doc, widget);
  const ObjectRef* nref = n ? n->as_reference() : nullptr;
  if (nref == nullptr) return false;
  auto bytes = decode_stream(doc, *nref);
  if (!bytes.ok()) return false;
  if (!has_text_or_xobject_operators(*bytes)) return true;
  // The value's characters, white space aside; a no-break space is a space.
  const auto space = [](char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n' || c == U'\f' || c == 0 || c == 0xA0;
  };
  std::u32string want;
  for (const char32_t c : decode_chars(value)) {
    if (!space(c)) want += c;
  }
  // The strings' bytes, read over the operators, compared as Latin-1
  // characters (the common text encodings' shared range) as they come: a
  // string anywhere but in a shown one only makes the two differ, and the
  // fonts then tell.
  const std::string_view b = *bytes;
  const auto blank_at = [&](std::size_t j) { return space(static_cast<unsigned char>(b[j])); };
  constexpr std::string_view kMarks = "(<%D";
  std::size_t at = 0;
  for (std::size_t i = b.find_first_of(kMarks); i < b.size(); i = b.find_first_of(kMarks, i)) {
    const char c = b[i];
    if (c == '%') {
      i = b.find_first_of("\r\n", i);
    } else if (c == '(' || (c == '<' && (i + 1 == b.size() || b[i + 1] != '<'))) {
      auto str = c == '(' ? read_literal_string_fast(b, i) : read_hex_string_fast(b, i);
      if (!str) return false;
      for (const char k : str->bytes) {
        const auto ch = static_cast<char32_t>(static_cast<unsigned char>(k));
        if (space(ch)) continue;
        if (at == want.size() || want[at] != ch) return false;
        ++at;
      }
      i = str->end;
    } else if (c == 'D' && i + 1 < b.size() && b[i + 1] == 'o' && (i == 0 || blank_at(i - 1)) &&
               (i + 2 == b.size() || blank_at(i + 2))) {
      return false;  // a form drawn inside may show more
    } else {
      i += c == '<' ? 2 : 1;
    }
  }
  return at == want.size();
}

// The text a stored normal appearance draws, its rows top first, one a line.
std::optional<std::string> drawn_text(PdfDocument& doc, const PdfDictionary& widget) {
  std::string out;
  for (const AppearanceRow& r : appearance_text_rows(doc, widget)) {
    if (r.text.empty()) continue;
    if (!out.empty()) out += '\n';
    out += r.text;
  }
  return non_blank_trimmed(std::move(out));
}

// Whether `drawn` is `value` with "?" (or U+FFFD) put for characters the
// appearance's font could not draw.
bool drawn_with_stand_ins(std::string_view drawn, std::string_view value) {
  const std::u32string d = decode_chars(drawn), v = decode_chars(value);
  if (d.size() != v.size() || d == v) return false;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (d[i] != v[i] && d[i] != U'?' && d[i] != U'\uFFFD') return false;
  }
  return true;
}

struct ShownEntries {
  std::string text;
  float baseline = 0;  // of the first entry, on the page
  float last_baseline = 0;  // of the last line of `text`
};

// The entries a list box shows, on one line where its first entry stands:
// those its own appearance draws, or, where the reader draws it anew or it
// has none, the options from the top index on that fit its height, set as
// a block in the middle of the box. None without either.
std::optional<ShownEntries> list_box_entries(PdfDocument& doc, const PdfDictionary& widget, const float c[4],
                                             float size, bool redrawn, const std::optional<std::string>& chosen) {
  const float bottom = std::fmin(c[1], c[3]), height = std::fabs(c[3] - c[1]);
  const float top = bottom + height;
  std::vector<AppearanceRow> rows;
  if (!redrawn) rows = appearance_text_rows(doc, widget);
  std::erase_if(rows, [](const AppearanceRow& r) { return r.clipped; });
  std::optional<float> first;
  if (!rows.empty() && std::isfinite(rows.front().height_share)) first = bottom + rows.front().height_share * height;
  const bool from_options = rows.empty();
  if (from_options) {
    const PdfObject* opt = widget.get("Opt");
    const PdfObject list = opt ? resolve_indirect_reference(doc, *opt) : PdfObject();
    const PdfArray* options = list.as_array();
    if (options == nullptr) return std::nullopt;
    std::size_t at = 0;
    if (const PdfObject* ti = widget.get("TI")) {
      if (auto i = integer_of(doc, *ti); i && *i > 0) at = static_cast<std::size_t>(std::min<std::int64_t>(*i, kMaxShownEntries));
    }
    const float fit = std::floor(height / (kEntryLeading * size));
    const std::size_t room =
        fit >= 1 ? static_cast<std::size_t>(std::fmin(fit, static_cast<float>(kMaxShownEntries))) : 1;
    for (std::size_t k = at; k < options->size() && rows.size() < room; ++k) {
      if (auto t = option_text(doc, (*options)[k])) rows.push_back(AppearanceRow{std::move(*t), 0});
    }
    const float block = static_cast<float>(rows.size()) * kEntryLeading * size;
    first = top - std::fmax(kEntryPadding, (height - block) / 2) - size;
  }
  ShownEntries out;
  for (const AppearanceRow& r : rows) {
    const std::string_view t = text::trim_unicode_ws(r.text);
    if (t.empty()) continue;
    if (!out.text.empty()) out.text += ", ";
    out.text += t;
  }
  if (out.text.empty()) return std::nullopt;
  out.baseline = first.value_or(top - kEntryPadding - size);
  out.last_baseline = out.baseline;
  const float width = std::fabs(c[2] - c[0]);
  const auto fits = [&](std::string_view line) {
    return static_cast<float>(char_count(line)) * kEntryCharShare * size <= width - 2 * kEntryPadding;
  };
  if (fits(out.text)) return out;
  const auto row_baseline = [&](std::size_t k) {
    return std::isfinite(rows[k].height_share) && !from_options
               ? bottom + rows[k].height_share * height
               : out.baseline - static_cast<float>(k) * kEntryLeading * size;
  };
  // Entries too long for one line across the box stand each on its row,
  // as drawn; only where a row cannot hold its own entry, or the box not
  // its rows at their size (an appearance pressed small), does the list
  // give way to the chosen one, on its row.
  ShownEntries stacked{std::string(), out.baseline, out.baseline};
  bool every_row_fits = static_cast<float>(rows.size()) * kEntryLeading * size <= height;
  for (std::size_t k = 0; k < rows.size() && every_row_fits; ++k) {
    const std::string_view t = text::trim_unicode_ws(rows[k].text);
    if (t.empty()) continue;
    every_row_fits = fits(t);
    if (!stacked.text.empty()) stacked.text += '\n';
    stacked.text += t;
    stacked.last_baseline = row_baseline(k);
  }
  if (every_row_fits) return stacked;
  if (!chosen) return std::nullopt;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (text::trim_unicode_ws(rows[k].text) != text::trim_unicode_ws(*chosen)) continue;
    const float row = row_baseline(k);
    return ShownEntries{*chosen, row, row};
  }
  return std::nullopt;
}

// The page's own spans, read once and only for a page with a turned widget
// or a list box: the cached run, which the page's words then reuse.
class PageSpans {
 public:
  PageSpans(PdfDocument& doc, std::uint64_t page_index) : doc_(doc), page_index_(page_index) {}
  const std::vector<TextSpan>& get() {
    if (!asked_) {
      asked_ = true;
      if (auto spans = extract_page_spans(doc_, page_index_); spans.ok()) spans_ = std::move(*spans);
    }
    return spans_;
  }
  // The right angle the page's text runs at; 0 for none.
  int turn() {
    if (!turn_) {
      turn_ = 0;
      if (const auto a = dominant_text_rotation(get())) {
        for (const int r : {90, 180, -90}) {
          if (std::fabs(*a - static_cast<float>(r)) < 0.5f) turn_ = r;
        }
      }
    }
    return *turn_;
  }

 private:
  PdfDocument& doc_;
  std::uint64_t page_index_;
  bool asked_ = false;
  std::vector<TextSpan> spans_;
  std::optional<int> turn_;
};

// Whether `s` stands left or right of the box from `x0` to `x1`, not over it.
bool beside_box(const TextSpan& s, float x0, float x1) {
  return s.bbox.x + s.bbox.width <= x0 + 1.0f || s.bbox.x >= x1 - 1.0f;
}

// Whether height `y` lies on the line of `s`: its baseline's glyphs, from a
// fifth of its size below it to four fifths above.
bool line_covers(const TextSpan& s, float y) {
  const float h = std::fabs(s.bbox.height);
  return y >= s.bbox.y - 0.2f * h && y <= s.bbox.y + 0.8f * h;
}

// The middle of the glyphs of `s`, which places it within a box's height.
float glyph_middle(const TextSpan& s) { return s.bbox.y + 0.3f * std::fabs(s.bbox.height); }

// Whether a text of the page beside the box has its line at height `y`.
bool text_beside_at(const std::vector<TextSpan>& spans, float x0, float x1, float y) {
  return std::any_of(spans.begin(), spans.end(),
                     [&](const TextSpan& s) { return is_label_text(s) && beside_box(s, x0, x1) && line_covers(s, y); });
}

// Whether every text beside the box within its height stands on the line
// through `y`: one label, not rows of text beside a list.
bool alone_beside(const std::vector<TextSpan>& spans, float x0, float x1, float y0, float y1, float y) {
  return std::none_of(spans.begin(), spans.end(), [&](const TextSpan& s) {
    const float mid = glyph_middle(s);
    return is_label_text(s) && beside_box(s, x0, x1) && mid >= y0 && mid <= y1 && !line_covers(s, y);
  });
}

// The baseline of the one label beside the box within its height: every
// text there stands on one line. None when there is none or rows.
std::optional<float> lone_label_baseline(const std::vector<TextSpan>& spans, float x0, float x1, float y0,
                                         float y1) {
  for (const TextSpan& s : spans) {
    const float mid = glyph_middle(s);
    if (!is_label_text(s) || !beside_box(s, x0, x1) || !(mid >= y0 && mid <= y1)) continue;
    if (alone_beside(spans, x0, x1, y0, y1, mid)) return s.bbox.y;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<TextSpan> widget_span(PdfDocument& doc, const PdfDictionary& widget, std::uint64_t position,
                                    bool redrawn, PageSpans& page) {
  const PdfObject* subtype = widget.get("Subtype");
  if (subtype == nullptr || subtype->as_name() == nullptr || !ascii_iequal(*subtype->as_name(), "Widget")) {
    return std::nullopt;
  }
  if (const PdfObject* f = widget.get("F"); f && f->as_integer() && (*f->as_integer() & kHiddenFlags) != 0) {
    return std::nullopt;
  }
  const PdfObject* rect_obj = widget.get("Rect");
  if (rect_obj == nullptr) return std::nullopt;
  const PdfObject rect = resolve_indirect_reference(doc, *rect_obj);
  const PdfArray* arr = rect.as_array();
  if (arr == nullptr || arr->size() != 4) return std::nullopt;
  float c[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto v = rect_number((*arr)[i]);
    if (!v) return std::nullopt;
    c[i] = *v;
  }
  // A turned widget is laid out along its own axes, from the corner its
  // text starts at, and its box is turned onto the page at the end.
  // Only a widget turned as the page's text is: read with the page's other
  // text at another angle, it is set upright in its box on the page.
  int turn = widget_turn(doc, widget);
  if (turn != 0 && page.turn() != turn) turn = 0;
  const float x0 = std::fmin(c[0], c[2]), x1 = std::fmax(c[0], c[2]);
  const float y0 = std::fmin(c[1], c[3]), y1 = std::fmax(c[1], c[3]);
  float ox = x0, oy = y0;  // that corner on the page
  if (turn != 0) {
    const float w = turn == 180 ? x1 - x0 : y1 - y0, h = turn == 180 ? y1 - y0 : x1 - x0;
    ox = turn == -90 ? x0 : x1;
    oy = turn == 90 ? y0 : y1;
    c[0] = ox;
    c[1] = oy;
    c[2] = ox + w;
    c[3] = oy + h;
  }
  const float width = std::fabs(c[2] - c[0]);
  const float height = std::fabs(c[3] - c[1]);
  if (!(width >= 0.1f) || !(height >= 0.1f)) return std::nullopt;

  std::optional<std::string> type;
  if (const PdfObject* ft = widget.get("FT")) type = name_of(doc, *ft);
  if (!type) type = from_ancestors<std::string>(doc, widget, "FT", [&](const PdfObject& v) { return name_of(doc, v); });
  std::optional<std::int64_t> flags_value;
  if (const PdfObject* ff = widget.get("Ff")) flags_value = integer_of(doc, *ff);
  if (!flags_value) {
    flags_value = from_ancestors<std::int64_t>(doc, widget, "Ff", [&](const PdfObject& v) { return integer_of(doc, v); });
  }
  const std::uint32_t flags = static_cast<std::uint32_t>(flags_value.value_or(0) & 0xFFFFFFFF);
  const auto value_text = [&]() -> std::optional<std::string> {
    if (auto own = field_value_text(doc, widget.get("V"))) return own;
    return from_ancestors<std::string>(doc, widget, "V",
                                       [&](const PdfObject& v) { return field_value_text(doc, &v); });
  };
  const auto appearance = [&]() { return appearance_stream_spans(doc, widget, {}); };
  const auto chosen_text = [&]() -> std::optional<std::string> {
    auto v = non_blank_trimmed(value_text());
    if (!v) return std::nullopt;
    return non_blank_trimmed(shown_choice(doc, widget, std::move(*v)));
  };
  // A list box's entries and the span both need it; most widgets ask once.
  std::optional<float> size_once;
  const auto font_size = [&] {
    if (!size_once) size_once = font_size_of(doc, widget, height);
    return *size_once;
  };

  std::optional<std::string> text;
  std::optional<float> entry_baseline, last_entry_baseline;
  const std::string t = type.value_or("");
  if (t == "Tx") {
    if ((flags & kPasswordFlag) != 0) {
      text = std::string(kPasswordFieldText);
    } else {
      // The page shows what the stored appearance draws (a value formatted
      // as "1.00", or one left stale); a reader that draws it anew shows
      // the value. A comb's cells part its characters, not words; stand-ins
      // for characters the font lacks are no text of the writer's.
      const auto value = non_blank_trimmed(value_text());
      const bool as_value = value && ((flags & kCombFlag) != 0 || drawn_as_value(doc, widget, *value));
      auto v = redrawn || as_value ? std::nullopt : drawn_text(doc, widget);
      if (!v || (value && drawn_with_stand_ins(*v, *value))) v = value;
      if (v) {
        text = truncate_to_field_capacity(*v, width, height);
      } else if (auto a = non_blank_trimmed(appearance())) {
        text = truncate_to_field_capacity(*a, width, height);
      } else {
        return std::nullopt;
      }
    }
  } else {
    if (t == "Btn" && (flags & kPushButtonFlag) != 0) {
      const PdfObject* mk = widget.get("MK");
      const PdfObject mkv = mk ? resolve_indirect_reference(doc, *mk) : PdfObject();
      if (const PdfDictionary* d = mkv.as_dictionary()) text = non_blank_trimmed(field_value_text(doc, d->get("CA")));
    } else if (t == "Btn") {
      // A radio group's value names its chosen button, on every button of
      // the group: each widget's own appearance state tells which is on.
      const PdfObject* as = widget.get("AS");
      const std::optional<std::string> state = as ? name_of(doc, *as) : std::nullopt;
      const auto value = value_text();
      const auto v = state ? state : value;
      // A reader that draws the buttons anew ticks the one the group's
      // value names, whatever state a stale appearance was left in.
      const bool stale = redrawn && (flags & kRadioFlag) != 0 && state && value && *value != *state;
      if (v && !v->empty() && !ascii_iequal(*v, "off") && !stale) text = check_mark(doc, widget, *v, redrawn);
    } else if (auto entries = t == "Ch" && (flags & kComboFlag) == 0
                                  ? list_box_entries(doc, widget, c, font_size(), redrawn, chosen_text())
                                  : std::nullopt) {
      // A list box shows its entries, the chosen one among them.
      text = std::move(entries->text);
      entry_baseline = entries->baseline;
      last_entry_baseline = entries->last_baseline;
      // Entries on one line join the label whose line runs through the
      // box's middle, unless one stands at their own row: they stay in the
      // middle of the box, as a one-line value does. The one label beside
      // the box at another row takes them onto its baseline.
      const float low = std::fmin(c[1], c[3]), high = std::fmax(c[1], c[3]);
      const float middle = low + height / 2;
      if (turn == 0 && entries->last_baseline == entries->baseline && std::isfinite(entries->baseline) &&
          !text_beside_at(page.get(), x0, x1, entries->baseline + 0.3f * font_size())) {
        if (text_beside_at(page.get(), x0, x1, middle) && alone_beside(page.get(), x0, x1, low, high, middle)) {
          entry_baseline.reset();
          last_entry_baseline.reset();
        } else if (const auto label = lone_label_baseline(page.get(), x0, x1, low, high)) {
          entry_baseline = *label;
          last_entry_baseline = *label;
        }
      }
    } else if (t == "Ch" && widget.get("V") && resolve_indirect_reference(doc, *widget.get("V")).as_array()) {
      const PdfObject list = resolve_indirect_reference(doc, *widget.get("V"));
      std::string joined;
      bool any = false;
      for (const PdfObject& item : *list.as_array()) {
        if (auto s = field_value_text(doc, &item)) {
          if (any) joined += ", ";
          joined += shown_choice(doc, widget, std::move(*s));
          any = true;
        }
      }
      if (any) text = std::move(joined);
    } else if (t == "Ch" && (flags & kComboFlag) != 0) {
      // A combo box shows the chosen entry as its appearance draws it.
      const auto chosen = chosen_text();
      if (!redrawn && !(chosen && drawn_as_value(doc, widget, *chosen))) text = drawn_text(doc, widget);
      if (!text) text = chosen;
    } else if (t == "Ch") {
      text = chosen_text();
    } else if (t != "Sig") {
      text = non_blank_trimmed(value_text());
    }
    if (!text || text->empty()) {
      text = non_blank_trimmed(appearance());
      if (!text) return std::nullopt;
    }
  }

  TextSpan span;
  span.text = std::move(*text);
  // fmin takes the other corner when one coordinate is NaN.
  span.bbox = Rect{std::fmin(c[0], c[2]), std::fmin(c[1], c[3]), width, height};
  span.sequence = kFormFieldSequenceBase + position;
  span.font_size = font_size();
  // A list box's entries stand on the row of its first one, not in the
  // middle of a box several rows tall.
  if (entry_baseline && std::isfinite(*entry_baseline) && span.font_size < height) {
    span.bbox.y = *entry_baseline - 0.2f * span.font_size;
    span.bbox.height = span.font_size;
    // Entries on rows of their own run down from the first row: a reader
    // of the box sets them from its top, one padding above the first.
    if (last_entry_baseline && std::isfinite(*last_entry_baseline) && *last_entry_baseline < *entry_baseline) {
      span.bbox.y = *last_entry_baseline - 0.2f * span.font_size;
      span.bbox.height = *entry_baseline + span.font_size + kEntryPadding - span.bbox.y;
    }
  }
  if (turn != 0) {
    // The box's origin moves along the turned axes; its size stays along them.
    const float dx = span.bbox.x - ox, dy = span.bbox.y - oy;
    const float cx = turn == 180 ? -1.0f : 0.0f, sx = turn == 90 ? 1.0f : turn == -90 ? -1.0f : 0.0f;
    span.bbox.x = ox + dx * cx - dy * sx;
    span.bbox.y = oy + dx * sx + dy * cx;
    span.rotation = static_cast<float>(turn);
  }
  return span;
}

}  // namespace

bool is_label_text(const TextSpan& s) {
  return s.rotation == 0.0f && s.sequence < kFormFieldSequenceBase && !text::trim_unicode_ws(s.text).empty();
}

std::optional<float> default_appearance_font_size(std::string_view da) {
  // The tokens between white space, walked in place: each widget asks.
  std::string_view before;
  std::size_t i = 0;
  while (i < da.size()) {
    std::size_t l;
    while (i < da.size() && (l = text::unicode_ws_len(da, i)) > 0) i += l;
    if (i >= da.size()) break;
    const std::size_t start = i;
    while (i < da.size() && text::unicode_ws_len(da, i) == 0) ++i;
    const std::string_view token = da.substr(start, i - start);
    if (token == "Tf" && !before.empty()) {
      const std::optional<float> size = parse_decimal_float(before);
      if (size && std::isfinite(*size) && *size > 0) return size;
    }
    before = token;
  }
  return std::nullopt;
}

std::vector<TextSpan> form_field_spans(PdfDocument& doc, std::uint64_t page_index) {
  std::vector<TextSpan> out;
  auto page = get_page(doc, page_index);
  if (!page.ok()) return out;
  const PdfDictionary* pd = page->dict_view();
  if (pd == nullptr || pd->empty()) return out;
  const PdfObject* annots = pd->get("Annots");
  if (annots == nullptr) return out;
  PdfObject list;
  if (const ObjectRef* ref = annots->as_reference()) {
    auto loaded = load_object(doc, *ref);
    if (!loaded.ok()) return out;
    list = std::move(*loaded);
  } else {
    list = *annots;
  }
  const PdfArray* arr = list.as_array();
  if (arr == nullptr) return out;
  const bool redrawn = needs_appearances(doc);
  PageSpans page_spans(doc, page_index);
  for (std::size_t k = 0; k < arr->size(); ++k) {
    const ObjectRef* ref = (*arr)[k].as_reference();
    if (ref == nullptr) continue;
    auto widget = load_object(doc, *ref);
    if (!widget.ok()) continue;
    const PdfDictionary* wd = widget->dict_view();
    if (wd == nullptr || wd->empty()) continue;
    if (auto span = widget_span(doc, *wd, k, redrawn, page_spans)) {
      span->content_source = PageStream{page_index};
      out.push_back(std::move(*span));
    }
  }
  return out;
}

}  // namespace vostrel::pdf
