#pragma once
// The compact JSON writer. One `Writer` template serves every sink: a text
// buffer, a BLAKE3 hasher, a file, and a counter that writes nothing. Record
// walkers are written once against `Writer<Sink>`, so a counted length can
// never drift from the bytes a real writer produces.
//
// The form: no white space; strings escape only '"', '\\' and U+0000..U+001F
// (\b \t \n \f \r, else \u00xx in lower-case hex); everything else, U+007F,
// U+2028 and U+2029 included, goes out as its UTF-8 bytes.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/checked_math.h"
#include "util/json_value.h"

namespace vostrel::json {

// Bytes that writing `s` as a JSON string adds, quotes included.
uint64_t escaped_string_length(std::string_view s);

// Writes the shortest round-trip decimal form of `v` into `buf` (at least
// kMaxFloatChars bytes) with the record layout ("1.0", "0.00001", "1e+16",
// "-0.0"); returns its length, or 0 for NaN and infinities (written as null).
inline constexpr size_t kMaxFloatChars = 32;
size_t format_f64(double v, char* buf);
size_t format_f32(float v, char* buf);

// --- sinks -----------------------------------------------------------------
// A sink has append(const char*, size_t) and put(char). A sink with
// kCounting = true only counts; the writer then skips formatting strings.

struct StringSink {
  static constexpr bool kCounting = false;
  std::string& out;
  void append(const char* p, size_t n) { out.append(p, n); }
  void put(char c) { out.push_back(c); }
};

struct CountSink {
  static constexpr bool kCounting = true;
  uint64_t& total;
  void append(const char*, size_t n) { total = saturating_add(total, n); }
  void put(char) { total = saturating_add(total, 1); }
  void add(uint64_t n) { total = saturating_add(total, n); }
};

// Feeds the bytes into anything with update(const void*, size_t).
template <class Hasher>
struct HashSink {
  static constexpr bool kCounting = false;
  Hasher& hasher;
  void append(const char* p, size_t n) { hasher.update(p, n); }
  void put(char c) { hasher.update(&c, 1); }
};

// --- writer ----------------------------------------------------------------

template <class Sink>
class Writer {
 public:
  explicit Writer(Sink& sink) : sink_(sink) {}

  Sink& sink() { return sink_; }

  void put(char c) { sink_.put(c); }
  void raw(std::string_view s) { sink_.append(s.data(), s.size()); }

  void string(std::string_view s) {
    if constexpr (Sink::kCounting) {
      sink_.add(escaped_string_length(s));
    } else {
      write_escaped(s);
    }
  }

  void null() { raw("null"); }
  void boolean(bool b) { b ? raw("true") : raw("false"); }

  void u64(uint64_t v) {
    char buf[20];
    char* p = buf + sizeof buf;
    do {
      *--p = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    sink_.append(p, static_cast<size_t>(buf + sizeof buf - p));
  }

  void i64(int64_t v) {
    if (v < 0) {
      put('-');
      u64(~static_cast<uint64_t>(v) + 1);
    } else {
      u64(static_cast<uint64_t>(v));
    }
  }

  void f64(double v) { float_text(format_f64(v, float_buf_)); }
  void f32(float v) { float_text(format_f32(v, float_buf_)); }

  // A free-form value (design descriptions). Recursive: such values come from
  // the program's own back-ends or from the cache reader, which caps nesting.
  void value(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::kNull: null(); break;
      case Value::Kind::kBool: boolean(v.as_bool()); break;
      case Value::Kind::kUnsigned: u64(v.as_unsigned()); break;
      case Value::Kind::kNegative: i64(v.as_negative()); break;
      case Value::Kind::kFloat: f64(v.as_float()); break;
      case Value::Kind::kString: string(v.as_string()); break;
      case Value::Kind::kArray: {
        put('[');
        bool first = true;
        for (const Value& e : v.as_array()) {
          if (!first) put(',');
          first = false;
          value(e);
        }
        put(']');
        break;
      }
      case Value::Kind::kObject: {
        put('{');
        bool first = true;
        for (const auto& [name, e] : v.as_object()) {
          if (!first) put(',');
          first = false;
          string(name);
          put(':');
          value(e);
        }
        put('}');
        break;
      }
    }
  }

 private:
  void float_text(size_t n) {
    if (n == 0) {
      null();
    } else {
      sink_.append(float_buf_, n);
    }
  }

  void write_escaped(std::string_view s);

  Sink& sink_;
  char float_buf_[kMaxFloatChars];
};

// Writes an object's members with the commas between them:
//   Object o(w); o.key("a"); w.u64(1); o.key("b"); w.null(); o.end();
template <class W>
class Object {
 public:
  explicit Object(W& w) : w_(w) { w_.put('{'); }
  // Member names are the program's own ASCII constants: no escaping needed.
  W& key(std::string_view name) {
    if (!first_) w_.put(',');
    first_ = false;
    w_.put('"');
    w_.raw(name);
    w_.raw("\":");
    return w_;
  }
  void end() { w_.put('}'); }

 private:
  W& w_;
  bool first_ = true;
};

// Writes the elements of a list with commas: for (x : xs) { a.next(); ... } a.end();
template <class W>
class Array {
 public:
  explicit Array(W& w) : w_(w) { w_.put('['); }
  W& next() {
    if (!first_) w_.put(',');
    first_ = false;
    return w_;
  }
  void end() { w_.put(']'); }

 private:
  W& w_;
  bool first_ = true;
};

namespace detail {
// 0: copied; 1: two-character escape; 2: \u00xx.
extern const unsigned char kEscapeClass[256];
extern const char kShortEscape[256];

// The first byte of [p, end) that needs an escape, or `end`: a byte below
// 0x20, '"' or '\\'. Scans sixteen bytes at a time where SSE2 is there.
inline const char* skip_clean(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i below = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash)),
        _mm_cmpeq_epi8(_mm_min_epu8(x, below), x));  // x <= 0x1F
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#else
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  while (end - p >= 8) {
    uint64_t x;
    __builtin_memcpy(&x, p, 8);
    const uint64_t q = x ^ (kOnes * '"');
    const uint64_t b = x ^ (kOnes * '\\');
    const uint64_t flags = ((x - kOnes * 0x20) & ~x) | ((q - kOnes) & ~q) | ((b - kOnes) & ~b);
    if (flags & kHigh) break;
    p += 8;
  }
#endif
  while (p != end && kEscapeClass[static_cast<unsigned char>(*p)] == 0) ++p;
  return p;
}
}  // namespace detail

template <class Sink>
void Writer<Sink>::write_escaped(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  put('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; (p = detail::skip_clean(p, end)) != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const unsigned char cls = detail::kEscapeClass[c];
    if (p != run) sink_.append(run, static_cast<size_t>(p - run));
    if (cls == 1) {
      const char esc[2] = {'\\', detail::kShortEscape[c]};
      sink_.append(esc, 2);
    } else {
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      sink_.append(esc, 6);
    }
    run = p + 1;
  }
  if (p != run) sink_.append(run, static_cast<size_t>(p - run));
  put('"');
}

// Convenience: the compact JSON text of `v`.
std::string to_string(const Value& v);

}  // namespace vostrel::json
