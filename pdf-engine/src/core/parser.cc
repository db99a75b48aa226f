/*
 * Turns PDF bytes into tokens and then into object values by recursive descent. read_token cuts
 * one lexeme off the front of a view and hands back the bytes after it; value_from_token makes an
 * object of it, calling parse_array or parse_dictionary for containers, which come back to it for
 * their contents. Position travels in the returned rest, so there is no shared cursor, while the
 * context carries helpers for damage reports, unclosed strings, stream lengths and endstream
 * lookup. A dictionary followed by the stream keyword goes through parse_stream_body. Malformed
 * input yields a ParseFailure value unless one of the recovery steps accepts it.
 */
#include "pdf_engine/parser.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <optional>
#include <unordered_map>

#include "pdf_engine/narrow.h"
#include "pdf_engine/byte_text.h"
#include "pdf_engine/log.h"
#include "pdf_engine/sync.h"

namespace vostrel::pdf {

const char* parse_kind_name(ParseKind kind) {
  // Indexed by the enumerator's numeric value, so the strings must keep the order of ParseKind,
  // and a new kind needs its string at the matching position.
  static const char* const kNames[] = {"Tag", "Alt", "Digit", "Eof", "Char", "TakeWhile1", "TooLarge"};
  return kNames[static_cast<int>(kind)];
}

namespace {
std::string error_block(const ParseFailure& f) {
  return "Error { input: " + debug_byte_list(f.rest, kMaxRenderedFailureBytes) + ", code: " +
         parse_kind_name(f.kind) + " }";
}
}  // namespace

std::string parse_failure_text(const ParseFailure& f) {
  return std::string(f.level == ParseLevel::kError ? "Parsing Error: " : "Parsing Failure: ") + error_block(f);
}

// Wraps the same block as parse_failure_text in the level's name: a kTag error reads `Error(Error
// { input: ..., code: Tag })`.
std::string parse_failure_debug(const ParseFailure& f) {
  return std::string(f.level == ParseLevel::kError ? "Error(" : "Failure(") + error_block(f) + ")";
}

// Bytes that end a name in read_token. A comma and '#' are not among them, so `/Arial,Unicode` is
// one name and #xx escapes stay inside the raw name for decode_name.
bool is_name_delimiter(unsigned char c) {
  switch (c) {
    case 0: case 9: case 10: case 12: case 13: case 32:
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
      return true;
    default:
      return false;
  }
}

namespace {

ParseFailure fail(std::string_view rest, ParseKind kind, ParseLevel level = ParseLevel::kError) {
  return ParseFailure{level, rest, kind};
}

bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Takes a code point rather than a char so that decode_name can test non-ASCII characters without
// truncating them; -1 means not a hex digit.
int hex_val(std::uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Name bytes to text. Bytes that are not UTF-8 map one-to-one onto
// U+0000..U+00FF so that distinct names stay distinct; then #xx escapes.
std::string decode_name(std::string_view raw) {
  // Pure ASCII without '#' decodes to itself, so such names skip the conversions below.
  bool plain = true;
  for (char c : raw) plain &= static_cast<unsigned char>(c) < 0x80 && c != '#';
  if (plain) return std::string(raw);
  std::string textual;
  if (is_valid_utf8(raw)) {
    textual.assign(raw);
  } else {
    // Each byte becomes the code point of the same value: a lone byte 0xE9 turns into U+00E9,
    // which takes two bytes in the result.
    for (char ch : raw) text::append_utf8(textual, static_cast<unsigned char>(ch));
  }
  if (textual.find('#') == std::string::npos) return textual;
  // Code points, then escapes over them.
  std::vector<std::uint32_t> cps;
  // From here on `textual` is valid UTF-8. Escapes are matched over code points because the two
  // characters after '#' may be multi-byte, and a broken escape has to copy them whole.
  for (std::size_t i = 0; i < textual.size();) {
    const text::Utf8Step st = text::utf8_step(textual, i);
    cps.push_back(static_cast<std::uint32_t>(st.cp));
    i += st.len;
  }
  std::string out;
  for (std::size_t i = 0; i < cps.size();) {
    const std::uint32_t c = cps[i];
    if (c != '#') {
      text::append_utf8(out, c);
      ++i;
      continue;
    }
    // A '#' with fewer than two characters after it is kept as written, here and in the next case:
    // `A#` and `A#4` come out unchanged.
    if (i + 1 >= cps.size()) {
      out.push_back('#');
      ++i;
      continue;
    }
    if (i + 2 >= cps.size()) {
      out.push_back('#');
      text::append_utf8(out, cps[i + 1]);
      i += 2;
      continue;
    }
    const std::uint32_t c1 = cps[i + 1];
    const std::uint32_t c2 = cps[i + 2];
    int v = -1;
    if (hex_val(c1) >= 0 && hex_val(c2) >= 0) {
      // `A#42` gives 4 * 16 + 2 = 66, so the name is `AB`.
      v = hex_val(c1) * 16 + hex_val(c2);
    } else if (c1 == '+' && hex_val(c2) >= 0) {
      // A plus sign in the first place counts as no digit: `#+5` gives the value 5.
      v = hex_val(c2);
    }
    if (v >= 0) {
      // The value is appended as a code point, not as a raw byte, so `#E9` adds the two UTF-8
      // bytes of U+00E9 and the result stays valid UTF-8.
      text::append_utf8(out, static_cast<std::uint32_t>(v));
    } else {
      out.push_back('#');
      text::append_utf8(out, c1);
      text::append_utf8(out, c2);
    }
    // All three characters are used up even when the escape is broken, so a '#' among the last two
    // does not start an escape of its own: `##41` yields `##4`, then `1`.
    i += 3;
  }
  return out;
}

// A fixed "C" locale keeps '.' as the decimal point for strtod_l whatever locale the process has
// set. It is created on first use and kept for the life of the process.
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// The largest 32-bit float, which replaces an infinite real.
constexpr double kMaxRealMagnitude = 3.4028234663852886e38;

// Slow path for reals, reached when read_token cannot use the written text directly or its
// conversion failed. `t` needs a digit on both sides of the point.
double parse_real_text(const std::string& t, bool int_part_nonzero, bool negative) {
  double v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow with the same error and leaves `v` untouched, so
    // the integer part decides. The text has no exponent: a nonzero integer part can only be too
    // large, and a zero one only too small.
    if (int_part_nonzero) return negative ? -kMaxRealMagnitude : kMaxRealMagnitude;
    // Underflow: strtod rounds to the nearest subnormal (or zero).
    v = strtod_l(t.c_str(), nullptr, c_locale());
  }
  if (v == HUGE_VAL || v == -HUGE_VAL) return v < 0 ? -kMaxRealMagnitude : kMaxRealMagnitude;
  return v;
}

// Characters accepted in a word without a slash when parse_dictionary recovers from damage. It is
// an allow list, so a word ends at a comma, a bracket or a non-ASCII byte.
bool is_bare_word_char(unsigned char c) {
  if (is_ascii_letter(c) || text::is_ascii_digit(c)) return true;
  switch (c) {
    case '!': case '*': case '+': case '-': case '.': case '@': case '^': case '_': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string token_name_text(const Token& name) { return decode_name(name.raw); }

// Loops because whitespace and comments may alternate. A comment stops before its CR or LF, which
// is left for the whitespace loop of the next round, and a comment without a line end runs to the
// end of the input.
std::string_view skip_ws_and_comments(std::string_view in) {
  std::size_t i = 0;
  for (;;) {
    while (i < in.size() && text::is_pdf_ws(static_cast<unsigned char>(in[i]))) ++i;
    if (i < in.size() && in[i] == '%') {
      while (i < in.size() && in[i] != '\r' && in[i] != '\n') ++i;
      continue;
    }
    break;
  }
  return in.substr(i);
}

ParseResult<Token> read_token(std::string_view in) { return read_token(in, nullptr); }

// Tries the token forms in a fixed order and returns the first that fits, with the bytes after it
// as the rest. `<<` has to be tested before hexadecimal strings, which also open with '<'. With
// `unclosed` set, searches for missing string ends go through that helper; null means plain
// scanning.
ParseResult<Token> read_token(std::string_view in, UnclosedStrings* unclosed) {
  const std::string_view s = skip_ws_and_comments(in);
  Token tok;
  // 1. Keywords, dispatched on the first byte (the lexer's hot path).
  if (!s.empty()) {
    // Compares a prefix only and does not look at the byte after it, so `null5` reads as null
    // followed by 5. The kind is set only on a match, so a miss leaves the token untouched for the
    // later steps.
    auto kw = [&](std::string_view text, TokenKind kind) -> bool {
      if (s.size() < text.size() || std::memcmp(s.data(), text.data(), text.size()) != 0) return false;
      tok.kind = kind;
      return true;
    };
    std::size_t len = 0;
    switch (s[0]) {
      case 'f': if (kw("false", TokenKind::kFalse)) len = 5; break;
      case 't': if (kw("true", TokenKind::kTrue)) len = 4; break;
      case 'n': if (kw("null", TokenKind::kNull)) len = 4; break;
      case 'o': if (kw("obj", TokenKind::kObjKeyword)) len = 3; break;
      case 'e':
        if (kw("endobj", TokenKind::kEndobjKeyword)) len = 6;
        else if (kw("endstream", TokenKind::kEndstreamKeyword)) len = 9;
        break;
      case 's': if (kw("stream", TokenKind::kStreamKeyword)) len = 6; break;
      case '<': if (kw("<<", TokenKind::kDictStart)) len = 2; break;
      case '>': if (kw(">>", TokenKind::kDictEnd)) len = 2; break;
      case '[': tok.kind = TokenKind::kArrayStart; len = 1; break;
      case ']': tok.kind = TokenKind::kArrayEnd; len = 1; break;
      case 'R':
        // The letter check keeps a word such as `RG` from being read as the reference keyword; a
        // digit or delimiter after R is accepted.
        if (s.size() == 1 || !is_ascii_letter(static_cast<unsigned char>(s[1]))) {
          tok.kind = TokenKind::kRKeyword;
          len = 1;
        }
        break;
      default: break;
    }
    if (len > 0) return Parsed<Token>{s.substr(len), std::move(tok)};
  }
  // 2. Name.
  if (!s.empty() && s[0] == '/') {
    std::size_t e = 1;
    while (e < s.size() && !is_name_delimiter(static_cast<unsigned char>(s[e]))) ++e;
    tok.kind = TokenKind::kName;
    // The slash is left out and escapes stay undecoded; a slash followed directly by a delimiter
    // gives an empty name.
    tok.raw = s.substr(1, e - 1);
    return Parsed<Token>{s.substr(e), std::move(tok)};
  }
  // 3. Number.
  {
    std::size_t i = 0;
    bool neg = false, sign = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      sign = true;
      neg = s[i] == '-';
      ++i;
    }
    const std::size_t d1s = i;
    while (i < s.size() && text::is_ascii_digit(static_cast<unsigned char>(s[i]))) ++i;
    const std::string_view d1 = s.substr(d1s, i - d1s);
    // The point alone makes the token a real, with digits optional on both sides. A second point
    // ends it, so `1.2.3` reads as 1.2 and then .3.
    if (i < s.size() && s[i] == '.') {
      ++i;
      const std::size_t d2s = i;
      while (i < s.size() && text::is_ascii_digit(static_cast<unsigned char>(s[i]))) ++i;
      const std::string_view d2 = s.substr(d2s, i - d2s);
      bool nonzero = false;
      for (char c : d1) nonzero |= c != '0';
      tok.kind = TokenKind::kReal;
      if (!d1.empty() || !d2.empty()) {
        // Fast path: "-d1.d2" as written is already a decimal text.
        const char* begin = neg ? s.data() : s.data() + d1s;
        double v = 0;
        const auto r = std::from_chars(begin, s.data() + i, v);
        if (r.ec == std::errc() && r.ptr == s.data() + i) {
          tok.real = v;
          return Parsed<Token>{s.substr(i), std::move(tok)};
        }
      }
      std::string t;
      t.reserve(d1.size() + d2.size() + 3);
      if (neg) t.push_back('-');
      // Fills the missing sides with zeros: a lone `.` becomes `0.0`, and `-.` becomes `-0.0`.
      t.append(d1.empty() ? std::string_view("0") : d1);
      t.push_back('.');
      t.append(d2.empty() ? std::string_view("0") : d2);
      tok.real = parse_real_text(t, nonzero, neg);
      return Parsed<Token>{s.substr(i), std::move(tok)};
    }
    if (!d1.empty()) {
      std::uint64_t v = 0;
      bool overflow = false;
      for (char c : d1) {
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Below this bound v * 10 + 9 cannot pass INT64_MAX; the exact check
        // runs only near the limit.
        if (v >= 922337203685477580ULL && v > (static_cast<std::uint64_t>(INT64_MAX) - d) / 10) {
          overflow = true;
          break;
        }
        v = v * 10 + d;
      }
      if (!overflow) {
        tok.kind = TokenKind::kInteger;
        // The magnitude is at most INT64_MAX here, so negating it cannot overflow.
        tok.integer = neg ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
        return Parsed<Token>{s.substr(i), std::move(tok)};
      }
      // Digit failure: the string readers are tried next.
    } else if (sign) {
      // A sign without digits or a point reads as zero and uses up just that sign: `--5` gives 0
      // and then -5. generation_then_r has to keep to the same rule.
      tok.kind = TokenKind::kInteger;
      tok.integer = 0;
      return Parsed<Token>{s.substr(1), std::move(tok)};
    }
  }
  // 4. Literal string.
  if (!s.empty() && s[0] == '(' && !(unclosed != nullptr && unclosed->known_unclosed(s))) {
    // Counts nested parentheses so that `(a(b)c)` is one string with the raw text `a(b)c`. Escapes
    // are only stepped over here; resolve_literal_string decodes them later.
    int depth = 1;
    std::size_t i = 1;
    while (i < s.size()) {
      const char c = s[i];
      // An escaped byte must not reach the depth count, or `\)` would close the string. After a
      // digit up to two more digits are passed, matching the longest octal escape.
      if (c == '\\') {
        ++i;
        if (i < s.size() && text::is_ascii_digit(static_cast<unsigned char>(s[i]))) {
          ++i;
          for (int k = 0; k < 2 && i < s.size() && text::is_ascii_digit(static_cast<unsigned char>(s[i])); ++k) ++i;
        } else if (i < s.size()) {
          ++i;
        }
        continue;
      }
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) {
          tok.kind = TokenKind::kLiteralString;
          tok.raw = s.substr(1, i - 1);
          return Parsed<Token>{s.substr(i + 1), std::move(tok)};
        }
      }
      ++i;
    }
    // Reached only when the input ended before the depth returned to zero. Telling the helper lets
    // the known_unclosed test above skip this scan on a later call. The token itself then fails at
    // the end of the function.
    if (unclosed != nullptr) unclosed->learn(s);
  }
  // 5. Hexadecimal string; its failure is the token reader's failure.
  if (!s.empty() && s[0] == '<') {
    // The search starts at 1, past the opening bracket. Bytes up to '>' are taken as they are;
    // decode_hex_string sorts them out.
    const std::size_t close = unclosed != nullptr ? unclosed->find_angle(s, 1) : s.find('>', 1);
    if (close == std::string_view::npos) return fail(s.substr(1), ParseKind::kChar);
    tok.kind = TokenKind::kHexString;
    tok.raw = s.substr(1, close - 1);
    return Parsed<Token>{s.substr(close + 1), std::move(tok)};
  }
  // The failure points at the first byte after whitespace and comments, not at the start of `in`.
  // An integer that overflowed ends up here as well.
  return fail(s, ParseKind::kChar);
}

// Decodes the raw text between the outer parentheses. In the switch, `continue` goes to the next
// round of the loop, so each handled escape advances once for its second byte and once through the
// loop header.
std::string resolve_literal_string(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash as the last byte has nothing to escape and is kept.
    if (i + 1 >= raw.size()) {
      out.push_back('\\');
      break;
    }
    const char n = raw[i + 1];
    switch (n) {
      case 'n': out.push_back('\n'); ++i; continue;
      case 'r': out.push_back('\r'); ++i; continue;
      case 't': out.push_back('\t'); ++i; continue;
      case 'b': out.push_back('\b'); ++i; continue;
      case 'f': out.push_back('\f'); ++i; continue;
      case '(': case ')': case '\\': out.push_back(n); ++i; continue;
      // A backslash before a line end joins the lines: neither is output, and CR LF counts as one
      // line end.
      case '\n': ++i; continue;
      case '\r':
        ++i;
        if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        continue;
      default: break;
    }
    if (n >= '0' && n <= '7') {
      // Reads one to three octal digits and keeps the low eight bits: `\53` gives 5 * 8 + 3 = 43,
      // and `\777` gives 511, stored as 255. `i` is set to the last digit because the loop header
      // adds one.
      unsigned v = 0;
      std::size_t k = i + 1;
      for (int count = 0; count < 3 && k < raw.size() && raw[k] >= '0' && raw[k] <= '7'; ++count, ++k) {
        v = v * 8 + static_cast<unsigned>(raw[k] - '0');
      }
      out.push_back(static_cast<char>(v & 0xFF));
      i = k - 1;
      continue;
    }
    // Any other escaped byte stands for itself: the backslash is dropped.
  }
  return out;
}

