/*
 * Checks the JSON writer's exact output for strings, numbers and free-form values. A Writer sends
 * its text to a sink: StringSink appends it to a string, while CountSink only adds up its length,
 * and several tests compare the two because the count must equal the size of the text. The float
 * tests call format_f64 and format_f32 directly with a buffer of kMaxFloatChars.
 */
#include "util/json_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace vostrel::json {
namespace {

// The sink writes into out, so the text is complete once f returns. The parameter is a plain
// function pointer, which only a lambda without captures converts to.
std::string written(void (*f)(Writer<StringSink>&)) {
  std::string out;
  StringSink sink{out};
  Writer<StringSink> w(sink);
  f(w);
  return out;
}

std::string string_json(std::string_view s) {
  std::string out;
  StringSink sink{out};
  Writer<StringSink> w(sink);
  w.string(s);
  return out;
}

uint64_t string_count(std::string_view s) {
  uint64_t total = 0;
  CountSink sink{total};
  Writer<CountSink> w(sink);
  w.string(s);
  return total;
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
  // The control bytes are added as single characters, because "\x01f" would be read as one hex
  // escape. The 28 bytes are 2 quotes, 6 letters, 4 two-byte escapes and 2 six-byte ones.
  const std::string in = std::string("a\"b\\c\td\ne") + '\x01' + "f" + '\x1f';
  const std::string out = string_json(in);
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\td\\ne\\u0001f\\u001f\"");
  EXPECT_EQ(out.size(), 28u);
  EXPECT_EQ(string_count(in), 28u);
}

TEST(JsonWriter, EveryByteValueCountsAsWritten) {
  for (int c = 0; c < 256; ++c) {
    const std::string s(1, static_cast<char>(c));
    EXPECT_EQ(string_json(s).size(), string_count(s)) << c;
  }
  EXPECT_EQ(string_json(std::string("\b\f\r", 3)), "\"\\b\\f\\r\"");
  EXPECT_EQ(string_json(std::string("\0", 1)), "\"\\u0000\"");
  // Solidus, DEL, non-ASCII and the line separators go out raw.
  EXPECT_EQ(string_json("/\x7f\xC3\xA9\xE2\x80\xA8\xE2\x80\xA9"),
            "\"/\x7f\xC3\xA9\xE2\x80\xA8\xE2\x80\xA9\"");
}

// The word-at-a-time scan must find an escape at every offset of a long run.
TEST(JsonWriter, EscapesFoundAtEveryOffsetOfLongRuns) {
  // The length is passed because the list holds a zero byte, at which a plain C string would end.
  const std::string specials = std::string("\"\\\x00\x01\x1f\n", 6);
  for (char special : specials) {
    // 41 is five 8-byte words and one byte over, so the special character visits each place in a
    // word and the leftover tail.
    for (size_t pos = 0; pos < 41; ++pos) {
      std::string s(41, 'x');
      s[13] = '\xC3';  // non-ASCII bytes are clean
      s[14] = '\xA9';
      // Positions 13 and 14 keep the two-byte character whole, so those rounds check a run with no
      // escape.
      if (pos != 13 && pos != 14) s[pos] = special;
      std::string expected = "\"";
      for (char c : s) {
        // The expected text is joined from one-character strings with their quotes cut off, so the
        // long scan is measured against the shortest possible runs.
        expected += string_json(std::string(1, c)).substr(1, string_json(std::string(1, c)).size() - 2);
      }
      expected += "\"";
      EXPECT_EQ(string_json(s), expected) << int(special) << " at " << pos;
      EXPECT_EQ(string_count(s), expected.size()) << int(special) << " at " << pos;
    }
  }
}

TEST(JsonWriter, DoubleLayout) {
  // Plain notation reaches from 0.00001 to 1e15 in these cases, and 1e-6 and 1e16 on either side
  // switch to an exponent, with a plus sign when it is positive.
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {12.0, "12.0"},
      {123.456, "123.456"},
      {1.5e-7, "1.5e-7"},
      {-1.5, "-1.5"},
      {0.00001234, "0.00001234"},
      {1.2345678901234568e20, "1.2345678901234568e+20"},
      {123456789012345.6, "123456789012345.6"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-2.5e-300, "-2.5e-300"},
  };
  for (const Case& c : cases) {
    char buf[kMaxFloatChars];
    const size_t n = format_f64(c.v, buf);
    EXPECT_EQ(std::string(buf, n), c.text) << c.text;
  }
}

