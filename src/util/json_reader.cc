/*
 * Parses JSON by pull from a text in memory or from a byte stream, one token at a time and without
 * building a tree unless a whole value is asked for. The bytes in view lie between cur_ and end_;
 * when they run out, fill() overwrites the buffer with the next ones, so text that must outlive a
 * refill is first copied into scratch_, number_ or key_. A caller opens a container, then
 * alternates next_element() or next_member() with a read or skip of the value, and ends with
 * finish(). Failures come back as a ReadError that carries the place the reader had reached.
 */
#include "util/json_reader.h"

#include <unistd.h>  // util is below platform: FdSource calls read(2) itself

#include <cerrno>
#include <charconv>
#include <istream>
#include <system_error>

#include "util/ascii.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace vostrel::json {
namespace {

// Takes an int so that the end marker -1 can be tested like a byte and simply is no digit.
bool is_digit(int b) { return b >= '0' && b <= '9'; }

// Accepts more than the grammar does: a run such as 1-2 is gathered whole and then refused by
// parse_number().
bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Input quoted in a message, cut on a character boundary.
std::string quoted(std::string_view s) {
  // The cut may fall a little below the limit when a character straddles it; the dots appear only
  // if something was dropped.
  const size_t n = utf8::floor_boundary(s, Reader::kMaxQuotedBytes);
  std::string out = "\"";
  out.append(s.substr(0, n));
  if (n < s.size()) out.append("...");
  out.push_back('"');
  return out;
}

// Expects an integer kind; found_number() sends floats elsewhere. For -0 the stored value is 0 and
// the sign comes from the kind.
std::string integer_text(const Number& n) {
  if (n.kind == Number::Kind::kUnsigned) return std::to_string(n.u);
  // The magnitude, so that -0 and -2^63 print as they were written.
  return "-" + std::to_string(~static_cast<uint64_t>(n.i) + 1);
}

std::string float_text(double d) {
  char buf[kMaxFloatChars];
  const size_t len = format_f64(d, buf);
  return std::string(buf, len);
}

std::string found_number(const Number& n) {
  if (n.kind == Number::Kind::kFloat) return "floating point `" + float_text(n.f) + "`";
  return "integer `" + integer_text(n) + "`";
}

// Decimal exponent of the leading digit of a grammatical JSON number, clamped;
// only its sign matters, to tell overflow from underflow.
int64_t decimal_magnitude(std::string_view s) {
  // Expects text that parse_number() has already checked, so s[0] exists and a digit follows any
  // exponent mark. 1e400 gives 1 + 400 = 401, while 0.001e-400 gives -2 - 400 = -402.
  size_t i = (s[0] == '-') ? 1 : 0;
  int64_t mag = 0;
  bool nonzero = false;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    if (s[i] != '0') nonzero = true;
    if (nonzero) ++mag;
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && is_digit(s[i]); ++i) {
      // After the first nonzero digit, further fraction digits no longer move the magnitude;
      // before it, each zero lowers it by one.
      if (nonzero) continue;
      if (s[i] != '0') nonzero = true; else --mag;
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
    int64_t e = 0;
    // The cap keeps an exponent of any length from overflowing: 2^40 times ten plus a digit still
    // fits easily in 64 bits.
    for (; i < s.size(); ++i) e = std::min<int64_t>(e * 10 + (s[i] - '0'), int64_t{1} << 40);
    mag += neg ? -e : e;
  }
  return mag;
}

}  // namespace

std::string ReadError::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<size_t> FdSource::read(std::span<char> out) {
  for (;;) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<size_t>(n);
    // EINTR means a signal came before any data was read, so the loop tries again instead of
    // reporting a failure.
    if (errno != EINTR) return make_error("cannot read: " + std::error_code(errno, std::generic_category()).message());
  }
}

