#pragma once
// PDF values. Containers are immutable and shared: copying a PdfObject costs
// O(1) whatever its size, and a mutation through a `mutable_*` accessor
// clones only the level it touches when that level is shared. Dictionaries
// are flat vectors in file order, so every walk over them is deterministic.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vostrel::pdf {

// An indirect object's number and generation.
struct ObjectRef {
  std::uint32_t id = 0;
  std::uint16_t generation = 0;
  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
  friend auto operator<=>(const ObjectRef&, const ObjectRef&) = default;
};

struct ObjectRefHash {
  std::size_t operator()(const ObjectRef& r) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{r.id} << 16) | r.generation);
  }
};

// "12 0 R".
std::string display_ref(ObjectRef ref);
// "ObjectRef { id: 12, generation: 0 }".
std::string debug_ref(ObjectRef ref);

// Immutable, reference-counted bytes (stream data).
class SharedBytes {
 public:
  SharedBytes() = default;
  explicit SharedBytes(std::string bytes)
      : buf_(std::make_shared<const std::string>(std::move(bytes))) {}
  std::string_view view() const { return buf_ ? std::string_view(*buf_) : std::string_view(); }
  std::size_t size() const { return buf_ ? buf_->size() : 0; }
  bool empty() const { return size() == 0; }
  friend bool operator==(const SharedBytes& a, const SharedBytes& b) { return a.view() == b.view(); }

 private:
  std::shared_ptr<const std::string> buf_;
};

class PdfObject;

class PdfArray {
 public:
  using Items = std::vector<PdfObject>;
  PdfArray();
  explicit PdfArray(Items items);
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  const PdfObject& operator[](std::size_t i) const;
  const PdfObject* get(std::size_t i) const;
  Items::const_iterator begin() const;
  Items::const_iterator end() const;
  void push_back(PdfObject value);
  // Clones the element vector first when it is shared.
  Items& mutable_items();
  std::size_t capacity() const;
  friend bool operator==(const PdfArray& a, const PdfArray& b);

 private:
  std::shared_ptr<const Items> items_;
};

// Exact-key map in file order; setting an existing key replaces its value in
// place, so the first position of a key is kept.
class PdfDictionary {
 public:
  using Entry = std::pair<std::string, PdfObject>;
  using Entries = std::vector<Entry>;
  PdfDictionary();
  explicit PdfDictionary(Entries entries);  // entries must have distinct keys
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // Null pointer when the key is absent.
  const PdfObject* get(std::string_view key) const;
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  void set(std::string key, PdfObject value);
  bool erase(std::string_view key);
  Entries::const_iterator begin() const;
  Entries::const_iterator end() const;
  Entries& mutable_entries();
  std::size_t capacity() const;
  friend bool operator==(const PdfDictionary& a, const PdfDictionary& b);

 private:
  std::shared_ptr<const Entries> entries_;
};

struct PdfString {
  std::string bytes;
  friend bool operator==(const PdfString&, const PdfString&) = default;
};
struct PdfName {
  std::string text;
  friend bool operator==(const PdfName&, const PdfName&) = default;
};
struct PdfStream {
  PdfDictionary dict;
  SharedBytes data;
  friend bool operator==(const PdfStream&, const PdfStream&) = default;
};

enum class ObjectKind : std::uint8_t {
  kNull, kBoolean, kInteger, kReal, kString, kName, kArray, kDictionary, kStream, kReference
};
// "Null", "Boolean", ... "Reference".
const char* kind_name(ObjectKind kind);

class PdfObject {
 public:
  PdfObject() = default;  // Null
  static PdfObject null() { return PdfObject(); }
  static PdfObject boolean(bool b) { return PdfObject(Value(std::in_place_index<1>, b)); }
  static PdfObject integer(std::int64_t i) { return PdfObject(Value(std::in_place_index<2>, i)); }
  static PdfObject real(double d) { return PdfObject(Value(std::in_place_index<3>, d)); }
  static PdfObject string(std::string bytes) {
    return PdfObject(Value(std::in_place_index<4>, PdfString{std::move(bytes)}));
  }
  static PdfObject name(std::string text) {
    return PdfObject(Value(std::in_place_index<5>, PdfName{std::move(text)}));
  }
  static PdfObject array(PdfArray a) { return PdfObject(Value(std::in_place_index<6>, std::move(a))); }
  static PdfObject dictionary(PdfDictionary d) {
    return PdfObject(Value(std::in_place_index<7>, std::move(d)));
  }
  static PdfObject stream(PdfDictionary d, SharedBytes data) {
    return PdfObject(Value(std::in_place_index<8>, PdfStream{std::move(d), std::move(data)}));
  }
  static PdfObject reference(ObjectRef r) { return PdfObject(Value(std::in_place_index<9>, r)); }

  ObjectKind kind() const { return static_cast<ObjectKind>(value_.index()); }
  const char* type_name() const { return kind_name(kind()); }
  bool is_null() const { return kind() == ObjectKind::kNull; }