// Whitespace is removed first, so that a pair of digits may be split across lines. A missing last
// digit counts as 0, as does a character that is no hex digit: `901FA` gives the bytes 90, 1F and
// A0.
std::string decode_hex_string(std::string_view raw) {
  std::string digits;
  digits.reserve(raw.size());
  for (char c : raw) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
    digits.push_back(c);
  }
  std::string out;
  out.reserve(digits.size() / 2 + 1);
  auto val = [](char c) {
    const int v = hex_val(static_cast<unsigned char>(c));
    return v < 0 ? 0 : v;
  };
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = val(digits[i]);
    const int lo = i + 1 < digits.size() ? val(digits[i + 1]) : 0;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

namespace {

// `at` points into the parsed input.
void stream_warning(const ParseContext& ctx, const char* at, std::string message) {
  // Logged before the issue check, so the warning appears even without a collector, and before
  // `message` is moved into the record below.
  NURVI_PDF_LOG(LogLevel::kWarn, target::kParser, message);
  if (!ctx.issues) return;
  Damage d;
  // The offset is set only if `at` lies within the origin buffer, its end included; otherwise the
  // damage is recorded without one.
  if (at >= ctx.origin.data() && at <= ctx.origin.data() + ctx.origin.size())
    d.offset = static_cast<std::uint64_t>(at - ctx.origin.data());
  d.detail = std::move(message);
  ctx.issues->record(std::move(d));
}

// Declared ahead because values, arrays and dictionaries call each other. `depth` is the nesting
// level of the value being read: parse_object starts at 0 and containers pass depth + 1, which
// bounds the recursion at kMaxParseDepth.
ParseResult<PdfObject> parse_value(std::string_view in, const ParseContext& ctx, std::uint64_t depth);
ParseResult<PdfObject> parse_dictionary(std::string_view after_open, const ParseContext& ctx, std::uint64_t depth);
ParseResult<PdfObject> value_from_token(Parsed<Token>& pt, const ParseContext& ctx, std::uint64_t depth);

ParseResult<PdfObject> parse_array(std::string_view after_open, const ParseContext& ctx, std::uint64_t depth) {
  // Reported as kFailure rather than kError, so that parse_dictionary passes it up instead of
  // trying its recovery on it.
  if (depth > kMaxParseDepth - 1) return fail(after_open, ParseKind::kTooLarge, ParseLevel::kFailure);
  PdfArray::Items items;
  items.reserve(4);
  std::string_view cur = after_open;
  for (;;) {
    auto t = read_token(cur, ctx.unclosed_strings);
    if (const auto* f = parse_failed(t)) {
      // Input that ends right after an element, or right after the opening bracket, closes the
      // array with what has been read so far.
      if (cur.empty()) return Parsed<PdfObject>{cur, PdfObject::array(PdfArray(std::move(items)))};
      return *f;
    }
    auto& pt = std::get<0>(t);
    if (pt.value.kind == TokenKind::kArrayEnd) {
      return Parsed<PdfObject>{pt.rest, PdfObject::array(PdfArray(std::move(items)))};
    }
    // The token read ahead starts the element; parsing it again from the
    // same position would give the same value.
    auto e = value_from_token(std::get<0>(t), ctx, depth + 1);
    if (auto* f = parse_failed(e)) return *f;
    auto& pe = std::get<0>(e);
    items.push_back(std::move(pe.value));
    cur = pe.rest;
  }
}

// Inserts with replace-on-duplicate; large dictionaries use a hash index so
// a hostile dictionary with many keys stays linear.
class DictBuilder {
 public:
  // Most dictionaries hold a handful of entries; growing from zero costs
  // several reallocations each.
  DictBuilder() { entries_.reserve(4); }
  void insert(std::string key, PdfObject value) {
    if (entries_.size() < kLinearLimit) {
      for (auto& e : entries_) {
        if (e.first == key) {
          e.second = std::move(value);
          return;
        }
      }
      entries_.emplace_back(std::move(key), std::move(value));
      return;
    }
    // Built once, when a key arrives with 16 entries already stored, and kept in step by each
    // later insert. It holds positions in `entries_`, which stay valid because entries are only
    // appended or overwritten.
    if (index_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    }
    auto it = index_.find(key);
    if (it != index_.end()) {
      entries_[it->second].second = std::move(value);
      return;
    }
    // The position is taken before the append, so it equals the index the new entry is about to
    // get; the key is copied here because the next line moves it.
    index_.emplace(key, entries_.size());
    entries_.emplace_back(std::move(key), std::move(value));
  }
  // Moves the entries out, so it is the last call on a builder.
  PdfDictionary finish() { return PdfDictionary(std::move(entries_)); }

