/*
 * Cuts XML input into events one at a time, for text in memory and for streams alike. next() looks
 * at the first unread byte and hands over to a scanner for markup, a reference or text; the
 * scanner pulls in more bytes through fill() when it runs out, then leaves an event or an error in
 * a member and advances pos_. Scanners count offsets from pos_, because fill() may move the buffer
 * and leave pointers stale. Attribute parsing and reference resolution run separately, when a
 * caller asks for them on an event's raw text.
 */
#include "container/xml/reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include "util/utf8.h"

namespace vostrel::xml {
namespace {

constexpr size_t kNpos = std::string_view::npos;
// Longest reference name we accept between '&' and ';'. Real entity names
// are short; the bound keeps a stray '&' from scanning far ahead.
constexpr size_t kMaxReferenceLength = 256;
constexpr size_t kLinearAttributeCheck = 32;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Byte classes for the hot loops: 1 = ends a tag scan outside quotes
// ('>', quotes), 2 = white space.
constexpr auto kClasses = [] {
  std::array<uint8_t, 256> t{};
  t['>'] = t['"'] = t['\''] = 1;
  t[' '] = t['\t'] = t['\n'] = t['\r'] = 2;
  return t;
}();
// The cast matters: a plain char may be negative for bytes of 0x80 and up, which would index
// outside the table.
inline uint8_t byte_class(char c) { return kClasses[static_cast<uint8_t>(c)]; }

// Equality of short names without a library call.
inline bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A name length for Event::name_size; 0 (scan again) past what it holds.
uint32_t measured_name(size_t n) { return n <= UINT32_MAX ? static_cast<uint32_t>(n) : 0; }

// A deny list, not the XML name grammar: digits, '-' and the bytes of multi-byte UTF-8 characters
// pass.
bool valid_name_start(char c) {
  return !is_space(c) && c != '=' && c != '"' && c != '\'' && c != '<' && c != '>' && c != '/' && c != '&';
}

}  // namespace

std::string_view Event::name() const {
  if (kind != EventKind::kStart && kind != EventKind::kEmpty && kind != EventKind::kEnd) return {};
  if (name_size > 0 && name_size <= raw.size()) return raw.substr(0, name_size);
  size_t n = 0;
  while (n < raw.size() && !is_space(raw[n])) ++n;
  return raw.substr(0, n);
}

std::string_view Event::attribute_text() const {
  if (kind != EventKind::kStart && kind != EventKind::kEmpty) return {};
  return raw.substr(name().size());
}

// Parses one key="value" pair from pos_ and leaves pos_ after it. Positions in the errors are
// offsets into the attribute text, not into the input.
std::optional<XmlResult<Attribute>> AttributeIterator::next() {
  auto skip_space = [&] {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  };
  auto fail = [&](std::string message, bool skip = true) -> std::optional<XmlResult<Attribute>> {
    // Resume after the next white space so the walk always moves on (a key
    // without '=' has already been passed).
    size_t at = pos_;
    while (skip && pos_ < text_.size() && !is_space(text_[pos_])) ++pos_;
    return XmlResult<Attribute>(unexpected(XmlError{at, std::move(message)}));
  };
  skip_space();
  if (pos_ >= text_.size()) return std::nullopt;
  size_t key_start = pos_;
  while (pos_ < text_.size() && text_[pos_] != '=' && !is_space(text_[pos_])) ++pos_;
  std::string_view key = text_.substr(key_start, pos_ - key_start);
  if (key.empty() || !valid_name_start(key[0])) return fail("attribute without a name");
  skip_space();
  // pos_ already stands after the key, so skipping on would swallow the next attribute: in a b="1"
  // it stands on b, which the next call then returns.
  if (pos_ >= text_.size() || text_[pos_] != '=') return fail("attribute " + std::string(key) + " has no value", false);
  ++pos_;
  skip_space();
  if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
    return fail("value of attribute " + std::string(key) + " is not quoted");
  }
  char quote = text_[pos_++];
  size_t close = text_.find(quote, pos_);
  if (close == kNpos) {
    pos_ = text_.size();
    return XmlResult<Attribute>(unexpected(XmlError{key_start, "unterminated value of attribute " + std::string(key)}));
  }
  Attribute attribute{key, text_.substr(pos_, close - pos_)};
  pos_ = close + 1;
  if (checks_) {
    // In a="1"b="2" c="3" the pair a is lost to the error, the walk skips b="2" and resumes at c.
    if (pos_ < text_.size() && !is_space(text_[pos_])) {
      return fail("no white space after attribute " + std::string(key));
    }
    // A linear search suits real tags; past a few dozen attributes a set
    // keeps hostile tags from making the check quadratic.
    bool duplicate;
    if (seen_set_.empty() && seen_.size() < kLinearAttributeCheck) {
      duplicate = std::find(seen_.begin(), seen_.end(), key) != seen_.end();
      if (!duplicate) seen_.push_back(key);
    } else {
      // First use of the set: it takes over the keys gathered so far, or repeats of those would go
      // unnoticed. From then on seen_ no longer grows.
      if (seen_set_.empty()) seen_set_.insert(seen_.begin(), seen_.end());
      duplicate = !seen_set_.insert(key).second;
    }
    if (duplicate) {
      return XmlResult<Attribute>(unexpected(XmlError{key_start, "duplicate attribute " + std::string(key)}));
    }
  }
  return XmlResult<Attribute>(attribute);
}

