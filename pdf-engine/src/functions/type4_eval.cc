// The PostScript calculator interpreter.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "pdf_engine/type4.h"

namespace vostrel::pdf {
namespace {

using Kind = Type4Value::Kind;

// 2^63: doubles in [-kTwo63, kTwo63) convert to int64 exactly.
constexpr double kTwo63 = 9.223372036854776e18;

PdfError runtime(std::string text) { return PdfError::type4_runtime_error(std::move(text)); }
PdfError typecheck(std::string_view detail) { return runtime(fmt::format("Type 4 typecheck: {}", detail)); }
PdfError underflow() { return runtime("Type 4 stack underflow"); }

// Callers rule out booleans first: for any kind other than Integer this reads v.real, which says
// nothing about a boolean's value. Integers beyond 2^53 in magnitude are rounded to the nearest
// double.
double as_double(const Type4Value& v) {
  return v.kind == Kind::kInteger ? static_cast<double>(v.integer) : v.real;
}

// An integral result of integer operands stays an Integer.
Type4Value preserve_integer(bool both_integers, double r) {
  // So 6 3 div gives Integer 2, while 7 2 div gives Real 3.5. Infinity, NaN and anything beyond
  // 2^63 in magnitude become Real, because casting them to int64 would be undefined.
  if (both_integers && std::isfinite(r) && r == std::trunc(r) && std::fabs(r) <= kTwo63) {
    // The test above lets 2^63 itself through, one more than int64 can hold, so that value
    // saturates to the maximum. The other end, -2^63, fits and takes the plain cast.
    if (r >= kTwo63) return Type4Value::of_integer(std::numeric_limits<std::int64_t>::max());
    return Type4Value::of_integer(static_cast<std::int64_t>(r));
  }
  return Type4Value::of_real(r);
}

// Runs instructions against a stack and a budget that belong to the caller, so both must outlive
// the Machine. Operators pop their operands before checking most of them; after an error the stack
// is therefore left as it was at that moment, not restored.
class Machine {
 public:
  Machine(std::vector<Type4Value>& stack, std::uint32_t& budget) : stack_(stack), budget_(budget) {}

  // Also called from step for the bodies of if and ifelse, so recursion depth follows the nesting
  // of the program. The first error ends this run and every enclosing one.
  PdfStatus run(const std::vector<Type4Op>& ops) {
    for (const Type4Op& op : ops) {
      // Tested before the decrement: a budget of 3 allows exactly three instructions, and the
      // unsigned counter cannot wrap below zero. An if costs one itself, plus one for each
      // instruction executed in the body it takes.
      if (budget_ == 0)
        return runtime(fmt::format("Type 4 instruction budget exceeded (max {})", kType4InstructionBudget));
      --budget_;
      NURVI_PDF_TRY(step(op));
    }
    return {};
  }

 private:
  // The stack limit is enforced here for every operator that pushes a result; copy appends to the
  // vector directly and makes its own check.
  PdfStatus push(Type4Value v) {
    if (stack_.size() >= kMaxType4Stack) return runtime(fmt::format("Type 4 stack overflow (max {})", kMaxType4Stack));
    stack_.push_back(v);
    return {};
  }

  PdfResult<Type4Value> pop() {
    if (stack_.empty()) return underflow();
    // Copied out before pop_back, which ends the lifetime of the element.
    const Type4Value v = stack_.back();
    stack_.pop_back();
    return v;
  }

  // Accepts Integer and Real alike and keeps the kind, so the caller can still tell whether both
  // operands were integers.
  PdfResult<Type4Value> pop_numeric() {
    NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value v, pop());
    if (v.kind == Kind::kBoolean) return typecheck("expected numeric, got boolean");
    return v;
  }

  // A Real is refused even when its value is whole: 2.0 fails here until the program converts it
  // with cvi.
  PdfResult<std::int64_t> pop_integer() {
    NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value v, pop());
    if (v.kind == Kind::kReal) return typecheck("expected integer, got real");
    if (v.kind == Kind::kBoolean) return typecheck("expected integer, got boolean");
    return v.integer;
  }

