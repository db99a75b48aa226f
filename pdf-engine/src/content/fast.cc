// The fast operation reader used inside text objects.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "content/syntax.h"
#include "pdf_engine/content_numbers.h"
#include "pdf_engine/content_parser.h"

namespace vostrel::pdf {

std::optional<FastString> read_literal_string_fast(std::string_view s, std::size_t open, UnclosedStrings* unclosed) {
  const std::size_t n = s.size();
  if (open + 1 >= n) return std::nullopt;
  if (unclosed != nullptr && unclosed->known_unclosed(s.substr(open))) return std::nullopt;
  for (std::size_t i = open + 1; i < n; ++i) {
    const char c = s[i];
    if (c == ')') return FastString{std::string(s.substr(open + 1, i - open - 1)), i + 1};
    if (c == '(' || c == '\\') break;
  }
  std::string out;
  std::size_t depth = 1;
  std::size_t i = open + 1;
  while (i < n) {
    const char c = s[i++];
    if (c == '(') {
      ++depth;
      out.push_back(c);
    } else if (c == ')') {
      if (--depth == 0) return FastString{std::move(out), i};
      out.push_back(c);
    } else if (c != '\\') {
      out.push_back(c);
    } else if (i >= n) {
      out.push_back('\\');
    } else {
      const char e = s[i++];
      switch (e) {
        case '\n': break;
        case '\r':
          if (i < n && s[i] == '\n') ++i;
          break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = static_cast<unsigned>(e - '0');
            for (int k = 0; k < 2 && i < n && s[i] >= '0' && s[i] <= '7'; ++k)
              v = v * 8 + static_cast<unsigned>(s[i++] - '0');
            out.push_back(static_cast<char>(static_cast<unsigned char>(v & 0xFFu)));
          } else {
            out.push_back(e);  // \( \) \\ and unknown escapes give the byte
          }
      }
    }
  }
  if (unclosed != nullptr) unclosed->learn(s.substr(open));
  return std::nullopt;
}

std::optional<FastString> read_hex_string_fast(std::string_view s, std::size_t open, UnclosedStrings* unclosed) {
  if (unclosed != nullptr && unclosed->known_no_angle(s, open + 1)) return std::nullopt;
  std::string out;
  int high = -1;
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    const char c = s[i];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c == '>') {
      if (high >= 0) out.push_back(static_cast<char>(static_cast<unsigned char>(high << 4)));
      return FastString{std::move(out), i + 1};
    } else {
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(static_cast<unsigned char>((high << 4) | v)));
      high = -1;
    }
  }
  if (unclosed != nullptr) unclosed->learn_no_angle(s, open + 1);
  return std::nullopt;
}

namespace {

struct FastName {
  std::string text;
};
using FastOperand = std::variant<std::monostate, float, std::string, FastName, std::vector<TextArrayElement>>;
constexpr std::size_t kFastSlots = 8;
// Elements a TJ array reserves at most before reading them.
constexpr std::size_t kTextArrayReserveCap = 256;

// Fraction digits past this divisor no longer change a double; stopping
// there keeps a long run of digits from turning into inf / inf = NaN.
constexpr double kMaxFractionDivisor = 1e300;

// A number at `i` (sign, digits, optional point and digits), accumulated in
// double as the fast route always has; the position after it. Nothing when a
// sign is followed by neither a digit nor a point.
std::optional<std::pair<float, std::size_t>> read_fast_number(std::string_view s, std::size_t i) {
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
    if (i >= s.size() || !(content::is_ascii_digit(static_cast<unsigned char>(s[i])) || s[i] == '.'))
      return std::nullopt;
  }
  double v = 0;
  while (i < s.size() && content::is_ascii_digit(static_cast<unsigned char>(s[i]))) v = v * 10 + (s[i++] - '0');
  if (i < s.size() && s[i] == '.') {
    ++i;
    double frac = 0, div = 1;
    while (i < s.size() && content::is_ascii_digit(static_cast<unsigned char>(s[i]))) {
      if (div < kMaxFractionDivisor) {
        frac = frac * 10 + (s[i] - '0');
        div *= 10;
      }
      ++i;
    }
    v += frac / div;
  }
  return std::make_pair(to_f32(negative ? -v : v), i);
}