Result<size_t> IstreamSource::read(std::span<char> out) {
  // A stream that failed before reaching its end (say, a file that did not
  // open) is an error, not an empty input.
  if (in_.fail() && !in_.eof()) return make_error("cannot read: stream error");
  // A read that comes up short at the end sets both eof and fail. The next call therefore passes
  // the check above, extracts nothing and returns 0, which is the end of the stream.
  in_.read(out.data(), static_cast<std::streamsize>(out.size()));
  // Tests bad() and not fail(), because fail is also set by an ordinary short read at the end.
  if (in_.bad()) return make_error("cannot read: stream error");
  return static_cast<size_t>(in_.gcount());
}

// --- input -------------------------------------------------------------------

Reader::Reader(std::string_view text)
    : cur_(text.data()), end_(text.data() + text.size()), window_(text.data()) {}

// Keeps a pointer to the source, which must outlive the reader. The view starts empty, so the
// first byte asked for triggers fill().
Reader::Reader(ByteStream& source) : source_(&source), buffer_(new char[kBufferSize]) {
  cur_ = end_ = window_ = buffer_.get();
}

// Brings the next bytes into view. Only called when the view is used up, so
// nothing still points into the old bytes.
bool Reader::fill() {
  // Once the source has ended or failed it is not read again; text in memory has no source and
  // nothing to refill from.
  if (source_ == nullptr || source_done_) return false;
  // Must run before the pointers are reset, as it adds the length of the outgoing window. After
  // windows of 100 and 50 bytes, the third starts at offset 150.
  window_offset_ += static_cast<uint64_t>(end_ - window_);
  window_ = cur_ = end_ = buffer_.get();
  auto n = source_->read(std::span<char>(buffer_.get(), kBufferSize));
  if (!n.ok()) {
    // The error is kept aside and the view stays empty, so scanning code sees an ordinary end and
    // fail() later supplies the real cause.
    source_error_ = std::move(n).error();
    source_done_ = true;
    return false;
  }
  // A larger count would put end_ beyond the buffer and let later scans run out of it.
  if (*n > kBufferSize) {
    source_error_ = Error("cannot read: source returned more than asked for");
    source_done_ = true;
    return false;
  }
  end_ = cur_ + *n;
  if (*n == 0) source_done_ = true;
  return *n != 0;
}

int Reader::next_byte() {
  if (cur_ == end_ && !fill()) return -1;
  // The cast keeps bytes from 0x80 up positive, so that 0xFF is not mistaken for the end marker
  // -1.
  return static_cast<unsigned char>(*cur_++);
}

ReadError Reader::fail(std::string message) const {
  ReadError e;
  // A stored read error replaces the caller's message, so a broken source is not reported as a
  // premature end of the JSON. This is why callers that have just seen source_error_ pass an empty
  // text.
  e.message = source_error_ ? source_error_->message() : std::move(message);
  // The place is that of cur_ at this moment; whether a caller steps over the offending byte
  // before failing decides which column is reported.
  e.line = line_;
  e.column = column();
  e.offset = position();
  return e;
}

// Whitespace is the four JSON bytes only. Line feeds occur nowhere else in
// well-formed input (raw control characters are refused inside strings), so
// counting them here keeps the line number. A read error of the source shows
// as the end (-1); fail() then reports the read error itself.
int Reader::skip_ws_slow() {
  for (;;) {
    while (cur_ != end_) {
      const char b = *cur_;
      if (b == ' ' || b == '\t' || b == '\r') {
        ++cur_;
      } else if (b == '\n') {
        ++cur_;
        ++line_;
        // Taken after the step past the line feed, so it marks the first byte of the new line.
        line_start_ = position();
      } else {
        // The byte is not consumed. Callers test it and then step over it with ++cur_, which is
        // valid because it is still in view.
        return static_cast<unsigned char>(b);
      }
    }
    if (!fill()) return -1;
  }
}

