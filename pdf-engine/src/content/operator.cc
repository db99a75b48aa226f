/*
 * Turns a content operator into one line of debug text and multiplies transform matrices.
 * describe_operator writes the kind's name and an opening bracket, lets a visitor append the
 * operands to the same string, then closes the bracket. The visitor is overloaded by operand
 * shape, so kinds that share a shape share the code that prints them. The name table and the
 * operator variant are both ordered by OperatorKind, and the three must stay in step.
 */
#include "pdf_engine/operator.h"

#include <array>
#include <charconv>
#include <string>
#include <utility>


namespace vostrel::pdf {

namespace {
// Each alternative sits at the index of its own kind: kind() relies on it.
template <std::size_t... I>
constexpr bool alternatives_follow_kinds(std::index_sequence<I...>) {
  return ((static_cast<std::size_t>(std::variant_alternative_t<I, OperatorValue>::kKind) == I) && ...);
}
// Checks every position below kOperatorKindCount at compile time, so moving an alternative without
// its kind stops the build.
static_assert(alternatives_follow_kinds(std::make_index_sequence<kOperatorKindCount>{}));

// Looked up by the enum's number, so the order must match OperatorKind; the assertion above covers
// the variant, not these strings. A surplus name fails to compile, but a short list leaves null
// pointers at its end.
constexpr std::array<const char*, kOperatorKindCount> kKindNames = {
    "MoveText", "MoveTextSetLeading", "SetTextMatrix", "NextLine", "ShowText", "ShowTextArray",
    "NextLineShowText", "NextLineShowTextSpaced", "SetCharSpacing", "SetWordSpacing", "SetHorizontalScaling",
    "SetLeading", "SetFont", "SetRenderMode", "SetTextRise", "SaveState", "RestoreState", "ConcatMatrix",
    "SetFillRgb", "SetStrokeRgb", "SetFillGray", "SetStrokeGray", "SetFillCmyk", "SetStrokeCmyk",
    "SetFillColorSpace", "SetStrokeColorSpace", "SetFillColor", "SetStrokeColor", "SetFillColorN",
    "SetStrokeColorN", "BeginText", "EndText", "PaintXObject", "MoveTo", "LineTo", "CurveTo", "CurveToV",
    "CurveToY", "ClosePath", "Rectangle", "Stroke", "CloseStroke", "Fill", "FillEvenOdd", "CloseFillStroke",
    "FillStroke", "FillStrokeEvenOdd", "CloseFillStrokeEvenOdd", "EndPath", "Clip", "ClipEvenOdd",
    "SetLineWidth", "SetDash", "SetLineCap", "SetLineJoin", "SetMiterLimit", "SetRenderingIntent",
    "SetFlatness", "SetGraphicsStateParams", "PaintShading", "InlineImage", "BeginMarkedContent",
    "BeginMarkedContentProps", "EndMarkedContent", "Other"};

// Without a precision, to_chars writes the shortest text that reads back as the same float, so
// 0.1f gives 0.1. Such text fits easily in 64 bytes, hence no look at r.ec.
std::string float_text(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

struct Describer {
  std::string out;
  void num(float v) { sep(); out += float_text(v); }
  void bytes(const std::string& b) { sep(); out += debug_byte_text(b); }
  void text(const std::string& t) { sep(); out += debug_quote(t); }
  void floats(const std::vector<float>& v) {
    sep();
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      // Goes round num(), whose separator would put a comma right after the opening bracket.
      out += float_text(v[i]);
    }
    out += ']';
  }
  void matrix(const Matrix& m) {
    for (float v : {m.a, m.b, m.c, m.d, m.e, m.f}) num(v);
  }
  // Knows the first operand by the bracket still at the end: "MoveTo(" becomes "MoveTo(1" and then
  // "MoveTo(1, 2". The string must not be empty, since back() would then be undefined.
  void sep() {
    if (out.back() != '(') out += ", ";
  }

  template <OperatorKind K> void operator()(const op::NoOperands<K>&) {}
  template <OperatorKind K> void operator()(const op::Number<K>& o) { num(o.value); }
  template <OperatorKind K> void operator()(const op::Byte<K>& o) { sep(); out += std::to_string(o.value); }
  template <OperatorKind K> void operator()(const op::Pair<K>& o) { num(o.x); num(o.y); }
  template <OperatorKind K> void operator()(const op::Quad<K>& o) {
    for (float v : {o.v0, o.v1, o.v2, o.v3}) num(v);
  }
  template <OperatorKind K> void operator()(const op::Six<K>& o) { matrix(o.m); }
  template <OperatorKind K> void operator()(const op::Rgb<K>& o) { num(o.r); num(o.g); num(o.b); }
  template <OperatorKind K> void operator()(const op::Bytes<K>& o) { bytes(o.text); }
  template <OperatorKind K> void operator()(const op::Name<K>& o) { text(o.name); }
  template <OperatorKind K> void operator()(const op::Components<K>& o) { floats(o.components); }
  template <OperatorKind K> void operator()(const op::ComponentsN<K>& o) {
    floats(o.components);
    sep();
    out += o.pattern ? debug_quote(*o.pattern) : std::string("None");
  }
  void operator()(const op::ShowTextArray& o) {
    sep();
    out += '[';
    for (std::size_t i = 0; i < o.elements.size(); ++i) {
      if (i) out += ", ";
      const auto& e = o.elements[i];
      out += e.kind == TextArrayElement::Kind::kText ? debug_byte_text(e.text) : float_text(e.adjustment);
    }
    out += ']';
  }
  void operator()(const op::NextLineShowTextSpaced& o) { num(o.word_spacing); num(o.char_spacing); bytes(o.text); }
  void operator()(const op::SetFont& o) { text(o.font_name); num(o.size); }
  void operator()(const op::CurveTo& o) {
    for (float v : {o.x1, o.y1, o.x2, o.y2, o.x3, o.y3}) num(v);
  }
  void operator()(const op::SetDash& o) { floats(o.array); num(o.phase); }
  void operator()(const op::InlineImage& o) {
    sep();
    out += debug_format_pdf_object(PdfObject::dictionary(o.dict));
    sep();
    // The image data is given as a byte count, which keeps raw bytes out of the text.
    out += std::to_string(o.data.size()) + " bytes";
  }
  void operator()(const op::BeginMarkedContentProps& o) {
    text(o.tag);
    sep();
    out += debug_format_pdf_object(o.properties);
  }
  void operator()(const op::Other& o) {
    text(o.op);
    for (const auto& v : o.operands) {
      sep();
      out += debug_format_pdf_object(v);
    }
  }
};
}  // namespace

const char* operator_kind_name(OperatorKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  // A number outside the table, possible after a cast, gets the fallback name instead of an
  // out-of-range read.
  return i < kKindNames.size() ? kKindNames[i] : "Other";
}

// Points are row vectors, so the product applies x first and y second, and swapping the arguments
// changes the result. With x moving by 10 along the first axis and y scaling by 2, e is 10 * 2 + 0
// + 0 = 20; the other way round it is 10.
Matrix Matrix::multiply(const Matrix& x, const Matrix& y) {
  return Matrix{x.a * y.a + x.b * y.c,       x.a * y.b + x.b * y.d,       x.c * y.a + x.d * y.c,
                x.c * y.b + x.d * y.d,       x.e * y.a + x.f * y.c + y.e, x.e * y.b + x.f * y.d + y.f};
}

std::string describe_operator(const Operator& op) {
  Describer d;
  d.out = operator_kind_name(op.kind());
  d.out += '(';
  std::visit(d, op.value);
  d.out += ')';
  // out is a member, not a local variable, so without the move it would be copied.
  return std::move(d.out);
}

}  // namespace vostrel::pdf