 private:
  static constexpr std::size_t kLinearLimit = 16;
  PdfDictionary::Entries entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Reads key and value pairs until `>>`, then looks one token further for the stream keyword. Input
// that ends where a key is due closes the dictionary, as in parse_array.
ParseResult<PdfObject> parse_dictionary(std::string_view after_open, const ParseContext& ctx, std::uint64_t depth) {
  if (depth >= kMaxParseDepth) return fail(after_open, ParseKind::kTooLarge, ParseLevel::kFailure);
  DictBuilder b;
  std::string_view cur = after_open;
  bool after_name_value = false;
  for (;;) {
    auto kt = read_token(cur, ctx.unclosed_strings);
    if (const auto* f = parse_failed(kt)) {
      if (cur.empty()) return Parsed<PdfObject>{cur, PdfObject::dictionary(b.finish())};
      // Bare words right after a name value, where a key belongs, are the
      // tail of a name written with a space (/BaseFont /Arial,Unicode MS):
      // passed over, so that the whole object, often a font, is not lost.
      if (!after_name_value) return *f;
      const std::string_view w = skip_ws_and_comments(cur);
      std::size_t n = 0;
      while (n < w.size() && is_bare_word_char(static_cast<unsigned char>(w[n]))) ++n;
      if (n == 0) return *f;
      // The flag stays set across this `continue`, so several stray words in a row are passed
      // over: after `/Times`, both `New` and `Roman` are dropped. The next readable token clears
      // it.
      cur = w.substr(n);
      continue;
    }
    after_name_value = false;
    auto& pk = std::get<0>(kt);
    if (pk.value.kind == TokenKind::kDictEnd) {
      PdfDictionary dict = b.finish();
      const std::string_view after = pk.rest;
      auto st = read_token(after, ctx.unclosed_strings);
      if (const auto* ps = parsed_ok(st); ps && ps->value.kind == TokenKind::kStreamKeyword) {
        // The body is read before `dict` is moved into the stream object, because it needs the
        // Length entry.
        auto body = parse_stream_body(ps->rest, dict, ctx);
        if (const auto* f = parse_failed(body)) return *f;
        auto& pb = std::get<0>(body);
        return Parsed<PdfObject>{pb.rest, PdfObject::stream(std::move(dict), SharedBytes(std::move(pb.value)))};
      }
      // The rest is the position before the look-ahead, so a token that is not the stream keyword
      // is left for the caller.
      return Parsed<PdfObject>{after, PdfObject::dictionary(std::move(dict))};
    }
    if (pk.value.kind != TokenKind::kName) return fail(cur, ParseKind::kTag);
    std::string key = decode_name(pk.value.raw);
    const std::string_view value_pos = pk.rest;
    auto v = parse_value(value_pos, ctx, depth + 1);
    if (auto* pv = std::get_if<0>(&v)) {
      // Has to be read before the value is moved into the builder on the next line.
      after_name_value = pv->value.as_name() != nullptr;
      b.insert(std::move(key), std::move(pv->value));
      cur = pv->rest;
      continue;
    }
    // A limit that was hit is not a malformed value: it keeps its own name
    // instead of turning into the recovery's Alt.
    if (std::get<1>(v).level == ParseLevel::kFailure) return std::get<1>(v);
    // Recovery: a bare word (or name) stands for a name value.
    auto rt = read_token(value_pos);
    if (auto* pr = std::get_if<0>(&rt)) {
      // The text starts with a readable token that is not a name, for example an array whose
      // contents are broken. Treating it as a bare word would hide that, so the dictionary fails.
      if (pr->value.kind != TokenKind::kName) return fail(value_pos, ParseKind::kAlt);
      b.insert(std::move(key), PdfObject::name(decode_name(pr->value.raw)));
      cur = pr->rest;
      continue;
    }
    const std::string_view w = skip_ws_and_comments(value_pos);
    std::size_t n = 0;
    while (n < w.size() && is_bare_word_char(static_cast<unsigned char>(w[n]))) ++n;
    if (n == 0) return fail(w, ParseKind::kTakeWhile1);
    // `/Type Page` is stored as if it were `/Type /Page`. The word is taken as written, since '#'
    // is not a bare word character and no escape can occur in it.
    b.insert(std::move(key), PdfObject::name(std::string(w.substr(0, n))));
    cur = w.substr(n);
  }
}

// The `G R` look-ahead after an integer, without building tokens. Matches
// read_token exactly: an Integer token (optional sign, digits, no point,
// in range; a lone sign reads as 0), then an R not followed by a letter.
std::optional<std::pair<std::int64_t, std::string_view>> generation_then_r(std::string_view in) {
  std::string_view s = skip_ws_and_comments(in);
  std::size_t i = 0;
  bool neg = false, sign = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    sign = true;
    neg = s[i] == '-';
    ++i;
  }
  const std::size_t ds = i;
  std::uint64_t v = 0;
  while (i < s.size() && text::is_ascii_digit(static_cast<unsigned char>(s[i]))) {
    const std::uint64_t d = static_cast<std::uint64_t>(s[i] - '0');
    if (v >= 922337203685477580ULL && v > (static_cast<std::uint64_t>(INT64_MAX) - d) / 10) return std::nullopt;
    v = v * 10 + d;
    ++i;
  }
  if (i < s.size() && s[i] == '.') return std::nullopt;
  if (i == ds) {
    if (!sign) return std::nullopt;
    // A lone sign gives generation 0, and only that one byte is used up.
    i = 1;
    v = 0;
  }
  std::string_view r = skip_ws_and_comments(s.substr(i));
  if (r.empty() || r[0] != 'R' || (r.size() > 1 && is_ascii_letter(static_cast<unsigned char>(r[1]))))
    return std::nullopt;
  const std::int64_t g = neg ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  return std::make_pair(g, r.substr(1));
}

}  // namespace