  // The n of copy, index and roll.
  PdfResult<std::size_t> pop_count(std::string_view op) {
    NURVI_PDF_ASSIGN_OR_RETURN(const std::int64_t n, pop_integer());
    // Rejected while still signed, since a negative n cast to size_t would turn into a huge count.
    if (n < 0) return runtime(fmt::format("Type 4 {}: negative count {}", op, n));
    return static_cast<std::size_t>(n);
  }

  PdfStatus arithmetic(Type4OpKind kind) {
    // The right operand is on top, so b comes off first: 5 3 sub pops b = 3, then a = 5, and
    // yields 2. The other two-operand operators rely on the same order.
    NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value b, pop_numeric());
    NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value a, pop_numeric());
    const double x = as_double(a);
    const double y = as_double(b);
    double r = 0;
    switch (kind) {
      case Type4OpKind::kAdd: r = x + y; break;
      case Type4OpKind::kSub: r = x - y; break;
      case Type4OpKind::kMul: r = x * y; break;
      case Type4OpKind::kDiv: r = x / y; break;
      // Reached only for kExp, with a as the base and b as the exponent: 2 10 exp gives Integer
      // 1024.
      default: r = std::pow(x, y); break;
    }
    return push(preserve_integer(a.kind == Kind::kInteger && b.kind == Kind::kInteger, r));
  }

  // C++ division truncates toward zero and the remainder takes the sign of the dividend: -7 2 idiv
  // gives -3 and -7 2 mod gives -1.
  PdfStatus integer_division(bool remainder) {
    NURVI_PDF_ASSIGN_OR_RETURN(const std::int64_t b, pop_integer());
    NURVI_PDF_ASSIGN_OR_RETURN(const std::int64_t a, pop_integer());
    if (b == 0) return runtime(remainder ? "Type 4 mod by zero" : "Type 4 idiv by zero");
    // The quotient would be 2^63, which int64 cannot hold. The remainder is refused too, because a
    // % b is undefined in C++ whenever a / b overflows.
    if (a == std::numeric_limits<std::int64_t>::min() && b == -1)
      return runtime(remainder ? "Type 4 mod integer overflow" : "Type 4 idiv integer overflow");
    return push(Type4Value::of_integer(remainder ? a % b : a / b));
  }

  // One Real in, one Real out, with an optional domain error.
  template <class F>
  PdfStatus real_unary(F f) {
    NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value a, pop_numeric());
    NURVI_PDF_ASSIGN_OR_RETURN(const double r, f(as_double(a)));
    return push(Type4Value::of_real(r));
  }

  PdfStatus rounding(Type4OpKind kind) {
    NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value a, pop());
    if (a.kind == Kind::kBoolean) return typecheck("expected number, got boolean");
    // Already whole, so it goes back unchanged and keeps its kind; a rounded Real stays Real.
    if (a.kind == Kind::kInteger) return push(a);
    double r = a.real;
    switch (kind) {
      case Type4OpKind::kCeiling: r = std::ceil(r); break;
      case Type4OpKind::kFloor: r = std::floor(r); break;
      // Halves go up, toward positive infinity: 2.5 becomes 3 and -2.5 becomes -2, where
      // std::round would give -3.
      case Type4OpKind::kRound: r = std::floor(r + 0.5); break;
      default: r = std::trunc(r); break;
    }
    return push(Type4Value::of_real(r));
  }

  PdfStatus compare(Type4OpKind kind) {
    NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value b, pop_numeric());
    NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value a, pop_numeric());
    const double x = as_double(a);
    const double y = as_double(b);
    // Ordering against NaN is an error rather than false. The equality operators have no such
    // check: there NaN is unequal to everything, itself included.
    if (std::isnan(x) || std::isnan(y)) return runtime("Type 4 comparison with NaN");
    bool r = false;
    switch (kind) {
      case Type4OpKind::kGt: r = x > y; break;
      case Type4OpKind::kGe: r = x >= y; break;
      case Type4OpKind::kLt: r = x < y; break;
      default: r = x <= y; break;
    }
    return push(Type4Value::of_boolean(r));
  }

  // Serves both eq and ne: the final comparison with want_equal inverts the answer for ne. Integer
  // and Real compare by value, so 1 1.0 eq is true.
  PdfStatus equality(bool want_equal) {
    NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value b, pop());
    NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value a, pop());
    bool equal = false;
    // A boolean never equals a number, and mixing them is not a type error: true 1 eq gives false.
    if (a.kind == Kind::kBoolean || b.kind == Kind::kBoolean) {
      equal = a.kind == b.kind && a.boolean == b.boolean;
    } else {
      equal = as_double(a) == as_double(b);
    }
    return push(Type4Value::of_boolean(equal == want_equal));
  }

  // Logical on two booleans, bitwise on two integers: 12 10 and gives 8, or gives 14, xor gives 6.
  // In both branches the last arm of the conditional is xor.
  PdfStatus logical(Type4OpKind kind) {
    NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value b, pop());
    NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value a, pop());
    if (a.kind == Kind::kBoolean && b.kind == Kind::kBoolean) {
      const bool r = kind == Type4OpKind::kAnd ? (a.boolean && b.boolean)
                     : kind == Type4OpKind::kOr ? (a.boolean || b.boolean)
                                                : (a.boolean != b.boolean);
      return push(Type4Value::of_boolean(r));
    }
    if (a.kind == Kind::kInteger && b.kind == Kind::kInteger) {
      const std::int64_t r = kind == Type4OpKind::kAnd ? (a.integer & b.integer)
                             : kind == Type4OpKind::kOr ? (a.integer | b.integer)
                                                        : (a.integer ^ b.integer);
      return push(Type4Value::of_integer(r));
    }
    return typecheck("and/or/xor require matching boolean or integer operands");
  }

  PdfStatus bitshift() {
    NURVI_PDF_ASSIGN_OR_RETURN(const std::int64_t shift, pop_integer());
    NURVI_PDF_ASSIGN_OR_RETURN(const std::int64_t value, pop_integer());
    // Shifted as unsigned: bits leave at the top, and zeros enter from the
    // top on a right shift (a logical shift, also for negative values).
    const auto bits = static_cast<std::uint64_t>(value);
    // Stays 0 for shifts beyond 63 either way, where every bit has left the word; C++ leaves a
    // shift of 64 or more undefined. Within range, 1 3 bitshift gives 8 and 8 -3 bitshift gives 1.
    std::uint64_t r = 0;
    if (shift >= 0 && shift <= 63) {
      r = bits << shift;
    } else if (shift >= -63 && shift <= -1) {
      r = bits >> -shift;
    }
    return push(Type4Value::of_integer(static_cast<std::int64_t>(r)));
  }

  // Executes one instruction. Simple operators are handled in place, families that share operand
  // rules go to the helpers above, and if and ifelse call back into run.
  PdfStatus step(const Type4Op& op) {
    switch (op.kind) {
      case Type4OpKind::kPushReal:
      case Type4OpKind::kPushInteger:
      case Type4OpKind::kPushBoolean: return push(op.value);
      case Type4OpKind::kAdd:
      case Type4OpKind::kSub:
      case Type4OpKind::kMul:
      case Type4OpKind::kDiv:
      case Type4OpKind::kExp: return arithmetic(op.kind);
      case Type4OpKind::kIdiv: return integer_division(false);
      case Type4OpKind::kMod: return integer_division(true);
      case Type4OpKind::kNeg:
      case Type4OpKind::kAbs: {
        const bool neg = op.kind == Type4OpKind::kNeg;
        NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value a, pop());
        if (a.kind == Kind::kBoolean) return typecheck(neg ? "neg expects a number" : "abs expects a number");
        if (a.kind == Kind::kInteger) {
          // The minimum has no positive counterpart in int64, so negating it would overflow.
          if (a.integer == std::numeric_limits<std::int64_t>::min())
            return runtime(neg ? "Type 4 integer overflow in neg" : "Type 4 integer overflow in abs");
          return push(Type4Value::of_integer(neg ? -a.integer : (a.integer < 0 ? -a.integer : a.integer)));
        }
        return push(Type4Value::of_real(neg ? -a.real : std::fabs(a.real)));
      }
      case Type4OpKind::kCeiling:
      case Type4OpKind::kFloor:
      case Type4OpKind::kRound:
      case Type4OpKind::kTruncate: return rounding(op.kind);
      case Type4OpKind::kSqrt:
        return real_unary([](double x) -> PdfResult<double> {
          // Written as a negated comparison so that NaN, for which every comparison is false, is
          // rejected along with the negatives. ln and log use the same form.
          if (!(x >= 0)) return runtime("Type 4 sqrt of negative");
          return std::sqrt(x);
        });
      case Type4OpKind::kLn:
        return real_unary([](double x) -> PdfResult<double> {
          if (!(x > 0)) return runtime("Type 4 ln of non-positive");
          return std::log(x);
        });
      case Type4OpKind::kLog:
        return real_unary([](double x) -> PdfResult<double> {
          if (!(x > 0)) return runtime("Type 4 log of non-positive");
          return std::log10(x);
        });
      case Type4OpKind::kSin:
        // Operands are in degrees, hence the conversion to radians: 90 sin gives 1.
        return real_unary([](double x) -> PdfResult<double> { return std::sin(x * (std::numbers::pi / 180.0)); });
      case Type4OpKind::kCos:
        return real_unary([](double x) -> PdfResult<double> { return std::cos(x * (std::numbers::pi / 180.0)); });
      case Type4OpKind::kAtan: {
        // The denominator is on top, so 1 0 atan means num = 1, den = 0 and gives 90.
        NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value den, pop_numeric());
        NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value num, pop_numeric());
        const double n = as_double(num);
        const double d = as_double(den);
        if (n == 0 && d == 0) return runtime("Type 4 atan undefined for (0, 0)");
        double angle = std::atan2(n, d) * (180.0 / std::numbers::pi);
        // atan2 yields -180 to 180, and this moves the negative half up: -1 0 atan gives -90, then
        // 270.
        if (angle < 0) angle += 360.0;
        // A tiny negative angle plus 360 can round to exactly 360.0; this brings it back to 0,
        // keeping the result below 360.
        if (angle >= 360.0) angle -= 360.0;
        return push(Type4Value::of_real(angle));
      }
      case Type4OpKind::kEq: return equality(true);
      case Type4OpKind::kNe: return equality(false);
      case Type4OpKind::kGt:
      case Type4OpKind::kGe:
      case Type4OpKind::kLt:
      case Type4OpKind::kLe: return compare(op.kind);
      case Type4OpKind::kAnd:
      case Type4OpKind::kOr:
      case Type4OpKind::kXor: return logical(op.kind);
      case Type4OpKind::kNot: {
        NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value a, pop());
        if (a.kind == Kind::kBoolean) return push(Type4Value::of_boolean(!a.boolean));
        if (a.kind == Kind::kInteger) return push(Type4Value::of_integer(~a.integer));
        return typecheck("not expects boolean or integer");
      }
      case Type4OpKind::kBitshift: return bitshift();
      case Type4OpKind::kCvi: {
        NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value a, pop());
        if (a.kind == Kind::kBoolean) return typecheck("cvi expects a number");
        if (a.kind == Kind::kInteger) return push(a);
        if (!std::isfinite(a.real)) return runtime("Type 4 cvi: input is not finite");
        const double t = std::trunc(a.real);
        // The lower bound is inclusive and the upper one exclusive, because -2^63 fits in int64
        // and 2^63 does not. Truncation comes first, so 3.9 gives 3 and -3.9 gives -3.
        if (t < -kTwo63 || t >= kTwo63) return runtime("Type 4 cvi: integer overflow");
        return push(Type4Value::of_integer(static_cast<std::int64_t>(t)));
      }
      case Type4OpKind::kCvr: {
        NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value a, pop());
        if (a.kind == Kind::kBoolean) return typecheck("cvr expects a number");
        return push(Type4Value::of_real(as_double(a)));
      }
      case Type4OpKind::kDup: {
        if (stack_.empty()) return underflow();
        return push(stack_.back());
      }
      case Type4OpKind::kExch: {
        if (stack_.size() < 2) return underflow();
        std::swap(stack_[stack_.size() - 1], stack_[stack_.size() - 2]);
        return {};
      }
      case Type4OpKind::kPop: return pop().ok() ? PdfStatus() : PdfStatus(underflow());
      case Type4OpKind::kCopy: {
        NURVI_PDF_ASSIGN_OR_RETURN(const std::size_t n, pop_count("copy"));
        // The count is already off the stack here, so n is compared only with the values beneath
        // it.
        if (n > stack_.size()) return underflow();
        // Checked for the whole group before anything is appended, so a refused copy adds no
        // values.
        if (stack_.size() + n > kMaxType4Stack)
          return runtime(fmt::format("Type 4 stack overflow during copy (max {})", kMaxType4Stack));
        const std::size_t from = stack_.size() - n;
        for (std::size_t i = 0; i < n; ++i) stack_.push_back(stack_[from + i]);
        return {};
      }
      case Type4OpKind::kIndex: {
        NURVI_PDF_ASSIGN_OR_RETURN(const std::size_t n, pop_count("index"));
        if (n >= stack_.size()) return underflow();
        // Counts down from the top, starting at 0: 0 index repeats the top value as dup does, and
        // n = size - 1 reaches the bottom.
        return push(stack_[stack_.size() - 1 - n]);
      }
      case Type4OpKind::kRoll: {
        NURVI_PDF_ASSIGN_OR_RETURN(const std::int64_t j, pop_integer());
        NURVI_PDF_ASSIGN_OR_RETURN(const std::size_t n, pop_count("roll"));
        if (n > stack_.size()) return underflow();
        // Must come before the remainder below, which would divide by zero.
        if (n == 0) return {};
        // Euclidean remainder, so a negative j rolls the other way.
        const auto count = static_cast<std::int64_t>(n);
        const auto shift = static_cast<std::size_t>(((j % count) + count) % count);
        const auto first = stack_.end() - static_cast<std::ptrdiff_t>(n);
        // The top shift values move beneath the rest of the group. With a b c on the stack, 3 1
        // roll has shift 1 and gives c a b; 3 -1 roll has shift 2 and gives b c a.
        std::rotate(first, stack_.end() - static_cast<std::ptrdiff_t>(shift), stack_.end());
        return {};
      }
      case Type4OpKind::kIf:
      case Type4OpKind::kIfElse: {
        NURVI_PDF_ASSIGN_OR_RETURN(const Type4Value c, pop());
        if (c.kind != Kind::kBoolean) return typecheck("expected boolean");
        // The nested run draws on the same budget and stack, so work in a body counts toward the
        // one limit and its results stay for the following instructions. A false if succeeds
        // without doing anything.
        if (op.kind == Type4OpKind::kIf) return c.boolean ? run(op.body) : PdfStatus();
        return run(c.boolean ? op.body : op.else_body);
      }
      // Bodies are executed through the body and else_body of an if or ifelse, never as an
      // instruction of their own.
      case Type4OpKind::kProcedureBody: return runtime("Type 4 internal error: ProcedureBody reached execute");
    }
    return runtime("Type 4 internal error: ProcedureBody reached execute");
  }

  std::vector<Type4Value>& stack_;
  // A reference, so nested runs and the caller all see the same remaining count.
  std::uint32_t& budget_;
};

