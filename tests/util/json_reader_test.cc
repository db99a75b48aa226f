/*
 * Checks a JSON reader by the values it returns and the exact error text it gives, with the same
 * documents read from memory and through sources that deliver them piece by piece. Tables of input
 * and expected outcome go through small helpers that turn success or failure into one comparable
 * string, and that call finish after the read so leftover text counts as a failure. Typed reads,
 * error positions and failing sources follow, and then read_record fills a small struct from both
 * object and array form. A Reader keeps its place in the input, so each document gets a new one.
 */
#include "util/json_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "support/chunk_stream.h"
#include "util/json_writer.h"

namespace vostrel::json {
namespace {

// Fails after `good` bytes.
class FailingSource final : public ByteStream {
 public:
  // Only a view of the text is kept, so the string behind it must outlive the source.
  FailingSource(std::string_view text, size_t good) : text_(text), good_(good) {}
  Result<size_t> read(std::span<char> out) override {
    char* buffer = out.data();
    const size_t capacity = out.size();
    // pos_ stays at good_ once it gets there, so after the first failure each later call fails
    // too.
    if (pos_ >= good_) return make_error("cannot read: disk on fire");
    // The smallest of the caller's room, the bytes left before the failure and the bytes left in
    // the text. With good_ at 10000 and room for 8192, the calls give 8192, then 1808, then the
    // error.
    const size_t n = std::min({capacity, good_ - pos_, text_.size() - pos_});
    std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view text_;
  size_t good_;
  size_t pos_ = 0;
};

// One whole free-form value followed by the end: the value's compact text, or
// the error's message.
std::string outcome(Reader& r) {
  // finish runs only after the value was read, so the first error is the one reported. The "error:
  // " prefix can't be confused with a value, because no JSON text starts with an e.
  auto v = r.read_value();
  if (!v.ok()) return "error: " + v.error().message;
  auto end = r.finish();
  if (!end.ok()) return "error: " + end.error().message;
  // The value is printed by the writer, so expected texts follow its rules: object names come out
  // sorted and blanks are dropped.
  return json::to_string(*v);
}

std::string read_text(std::string_view text) {
  Reader r(text);
  return outcome(r);
}

struct ValueCase {
  std::string input;
  std::string expected;  // compact text of the value, or "error: message"
};

class ValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueTest, ReadsTheSameInMemoryAndThroughEveryChunkSize) {
  const ValueCase& c = GetParam();
  EXPECT_EQ(read_text(c.input), c.expected) << c.input;
  // One-byte chunks break every token, escape and multi-byte character; 2, 3 and 5 move the breaks
  // to other places, and 8192 is longer than any input in the table.
  for (size_t chunk : {1, 2, 3, 5, 8192}) {
    testing::ChunkStream source(c.input, chunk);
    Reader r(source);
    EXPECT_EQ(outcome(r), c.expected) << c.input << " in chunks of " << chunk;
  }
}

// Neighbouring rows mark where behaviour changes. 18446744073709551615 stays an integer and one
// more becomes a float; a tiny exponent rounds to zero with its sign kept, while a huge one is an
// error. Input that stops inside an escape gives an EOF error, but a closing quote there makes the
// escape invalid. The refused UTF-8 covers a cut-off sequence, an overlong form (C0 80), an
// encoded surrogate (ED A0 80) and a code point above U+10FFFF (F4 90 80 80). A repeated name
// keeps its last value.
const ValueCase kValueCases[] = {
    // whitespace: only space, tab, LF and CR
    {" \t\r\n 1 \n", "1"},
    {"\f1", "error: expected value"},
    {"1\v", "error: trailing characters"},
    {"\xC2\xA0" "1", "error: expected value"},
    {"", "error: EOF while parsing a value"},
    // literals
    {"true", "true"},
    {"false", "false"},
    {"null", "null"},
    {"nul", "error: EOF while parsing a value"},
    {"nulL", "error: expected ident"},
    {"True", "error: expected value"},
    // numbers and their classes
    {"0", "0"},
    {"18446744073709551615", "18446744073709551615"},
    {"18446744073709551616", "1.8446744073709552e+19"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"-9223372036854775809", "-9.223372036854776e+18"},
    {"-0", "0"},
    {"-0.0", "-0.0"},
    {"1.5", "1.5"},
    {"1e2", "100.0"},
    {"1E+2", "100.0"},
    {"25e-1", "2.5"},
    {"1e-400", "0.0"},
    {"-1e-400", "-0.0"},
    {"1e400", "error: number out of range"},
    {"-1e400", "error: number out of range"},
    {"01", "error: invalid number"},
    {"1.", "error: invalid number"},
    {".5", "error: expected value"},
    {"-", "error: invalid number"},
    {"+1", "error: expected value"},
    {"1e", "error: invalid number"},
    {"1e+", "error: invalid number"},
    {"1-2", "error: invalid number"},
    {"0x10", "error: trailing characters"},
    // strings
    {R"("a\"b\\c\/d\b\f\n\r\t")", R"("a\"b\\c/d\b\f\n\r\t")"},
    {R"("\u0041\u00e9\u20AC")", "\"A\xC3\xA9\xE2\x82\xAC\""},
    {R"("\u0000")", R"("\u0000")"},
    {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
    {R"("\uD83D\uDE00x")", "\"\xF0\x9F\x98\x80x\""},
    {R"("\ud83d")", "error: lone surrogate in hex escape"},
    {R"("\ud83dx")", "error: lone surrogate in hex escape"},
    {R"("\ud83d\n")", "error: lone surrogate in hex escape"},
    {R"("\ud83d\u0041")", "error: lone surrogate in hex escape"},
    {R"("\ude00")", "error: lone surrogate in hex escape"},
    {R"("\x")", "error: invalid escape"},
    {R"("\u12g4")", "error: invalid escape"},
    {R"("\u12)", "error: EOF while parsing a string"},
    {R"("\u12")", "error: invalid escape"},
    {"\"a\tb\"", "error: control character (\\u0000-\\u001F) found while parsing a string"},
    {"\"a\nb\"", "error: control character (\\u0000-\\u001F) found while parsing a string"},
    {"\"\x7F\"", "\"\x7F\""},
    {"\"\xC3\xA9\"", "\"\xC3\xA9\""},
    {"\"\xC3\"", "error: invalid UTF-8 in string"},
    {"\"\xC0\x80\"", "error: invalid UTF-8 in string"},
    {"\"\xED\xA0\x80\"", "error: invalid UTF-8 in string"},
    {"\"\xF4\x90\x80\x80\"", "error: invalid UTF-8 in string"},
    {"\"\xFF\"", "error: invalid UTF-8 in string"},
    {"\"abc", "error: EOF while parsing a string"},
    {"\"abc\\", "error: EOF while parsing a string"},
    // containers
    {"[]", "[]"},
    {"[ 1 , [ ] , { } ]", "[1,[],{}]"},
    {"[1,]", "error: trailing comma"},
    {"[1 2]", "error: expected `,` or `]`"},
    {"[1,", "error: EOF while parsing a value"},
    {"[1", "error: EOF while parsing a list"},
    {"[", "error: EOF while parsing a list"},
    {"{}", "{}"},
    {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
    {R"({"a":1,"a":2})", R"({"a":2})"},
    {R"({"a":1,})", "error: trailing comma"},
    {R"({"a" 1})", "error: expected `:`"},
    {R"({"a":1 "b":2})", "error: expected `,` or `}`"},
    {R"({1:2})", "error: key must be a string"},
    {R"({"a":1)", "error: EOF while parsing an object"},
    {R"({"\ud800":1})", "error: lone surrogate in hex escape"},
    {"{\"\xFF\":1}", "error: invalid UTF-8 in string"},
    {"[1]x", "error: trailing characters"},
    {"[1] \n ", "[1]"},
};

INSTANTIATE_TEST_SUITE_P(Values, ValueTest, ::testing::ValuesIn(kValueCases));

// Repeats open and close depth times around inner, so nested(2, "[", "1", "]") is [[1]]. An empty
// open or close gives lopsided text, which the skip cases use for unclosed input.
std::string nested(size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// Arrays and objects are each tried on both sides of the limit, which shows that both kinds count
// as one level apiece.
TEST(JsonReaderNesting, ReadValuesNestAtMost127Levels) {
  EXPECT_EQ(read_text(nested(127, "[", "", "]")), nested(127, "[", "", "]"));
  EXPECT_EQ(read_text(nested(128, "[", "", "]")), "error: recursion limit exceeded");
  EXPECT_EQ(read_text(nested(127, "{\"a\":", "1", "}")), nested(127, "{\"a\":", "1", "}"));
  EXPECT_EQ(read_text(nested(128, "{\"a\":", "1", "}")), "error: recursion limit exceeded");
  // Deep input far past the limit stops at the limit instead of recursing.
  EXPECT_EQ(read_text(std::string(1000000, '[')), "error: recursion limit exceeded");
}

TEST(JsonReaderNesting, ClosingAContainerGivesItsLevelBack) {
  // 127 levels twice in a row, side by side.
  const std::string deep = nested(126, "[", "", "]");
  // The outer array plus 126 inner ones make 127, exactly the limit. If closing the first branch
  // did not lower the count, the second would start too deep and fail.
  EXPECT_EQ(read_text("[" + deep + "," + deep + "]"), "[" + deep + "," + deep + "]");
}

// The counterpart of outcome for skip_value, which yields no value to print, so success is just
// "ok".
std::string skip_outcome(Reader& r) {
  auto s = r.skip_value();
  if (!s.ok()) return "error: " + s.error().message;
  auto end = r.finish();
  if (!end.ok()) return "error: " + end.error().message;
  return "ok";
}

struct SkipCase {
  std::string input;
  std::string expected;
};

class SkipTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipTest, SkipsTheSameInMemoryAndInChunks) {
  const SkipCase& c = GetParam();
  {
    Reader r(c.input);
    EXPECT_EQ(skip_outcome(r), c.expected);
  }
  for (size_t chunk : {1, 3, 8192}) {
    testing::ChunkStream source(c.input, chunk);
    Reader r(source);
    EXPECT_EQ(skip_outcome(r), c.expected) << "chunks of " << chunk;
  }
}

// The 10000 levels are far beyond the 127 that read_value accepts, so skipping is not bound by
// that limit, yet brackets must still balance: one closing bracket too many is trailing text, and
// one too few is an EOF error. Grammar errors carry the same messages as in kValueCases.
const SkipCase kSkipCases[] = {
    {nested(10000, "[", "", "]"), "ok"},
    {nested(10000, "{\"k\":", "[1,2.5e3,\"s\",true,false,null]", "}"), "ok"},
    {nested(10000, "[", "", "]") + "]", "error: trailing characters"},
    {nested(10000, "[", "", "") + nested(9999, "", "", "]"), "error: EOF while parsing a list"},
    // skipped strings are not checked for UTF-8 or surrogate pairs ...
    {"[\"\xFF\xFE\",\"\\ud800\",\"\\udc00x\"]", "ok"},
    {"{\"\xFF\":1}", "ok"},
    // ... but are for escapes and control characters
    {"[\"\\q\"]", "error: invalid escape"},
    {"[\"\\u12\"]", "error: invalid escape"},
    {"[\"a\tb\"]", "error: control character (\\u0000-\\u001F) found while parsing a string"},
    {"[1,]", "error: trailing comma"},
    {"{\"a\":1,}", "error: trailing comma"},
    {"[1 2]", "error: expected `,` or `]`"},
    {"{\"a\":1 \"b\":2}", "error: expected `,` or `}`"},
    {"{\"a\" 1}", "error: expected `:`"},
    {"{1:1}", "error: key must be a string"},
    {"[01]", "error: invalid number"},
    {"[-]", "error: invalid number"},
    {"[1e400]", "ok"},  // skipped numbers are not converted
    {"[tru]", "error: expected ident"},
    {"[}", "error: expected value"},
    {"{]", "error: key must be a string"},
    {"[1}", "error: expected `,` or `]`"},
    {"", "error: EOF while parsing a value"},
    {"  [ [ ] , { } , { \"a\" : [ ] } ]  ", "ok"},
};

INSTANTIATE_TEST_SUITE_P(Skips, SkipTest, ::testing::ValuesIn(kSkipCases));

struct IntCase {
  std::string input;
  std::string u8, u32, u64, i64;  // the value read, or the error message
};

// Gives the number or the bare message, without the "error: " prefix that outcome adds, so the
// IntCase columns hold messages as the reader words them.
template <class T>
std::string show(ReadResult<T> r) {
  if (!r.ok()) return r.error().message;
  if constexpr (std::is_same_v<T, uint8_t>) return std::to_string(static_cast<unsigned>(*r));
  else return std::to_string(*r);
}

TEST(JsonReaderIntegers, WidthsSignsAndFloats) {
  // Two kinds of refusal are kept apart. An integer outside the target's range is an invalid value
  // and is quoted as written: 256 fails for u8 only. A number with a fraction or exponent, or one
  // too large for 64 bits, is an invalid type, even when it is whole like 1.0 or 1e2. The text -0
  // is refused by the unsigned reads but is 0 for read_i64.
  const IntCase cases[] = {
      {"0", "0", "0", "0", "0"},
      {"255", "255", "255", "255", "255"},
      {"256", "invalid value: integer `256`, expected u8", "256", "256", "256"},
      {"4294967295", "invalid value: integer `4294967295`, expected u8", "4294967295", "4294967295", "4294967295"},
      {"4294967296", "invalid value: integer `4294967296`, expected u8",
       "invalid value: integer `4294967296`, expected u32", "4294967296", "4294967296"},
      {"9223372036854775807", "invalid value: integer `9223372036854775807`, expected u8",
       "invalid value: integer `9223372036854775807`, expected u32", "9223372036854775807",
       "9223372036854775807"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected u8",
       "invalid value: integer `9223372036854775808`, expected u32", "9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u8",
       "invalid value: integer `18446744073709551615`, expected u32", "18446744073709551615",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u8",
       "invalid type: floating point `1.8446744073709552e+19`, expected u32",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64",
       "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {"-1", "invalid value: integer `-1`, expected u8", "invalid value: integer `-1`, expected u32",
       "invalid value: integer `-1`, expected u64", "-1"},
      {"-0", "invalid value: integer `-0`, expected u8", "invalid value: integer `-0`, expected u32",
       "invalid value: integer `-0`, expected u64", "0"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u8",
       "invalid value: integer `-9223372036854775808`, expected u32",
       "invalid value: integer `-9223372036854775808`, expected u64", "-9223372036854775808"},
      {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e+18`, expected u8",
       "invalid type: floating point `-9.223372036854776e+18`, expected u32",
       "invalid type: floating point `-9.223372036854776e+18`, expected u64",
       "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
      {"1.0", "invalid type: floating point `1.0`, expected u8", "invalid type: floating point `1.0`, expected u32",
       "invalid type: floating point `1.0`, expected u64", "invalid type: floating point `1.0`, expected i64"},
      {"1e2", "invalid type: floating point `100.0`, expected u8",
       "invalid type: floating point `100.0`, expected u32", "invalid type: floating point `100.0`, expected u64",
       "invalid type: floating point `100.0`, expected i64"},
      {"\"7\"", "invalid type: string \"7\", expected u8", "invalid type: string \"7\", expected u32",
       "invalid type: string \"7\", expected u64", "invalid type: string \"7\", expected i64"},
      {"null", "invalid type: null, expected u8", "invalid type: null, expected u32",
       "invalid type: null, expected u64", "invalid type: null, expected i64"},
      {"true", "invalid type: boolean `true`, expected u8", "invalid type: boolean `true`, expected u32",
       "invalid type: boolean `true`, expected u64", "invalid type: boolean `true`, expected i64"},
      {"[7]", "invalid type: sequence, expected u8", "invalid type: sequence, expected u32",
       "invalid type: sequence, expected u64", "invalid type: sequence, expected i64"},
      {"{}", "invalid type: map, expected u8", "invalid type: map, expected u32", "invalid type: map, expected u64",
       "invalid type: map, expected i64"},
      {"", "EOF while parsing a value", "EOF while parsing a value", "EOF while parsing a value",
       "EOF while parsing a value"},
      {"x", "expected value", "expected value", "expected value", "expected value"},
  };
  // Each width gets its own Reader, because a read moves on through the input and could not be
  // repeated.
  for (const IntCase& c : cases) {
    {
      Reader r(c.input);
      EXPECT_EQ(show(r.read_u8()), c.u8) << c.input;
    }
    {
      Reader r(c.input);
      EXPECT_EQ(show(r.read_u32()), c.u32) << c.input;
    }
    {
      Reader r(c.input);
      EXPECT_EQ(show(r.read_u64()), c.u64) << c.input;
    }
    {
      Reader r(c.input);
      EXPECT_EQ(show(r.read_i64()), c.i64) << c.input;
    }
  }
}

TEST(JsonReaderTypes, InvalidTypeNamesWhatWasFound) {
  // Numbers and booleans are quoted in the message, while null, sequences and maps are named by
  // kind only, so their contents never appear.
  const std::pair<std::string, std::string> cases[] = {
      {"1", "invalid type: integer `1`, expected a string"},
      {"-2", "invalid type: integer `-2`, expected a string"},
      {"0.5", "invalid type: floating point `0.5`, expected a string"},
      {"false", "invalid type: boolean `false`, expected a string"},
      {"null", "invalid type: null, expected a string"},
      {"[\"a\"]", "invalid type: sequence, expected a string"},
      {"{\"a\":1}", "invalid type: map, expected a string"},
  };
  for (const auto& [input, message] : cases) {
    Reader r(input);
    auto s = r.read_string();
    ASSERT_FALSE(s.ok()) << input;
    EXPECT_EQ(s.error().message, message);
  }
  // The two-byte character fills bytes 64 and 65 of the text. The message keeps just the 63
  // letters before it, so shortening does not leave half a character behind.
  const std::string long_text = "\"" + std::string(63, 'a') + "\xC3\xA9tail\"";
  Reader r(long_text);
  auto b = r.read_bool();
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().message, "invalid type: string \"" + std::string(63, 'a') + "...\", expected a boolean");
}

TEST(JsonReaderStrings, LongStringsAcrossManyRefillsDecodeWhole) {
  // Escapes and multi-byte characters straddling every 8 KiB boundary.
  std::string text;
  std::string expected;
  // Each round adds 24 bytes of JSON that decode to 11, so 480000 bytes become 220000. With the
  // two opening bytes of the document, multiples of 8192 fall at offsets 6, 14 and 22 of a round,
  // the last two inside the escapes of the surrogate pair.
  for (int i = 0; i < 20000; ++i) {
    text += "ab\\n\xC3\xA9\\u00e9\\ud83d\\ude00";
    expected += "ab\n\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80";
  }
  // The number is longer than 8192 bytes as well, so it too has to be pieced together across
  // refills.
  const std::string doc = "[\"" + text + "\"," + std::string(9000, '1') + "]";
  std::istringstream in(doc);
  IstreamSource source(in);
  Reader r(source);
  ASSERT_TRUE(r.begin_array().ok());
  // One cursor serves the whole array: both next_element calls share it, and each must come before
  // the read of its element. A true result means that an element follows.
  Reader::Cursor c;
  ASSERT_TRUE(*r.next_element(c));
  auto s = r.read_string();
  ASSERT_TRUE(s.ok()) << s.error().to_string();
  EXPECT_EQ(*s, expected);
  ASSERT_TRUE(*r.next_element(c));
  auto n = r.read_number();  // 9000 digits: a float of no finite value
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message, "number out of range");
}

TEST(JsonReaderPositions, ErrorsCarryLineColumnAndOffset) {
  Reader r("[1,\n  2,\r\n\t\"a\tb\"]");
  auto v = r.read_value();
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().line, 3u);
  EXPECT_EQ(v.error().column, 3u);  // tab, quote and "a" consumed on the third line
  EXPECT_EQ(v.error().offset, 13u);
  EXPECT_EQ(v.error().to_string(),
            "control character (\\u0000-\\u001F) found while parsing a string at line 3 column 3");

  // The same through one-byte refills.
  const std::string doc = "{\n\"a\": [1,\n2,]}";
  // The 2 and the comma of the third line are consumed when the bracket is refused, hence column
  // 2. The counts must carry over from one chunk to the next.
  for (size_t chunk : {1, 8192}) {
    testing::ChunkStream source(doc, chunk);
    Reader rr(source);
    auto e = rr.read_value();
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().to_string(), "trailing comma at line 3 column 2");
  }
}

TEST(JsonReaderSource, AReadErrorEndsTheReadWithItsOwnMessage) {
  const std::string doc = "[1,2,3," + std::string(20000, ' ') + "4]";
  // Byte 10000 lies in the run of blanks inside the open array. The source's message must come
  // through there, not the EOF error that a cut-off list would give.
  FailingSource source(doc, 10000);
  Reader r(source);
  auto v = r.read_value();
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message, "cannot read: disk on fire");
  // Even after a complete value, an unreadable rest is no clean end.
  const std::string short_doc = "[1]" + std::string(9000, ' ');
  // The 8192 readable bytes hold all of [1] and part of the blanks, so read_value succeeds and the
  // failure only surfaces when finish looks for the end.
  FailingSource tail(short_doc, 8192);
  Reader t(tail);
  ASSERT_TRUE(t.read_value().ok());
  auto end = t.finish();
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().message, "cannot read: disk on fire");
}

TEST(JsonReaderSource, AStreamThatNeverOpenedIsAnError) {
  // Opening fails and leaves the stream in a failed state, which must not pass for an empty
  // document with its "EOF while parsing a value".
  std::ifstream missing("/nonexistent/vostrel/entry.json");
  IstreamSource source(missing);
  Reader r(source);
  auto v = r.read_value();
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message, "cannot read: stream error");
}

TEST(JsonReaderSource, ReadsFileDescriptors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string doc = "{\"k\":[true,null,\"v\"]}  \n";
  ASSERT_EQ(write(fds[1], doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
  // Closing the write end lets the reader see the end of the data; with it open, finish would
  // block waiting for more bytes.
  close(fds[1]);
  FdSource source(fds[0]);
  Reader r(source);
  EXPECT_EQ(outcome(r), "{\"k\":[true,null,\"v\"]}");
  close(fds[0]);

  // Descriptor -1 is never open, so the first read fails. Only the start of the message is
  // compared.
  FdSource bad(-1);
  Reader rb(bad);
  auto v = rb.read_value();
  ASSERT_FALSE(v.ok());
  EXPECT_THAT(v.error().message, ::testing::StartsWith("cannot read: "));
}

// --- the record framework on a small record ------------------------------------

struct Sample {
  std::string name;
  // The 7 is no fallback for a missing member: count is kRequired, so an object without it fails.
  uint32_t count = 7;
  std::optional<std::string> note;
  std::vector<uint64_t> list;
  std::optional<Value> extra;

  friend bool operator==(const Sample&, const Sample&) = default;
};

// The order is part of the format: the array form is read in this order, and an empty object
// reports name, the first required member, as missing. In object form only kRequired members must
// appear. In array form a kDefault member may be left off at the end, but a kNone member needs at
// least a null.
constexpr std::array<Member<Sample>, 5> kSample{{
    {"name", Presence::kRequired, field<&Sample::name>},
    {"count", Presence::kRequired, field<&Sample::count>},
    {"note", Presence::kNone, field<&Sample::note>},
    {"list", Presence::kDefault, field<&Sample::list>},
    {"extra", Presence::kDefault, field<&Sample::extra>},
}};

// out is written only when both the record and the end of input are good, so after a failure the
// caller's record still holds its former content.
std::string sample_outcome(std::string_view text, Sample* out = nullptr) {
  Reader r(text);
  auto s = read_record(r, "Sample", kSample);
  if (!s.ok()) return s.error().message;
  if (auto end = r.finish(); !end.ok()) return end.error().message;
  if (out) *out = *s;
  return "ok";
}

TEST(JsonRecordFramework, ObjectForm) {
  Sample s;
  ASSERT_EQ(sample_outcome(R"({"extra":{"b":[1],"a":null},"list":[3,4],"note":"n","count":2,"name":"x"})", &s),
            "ok");
  EXPECT_EQ(s, (Sample{"x", 2, "n", {3, 4}, Value(Value::Object{{"a", nullptr}, {"b", Value::Array{1}}})}));
  // The same s is reused on purpose: list and extra must come back empty although the previous
  // read filled them.
  ASSERT_EQ(sample_outcome(R"({"name":"x","count":2})", &s), "ok");
  EXPECT_EQ(s, (Sample{"x", 2, std::nullopt, {}, std::nullopt}));
  ASSERT_EQ(sample_outcome(R"({"name":"x","count":2,"note":null,"extra":null})", &s), "ok");
  EXPECT_EQ(s, (Sample{"x", 2, std::nullopt, {}, std::nullopt}));
  // A name written with an escape is the member itself.
  ASSERT_EQ(sample_outcome(R"({"n\u0061me":"x","count":2})", &s), "ok");

  // Names match by exact case, so Name counts as unknown and name is still missing. A repeat is
  // detected by the member having appeared, not by its value: note is refused the second time
  // although the first was null. Null suits the optional members only; for name and list it is a
  // type error.
  const std::pair<std::string, std::string> failures[] = {
      {R"({})", "missing field `name`"},
      {R"({"count":1})", "missing field `name`"},
      {R"({"name":"x"})", "missing field `count`"},
      {R"({"Name":"x","count":1})", "missing field `name`"},
      {R"({"name":"x","count":1,"name":"y"})", "duplicate field `name`"},
      {R"({"note":null,"name":"x","count":1,"note":"again"})", "duplicate field `note`"},
      // the repeat is refused before its value is read
      {R"({"name":"x","count":1,"count":[[[)", "duplicate field `count`"},
      {R"({"name":"x","count":1,})", "trailing comma"},
      {R"({"name":null,"count":1})", "invalid type: null, expected a string"},
      {R"({"name":"x","count":1,"list":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"x","count":1,"list":[1,"2"]})", "invalid type: string \"2\", expected u64"},
      {R"({"name":"x","count":1,"list":[1,]})", "trailing comma"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"("Sample")", "invalid type: string \"Sample\", expected struct Sample"},
      {R"()", "EOF while parsing a value"},
      {R"({"name":"x","count":1}})", "trailing characters"},
  };
  for (const auto& [input, message] : failures) EXPECT_EQ(sample_outcome(input), message) << input;
}

TEST(JsonRecordFramework, UnknownMembersAreSkippedWhateverTheyHold) {
  Sample s;
  // Both the depth and the \xFF byte would make read_value fail, so passing here shows that
  // unknown members get the looser treatment of skip_value.
  const std::string deep = nested(10000, "[", "{\"z\":\"\xFF\"}", "]");
  ASSERT_EQ(sample_outcome("{\"zz\":" + deep + ",\"name\":\"x\",\"count\":1,\"q\":{\"a\":[1,{}]}}", &s), "ok");
  EXPECT_EQ(s.name, "x");
  EXPECT_EQ(sample_outcome("{\"zz\":[1,],\"name\":\"x\",\"count\":1}"), "trailing comma");
}

TEST(JsonRecordFramework, ArrayForm) {
  Sample s;
  ASSERT_EQ(sample_outcome(R"(["x",2,"n",[5],true])", &s), "ok");
  EXPECT_EQ(s, (Sample{"x", 2, "n", {5}, Value(true)}));
  // Trailing defaults may be left off; a none member may not.
  ASSERT_EQ(sample_outcome(R"(["x",2,null])", &s), "ok");
  EXPECT_EQ(s, (Sample{"x", 2, std::nullopt, {}, std::nullopt}));
  // Too few elements are reported with the number found, so ["x",2] has length 2 and lacks note. A
  // sixth element is trailing characters, but a comma with nothing after it is a trailing comma,
  // whether or not all five members were read.
  const std::pair<std::string, std::string> failures[] = {
      {R"([])", "invalid length 0, expected struct Sample with 5 elements"},
      {R"(["x",2])", "invalid length 2, expected struct Sample with 5 elements"},
      {R"(["x",2,null,[],null,6])", "trailing characters"},
      {R"(["x",2,null,[],null,])", "trailing comma"},
      {R"(["x",2,null,])", "trailing comma"},
      {R"(["x",2,null,[],null)", "EOF while parsing a list"},
      {R"([2,"x",null])", "invalid type: integer `2`, expected a string"},
      {R"(["x",4294967296,null])", "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& [input, message] : failures) EXPECT_EQ(sample_outcome(input), message) << input;
}

TEST(JsonRecordFramework, RecordsCountAgainstTheNestingLimit) {
  // The record is level 1, so its free-form member holds 126 more.
  EXPECT_EQ(sample_outcome("[\"x\",1,null,[]," + nested(126, "[", "", "]") + "]"), "ok");
  // One more array makes 128 levels with the record's own, one over the limit.
  EXPECT_EQ(sample_outcome("[\"x\",1,null,[]," + nested(127, "[", "", "]") + "]"), "recursion limit exceeded");
}

}  // namespace
}  // namespace vostrel::json
