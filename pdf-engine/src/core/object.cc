/*
 * Implements the PDF object model: arrays and dictionaries that share their storage until one is
 * changed, typed access to the value in a PdfObject, and texts for debugging. Reading goes
 * straight to the shared list, while every change goes through mutable_items or mutable_entries,
 * which copy it first if another holder exists. The second half turns PDF string bytes into UTF-8,
 * choosing the encoding from marks at the start and from the caller's options.
 */
#include "pdf_engine/object.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "pdf_engine/byte_text.h"

namespace vostrel::pdf {

std::string display_ref(ObjectRef ref) {
  return std::to_string(ref.id) + " " + std::to_string(ref.generation) + " R";
}

std::string debug_ref(ObjectRef ref) {
  return "ObjectRef { id: " + std::to_string(ref.id) + ", generation: " + std::to_string(ref.generation) +
         " }";
}

// ---- PdfArray ----

namespace {
// One empty list serves all default-built arrays, which saves an allocation for each. The pointer
// is never freed, so it can still be used while other statics are being destroyed.
const std::shared_ptr<const PdfArray::Items>& empty_items() {
  static const auto* e = new std::shared_ptr<const PdfArray::Items>(std::make_shared<const PdfArray::Items>());
  return *e;
}
const std::shared_ptr<const PdfDictionary::Entries>& empty_entries() {
  static const auto* e =
      new std::shared_ptr<const PdfDictionary::Entries>(std::make_shared<const PdfDictionary::Entries>());
  return *e;
}
}  // namespace

PdfArray::PdfArray() : items_(empty_items()) {}
PdfArray::PdfArray(Items items) : items_(std::make_shared<const Items>(std::move(items))) {}
std::size_t PdfArray::size() const { return items_->size(); }
// No range check: `i` must be below size(). get is the form that returns null for a bad index.
const PdfObject& PdfArray::operator[](std::size_t i) const { return (*items_)[i]; }
const PdfObject* PdfArray::get(std::size_t i) const { return i < items_->size() ? &(*items_)[i] : nullptr; }
PdfArray::Items::const_iterator PdfArray::begin() const { return items_->begin(); }
PdfArray::Items::const_iterator PdfArray::end() const { return items_->end(); }
std::size_t PdfArray::capacity() const { return items_->capacity(); }
void PdfArray::push_back(PdfObject value) { mutable_items().push_back(std::move(value)); }
// Gives write access to a list that only this array holds. Iterators and element pointers taken
// before the call may belong to the old list, so fetch them again afterwards.
PdfArray::Items& PdfArray::mutable_items() {
  // The shared empty list is also held by its static pointer, so its count is at least 2 and a
  // default-built array gets its own list before the first write.
  if (items_.use_count() != 1) items_ = std::make_shared<const Items>(*items_);
  // SAFETY: this holder is the only owner, so the shared vector is private.
  return const_cast<Items&>(*items_);
}
// Copies that still share a list are equal without a walk through the elements.
bool operator==(const PdfArray& a, const PdfArray& b) { return a.items_ == b.items_ || *a.items_ == *b.items_; }

// ---- PdfDictionary ----

PdfDictionary::PdfDictionary() : entries_(empty_entries()) {}
PdfDictionary::PdfDictionary(Entries entries) : entries_(std::make_shared<const Entries>(std::move(entries))) {}
std::size_t PdfDictionary::size() const { return entries_->size(); }
// Linear search that returns the first match, or null. The pointer goes into the entry list, so a
// later change to the dictionary can invalidate it.
const PdfObject* PdfDictionary::get(std::string_view key) const {
  for (const auto& e : *entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}
// Replaces the value in place if the key exists and appends otherwise, so keys set this way stay
// unique and in the order they were first added.
void PdfDictionary::set(std::string key, PdfObject value) {
  Entries& es = mutable_entries();
  for (auto& e : es) {
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  }
  es.emplace_back(std::move(key), std::move(value));
}
bool PdfDictionary::erase(std::string_view key) {
  // Looking first avoids copying a shared list when there is nothing to remove.
  if (!contains(key)) return false;
  Entries& es = mutable_entries();
  for (auto it = es.begin(); it != es.end(); ++it) {
    if (it->first == key) {
      // The iterator is invalid after this, so the loop must return at once. Only the first entry
      // with the key is removed.
      es.erase(it);
      return true;
    }
  }
  return false;
}
PdfDictionary::Entries::const_iterator PdfDictionary::begin() const { return entries_->begin(); }
PdfDictionary::Entries::const_iterator PdfDictionary::end() const { return entries_->end(); }
std::size_t PdfDictionary::capacity() const { return entries_->capacity(); }
PdfDictionary::Entries& PdfDictionary::mutable_entries() {
  if (entries_.use_count() != 1) entries_ = std::make_shared<const Entries>(*entries_);
  // SAFETY: this holder is the only owner, so the shared vector is private.
  return const_cast<Entries&>(*entries_);
}
// The order of entries does not matter: A=1, B=2 equals B=2, A=1. Equal sizes plus a match in `b`
// for each entry of `a` are enough while keys are unique, which set keeps up but the constructor
// from Entries does not check.
bool operator==(const PdfDictionary& a, const PdfDictionary& b) {
  if (a.entries_ == b.entries_) return true;
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    const PdfObject* o = b.get(k);
    if (!o || !(*o == v)) return false;
  }
  return true;
}

// ---- PdfObject ----

const char* kind_name(ObjectKind kind) {
  // Indexed by the value of the kind, so the order must follow ObjectKind.
  static const char* const kNames[] = {"Null", "Boolean", "Integer", "Real",       "String",
                                       "Name", "Array",   "Dictionary", "Stream", "Reference"};
  return kNames[static_cast<int>(kind)];
}

// The number given to std::get_if is the position in the variant. 4, 5, 7 and 8, as used below,
// are also the places of String, Name, Dictionary and Stream in the table of kind_name, so
// reordering the alternatives means changing these calls.
const std::string* PdfObject::as_string() const {
  const auto* s = std::get_if<4>(&value_);
  return s ? &s->bytes : nullptr;
}
const std::string* PdfObject::as_name() const {
  const auto* n = std::get_if<5>(&value_);
  return n ? &n->text : nullptr;
}
std::string* PdfObject::mutable_string() {
  auto* s = std::get_if<4>(&value_);
  return s ? &s->bytes : nullptr;
}
// Lets callers read the dictionary of a plain dictionary or of a stream in the same way. Any other
// kind gives null.
const PdfDictionary* PdfObject::dict_view() const {
  if (const auto* d = std::get_if<7>(&value_)) return d;
  if (const auto* s = std::get_if<8>(&value_)) return &s->dict;
  return nullptr;
}
PdfDictionary* PdfObject::mutable_dict_view() {
  if (auto* d = std::get_if<7>(&value_)) return d;
  if (auto* s = std::get_if<8>(&value_)) return &s->dict;
  return nullptr;
}
bool PdfObject::is_name(std::string_view text) const {
  const std::string* n = as_name();
  return n && *n == text;
}
// Accepts both numeric kinds. A double holds integers exactly up to 2^53; beyond that the result
// may be rounded.
std::optional<double> PdfObject::number() const {
  if (const auto* i = as_integer()) return static_cast<double>(*i);
  if (const auto* r = as_real()) return *r;
  return std::nullopt;
}

// ---- debug texts ----

std::string debug_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  const double a = std::fabs(d);
  // Zero is kept out of the exponent form, although it is below 1e-4.
  if (a != 0 && (a >= 1e16 || a < 1e-4)) {
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    const auto e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = false;
    // std::to_chars writes a sign and at least two exponent digits. Both are reduced here: "1e-05"
    // becomes "1e-5" and "1e+16" becomes "1e16".
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      neg = exp[0] == '-';
      exp.erase(0, 1);
    }
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "e" + (neg ? "-" : "") + exp;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// Never uses an exponent for a finite value, however large or small, and adds no ".0": 5 gives
// "5", unlike debug_float.
std::string fixed_float(double d) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (r.ec != std::errc()) return debug_float(d);
  return std::string(buf, r.ptr);
}