// eof_ starts out true, so a scanner that runs out of bytes stops at once and fill() leaves the
// absent stream alone.
Reader::Reader(std::string_view text, ReaderOptions options)
    : options_(options), data_(text.data()), len_(text.size()), eof_(true) {}

Reader::Reader(ByteStream& stream, ReaderOptions options, size_t chunk)
    : options_(options), stream_(&stream), chunk_(std::max<size_t>(chunk, 1)) {}

// Reads one more chunk behind the unread bytes, first moving those to the front of the buffer.
// base_ + pos_ stays the same, but data_, len_ and pos_ may change, so pointers and views taken
// earlier are stale; offsets relative to pos_ still hold. False means that nothing was added.
bool Reader::fill() {
  if (eof_ || !stream_) {
    eof_ = true;
    return false;
  }
  // Keep only the event being scanned (it starts at pos_). The buffer only
  // grows: bytes past len_ are stale, so a refill neither clears nor shrinks.
  const size_t old = len_ - pos_;
  if (pos_ > 0) {
    std::memmove(storage_.data(), storage_.data() + pos_, old);
    base_ += pos_;
    pos_ = 0;
  }
  if (storage_.size() < old + chunk_) storage_.resize(old + chunk_);
  auto got = stream_->read(std::span(storage_.data() + old, chunk_));
  size_t n = got.ok() ? std::min(*got, chunk_) : 0;
  data_ = storage_.data();
  len_ = old + n;
  // A read failure ends the input like a normal end; the saved error waits until next() has used
  // up the bytes already buffered.
  if (!got.ok()) stream_error_ = std::move(got).error();
  if (n == 0) {
    eof_ = true;
    return false;
  }
  return true;
}

// Makes n bytes available from pos_, reading as often as needed since a stream may deliver less
// than a chunk. On false the shorter remainder is still in place.
bool Reader::ensure(size_t n) {
  while (len_ - pos_ < n) {
    if (!fill()) return false;
  }
  return true;
}

size_t Reader::find(size_t from, char c) {
  for (;;) {
    if (pos_ + from < len_) {
      const void* hit = std::memchr(data_ + pos_ + from, c, len_ - pos_ - from);
      if (hit) return static_cast<const char*>(hit) - (data_ + pos_);
      from = len_ - pos_;
    }
    if (!fill()) return kNpos;
  }
}

// Finds the first byte of seq, which must not be empty, then compares the whole. A failed match
// moves on by one byte, so overlaps are found: in "--->" the search for "-->" fails at 0 and
// succeeds at 1.
size_t Reader::find_seq(size_t from, std::string_view seq) {
  for (;;) {
    size_t i = find(from, seq[0]);
    if (i == kNpos) return kNpos;
    if (!ensure(i + seq.size())) return kNpos;
    if (std::memcmp(data_ + pos_ + i, seq.data(), seq.size()) == 0) return i;
    from = i + 1;
  }
}

