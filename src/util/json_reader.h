#pragma once
// A strict streaming JSON pull reader (RFC 8259) and a table-driven record
// framework on top of it.
//
// The reader works over a byte stream through an 8 KiB buffer, or over text in
// memory. Callers pull tokens: they see every member name before its value, so
// they can refuse a repeated member before reading it, read each value straight
// into a field, and skip unknown values of any depth without recursion.
//
// Strictness: whitespace is only space, tab, line feed and carriage return;
// strings decode the JSON escapes, refuse raw control characters, lone
// surrogate escapes and invalid UTF-8; numbers follow the JSON grammar; a comma
// before a closing bracket is "trailing comma". Values that are read (not
// skipped) nest at most kMaxNesting - 1 levels.
//
// Every failure is a ReadError value with the line, column and byte offset at
// which reading stood; the first failure ends the read and the reader must not
// be used further.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/byte_stream.h"
#include "util/json_value.h"
#include "util/result.h"

namespace vostrel::json {

struct ReadError {
  std::string message;
  uint64_t line = 1;    // counted from 1
  uint64_t column = 0;  // bytes of the line consumed when the error arose
  uint64_t offset = 0;  // bytes of the stream consumed when the error arose

  // "message at line L column C".
  std::string to_string() const;
  Error to_error() const { return Error(to_string()); }

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T>
using ReadResult = Result<T, ReadError>;

// Reads a file descriptor (not owned, not closed); retries interrupted reads.
class FdSource final : public ByteStream {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<size_t> read(std::span<char> out) override;

 private:
  int fd_;
};

// Reads an input stream (not owned).
class IstreamSource final : public ByteStream {
 public:
  explicit IstreamSource(std::istream& in) : in_(in) {}
  Result<size_t> read(std::span<char> out) override;

 private:
  std::istream& in_;
};

// A JSON number as the reader classifies it.
struct Number {
  enum class Kind { kUnsigned, kNegative, kFloat };
  Kind kind = Kind::kUnsigned;
  uint64_t u = 0;  // kUnsigned
  int64_t i = 0;   // kNegative (-0 included)
  double f = 0;    // kFloat
};

class Reader {
 public:
  // Bytes a streaming reader asks its source for at a time.
  static constexpr size_t kBufferSize = 8192;
  // Remaining depth when reading starts; opening a container that takes it to
  // 0 fails, so 127 levels can be read. Cached records nest at most 9 levels;
  // the rest is room for design values, and it keeps the recursion of the
  // free-form value reader shallow.
  static constexpr uint32_t kMaxNesting = 128;
  // Longest piece of input quoted in an error message.
  static constexpr size_t kMaxQuotedBytes = 64;

  // Reads `text`, which must outlive the reader.
  explicit Reader(std::string_view text);
  // A temporary string would die before the reader.
  template <class S>
    requires std::is_same_v<S, std::string>
  explicit Reader(S&&) = delete;
  // Reads `source` (not owned) through an 8 KiB buffer.
  explicit Reader(ByteStream& source);

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Skips whitespace and returns the next byte (0..255), or -1 at the end.
  ReadResult<int> peek();

  // --- containers ------------------------------------------------------------
  // The position inside an open array or object.
  struct Cursor {
    bool first = true;
  };

  // Consumes the '[' or '{' at the current position (after peek()) and lowers
  // the nesting depth; fails with "recursion limit exceeded".
  ReadResult<void> begin_array();
  ReadResult<void> begin_object();

  // True when another element follows (its comma consumed); false when the
  // array closed (its ']' consumed and the depth raised again).
  ReadResult<bool> next_element(Cursor& c);
  // The next member's name (escapes decoded, UTF-8 checked) with its colon
  // consumed, or none when the object closed. The view stays valid until the
  // next call on the reader.
  ReadResult<std::optional<std::string_view>> next_member(Cursor& c);
  // Closes an array after its last expected element: "trailing comma" for a
  // comma before ']', "trailing characters" for a further element.
  ReadResult<void> end_array();

