/*
 * Turns TOML text into a tree of tables, entries and values in one forward pass. The main loop
 * takes one statement at a time: a header moves current_ to the table it opens, and a key/value
 * pair is parsed and then stored below current_. Values are told apart by their first characters,
 * with recursion for arrays and inline tables. The readers share the position pos_, start on the
 * first character of their construct and leave pos_ just behind it. The origin kept on each table
 * decides whether later statements may extend it. The first error ends the parse with a byte
 * offset and a reason.
 */
#include "cli/toml.h"

#include "util/utf8.h"

namespace vostrel::toml {

// Linear scan in insertion order; define() and table_header() keep keys unique, so the first hit
// is the only one. Treat the pointer as good only until the next push_back to the same table.
Entry* Table::find(std::string_view key) {
  for (Entry& e : entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

const Entry* Table::find(std::string_view key) const {
  for (const Entry& e : entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

namespace {

template <class T>
using PResult = Result<T, ParseError>;

struct KeyPart {
  std::string name;
  uint64_t offset;
};
using KeyPath = std::vector<KeyPart>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}
// Control characters other than tab are not allowed in strings and comments.
bool is_forbidden_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// The table is allocated on its own, so its address stays the same when the Value holding it is
// moved. The parser's current_ and the pointers used while walking a path depend on that as
// entries grow.
Value table_value(Table::Origin origin, uint64_t offset) {
  Value v;
  v.kind = Kind::kTable;
  v.offset = offset;
  v.table = std::make_unique<Table>();
  v.table->origin = origin;
  return v;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  PResult<Table> run() {
    // A UTF-8 byte order mark is skipped, not cut off, so reported offsets still count from the
    // first byte of the text.
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    root_.origin = Table::Origin::kRoot;
    current_ = &root_;
    while (pos_ < s_.size()) {
      skip_ws();
      if (pos_ >= s_.size()) break;
      const char c = s_[pos_];
      if (c == '\n' || c == '\r') {
        VOSTREL_TRY(newline());
        continue;
      }
      if (c == '#') {
        VOSTREL_TRY(comment());
        continue;
      }
      if (c == '[') {
        VOSTREL_TRY(table_header());
      } else {
        VOSTREL_TRY(key_value(*current_, 0));
      }
      // A header or pair must be alone on its line: a = 1 b = 2 fails at b with "expected a
      // newline".
      VOSTREL_TRY(line_end());
    }
    return std::move(root_);
  }

 private:
  Unexpected<ParseError> fail(uint64_t at, std::string reason) const { return {ParseError{at, std::move(reason)}}; }

  bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  // substr throws when its start lies past the end, so pos_ must never exceed s_.size(). At the
  // end itself the rest is empty and a non-empty t does not match.
  bool at(std::string_view t) const { return s_.substr(pos_).starts_with(t); }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }

  PResult<void> newline() {
    if (at('\n')) {
      ++pos_;
      return {};
    }
    if (at("\r\n")) {
      pos_ += 2;
      return {};
    }
    return fail(pos_, "expected a newline");
  }

  // From '#' to the end of the line (the line break itself stays).
  PResult<void> comment() {
    ++pos_;
    while (pos_ < s_.size() && s_[pos_] != '\n') {
      const auto c = static_cast<unsigned char>(s_[pos_]);
      // A carriage return ends the comment only as part of CRLF; on its own it reaches the control
      // character test and fails.
      if (c == '\r' && at("\r\n")) break;
      if (is_forbidden_control(c)) return fail(pos_, "control character in comment");
      ++pos_;
    }
    return {};
  }

  // After a key/value pair or a header: blanks, a comment, then a newline or the end.
  PResult<void> line_end() {
    skip_ws();
    if (at('#')) VOSTREL_TRY(comment());
    if (pos_ >= s_.size()) return {};
    return newline();
  }

  // Blanks, newlines and comments, as allowed inside arrays and inline tables.
  PResult<void> skip_ws_comments_newlines() {
    for (;;) {
      skip_ws();
      if (at('#')) {
        VOSTREL_TRY(comment());
      } else if (at('\n') || at("\r\n")) {
        VOSTREL_TRY(newline());
      } else {
        return {};
      }
    }
  }

  PResult<KeyPart> simple_key() {
    const uint64_t start = pos_;
    if (at('"')) {
      if (at("\"\"\"")) return fail(pos_, "multi-line string cannot be a key");
      VOSTREL_ASSIGN_OR_RETURN(std::string name, basic_string());
      return KeyPart{std::move(name), start};
    }
    if (at('\'')) {
      if (at("'''")) return fail(pos_, "multi-line string cannot be a key");
      VOSTREL_ASSIGN_OR_RETURN(std::string name, literal_string());
      return KeyPart{std::move(name), start};
    }
    while (pos_ < s_.size() && is_bare_key_char(s_[pos_])) ++pos_;
    if (pos_ == start) return fail(start, "expected a key");
    return KeyPart{std::string(s_.substr(start, pos_ - start)), start};
  }

  // Blanks around the dots are allowed, and parts may be bare or quoted: a . "b.c" gives the two
  // parts a and b.c, while a bare 3.14 splits into 3 and 14. A successful result has at least one
  // part, which lets callers use path.back().
  PResult<KeyPath> key() {
    KeyPath path;
    for (;;) {
      VOSTREL_ASSIGN_OR_RETURN(KeyPart part, simple_key());
      path.push_back(std::move(part));
      skip_ws();
      if (!at('.')) return path;
      ++pos_;
      skip_ws();
    }
  }

  // Defines `path` = value inside `table`, creating dotted tables on the way.
  PResult<void> define(Table& table, const KeyPath& path, Value value) {
    Table* t = &table;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      Entry* e = t->find(path[i].name);
      if (e == nullptr) {
        t->entries.push_back({path[i].name, path[i].offset, table_value(Table::Origin::kDotted, path[i].offset)});
        e = &t->entries.back();
      } else if (e->value.kind != Kind::kTable || e->value.table->origin != Table::Origin::kDotted) {
        // Only tables made by dotted keys may grow this way. After a.b = 1 the pair a.c = 2 is
        // fine, while a plain value, an inline table or a table that came from a header, even an
        // implied one, is refused.
        return fail(path[i].offset, "cannot extend a key that is already defined");
      }
      t = e->value.table.get();
    }
    const KeyPart& last = path.back();
    if (t->find(last.name) != nullptr) return fail(last.offset, "duplicate key");
    t->entries.push_back({last.name, last.offset, std::move(value)});
    return {};
  }

  PResult<void> key_value(Table& table, int depth) {
    VOSTREL_ASSIGN_OR_RETURN(KeyPath path, key());
    skip_ws();
    if (!at('=')) return fail(pos_, "expected '='");
    ++pos_;
    skip_ws();
    // The value is parsed before define() looks at the key, so a syntax error in the value is
    // reported ahead of a duplicate key.
    VOSTREL_ASSIGN_OR_RETURN(Value v, value(depth));
    return define(table, path, std::move(v));
  }

  // The path starts at root_, not at the current table. For [a.b.c] the tables a and b are created
  // as kImplicit when missing, and c becomes the new current_.
  PResult<void> table_header() {
    const bool array = at("[[");
    pos_ += array ? 2 : 1;
    skip_ws();
    VOSTREL_ASSIGN_OR_RETURN(KeyPath path, key());
    skip_ws();
    if (array ? !at("]]") : !at(']')) return fail(pos_, array ? "expected ']]'" : "expected ']'");
    pos_ += array ? 2 : 1;

    Table* t = &root_;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      Entry* e = t->find(path[i].name);
      if (e == nullptr) {
        t->entries.push_back({path[i].name, path[i].offset, table_value(Table::Origin::kImplicit, path[i].offset)});
        t = t->entries.back().value.table.get();
      } else if (e->value.kind == Kind::kTable && e->value.table->origin != Table::Origin::kInline) {
        t = e->value.table.get();
      } else if (e->value.kind == Kind::kArray && e->value.array_of_tables) {
        // The path goes on in the latest element: after [[a]], the header [a.b] puts b into the
        // element just added. The list is not empty here, because it gets its first element in the
        // call that creates it.
        t = e->value.array.back().table.get();
      } else {
        return fail(path[i].offset, "key is already defined as a value");
      }
    }
    const KeyPart& last = path.back();
    Entry* e = t->find(last.name);
    if (array) {
      if (e == nullptr) {
        Value list;
        list.kind = Kind::kArray;
        list.offset = last.offset;
        list.array_of_tables = true;
        t->entries.push_back({last.name, last.offset, std::move(list)});
        e = &t->entries.back();
      } else if (e->value.kind != Kind::kArray || !e->value.array_of_tables) {
        return fail(last.offset, "cannot append to a key that is not an array of tables");
      }
      e->value.array.push_back(table_value(Table::Origin::kHeader, last.offset));
      current_ = e->value.array.back().table.get();
      return {};
    }
    if (e == nullptr) {
      t->entries.push_back({last.name, last.offset, table_value(Table::Origin::kHeader, last.offset)});
      current_ = t->entries.back().value.table.get();
      return {};
    }
    if (e->value.kind == Kind::kTable && e->value.table->origin == Table::Origin::kImplicit) {
      // [a.b] may come before [a]: a was only implied, and its first own header takes it over.
      // From then on it is kHeader, so a second [a] fails.
      e->value.table->origin = Table::Origin::kHeader;
      current_ = e->value.table.get();
      return {};
    }
    return fail(last.offset, "table is defined twice");
  }

  // Dates and times are tested before numbers, since 2024-05-01 and 07:32 start with digits too.
  // depth counts the enclosing arrays and inline tables; testing it before the recursion limits
  // the call depth through kMaxNesting.
  PResult<Value> value(int depth) {
    const uint64_t start = pos_;
    if (pos_ >= s_.size()) return fail(pos_, "expected a value");
    const char c = s_[pos_];
    Value v;
    v.offset = start;
    if (c == '"' || c == '\'') {
      v.kind = Kind::kString;
      PResult<std::string> text = c == '"' ? (at("\"\"\"") ? multiline_basic_string() : basic_string())
                                           : (at("'''") ? multiline_literal_string() : literal_string());
      if (!text.ok()) return unexpected(std::move(text).error());
      v.string = std::move(text).value();
      return v;
    }
    if (at("true") || at("false")) {
      v.kind = Kind::kBoolean;
      v.boolean = c == 't';
      // What follows the word is not looked at here; the x in truex is refused by the caller,
      // which expects a line end, a comma or a closing bracket.
      pos_ += v.boolean ? 4 : 5;
      return v;
    }
    if (c == '[') {
      if (depth >= kMaxNesting) return fail(start, "nesting too deep");
      return array(depth + 1);
    }
    if (c == '{') {
      if (depth >= kMaxNesting) return fail(start, "nesting too deep");
      return inline_table(depth + 1);
    }
    if (looks_like_date(pos_) || looks_like_time(pos_)) return date_time();
    if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') return number();
    return fail(start, "expected a value");
  }

  PResult<Value> array(int depth) {
    Value v;
    v.kind = Kind::kArray;
    v.offset = pos_;
    ++pos_;
    for (;;) {
      VOSTREL_TRY(skip_ws_comments_newlines());
      // The closing bracket is tested before an element as well as after it, so [] and [1,] pass
      // while [1 2] and [,] fail.
      if (at(']')) {
        ++pos_;
        return v;
      }
      VOSTREL_ASSIGN_OR_RETURN(Value element, value(depth));
      v.array.push_back(std::move(element));
      VOSTREL_TRY(skip_ws_comments_newlines());
      if (at(',')) {
        ++pos_;
        continue;
      }
      if (at(']')) {
        ++pos_;
        return v;
      }
      return fail(pos_, "expected ',' or ']'");
    }
  }

  // Works like array(): line breaks, comments and a trailing comma are accepted between members.
  // Members go through define(), so dotted keys nest and duplicates fail, and the kInline origin
  // keeps later headers and dotted keys from adding to the table.
  PResult<Value> inline_table(int depth) {
    Value v = table_value(Table::Origin::kInline, pos_);
    ++pos_;
    for (;;) {
      VOSTREL_TRY(skip_ws_comments_newlines());
      if (at('}')) {
        ++pos_;
        return v;
      }
      VOSTREL_ASSIGN_OR_RETURN(KeyPath path, key());
      skip_ws();
      if (!at('=')) return fail(pos_, "expected '='");
      ++pos_;
      skip_ws();
      VOSTREL_ASSIGN_OR_RETURN(Value member, value(depth));
      VOSTREL_TRY(define(*v.table, path, std::move(member)));
      VOSTREL_TRY(skip_ws_comments_newlines());
      if (at(',')) {
        ++pos_;
        continue;
      }
      if (at('}')) {
        ++pos_;
        return v;
      }
      return fail(pos_, "expected ',' or '}'");
    }
  }

  // ---- strings

  PResult<void> append_escape(std::string& out) {
    const uint64_t start = pos_;  // at the backslash
    ++pos_;
    if (pos_ >= s_.size()) return fail(start, "unfinished escape");
    const char e = s_[pos_++];
    switch (e) {
      case 'b': out += '\b'; return {};
      case 't': out += '\t'; return {};
      case 'n': out += '\n'; return {};
      case 'f': out += '\f'; return {};
      case 'r': out += '\r'; return {};
      case 'e': out += '\x1b'; return {};
      case '"': out += '"'; return {};
      case '\\': out += '\\'; return {};
      case 'x':
      case 'u':
      case 'U': {
        const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (pos_ + digits > s_.size()) return fail(start, "unfinished escape");
        uint32_t cp = 0;
        for (size_t i = 0; i < digits; ++i) {
          const char h = s_[pos_ + i];
          if (!is_hex(h)) return fail(start, "invalid escape");
          // Setting bit 0x20 turns A to F into a to f, so one formula serves both cases: C is
          // 0x43, becomes 0x63, and 0x63 - 0x61 + 10 is 12. Eight digits just fit into 32 bits, so
          // cp cannot overflow.
          cp = cp * 16 + static_cast<uint32_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        pos_ += digits;
        // A surrogate pair as JSON would write it fails at its first half; such characters need
        // \U.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail(start, "escape is not a Unicode scalar value");
        utf8::append(out, static_cast<char32_t>(cp));
        return {};
      }
      default: return fail(start, "invalid escape");
    }
  }

  PResult<std::string> basic_string() {
    const uint64_t start = pos_;
    ++pos_;
    std::string out;
    for (;;) {
      if (pos_ >= s_.size() || s_[pos_] == '\n' || s_[pos_] == '\r') return fail(start, "unterminated string");
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        VOSTREL_TRY(append_escape(out));
        continue;
      }
      if (is_forbidden_control(static_cast<unsigned char>(c))) return fail(pos_, "control character in string");
      out += c;
      ++pos_;
    }
  }

  PResult<std::string> literal_string() {
    const uint64_t start = pos_;
    ++pos_;
    const size_t from = pos_;
    for (;;) {
      if (pos_ >= s_.size() || s_[pos_] == '\n' || s_[pos_] == '\r') return fail(start, "unterminated string");
      const char c = s_[pos_];
      if (c == '\'') break;
      if (is_forbidden_control(static_cast<unsigned char>(c))) return fail(pos_, "control character in string");
      ++pos_;
    }
    // There are no escapes in this form, so the content is copied in one piece and a backslash is
    // an ordinary character.
    std::string out(s_.substr(from, pos_ - from));
    ++pos_;
    return out;
  }

  // A newline right after the opening delimiter is dropped.
  void skip_first_newline() {
    if (at('\n')) {
      ++pos_;
    } else if (at("\r\n")) {
      pos_ += 2;
    }
  }

  // At a run of `quote`: true when it closes the string (3 to 5 quotes; the
  // first 1 or 2 belong to the content).
  PResult<bool> closing(char quote, std::string& out) {
    // The opening quotes are consumed beforehand, so an empty string written as six quotes arrives
    // here as a run of three. A run of four closes the string and adds 4 - 3 = 1 quote to the
    // content.
    size_t n = 0;
    while (pos_ + n < s_.size() && s_[pos_ + n] == quote) ++n;
    if (n < 3) {
      out.append(n, quote);
      pos_ += n;
      return false;
    }
    if (n > 5) return fail(pos_ + 5, "too many quotes at the end of a multi-line string");
    out.append(n - 3, quote);
    pos_ += n;
    return true;
  }

  PResult<std::string> multiline_basic_string() {
    const uint64_t start = pos_;
    pos_ += 3;
    skip_first_newline();
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) return fail(start, "unterminated string");
      const char c = s_[pos_];
      if (c == '"') {
        VOSTREL_ASSIGN_OR_RETURN(const bool done, closing('"', out));
        if (done) return out;
        continue;
      }
      if (c == '\\') {
        // A backslash ending a line drops the break and the blanks after it.
        size_t p = pos_ + 1;
        while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\t')) ++p;
        // Without a line break pos_ is still at the backslash, so append_escape() sees the whole
        // escape, and a backslash before a mere blank fails as invalid. With one, the loop also
        // swallows the empty lines that follow.
        if (p < s_.size() && (s_[p] == '\n' || s_.substr(p).starts_with("\r\n"))) {
          pos_ = p;
          while (pos_ < s_.size()) {
            if (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n') {
              ++pos_;
            } else if (at("\r\n")) {
              pos_ += 2;
            } else {
              break;
            }
          }
          continue;
        }
        VOSTREL_TRY(append_escape(out));
        continue;
      }
      VOSTREL_TRY(multiline_body_char(out));
    }
  }

