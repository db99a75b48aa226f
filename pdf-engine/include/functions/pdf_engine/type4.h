#pragma once
// PostScript calculator programs (FunctionType 4): a parser to a list of
// instructions and an interpreter over a typed operand stack.
//
// Hostile programs are bounded: procedures nest at most kMaxType4Depth
// levels, the stack holds at most kMaxType4Stack values and one evaluation
// runs at most kType4InstructionBudget instructions. Every failure is a
// PdfError value; no partial result is handed back. Nothing here logs.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_engine/error.h"

namespace vostrel::pdf {

// Procedures nest this deep at most, the outer braces counting as level 1;
// it also bounds the native call depth of the interpreter.
inline constexpr std::uint32_t kMaxType4Depth = 32;
// Operand stack capacity, inputs included: a calculator function needs a
// handful of values, so anything near this is a crafted program.
inline constexpr std::size_t kMaxType4Stack = 256;
// Instructions one evaluation may run, shared by every body it enters, so
// that a shading evaluating a program per pixel cannot be held for long.
inline constexpr std::uint32_t kType4InstructionBudget = 100000;

// One operand: Integer (signed 64-bit), Real (64-bit) or Boolean.
struct Type4Value {
  enum class Kind : std::uint8_t { kInteger, kReal, kBoolean };
  Kind kind = Kind::kInteger;
  std::int64_t integer = 0;
  double real = 0;
  bool boolean = false;

  static Type4Value of_integer(std::int64_t v) { return {Kind::kInteger, v, 0, false}; }
  static Type4Value of_real(double v) { return {Kind::kReal, 0, v, false}; }
  static Type4Value of_boolean(bool v) { return {Kind::kBoolean, 0, 0, v}; }
  friend bool operator==(const Type4Value&, const Type4Value&) = default;
};

enum class Type4OpKind : std::uint8_t {
  kPushReal, kPushInteger, kPushBoolean,
  kAdd, kSub, kMul, kDiv, kIdiv, kMod, kNeg, kAbs, kCeiling, kFloor, kRound, kTruncate,
  kSqrt, kExp, kLn, kLog, kSin, kCos, kAtan,
  kEq, kNe, kGt, kGe, kLt, kLe, kAnd, kOr, kXor, kNot, kBitshift, kCvi, kCvr,
  kDup, kExch, kPop, kCopy, kIndex, kRoll,
  // A `{ ... }` waiting for its `if`/`ifelse`; never in a parsed program.
  kProcedureBody,
  kIf, kIfElse
};

// One instruction. `body` is the procedure of kProcedureBody and kIf and the
// then-branch of kIfElse; `else_body` is the else-branch of kIfElse.
struct Type4Op {
  Type4OpKind kind = Type4OpKind::kPushInteger;
  Type4Value value;  // of the three push kinds
  std::vector<Type4Op> body;
  std::vector<Type4Op> else_body;
  friend bool operator==(const Type4Op&, const Type4Op&) = default;
};

using Type4Program = std::vector<Type4Op>;

// A (lower, upper) pair of Domain or Range as written; either order.
using Type4Bounds = std::pair<double, double>;

// Parses the decoded stream text "{ ... }". Errors are InvalidPdf with the
// first fault found (bad UTF-8, missing outer braces, an unclosed brace, an
// unknown token, a non-finite literal, an `if`/`ifelse` without its bodies,
// a stray body, nesting past kMaxType4Depth).
PdfResult<Type4Program> parse_type4_function(std::string_view bytes);

// Runs `program` on the inputs (pushed in order; integral values as
// Integers) and returns the whole final stack, bottom first, Booleans as 1
// and 0. Errors are Type4RuntimeError: too many inputs, stack underflow or
// overflow, a type error, a domain error (idiv by zero, sqrt of a negative
// number, ...) or the exhausted instruction budget.
PdfResult<std::vector<double>> eval_type4_function(const Type4Program& program, std::span<const double> inputs);

// Runs one instruction list on `stack`, taking one unit of `budget` per
// instruction (bodies of `if`/`ifelse` included). On error the stack holds
// whatever the failing instruction left; callers discard it.
PdfStatus run_type4_program(const std::vector<Type4Op>& instructions, std::vector<Type4Value>& stack,
                            std::uint32_t& budget);

// Parses `bytes`, clips input i to domain pair i, evaluates and clips output
// i to range pair i. Values beyond the pairs pass unchanged, and the output
// list is not cut to the range count. A pair holding NaN clips nothing; a NaN
// value stays NaN. Returns the parse or run-time error as it is.
PdfResult<std::vector<double>> call_type4_function(std::string_view bytes, std::span<const double> inputs,
                                                   std::span<const Type4Bounds> domain,
                                                   std::span<const Type4Bounds> range);

// call_type4_function on a program parsed beforehand, for callers that
// evaluate one program many times.
PdfResult<std::vector<double>> call_type4_program(const Type4Program& program, std::span<const double> inputs,
                                                  std::span<const Type4Bounds> domain,
                                                  std::span<const Type4Bounds> range);

}  // namespace vostrel::pdf
