// The path reader and the numeric piece readers it shares with the
// text-relevance scanner.
#include <algorithm>
#include <cstdint>
#include <string>

#include "content/internal.h"
#include "content/syntax.h"
#include "pdf_engine/content_numbers.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {

namespace content {
// Reads the first N numbers, separated by scan space, and ignores what follows them: "1 2 3" read
// as two numbers gives 1 and 2. Too few numbers, or any other word before the Nth, gives nothing,
// which sends the path reader to the general parser.
template <std::size_t N>
std::optional<std::array<float, N>> parse_numbers(std::string_view text) {
  // Covers the whole text, so a bad byte after the Nth number also refuses it.
  if (!is_valid_utf8(text)) return std::nullopt;
  std::array<float, N> out{};
  std::size_t got = 0, i = 0;
  while (got < N) {
    while (i < text.size() && is_scan_space(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size()) return std::nullopt;
    std::size_t e = i;
    while (e < text.size() && !is_scan_space(static_cast<unsigned char>(text[e]))) ++e;
    const auto v = parse_decimal_float(text.substr(i, e - i));
    if (!v) return std::nullopt;
    out[got++] = *v;
    i = e;
  }
  return out;
}
// The template's body is visible only in this file, so other files can link only to sizes
// instantiated here.
template std::optional<std::array<float, 1>> parse_numbers<1>(std::string_view);
template std::optional<std::array<float, 2>> parse_numbers<2>(std::string_view);
}  // namespace content

std::optional<std::array<float, 3>> parse_three_numbers(std::string_view text) {
  return content::parse_numbers<3>(text);
}
std::optional<std::array<float, 4>> parse_four_numbers(std::string_view text) {
  return content::parse_numbers<4>(text);
}
std::optional<std::array<float, 6>> parse_six_numbers(std::string_view text) {
  return content::parse_numbers<6>(text);
}

// Takes the bytes after BT and returns those after the matching ET. There is no result when ET is
// missing or a string on the way does not close.
std::optional<std::string_view> skip_text_object(std::string_view b, UnclosedStrings* unclosed) {
  if (b.size() < 2) return std::nullopt;
  std::size_t i = 0;
  while (i < b.size()) {
    const char ch = b[i];
    if (ch == '(') {
      // Strings are jumped over whole, so the letters in "(ET) Tj" do not end the text object.
      const auto e = content::skip_literal_string(b, i, unclosed);
      if (!e) return std::nullopt;
      i = *e;
    } else if (ch == '<' && !content::opens_dictionary(b, i)) {
      const auto e = content::skip_hex_string(b, i, unclosed);
      if (!e) return std::nullopt;
      i = *e;
    } else if (ch == 'E' && i + 1 < b.size() && b[i + 1] == 'T') {
      // ET must stand as a token of its own. In "/SET gs" the letter before it rules it out, while
      // "<41>ET" is accepted because a closing delimiter needs no space after it.
      const bool before_ok = i == 0 || content::is_scan_space(static_cast<unsigned char>(b[i - 1])) ||
                             b[i - 1] == ')' || b[i - 1] == '>';
      const bool after_ok = i + 2 >= b.size() || content::is_scan_space(static_cast<unsigned char>(b[i + 2])) ||
                            b[i + 2] == '%';
      if (before_ok && after_ok) return b.substr(i + 2);
      ++i;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

namespace {

// Tokens that the path reader consumes, operands included, without an entry in the result. Color
// set through cs, sc or scn is among them, whereas g, rg and k are kept.
bool is_dropped_path_token(std::string_view t) {
  static constexpr std::string_view kDropped[] = {"ET", "EI", "T*", "TD", "TJ", "TL", "Tc", "Td", "Tf",
                                                  "Tj", "Tm", "Tr", "Ts", "Tw", "Tz", "cs", "CS", "sc",
                                                  "SC", "scn", "SCN", "sh", "ri"};
  return std::find(std::begin(kDropped), std::end(kDropped), t) != std::end(kDropped);
}

// The one-byte operators read from their operand text. Nothing when the
// byte is not one of them or its numbers do not read (the token path then
// decides); `dropped` is set for operators that yield nothing.
bool one_byte_operation(char op, std::string_view text, std::vector<Operator>& out) {
  using content::parse_numbers;
  // Each refusal comes before anything is pushed, so after false the caller can try another reader
  // without getting an entry twice. token_operation keeps the same rule.
  switch (op) {
    case 'm': case 'l': {
      const auto v = parse_numbers<2>(text);
      if (!v) return false;
      if (op == 'm') out.push_back(op::MoveTo{(*v)[0], (*v)[1]});
      else out.push_back(op::LineTo{(*v)[0], (*v)[1]});
      return true;
    }
    case 'c': {
      const auto v = parse_numbers<6>(text);
      if (!v) return false;
      const auto& a = *v;
      out.push_back(op::CurveTo{a[0], a[1], a[2], a[3], a[4], a[5]});
      return true;
    }
    case 'v': case 'y': {
      const auto v = parse_numbers<4>(text);
      if (!v) return false;
      const auto& a = *v;
      if (op == 'v') out.push_back(op::CurveToV{a[0], a[1], a[2], a[3]});
      else out.push_back(op::CurveToY{a[0], a[1], a[2], a[3]});
      return true;
    }
    case 'g': case 'G': case 'w': case 'M': case 'J': case 'j': {
      const auto v = parse_numbers<1>(text);
      if (!v) return false;
      const float x = (*v)[0];
      switch (op) {
        case 'g': out.push_back(op::SetFillGray{x}); break;
        case 'G': out.push_back(op::SetStrokeGray{x}); break;
        case 'w': out.push_back(op::SetLineWidth{x}); break;
        case 'M': out.push_back(op::SetMiterLimit{x}); break;
        case 'J': out.push_back(op::SetLineCap{saturating_cast<std::uint8_t>(x)}); break;
        // Only j gets here, because the outer case admits six letters and the other five are named
        // above.
        default: out.push_back(op::SetLineJoin{saturating_cast<std::uint8_t>(x)}); break;
      }
      return true;
    }
    case 'f': case 'F': out.push_back(op::Fill{}); return true;
    case 's':
      // Closing and stroking become two entries here, where build_operator gives a single
      // CloseStroke.
      out.push_back(op::ClosePath{});
      out.push_back(op::Stroke{});
      return true;
    case 'S': out.push_back(op::Stroke{}); return true;
    case 'B': out.push_back(op::FillStroke{}); return true;
    case 'b': out.push_back(op::CloseFillStroke{}); return true;
    case 'n': out.push_back(op::EndPath{}); return true;
    case 'W': out.push_back(op::Clip{}); return true;
    case 'h': out.push_back(op::ClosePath{}); return true;
    case 'q': out.push_back(op::SaveState{}); return true;
    case 'Q': out.push_back(op::RestoreState{}); return true;
    // Flatness is accepted but yields nothing; true still tells the caller to move past it and its
    // operand.
    case 'i': return true;
    default: return false;
  }
}

// The multi-byte tokens read without the general parser; false when the
// token is not one of them or its numbers do not read.
bool token_operation(std::string_view t, std::string_view text, std::vector<Operator>& out) {
  using content::parse_numbers;
  if (t == "B*") out.push_back(op::FillStrokeEvenOdd{});
  else if (t == "b*") out.push_back(op::CloseFillStrokeEvenOdd{});
  else if (t == "f*") out.push_back(op::FillEvenOdd{});
  else if (t == "W*") out.push_back(op::ClipEvenOdd{});
  else if (t == "re" || t == "k" || t == "K") {
    const auto v = parse_numbers<4>(text);
    if (!v) return false;
    const auto& a = *v;
    if (t == "re") out.push_back(op::Rectangle{a[0], a[1], a[2], a[3]});
    else if (t == "k") out.push_back(op::SetFillCmyk{a[0], a[1], a[2], a[3]});
    else out.push_back(op::SetStrokeCmyk{a[0], a[1], a[2], a[3]});
  } else if (t == "cm") {
    const auto v = parse_numbers<6>(text);
    if (!v) return false;
    const auto& a = *v;
    out.push_back(op::ConcatMatrix{Matrix{a[0], a[1], a[2], a[3], a[4], a[5]}});
  } else if (t == "rg" || t == "RG") {
    const auto v = parse_numbers<3>(text);
    if (!v) return false;
    const auto& a = *v;
    if (t == "rg") out.push_back(op::SetFillRgb{a[0], a[1], a[2]});
    else out.push_back(op::SetStrokeRgb{a[0], a[1], a[2]});
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Scans for operator bytes and reads operands only once an operator is found. The quick readers
// try the operand text first, and the general parser handles what they refuse. Text objects are
// skipped whole, so operators between BT and ET do not appear in the result.
std::vector<Operator> parse_content_operations(std::string_view s, ContentEnd* ended) {
  using content::ByteClass;
  const std::size_t n = s.size();
  std::vector<Operator> out;
  out.reserve(std::min<std::size_t>(n / kContentBytesPerReservedOperation, kMaxContentReservedOperations));
  // Operand storage shared by the general parser's calls, which clear it themselves.
  std::vector<PdfObject> scratch;
  UnclosedStrings unclosed;
  // i is the scan position and f the start of the pending operator's operands. Stepping over an
  // operand moves only i; finishing an operator moves both, or its operands would be read again
  // for the next one.
  std::size_t i = 0, f = 0;
  std::uint32_t bad = 0;
  while (i < n) {
    const ByteClass cls = content::byte_class(s[i]);
    if (cls == ByteClass::kSkip) {
      ++i;
      continue;
    }
    // Tested only at a byte that is not skippable, so skippable bytes after the last permitted
    // operator do not count as a cut.
    if (out.size() >= kMaxContentOperations) {
      report_operation_cap();
      if (ended) *ended = ContentEnd{ContentStop::kOperationCap, n - i};
      return out;
    }
    switch (cls) {
      case ByteClass::kBad:
        ++i;
        // Counts bad bytes since the last closed string or operator; skipped bytes, names, arrays
        // and comments in between do not reset it.
        if (++bad >= kMaxConsecutiveContentFailures) {
          NURVI_PDF_LOG(LogLevel::kWarn, target::kContentParser,
                        "content stream had too many consecutive parse errors; bailing out",
                        {{"count", std::uint64_t{kMaxConsecutiveContentFailures}}, {"bytes", std::uint64_t{n - i}}});
          if (ended) *ended = ContentEnd{ContentStop::kParseErrors, n - i};
          return out;
        }
        continue;
      case ByteClass::kString:
        if (const auto e = content::skip_literal_string(s, i, &unclosed)) {
          i = *e;
          bad = 0;
        } else {
          // Only the opening parenthesis is passed over, so the bytes after it are scanned as
          // content.
          ++i;
          ++bad;
        }
        continue;
      case ByteClass::kAngle:
        if (i + 1 < n && s[i + 1] == '<') {
          // Only the opening bracket: the dictionary's bytes scan as content.
          i += 2;
        } else if (const auto e = content::skip_hex_string(s, i, &unclosed)) {
          i = *e;
          bad = 0;
        } else {
          // Unlike an unclosed parenthesis, an unclosed hex string ends the scan, and the
          // operators found so far are returned.
          i = n;
          ++bad;
        }
        continue;
      // The array is stepped over but stays in the operand text, since f does not move. For "[3 2]
      // 0 d" the general parser later starts at the bracket and reads the dash in full.
      case ByteClass::kArray: i = content::skip_array_loosely(s, i, &unclosed); continue;
      case ByteClass::kName: i = content::skip_name(s, i); continue;
      case ByteClass::kComment: i = content::skip_comment(s, i); continue;
      default: break;
    }
    // An operator byte.
    const std::string_view text = s.substr(f, i - f);
    // A following operator byte means a longer token: cm must not be read as c.
    const bool one_byte = i + 1 >= n || content::byte_class(s[i + 1]) != ByteClass::kOperator;
    if (one_byte && one_byte_operation(s[i], text, out)) {
      f = i = i + 1;
      bad = 0;
      continue;
    }
    const std::size_t len = content::operator_token_length(s.substr(i));
    const std::string_view token = s.substr(i, len);
    const std::size_t end = i + len;
    bad = 0;
    // These words are operands although they look like operators. f stays put, so in "/P <</X
    // true>> BDC" the general parser still starts at /P.
    if (token == "true" || token == "false" || token == "null") {
      i = end;
      continue;
    }
    if (token == "BT") {
      const auto rest = skip_text_object(s.substr(end), &unclosed);
      // Without a closing ET there is no known place to resume, so the result ends with what came
      // before BT.
      if (!rest) return out;
      // The rest is a tail of s, so its size gives the index just after ET.
      f = i = n - rest->size();
      continue;
    }
    if (is_dropped_path_token(token) || token_operation(token, text, out)) {
      f = i = end;
      continue;
    }
    // Starts again at f, not at the token, because the general parser has to read the operands
    // itself. "5 m" arrives here, as the quick reader wants two numbers, and becomes a move to 5
    // and 0. An inline image's data is passed over as well, since the position is taken from the
    // returned rest.
    if (auto r = content::parse_operation_with(s.substr(f), scratch, &unclosed)) {
      out.push_back(std::move(r->op));
      f = i = n - r->rest.size();
    } else {
      // A failed read costs only this token and its operands, and the scan goes on after it.
      f = i = end;
    }
  }
  return out;
}

}  // namespace vostrel::pdf