namespace {
bool is_debug_escaped(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
      (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB))
    return true;
  // Combining marks (grapheme extenders) of the common blocks.
  return (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x483 && cp <= 0x489) || (cp >= 0x591 && cp <= 0x5BD) ||
         (cp >= 0x610 && cp <= 0x61A) || (cp >= 0x64B && cp <= 0x65F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
         (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
         (cp >= 0xE0000 && cp <= 0xE0FFF);
}
}  // namespace

// Quotes text for debug output and copies ordinary characters unchanged. The loop moves on by
// st.len, so it relies on each step being at least one byte long, for bad input too.
std::string debug_quote(std::string_view t) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < t.size()) {
    const text::Utf8Step st = text::utf8_step(t, i);
    // A negative cp marks bytes that are not valid UTF-8. They take the replacement character,
    // which is not in the escaped set and so reaches the branch that appends it.
    const std::uint32_t cp = st.cp < 0 ? 0xFFFD : static_cast<std::uint32_t>(st.cp);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (is_debug_escaped(cp)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
          out += buf;
        } else if (st.cp < 0) {
          text::append_utf8(out, 0xFFFD);
        } else {
          out.append(t.substr(i, st.len));
        }
    }
    i += st.len;
  }
  out += '"';
  return out;
}

// Lists bytes as decimal numbers. A max_bytes of 0 means no limit; with a limit of 2, "ABC" gives
// "[65, 66, ...]".
std::string debug_byte_list(std::string_view bytes, std::size_t max_bytes) {
  std::string out = "[";
  const std::size_t n = max_bytes > 0 && bytes.size() > max_bytes ? max_bytes : bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  if (n < bytes.size()) out += ", ...";
  out += ']';
  return out;
}