  // --- values ----------------------------------------------------------------
  // A string value; anything else is "invalid type: ..., expected {expected}".
  // The view stays valid until the next call on the reader.
  ReadResult<std::string_view> read_string(std::string_view expected = "a string");
  // An integer from 0 to `max`: negative or above `max` is "invalid value",
  // a float (fraction, exponent or too large for 64 bits) "invalid type".
  ReadResult<uint64_t> read_unsigned(uint64_t max, std::string_view expected);
  ReadResult<uint64_t> read_u64() { return read_unsigned(UINT64_MAX, "u64"); }
  ReadResult<uint32_t> read_u32();
  ReadResult<uint8_t> read_u8();
  // An integer from -2^63 to 2^63 - 1.
  ReadResult<int64_t> read_i64();
  ReadResult<bool> read_bool();
  // Any number, classified.
  ReadResult<Number> read_number();
  // True after consuming the literal `null` when the next value starts with
  // 'n'; false (nothing consumed) otherwise.
  ReadResult<bool> read_null_if_present();
  // A free-form value held whole; in objects the last of repeated names wins.
  // Its containers count against the nesting depth.
  ReadResult<Value> read_value();
  // Skips one well-formed value of any depth, iteratively. Strings are checked
  // for escapes and raw control characters but not for UTF-8 or surrogates.
  ReadResult<void> skip_value();
  // Succeeds when only whitespace is left; else "trailing characters".
  ReadResult<void> finish();

  // --- errors ----------------------------------------------------------------
  // An error at the current position (or the stream's own read error, when
  // one ended the input early).
  ReadError fail(std::string message) const;
  template <class T = void>
  ReadResult<T> failure(std::string message) const {
    return unexpected(fail(std::move(message)));
  }
  // "invalid type: {what the next value is}, expected {expected}"; consumes
  // the offending scalar. For the end of the stream "EOF while parsing a value".
  ReadError invalid_type(std::string_view expected);

  uint64_t line() const { return line_; }
  uint64_t column() const { return position() - line_start_; }
  uint64_t position() const { return window_offset_ + static_cast<uint64_t>(cur_ - window_); }

 private:
  bool fill();
  int next_byte();
  // Skips whitespace; the next byte, or -1 at the end.
  int skip_ws() {
    if (cur_ != end_) {
      const char b = *cur_;
      if (b != ' ' && b != '\n' && b != '\t' && b != '\r') return static_cast<unsigned char>(b);
    }
    return skip_ws_slow();
  }
  int skip_ws_slow();
  ReadResult<void> enter();
  void leave() { ++depth_; }

  ReadResult<std::string_view> scan_string(bool decode);
  ReadResult<void> decode_escape(bool decode);
  ReadResult<uint32_t> read_hex4();
  ReadResult<std::string_view> scan_number_text();
  ReadResult<Number> parse_number(bool convert);
  ReadResult<void> expect_literal(std::string_view rest);
  ReadResult<Value> read_value_inner();

  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  const char* window_ = nullptr;  // start of the bytes now in view
  uint64_t window_offset_ = 0;    // stream offset of window_
  ByteStream* source_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  std::optional<Error> source_error_;
  bool source_done_ = false;

  uint64_t line_ = 1;
  uint64_t line_start_ = 0;
  uint32_t depth_ = kMaxNesting;

