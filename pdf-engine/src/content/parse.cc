// The general operation reader and the whole-stream parser.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "content/internal.h"
#include "content/syntax.h"
#include "pdf_engine/content_numbers.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/log.h"
#include "pdf_engine/parser.h"
#include "pdf_engine/sync.h"

namespace vostrel::pdf {

namespace {

using Operands = std::vector<PdfObject>;

// Operand k as f32, or `def` when it is missing or not a number.
float number_at(const Operands& ops, std::size_t k, float def) {
  if (k >= ops.size()) return def;
  if (const auto* i = ops[k].as_integer()) return static_cast<float>(*i);
  if (const auto* r = ops[k].as_real()) return to_f32(*r);
  return def;
}

// The low 8 bits of an Integer operand; 0 for anything else.
std::uint8_t low_byte_at(const Operands& ops, std::size_t k) {
  // Negative values wrap through the unsigned cast: 258 gives 2 and -1 gives 255.
  if (k >= ops.size()) return 0;
  const auto* i = ops[k].as_integer();
  return i ? static_cast<std::uint8_t>(static_cast<std::uint64_t>(*i) & 0xFFu) : 0;
}

// The default stands in both for a missing operand and for one that is not a name, so callers
// can't tell the two apart.
std::string name_at(const Operands& ops, std::size_t k, std::string_view def) {
  if (k < ops.size())
    if (const auto* n = ops[k].as_name()) return *n;
  return std::string(def);
}

// Looks at the last operand, not the first, so stray operands ahead of the name do no harm: "1
// /Im0 Do" still gives Im0. The result is empty when the last operand is not a name.
std::string last_name(const Operands& ops) {
  if (!ops.empty())
    if (const auto* n = ops.back().as_name()) return *n;
  return {};
}

// Moves the bytes out rather than copying them, which is why ops is not const here. Operand k must
// not be read again afterwards.
std::string string_at(Operands& ops, std::size_t k) {
  if (k < ops.size())
    if (std::string* s = ops[k].mutable_string()) return std::move(*s);
  return {};
}

// Keeps the order but drops whatever is not a number, so an index in the result need not be the
// operand's index: 0.5 /P 1 gives 0.5 and 1.
std::vector<float> numbers_of(const Operands& ops) {
  std::vector<float> out;
  for (const auto& o : ops) {
    if (const auto* i = o.as_integer()) out.push_back(static_cast<float>(*i));
    else if (const auto* r = o.as_real()) out.push_back(to_f32(*r));
  }
  return out;
}

// This and the next helpers fill the fields by position. A missing operand never fails the
// operator: "5 Td" gives a move by 5 and 0. Operands beyond the ones read are ignored.
template <class Pair>
Pair pair_of(const Operands& ops) {
  return Pair{number_at(ops, 0, 0), number_at(ops, 1, 0)};
}
template <class Quad>
Quad quad_of(const Operands& ops) {
  return Quad{number_at(ops, 0, 0), number_at(ops, 1, 0), number_at(ops, 2, 0), number_at(ops, 3, 0)};
}
template <class Rgb>
Rgb rgb_of(const Operands& ops) {
  return Rgb{number_at(ops, 0, 0), number_at(ops, 1, 0), number_at(ops, 2, 0)};
}
// The defaults are those of the identity matrix, 1 for the first and fourth number and 0 for the
// rest. A lone "2 cm" thus scales the first axis by 2 and leaves the second as it was, instead of
// collapsing it to zero.
template <class Six>
Six matrix_of(const Operands& ops) {
  return Six{Matrix{number_at(ops, 0, 1), number_at(ops, 1, 0), number_at(ops, 2, 0), number_at(ops, 3, 1),
                    number_at(ops, 4, 0), number_at(ops, 5, 0)}};
}
// A trailing name becomes the pattern and the numbers become the components: "0.2 0.4 /P1 scn"
// gives 0.2 and 0.4 with pattern P1. A name anywhere but at the end is dropped by numbers_of.
template <class N>
N components_n_of(const Operands& ops) {
  N out{numbers_of(ops), std::nullopt};
  if (!ops.empty())
    if (const auto* n = ops.back().as_name()) out.pattern = *n;
  return out;
}

// Strings and numbers keep their order, as an adjustment acts between the texts around it.
// Elements of other types are skipped, and a first operand that is not an array gives an empty
// list.
op::ShowTextArray text_array_of(const Operands& ops) {
  op::ShowTextArray out;
  const PdfArray* a = ops.empty() ? nullptr : ops[0].as_array();
  if (!a) return out;
  out.elements.reserve(a->size());
  for (const auto& e : *a) {
    if (const auto* s = e.as_string()) out.elements.push_back(TextArrayElement::make_text(*s));
    else if (const auto* i = e.as_integer()) out.elements.push_back(TextArrayElement::make_adjustment(static_cast<float>(*i)));
    else if (const auto* r = e.as_real()) out.elements.push_back(TextArrayElement::make_adjustment(to_f32(*r)));
  }
  return out;
}

// The array and the phase are read independently: "[3 2] 1 d" gives 3, 2 and phase 1, while a
// first operand that is not an array leaves the list empty and still takes the phase from the
// second.
op::SetDash dash_of(const Operands& ops) {
  op::SetDash out;
  if (!ops.empty())
    if (const PdfArray* a = ops[0].as_array()) {
      for (const auto& e : *a) {
        if (const auto* i = e.as_integer()) out.array.push_back(static_cast<float>(*i));
        else if (const auto* r = e.as_real()) out.array.push_back(to_f32(*r));
      }
    }
  out.phase = number_at(ops, 1, 0);
  return out;
}

// Tokens of at most three bytes packed with their length; longer tokens are
// never operators.
constexpr std::uint32_t token_key(std::string_view t) {
  // The length goes in the top byte and the characters below it, first one highest: "Td" gives
  // 0x02546400. The key 0 means no operator, and no real token can produce it because its length
  // byte is at least 1.
  if (t.empty() || t.size() > 3) return 0;
  std::uint32_t k = static_cast<std::uint32_t>(t.size()) << 24;
  for (std::size_t i = 0; i < t.size(); ++i) k |= static_cast<std::uint32_t>(static_cast<unsigned char>(t[i])) << (16 - 8 * i);
  return k;
}

// Maps a token to its operator. token_key is constexpr, so the case labels are plain integers and
// a token listed twice does not compile. Known tokens always yield an operator, with defaults for
// absent or mistyped operands. Strings may be moved out of ops, so the caller must not use the
// operands afterwards.
Operator build_operator(std::string_view token, Operands& ops) {
  switch (token_key(token)) {
    case token_key("Td"): return pair_of<op::MoveText>(ops);
    case token_key("TD"): return pair_of<op::MoveTextSetLeading>(ops);
    case token_key("Tm"): return matrix_of<op::SetTextMatrix>(ops);
    case token_key("T*"): return op::NextLine{};
    case token_key("Tj"): return op::ShowText{string_at(ops, 0)};
    case token_key("TJ"): return text_array_of(ops);
    case token_key("'"): return op::NextLineShowText{string_at(ops, 0)};
    case token_key("\""): return op::NextLineShowTextSpaced{number_at(ops, 0, 0), number_at(ops, 1, 0), string_at(ops, 2)};
    case token_key("Tc"): return op::SetCharSpacing{number_at(ops, 0, 0)};
    case token_key("Tw"): return op::SetWordSpacing{number_at(ops, 0, 0)};
    // The scale is a percentage, so the default of 100 leaves the text at its normal width.
    case token_key("Tz"): return op::SetHorizontalScaling{number_at(ops, 0, 100)};
    case token_key("TL"): return op::SetLeading{number_at(ops, 0, 0)};
    case token_key("Tf"): return op::SetFont{name_at(ops, 0, ""), number_at(ops, 1, 12)};
    case token_key("Tr"): return op::SetRenderMode{low_byte_at(ops, 0)};
    case token_key("Ts"): return op::SetTextRise{number_at(ops, 0, 0)};
    case token_key("q"): return op::SaveState{};
    case token_key("Q"): return op::RestoreState{};
    case token_key("cm"): return matrix_of<op::ConcatMatrix>(ops);
    case token_key("rg"): return rgb_of<op::SetFillRgb>(ops);
    case token_key("RG"): return rgb_of<op::SetStrokeRgb>(ops);
    case token_key("g"): return op::SetFillGray{number_at(ops, 0, 0)};
    case token_key("G"): return op::SetStrokeGray{number_at(ops, 0, 0)};
    case token_key("k"): return quad_of<op::SetFillCmyk>(ops);
    case token_key("K"): return quad_of<op::SetStrokeCmyk>(ops);
    case token_key("cs"): return op::SetFillColorSpace{name_at(ops, 0, "DeviceGray")};
    case token_key("CS"): return op::SetStrokeColorSpace{name_at(ops, 0, "DeviceGray")};
    case token_key("sc"): return op::SetFillColor{numbers_of(ops)};
    case token_key("SC"): return op::SetStrokeColor{numbers_of(ops)};
    case token_key("scn"): return components_n_of<op::SetFillColorN>(ops);
    case token_key("SCN"): return components_n_of<op::SetStrokeColorN>(ops);
    case token_key("BT"): return op::BeginText{};
    case token_key("ET"): return op::EndText{};
    case token_key("Do"): return op::PaintXObject{last_name(ops)};
    case token_key("m"): return pair_of<op::MoveTo>(ops);
    case token_key("l"): return pair_of<op::LineTo>(ops);
    case token_key("c"):
      return op::CurveTo{number_at(ops, 0, 0), number_at(ops, 1, 0), number_at(ops, 2, 0),
                         number_at(ops, 3, 0), number_at(ops, 4, 0), number_at(ops, 5, 0)};
    case token_key("v"): return quad_of<op::CurveToV>(ops);
    case token_key("y"): return quad_of<op::CurveToY>(ops);
    case token_key("h"): return op::ClosePath{};
    case token_key("re"): return quad_of<op::Rectangle>(ops);
    case token_key("S"): return op::Stroke{};
    case token_key("s"): return op::CloseStroke{};
    // Both spellings give the same operator, so the letter used in the stream is not kept.
    case token_key("f"):
    case token_key("F"): return op::Fill{};
    case token_key("f*"): return op::FillEvenOdd{};
    case token_key("b"): return op::CloseFillStroke{};
    case token_key("B"): return op::FillStroke{};
    case token_key("B*"): return op::FillStrokeEvenOdd{};
    case token_key("b*"): return op::CloseFillStrokeEvenOdd{};
    case token_key("n"): return op::EndPath{};
    case token_key("W"): return op::Clip{};
    case token_key("W*"): return op::ClipEvenOdd{};
    case token_key("w"): return op::SetLineWidth{number_at(ops, 0, 1)};
    case token_key("d"): return dash_of(ops);
    case token_key("J"): return op::SetLineCap{low_byte_at(ops, 0)};
    case token_key("j"): return op::SetLineJoin{low_byte_at(ops, 0)};
    case token_key("M"): return op::SetMiterLimit{number_at(ops, 0, 10)};
    case token_key("ri"): return op::SetRenderingIntent{name_at(ops, 0, "RelativeColorimetric")};
    case token_key("i"): return op::SetFlatness{number_at(ops, 0, 1)};
    case token_key("gs"): return op::SetGraphicsStateParams{name_at(ops, 0, "")};
    case token_key("sh"): return op::PaintShading{name_at(ops, 0, "")};
    case token_key("BMC"): return op::BeginMarkedContent{name_at(ops, 0, "")};
    case token_key("BDC"):
      // The properties may be a name or a dictionary, so the object is kept as it stands; null
      // marks a missing operand.
      return op::BeginMarkedContentProps{name_at(ops, 0, ""), ops.size() >= 2 ? ops[1] : PdfObject::null()};
    case token_key("EMC"): return op::EndMarkedContent{};
    default: break;
  }
  // Unknown tokens keep their text and all their operands, so nothing read for them is lost.
  return op::Other{std::string(token), std::move(ops)};
}

}  // namespace

namespace content {
// Collects operands until a byte that can start an operator, then builds the operator from them.
// The rest it returns starts just after what was read and is the tail of the input, which lets
// callers work out their position from its size. No result means that nothing was consumed as far
// as the caller is concerned, and recovery is left to it.
std::optional<ParsedOperation> parse_operation_with(std::string_view bytes, Operands& operands,
                                                   UnclosedStrings* unclosed) {
  ParseContext context;
  context.unclosed_strings = unclosed;
  // Drops the operands of the previous call but keeps the capacity, which is the reason for
  // passing the vector in.
  operands.clear();
  std::string_view s = bytes;
  for (;;) {
    s = content::skip_space_and_comments(s);
    // Operands with no operator after them are dropped: "1 2" alone gives no result.
    if (s.empty()) return std::nullopt;
    if (content::starts_operator(static_cast<unsigned char>(s.front()))) break;
    auto r = parse_object(s, context);
    auto* p = std::get_if<Parsed<PdfObject>>(&r);
    if (!p) return std::nullopt;
    operands.push_back(std::move(p->value));
    s = p->rest;
  }
  const std::size_t len = content::operator_token_length(s);
  const std::string_view token = s.substr(0, len);
  s.remove_prefix(len);
  // An inline image has its own syntax after BI, so it is read from the bytes that follow, and
  // operands collected before BI play no part.
  if (token == "BI") return read_inline_image(s);
  return ParsedOperation{s, build_operator(token, operands)};
}
}  // namespace content

std::optional<ParsedOperation> parse_operation(std::string_view bytes) { return parse_operation(bytes, nullptr); }

std::optional<ParsedOperation> parse_operation(std::string_view bytes, UnclosedStrings* unclosed) {
  Operands operands;
  // Six is the largest number of operands that build_operator reads by position, as for cm, Tm and
  // c.
  operands.reserve(6);
  return content::parse_operation_with(bytes, operands, unclosed);
}

void report_operation_cap() {
  NURVI_PDF_LOG(LogLevel::kWarn, target::kContentParser, "content stream exceeded operator cap; truncating",
                {{"count", std::uint64_t{kMaxContentOperations}}});
}

// Reads operations one after another and, where one fails, retries one byte further on. ended is
// written only when reading stops at the operator cap or at the failure limit, so the caller
// should set it to a known value first.
std::vector<Operator> parse_content_stream(std::string_view bytes, ContentEnd* ended) {
  std::vector<Operator> out;
  // The estimate from the stream's size is capped, so a huge stream does not claim a matching
  // amount of memory before anything is parsed.
  out.reserve(std::min<std::size_t>(bytes.size() / kContentBytesPerReservedOperation, kMaxContentReservedOperations));
  Operands operands;
  operands.reserve(6);
  std::string_view s = bytes;
  std::uint32_t failures = 0;
  // One object serves the whole stream, so what a read notes about unclosed strings is still there
  // when a retry meets the same bytes.
  UnclosedStrings unclosed;
  for (;;) {
    s = content::skip_space_and_comments(s);
    if (s.empty()) break;
    if (auto r = content::parse_operation_with(s, operands, &unclosed)) {
      out.push_back(std::move(r->op));
      // Only failures in a row count towards the limit; one good operation starts the count
      // afresh.
      failures = 0;
      s = r->rest;
      if (out.size() >= kMaxContentOperations) {
        report_operation_cap();
        // Trailing space and comments are not lost content, so a stream that ends right at the cap
        // is logged but not marked as cut short.
        const std::string_view left = content::skip_space_and_comments(s);
        if (ended && !left.empty()) *ended = ContentEnd{ContentStop::kOperationCap, left.size()};
        break;
      }
      continue;
    }
    if (++failures >= kMaxConsecutiveContentFailures) {
      NURVI_PDF_LOG(LogLevel::kWarn, target::kContentParser,
                    "content stream had too many consecutive parse errors; bailing out",
                    {{"count", std::uint64_t{kMaxConsecutiveContentFailures}}, {"bytes", std::uint64_t{s.size()}}});
      if (ended) *ended = ContentEnd{ContentStop::kParseErrors, s.size()};
      break;
    }
    if (s.size() == 1) break;
    // Only the first byte goes, not the operands read before the failure: after a failure in "12
    // ..." the next attempt starts at "2 ...".
    s.remove_prefix(1);
  }
  return out;
}

// Names come in stream order and repeats are kept. A Do whose last operand is not a name adds an
// empty string.
PdfResult<std::vector<std::string>> parse_do_names(std::string_view content) {
  std::vector<std::string> names;
  for (auto& o : parse_content_stream(content))
    if (auto* x = o.get<op::PaintXObject>()) names.push_back(std::move(x->name));
  return names;
}

}  // namespace vostrel::pdf