// Works byte by byte and does not read UTF-8, so a two-byte character shows as two escapes: "é"
// gives b"\xc3\xa9".
std::string debug_byte_text(std::string_view bytes) {
  std::string out = "b\"";
  for (char ch : bytes) {
    // Made unsigned first, so that bytes from 0x80 up do not turn negative in the comparisons and
    // in the two-digit escape.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c >= 0x20 && c <= 0x7E) {
          out.push_back(static_cast<char>(c));
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        }
    }
  }
  out += '"';
  return out;
}

namespace {
// Declared ahead because it and debug_into call each other for nested values.
void debug_map(std::string& out, const PdfDictionary& d);

// Appends a value wrapped in the name of its kind: an array of 1 and null gives
// "Array([Integer(1), Null])". Strings are shown as byte numbers because they need not be text.
// References are printed and not followed, so a cycle through them cannot make this loop.
void debug_into(std::string& out, const PdfObject& o) {
  switch (o.kind()) {
    case ObjectKind::kNull: out += "Null"; break;
    case ObjectKind::kBoolean: out += *o.as_bool() ? "Boolean(true)" : "Boolean(false)"; break;
    case ObjectKind::kInteger: out += "Integer(" + std::to_string(*o.as_integer()) + ")"; break;
    case ObjectKind::kReal: out += "Real(" + debug_float(*o.as_real()) + ")"; break;
    case ObjectKind::kString: out += "String(" + debug_byte_list(*o.as_string()) + ")"; break;
    case ObjectKind::kName: out += "Name(" + debug_quote(*o.as_name()) + ")"; break;
    case ObjectKind::kArray: {
      out += "Array([";
      bool first = true;
      for (const auto& e : *o.as_array()) {
        if (!first) out += ", ";
        first = false;
        debug_into(out, e);
      }
      out += "])";
      break;
    }
    case ObjectKind::kDictionary:
      out += "Dictionary(";
      debug_map(out, *o.as_dictionary());
      out += ")";
      break;
    case ObjectKind::kStream:
      // A stream prints its dictionary and then all its data, so the text can be about as long as
      // the data or longer.
      out += "Stream { dict: ";
      debug_map(out, o.as_stream()->dict);
      out += ", data: " + debug_byte_text(o.as_stream()->data.view()) + " }";
      break;
    case ObjectKind::kReference: out += "Reference(" + debug_ref(*o.as_reference()) + ")"; break;
  }
}

void debug_map(std::string& out, const PdfDictionary& d) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : d) {
    if (!first) out += ", ";
    first = false;
    out += debug_quote(k);
    out += ": ";
    debug_into(out, v);
  }
  out += '}';
}
}  // namespace