namespace {
// Builds the object for a token already read; `pt.rest` is where parsing goes on. Containers get
// the same `depth`, as the token that opens them is the value at that level.
ParseResult<PdfObject> value_from_token(Parsed<Token>& pt, const ParseContext& ctx, std::uint64_t depth) {
  switch (pt.value.kind) {
    case TokenKind::kInteger: {
      const std::int64_t n = pt.value.integer;
      // An integer needs this look-ahead because `12 0 R` starts like a plain number. If no
      // generation and R follow, nothing beyond the integer is used up, so `12 0` gives 12 and
      // leaves 0 for the next read.
      if (auto gr = generation_then_r(pt.rest)) {
        // The low 32 and 16 bits, unchecked as the reference syntax is read
        // everywhere: -1 names object 4294967295, generation 65537 is 1.
        const ObjectRef r{low_bits<std::uint32_t>(n), low_bits<std::uint16_t>(gr->first)};
        return Parsed<PdfObject>{gr->second, PdfObject::reference(r)};
      }
      return Parsed<PdfObject>{pt.rest, PdfObject::integer(n)};
    }
    case TokenKind::kReal: return Parsed<PdfObject>{pt.rest, PdfObject::real(pt.value.real)};
    case TokenKind::kTrue: return Parsed<PdfObject>{pt.rest, PdfObject::boolean(true)};
    case TokenKind::kFalse: return Parsed<PdfObject>{pt.rest, PdfObject::boolean(false)};
    case TokenKind::kNull: return Parsed<PdfObject>{pt.rest, PdfObject::null()};
    case TokenKind::kName: return Parsed<PdfObject>{pt.rest, PdfObject::name(decode_name(pt.value.raw))};
    case TokenKind::kLiteralString:
      return Parsed<PdfObject>{pt.rest, PdfObject::string(resolve_literal_string(pt.value.raw))};
    case TokenKind::kHexString:
      return Parsed<PdfObject>{pt.rest, PdfObject::string(decode_hex_string(pt.value.raw))};
    case TokenKind::kArrayStart: return parse_array(pt.rest, ctx, depth);
    case TokenKind::kDictStart: return parse_dictionary(pt.rest, ctx, depth);
    // Closing brackets and keywords such as endobj or R cannot start a value.
    default: return fail(pt.rest, ParseKind::kTag);
  }
}

ParseResult<PdfObject> parse_value(std::string_view in, const ParseContext& ctx, std::uint64_t depth) {
  auto t = read_token(in, ctx.unclosed_strings);
  if (const auto* f = parse_failed(t)) return *f;
  return value_from_token(std::get<0>(t), ctx, depth);
}
}  // namespace

