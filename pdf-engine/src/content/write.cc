// Content-stream syntax for operations: the inverse of the stream parser.
#include <charconv>
#include <iterator>
#include <string_view>
#include <cmath>
#include <limits>
#include <string>

#include "pdf_engine/operator.h"

namespace vostrel::pdf {

namespace {

// Integral f32 values this large are written with a fraction: as integers
// they could pass the reader's Integer range.
constexpr double kLargestPlainInteger = 1e15;

// Reads back as an f32 infinity: beyond f32's range, within f64's.
constexpr std::string_view kBeyondF32 = "1000000000000000000000000000000000000000.0";

// A Real operand.
void put_number(std::string& out, double v) {
  // PDF numbers have no spelling for NaN, so it is written as zero, which leaves here as "0.0".
  if (std::isnan(v)) v = 0;
  if (std::isinf(v)) {
    if (v < 0) out += '-';
    out += kBeyondF32;
    return;
  }
  // Fixed notation is needed because PDF numbers have no exponent form. The longest finite
  // doubles, those near the bottom of the range, take about 330 characters this way, so the buffer
  // holds them all and r.ec needs no test.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
  out.append(t);
  // A Real stays a Real when read back.
  if (t.find('.') == std::string_view::npos) out += ".0";
}

// An f32 operand; integral values below kLargestPlainInteger are written as
// integers, which read back as the same f32.
void put_float(std::string& out, float v) {
  // NaN and the infinities have no text an operand could use. put_number turns them into "0.0" or
  // the out-of-range number, with a minus sign for negative infinity.
  if (std::isnan(v) || std::isinf(v)) return put_number(out, v);
  // A finite f32 in fixed notation stays under 60 characters, even with dozens of zeros after the
  // point.
  char buf[128];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
  out.append(t);
  // 12.0f is written "12" and 0.5f "0.5". Only an integral value at or above the limit gets ".0",
  // which makes the reader take it as a Real.
  if (t.find('.') == std::string_view::npos && std::fabs(v) >= static_cast<float>(kLargestPlainInteger)) out += ".0";
}

// Writes two hex digits for each byte, so parentheses, backslashes and binary data need no
// escaping: "A(" becomes <4128>. Empty input gives "<>", a valid empty string.
void put_hex_string(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '<';
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    out += kHex[u >> 4];
    out += kHex[u & 0xFu];
  }
  out += '>';
}

// Bytes from 0x80 stay as they are: the name text is UTF-8 and the reader
// keeps valid UTF-8, whereas each #xx escape reads as one Latin-1 character.
bool name_byte_needs_escape(unsigned char c) {
  // Covers the control bytes and the space (0x20), which would end the name, as would the
  // delimiters below. '#' is in that list because it starts an escape itself.
  if (c < 0x21 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
      return true;
    default: return false;
  }
}

// Appends the slash and the escaped name without a trailing space: "A B" becomes /A#20B. Callers
// add the separator.
void put_name(std::string& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '/';
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (name_byte_needs_escape(u)) {
      out += '#';
      out += kHex[u >> 4];
      out += kHex[u & 0xFu];
    } else {
      out += c;
    }
  }
}

// Appends one object in PDF syntax, with no space after it, and calls itself for array elements
// and dictionary values. Each case dereferences the accessor of its own kind, so the pointer is
// there. References are written and not followed, so the depth of the recursion is that of the
// direct nesting.
void put_object(std::string& out, const PdfObject& o) {
  switch (o.kind()) {
    case ObjectKind::kNull: out += "null"; break;
    case ObjectKind::kBoolean: out += *o.as_bool() ? "true" : "false"; break;
    case ObjectKind::kInteger: out += std::to_string(*o.as_integer()); break;
    case ObjectKind::kReal: put_number(out, *o.as_real()); break;
    case ObjectKind::kString: put_hex_string(out, *o.as_string()); break;
    case ObjectKind::kName: put_name(out, *o.as_name()); break;
    case ObjectKind::kArray: {
      out += '[';
      bool first = true;
      for (const auto& e : *o.as_array()) {
        if (!first) out += ' ';
        first = false;
        put_object(out, e);
      }
      out += ']';
      break;
    }
    case ObjectKind::kDictionary:
    // dict_view serves both kinds. Of a stream, only the dictionary is written and its data is
    // left out.
    case ObjectKind::kStream: {
      out += "<<";
      for (const auto& [k, v] : *o.dict_view()) {
        out += ' ';
        put_name(out, k);
        out += ' ';
        put_object(out, v);
      }
      out += " >>";
      break;
    }
    case ObjectKind::kReference: {
      const ObjectRef r = *o.as_reference();
      out += std::to_string(r.id) + " " + std::to_string(r.generation) + " R";
      break;
    }
  }
}

// Visitor that appends the operands of one operation. Each operand ends in a space, so that the
// next one or the operator token can follow directly. The token itself is added by
// write_content_stream. An operation type added to the variant needs an overload here, or
// std::visit does not compile.
struct Writer {
  std::string& out;

  void num(float v) {
    put_float(out, v);
    out += ' ';
  }
  void floats(const std::vector<float>& v) {
    for (float x : v) num(x);
  }
  void name(const std::string& n) {
    put_name(out, n);
    out += ' ';
  }
  void bytes(const std::string& b) {
    put_hex_string(out, b);
    out += ' ';
  }
  void matrix(const Matrix& m) {
    for (float v : {m.a, m.b, m.c, m.d, m.e, m.f}) num(v);
  }

