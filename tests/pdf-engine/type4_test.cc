// PostScript calculator programs: parsing, every operator with its typed
// result and its errors, the limits and the clipping wrapper.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pdf_engine/type4.h"

namespace vostrel::pdf {
namespace {

// Runs PostScript calculator programs from text to result and compares the outcome with
// hand-written expectations. Most programs sit in tables: a row's text goes through run_typed,
// which parses it, runs it on an empty stack and turns either the final stack or the error into
// one string, so successes and failures share a table. Rows with numeric inputs go through
// eval_type4_function instead and compare doubles. The standalone tests cover what a row cannot
// show: the shape of the parsed conditionals, the exact edges of the depth, budget and stack
// limits, and the clipping around a call.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity equals itself, so the plain equality check in Type4Eval works on it. NaN equals
// nothing, itself included, and needs the isnan branch there.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The final stack as "I3 R3.5 Btrue", or the error's display text.
std::string run_typed(const std::string& program) {
  auto parsed = parse_type4_function(program);
  // A parse error returns before there is a stack to run on, so a row that expects a kParse
  // message also shows that the program was refused without running.
  if (!parsed.ok()) return parsed.error().message();
  // The stack starts empty, so a program has to push its own operands. The underflow rows depend
  // on this: in { 1 add } the second operand does not exist.
  std::vector<Type4Value> stack;
  // The runner lowers this variable as it goes, so it has to be a fresh local copy for each
  // program. Sharing one would let an earlier row use up the budget of a later one.
  std::uint32_t budget = kType4InstructionBudget;
  auto status = run_type4_program(*parsed, stack, budget);
  // Whatever the program had pushed before failing is dropped here. A test that cares about the
  // stack left behind by an error has to call run_type4_program itself, as the budget test does.
  if (!status.ok()) return status.error().message();
  std::string out;
  // The front of the vector is the bottom of the stack, so the last word printed is the top: { 1 2
  // exch } gives "I2 I1", with 1 on top.
  for (const Type4Value& v : stack) {
    // The space goes in front of every value but the first. An empty stack therefore prints as an
    // empty string and there is no trailing space, which the length checks in StackLimit count on.
    if (!out.empty()) out += ' ';
    switch (v.kind) {
      // The letter carries the type, because a Real 3 prints as plain 3. Without it { 6 2 div },
      // which gives I3, and { 6.0 2 div }, which gives R3, would look the same.
      case Type4Value::Kind::kInteger: out += fmt::format("I{}", v.integer); break;
      // NaN without its sign, which the division leaves platform-defined.
      case Type4Value::Kind::kReal: out += std::isnan(v.real) ? "Rnan" : fmt::format("R{}", v.real); break;
      case Type4Value::Kind::kBoolean: out += v.boolean ? "Btrue" : "Bfalse"; break;
    }
  }
  return out;
}

// One program and the exact string run_typed must return for it, be it a rendered stack or a
// complete error message. An empty expectation means that the program succeeds and leaves nothing
// on the stack.
struct TypedCase {
  std::string program;
  std::string expect;
  // GoogleTest finds this by argument-dependent lookup and shows the program text for a failing
  // row, where it would otherwise print the raw parameter.
  friend void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.program; }
};

// Each prefix belongs to one stage, so a row also pins where a program is refused. { 1 if } has no
// procedure body and fails in the parser with kParse, while {{1}if} parses and fails only when
// run, with kRun, because no condition is on the stack.
const std::string kRun = "Type 4 runtime error: ";
const std::string kParse = "Invalid PDF: ";

// The fixture holds no state. It exists so that the operator table and the parsing table can both
// feed the single test body below.
class Type4Typed : public ::testing::TestWithParam<TypedCase> {};

// As an example of a longer row, take { 5 dup 3 gt { 2 mul dup 9 gt { 1 sub } if } { neg } ifelse
// }. 5 is greater than 3, so the first body runs and makes 10; 10 is greater than 9, so the inner
// body subtracts 1 and the result is I9.
TEST_P(Type4Typed, FinalStack) {
  const TypedCase& c = GetParam();
  EXPECT_EQ(run_typed(c.program), c.expect) << c.program;
}

// Expected values worked out by hand from the operator table.
INSTANTIATE_TEST_SUITE_P(Operators, Type4Typed, ::testing::Values(
    TypedCase{"{ }", ""},
    // Integer-preserving arithmetic.
    TypedCase{"{ 6 2 div }", "I3"}, TypedCase{"{ 7 2 div }", "R3.5"}, TypedCase{"{ 6.0 2 div }", "R3"},
    TypedCase{"{ 1 0 div }", "Rinf"}, TypedCase{"{ 0 0 div }", "Rnan"}, TypedCase{"{ -1 0 div }", "R-inf"},
    TypedCase{"{ 2 3 add }", "I5"}, TypedCase{"{ 2 0.5 add }", "R2.5"}, TypedCase{"{ 2.5 0.5 add }", "R3"},
    TypedCase{"{ 5 7 sub }", "I-2"}, TypedCase{"{ 3 4 mul }", "I12"}, TypedCase{"{ 1.5 2 mul }", "R3"},
    TypedCase{"{ 9223372036854775807 1 add }", "I9223372036854775807"},
    TypedCase{"{ -9223372036854775807 -1 add }", "I-9223372036854775808"},
    TypedCase{"{ 9223372036854775807 9223372036854775807 add }", "R1.8446744073709552e+19"},
    TypedCase{"{ 2 3 exp }", "I8"}, TypedCase{"{ 2 0.5 exp }", "R1.4142135623730951"},
    TypedCase{"{ 2 -1 exp }", "R0.5"}, TypedCase{"{ 0 -1 exp }", "Rinf"}, TypedCase{"{ -8 0.5 exp }", "Rnan"},
    TypedCase{"{ true 1 add }", kRun + "Type 4 typecheck: expected numeric, got boolean"},
    TypedCase{"{ 1 false sub }", kRun + "Type 4 typecheck: expected numeric, got boolean"},
    TypedCase{"{ 1 true exp }", kRun + "Type 4 typecheck: expected numeric, got boolean"},
    TypedCase{"{ 1 add }", kRun + "Type 4 stack underflow"}, TypedCase{"{ mul }", kRun + "Type 4 stack underflow"},
    // idiv and mod.
    TypedCase{"{ 7 2 idiv }", "I3"}, TypedCase{"{ -7 2 idiv }", "I-3"}, TypedCase{"{ 7 -2 idiv }", "I-3"},
    TypedCase{"{ 1 0 idiv }", kRun + "Type 4 idiv by zero"},
    TypedCase{"{ -9223372036854775808 -1 idiv }", kRun + "Type 4 idiv integer overflow"},
    TypedCase{"{ 7.0 2 idiv }", kRun + "Type 4 typecheck: expected integer, got real"},
    TypedCase{"{ 7 2.0 idiv }", kRun + "Type 4 typecheck: expected integer, got real"},
    TypedCase{"{ true 2 idiv }", kRun + "Type 4 typecheck: expected integer, got boolean"},
    TypedCase{"{ -7 2 mod }", "I-1"}, TypedCase{"{ 7 -2 mod }", "I1"},
    TypedCase{"{ 1 0 mod }", kRun + "Type 4 mod by zero"},
    TypedCase{"{ -9223372036854775808 -1 mod }", kRun + "Type 4 mod integer overflow"},
    TypedCase{"{ 1 false mod }", kRun + "Type 4 typecheck: expected integer, got boolean"},
    // neg and abs keep the kind.
    TypedCase{"{ 5 neg }", "I-5"}, TypedCase{"{ 2.5 neg }", "R-2.5"}, TypedCase{"{ 0.0 neg }", "R-0"},
    TypedCase{"{ -9223372036854775808 neg }", kRun + "Type 4 integer overflow in neg"},
    TypedCase{"{ true neg }", kRun + "Type 4 typecheck: neg expects a number"},
    TypedCase{"{ -5 abs }", "I5"}, TypedCase{"{ -2.5 abs }", "R2.5"},
    TypedCase{"{ -9223372036854775808 abs }", kRun + "Type 4 integer overflow in abs"},
    TypedCase{"{ false abs }", kRun + "Type 4 typecheck: abs expects a number"},
    // Rounding: Integers unchanged, Reals stay Real.
    TypedCase{"{ 3 ceiling }", "I3"}, TypedCase{"{ 2.1 ceiling }", "R3"}, TypedCase{"{ -2.1 floor }", "R-3"},
    TypedCase{"{ 2.5 round }", "R3"}, TypedCase{"{ -2.5 round }", "R-2"}, TypedCase{"{ -2.7 truncate }", "R-2"},
    TypedCase{"{ 7 truncate }", "I7"},
    TypedCase{"{ true floor }", kRun + "Type 4 typecheck: expected number, got boolean"},
    TypedCase{"{ true round }", kRun + "Type 4 typecheck: expected number, got boolean"},
    // Real functions.
    TypedCase{"{ 16 sqrt }", "R4"}, TypedCase{"{ -1 sqrt }", kRun + "Type 4 sqrt of negative"},
    TypedCase{"{ 0 0 div sqrt }", kRun + "Type 4 sqrt of negative"},
    TypedCase{"{ true sqrt }", kRun + "Type 4 typecheck: expected numeric, got boolean"},
    TypedCase{"{ 1 ln }", "R0"}, TypedCase{"{ 0 ln }", kRun + "Type 4 ln of non-positive"},
    TypedCase{"{ 100 log }", "R2"}, TypedCase{"{ -1 log }", kRun + "Type 4 log of non-positive"},
    TypedCase{"{ -90 sin }", "R-1"}, TypedCase{"{ 0 cos }", "R1"}, TypedCase{"{ 180 cos }", "R-1"},
    TypedCase{"{ true cos }", kRun + "Type 4 typecheck: expected numeric, got boolean"},
    TypedCase{"{ 0 -1 atan }", "R180"}, TypedCase{"{ -1 0 atan }", "R270"}, TypedCase{"{ 1 1 atan }", "R45"},
    TypedCase{"{ 0 1 atan }", "R0"}, TypedCase{"{ 0 0 atan }", kRun + "Type 4 atan undefined for (0, 0)"},
    // Comparisons.
    TypedCase{"{ true 1 eq }", "Bfalse"}, TypedCase{"{ 1 1.0 eq }", "Btrue"}, TypedCase{"{ true true eq }", "Btrue"},
    TypedCase{"{ 1 2 ne }", "Btrue"}, TypedCase{"{ false 0 ne }", "Btrue"}, TypedCase{"{ 0 0 div dup eq }", "Bfalse"},
    TypedCase{"{ 2 1 gt }", "Btrue"}, TypedCase{"{ 1 1 ge }", "Btrue"}, TypedCase{"{ 1 2 lt }", "Btrue"},
    TypedCase{"{ 3 2 le }", "Bfalse"},
    TypedCase{"{ true 1 gt }", kRun + "Type 4 typecheck: expected numeric, got boolean"},
    TypedCase{"{ 0 0 div 1 lt }", kRun + "Type 4 comparison with NaN"},
    // Logic and bits.
    TypedCase{"{ true false and }", "Bfalse"}, TypedCase{"{ true false or }", "Btrue"},
    TypedCase{"{ true true xor }", "Bfalse"}, TypedCase{"{ 12 10 and }", "I8"}, TypedCase{"{ 12 10 or }", "I14"},
    TypedCase{"{ 12 10 xor }", "I6"},
    TypedCase{"{ true 1 and }", kRun + "Type 4 typecheck: and/or/xor require matching boolean or integer operands"},
    TypedCase{"{ 1.0 1 or }", kRun + "Type 4 typecheck: and/or/xor require matching boolean or integer operands"},
    TypedCase{"{ true not }", "Bfalse"}, TypedCase{"{ 0 not }", "I-1"},
    TypedCase{"{ 1.5 not }", kRun + "Type 4 typecheck: not expects boolean or integer"},
    TypedCase{"{ 1 3 bitshift }", "I8"}, TypedCase{"{ 1 -1 bitshift }", "I0"},
    TypedCase{"{ -1 -1 bitshift }", "I9223372036854775807"}, TypedCase{"{ 1 63 bitshift }", "I-9223372036854775808"},
    TypedCase{"{ 1 64 bitshift }", "I0"}, TypedCase{"{ 3 -64 bitshift }", "I0"}, TypedCase{"{ 16 -4 bitshift }", "I1"},
    TypedCase{"{ 1.0 1 bitshift }", kRun + "Type 4 typecheck: expected integer, got real"},
    TypedCase{"{ 1 true bitshift }", kRun + "Type 4 typecheck: expected integer, got boolean"},
    // Conversions.
    TypedCase{"{ 3.7 cvi }", "I3"}, TypedCase{"{ -3.7 cvi }", "I-3"}, TypedCase{"{ 5 cvi }", "I5"},
    TypedCase{"{ -9223372036854775808.0 cvi }", "I-9223372036854775808"},
    TypedCase{"{ 9223372036854775807.0 cvi }", kRun + "Type 4 cvi: integer overflow"},
    TypedCase{"{ 1e300 neg cvi }", kRun + "Type 4 cvi: integer overflow"},
    TypedCase{"{ 1.0 0 div cvi }", kRun + "Type 4 cvi: input is not finite"},
    TypedCase{"{ true cvi }", kRun + "Type 4 typecheck: cvi expects a number"},
    TypedCase{"{ 3 cvr }", "R3"}, TypedCase{"{ 2.5 cvr }", "R2.5"},
    TypedCase{"{ false cvr }", kRun + "Type 4 typecheck: cvr expects a number"},
    // Stack operators.
    TypedCase{"{ 1 dup }", "I1 I1"}, TypedCase{"{ dup }", kRun + "Type 4 stack underflow"},
    TypedCase{"{ 1 2 exch }", "I2 I1"}, TypedCase{"{ 1 exch }", kRun + "Type 4 stack underflow"},
    TypedCase{"{ 1 2 pop }", "I1"}, TypedCase{"{ pop }", kRun + "Type 4 stack underflow"},
    TypedCase{"{ 1 2 3 2 copy }", "I1 I2 I3 I2 I3"}, TypedCase{"{ 1 0 copy }", "I1"},
    TypedCase{"{ 1 2 copy }", kRun + "Type 4 stack underflow"},
    TypedCase{"{ 1 -1 copy }", kRun + "Type 4 copy: negative count -1"},
    TypedCase{"{ 1 1.0 copy }", kRun + "Type 4 typecheck: expected integer, got real"},
    TypedCase{"{ 1 2 3 0 index }", "I1 I2 I3 I3"}, TypedCase{"{ 1 2 3 2 index }", "I1 I2 I3 I1"},
    TypedCase{"{ 1 2 3 3 index }", kRun + "Type 4 stack underflow"},
    TypedCase{"{ 1 -2 index }", kRun + "Type 4 index: negative count -2"},
    TypedCase{"{ 1 true index }", kRun + "Type 4 typecheck: expected integer, got boolean"},
    TypedCase{"{ 1 2 3 3 1 roll }", "I3 I1 I2"}, TypedCase{"{ 1 2 3 3 -1 roll }", "I2 I3 I1"},
    TypedCase{"{ 1 2 3 3 4 roll }", "I3 I1 I2"}, TypedCase{"{ 9 1 2 3 3 -7 roll }", "I9 I2 I3 I1"},
    TypedCase{"{ 1 2 0 1 roll }", "I1 I2"}, TypedCase{"{ 1 2 3 1 roll }", kRun + "Type 4 stack underflow"},
    TypedCase{"{ 1 2 2 1.5 roll }", kRun + "Type 4 typecheck: expected integer, got real"},
    TypedCase{"{ 1 -1 1 roll }", kRun + "Type 4 roll: negative count -1"},
    // Conditionals.
    TypedCase{"{ true { 1 } if }", "I1"}, TypedCase{"{ false { 1 } if }", ""},
    TypedCase{"{ 1 { 2 } if }", kRun + "Type 4 typecheck: expected boolean"},
    TypedCase{"{ false { 1 } { 2 } ifelse }", "I2"}, TypedCase{"{ true { 1 } { 2 } ifelse }", "I1"},
    TypedCase{"{ 0 { 1 } { 2 } ifelse }", kRun + "Type 4 typecheck: expected boolean"},
    TypedCase{"{ 5 dup 3 gt { 2 mul dup 9 gt { 1 sub } if } { neg } ifelse }", "I9"},
    TypedCase{"{{1}if}", kRun + "Type 4 stack underflow"}));

// Literals, token rules and every parse error.
INSTANTIATE_TEST_SUITE_P(Parsing, Type4Typed, ::testing::Values(
    TypedCase{"  \n{ 1 }\r\n ", "I1"}, TypedCase{"{1 2{3}if}", kRun + "Type 4 typecheck: expected boolean"},
    TypedCase{"{\xc2\xa0" "1\xe2\x80\x80" "2 add\xe3\x80\x80}", "I3"},
    TypedCase{"\xe2\x80\xa8{ 1 }\xe2\x80\xa9", "I1"},
    TypedCase{"{ +5 }", "I5"}, TypedCase{"{ -0 }", "I0"}, TypedCase{"{ 5. }", "R5"}, TypedCase{"{ .5 }", "R0.5"},
    TypedCase{"{ -.5e1 }", "R-5"}, TypedCase{"{ +1.5 }", "R1.5"}, TypedCase{"{ 1E2 }", "R100"},
    TypedCase{"{ 1e-999 }", "R0"}, TypedCase{"{ 0.000e999 }", "R0"},
    TypedCase{"{ 99999999999999999999 }", "R1e+20"}, TypedCase{"{ 9223372036854775808 }", "R9.223372036854776e+18"},
    TypedCase{"{ -9223372036854775808 }", "I-9223372036854775808"},
    TypedCase{"{ 1e999 }", kParse + "Type 4 numeric literal must be finite, got: 1e999"},
    TypedCase{"{ -1e999 }", kParse + "Type 4 numeric literal must be finite, got: -1e999"},
    TypedCase{"{ inf }", kParse + "Type 4 numeric literal must be finite, got: inf"},
    TypedCase{"{ -Infinity }", kParse + "Type 4 numeric literal must be finite, got: -Infinity"},
    TypedCase{"{ NaN }", kParse + "Type 4 numeric literal must be finite, got: NaN"},
    TypedCase{"{ foo }", kParse + "Unknown Type 4 token: foo"}, TypedCase{"{ Add }", kParse + "Unknown Type 4 token: Add"},
    TypedCase{"{ TRUE }", kParse + "Unknown Type 4 token: TRUE"},
    TypedCase{"{ 0x10 }", kParse + "Unknown Type 4 token: 0x10"}, TypedCase{"{ + }", kParse + "Unknown Type 4 token: +"},
    TypedCase{"{ - }", kParse + "Unknown Type 4 token: -"}, TypedCase{"{ . }", kParse + "Unknown Type 4 token: ."},
    TypedCase{"{ 1e }", kParse + "Unknown Type 4 token: 1e"}, TypedCase{"{ +-5 }", kParse + "Unknown Type 4 token: +-5"},
    TypedCase{"{ nan(1) }", kParse + "Unknown Type 4 token: nan(1)"},
    // Tokens reach log lines: controls escaped, long ones cut.
    TypedCase{"{ a\x1b[2Jb }", kParse + "Unknown Type 4 token: a\\x{1b}[2Jb"},
    TypedCase{"{ x\x7f\xc2\x90y\xc3\xa9 }", kParse + "Unknown Type 4 token: x\\x{7f}\\x{90}y\xc3\xa9"},
    TypedCase{"{ " + std::string(70, 'q') + " }", kParse + "Unknown Type 4 token: " + std::string(64, 'q') + "..."},
    TypedCase{"{ 1" + std::string(80, '0') + "e999 }",
              kParse + "Type 4 numeric literal must be finite, got: 1" + std::string(63, '0') + "..."},
    TypedCase{"{ 1 2 add} }", kParse + "Unknown Type 4 token: }"},
    TypedCase{"{ 1 } }", kParse + "Unknown Type 4 token: }"},
    TypedCase{"{ { 1 }", kParse + "Unclosed brace in Type 4 function"},
    TypedCase{"{ true { { 1 } if }", kParse + "Unclosed brace in Type 4 function"},
    TypedCase{"", kParse + "Type 4 function must be enclosed in { }"},
    TypedCase{" \t ", kParse + "Type 4 function must be enclosed in { }"},
    TypedCase{"{", kParse + "Type 4 function must be enclosed in { }"},
    TypedCase{"}", kParse + "Type 4 function must be enclosed in { }"},
    TypedCase{"1 2 add", kParse + "Type 4 function must be enclosed in { }"},
    TypedCase{"{ 1 2", kParse + "Type 4 function must be enclosed in { }"},
    TypedCase{"{ 1 } 2", kParse + "Type 4 function must be enclosed in { }"},
    TypedCase{"{ { 1 } }", kParse + "Type 4 orphan procedure body: { ... } not consumed by if/ifelse"},
    TypedCase{"{ true { { 1 } } if }", kParse + "Type 4 orphan procedure body: { ... } not consumed by if/ifelse"},
    TypedCase{"{ 1 { 2 } { 3 } { 4 } ifelse }",
              kParse + "Type 4 orphan procedure body: { ... } not consumed by if/ifelse"},
    TypedCase{"{ if }", kParse + "Type 4 `if` without preceding procedure body"},
    TypedCase{"{ 1 if }", kParse + "Type 4 `if` requires a procedure body"},
    TypedCase{"{ { 1 } if if }", kParse + "Type 4 `if` requires a procedure body"},
    TypedCase{"{ ifelse }", kParse + "Type 4 `ifelse` without two preceding procedure bodies"},
    TypedCase{"{ { 1 } ifelse }", kParse + "Type 4 `ifelse` without two preceding procedure bodies"},
    TypedCase{"{ 1 { 2 } ifelse }", kParse + "Type 4 `ifelse` requires two procedure bodies"},
    TypedCase{"{ { 2 } 1 ifelse }", kParse + "Type 4 `ifelse` requires two procedure bodies"},
    TypedCase{"{ \xff }", kParse + "Type 4 function is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
    TypedCase{"{ 1 }\xe2\x82", kParse + "Type 4 function is not valid UTF-8: incomplete utf-8 byte sequence from index 5"}));

// The program is only parsed, never run. Running it would fail, since ifelse would find the
// Integer 1 where it needs a Boolean, but the parser does not check operand types.
TEST(Type4, ParsedShapeOfConditionals) {
  auto p = parse_type4_function("{ 1 { 2 } { 3 4 } ifelse { 5 } if }");
  // The checks below dereference the parse result, so a failure has to end the test here.
  ASSERT_TRUE(p.ok());
  // The three operations are the push of 1, the ifelse and the if. The procedures are not
  // operations of their own: each is folded into the conditional that consumes it.
  ASSERT_EQ(p->size(), 3u);
  EXPECT_EQ((*p)[0].kind, Type4OpKind::kPushInteger);
  ASSERT_EQ((*p)[1].kind, Type4OpKind::kIfElse);
  // The two bodies differ in length so that a swap would show: body is { 2 }, run on true, and
  // else_body is { 3 4 }, run on false.
  EXPECT_EQ((*p)[1].body.size(), 1u);
  EXPECT_EQ((*p)[1].else_body.size(), 2u);
  ASSERT_EQ((*p)[2].kind, Type4OpKind::kIf);
  EXPECT_EQ((*p)[2].body[0].value, Type4Value::of_integer(5));
}

// `levels` nested procedures counting the outer braces, each run by `if`.
std::string nested_program(int levels) {
  // The first brace is already level one, so both loops start at 1 and add one level less than
  // asked for. With levels at 3 the result is "{ true { true { 1 } if } if }".
  std::string s = "{";
  for (int i = 1; i < levels; ++i) s += " true {";
  s += " 1";
  for (int i = 1; i < levels; ++i) s += " } if";
  return s + " }";
}

TEST(Type4, NestingLimit) {
  // 32 levels is the deepest nesting accepted and 33 the first refused. Every true is consumed by
  // its own if, so a successful run leaves just the innermost 1.
  EXPECT_EQ(run_typed(nested_program(32)), "I1");
  EXPECT_EQ(run_typed(nested_program(33)), kParse + "Type 4 parse depth limit exceeded (max 32)");
  // Deep unclosed input is refused without recursing through it.
  EXPECT_EQ(run_typed("{" + std::string(100000, '{') + "}"), kParse + "Unclosed brace in Type 4 function");
  // Here the 1001 opening braces all have their closing ones, so depth is the only thing wrong.
  // The input above is also far too deep, yet reports the unclosed brace; together the two pin
  // which error wins when both apply.
  EXPECT_EQ(run_typed("{" + std::string(1000, '{') + std::string(1000, '}') + "}"),
            kParse + "Type 4 parse depth limit exceeded (max 32)");
}

// The separator has to be part of s, so the result ends with one too. Expected stacks are
// therefore written as n - 1 copies of "I1 " followed by a bare "I1".
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Type4, InstructionBudgetIsSharedWithBodies) {
  // 50000 pairs are exactly 100000 instructions, the whole budget, and still succeed. Popping each
  // value at once keeps the stack at one entry at most, so the stack limit cannot strike first.
  EXPECT_EQ(run_typed("{ " + repeat("1 pop ", 50000) + "}"), "");
  // One more push is instruction 100001, which is refused.
  EXPECT_EQ(run_typed("{ " + repeat("1 pop ", 50000) + "1 }"),
            kRun + "Type 4 instruction budget exceeded (max 100000)");
  // `true` and `if` take one unit each, the body's instructions theirs.
  EXPECT_EQ(run_typed("{ true { " + repeat("1 pop ", 49999) + "} if }"), "");
  // With true and if taking 2 units and the pairs 99998, the budget is spent when the body reaches
  // its last push. A body that had a budget of its own would let this program through.
  EXPECT_EQ(run_typed("{ true { " + repeat("1 pop ", 49999) + "1 } if }"),
            kRun + "Type 4 instruction budget exceeded (max 100000)");
  // The budget runs down across the program: what was spent before stays spent.
  std::vector<Type4Value> stack;
  // Three units for four pushes: the first three succeed and bring the budget to 0, and the fourth
  // is refused before it touches the stack.
  std::uint32_t budget = 3;
  auto p = parse_type4_function("{ 1 2 3 4 }");
  ASSERT_TRUE(p.ok());
  auto s = run_type4_program(*p, stack, budget);
  ASSERT_FALSE(s.ok());
  // The values pushed before the error stay in the caller's vector, so a caller that reuses the
  // stack after a failure has to clear it first.
  EXPECT_EQ(stack.size(), 3u);
  EXPECT_EQ(budget, 0u);
}

TEST(Type4, StackLimit) {
  // 256 values fill the stack exactly, and the 257th on the next line overflows it.
  EXPECT_EQ(run_typed("{ " + repeat("1 ", 256) + "}"), repeat("I1 ", 255) + "I1");
  EXPECT_EQ(run_typed("{ " + repeat("1 ", 257) + "}"), kRun + "Type 4 stack overflow (max 256)");
  // The first dup takes the last free slot and the second finds none, so operators that grow the
  // stack are held to the same limit as literals.
  EXPECT_EQ(run_typed("{ " + repeat("1 ", 255) + "dup dup }"), kRun + "Type 4 stack overflow (max 256)");
  // The count 56 is popped before the copying starts, so 200 values plus 56 copies end at exactly
  // 256. Only the length is compared: 256 times three characters, less the missing trailing space,
  // is 767.
  EXPECT_EQ(run_typed("{ " + repeat("1 ", 200) + "56 copy }").size(), std::string(repeat("I1 ", 256)).size() - 1);
  // 200 plus 57 would be 257. The message names copy, which tells this refusal from the plain
  // overflow of a single push.
  EXPECT_EQ(run_typed("{ " + repeat("1 ", 200) + "57 copy }"), kRun + "Type 4 stack overflow during copy (max 256)");
  // The operand 0 takes slot 256, and index puts the copied value in its place. A full stack is
  // therefore no obstacle to index, as it is to dup.
  EXPECT_EQ(run_typed("{ " + repeat("1 ", 255) + "0 index }").size(), std::string(repeat("I1 ", 256)).size() - 1);

  auto dup = parse_type4_function("{ dup }");
  ASSERT_TRUE(dup.ok());
  // Inputs take up stack slots like pushed values, so 256 of them leave no room and the very first
  // dup overflows.
  const std::vector<double> full(256, 0.5);
  auto r = eval_type4_function(*dup, full);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), kRun + "Type 4 stack overflow (max 256)");
  auto empty = parse_type4_function("{ }");
  ASSERT_TRUE(empty.ok());
  // A full stack is itself valid: with no instructions to run, all 256 inputs come back as
  // outputs.
  EXPECT_TRUE(eval_type4_function(*empty, full).ok());
  // One input too many is refused even for a program that does nothing, with a message of its own
  // that gives the number of inputs.
  const std::vector<double> over(257, 0.5);
  r = eval_type4_function(*empty, over);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), kRun + "Type 4 stack overflow: 257 inputs exceeds max 256");
}