std::string debug_format_pdf_object(const PdfObject& obj) {
  std::string out;
  debug_into(out, obj);
  return out;
}

// ---- text strings ----

bool is_valid_utf8(std::string_view b) {
  std::size_t i = 0;
  while (i < b.size()) {
    // Most texts asked about (operands, names, keys) are ASCII: a byte
    // below 0x80 is a whole character, with no call to read it.
    if (static_cast<unsigned char>(b[i]) < 0x80) {
      ++i;
      continue;
    }
    // Only a byte from 0x80 up gets here. It must start a valid sequence, and the step then skips
    // the whole of it.
    const text::Utf8Step st = text::utf8_step(b, i);
    if (st.cp < 0) return false;
    i += st.len;
  }
  return true;
}

// Valid sequences are copied unchanged and each bad step becomes one U+FFFD, so the result is
// always valid UTF-8. It can be longer than the input, as U+FFFD takes three bytes; the reserve is
// just a first guess.
std::string lossy_utf8(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  while (i < b.size()) {
    const text::Utf8Step st = text::utf8_step(b, i);
    if (st.cp < 0) {
      text::append_utf8(out, 0xFFFD);
    } else {
      out.append(b.substr(i, st.len));
    }
    i += st.len;
  }
  return out;
}

// Converts UTF-16 without its byte order mark and returns nothing at the first unpaired surrogate,
// so the caller gets all of the text or none.
std::optional<std::string> decode_utf16_strict(std::string_view b, bool big_endian) {
  std::string out;
  // An odd last byte does not make a unit and is ignored.
  const std::size_t units = b.size() / 2;
  // Reads unit k in the given byte order: the bytes 20 AC are 0x20AC when big-endian, and AC 20
  // gives the same when little-endian.
  auto unit = [&](std::size_t k) -> std::uint32_t {
    const auto hi = static_cast<unsigned char>(b[2 * k + (big_endian ? 0 : 1)]);
    const auto lo = static_cast<unsigned char>(b[2 * k + (big_endian ? 1 : 0)]);
    return (std::uint32_t{hi} << 8) | lo;
  };
  for (std::size_t k = 0; k < units; ++k) {
    const std::uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate as the last unit has no partner; testing here also keeps unit from
      // reading past the end.
      if (k + 1 >= units) return std::nullopt;
      const std::uint32_t u2 = unit(k + 1);
      if (u2 < 0xDC00 || u2 > 0xDFFF) return std::nullopt;
      // Each half supplies ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00));
      // Skips the low half, which would otherwise be met alone and rejected.
      ++k;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

namespace {
// One code point for each byte from 0x80 to 0x9E, hence 31 entries. Users must check that range
// before indexing.
constexpr std::uint16_t kHighTable[31] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x0022, 0x0022, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
// Accents at 0x18..0x1F.
constexpr std::uint16_t kLowTable[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
}  // namespace

// Maps one PDFDocEncoding byte to its code point. Nothing is returned for bytes without a meaning:
// 0x7F, 0x9F, 0xAD and the controls below 0x18 other than tab, line feed and carriage return.
std::optional<std::uint32_t> pdf_doc_encoding_char(unsigned char c) {
  if (c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E)) return c;
  if (c >= 0x18 && c <= 0x1F) return kLowTable[c - 0x18];
  // The lenient reading folds the curly double quotes to '"'; the
  // table proper has them.
  if (c == 0x8D) return 0x201C;
  if (c == 0x8E) return 0x201D;
  // Has to come after the two quote tests above, since the table would answer '"' for those bytes.
  if (c >= 0x80 && c <= 0x9E) return kHighTable[c - 0x80];
  // The euro sign, where Latin-1 has a no-break space. From 0xA1 on, the byte equals its code
  // point.
  if (c == 0xA0) return 0x20AC;
  if (c >= 0xA1 && c != 0xAD) return c;
  return std::nullopt;
}

namespace {

bool has_high_byte(std::string_view b) {
  return std::any_of(b.begin(), b.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Decodes one byte at a time. The lenient reading keeps ASCII, controls included, uses the table
// up to 0x9E, drops 0x9F and takes the rest as Latin-1, so it always returns a text. The other
// readings go through pdf_doc_encoding_char.
std::optional<std::string> decode_unmarked_bytes(std::string_view b, UnmarkedBytes reading) {
  std::string out;
  out.reserve(b.size());
  for (char ch : b) {
    const auto c = static_cast<unsigned char>(ch);
    if (reading == UnmarkedBytes::kLenient) {
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else if (c <= 0x9E) {
        text::append_utf8(out, kHighTable[c - 0x80]);
      } else if (c != 0x9F) {
        text::append_utf8(out, c);
      }
      continue;
    }
    const std::optional<std::uint32_t> cp = pdf_doc_encoding_char(c);
    // An undefined byte such as 0x7F fails the whole string in this reading; otherwise the next
    // line keeps it as the code point of the same number.
    if (!cp && reading == UnmarkedBytes::kDocEncodingRejectUndefined) return std::nullopt;
    text::append_utf8(out, cp.value_or(c));
  }
  return out;
}

}  // namespace

// Tries the encodings from the surest sign to the weakest: a UTF-16 mark, a UTF-8 mark if marks
// are strict, bytes that happen to be valid UTF-8 if the option allows it, and last the one-byte
// reading.
std::optional<std::string> decode_text_string(std::string_view b, const TextStringOptions& options) {
  const bool be = b.starts_with("\xFE\xFF");
  if (be || b.starts_with("\xFF\xFE")) {
    if (auto s = decode_utf16_strict(b.substr(2), be)) return s;
    if (options.strict_marks) return std::nullopt;
    // The whole input is used here, mark included, so the two mark bytes show up as replacement
    // characters.
    return lossy_utf8(b);
  }
  // Without strict_marks this mark is not removed. If the text is then taken as unmarked UTF-8, it
  // stays in the result as U+FEFF.
  if (options.strict_marks && b.starts_with("\xEF\xBB\xBF")) {
    const std::string_view rest = b.substr(3);
    if (!is_valid_utf8(rest)) return std::nullopt;
    return std::string(rest);
  }
  // Plain ASCII is left to the one-byte reading, because PDFDocEncoding gives some control bytes
  // another meaning. With the option on, C3 A9 is read as "é"; without it, as two characters.
  if (options.unmarked_utf8 && has_high_byte(b) && is_valid_utf8(b)) return std::string(b);
  return decode_unmarked_bytes(b, options.unmarked);
}

// Depends on the defaults of TextStringOptions. If they came to include strict marks or the
// rejecting reading, the result could be empty and must not be dereferenced like this.
std::string decode_text_string(std::string_view b) {
  // The lenient reading cannot fail.
  return *decode_text_string(b, TextStringOptions{});
}

// Differs from a UTF-8-aware reading in that unmarked bytes are always taken singly. Strict marks
// are off and the reading is lenient, so there is always a value to dereference.
std::string decode_pdf_string(std::string_view b) {
  return *decode_text_string(b, TextStringOptions{.unmarked = UnmarkedBytes::kLenient, .unmarked_utf8 = false, .strict_marks = false});
}

// Takes the single-name and the array form of a filter entry and keeps the order of the array. A
// null pointer or another kind gives an empty list. That includes a reference, so resolve it
// before the call.
std::vector<std::string> filter_names(const PdfObject* filter) {
  std::vector<std::string> names;
  if (!filter) return names;
  if (const auto* n = filter->as_name()) {
    names.push_back(*n);
  } else if (const auto* a = filter->as_array()) {
    for (const auto& e : *a) {
      // Elements that are not names are skipped, so a position in the result may differ from the
      // one in the array.
      if (const auto* en = e.as_name()) names.push_back(*en);
    }
  }
  return names;
}

}  // namespace vostrel::pdf