TEST(JsonWriter, NonFiniteFloatsAreNull) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    std::string out;
    StringSink sink{out};
    Writer<StringSink> w(sink);
    w.f64(v);
    w.f32(static_cast<float>(v));
    EXPECT_EQ(out, "nullnull");
  }
}

TEST(JsonWriter, FloatLayoutUsesShortest32BitDigits) {
  // Widened to double, 0.1f would print as 0.10000000149011612, so the digits must be chosen for
  // 32 bits.
  struct Case {
    float v;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},         {1.0f, "1.0"},         {16777216.0f, "16777216.0"},
      {1e20f, "1e+20"},      {3.4028235e38f, "3.4028235e+38"},
      {-0.0f, "-0.0"},       {72.5f, "72.5"},       {1e-6f, "1e-6"},
  };
  for (const Case& c : cases) {
    char buf[kMaxFloatChars];
    const size_t n = format_f32(c.v, buf);
    EXPECT_EQ(std::string(buf, n), c.text) << c.text;
  }
}

// Formatted floats are remembered per thread: values that share a slot,
// zeros of both signs and repeats all read as a thread that never saw them.
TEST(JsonWriter, RememberedFloatsMatchFreshOnes) {
  std::vector<float> values{0.0f, -0.0f, 1e-7f, -1e-7f};
  for (int i = 0; i < 5000; ++i) values.push_back(static_cast<float>(i) * 0.37f - 400.0f);
  const auto texts = [&] {
    std::vector<std::string> out;
    char buf[kMaxFloatChars];
    for (float v : values) out.emplace_back(buf, format_f32(v, buf));
    return out;
  };
  std::vector<std::string> fresh;
  // A new thread starts with nothing remembered, and join makes fresh ready before it is read.
  std::thread([&] { fresh = texts(); }).join();
  EXPECT_EQ(fresh[0], "0.0");
  EXPECT_EQ(fresh[1], "-0.0");
  EXPECT_EQ(texts(), fresh);
  // Both lists are reversed together, so texts still match by index while the slots are met in
  // another order.
  std::reverse(values.begin(), values.end());
  std::reverse(fresh.begin(), fresh.end());
  EXPECT_EQ(texts(), fresh);
}

TEST(JsonWriter, Integers) {
  EXPECT_EQ(written([](Writer<StringSink>& w) {
              w.u64(0);
              w.put(',');
              w.u64(std::numeric_limits<uint64_t>::max());
              w.put(',');
              w.i64(std::numeric_limits<int64_t>::min());
              w.put(',');
              w.i64(-1);
            }),
            "0,18446744073709551615,-9223372036854775808,-1");
}

TEST(JsonWriter, FreeFormValueSortsNamesByBytes) {
  // Byte order puts B (0x42) before a (0x61), and the non-ASCII name last.
  Value::Object o;
  o["b"] = Value(1);
  o["a"] = Value(Value::Array{Value(), Value(true), Value(-3), Value(0.5), Value("x\"")});
  o["\xC3\xA9"] = Value(Value::Object{});
  o["B"] = Value(uint64_t{7});
  EXPECT_EQ(to_string(Value(o)), "{\"B\":7,\"a\":[null,true,-3,0.5,\"x\\\"\"],\"b\":1,\"\xC3\xA9\":{}}");
}

TEST(JsonWriter, CountSaturates) {
  // The string needs 102 bytes with its quotes but only 10 are left, so a plain sum would wrap
  // round to 91.
  uint64_t total = std::numeric_limits<uint64_t>::max() - 10;
  CountSink sink{total};
  Writer<CountSink> w(sink);
  w.string(std::string(100, 'x'));
  EXPECT_EQ(total, std::numeric_limits<uint64_t>::max());
  w.null();
  EXPECT_EQ(total, std::numeric_limits<uint64_t>::max());
}

}  // namespace
}  // namespace vostrel::json
