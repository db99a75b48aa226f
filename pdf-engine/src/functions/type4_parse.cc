// Parsing of PostScript calculator programs.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/type4.h"

namespace vostrel::pdf {
namespace {

struct OperatorName {
  std::string_view name;
  Type4OpKind kind;
};

constexpr OperatorName kOperators[] = {
    {"add", Type4OpKind::kAdd},         {"sub", Type4OpKind::kSub},
    {"mul", Type4OpKind::kMul},         {"div", Type4OpKind::kDiv},
    {"idiv", Type4OpKind::kIdiv},       {"mod", Type4OpKind::kMod},
    {"neg", Type4OpKind::kNeg},         {"abs", Type4OpKind::kAbs},
    {"ceiling", Type4OpKind::kCeiling}, {"floor", Type4OpKind::kFloor},
    {"round", Type4OpKind::kRound},     {"truncate", Type4OpKind::kTruncate},
    {"sqrt", Type4OpKind::kSqrt},       {"exp", Type4OpKind::kExp},
    {"ln", Type4OpKind::kLn},           {"log", Type4OpKind::kLog},
    {"sin", Type4OpKind::kSin},         {"cos", Type4OpKind::kCos},
    {"atan", Type4OpKind::kAtan},       {"eq", Type4OpKind::kEq},
    {"ne", Type4OpKind::kNe},           {"gt", Type4OpKind::kGt},
    {"ge", Type4OpKind::kGe},           {"lt", Type4OpKind::kLt},
    {"le", Type4OpKind::kLe},           {"and", Type4OpKind::kAnd},
    {"or", Type4OpKind::kOr},           {"xor", Type4OpKind::kXor},
    {"not", Type4OpKind::kNot},         {"bitshift", Type4OpKind::kBitshift},
    {"cvi", Type4OpKind::kCvi},         {"cvr", Type4OpKind::kCvr},
    {"dup", Type4OpKind::kDup},         {"exch", Type4OpKind::kExch},
    {"pop", Type4OpKind::kPop},         {"copy", Type4OpKind::kCopy},
    {"index", Type4OpKind::kIndex},     {"roll", Type4OpKind::kRoll},
    {"if", Type4OpKind::kIf},           {"ifelse", Type4OpKind::kIfElse},
};

Type4Op op_of(Type4OpKind kind) {
  Type4Op op;
  op.kind = kind;
  return op;
}

Type4Op push_of(Type4OpKind kind, Type4Value value) {
  Type4Op op = op_of(kind);
  op.value = value;
  return op;
}

bool ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (!text::is_ascii_digit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The decimal float syntax accepted for literals: [sign] (digits [. digits]
// | . digits) [e [sign] digits], or the infinity and not-a-number words in
// any case. Hexadecimal forms and "nan(...)" are no numbers here, which is
// why the text is checked before it reaches from_chars.
bool decimal_float_syntax(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (iequals(s, "inf") || iequals(s, "infinity") || iequals(s, "nan")) return true;
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < s.size() && text::is_ascii_digit(static_cast<unsigned char>(s[i]))) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && text::is_ascii_digit(static_cast<unsigned char>(s[i]))) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && text::is_ascii_digit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// The value of text that passed decimal_float_syntax. A magnitude beyond
// the double range reads as infinity, one below it as zero, as a correctly
// rounding reader gives.
double read_decimal_float(std::string_view s) {
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  double v = 0;
  if (iequals(s, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else if (iequals(s, "inf") || iequals(s, "infinity")) {
    v = std::numeric_limits<double>::infinity();
  } else {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
      // Which way it fell out: the decimal exponent of the first non-zero
      // digit decides, and it lies far from 0 either way.
      const std::size_t mantissa_end = std::min(s.find_first_of("eE"), s.size());
      const std::string_view mantissa = s.substr(0, mantissa_end);
      const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
      const std::size_t first = mantissa.find_first_of("123456789");
      const long long scale = first < point ? static_cast<long long>(point - first) - 1
                                            : -static_cast<long long>(first - point);
      long long exponent = 0;
      if (mantissa_end < s.size()) {
        std::string_view e = s.substr(mantissa_end + 1);
        const bool exp_negative = !e.empty() && e[0] == '-';
        if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
        // Capped: only the sign of scale + exponent matters.
        for (const char c : e)
          if (exponent < 100000000) exponent = exponent * 10 + (c - '0');
        if (exp_negative) exponent = -exponent;
      }
      v = scale + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  }
  return negative ? -v : v;
}

// Tokens in error texts come from the file and reach log lines: control
// characters are written as \x{..} escapes and a long token is cut (on a
// character boundary) so that one message stays one short line.
constexpr std::size_t kMaxTokenInMessage = 64;

std::string token_for_message(std::string_view token) {
  std::string out;
  std::size_t i = 0;
  while (i < token.size()) {
    if (i >= kMaxTokenInMessage) {
      out += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(token[i]);
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{{{:02x}}}", c);
      ++i;
    } else if (c == 0xc2 && i + 1 < token.size() && static_cast<unsigned char>(token[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(token[i + 1]) <= 0x9f) {
      // C1 controls, U+0080 to U+009F.
      out += fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(token[i + 1]));
      i += 2;
    } else {
      // Copy the whole UTF-8 sequence (the text was validated before).
      std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
      len = std::min(len, token.size() - i);
      out.append(token.substr(i, len));
      i += len;
    }
  }
  return out;
}

PdfResult<Type4Op> parse_token(std::string_view token) {
  // Names start with a lower-case letter, numbers never do.
  if (!token.empty() && token[0] >= 'a' && token[0] <= 'z') {
    if (token == "true") return push_of(Type4OpKind::kPushBoolean, Type4Value::of_boolean(true));
    if (token == "false") return push_of(Type4OpKind::kPushBoolean, Type4Value::of_boolean(false));
    for (const OperatorName& op : kOperators)
      if (op.name == token) return op_of(op.kind);
  }
  std::string_view digits = token;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (ascii_digits(digits)) {
    // from_chars takes no "+", and a "-" must stay for INT64_MIN to fit.
    std::int64_t v = 0;
    const char* first = negative ? token.data() : digits.data();
    const auto [end, ec] = std::from_chars(first, token.data() + token.size(), v);
    if (ec == std::errc() && end == token.data() + token.size())
      return push_of(Type4OpKind::kPushInteger, Type4Value::of_integer(v));
  }
  if (!decimal_float_syntax(token)) return PdfError::invalid_pdf(fmt::format("Unknown Type 4 token: {}", token_for_message(token)));
  const double v = read_decimal_float(token);
  if (!std::isfinite(v))
    return PdfError::invalid_pdf(fmt::format("Type 4 numeric literal must be finite, got: {}", token_for_message(token)));
  return push_of(Type4OpKind::kPushReal, Type4Value::of_real(v));
}

// Gives each `if`/`ifelse` the bodies before it, in program order.
PdfResult<std::vector<Type4Op>> attach_bodies(std::vector<Type4Op> raw) {
  std::vector<Type4Op> out;
  out.reserve(raw.size());
  for (Type4Op& op : raw) {
    if (op.kind == Type4OpKind::kIf) {
      if (out.empty()) return PdfError::invalid_pdf("Type 4 `if` without preceding procedure body");
      Type4Op body = std::move(out.back());
      out.pop_back();
      if (body.kind != Type4OpKind::kProcedureBody)
        return PdfError::invalid_pdf("Type 4 `if` requires a procedure body");
      op.body = std::move(body.body);
    } else if (op.kind == Type4OpKind::kIfElse) {
      if (out.size() < 2) return PdfError::invalid_pdf("Type 4 `ifelse` without two preceding procedure bodies");
      Type4Op else_body = std::move(out.back());
      out.pop_back();
      Type4Op then_body = std::move(out.back());
      out.pop_back();
      if (then_body.kind != Type4OpKind::kProcedureBody || else_body.kind != Type4OpKind::kProcedureBody)
        return PdfError::invalid_pdf("Type 4 `ifelse` requires two procedure bodies");
      op.body = std::move(then_body.body);
      op.else_body = std::move(else_body.body);
    }
    out.push_back(std::move(op));
  }
  for (const Type4Op& op : out)
    if (op.kind == Type4OpKind::kProcedureBody)
      return PdfError::invalid_pdf("Type 4 orphan procedure body: { ... } not consumed by if/ifelse");
  return out;
}

// The text between a procedure's braces, at nesting level `depth`.
PdfResult<std::vector<Type4Op>> parse_body(std::string_view s, std::uint32_t depth) {
  if (depth > kMaxType4Depth)
    return PdfError::invalid_pdf(fmt::format("Type 4 parse depth limit exceeded (max {})", kMaxType4Depth));
  std::vector<Type4Op> raw;
  std::size_t i = 0;
  while (i < s.size()) {
    if (const std::size_t ws = text::unicode_ws_len(s, i); ws > 0) {
      i += ws;
      continue;
    }
    if (s[i] == '{') {
      // Braces only; no other character changes the count.
      std::size_t level = 1;
      std::size_t j = i + 1;
      for (; j < s.size(); ++j) {
        if (s[j] == '{') {
          ++level;
        } else if (s[j] == '}' && --level == 0) {
          break;
        }
      }
      if (j >= s.size()) return PdfError::invalid_pdf("Unclosed brace in Type 4 function");
      NURVI_PDF_ASSIGN_OR_RETURN(std::vector<Type4Op> body, parse_body(s.substr(i + 1, j - i - 1), depth + 1));
      Type4Op op = op_of(Type4OpKind::kProcedureBody);
      op.body = std::move(body);
      raw.push_back(std::move(op));
      i = j + 1;
      continue;
    }
    if (s[i] == '}') return PdfError::invalid_pdf("Unknown Type 4 token: }");
    std::size_t j = i;
    while (j < s.size() && s[j] != '{' && s[j] != '}' && text::unicode_ws_len(s, j) == 0) ++j;
    NURVI_PDF_ASSIGN_OR_RETURN(Type4Op op, parse_token(s.substr(i, j - i)));
    raw.push_back(std::move(op));
    i = j;
  }
  return attach_bodies(std::move(raw));
}

std::string describe_utf8_fault(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const text::Utf8Step step = text::utf8_step(bytes, i);
    if (step.cp >= 0) {
      i += step.len;
      continue;
    }
    // A cut-off sequence is a valid lead byte whose continuation ran out.
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (i + step.len == bytes.size() && lead >= 0xC2 && lead <= 0xF4)
      return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", step.len, i);
  }
  return {};
}

}  // namespace

PdfResult<Type4Program> parse_type4_function(std::string_view bytes) {
  if (!is_valid_utf8(bytes))
    return PdfError::invalid_pdf(fmt::format("Type 4 function is not valid UTF-8: {}", describe_utf8_fault(bytes)));
  const std::string_view s = text::trim_unicode_ws(bytes);
  if (s.size() < 2 || s.front() != '{' || s.back() != '}')
    return PdfError::invalid_pdf("Type 4 function must be enclosed in { }");
  return parse_body(s.substr(1, s.size() - 2), 1);
}

}  // namespace vostrel::pdf