ReadResult<int> Reader::peek() {
  const int c = skip_ws();
  // Separates a failed source from a clean end, which is returned as -1 and is not an error here.
  if (c < 0 && source_error_) return unexpected(fail(""));
  return c;
}

ReadResult<void> Reader::enter() {
  // depth_ counts down the levels left. From 3, two nested containers are accepted and the third
  // is refused; the count is then put back because that container was not entered.
  if (--depth_ == 0) {
    ++depth_;
    return unexpected(fail("recursion limit exceeded"));
  }
  return {};
}

// --- containers ----------------------------------------------------------------

ReadResult<void> Reader::begin_array() {
  // The level taken by enter() is given back when next_element() or end_array() meets the closing
  // bracket.
  int c = skip_ws();
  if (c != '[') return unexpected(fail("expected `[`"));
  ++cur_;
  return enter();
}

ReadResult<void> Reader::begin_object() {
  int c = skip_ws();
  if (c != '{') return unexpected(fail("expected `{`"));
  ++cur_;
  return enter();
}

// On true the reader stands before an element, which the caller must read or skip in full before
// calling again. For [1,2] the calls see 1, then the comma, then the bracket, and return true,
// true, false.
ReadResult<bool> Reader::next_element(Cursor& cursor) {
  int c = skip_ws();
  if (cursor.first) {
    // No comma is due before the first element; an empty array goes on to the bracket check below.
    cursor.first = false;
  } else if (c == ',') {
    ++cur_;
    c = skip_ws();
    if (c == ']') return unexpected(fail("trailing comma"));
    if (c < 0) return unexpected(fail("EOF while parsing a value"));
    return true;
  } else if (c != ']') {
    return unexpected(fail(c < 0 ? "EOF while parsing a list" : "expected `,` or `]`"));
  }
  if (c == ']') {
    ++cur_;
    leave();
    return false;
  }
  if (c < 0) return unexpected(fail("EOF while parsing a list"));
  return true;
}

// For a caller that has taken all the elements it wants: anything but the closing bracket is an
// error.
ReadResult<void> Reader::end_array() {
  int c = skip_ws();
  if (c == ']') {
    ++cur_;
    leave();
    return {};
  }
  // This branch always fails; it looks past the comma only to tell a trailing comma or a cut-off
  // input from surplus elements.
  if (c == ',') {
    ++cur_;
    c = skip_ws();
    if (c == ']') return unexpected(fail("trailing comma"));
    if (c < 0) return unexpected(fail("EOF while parsing a value"));
    return unexpected(fail("trailing characters"));
  }
  return unexpected(fail(c < 0 ? "EOF while parsing a list" : "expected `,` or `]`"));
}

// Reads the name and its colon, leaving the reader before the value. The returned name views key_,
// which the next call overwrites, including a call for an object nested in the value, so a caller
// that needs it longer must copy it. An empty optional means the object has closed.
ReadResult<std::optional<std::string_view>> Reader::next_member(Cursor& cursor) {
  int c = skip_ws();
  if (cursor.first) {
    cursor.first = false;
  } else if (c == ',') {
    ++cur_;
    c = skip_ws();
    // An end of input after the comma is not tested here, since the check for the opening quote
    // below reports it.
    if (c == '}') return unexpected(fail("trailing comma"));
  } else if (c != '}') {
    return unexpected(fail(c < 0 ? "EOF while parsing an object" : "expected `,` or `}`"));
  }
  if (c == '}') {
    ++cur_;
    leave();
    return std::optional<std::string_view>();
  }
  if (c != '"') return unexpected(fail(c < 0 ? "EOF while parsing an object" : "key must be a string"));
  ++cur_;
  VOSTREL_ASSIGN_OR_RETURN(const std::string_view name, scan_string(true));
  key_.assign(name);  // the colon may need a refill, which would move the bytes
  c = skip_ws();
  if (c != ':') return unexpected(fail(c < 0 ? "EOF while parsing an object" : "expected `:`"));
  ++cur_;
  return std::optional<std::string_view>(key_);
}