// A program with numeric inputs, and either the outputs or the error it must give. It needs a type
// of its own because TypedCase has no way to supply inputs.
struct EvalCase {
  const char* program;
  std::vector<double> inputs;
  std::vector<double> expect;  // empty with `error` set for a failure
  // Null means that the row expects success, so such rows can leave it out. The text is written
  // without the kRun prefix, which the test adds.
  const char* error = nullptr;
  friend void PrintTo(const EvalCase& c, std::ostream* os) { *os << c.program; }
};

class Type4Eval : public ::testing::TestWithParam<EvalCase> {};

TEST_P(Type4Eval, Outputs) {
  const EvalCase& c = GetParam();
  auto p = parse_type4_function(c.program);
  // The program has to parse in every row, error rows included, so the errors listed in this table
  // come from evaluation alone.
  ASSERT_TRUE(p.ok()) << p.error().message();
  // An input becomes an Integer only if it also fits in 64 bits, and idiv, which refuses Reals,
  // shows which kind it became. 7 passes and gives 3, while 7.5 is refused. -9223372036854775808
  // is the smallest Integer and passes; 9223372036854775808 is one above the largest, stays Real
  // and is refused.
  auto r = eval_type4_function(*p, c.inputs);
  if (c.error) {
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error().message(), kRun + c.error);
    // An error row ends here, because the success check below would fail it.
    return;
  }
  ASSERT_TRUE(r.ok()) << c.program << ": " << r.error().message();
  // The sizes must match before the loop, which indexes the result by the length of the expected
  // list.
  ASSERT_EQ(r->size(), c.expect.size()) << c.program;
  for (std::size_t i = 0; i < c.expect.size(); ++i) {
    // NaN never compares equal, so an expected NaN is matched by kind and not by value.
    if (std::isnan(c.expect[i])) {
      EXPECT_TRUE(std::isnan((*r)[i])) << c.program;
    } else {
      // The comparison is exact, which suits the values in the table. In the tint row 0.5 is
      // duplicated and scaled in turn by 0.5, 0 and 0.25, with exch bringing the original back on
      // top each time, and the last factor 1 uses it up, giving 0.25, 0, 0.125 and 0.5.
      EXPECT_EQ((*r)[i], c.expect[i]) << c.program << " output " << i;
    }
  }
}