// Clipped to [smaller, larger] of the pair; a NaN bound clips nothing.
double clip_to(double x, const Type4Bounds& pair) {
  if (std::isnan(pair.first) || std::isnan(pair.second) || std::isnan(x)) return x;
  // std::clamp requires the lower bound first, so the pair is ordered here: 1.4 with the pair (1,
  // 0) gives 1.
  return std::clamp(x, std::min(pair.first, pair.second), std::max(pair.first, pair.second));
}

}  // namespace

// Leaves its results in the caller's stack and the unspent instructions in budget, so passing the
// same budget again continues the count.
PdfStatus run_type4_program(const std::vector<Type4Op>& instructions, std::vector<Type4Value>& stack,
                            std::uint32_t& budget) {
  return Machine(stack, budget).run(instructions);
}

PdfResult<std::vector<double>> eval_type4_function(const Type4Program& program, std::span<const double> inputs) {
  if (inputs.size() > kMaxType4Stack)
    return runtime(fmt::format("Type 4 stack overflow: {} inputs exceeds max {}", inputs.size(), kMaxType4Stack));
  std::vector<Type4Value> stack;
  stack.reserve(std::max<std::size_t>(inputs.size(), 16));
  for (const double x : inputs) {
    // Whole inputs enter as Integer so that operators such as idiv, index and bitshift accept
    // them: 3.0 becomes Integer 3, while 0.5 stays Real. The range test keeps the cast defined.
    if (std::isfinite(x) && x == std::trunc(x) && x >= -kTwo63 && x < kTwo63) {
      stack.push_back(Type4Value::of_integer(static_cast<std::int64_t>(x)));
    } else {
      stack.push_back(Type4Value::of_real(x));
    }
  }
  // Each evaluation starts with the full allowance.
  std::uint32_t budget = kType4InstructionBudget;
  NURVI_PDF_TRY(run_type4_program(program, stack, budget));
  std::vector<double> out;
  out.reserve(stack.size());
  // Everything left on the stack is returned, bottom first, so the last value pushed is the last
  // output. Booleans become 1 or 0.
  for (const Type4Value& v : stack) {
    out.push_back(v.kind == Kind::kBoolean ? (v.boolean ? 1.0 : 0.0) : as_double(v));
  }
  return out;
}