bool starts_number(char c) { return content::is_ascii_digit(static_cast<unsigned char>(c)) || c == '.'; }

// About how many elements follow `from` before the "]" that closes a TJ
// array, for its reserve: numbers and strings counted as the reader steps
// over them. A hint only; it walks no further than the reader would.
std::size_t count_array_elements(std::string_view s, std::size_t from, UnclosedStrings* unclosed) {
  std::size_t n = 0;
  std::size_t i = from;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ']') break;
    if (c == '(') {
      const auto e = content::skip_literal_string(s, i, unclosed);
      if (!e) break;
      i = *e;
      ++n;
    } else if (c == '<') {
      const auto e = content::skip_hex_string(s, i, unclosed);
      if (!e) break;
      i = *e;
      ++n;
    } else if (starts_number(c) || c == '+' || c == '-') {
      ++i;
      while (i < s.size() && (starts_number(s[i]))) ++i;
      ++n;
    } else {
      ++i;
    }
  }
  return n;
}

// The elements of a TJ array whose "[" is at `open`, and the position after
// its "]"; nothing when the route must fall back. Past the first string that
// brings the strings' bytes above `kept_text_bytes` the rest is read over.
std::optional<std::pair<std::vector<TextArrayElement>, std::size_t>> read_fast_array(std::string_view s,
                                                                                     std::size_t open,
                                                                                     UnclosedStrings* unclosed,
                                                                                     std::uint64_t kept_text_bytes) {
  if (unclosed != nullptr && unclosed->known_failed_text_array(s.substr(open))) return std::nullopt;
  std::vector<TextArrayElement> out;
  // Typeset TJ arrays alternate dozens of strings and kerns, three to four
  // bytes an element: room for them up front spares the regrowth that moves
  // every element. The cap keeps one long string from reserving a lot.
  // Looked for only as far as the cap can reach, so that an array without
  // its "]" is not searched to the end at every retry.
  const std::size_t window = open + kTextArrayReserveCap * 3;
  const std::size_t close = s.substr(0, window).find(']', open);
  if (close != std::string_view::npos) out.reserve(std::min<std::size_t>((close - open) / 3 + 1, kTextArrayReserveCap));
  else if (s.size() > window) out.reserve(kTextArrayReserveCap);
  bool counted = false;  // once: a short count then regrows as usual
  std::uint64_t text_bytes = 0;
  // Counting the whole array pays only when all of it is kept.
  const bool keep_all = kept_text_bytes == UINT64_MAX;
  const auto keeping = [&] { return text_bytes <= kept_text_bytes; };
  // The "[" the walk stood on, taught to `unclosed` when it fails; filled
  // only by nested brackets, rare in real arrays.
  std::vector<std::size_t> brackets;
  std::size_t i = open + 1;
  const auto fail = [&]() -> std::optional<std::pair<std::vector<TextArrayElement>, std::size_t>> {
    if (unclosed != nullptr) {
      brackets.push_back(0);
      unclosed->learn_failed_text_array(s.substr(open), brackets, std::min(i, s.size()) - open);
    }
    return std::nullopt;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (content::is_lexer_space(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '[') {
      if (unclosed != nullptr && unclosed->known_failed_text_array(s.substr(i))) return fail();
      if (unclosed != nullptr) brackets.push_back(i - open);
      ++i;
    } else if (c == ']') {
      return std::make_pair(std::move(out), i + 1);
    } else if (starts_number(c) || c == '+' || c == '-') {
      auto num = read_fast_number(s, i);
      if (!num) return fail();
      // Past the first reserve a long array is counted and reserved whole:
      // doubling would copy every element and hold up to twice as many.
      if (keep_all && !counted && out.size() == out.capacity() && out.size() >= kTextArrayReserveCap) {
        counted = true;
        out.reserve(out.size() + count_array_elements(s, i, unclosed));
      }
      if (keeping()) out.push_back(TextArrayElement::make_adjustment(num->first));
      i = num->second;
    } else if (c == '(' || c == '<') {
      auto str = c == '(' ? read_literal_string_fast(s, i, unclosed) : read_hex_string_fast(s, i, unclosed);
      if (!str) return fail();
      if (keep_all && !counted && out.size() == out.capacity() && out.size() >= kTextArrayReserveCap) {
        counted = true;
        out.reserve(out.size() + count_array_elements(s, i, unclosed));
      }
      if (keeping()) {
        text_bytes += str->bytes.size();
        out.push_back(TextArrayElement::make_text(std::move(str->bytes)));
      }
      i = str->end;
    } else {
      ++i;  // names, keywords and closing brackets count for nothing here
    }
  }
  return fail();
}

struct Slots {
  std::array<FastOperand, kFastSlots> v;
  std::size_t count = 0;

  void store(FastOperand o) {
    if (count < kFastSlots) v[count++] = std::move(o);
  }
  float number(std::size_t k, float def) const {
    const float* f = k < count ? std::get_if<float>(&v[k]) : nullptr;
    return f ? *f : def;
  }
  std::uint8_t clamped_byte(std::size_t k) const {
    const float* f = k < count ? std::get_if<float>(&v[k]) : nullptr;
    return f ? saturating_cast<std::uint8_t>(*f) : std::uint8_t{0};
  }
  std::string take_bytes(std::size_t k) {
    std::string* b = k < count ? std::get_if<std::string>(&v[k]) : nullptr;
    return b ? std::move(*b) : std::string();
  }
  std::string name(std::size_t k, std::string_view def) const {
    const FastName* n = k < count ? std::get_if<FastName>(&v[k]) : nullptr;
    return n ? n->text : std::string(def);
  }
  std::optional<std::string> last_name() const {
    if (count == 0) return std::nullopt;
    const FastName* n = std::get_if<FastName>(&v[count - 1]);
    return n ? std::optional<std::string>(n->text) : std::nullopt;
  }
  std::vector<float> numbers() const {
    std::vector<float> out;
    for (std::size_t k = 0; k < count; ++k)
      if (const float* f = std::get_if<float>(&v[k])) out.push_back(*f);
    return out;
  }
  Matrix matrix() const {
    return Matrix{number(0, 1), number(1, 0), number(2, 0), number(3, 1), number(4, 0), number(5, 0)};
  }
};

std::optional<Operator> build_fast(std::string_view t, Slots& sl) {
  if (t == "BT") return op::BeginText{};
  if (t == "ET") return op::EndText{};
  if (t == "Td") return op::MoveText{sl.number(0, 0), sl.number(1, 0)};
  if (t == "TD") return op::MoveTextSetLeading{sl.number(0, 0), sl.number(1, 0)};
  if (t == "Tm") return op::SetTextMatrix{sl.matrix()};
  if (t == "cm") return op::ConcatMatrix{sl.matrix()};
  if (t == "T*") return op::NextLine{};
  if (t == "Tj") return op::ShowText{sl.take_bytes(0)};
  if (t == "'") return op::NextLineShowText{sl.take_bytes(0)};
  if (t == "\"") return op::NextLineShowTextSpaced{sl.number(0, 0), sl.number(1, 0), sl.take_bytes(2)};
  if (t == "TJ") {
    auto* a = sl.count > 0 ? std::get_if<std::vector<TextArrayElement>>(&sl.v[0]) : nullptr;
    return op::ShowTextArray{a ? std::move(*a) : std::vector<TextArrayElement>{}};
  }
  if (t == "Tc") return op::SetCharSpacing{sl.number(0, 0)};
  if (t == "Tw") return op::SetWordSpacing{sl.number(0, 0)};
  if (t == "TL") return op::SetLeading{sl.number(0, 0)};
  if (t == "Ts") return op::SetTextRise{sl.number(0, 0)};
  if (t == "Tz") return op::SetHorizontalScaling{sl.number(0, 100)};
  if (t == "Tr") return op::SetRenderMode{sl.clamped_byte(0)};
  if (t == "Tf") return op::SetFont{sl.name(0, ""), sl.number(1, 12)};
  if (t == "q") return op::SaveState{};
  if (t == "Q") return op::RestoreState{};
  if (t == "g") return op::SetFillGray{sl.number(0, 0)};
  if (t == "G") return op::SetStrokeGray{sl.number(0, 0)};
  if (t == "rg") return op::SetFillRgb{sl.number(0, 0), sl.number(1, 0), sl.number(2, 0)};
  if (t == "RG") return op::SetStrokeRgb{sl.number(0, 0), sl.number(1, 0), sl.number(2, 0)};
  if (t == "k") return op::SetFillCmyk{sl.number(0, 0), sl.number(1, 0), sl.number(2, 0), sl.number(3, 0)};
  if (t == "K") return op::SetStrokeCmyk{sl.number(0, 0), sl.number(1, 0), sl.number(2, 0), sl.number(3, 0)};
  if (t == "cs") return op::SetFillColorSpace{sl.name(0, "DeviceGray")};
  if (t == "CS") return op::SetStrokeColorSpace{sl.name(0, "DeviceGray")};
  if (t == "sc") return op::SetFillColor{sl.numbers()};
  if (t == "SC") return op::SetStrokeColor{sl.numbers()};
  if (t == "scn") return op::SetFillColorN{sl.numbers(), sl.last_name()};
  if (t == "SCN") return op::SetStrokeColorN{sl.numbers(), sl.last_name()};
  if (t == "Do") return op::PaintXObject{sl.last_name().value_or(std::string())};
  if (t == "gs") return op::SetGraphicsStateParams{sl.name(0, "")};
  if (t == "w") return op::SetLineWidth{sl.number(0, 1)};
  if (t == "i") return op::SetFlatness{sl.number(0, 0)};
  if (t == "J") return op::SetLineCap{sl.clamped_byte(0)};
  if (t == "j") return op::SetLineJoin{sl.clamped_byte(0)};
  return std::nullopt;
}

}  // namespace