// Offsets count from pos_. The raw view is built here, after the scanner's last possible refill,
// and pos_ then moves past the event.
bool Reader::make(EventKind kind, size_t raw_begin, size_t raw_end, size_t event_end) {
  event_ = Event{kind, std::string_view(data_ + pos_ + raw_begin, raw_end - raw_begin), base_ + pos_,
                 base_ + pos_ + event_end};
  pos_ += event_end;
  return true;
}

// Records the fault at absolute offset `at` and skips `resume` bytes, at most to the end of the
// buffer. Callers pass at least 1, which keeps a loop over next() from stalling on one bad
// construct.
bool Reader::error(uint64_t at, std::string message, size_t resume) {
  pos_ += std::min(resume, len_ - pos_);
  error_ = XmlError{at, std::move(message)};
  return false;
}

XmlResult<Event> Reader::next() {
  // The end half of an expanded empty tag: both offsets equal the end of that tag, because it has
  // no bytes of its own.
  if (pending_end_) {
    pending_end_ = false;
    return Event{EventKind::kEnd, pending_name_, pending_at_, pending_at_};
  }
  if (!started_) {
    started_ = true;
    // The mark counts toward position(), so the first event after it starts at offset 3.
    if (options_.skip_bom && ensure(3) && std::memcmp(data_ + pos_, "\xEF\xBB\xBF", 3) == 0) pos_ += 3;
  }
  if (pos_ >= len_) fill();
  if (pos_ >= len_) {
    if (stream_error_) {
      Error e = std::move(*stream_error_);
      stream_error_.reset();
      return unexpected(XmlError{position(), e.message()});
    }
    return Event{EventKind::kEof, {}, position(), position()};
  }
  // The scanners leave their event or error in members, so only this
  // function builds a result.
  bool ok;
  switch (data_[pos_]) {
    case '<': ok = markup(); break;
    case '&': ok = reference(); break;
    default: ok = text(); break;
  }
  if (ok) return event_;
  return unexpected(std::move(error_));
}

// Collects character data up to the next '<' or '&' or the end of the input, refilling as needed,
// so a chunk boundary does not split a text event.
bool Reader::text() {
  size_t rel = 0;
  for (;;) {
    const char* p = data_ + pos_ + rel;
    size_t n = len_ - pos_ - rel;
    // Most text between tags is short: a plain loop beats two library calls.
    size_t quick = std::min<size_t>(n, 32);
    for (size_t i = 0; i < quick; ++i) {
      if (p[i] == '<' || p[i] == '&') return make(EventKind::kText, 0, rel + i, rel + i);
    }
    const char* lt = static_cast<const char*>(std::memchr(p + quick, '<', n - quick));
    size_t limit = lt ? static_cast<size_t>(lt - p) : n;
    const char* amp = static_cast<const char*>(std::memchr(p + quick, '&', limit - quick));
    if (amp) limit = static_cast<size_t>(amp - p);
    if (amp || lt) return make(EventKind::kText, 0, rel + limit, rel + limit);
    rel += n;
    if (!fill()) return make(EventKind::kText, 0, rel, rel);
  }
}

// Scans from after '&' to ';'. White space, '<', another '&' or an empty name ends the attempt. On
// failure pos_ moves past the '&' alone, so "a & b" gives the text "a ", an error, then the text "
// b".
bool Reader::reference() {
  const uint64_t at = position();
  size_t i = 1;
  for (;; ++i) {
    if (!ensure(i + 1) || i > kMaxReferenceLength) break;
    char c = data_[pos_ + i];
    if (c == ';') {
      if (i == 1) break;
      return make(EventKind::kGeneralRef, 1, i, i + 1);
    }
    if (is_space(c) || c == '<' || c == '&') break;
  }
  return error(at, "unterminated reference", 1);
}

