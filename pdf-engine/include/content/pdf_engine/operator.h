#pragma once
// One content-stream operation as every consumer of content streams receives
// it. The variant's alternatives follow OperatorKind, so the kind of an
// Operator is its alternative's index. An Operator owns its operand data;
// copies are independent (PdfObject operands share only immutable data).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "pdf_engine/object.h"

namespace vostrel::pdf {

// The affine transform [a b 0; c d 0; e f 1]; (x, y) maps to
// (a·x + c·y + e, b·x + d·y + f).
struct Matrix {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  static constexpr Matrix identity() { return {}; }
  // a × b in the row-vector convention: applies `a` first, then `b`. Plain
  // f32 arithmetic, NaN and infinity pass through.
  static Matrix multiply(const Matrix& a, const Matrix& b);
  friend bool operator==(const Matrix&, const Matrix&) = default;
};

// An element of a TJ array: bytes to show, or a move in thousandths of text
// space.
struct TextArrayElement {
  enum class Kind : std::uint8_t { kText, kAdjustment };
  // The kind last: generated arrays hold millions of elements, and this
  // order packs one in 40 bytes instead of 48.
  std::string text;
  float adjustment = 0;
  Kind kind = Kind::kText;
  static TextArrayElement make_text(std::string bytes) { return {std::move(bytes), 0, Kind::kText}; }
  static TextArrayElement make_adjustment(float value) { return {{}, value, Kind::kAdjustment}; }
  friend bool operator==(const TextArrayElement&, const TextArrayElement&) = default;
};

enum class OperatorKind : std::uint8_t {
  kMoveText, kMoveTextSetLeading, kSetTextMatrix, kNextLine, kShowText, kShowTextArray, kNextLineShowText,
  kNextLineShowTextSpaced, kSetCharSpacing, kSetWordSpacing, kSetHorizontalScaling, kSetLeading, kSetFont,
  kSetRenderMode, kSetTextRise, kSaveState, kRestoreState, kConcatMatrix, kSetFillRgb, kSetStrokeRgb,
  kSetFillGray, kSetStrokeGray, kSetFillCmyk, kSetStrokeCmyk, kSetFillColorSpace, kSetStrokeColorSpace,
  kSetFillColor, kSetStrokeColor, kSetFillColorN, kSetStrokeColorN, kBeginText, kEndText, kPaintXObject,
  kMoveTo, kLineTo, kCurveTo, kCurveToV, kCurveToY, kClosePath, kRectangle, kStroke, kCloseStroke, kFill,
  kFillEvenOdd, kCloseFillStroke, kFillStroke, kFillStrokeEvenOdd, kCloseFillStrokeEvenOdd, kEndPath, kClip,
  kClipEvenOdd, kSetLineWidth, kSetDash, kSetLineCap, kSetLineJoin, kSetMiterLimit, kSetRenderingIntent,
  kSetFlatness, kSetGraphicsStateParams, kPaintShading, kInlineImage, kBeginMarkedContent,
  kBeginMarkedContentProps, kEndMarkedContent, kOther
};
inline constexpr std::size_t kOperatorKindCount = 65;

// "MoveText", ... "Other".
const char* operator_kind_name(OperatorKind kind);

namespace op {

// Operand shapes shared by several operators; the kind keeps each a type of
// its own so the variant can hold them all.
template <OperatorKind K>
struct NoOperands {
  static constexpr OperatorKind kKind = K;
  friend bool operator==(const NoOperands&, const NoOperands&) = default;
};
template <OperatorKind K>
struct Number {
  static constexpr OperatorKind kKind = K;
  float value = 0;
  friend bool operator==(const Number&, const Number&) = default;
};
template <OperatorKind K>
struct Byte {
  static constexpr OperatorKind kKind = K;
  std::uint8_t value = 0;
  friend bool operator==(const Byte&, const Byte&) = default;
};
template <OperatorKind K>
struct Pair {
  static constexpr OperatorKind kKind = K;
  float x = 0, y = 0;
  friend bool operator==(const Pair&, const Pair&) = default;
};
template <OperatorKind K>
struct Quad {
  static constexpr OperatorKind kKind = K;
  float v0 = 0, v1 = 0, v2 = 0, v3 = 0;
  friend bool operator==(const Quad&, const Quad&) = default;
};
template <OperatorKind K>
struct Six {
  static constexpr OperatorKind kKind = K;
  Matrix m;
  friend bool operator==(const Six&, const Six&) = default;
};
template <OperatorKind K>
struct Rgb {
  static constexpr OperatorKind kKind = K;
  float r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
template <OperatorKind K>
struct Bytes {
  static constexpr OperatorKind kKind = K;
  std::string text;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};
template <OperatorKind K>
struct Name {
  static constexpr OperatorKind kKind = K;
  std::string name;
  friend bool operator==(const Name&, const Name&) = default;
};
template <OperatorKind K>
struct Components {
  static constexpr OperatorKind kKind = K;
  std::vector<float> components;
  friend bool operator==(const Components&, const Components&) = default;
};
template <OperatorKind K>
struct ComponentsN {
  static constexpr OperatorKind kKind = K;
  std::vector<float> components;
  std::optional<std::string> pattern;
  friend bool operator==(const ComponentsN&, const ComponentsN&) = default;
};

using MoveText = Pair<OperatorKind::kMoveText>;  // x = tx, y = ty
using MoveTextSetLeading = Pair<OperatorKind::kMoveTextSetLeading>;
using SetTextMatrix = Six<OperatorKind::kSetTextMatrix>;
using NextLine = NoOperands<OperatorKind::kNextLine>;
using ShowText = Bytes<OperatorKind::kShowText>;
struct ShowTextArray {
  static constexpr OperatorKind kKind = OperatorKind::kShowTextArray;
  std::vector<TextArrayElement> elements;
  friend bool operator==(const ShowTextArray&, const ShowTextArray&) = default;
};
using NextLineShowText = Bytes<OperatorKind::kNextLineShowText>;
struct NextLineShowTextSpaced {
  static constexpr OperatorKind kKind = OperatorKind::kNextLineShowTextSpaced;
  float word_spacing = 0, char_spacing = 0;
  std::string text;
  friend bool operator==(const NextLineShowTextSpaced&, const NextLineShowTextSpaced&) = default;
};
using SetCharSpacing = Number<OperatorKind::kSetCharSpacing>;
using SetWordSpacing = Number<OperatorKind::kSetWordSpacing>;
using SetHorizontalScaling = Number<OperatorKind::kSetHorizontalScaling>;
using SetLeading = Number<OperatorKind::kSetLeading>;
struct SetFont {
  static constexpr OperatorKind kKind = OperatorKind::kSetFont;
  std::string font_name;
  float size = 12;
  friend bool operator==(const SetFont&, const SetFont&) = default;
};
using SetRenderMode = Byte<OperatorKind::kSetRenderMode>;
using SetTextRise = Number<OperatorKind::kSetTextRise>;
using SaveState = NoOperands<OperatorKind::kSaveState>;
using RestoreState = NoOperands<OperatorKind::kRestoreState>;
using ConcatMatrix = Six<OperatorKind::kConcatMatrix>;
using SetFillRgb = Rgb<OperatorKind::kSetFillRgb>;
using SetStrokeRgb = Rgb<OperatorKind::kSetStrokeRgb>;
using SetFillGray = Number<OperatorKind::kSetFillGray>;
using SetStrokeGray = Number<OperatorKind::kSetStrokeGray>;
using SetFillCmyk = Quad<OperatorKind::kSetFillCmyk>;  // c, m, y, k
using SetStrokeCmyk = Quad<OperatorKind::kSetStrokeCmyk>;
using SetFillColorSpace = Name<OperatorKind::kSetFillColorSpace>;
using SetStrokeColorSpace = Name<OperatorKind::kSetStrokeColorSpace>;
using SetFillColor = Components<OperatorKind::kSetFillColor>;
using SetStrokeColor = Components<OperatorKind::kSetStrokeColor>;
using SetFillColorN = ComponentsN<OperatorKind::kSetFillColorN>;
using SetStrokeColorN = ComponentsN<OperatorKind::kSetStrokeColorN>;
using BeginText = NoOperands<OperatorKind::kBeginText>;
using EndText = NoOperands<OperatorKind::kEndText>;
using PaintXObject = Name<OperatorKind::kPaintXObject>;
using MoveTo = Pair<OperatorKind::kMoveTo>;
using LineTo = Pair<OperatorKind::kLineTo>;
struct CurveTo {
  static constexpr OperatorKind kKind = OperatorKind::kCurveTo;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
  friend bool operator==(const CurveTo&, const CurveTo&) = default;
};
using CurveToV = Quad<OperatorKind::kCurveToV>;    // x2, y2, x3, y3
using CurveToY = Quad<OperatorKind::kCurveToY>;    // x1, y1, x3, y3
using ClosePath = NoOperands<OperatorKind::kClosePath>;
using Rectangle = Quad<OperatorKind::kRectangle>;  // x, y, width, height
using Stroke = NoOperands<OperatorKind::kStroke>;
using CloseStroke = NoOperands<OperatorKind::kCloseStroke>;
using Fill = NoOperands<OperatorKind::kFill>;
using FillEvenOdd = NoOperands<OperatorKind::kFillEvenOdd>;
using CloseFillStroke = NoOperands<OperatorKind::kCloseFillStroke>;
using FillStroke = NoOperands<OperatorKind::kFillStroke>;
using FillStrokeEvenOdd = NoOperands<OperatorKind::kFillStrokeEvenOdd>;
using CloseFillStrokeEvenOdd = NoOperands<OperatorKind::kCloseFillStrokeEvenOdd>;
using EndPath = NoOperands<OperatorKind::kEndPath>;
using Clip = NoOperands<OperatorKind::kClip>;
using ClipEvenOdd = NoOperands<OperatorKind::kClipEvenOdd>;
using SetLineWidth = Number<OperatorKind::kSetLineWidth>;
struct SetDash {
  static constexpr OperatorKind kKind = OperatorKind::kSetDash;
  std::vector<float> array;
  float phase = 0;
  friend bool operator==(const SetDash&, const SetDash&) = default;
};
using SetLineCap = Byte<OperatorKind::kSetLineCap>;
using SetLineJoin = Byte<OperatorKind::kSetLineJoin>;
using SetMiterLimit = Number<OperatorKind::kSetMiterLimit>;
using SetRenderingIntent = Name<OperatorKind::kSetRenderingIntent>;
using SetFlatness = Number<OperatorKind::kSetFlatness>;
using SetGraphicsStateParams = Name<OperatorKind::kSetGraphicsStateParams>;
using PaintShading = Name<OperatorKind::kPaintShading>;
struct InlineImage {
  static constexpr OperatorKind kKind = OperatorKind::kInlineImage;
  // Keys as written (abbreviations not expanded); data still filtered.
  PdfDictionary dict;
  std::string data;
  friend bool operator==(const InlineImage&, const InlineImage&) = default;
};
using BeginMarkedContent = Name<OperatorKind::kBeginMarkedContent>;  // name = tag
struct BeginMarkedContentProps {
  static constexpr OperatorKind kKind = OperatorKind::kBeginMarkedContentProps;
  std::string tag;
  PdfObject properties;
  friend bool operator==(const BeginMarkedContentProps&, const BeginMarkedContentProps&) = default;
};
using EndMarkedContent = NoOperands<OperatorKind::kEndMarkedContent>;
struct Other {
  static constexpr OperatorKind kKind = OperatorKind::kOther;
  std::string op;
  std::vector<PdfObject> operands;
  friend bool operator==(const Other&, const Other&) = default;
};

}  // namespace op

using OperatorValue = std::variant<
    op::MoveText, op::MoveTextSetLeading, op::SetTextMatrix, op::NextLine, op::ShowText, op::ShowTextArray,
    op::NextLineShowText, op::NextLineShowTextSpaced, op::SetCharSpacing, op::SetWordSpacing,
    op::SetHorizontalScaling, op::SetLeading, op::SetFont, op::SetRenderMode, op::SetTextRise, op::SaveState,
    op::RestoreState, op::ConcatMatrix, op::SetFillRgb, op::SetStrokeRgb, op::SetFillGray, op::SetStrokeGray,
    op::SetFillCmyk, op::SetStrokeCmyk, op::SetFillColorSpace, op::SetStrokeColorSpace, op::SetFillColor,
    op::SetStrokeColor, op::SetFillColorN, op::SetStrokeColorN, op::BeginText, op::EndText, op::PaintXObject,
    op::MoveTo, op::LineTo, op::CurveTo, op::CurveToV, op::CurveToY, op::ClosePath, op::Rectangle, op::Stroke,
    op::CloseStroke, op::Fill, op::FillEvenOdd, op::CloseFillStroke, op::FillStroke, op::FillStrokeEvenOdd,
    op::CloseFillStrokeEvenOdd, op::EndPath, op::Clip, op::ClipEvenOdd, op::SetLineWidth, op::SetDash,
    op::SetLineCap, op::SetLineJoin, op::SetMiterLimit, op::SetRenderingIntent, op::SetFlatness,
    op::SetGraphicsStateParams, op::PaintShading, op::InlineImage, op::BeginMarkedContent,
    op::BeginMarkedContentProps, op::EndMarkedContent, op::Other>;
static_assert(std::variant_size_v<OperatorValue> == kOperatorKindCount);

struct Operator {
  OperatorValue value;

  Operator() : value(op::Other{}) {}
  // Implicit from any alternative, so builders can return op:: values.
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Operator> && std::is_constructible_v<OperatorValue, T>)
  Operator(T v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)

  OperatorKind kind() const { return static_cast<OperatorKind>(value.index()); }
  template <class T>
  const T* get() const { return std::get_if<T>(&value); }
  template <class T>
  T* get() { return std::get_if<T>(&value); }
  friend bool operator==(const Operator&, const Operator&) = default;
};

// A one-line debug text: the kind and its operands in order, e.g.
// SetFont("F1", 12), ShowText(b"Hi"), SetFillColorN([0.1], "P1"). Inline
// image data is given by its length.
std::string describe_operator(const Operator& op);

// Content-stream syntax for the operations, one a line, such that
// parse_content_stream reads the same operations back. Numbers are written
// in fixed notation (content syntax has no exponents; infinity as a number
// beyond f32's range, NaN as 0), strings as hex strings. Stream data inside
// an operand is not written, only its dictionary.
std::string write_content_stream(const std::vector<Operator>& ops);

}  // namespace vostrel::pdf