std::optional<ParsedOperation> parse_text_object_operation(std::string_view s, UnclosedStrings* unclosed,
                                                           std::uint64_t kept_text_bytes) {
  Slots sl;
  std::size_t i = 0;
  const std::size_t n = s.size();
  for (;;) {
    while (i < n && content::is_lexer_space(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= n) break;
    const char c = s[i];
    if (starts_number(c) || ((c == '+' || c == '-') && i + 1 < n && starts_number(s[i + 1]))) {
      const auto num = read_fast_number(s, i);
      if (!num) break;
      sl.store(num->first);
      i = num->second;
    } else if (c == '(' || (c == '<' && !(i + 1 < n && s[i + 1] == '<'))) {
      auto str = c == '(' ? read_literal_string_fast(s, i, unclosed) : read_hex_string_fast(s, i, unclosed);
      if (!str) break;
      sl.store(std::move(str->bytes));
      i = str->end;
    } else if (c == '/') {
      const std::size_t e = content::skip_name(s, i);
      sl.store(FastName{lossy_utf8(s.substr(i + 1, e - i - 1))});
      i = e;
    } else if (c == '[') {
      auto arr = read_fast_array(s, i, unclosed, kept_text_bytes);
      if (!arr) break;
      sl.store(std::move(arr->first));
      i = arr->second;
    } else if (content::starts_operator(static_cast<unsigned char>(c))) {
      const std::size_t len = content::operator_token_length(s.substr(i));
      const std::string_view token = s.substr(i, len);
      i += len;
      if (token == "true" || token == "false" || token == "null") continue;
      auto built = build_fast(token, sl);
      if (!built) break;
      return ParsedOperation{s.substr(i), std::move(*built)};
    } else {
      break;  // dictionaries, a lone sign, stray bytes
    }
  }
  return parse_operation(s, unclosed);
}

}  // namespace vostrel::pdf