bool Reader::markup() {
  const uint64_t at = position();
  if (!ensure(2)) return error(at, "unexpected end of input after '<'", 1);
  const char c = data_[pos_ + 1];
  if (c == '/') {
    // End tags are short: look for '>' byte by byte before calling memchr.
    size_t gt = kNpos;
    for (size_t i = 2, n = std::min<size_t>(len_ - pos_, 64); i < n; ++i) {
      if (data_[pos_ + i] == '>') {
        gt = i;
        break;
      }
    }
    if (gt == kNpos) gt = find(2, '>');
    if (gt == kNpos) return error(at, "unterminated end tag", len_ - pos_);
    std::string_view inner(data_ + pos_ + 2, gt - 2);
    size_t name_len = 0;
    while (name_len < inner.size() && byte_class(inner[name_len]) != 2) ++name_len;
    std::string_view name = inner.substr(0, name_len);
    bool trailing_junk = false;
    for (size_t i = name_len; i < inner.size(); ++i) trailing_junk |= byte_class(inner[i]) != 2;
    if (name.empty() || trailing_junk) return error(at, "malformed end tag", gt + 1);
    // An end tag that fails this check leaves the stack as it was, so the open element can still
    // be closed by its own tag: in <a></b></a> the last tag succeeds.
    if (options_.check_end_names) {
      if (name_starts_.empty()) return error(at, "end tag </" + std::string(name) + "> without an open element", gt + 1);
      std::string_view open = std::string_view(names_).substr(name_starts_.back());
      if (!same_bytes(open, name)) {
        return error(at, "end tag </" + std::string(name) + "> does not match <" + std::string(open) + ">", gt + 1);
      }
      names_.resize(name_starts_.back());
      name_starts_.pop_back();
    }
    make(EventKind::kEnd, 2, 2 + name_len, gt + 1);
    // make() replaces the whole event, so the name length has to be set afterwards.
    event_.name_size = measured_name(name_len);
    return true;
  }
  if (c == '?') {
    size_t q = find_seq(2, "?>");
    if (q == kNpos) return error(at, "unterminated processing instruction", len_ - pos_);
    std::string_view content(data_ + pos_ + 2, q - 2);
    // <?xml-stylesheet ...?> also begins with "xml" but lacks the white space after it, so it
    // stays a kPI.
    bool decl = content.starts_with("xml") && (content.size() == 3 || is_space(content[3]));
    return make(decl ? EventKind::kDecl : EventKind::kPI, 2, q, q + 2);
  }
  if (c == '!') {
    if (ensure(4) && std::memcmp(data_ + pos_, "<!--", 4) == 0) {
      size_t q = find_seq(4, "-->");
      if (q == kNpos) return error(at, "unterminated comment", len_ - pos_);
      return make(EventKind::kComment, 4, q, q + 3);
    }
    if (ensure(9) && std::memcmp(data_ + pos_, "<![CDATA[", 9) == 0) {
      size_t q = find_seq(9, "]]>");
      if (q == kNpos) return error(at, "unterminated CDATA section", len_ - pos_);
      return make(EventKind::kCData, 9, q, q + 3);
    }
    if (ensure(9) && std::memcmp(data_ + pos_, "<!DOCTYPE", 9) == 0) return doctype();
    return error(at, "unknown markup declaration", 2);
  }
  return start_tag();
}