// --- strings -------------------------------------------------------------------

ReadResult<uint32_t> Reader::read_hex4() {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    // Going through next_byte() lets an escape be split between two windows of the source.
    const int b = next_byte();
    if (b < 0) return unexpected(fail("EOF while parsing a string"));
    const int h = ascii_hex_value(b);
    if (h < 0) return unexpected(fail("invalid escape"));
    v = v << 4 | static_cast<uint32_t>(h);
  }
  return v;
}

// Starts just after the backslash. The decoded character goes to scratch_, and only when `decode`
// is set.
ReadResult<void> Reader::decode_escape(bool decode) {
  const int e = next_byte();
  char out;
  switch (e) {
    case -1: return unexpected(fail("EOF while parsing a string"));
    case '"': out = '"'; break;
    case '\\': out = '\\'; break;
    case '/': out = '/'; break;
    case 'b': out = '\b'; break;
    case 'f': out = '\f'; break;
    case 'n': out = '\n'; break;
    case 'r': out = '\r'; break;
    case 't': out = '\t'; break;
    case 'u': {
      VOSTREL_ASSIGN_OR_RETURN(uint32_t cp, read_hex4());
      if (!decode) return {};
      if (cp >= 0xDC00 && cp <= 0xDFFF) return unexpected(fail("lone surrogate in hex escape"));
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        const int b1 = next_byte();
        // A second byte is taken only after a backslash; otherwise b2 repeats b1, so the end test
        // below covers both cases.
        const int b2 = b1 == '\\' ? next_byte() : b1;
        if (b1 < 0 || b2 < 0) return unexpected(fail("EOF while parsing a string"));
        if (b1 != '\\' || b2 != 'u') return unexpected(fail("lone surrogate in hex escape"));
        VOSTREL_ASSIGN_OR_RETURN(const uint32_t low, read_hex4());
        if (low < 0xDC00 || low > 0xDFFF) return unexpected(fail("lone surrogate in hex escape"));
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      utf8::append(scratch_, static_cast<char32_t>(cp));
      return {};
    }
    default: return unexpected(fail("invalid escape"));
  }
  if (decode) scratch_.push_back(out);
  return {};
}