  // Typed views: null when the variant differs.
  const bool* as_bool() const { return std::get_if<1>(&value_); }
  const std::int64_t* as_integer() const { return std::get_if<2>(&value_); }
  const double* as_real() const { return std::get_if<3>(&value_); }
  const std::string* as_string() const;
  const std::string* as_name() const;
  const PdfArray* as_array() const { return std::get_if<6>(&value_); }
  const PdfDictionary* as_dictionary() const { return std::get_if<7>(&value_); }
  const PdfStream* as_stream() const { return std::get_if<8>(&value_); }
  const ObjectRef* as_reference() const { return std::get_if<9>(&value_); }

  // The dictionary of a Dictionary or of a Stream; null otherwise.
  const PdfDictionary* dict_view() const;
  PdfDictionary* mutable_dict_view();
  PdfArray* mutable_array() { return std::get_if<6>(&value_); }
  std::string* mutable_string();

  // True when this is the Name `text`.
  bool is_name(std::string_view text) const;
  // An Integer as a double, or a Real; nothing otherwise.
  std::optional<double> number() const;

  friend bool operator==(const PdfObject& a, const PdfObject& b) { return a.value_ == b.value_; }

 private:
  using Value = std::variant<std::monostate, bool, std::int64_t, double, PdfString, PdfName, PdfArray,
                             PdfDictionary, PdfStream, ObjectRef>;
  explicit PdfObject(Value v) : value_(std::move(v)) {}
  Value value_;
};

// The debug text of a value, e.g. Dictionary({"Type": Name("Page")}). Never
// contains a line break. Stream data is written whole.
std::string debug_format_pdf_object(const PdfObject& obj);
// The shortest round-trip float text with a fraction or exponent: 1.0, 2.5e-5.
std::string debug_float(double d);
// Shortest fixed-notation text without exponent: 3.0 -> "3", 0.5 -> "0.5".
std::string fixed_float(double d);
// `"Type"` with debug escapes.
std::string debug_quote(std::string_view text);
// [72, 105], capped after `max_bytes` bytes with ", ..." when max_bytes > 0.
std::string debug_byte_list(std::string_view bytes, std::size_t max_bytes = 0);
// b"he\x00" style byte text.
std::string debug_byte_text(std::string_view bytes);

// How a text string without a byte-order mark reads its bytes. Each reader
// keeps what stored outputs were made with.
enum class UnmarkedBytes : std::uint8_t {
  // Each byte its own code point, except 0x80-0x9E, which take the document
  // table's punctuation and letters (both curly double quotes as '"'), and
  // 0x9F, which is dropped.
  kLenient,
  // PDFDocEncoding; a byte the table leaves undefined keeps its ISO-8859-1
  // code point, so nothing is dropped.
  kDocEncodingKeepUndefined,
  // PDFDocEncoding; a byte the table leaves undefined fails the string.
  kDocEncodingRejectUndefined,
};

struct TextStringOptions {
  UnmarkedBytes unmarked = UnmarkedBytes::kLenient;
  // An unmarked string that is valid UTF-8 and holds a byte of 0x80 or above
  // reads as UTF-8.
  bool unmarked_utf8 = true;
  // The UTF-8 mark EF BB BF is honoured and stripped, and marked text that
  // does not decode fails the string; otherwise UTF-16 with an unpaired
  // surrogate gives the whole string as lossy UTF-8.
  bool strict_marks = false;
};

// Notes, field values and outline titles: any byte the table leaves
// undefined rejects the value.
inline constexpr TextStringOptions kTextValueReading{.unmarked = UnmarkedBytes::kDocEncodingRejectUndefined,
                                                     .unmarked_utf8 = true,
                                                     .strict_marks = true};
// Information-dictionary strings: undefined bytes keep their Latin-1 code
// point so nothing is dropped, and unmarked UTF-8 is not guessed.
inline constexpr TextStringOptions kInfoStringReading{.unmarked = UnmarkedBytes::kDocEncodingKeepUndefined,
                                                      .unmarked_utf8 = false,
                                                      .strict_marks = true};

// A PDF text string as UTF-8: UTF-16 after FE FF or FF FE (an odd last byte
// ignored), then as `options` say. None only where the options let it fail.
std::optional<std::string> decode_text_string(std::string_view bytes, const TextStringOptions& options);
// The content and rendering reading: UTF-16 with a mark, valid UTF-8, else
// the lenient byte table. Never fails.
std::string decode_text_string(std::string_view bytes);
// The same without the UTF-8 reading, as annotation, form and structure
// strings are read. Never fails.
std::string decode_pdf_string(std::string_view bytes);
// UTF-16 without its byte-order mark, whole byte pairs only (an odd last
// byte is ignored); none on an unpaired surrogate.
std::optional<std::string> decode_utf16_strict(std::string_view bytes, bool big_endian);
// The code point of one PDFDocEncoding byte; none for the codes the table
// leaves undefined (controls other than TAB, LF, CR; 0x7F, 0x9F, 0xAD).
std::optional<std::uint32_t> pdf_doc_encoding_char(unsigned char byte);
// Invalid UTF-8 sequences each become one U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Filter names of a /Filter value: a Name, or the Name elements of an Array.
std::vector<std::string> filter_names(const PdfObject* filter);

}  // namespace vostrel::pdf