bool Reader::start_tag() {
  const uint64_t at = position();
  // markup() has already made this byte available. Resuming one byte on turns the stray '<' in "1
  // < 2" into an error followed by text.
  if (!valid_name_start(data_[pos_ + 1])) return error(at, "invalid element name", 1);
  // One pass over the tag: outside quotes look for '>' or a quote; inside
  // a quoted value (which may hold '>') jump to the closing quote.
  size_t gt = 1;
  char quote = 0;
  for (;;) {
    if (pos_ + gt >= len_ && !ensure(gt + 1)) {
      return error(at, quote ? "unterminated attribute value" : "unterminated start tag", len_ - pos_);
    }
    const char* p = data_ + pos_;
    const size_t n = len_ - pos_;
    if (quote) {
      // Attribute values are mostly short; a few bytes by hand, then memchr.
      size_t i = gt, quick = std::min(n, gt + 24);
      while (i < quick && p[i] != quote) ++i;
      if (i < quick) {
        gt = i + 1;
        quote = 0;
        continue;
      }
      const void* close = std::memchr(p + i, quote, n - i);
      if (!close) {
        gt = n;
        continue;
      }
      gt = static_cast<size_t>(static_cast<const char*>(close) - p) + 1;
      quote = 0;
      continue;
    }
    while (gt < n && byte_class(p[gt]) != 1) ++gt;
    if (gt < n && p[gt] != '>') quote = p[gt];
    if (gt < n && !quote) break;
    if (quote) ++gt;
  }
  // The scan stopped at '>', so the byte before it tells an empty tag. For <br/> gt is 4 and
  // raw_end 3, which leaves "br" as the raw text.
  const bool empty = data_[pos_ + gt - 1] == '/' && gt > 1;
  const size_t raw_end = empty ? gt - 1 : gt;
  size_t name_end = 1;
  while (name_end < raw_end && byte_class(data_[pos_ + name_end]) != 2) ++name_end;
  std::string_view name(data_ + pos_ + 1, name_end - 1);
  if (empty && options_.expand_empty) {
    pending_end_ = true;
    pending_name_.assign(name);
    make(EventKind::kStart, 1, raw_end, gt + 1);
    event_.name_size = measured_name(name.size());
    pending_at_ = event_.end;
    return true;
  }
  if (!empty && options_.check_end_names) {
    // Names lie end to end in one string: with <a><bc> open, names_ is "abc" and name_starts_ is
    // {0, 1}, so the text from the last start is the innermost name.
    name_starts_.push_back(names_.size());
    names_.append(name);
  }
  make(empty ? EventKind::kEmpty : EventKind::kStart, 1, raw_end, gt + 1);
  event_.name_size = measured_name(name.size());
  return true;
}

// Finds the '>' that closes the declaration. A '>' within quotes or inside the [...] subset does
// not count, so <!DOCTYPE a [<!ENTITY b "c">]> is one event.
bool Reader::doctype() {
  const uint64_t at = position();
  size_t i = 9;
  int depth = 0;
  char quote = 0;
  for (;; ++i) {
    if (pos_ + i >= len_ && !ensure(i + 1)) return error(at, "unterminated DOCTYPE", len_ - pos_);
    char c = data_[pos_ + i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '>' && depth == 0) {
      break;
    }
  }
  size_t begin = 9;
  while (begin < i && is_space(data_[pos_ + begin])) ++begin;
  return make(EventKind::kDocType, begin, i, i + 1);
}

std::optional<std::string> resolve_reference(std::string_view name) {
  if (name == "amp") return "&";
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  bool hex = name[1] == 'x';
  std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + d;
    // Checked after each digit, so value stays at or below 0x10FFFF and the next multiplication by
    // 16 fits in 32 bits however many digits follow.
    if (value > 0x10FFFF) return std::nullopt;
  }
  // Zero and the surrogate range are refused: #xD7FF and #xE000 resolve, #xD800 does not.
  if (value == 0 || (value >= 0xD800 && value < 0xE000)) return std::nullopt;
  std::string out;
  utf8::append(out, value);
  return out;
}

XmlResult<std::string> unescape(std::string_view raw) {
  std::string out;
  size_t amp = raw.find('&');
  if (amp == kNpos) return std::string(raw);
  out.reserve(raw.size());
  size_t from = 0;
  while (amp != kNpos) {
    out.append(raw.substr(from, amp - from));
    size_t semi = raw.find(';', amp + 1);
    if (semi == kNpos) return unexpected(XmlError{amp, "unterminated reference"});
    std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    auto resolved = resolve_reference(name);
    if (!resolved) return unexpected(XmlError{amp, "unknown entity &" + std::string(name.substr(0, 64)) + ";"});
    out += *resolved;
    // Resolved text is not scanned again, so &amp;lt; becomes &lt; and not '<'.
    from = semi + 1;
    amp = raw.find('&', from);
  }
  out.append(raw.substr(from));
  return out;
}

std::string_view local_name(std::string_view qname) {
  // Names are short and met on every tag: a plain loop beats memchr.
  for (size_t i = 0; i < qname.size(); ++i) {
    if (qname[i] == ':') return qname.substr(i + 1);
  }
  return qname;
}

// For a:b:c this gives c, while local_name() gives b:c.
std::string_view local_name_after_last_colon(std::string_view qname) {
  size_t colon = qname.rfind(':');
  return colon == kNpos ? qname : qname.substr(colon + 1);
}

}  // namespace vostrel::xml