// After the opening quote. With `decode`, returns the decoded, UTF-8-checked
// text: a view of the input when it held no escape and no refill split it,
// else of scratch_. Without `decode` (skipping) it only checks escapes and
// control characters, and leaves scratch_ alone.
ReadResult<std::string_view> Reader::scan_string(bool decode) {
  if (decode) scratch_.clear();
  bool copied = false;
  for (;;) {
    // Start of the current run of plain bytes, which has not been copied yet.
    const char* start = cur_;
    const char* p = detail::skip_clean(cur_, end_);
    if (p == end_) {
      if (decode) {
        // The run must be saved before fill() overwrites the buffer it lies in.
        scratch_.append(start, p);
        copied = true;
      }
      cur_ = p;
      if (!fill()) return unexpected(fail("EOF while parsing a string"));
      continue;
    }
    if (*p == '"') {
      std::string_view out;
      if (decode) {
        if (copied) {
          // Once anything was copied, the last run has to join it: in ab\ncd the pieces are ab,
          // the line feed and cd.
          scratch_.append(start, p);
          out = scratch_;
        } else {
          out = std::string_view(start, static_cast<size_t>(p - start));
        }
      }
      cur_ = p + 1;
      // Checked over the finished string, since a multi-byte character may have been split by a
      // refill and is whole only after joining.
      if (decode && !utf8::is_valid(out)) return unexpected(fail("invalid UTF-8 in string"));
      return out;
    }
    if (*p == '\\') {
      if (decode) {
        scratch_.append(start, p);
        copied = true;
      }
      cur_ = p + 1;
      VOSTREL_TRY(decode_escape(decode));
      continue;
    }
    // Leaves the control character unread, so the error points at it.
    cur_ = p;
    return unexpected(fail("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

// The view may point into the input buffer or scratch_, so it must be used or copied before the
// next read. `expected` serves only the message for a value of another type.
ReadResult<std::string_view> Reader::read_string(std::string_view expected) {
  int c = skip_ws();
  if (c != '"') return unexpected(invalid_type(expected));
  ++cur_;
  return scan_string(true);
}

// --- numbers and literals --------------------------------------------------------

// The run of number bytes at the current position (the grammar is checked
// afterwards). Usually a view of the input; number_ when a refill splits it.
ReadResult<std::string_view> Reader::scan_number_text() {
  const char* start = cur_;
  const char* p = cur_;
  while (p != end_ && is_number_char(*p)) ++p;
  cur_ = p;
  // The run is complete if another byte follows it in view, or if the whole text is in memory.
  // Otherwise it may go on in the next window: 12 at the end of one and 34 at the start of the
  // next become 1234 in number_.
  if (p != end_ || source_ == nullptr) return std::string_view(start, static_cast<size_t>(p - start));
  number_.assign(start, p);
  while (fill()) {
    p = cur_;
    while (p != end_ && is_number_char(*p)) ++p;
    number_.append(cur_, p);
    cur_ = p;
    if (p != end_) break;
  }
  // Without this test, a number cut short by a failed read would pass as a shorter valid one.
  if (source_error_) return unexpected(fail(""));
  return std::string_view(number_);
}

// Without `convert` only the grammar is checked and the returned Number carries no value. The
// whole run is consumed before the check, so errors point behind it.
ReadResult<Number> Reader::parse_number(bool convert) {
  VOSTREL_ASSIGN_OR_RETURN(const std::string_view s, scan_number_text());
  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  size_t i = 0;
  const size_t n = s.size();
  const bool negative = n > 0 && s[0] == '-';
  if (negative) ++i;
  const size_t int_start = i;
  // A leading zero must stand alone: in 01 the 1 is left over and the final length check refuses
  // it.
  if (i < n && s[i] == '0') {
    ++i;
  } else if (i < n && is_digit(s[i])) {
    while (i < n && is_digit(s[i])) ++i;
  } else {
    return unexpected(fail("invalid number"));
  }
  const size_t int_end = i;
  bool integral = true;
  if (i < n && s[i] == '.') {
    ++i;
    if (i == n || !is_digit(s[i])) return unexpected(fail("invalid number"));
    while (i < n && is_digit(s[i])) ++i;
    integral = false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i == n || !is_digit(s[i])) return unexpected(fail("invalid number"));
    while (i < n && is_digit(s[i])) ++i;
    integral = false;
  }
  if (i != n) return unexpected(fail("invalid number"));
  Number num;
  if (!convert) return num;

  if (integral) {
    uint64_t v = 0;
    bool fits = true;
    for (size_t k = int_start; k < int_end; ++k) {
      const auto d = static_cast<uint64_t>(s[k] - '0');
      // Tests for overflow before multiplying. With v at 1844674407370955161, a next digit of 5
      // gives exactly the largest 64-bit value and passes, while 6 does not.
      if (v > (UINT64_MAX - d) / 10) {
        fits = false;
        break;
      }
      v = v * 10 + d;
    }
    if (fits && !negative) {
      num.kind = Number::Kind::kUnsigned;
      num.u = v;
      return num;
    }
    constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;  // -(-2^63)
    // Negative integers down to -2^63 stay exact, and -0 lands here with value 0. Integers outside
    // both ranges continue below and become doubles.
    if (fits && v <= kMinMagnitude) {
      num.kind = Number::Kind::kNegative;
      // Negates in unsigned arithmetic, because 2^63 itself has no positive int64_t form.
      num.i = static_cast<int64_t>(~v + 1);
      return num;
    }
  }
  num.kind = Number::Kind::kFloat;
  const auto r = std::from_chars(s.data(), s.data() + n, num.f);
  // from_chars gives this same code for too large and too small and leaves num.f unset, so the
  // text itself must tell the two apart.
  if (r.ec == std::errc::result_out_of_range) {
    // Tiny values round to zero; a value beyond the largest double has no
    // form that could be written back, so it is refused.
    if (decimal_magnitude(s) > 0) return unexpected(fail("number out of range"));
    num.f = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != s.data() + n) {
    return unexpected(fail("invalid number"));
  }
  return num;
}

ReadResult<Number> Reader::read_number() {
  int c = skip_ws();
  if (c != '-' && !is_digit(c)) return unexpected(invalid_type("a number"));
  return parse_number(true);
}

ReadResult<void> Reader::expect_literal(std::string_view rest) {
  // The caller has already consumed the first letter. What follows the word is not examined: in
  // nullx the x is left for the next read to refuse.
  for (const char want : rest) {
    const int b = next_byte();
    if (b < 0) return unexpected(fail("EOF while parsing a value"));
    if (b != static_cast<unsigned char>(want)) return unexpected(fail("expected ident"));
  }
  return {};
}

ReadResult<bool> Reader::read_null_if_present() {
  int c = skip_ws();
  // On false only whitespace has been consumed, so the caller can go on to read the value. An n
  // commits to null, and a misspelling is an error.
  if (c != 'n') return false;
  ++cur_;
  VOSTREL_TRY(expect_literal("ull"));
  return true;
}

ReadResult<bool> Reader::read_bool() {
  int c = skip_ws();
  if (c == 't') {
    ++cur_;
    VOSTREL_TRY(expect_literal("rue"));
    return true;
  }
  if (c == 'f') {
    ++cur_;
    VOSTREL_TRY(expect_literal("alse"));
    return false;
  }
  return unexpected(invalid_type("a boolean"));
}

ReadResult<uint64_t> Reader::read_unsigned(uint64_t max, std::string_view expected) {
  int c = skip_ws();
  if (c != '-' && !is_digit(c)) return unexpected(invalid_type(expected));
  VOSTREL_ASSIGN_OR_RETURN(const Number n, parse_number(true));
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      // A value above `max` falls through to share the message for negatives: 300 read as u8 gives
      // an invalid value error. -0 is refused too, as it has the negative kind.
      if (n.u <= max) return n.u;
      [[fallthrough]];
    case Number::Kind::kNegative:
      return unexpected(fail("invalid value: " + found_number(n) + ", expected " + std::string(expected)));
    // Fractions and exponents are refused even for whole values such as 1.0 or 1e3, as are
    // integers too large for 64 bits, which arrive as floats.
    case Number::Kind::kFloat: break;
  }
  return unexpected(fail("invalid type: " + found_number(n) + ", expected " + std::string(expected)));
}

ReadResult<uint32_t> Reader::read_u32() {
  VOSTREL_ASSIGN_OR_RETURN(const uint64_t v, read_unsigned(UINT32_MAX, "u32"));
  return static_cast<uint32_t>(v);
}

ReadResult<uint8_t> Reader::read_u8() {
  VOSTREL_ASSIGN_OR_RETURN(const uint64_t v, read_unsigned(UINT8_MAX, "u8"));
  return static_cast<uint8_t>(v);
}

ReadResult<int64_t> Reader::read_i64() {
  int c = skip_ws();
  if (c != '-' && !is_digit(c)) return unexpected(invalid_type("i64"));
  VOSTREL_ASSIGN_OR_RETURN(const Number n, parse_number(true));
  switch (n.kind) {
    // Needs no range check, because parse_number() gives this kind only down to -2^63.
    case Number::Kind::kNegative: return n.i;
    case Number::Kind::kUnsigned:
      if (n.u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(n.u);
      return unexpected(fail("invalid value: " + found_number(n) + ", expected i64"));
    case Number::Kind::kFloat: break;
  }
  return unexpected(fail("invalid type: " + found_number(n) + ", expected i64"));
}

// --- whole values ----------------------------------------------------------------

ReadError Reader::invalid_type(std::string_view expected) {
  // Reads the offending scalar to name it in the message, so the reader has moved past it and the
  // caller cannot retry with another type. If that scalar is itself malformed, its own error is
  // returned instead.
  const int c = skip_ws();
  std::string found;
  switch (c) {
    case -1: return fail("EOF while parsing a value");
    case '"': {
      ++cur_;
      auto s = scan_string(true);
      if (!s.ok()) return std::move(s).error();
      found = "string " + quoted(*s);
      break;
    }
    case 't':
    case 'f': {
      ++cur_;
      if (auto l = expect_literal(c == 't' ? "rue" : "alse"); !l.ok()) return std::move(l).error();
      found = c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    }
    case 'n': {
      ++cur_;
      if (auto l = expect_literal("ull"); !l.ok()) return std::move(l).error();
      found = "null";
      break;
    }
    // Containers are named from their opening byte alone and not entered.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (c != '-' && !is_digit(c)) return fail("expected value");
      auto n = parse_number(true);
      if (!n.ok()) return std::move(n).error();
      found = found_number(*n);
    }
  }
  return fail("invalid type: " + found + ", expected " + std::string(expected));
}

ReadResult<Value> Reader::read_value() { return read_value_inner(); }

// Recursive: every level takes one step of the nesting depth, which caps the
// recursion at kMaxNesting frames.
ReadResult<Value> Reader::read_value_inner() {
  int c = skip_ws();
  switch (c) {
    case '{': {
      VOSTREL_TRY(begin_object());
      Value::Object object;
      Cursor cursor;
      for (;;) {
        VOSTREL_ASSIGN_OR_RETURN(const auto name, next_member(cursor));
        if (!name) break;
        // Copied because reading the value may overwrite key_ through a nested object.
        std::string key(*name);
        VOSTREL_ASSIGN_OR_RETURN(Value v, read_value_inner());
        // A repeated name keeps its last value: {"a":1,"a":2} gives 2.
        object.insert_or_assign(std::move(key), std::move(v));
      }
      return Value(std::move(object));
    }
    case '[': {
      VOSTREL_TRY(begin_array());
      Value::Array array;
      Cursor cursor;
      for (;;) {
        VOSTREL_ASSIGN_OR_RETURN(const bool more, next_element(cursor));
        if (!more) break;
        VOSTREL_ASSIGN_OR_RETURN(Value v, read_value_inner());
        array.push_back(std::move(v));
      }
      return Value(std::move(array));
    }
    case '"': {
      ++cur_;
      VOSTREL_ASSIGN_OR_RETURN(const std::string_view s, scan_string(true));
      return Value(std::string(s));
    }
    case 't':
    case 'f': {
      ++cur_;
      VOSTREL_TRY(expect_literal(c == 't' ? "rue" : "alse"));
      return Value(c == 't');
    }
    case 'n': {
      ++cur_;
      VOSTREL_TRY(expect_literal("ull"));
      return Value(nullptr);
    }
    case -1: return unexpected(fail("EOF while parsing a value"));
    default: break;
  }
  if (c != '-' && !is_digit(c)) return unexpected(fail("expected value"));
  VOSTREL_ASSIGN_OR_RETURN(const Number n, parse_number(true));
  switch (n.kind) {
    case Number::Kind::kUnsigned: return Value(n.u);
    case Number::Kind::kNegative: return Value(n.i);
    case Number::Kind::kFloat: break;
  }
  return Value(n.f);
}

// Iterative: the open brackets and braces are kept one byte a level in
// scratch_, so the depth of a skipped value is bounded only by memory.
ReadResult<void> Reader::skip_value() {
  // Sharing scratch_ as the stack works because scanning without decoding leaves it untouched; a
  // decoding scan in this method would destroy the stack.
  scratch_.clear();
  // Takes the byte already peeked and consumes a member name through its colon, leaving the loop
  // before the value.
  const auto skip_name = [this](int c) -> ReadResult<void> {
    if (c != '"') return unexpected(fail(c < 0 ? "EOF while parsing an object" : "key must be a string"));
    ++cur_;
    VOSTREL_TRY(scan_string(false));
    c = skip_ws();
    if (c != ':') return unexpected(fail(c < 0 ? "EOF while parsing an object" : "expected `:`"));
    ++cur_;
    return {};
  };
  for (;;) {
    // Each round of the outer loop starts one value. For {"a":[1,2]} the stack grows to two
    // levels, both numbers pass, and the two closing bytes empty it again.
    int c = skip_ws();
    switch (c) {
      case '{':
        ++cur_;
        c = skip_ws();
        if (c == '}') {
          ++cur_;
          // An empty container is complete at once and is never pushed.
          break;
        }
        scratch_.push_back('{');
        VOSTREL_TRY(skip_name(c));
        continue;
      case '[':
        ++cur_;
        c = skip_ws();
        if (c == ']') {
          ++cur_;
          break;
        }
        scratch_.push_back('[');
        continue;
      case '"':
        ++cur_;
        VOSTREL_TRY(scan_string(false));
        break;
      case 't':
      case 'f':
        ++cur_;
        VOSTREL_TRY(expect_literal(c == 't' ? "rue" : "alse"));
        break;
      case 'n':
        ++cur_;
        VOSTREL_TRY(expect_literal("ull"));
        break;
      case -1: return unexpected(fail("EOF while parsing a value"));
      default:
        if (c != '-' && !is_digit(c)) return unexpected(fail("expected value"));
        // Only the grammar counts here, so 1e999 can be skipped although read_number() refuses it
        // as out of range.
        VOSTREL_TRY(parse_number(false));
        break;
    }
    // A value is complete: close what it completes, up to the next element.
    for (;;) {
      // Returns without looking at what follows, which leaves a comma or closing bracket for the
      // caller's own next_element() or next_member().
      if (scratch_.empty()) return {};
      const bool in_array = scratch_.back() == '[';
      const int close = in_array ? ']' : '}';
      c = skip_ws();
      if (c == ',') {
        ++cur_;
        c = skip_ws();
        if (c == close) return unexpected(fail("trailing comma"));
        if (!in_array) VOSTREL_TRY(skip_name(c));
        // Leaves the inner loop only; the outer one then reads the value after the comma.
        break;
      }
      if (c == close) {
        ++cur_;
        scratch_.pop_back();
        // The container just closed is itself a finished value of its parent, so the same check
        // runs again one level up.
        continue;
      }
      if (c < 0) return unexpected(fail(in_array ? "EOF while parsing a list" : "EOF while parsing an object"));
      return unexpected(fail(in_array ? "expected `,` or `]`" : "expected `,` or `}`"));
    }
  }
}

ReadResult<void> Reader::finish() {
  // Skipping whitespace runs a stream to its end, so a read failure after the last value is still
  // reported.
  const int c = skip_ws();
  if (c < 0 && source_error_) return unexpected(fail(""));
  if (c >= 0) return unexpected(fail("trailing characters"));
  return {};
}

namespace detail {

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }
std::string struct_text(std::string_view record) { return "struct " + std::string(record); }
// With 2, P and 3 this reads: invalid length 2, expected struct P with 3 elements.
std::string invalid_length(size_t count, std::string_view record, size_t members) {
  return "invalid length " + std::to_string(count) + ", expected struct " + std::string(record) + " with " +
         std::to_string(members) + " elements";
}

}  // namespace detail
}  // namespace vostrel::json