  template <OperatorKind K> void operator()(const op::NoOperands<K>&) {}
  template <OperatorKind K> void operator()(const op::Number<K>& o) { num(o.value); }
  // std::to_string writes the value as a decimal number, so 2 becomes "2 " and not a raw
  // character.
  template <OperatorKind K> void operator()(const op::Byte<K>& o) { out += std::to_string(o.value) + ' '; }
  template <OperatorKind K> void operator()(const op::Pair<K>& o) { num(o.x); num(o.y); }
  template <OperatorKind K> void operator()(const op::Quad<K>& o) {
    for (float v : {o.v0, o.v1, o.v2, o.v3}) num(v);
  }
  template <OperatorKind K> void operator()(const op::Six<K>& o) { matrix(o.m); }
  template <OperatorKind K> void operator()(const op::Rgb<K>& o) { num(o.r); num(o.g); num(o.b); }
  template <OperatorKind K> void operator()(const op::Bytes<K>& o) { bytes(o.text); }
  template <OperatorKind K> void operator()(const op::Name<K>& o) { name(o.name); }
  template <OperatorKind K> void operator()(const op::Components<K>& o) { floats(o.components); }
  // The pattern name has to come after the colour components: 0.5 with the pattern P1 gives "0.5
  // /P1 ".
  template <OperatorKind K> void operator()(const op::ComponentsN<K>& o) {
    floats(o.components);
    if (o.pattern) name(*o.pattern);
  }
  // Strings and adjustments keep their order inside one array: the text "A" followed by -120 gives
  // "[<41> -120 ] ".
  void operator()(const op::ShowTextArray& o) {
    out += '[';
    for (const auto& e : o.elements) {
      if (e.kind == TextArrayElement::Kind::kText) put_hex_string(out, e.text);
      else put_float(out, e.adjustment);
      out += ' ';
    }
    out += "] ";
  }
  void operator()(const op::NextLineShowTextSpaced& o) { num(o.word_spacing); num(o.char_spacing); bytes(o.text); }
  void operator()(const op::SetFont& o) { name(o.font_name); num(o.size); }
  void operator()(const op::CurveTo& o) {
    for (float v : {o.x1, o.y1, o.x2, o.y2, o.x3, o.y3}) num(v);
  }
  // The dash lengths form an array and the phase follows it, so lengths 3 and 2 with phase 0 give
  // "[3 2 ] 0 ".
  void operator()(const op::SetDash& o) {
    out += '[';
    for (float v : o.array) num(v);
    out += "] ";
    num(o.phase);
  }
  // An inline image lists its keys and values bare, without the << and >> that put_object would
  // add, so the loop writes the entries itself. BI is already in the output by now, and EI comes
  // from token_of.
  void operator()(const op::InlineImage& o) {
    for (const auto& [k, v] : o.dict) {
      put_name(out, k);
      out += ' ';
      put_object(out, v);
      out += ' ';
    }
    // One white-space byte after ID, the data as it was, a line end, EI.
    out += "ID ";
    out += o.data;
    out += '\n';
  }
  void operator()(const op::BeginMarkedContentProps& o) {
    name(o.tag);
    // A Null written as an operand would read back as an operator token.
    if (!o.properties.is_null()) {
      put_object(out, o.properties);
      out += ' ';
    }
  }
  // The operands are written back in their stored order, whatever their kinds. The operator's text
  // is in the operation and is added by write_content_stream.
  void operator()(const op::Other& o) {
    for (const auto& v : o.operands) {
      put_object(out, v);
      out += ' ';
    }
  }
};

// Looks the token up by the value of the kind, so the table must follow the order of OperatorKind.
// The assertion compares only the counts: two swapped entries would compile and write wrong
// operators.
const char* token_of(const Operator& op) {
  static constexpr const char* kTokens[] = {
      "Td", "TD", "Tm", "T*", "Tj", "TJ", "'", "\"", "Tc", "Tw", "Tz", "TL", "Tf", "Tr", "Ts", "q", "Q", "cm", "rg",
      "RG", "g", "G", "k", "K", "cs", "CS", "sc", "SC", "scn", "SCN", "BT", "ET", "Do", "m", "l", "c", "v", "y", "h",
      "re", "S", "s", "f", "f*", "b", "B", "B*", "b*", "n", "W", "W*", "w", "d", "J", "j", "M", "ri", "i", "gs", "sh",
      "EI", "BMC", "BDC", "EMC", ""};
  static_assert(std::size(kTokens) == kOperatorKindCount);
  return kTokens[static_cast<std::size_t>(op.kind())];
}

}  // namespace

// Writes one operation per line, operands first and operator last, as content streams need: a font
// F1 at size 12 gives "/F1 12 Tf". The order of `ops` is kept, and an empty list gives an empty
// string.
std::string write_content_stream(const std::vector<Operator>& ops) {
  std::string out;
  for (const auto& op : ops) {
    // BI stands before the dictionary entries, unlike other operators, so it has to be written
    // ahead of the visitor.
    if (op.kind() == OperatorKind::kInlineImage) out += "BI ";
    std::visit(Writer{out}, op.value);
    // op::Other carries its own operator text and must not go through the table.
    if (const auto* o = op.get<op::Other>()) out += o->op;
    else out += token_of(op);
    out += '\n';
  }
  return out;
}

}  // namespace vostrel::pdf
