#include <gtest/gtest.h>

#include "capture_sink.h"
#include "pdf_engine/parser.h"

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;

// "ok:<debug text>|<rest>" or "fail:<kind>".
std::string run(std::string_view in) {
  auto r = parse_object(in);
  if (const auto* f = parse_failed(r))
    return std::string("fail:") + (f->level == ParseLevel::kFailure ? "Failure/" : "") + parse_kind_name(f->kind);
  const auto& p = std::get<0>(r);
  return "ok:" + debug_format_pdf_object(p.value) + "|" + std::string(p.rest);
}

TEST(PdfParseObject, EdgeCaseTable) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"12 0 R", "ok:Reference(ObjectRef { id: 12, generation: 0 })|"},
      {"12 0 obj", "ok:Integer(12)| 0 obj"},
      {"12 0 Rx", "ok:Integer(12)| 0 Rx"},
      {"-1 65537 R", "ok:Reference(ObjectRef { id: 4294967295, generation: 1 })|"},
      {"+", "ok:Integer(0)|"},
      {"-x", "ok:Integer(0)|x"},
      {".", "ok:Real(0.0)|"},
      {"-.5", "ok:Real(-0.5)|"},
      {"5.", "ok:Real(5.0)|"},
      {"1e999", "ok:Integer(1)|e999"},
      {std::string(400, '9') + ".0", "ok:Real(3.4028234663852886e38)|"},
      {"9223372036854775807", "ok:Integer(9223372036854775807)|"},
      {"9223372036854775808", "fail:Char"},
      {"nullx", "ok:Null|x"},
      {"R2", "fail:Tag"},
      {"/A#20B", "ok:Name(\"A B\")|"},
      {"/#E9", "ok:Name(\"\xC3\xA9\")|"},
      {"/a#zz", "ok:Name(\"a#zz\")|"},
      {"/a#4", "ok:Name(\"a#4\")|"},
      {"/a#", "ok:Name(\"a#\")|"},
      {"/#z#41", "ok:Name(\"#z#41\")|"},
      {"/#+A", "ok:Name(\"\\n\")|"},
      {"(a(b)c)", "ok:String([97, 40, 98, 41, 99])|"},
      {"(a\\)b)", "ok:String([97, 41, 98])|"},
      {"(\\101)", "ok:String([65])|"},
      {"(\\0053)", "ok:String([5, 51])|"},
      {"(\\777\\400)", "ok:String([255, 0])|"},
      // An unknown escape drops its backslash, also before a space or 8.
      {"(\\q)", "ok:String([113])|"},
      {"(\\ a\\8)", "ok:String([32, 97, 56])|"},
      {"(a\\\r\nb)", "ok:String([97, 98])|"},
      {"(a\r\nb)", "ok:String([97, 13, 10, 98])|"},
      {"(ab", "fail:Char"},
      {"<48 65 6C 6C 6F>", "ok:String([72, 101, 108, 108, 111])|"},
      {"<4>", "ok:String([64])|"},
      {"<4G>", "ok:String([64])|"},
      {"<>", "ok:String([])|"},
      {"<48", "fail:Char"},
      {"[1 2", "ok:Array([Integer(1), Integer(2)])|"},
      {"[1 2 ", "fail:Char"},
      {"<< /A 1 /A 2 >>", "ok:Dictionary({\"A\": Integer(2)})|"},
      {"<< /Type Catalog >>", "ok:Dictionary({\"Type\": Name(\"Catalog\")})|"},
      {"<< /A >>", "fail:Alt"},
      {"<< 1 2 >>", "fail:Tag"},
      // Bare words after a name value are passed over; elsewhere, or a
      // token of another kind there, still fail.
      {"<< /F /Arial,Unicode MS /W 5 >>", "ok:Dictionary({\"F\": Name(\"Arial,Unicode\"), \"W\": Integer(5)})|"},
      {"<< /F /Arial Unicode MS >>", "ok:Dictionary({\"F\": Name(\"Arial\")})|"},
      {"<< /F /A MS", "ok:Dictionary({\"F\": Name(\"A\")})|"},
      {"<< /F /A MS ) >>", "fail:Char"},
      {"<< /F /A true >>", "fail:Tag"},
      {"<< /A 1 MS >>", "fail:Char"},
      {"<< oops >>", "fail:Char"},
      {"<< /A 1", "ok:Dictionary({\"A\": Integer(1)})|"},
      {"<< /A ) >>", "fail:TakeWhile1"},
      {"trueabc", "ok:Boolean(true)|abc"},
      {"% comment\n 7", "ok:Integer(7)|"},
      {"]x]", "fail:Tag"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.in), c.want) << "input: " << c.in;
}