PdfResult<std::vector<double>> call_type4_function(std::string_view bytes, std::span<const double> inputs,
                                                   std::span<const Type4Bounds> domain,
                                                   std::span<const Type4Bounds> range) {
  // Parses on every call; to evaluate one function many times, parse it once and use
  // call_type4_program.
  NURVI_PDF_ASSIGN_OR_RETURN(const Type4Program program, parse_type4_function(bytes));
  return call_type4_program(program, inputs, domain, range);
}

PdfResult<std::vector<double>> call_type4_program(const Type4Program& program, std::span<const double> inputs,
                                                  std::span<const Type4Bounds> domain,
                                                  std::span<const Type4Bounds> range) {
  std::vector<double> clipped(inputs.begin(), inputs.end());
  // Bounds pair with inputs by position. Inputs past the end of domain go in unclipped, and
  // surplus bounds are ignored.
  for (std::size_t i = 0; i < clipped.size() && i < domain.size(); ++i) clipped[i] = clip_to(clipped[i], domain[i]);
  NURVI_PDF_ASSIGN_OR_RETURN(std::vector<double> out, eval_type4_function(program, clipped));
  // Clips only; the number of outputs is not changed to match range, and outputs without a pair
  // are returned as computed.
  for (std::size_t i = 0; i < out.size() && i < range.size(); ++i) out[i] = clip_to(out[i], range[i]);
  return out;
}

}  // namespace vostrel::pdf