  std::string scratch_;  // decoded strings; the bracket stack while skipping
  std::string key_;      // the current member name
  std::string number_;   // a number split across buffer refills
};

// --- record framework --------------------------------------------------------
//
// A record reader is a table of members in member order: the name, what an
// absent member gives, and a setter that reads the value into its field (the
// field's type fixes the kind: text, integer width, boolean, optional, list,
// map or free-form value; records name their reader). read_record then accepts
// the object form (any order, unknown members skipped, repeats refused) and the
// array form (elements in member order).

enum class Presence : uint8_t {
  kRequired,  // absent from the object form: "missing field `{}`"
  kNone,      // optional: absent or null gives none; an array element is needed
  kDefault,   // absent, or missing from the end of the array form: the field keeps its initial value
};

template <class R>
struct Member {
  std::string_view name;
  Presence presence;
  ReadResult<void> (*read)(Reader&, R&);
};

// Reads values of a field type. Specialisations below; records are read by
// their own functions through `field_with`.
template <class T>
struct ValueReader;

template <>
struct ValueReader<std::string> {
  static ReadResult<void> read(Reader& r, std::string& out) {
    auto s = r.read_string();
    if (!s.ok()) return unexpected(std::move(s).error());
    out.assign(*s);
    return {};
  }
};
template <>
struct ValueReader<bool> {
  static ReadResult<void> read(Reader& r, bool& out) {
    VOSTREL_ASSIGN_OR_RETURN(out, r.read_bool());
    return {};
  }
};
template <>
struct ValueReader<uint64_t> {
  static ReadResult<void> read(Reader& r, uint64_t& out) {
    VOSTREL_ASSIGN_OR_RETURN(out, r.read_u64());
    return {};
  }
};
template <>
struct ValueReader<uint32_t> {
  static ReadResult<void> read(Reader& r, uint32_t& out) {
    VOSTREL_ASSIGN_OR_RETURN(out, r.read_u32());
    return {};
  }
};
template <>
struct ValueReader<uint8_t> {
  static ReadResult<void> read(Reader& r, uint8_t& out) {
    VOSTREL_ASSIGN_OR_RETURN(out, r.read_u8());
    return {};
  }
};
template <>
struct ValueReader<int64_t> {
  static ReadResult<void> read(Reader& r, int64_t& out) {
    VOSTREL_ASSIGN_OR_RETURN(out, r.read_i64());
    return {};
  }
};
template <>
struct ValueReader<Value> {
  static ReadResult<void> read(Reader& r, Value& out) {
    VOSTREL_ASSIGN_OR_RETURN(out, r.read_value());
    return {};
  }
};
template <class T>
struct ValueReader<std::optional<T>> {
  static ReadResult<void> read(Reader& r, std::optional<T>& out) {
    VOSTREL_ASSIGN_OR_RETURN(const bool is_null, r.read_null_if_present());
    if (is_null) {
      out.reset();
      return {};
    }
    return ValueReader<T>::read(r, out.emplace());
  }
};

// A JSON array whose elements `read_element` reads, appended in array order.
template <class T, class F>
ReadResult<std::vector<T>> read_list(Reader& r, F&& read_element) {
  VOSTREL_ASSIGN_OR_RETURN(const int c, r.peek());
  if (c != '[') return unexpected(r.invalid_type("a sequence"));
  VOSTREL_TRY(r.begin_array());
  std::vector<T> list;
  Reader::Cursor cursor;
  for (;;) {
    VOSTREL_ASSIGN_OR_RETURN(const bool more, r.next_element(cursor));
    if (!more) break;
    VOSTREL_ASSIGN_OR_RETURN(T element, read_element(r));
    list.push_back(std::move(element));
  }
  return list;
}

template <class T>
struct ValueReader<std::vector<T>> {
  static ReadResult<void> read(Reader& r, std::vector<T>& out) {
    VOSTREL_ASSIGN_OR_RETURN(out, read_list<T>(r, [](Reader& rr) -> ReadResult<T> {
                               T v{};
                               VOSTREL_TRY(ValueReader<T>::read(rr, v));
                               return v;
                             }));
    return {};
  }
};

// A JSON object read as a map from member name to value; a repeated name
// replaces the earlier value.
template <class T, class Cmp, class F>
ReadResult<std::map<std::string, T, Cmp>> read_map(Reader& r, F&& read_value) {
  VOSTREL_ASSIGN_OR_RETURN(const int c, r.peek());
  if (c != '{') return unexpected(r.invalid_type("a map"));
  VOSTREL_TRY(r.begin_object());
  std::map<std::string, T, Cmp> map;
  Reader::Cursor cursor;
  for (;;) {
    VOSTREL_ASSIGN_OR_RETURN(const auto name, r.next_member(cursor));
    if (!name) break;
    std::string key(*name);  // the view dies with the next read
    VOSTREL_ASSIGN_OR_RETURN(T value, read_value(r));
    map.insert_or_assign(std::move(key), std::move(value));
  }
  return map;
}

namespace detail {
template <class P>
struct MemberPointer;
template <class C, class T>
struct MemberPointer<T C::*> {
  using Class = C;
  using Type = T;
};
}  // namespace detail

// Setter reading field `F` by its type.
template <auto F>
ReadResult<void> field(Reader& r, typename detail::MemberPointer<decltype(F)>::Class& rec) {
  return ValueReader<typename detail::MemberPointer<decltype(F)>::Type>::read(r, rec.*F);
}

// Setter reading field `F` with `Fn(Reader&)` (a record, list or map reader).
template <auto F, auto Fn>
ReadResult<void> field_with(Reader& r, typename detail::MemberPointer<decltype(F)>::Class& rec) {
  auto v = Fn(r);
  if (!v.ok()) return unexpected(std::move(v).error());
  rec.*F = std::move(*v);
  return {};
}

namespace detail {
// Index of `name` among the members, or -1. Lengths first: most names differ there.
template <class R>
int find_member(std::span<const Member<R>> members, std::string_view name) {
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string_view m = members[i].name;
    if (m.size() == name.size() && m == name) return static_cast<int>(i);
  }
  return -1;
}
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string invalid_length(size_t count, std::string_view record, size_t members);
std::string struct_text(std::string_view record);
}  // namespace detail

namespace detail {
template <class R>
ReadResult<R> read_record(Reader& r, std::string_view name, std::span<const Member<R>> members);
}  // namespace detail

// Reads record `name` (as in "struct Asset") with its member table (at most
// 64 members, in member order).
// - Object form: members in any order; unknown names skipped; a repeated
//   member fails with "duplicate field `{}`" before its value is read; at the
//   end the first absent required member fails with "missing field `{}`".
// - Array form: the elements are the members in order; when the array ends
//   early, trailing kDefault members keep their initial value and any other
//   member fails with "invalid length {count}, expected struct {name} with {n}
//   elements"; an element after the last member is "trailing characters".
// - Any other value fails with "invalid type: ..., expected struct {name}".
template <class R, size_t N>
ReadResult<R> read_record(Reader& r, std::string_view name, const std::array<Member<R>, N>& members) {
  static_assert(N <= 64, "one bit per member");
  return detail::read_record<R>(r, name, std::span<const Member<R>>(members));
}

template <class R>
ReadResult<R> detail::read_record(Reader& r, std::string_view name, std::span<const Member<R>> members) {
  static_assert(std::is_default_constructible_v<R>);
  VOSTREL_ASSIGN_OR_RETURN(const int c, r.peek());
  R rec{};
  if (c == '{') {
    VOSTREL_TRY(r.begin_object());
    uint64_t seen = 0;  // one bit per member
    Reader::Cursor cursor;
    for (;;) {
      VOSTREL_ASSIGN_OR_RETURN(const auto key, r.next_member(cursor));
      if (!key) break;
      const int i = find_member(members, *key);
      if (i < 0) {
        VOSTREL_TRY(r.skip_value());
        continue;
      }
      const uint64_t bit = uint64_t{1} << i;
      if (seen & bit) return r.failure<R>(duplicate_field(members[static_cast<size_t>(i)].name));
      seen |= bit;
      VOSTREL_TRY(members[static_cast<size_t>(i)].read(r, rec));
    }
    for (size_t i = 0; i < members.size(); ++i) {
      if (members[i].presence == Presence::kRequired && !(seen & (uint64_t{1} << i)))
        return r.failure<R>(missing_field(members[i].name));
    }
    return rec;
  }
  if (c == '[') {
    VOSTREL_TRY(r.begin_array());
    Reader::Cursor cursor;
    size_t count = 0;
    bool ended = false;
    for (const Member<R>& m : members) {
      if (!ended) {
        VOSTREL_ASSIGN_OR_RETURN(const bool more, r.next_element(cursor));
        if (more) {
          VOSTREL_TRY(m.read(r, rec));
          ++count;
          continue;
        }
        ended = true;
      }
      if (m.presence != Presence::kDefault)
        return r.failure<R>(invalid_length(count, name, members.size()));
    }
    if (!ended) VOSTREL_TRY(r.end_array());
    return rec;
  }
  return unexpected(r.invalid_type(struct_text(name)));
}

}  // namespace vostrel::json