// The nesting limit is reported under its own name wherever it is hit: a
// dictionary's value recovery must not turn it into a malformed value (Alt).
TEST(PdfParseObject, NestingLimit) {
  // n dictionaries, each the /A value of the one around it.
  auto dicts = [](int n) {
    std::string s = "<< >> ";
    for (int i = 1; i < n; ++i) s = "<< /A " + s + ">> ";
    return s;
  };
  // n containers, dictionaries and arrays in turn, the innermost empty.
  auto mixed = [](int n) {
    std::string s = n % 2 ? "<< >> " : "[ ] ";
    for (int i = n - 2; i >= 0; --i) s = i % 2 ? "[ " + s + "] " : "<< /K " + s + ">> ";
    return s;
  };
  struct Case {
    std::string in, want;
  } cases[] = {
      {std::string(100, '[') + std::string(100, ']'), "ok"},
      {std::string(101, '[') + std::string(101, ']'), "fail:Failure/TooLarge"},
      {dicts(100), "ok"},
      {dicts(101), "fail:Failure/TooLarge"},
      {mixed(100), "ok"},
      {mixed(101), "fail:Failure/TooLarge"},
      {"<< /Outer " + dicts(100) + ">>", "fail:Failure/TooLarge"},
      // A malformed value is still recovered as before.
      {"<< /A " + dicts(50) + "/B >>", "fail:Alt"},
  };
  for (const auto& c : cases) {
    const std::string got = run(c.in);
    EXPECT_EQ(c.want == "ok" ? got.substr(0, 2) : got, c.want) << c.in.substr(0, 40);
  }
  // The failure's rest is where the limit was hit: after the 101st opener.
  const std::string deep = dicts(101);
  auto r = parse_object(deep);
  ASSERT_NE(parse_failed(r), nullptr);
  EXPECT_EQ(deep.size() - parse_failed(r)->rest.size(), 101 * 6 - 4);
}

TEST(PdfParseObject, NamesThatAreNotUtf8StayDistinct) {
  // Raw non-UTF-8 bytes map one-to-one, so two such keys do not collide,
  // and a raw byte and its #xx escape spell the same name.
  auto r = parse_object("<< /\xB1\xC5 1 /\xB1\xC6 2 /#FF 3 /\xFF 4 >>");
  const auto* p = parsed_ok(r);
  ASSERT_NE(p, nullptr);
  const PdfDictionary& d = *p->value.as_dictionary();
  EXPECT_EQ(d.size(), 3u);
  EXPECT_EQ(*d.get("\xC3\xBF")->as_integer(), 4);
}

TEST(PdfParseStream, LengthEndOfLineAndScan) {
  struct Case {
    std::string in, data;
    int warnings;
  } cases[] = {
      {"<< /Length 5 >>stream\r\nhelloendstream", "hello", 0},
      {"<< /Length 50 >>stream\r\nhello\r\nendstream", "hello", 1},
      {"<< /Length 3 0 R >>stream\nhello\nendstream", "hello", 0},
      {"<< >>stream\rhello\nendstream", "hello", 1},
      {"<< >>stream" "hello endstream", "hello ", 1},
      // A length that ends inside the data is found out: no endstream follows.
      {"<< /Length 3 >>stream\nhel/lo\nendstream", "hel/lo", 1},
      {"<< /Length 3 >>stream\nhel 12 lo\nendstream", "hel 12 lo", 1},
      {"<< /Length 3 >>stream\nhello\nendstream", "hello", 1},
      {"<< /Length 5 >>stream\nhello \r\n\tendstream", "hello", 0},
      {"<< /Length 5 >>stream\nhello\n%c\nendstream", "hello", 0},
      // A damaged or missing end keyword: with no endstream anywhere after
      // it the declared length is kept.
      {"<< /Length 5 >>stream\nhello\nenxstream\nenxobj\n", "hello", 1},
      // endobj right after the declared data: only endstream is missing, and
      // the next object's endstream must not be taken for this one's.
      {"<< /Length 5 >>stream\nhello\nendobj", "hello", 0},
      {"<< /Length 5 >>stream\nhello\nendobj\n2 0 obj << >>stream\nxy\nendstream", "hello", 0},
      {"<< /Length 5 >>stream\nhello", "hello", 1},
  };
  for (const auto& c : cases) {
    DamageList notes;
    auto r = parse_object(c.in, ParseContext{&notes, c.in});
    const auto* p = parsed_ok(r);
    ASSERT_NE(p, nullptr) << c.in;
    ASSERT_NE(p->value.as_stream(), nullptr) << c.in;
    EXPECT_EQ(p->value.as_stream()->data.view(), c.data) << c.in;
    // A missing end keyword is a deviation accepted: a syntax note.
    const auto entries = notes.entries();
    EXPECT_EQ(static_cast<int>(entries.size()), c.warnings) << c.in;
    for (const Damage& d : entries) {
      EXPECT_EQ(d.kind, DamageKind::kSyntax) << c.in;
      EXPECT_TRUE(d.offset.has_value()) << c.in;
    }
  }
  auto r = parse_object("<< >>stream\nno end here");
  ASSERT_NE(parse_failed(r), nullptr);
  EXPECT_EQ(parse_failed(r)->kind, ParseKind::kEof);
}

TEST(PdfParseFailureText, FormAndCap) {
  auto r = parse_object("]x]");
  ASSERT_NE(parse_failed(r), nullptr);
  EXPECT_EQ(parse_failure_text(*parse_failed(r)), "Parsing Error: Error { input: [120, 93], code: Tag }");
  // A huge rest renders only its first bytes.
  const std::string big = "]" + std::string(1 << 20, 'x');
  auto r2 = parse_object(big);
  const std::string t = parse_failure_text(*parse_failed(r2));
  EXPECT_LT(t.size(), 600u);
  EXPECT_NE(t.find(", ...]"), std::string::npos);
}

TEST(PdfReadSignedIntegerText, Forms) {
  EXPECT_EQ(read_signed_integer_text("-12 x")->value, "-12");
  EXPECT_EQ(read_signed_integer_text("+7")->value, "+7");
  EXPECT_FALSE(read_signed_integer_text(" 7").has_value());
  EXPECT_FALSE(read_signed_integer_text("-").has_value());
}

}  // namespace
}  // namespace vostrel::pdf