// Inputs enter as Integers when integral, Booleans leave as 1 and 0.
INSTANTIATE_TEST_SUITE_P(Inputs, Type4Eval, ::testing::Values(
    EvalCase{"{ }", {0.25, 3}, {0.25, 3.0}},
    EvalCase{"{ 2 idiv }", {7}, {3}},
    EvalCase{"{ 2 idiv }", {7.5}, {}, "Type 4 typecheck: expected integer, got real"},
    EvalCase{"{ 2 idiv }", {kNaN}, {}, "Type 4 typecheck: expected integer, got real"},
    EvalCase{"{ 2 idiv }", {kInf}, {}, "Type 4 typecheck: expected integer, got real"},
    EvalCase{"{ 2 idiv }", {-9223372036854775808.0}, {-4611686018427387904.0}},
    EvalCase{"{ 2 idiv }", {9223372036854775808.0}, {}, "Type 4 typecheck: expected integer, got real"},
    EvalCase{"{ 1 2 3 }", {0.5}, {0.5, 1, 2, 3}},
    EvalCase{"{ 3 1 roll }", {1, 2, 3}, {3, 1, 2}},
    EvalCase{"{ 3 -1 roll }", {1, 2, 3}, {2, 3, 1}},
    EvalCase{"{ 0 gt }", {kNaN}, {}, "Type 4 comparison with NaN"},
    EvalCase{"{ 0 eq }", {kNaN}, {0}},
    EvalCase{"{ 1 add }", {kNaN}, {kNaN}},
    EvalCase{"{ true false }", {}, {1, 0}},
    EvalCase{"{ 1 0 div }", {}, {kInf}},
    EvalCase{"{ 1 0 idiv }", {}, {}, "Type 4 idiv by zero"},
    EvalCase{"{ 0 0 atan }", {}, {}, "Type 4 atan undefined for (0, 0)"},
    EvalCase{"{ 2 3 exp }", {}, {8}},
    // A typical tint transform: one tint to CMYK.
    EvalCase{"{ dup 0.5 mul exch dup 0 mul exch dup 0.25 mul exch 1 mul }", {0.5}, {0.25, 0, 0.125, 0.5}}));