  // One character of a multi-line string that is neither a quote nor an
  // escape: a newline as written (LF or CRLF), any other character except a
  // forbidden control character.
  PResult<void> multiline_body_char(std::string& out) {
    if (at("\r\n")) {
      out += "\r\n";
      pos_ += 2;
      return {};
    }
    const char c = s_[pos_];
    if (c != '\n' && is_forbidden_control(static_cast<unsigned char>(c))) {
      return fail(pos_, "control character in string");
    }
    out += c;
    ++pos_;
    return {};
  }

  PResult<std::string> multiline_literal_string() {
    const uint64_t start = pos_;
    pos_ += 3;
    skip_first_newline();
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) return fail(start, "unterminated string");
      const char c = s_[pos_];
      if (c == '\'') {
        VOSTREL_ASSIGN_OR_RETURN(const bool done, closing('\'', out));
        if (done) return out;
        continue;
      }
      VOSTREL_TRY(multiline_body_char(out));
    }
  }

  // ---- numbers

  // Digits in `base` with single underscores between them; at least one digit.
  PResult<uint64_t> digits(int base, uint64_t value_start, bool& overflow) {
    auto digit_value = [base](char c) -> int {
      int d = -1;
      if (is_digit(c)) d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      return d >= 0 && d < base ? d : -1;
    };
    uint64_t value = 0;
    size_t count = 0;
    bool last_underscore = false;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == '_') {
        if (count == 0 || last_underscore) return fail(pos_, "misplaced underscore");
        last_underscore = true;
        ++pos_;
        continue;
      }
      const int d = digit_value(c);
      if (d < 0) break;
      const auto b = static_cast<uint64_t>(base);
      const auto du = static_cast<uint64_t>(d);
      // Tested before multiplying, because unsigned arithmetic would wrap silently. In base 10 at
      // 1844674407370955161, a next digit 5 passes and yields UINT64_MAX; for 6 the quotient is
      // 1844674407370955160 and overflow is set. It stays set while the remaining digits are
      // consumed, and the caller decides whether it matters.
      if (value > (UINT64_MAX - du) / b) overflow = true;
      value = overflow ? 0 : value * b + du;
      ++count;
      last_underscore = false;
      ++pos_;
    }
    if (count == 0) return fail(pos_ < s_.size() ? pos_ : value_start, "expected digits");
    if (last_underscore) return fail(pos_ - 1, "misplaced underscore");
    return value;
  }

  PResult<Value> number() {
    const uint64_t start = pos_;
    Value v;
    v.offset = start;
    bool negative = false;
    const bool signed_ = at('+') || at('-');
    if (signed_) {
      negative = at('-');
      ++pos_;
    }
    if (at("inf") || at("nan")) {
      pos_ += 3;
      v.kind = Kind::kFloat;
      return v;
    }
    // A sign rules out the prefixed forms: in -0x10 the decimal branch reads 0 and leaves x10,
    // which the caller refuses.
    if (!signed_ && (at("0x") || at("0o") || at("0b"))) {
      const char p = s_[pos_ + 1];
      pos_ += 2;
      bool overflow = false;
      VOSTREL_ASSIGN_OR_RETURN(const uint64_t value, digits(p == 'x' ? 16 : p == 'o' ? 8 : 2, start, overflow));
      if (overflow) return fail(start, "integer out of range");
      v.kind = Kind::kInteger;
      v.magnitude = value;
      return v;
    }
    if (pos_ >= s_.size() || !is_digit(s_[pos_])) return fail(pos_ < s_.size() ? pos_ : start, "expected digits");
    const uint64_t int_start = pos_;
    bool overflow = false;
    VOSTREL_ASSIGN_OR_RETURN(const uint64_t value, digits(10, start, overflow));
    // Checked on the text, since the number no longer shows it: 007 and 0_7 fail, 0 and 0.5 pass.
    if (s_[int_start] == '0' && pos_ - int_start > 1) return fail(int_start, "leading zeros are not allowed");
    bool is_float = false;
    if (at('.')) {
      ++pos_;
      if (pos_ >= s_.size() || !is_digit(s_[pos_])) return fail(pos_, "expected digits after '.'");
      bool ignored = false;
      VOSTREL_TRY(digits(10, start, ignored));
      is_float = true;
    }
    if (at('e') || at('E')) {
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      if (pos_ >= s_.size() || !is_digit(s_[pos_])) return fail(pos_, "expected exponent digits");
      bool ignored = false;
      VOSTREL_TRY(digits(10, start, ignored));
      is_float = true;
    }
    if (is_float) {
      // No float value is computed; the result carries only the kind and the offset, as for inf
      // and nan.
      v.kind = Kind::kFloat;
      return v;
    }
    // Tested after the float branch, so 99999999999999999999.5 is accepted as a float while the
    // same digits without a fraction are out of range.
    if (overflow) return fail(start, "integer out of range");
    v.kind = Kind::kInteger;
    // -0 is stored as plain 0, so a value marked negative has a nonzero magnitude.
    v.negative = negative && value != 0;
    v.magnitude = value;
    return v;
  }

  // ---- dates and times

  bool digits_at(size_t p, size_t n) const {
    if (p + n > s_.size()) return false;
    for (size_t i = 0; i < n; ++i) {
      if (!is_digit(s_[p + i])) return false;
    }
    return true;
  }
  // Four digits and a hyphen are enough to choose the date branch, so 2024-1-1 is reported as an
  // invalid date and not as a number with text behind it.
  bool looks_like_date(size_t p) const { return digits_at(p, 4) && p + 4 < s_.size() && s_[p + 4] == '-'; }
  bool looks_like_time(size_t p) const { return digits_at(p, 2) && p + 2 < s_.size() && s_[p + 2] == ':'; }
  // Both characters must exist and be digits; callers test digits_at() first, and || stops before
  // two() is reached when that fails.
  int two(size_t p) const { return (s_[p] - '0') * 10 + (s_[p + 1] - '0'); }

  PResult<void> time_of_day(uint64_t start) {
    if (!digits_at(pos_, 2) || !at_offset(2, ':') || !digits_at(pos_ + 3, 2)) return fail(start, "invalid time");
    if (two(pos_) > 23 || two(pos_ + 3) > 59) return fail(start, "invalid time");
    pos_ += 5;
    if (at(':')) {
      // Seconds are optional, and 60 is accepted for a leap second. A fraction needs them: 07:32.5
      // stops after the minutes, and the caller refuses the rest.
      if (!digits_at(pos_ + 1, 2) || two(pos_ + 1) > 60) return fail(start, "invalid time");
      pos_ += 3;
      if (at('.')) {
        ++pos_;
        if (!digits_at(pos_, 1)) return fail(start, "invalid time");
        while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
      }
    }
    return {};
  }

  bool at_offset(size_t k, char c) const { return pos_ + k < s_.size() && s_[pos_ + k] == c; }

  PResult<Value> date_time() {
    const uint64_t start = pos_;
    Value v;
    v.kind = Kind::kDateTime;
    v.offset = start;
    if (looks_like_time(pos_)) {
      VOSTREL_TRY(time_of_day(start));
      return v;
    }
    if (!digits_at(pos_, 4) || !at_offset(4, '-') || !digits_at(pos_ + 5, 2) || !at_offset(7, '-') ||
        !digits_at(pos_ + 8, 2)) {
      return fail(start, "invalid date");
    }
    const int year = (s_[pos_] - '0') * 1000 + (s_[pos_ + 1] - '0') * 100 + two(pos_ + 2);
    const int month = two(pos_ + 5);
    const int day = two(pos_ + 8);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 1900 divides by 100 but not by 400, so its February has 28 days; 2000 divides by 400 and
    // gets 29.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
      return fail(start, "invalid date");
    }
    pos_ += 10;
    const bool t_separator = at('T') || at('t');
    // A blank may also just end a plain date, so it separates a time only when two digits and a
    // colon follow: 2024-05-01 # note stays a date.
    const bool space_separator = at(' ') && digits_at(pos_ + 1, 2) && at_offset(3, ':');
    if (!t_separator && !space_separator) return v;
    ++pos_;
    VOSTREL_TRY(time_of_day(start));
    if (at('Z') || at('z')) {
      ++pos_;
    } else if (at('+') || at('-')) {
      if (!digits_at(pos_ + 1, 2) || !at_offset(3, ':') || !digits_at(pos_ + 4, 2) || two(pos_ + 1) > 23 ||
          two(pos_ + 4) > 59) {
        return fail(start, "invalid time offset");
      }
      pos_ += 6;
    }
    return v;
  }

  std::string_view s_;
  size_t pos_ = 0;
  Table root_;
  // Points at root_ or at a table reached from it. run() moves root_ out at the end, so a Parser
  // serves for one run.
  Table* current_ = nullptr;
};

}  // namespace

// The Parser is a temporary holding only a view of text; names and strings are copied into the
// tree, so the result does not need text to stay alive.
PResult<Table> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace vostrel::toml