ParseResult<PdfObject> parse_object(std::string_view in, const ParseContext& context) {
  return parse_value(in, context, 0);
}

// Expects `in` to start right after the stream keyword and returns the undecoded data plus the
// bytes after the end keyword. It trusts Length only if an end keyword follows at that point;
// otherwise it searches for endstream, and uses an unconfirmed Length last.
ParseResult<std::string> parse_stream_body(std::string_view in, const PdfDictionary& dict,
                                           const ParseContext& context) {
  std::string_view body = in;
  if (body.size() >= 2 && body[0] == '\r' && body[1] == '\n') {
    body.remove_prefix(2);
  } else if (!body.empty() && body[0] == '\n') {
    body.remove_prefix(1);
  } else if (!body.empty() && body[0] == '\r') {
    stream_warning(
        context, in.data(),
        "SPEC VIOLATION: Stream keyword followed by CR alone (should be CRLF or LF). Accepting in lenient mode "
        "for compatibility. PDF Spec: ISO 32000-1:2008, Section 7.3.8.1");
    body.remove_prefix(1);
  } else {
    stream_warning(
        context, in.data(),
        "SPEC VIOLATION: No newline after stream keyword (should be CRLF or LF). PDF Spec: ISO 32000-1:2008, "
        "Section 7.3.8.1");
  }
  // A declared length inside the body whose end keyword is damaged or
  // missing: kept when no "endstream" follows at all, as the best guess left.
  std::optional<Parsed<std::string>> declared;
  if (!dict.empty()) {
    const PdfObject* len = dict.get("Length");
    std::optional<std::int64_t> length;
    if (len && len->as_integer()) {
      length = *len->as_integer();
    } else if (len && len->as_reference() && context.length_resolver) {
      // A Length given as a reference can be used only with a resolver; without one the length
      // stays unknown and the scan decides, with no warning.
      length = context.length_resolver->length(*len->as_reference());
    }
    if (length) {
      const std::int64_t L = *length;
      // A negative length wraps to a huge unsigned value, so the size check below rejects it along
      // with lengths past the end.
      const std::uint64_t ul = static_cast<std::uint64_t>(L);
      if (ul <= body.size()) {
        std::string_view after = body.substr(ul);
        std::size_t k = 0;
        while (k < after.size() && (after[k] == '\t' || after[k] == '\n' || after[k] == '\f' ||
                                    after[k] == '\r' || after[k] == ' '))
          ++k;
        // Only "endstream" confirms the length: a wrong one often ends
        // inside the data, just before some other readable token. "endobj"
        // there means only the end keyword is missing; a scan would run on
        // into the next stream object's data.
        auto t = read_token(after.substr(k));
        if (const auto* pt = parsed_ok(t); pt && (pt->value.kind == TokenKind::kEndstreamKeyword ||
                                                  pt->value.kind == TokenKind::kEndobjKeyword)) {
          return Parsed<std::string>{pt->rest, std::string(body.substr(0, ul))};
        }
        declared = Parsed<std::string>{after.substr(k), std::string(body.substr(0, ul))};
      }
      stream_warning(context, body.data(),
                     "Stream /Length " + std::to_string(L) + " is incorrect, falling back to endstream scan");
    }
  }
  const EndstreamFinder* finder = context.endstream_finder;
  // The finder is used only if it covers this body; otherwise the bytes are searched directly.
  const std::size_t p = finder && finder->covers(body) ? finder->find(body) : text::find(body, "endstream");
  if (p == std::string_view::npos) {
    if (declared) return std::move(*declared);
    return fail(body, ParseKind::kEof);
  }
  // Drops one line end before the keyword, which is not counted as data: for `abc`, CR LF,
  // `endstream`, p is 5 and the data ends at 3. An earlier line end stays in the data.
  std::size_t end = p;
  if (end >= 2 && body[end - 2] == '\r' && body[end - 1] == '\n') {
    end -= 2;
  } else if (end >= 1 && (body[end - 1] == '\n' || body[end - 1] == '\r')) {
    end -= 1;
  }
  // 9 is the length of "endstream".
  return Parsed<std::string>{body.substr(p + 9), std::string(body.substr(0, end))};
}

// Returns the digits as text, sign included, without converting them, so there is no range limit.
// Unlike read_token it skips no leading whitespace and rejects a lone sign.
std::optional<Parsed<std::string_view>> read_signed_integer_text(std::string_view in) {
  std::size_t i = 0;
  if (i < in.size() && (in[i] == '+' || in[i] == '-')) ++i;
  const std::size_t ds = i;
  while (i < in.size() && text::is_ascii_digit(static_cast<unsigned char>(in[i]))) ++i;
  if (i == ds) return std::nullopt;
  return Parsed<std::string_view>{in.substr(i), in.substr(0, i)};
}

}  // namespace vostrel::pdf
