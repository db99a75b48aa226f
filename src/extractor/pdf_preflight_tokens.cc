// The preflight's lexer and the raw scan of object headers that runs on it.

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "extractor/pdf_preflight_internal.h"
#include "pdf_engine/bounded_decode.h"
#include "util/ascii.h"
#include "util/checked_math.h"

namespace vostrel::extractor::preflight {
namespace {

using Kind = PdfToken::Kind;

// Byte classes by table: the lexer asks of every byte of every content
// stream, and a chain of comparisons per byte was most of its time.
constexpr unsigned char kWhite = 1, kDelimiter = 2;
// White space carries both bits, so is_delimiter() is true for it too and one test finds the end
// of a word or name.
constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned char c : {0, 9, 10, 12, 13, 32}) t[c] = kWhite | kDelimiter;
  for (unsigned char c : std::string_view("%()/<>[]{}")) t[c] = kDelimiter;
  return t;
}();
constexpr bool is_white(unsigned char c) { return (kByteClass[c] & kWhite) != 0; }
constexpr bool is_delimiter(unsigned char c) { return (kByteClass[c] & kDelimiter) != 0; }
// The cast matters where char is signed: a byte above 127 would otherwise become a negative index
// into the table.
unsigned char at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// 10^15 is below 2^53, so integers of this many digits are exact in a double. The table has one
// entry more because the number of fraction digits runs from 0 to 15.
constexpr size_t kExactDigits = 15;
constexpr double kPowersOfTen[kExactDigits + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A decimal number: optional sign, digits with at most one point, at least
// one digit. Exponents are not PDF syntax and stay keywords.
std::optional<double> parse_number(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  bool point = false;
  size_t digits = 0, fraction_digits = 0;
  uint64_t mantissa = 0;
  for (size_t k = i; k < t.size(); ++k) {
    if (t[k] >= '0' && t[k] <= '9') {
      // Digits past the fifteenth are counted but not added; the mantissa is then not used, and
      // leaving them out keeps it from overflowing.
      if (digits < kExactDigits) mantissa = mantissa * 10 + static_cast<uint64_t>(t[k] - '0');
      ++digits;
      if (point) ++fraction_digits;
    } else if (t[k] == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  // Refuses "", "-" and ".", and thereby makes sure that `t[0]` exists below.
  if (digits == 0) return std::nullopt;
  // Content streams are mostly short numbers: up to 15 digits are an integer
  // a double holds exactly, and one division by an exact power of ten rounds
  // once, to the value the full conversion gives.
  if (digits <= kExactDigits) {
    // "-12.50" has mantissa 1250 and two fraction digits: 1250 / 100 = 12.5, then negated.
    const double v = static_cast<double>(mantissa) / kPowersOfTen[fraction_digits];
    return t[0] == '-' ? -v : v;
  }
  // from_chars accepts no plus sign, so the sign is cut off here and applied at the end.
  const std::string_view body = t.substr(i);
  double v = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    // Only a run of hundreds of digits overflows; a tiny fraction underflows.
    const size_t dot = body.find('.');
    // Tells the two cases apart by the digits before the point: 400 digits without a point give
    // infinity, while a point followed by 400 zeros and a 1 gives 0.
    v = (dot == std::string_view::npos ? body.size() : dot) > 300 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return t[0] == '-' ? -v : v;
}

// Leaves the cursor at the first byte of a token or at the end. A comment stops before its line
// break, which the next round skips as white space.
void skip_white_and_comments(PdfCursor& c) {
  const std::string_view s = c.bytes;
  while (c.pos < s.size()) {
    const unsigned char b = at(s, c.pos);
    if (is_white(b)) {
      ++c.pos;
    } else if (b == '%') {
      while (c.pos < s.size() && at(s, c.pos) != '\r' && at(s, c.pos) != '\n') ++c.pos;
    } else {
      return;
    }
  }
}

PdfToken simple(Kind k) {
  PdfToken t;
  t.kind = k;
  return t;
}

}  // namespace

// Joins the limit and the place into one detail, as in "max_expanded_bytes, page-3".
DocumentError size_limit(std::string_view limit, std::string_view where) {
  std::string detail(limit);
  if (!where.empty()) detail.append(", ").append(where);
  return DocumentError::size_limit_exceeded(std::move(detail));
}

std::string object_place(ObjectRef id) {
  return "object " + std::to_string(id.id) + " " + std::to_string(id.generation);
}

std::string page_place(size_t index) { return "page-" + std::to_string(index + 1); }

// Returns nothing only at the end of the input. Each token moves the cursor by at least one byte,
// so loops over it end, and an unclosed string simply runs to the end of the input.
std::optional<PdfToken> next_pdf_token(PdfCursor& c) {
  skip_white_and_comments(c);
  const std::string_view s = c.bytes;
  if (c.pos >= s.size()) return std::nullopt;
  const unsigned char b = at(s, c.pos);
  switch (b) {
    case '/': {
      PdfToken t = simple(Kind::kName);
      size_t i = c.pos + 1;
      while (i < s.size() && !is_delimiter(at(s, i))) {
        // "#42" becomes 4 * 16 + 2 = 66, the letter B. Decoding here lets callers compare names
        // directly, so "/Si#7Ae" equals "Size". A '#' without two hex digits stays as it is, and a
        // decoded delimiter does not end the name.
        if (at(s, i) == '#' && i + 2 < s.size()) {
          const int hi = ascii_hex_value(at(s, i + 1));
          const int lo = ascii_hex_value(at(s, i + 2));
          if (hi >= 0 && lo >= 0) {
            t.name.push_back(static_cast<char>(hi * 16 + lo));
            i += 3;
            continue;
          }
        }
        t.name.push_back(s[i]);
        ++i;
      }
      c.pos = i;
      return t;
    }
    case '<': {
      // Has to be tested before the hex string, which starts with the same byte.
      if (c.pos + 1 < s.size() && s[c.pos + 1] == '<') {
        c.pos += 2;
        return simple(Kind::kDictStart);
      }
      PdfToken t = simple(Kind::kHexString);
      const size_t close = s.find('>', c.pos + 1);
      const size_t end = close == std::string_view::npos ? s.size() : close;
      t.text = s.substr(c.pos + 1, end - c.pos - 1);
      c.pos = close == std::string_view::npos ? s.size() : close + 1;
      return t;
    }
    case '>': {
      if (c.pos + 1 < s.size() && s[c.pos + 1] == '>') {
        c.pos += 2;
        return simple(Kind::kDictEnd);
      }
      ++c.pos;
      return simple(Kind::kDelimiter);
    }
    case '(': {
      size_t depth = 1;
      size_t i = c.pos + 1;
      while (i < s.size() && depth > 0) {
        const unsigned char x = at(s, i);
        // An escaped parenthesis must not change the depth, so the byte after a backslash is
        // skipped unread. A backslash as the last byte carries `i` one past the end, which the
        // std::min below corrects.
        if (x == '\\') {
          i += 2;
          continue;
        }
        if (x == '(') ++depth;
        if (x == ')') --depth;
        ++i;
      }
      c.pos = std::min(i, s.size());
      return simple(Kind::kLiteralString);
    }
    case ')':
    case '{':
    case '}':
      ++c.pos;
      return simple(Kind::kDelimiter);
    case '[':
      ++c.pos;
      return simple(Kind::kArrayStart);
    case ']':
      ++c.pos;
      return simple(Kind::kArrayEnd);
    default: break;
  }
  size_t i = c.pos;
  while (i < s.size() && !is_delimiter(at(s, i))) ++i;
  const std::string_view word = s.substr(c.pos, i - c.pos);
  c.pos = i;
  if (std::optional<double> n = parse_number(word)) {
    PdfToken t = simple(Kind::kNumber);
    t.number = *n;
    return t;
  }
  PdfToken t = simple(Kind::kKeyword);
  t.text = word;
  return t;
}

// Expects the cursor just after "ID". The search starts one byte further on, so the byte before a
// match always exists. "EI" counts when white space precedes it and a delimiter or the end
// follows; otherwise it is taken for sample data. Without a match the rest of the input is
// consumed.
void skip_past_inline_image(PdfCursor& c) {
  const std::string_view s = c.bytes;
  for (size_t from = c.pos + 1; from < s.size();) {
    const size_t e = s.find("EI", from);
    if (e == std::string_view::npos) break;
    if (is_white(at(s, e - 1)) && (e + 2 == s.size() || is_delimiter(at(s, e + 2)))) {
      c.pos = e + 2;
      return;
    }
    from = e + 1;
  }
  c.pos = s.size();
}

// True at the first "Do" or "q", false at something content does not hold, and no value when a
// prefix ends before either is certain.
std::optional<bool> content_verdict(std::string_view bytes, bool complete) {
  PdfCursor c{bytes, 0};
  // A token that reaches the end of a prefix may go on in the rest.
  auto cut = [&] { return !complete && c.pos >= bytes.size(); };
  while (std::optional<PdfToken> t = next_pdf_token(c)) {
    // A word whose first byte belongs to no operator and no number is no
    // content however it goes on, so a prefix cut inside it can answer:
    // image samples are such words, often as long as the whole prefix.
    if (t->kind == Kind::kKeyword && !t->text.empty() && !is_operator_byte(at(t->text, 0)) &&
        !is_number_byte(at(t->text, 0)))
      return false;
    if (cut()) return std::nullopt;
    if (t->kind == Kind::kDelimiter) return false;
    if (t->kind != Kind::kKeyword) continue;
    if (t->text == "ID") {
      skip_past_inline_image(c);
      if (cut()) return std::nullopt;
      continue;
    }
    const KeywordWalk w = walk_keyword(t->text, [](std::string_view op) { return op == "Do" || op == "q"; });
    if (w == KeywordWalk::kStopped) return true;
    if (w == KeywordWalk::kOtherByte) return false;
  }
  // Harmless tokens alone settle nothing for a prefix, since the rest may still draw; for complete
  // bytes they mean no.
  if (!complete) return std::nullopt;
  return false;
}

// With `complete` true, the paths that return no value cannot be taken, so the dereference is
// always valid.
bool looks_like_content(std::string_view bytes) { return *content_verdict(bytes, true); }

namespace {

// `depth` starts at 1 because the opening "<<" has been read already. `pending` is the last name
// seen, waiting for the value that follows it.
struct HeaderState {
  int64_t depth = 1;
  std::optional<std::string> pending;
  bool has_size = false;
  bool is_xref = false;
  bool collecting = false;
  std::vector<double> widths;
  double columns = 0, colors = 0, bits_per_component = 0;
};

void raise(double& field, double v) {
  // NaN never raises a maximum.
  if (v > field) field = v;
}

// Reads one header from just after its "<<"; the cursor ends after the
// last token read.
HeaderState read_header(PdfCursor& c) {
  HeaderState h;
  while (std::optional<PdfToken> t = next_pdf_token(c)) {
    switch (t->kind) {
      case Kind::kDictStart: ++h.depth; break;
      case Kind::kDictEnd:
        // Closes the header itself; an inner dictionary merely lowers the depth.
        if (--h.depth == 0) return h;
        break;
      case Kind::kKeyword:
        // An unclosed dictionary ends here at the latest, so stream data is not read as part of
        // the header.
        if (t->text == "stream" || t->text == "endobj") return h;
        break;
      case Kind::kName:
        if (h.depth == 1 && t->name == "Size") h.has_size = true;
        if (h.depth == 1 && t->name == "XRef" && h.pending == "Type") {
          h.is_xref = true;
          h.pending.reset();
        } else {
          h.pending = std::move(t->name);
        }
        break;
      case Kind::kArrayStart:
        if (h.depth == 1 && h.pending == "W") {
          // When /W occurs twice, the later array replaces the earlier one.
          h.widths.clear();
          h.collecting = true;
        }
        break;
      case Kind::kArrayEnd: h.collecting = false; break;
      case Kind::kNumber:
        if (h.collecting) {
          h.widths.push_back(t->number);
        } else {
          // Not bound to depth 1, because the predictor parameters sit in a nested dictionary.
          // With several of them each field keeps its own largest value, even if the values come
          // from different dictionaries.
          if (h.pending == "Colors") raise(h.colors, t->number);
          if (h.pending == "Columns") raise(h.columns, t->number);
          if (h.pending == "BitsPerComponent") raise(h.bits_per_component, t->number);
          // The first number uses up the name, so in "/Colors 3 0" the 0 is not taken for a second
          // value.
          h.pending.reset();
        }
        break;
      default: break;
    }
  }
  return h;
}

// The name of the limit the header passes, or nothing.
std::optional<std::string_view> refusal(const HeaderState& h) {
  constexpr std::string_view kWidths = "xref_field_widths";
  if (h.is_xref && h.widths.empty()) return kWidths;
  // A dictionary that does not call itself an XRef is still judged like one when it has both /Size
  // and a filled /W.
  if (!h.is_xref && (!h.has_size || h.widths.empty())) return std::nullopt;
  const size_t n = std::min<size_t>(3, h.widths.size());
  bool all_zero = true;
  for (size_t i = 0; i < n; ++i) {
    const double w = h.widths[i];
    // NaN compares false with both bounds and would slip through, hence the separate test. A width
    // of 8 bytes is the most a 64-bit field needs: [1 2 1] passes, [1 9 1] is refused.
    if (std::isnan(w) || w < 0 || w > 8) return kWidths;
    if (w != 0) all_zero = false;
  }
  // Entries of no width would take no bytes, so no amount of data would limit their number.
  if (all_zero) return kWidths;
  if (pdf::predictor_row_too_wide(h.columns, h.colors, h.bits_per_component)) return "max_predictor_row_bits";
  return std::nullopt;
}

}  // namespace

std::optional<DocumentError> scan_object_headers(std::string_view bytes) {
  // Headers can overlap, since an "obj" inside one is scanned again on its own. Four times the
  // file size keeps the whole scan linear: 1000 bytes allow 4000 bytes of header reading.
  uint64_t budget = saturating_mul(bytes.size(), 4);
  // Starting at 1 guarantees a byte before the match. The search resumes right after the word, not
  // after the header it introduced.
  for (size_t p = bytes.find("obj", 1); p != std::string_view::npos; p = bytes.find("obj", p + 3)) {
    const unsigned char before = at(bytes, p - 1);
    // Passes "7 0 obj" and "7 0obj" but not "endobj"; the next test drops longer words such as
    // "object".
    if (!is_white(before) && !(before >= '0' && before <= '9')) continue;
    if (p + 3 < bytes.size() && !is_delimiter(at(bytes, p + 3))) continue;
    PdfCursor c{bytes, p + 3};
    std::optional<PdfToken> first = next_pdf_token(c);
    if (!first || first->kind != Kind::kDictStart) continue;
    const size_t start = c.pos;
    const HeaderState h = read_header(c);
    const uint64_t charge = c.pos - start;
    // A budget that saturated stands for no limit and is not counted down.
    if (budget != std::numeric_limits<uint64_t>::max()) {
      if (charge > budget) return size_limit("header_scan_budget", "offset " + std::to_string(p));
      budget -= charge;
    }
    if (std::optional<std::string_view> limit = refusal(h)) return size_limit(*limit, "offset " + std::to_string(p));
  }
  return std::nullopt;
}

}  // namespace vostrel::extractor::preflight