TEST(Type4, CallClipsInputsAndOutputs) {
  // A single pair, so only the first value is bounded wherever this list is passed.
  const std::vector<Type4Bounds> unit = {{0, 1}};
  // The input bounds come before the output bounds. 0.9 lies within 0 to 1 and enters unchanged,
  // then leaves as 0.5 through the output pair. 1, 2 and 3 have no pair and leave as they are,
  // although they are above 0.5.
  auto r = call_type4_function("{ 1 2 3 }", std::vector<double>{0.9}, unit, std::vector<Type4Bounds>{{0, 0.5}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::vector<double>{0.5, 1, 2, 3}));

  // One bound pair with a value before and after clipping. The same expectation serves for inputs
  // and for outputs.
  struct Clip {
    Type4Bounds pair;
    double in;
    double out;
  };
  // The ends may come in either order: {1, 0} clips 2 to 1 and -1 to 0, just like {0, 1}. A NaN at
  // either end switches the whole pair off, so 5 passes {NaN, 1} although it is above the valid
  // end.
  const Clip clips[] = {
      {{0, 1}, 2, 1}, {{0, 1}, -1, 0}, {{1, 0}, 2, 1}, {{1, 0}, -1, 0}, {{kNaN, 1}, 5, 5}, {{0, kNaN}, -5, -5},
      {{-1, 1}, 0.5, 0.5},
  };
  for (const Clip& c : clips) {
    // The empty program hands its input straight to the output. With bounds on one side only, a
    // changed value can come only from that side: the input here, the output in the second call.
    auto v = call_type4_function("{ }", std::vector<double>{c.in}, std::vector<Type4Bounds>{c.pair}, {});
    ASSERT_TRUE(v.ok());
    EXPECT_EQ((*v)[0], c.out) << c.pair.first << " " << c.pair.second << " " << c.in;
    auto w = call_type4_function("{ }", std::vector<double>{c.in}, {}, std::vector<Type4Bounds>{c.pair});
    ASSERT_TRUE(w.ok());
    EXPECT_EQ((*w)[0], c.out);
  }
  // A NaN value survives clipping on the way in and on the way out, and is not replaced by one of
  // the bounds.
  auto nan = call_type4_function("{ }", std::vector<double>{kNaN}, unit, unit);
  ASSERT_TRUE(nan.ok());
  EXPECT_TRUE(std::isnan((*nan)[0]));
  // Inputs beyond the pairs pass unchanged.
  auto two = call_type4_function("{ }", std::vector<double>{5, 6}, unit, {});
  ASSERT_TRUE(two.ok());
  // 5 is clipped to 1 by the only pair, while 6 has no pair and is returned as given.
  EXPECT_EQ(*two, (std::vector<double>{1, 6}));

  // The wrapper takes program text, so one call can fail in parsing or in running. The error kind
  // lets a caller tell the two apart without reading the message.
  auto parse = call_type4_function("1 2", std::vector<double>{}, {}, {});
  ASSERT_FALSE(parse.ok());
  EXPECT_EQ(parse.error().kind(), PdfErrorKind::kInvalidPdf);
  // With no inputs the stack is empty, so this program parses and then underflows at its first
  // instruction.
  auto run = call_type4_function("{ pop }", std::vector<double>{}, {}, {});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().kind(), PdfErrorKind::kType4RuntimeError);
  EXPECT_EQ(run.error().message(), kRun + "Type 4 stack underflow");
}

}  // namespace
}  // namespace vostrel::pdf
