// The text-relevance scanner, the dispatcher built on it and image
// discovery's reader.
#include <algorithm>
#include <string>
#include <utility>

#include "content/internal.h"
#include "content/syntax.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/text_scan.h"

namespace vostrel::pdf {

namespace {

using content::ByteClass;
using Kind = TextScanResult::Kind;

// Every entry here is also in the skippable set below, so the order of the two tests matters. At
// depth 0 the scanner reports a colour change, because it stays in force for later text; between q
// and Q it may skip it, because Q undoes it.
bool is_color_operator(std::string_view t) {
  static constexpr std::string_view kColor[] = {"G", "K", "g", "k", "CS", "RG", "SC", "cs", "rg", "sc", "SCN", "scn"};
  return std::find(std::begin(kColor), std::end(kColor), t) != std::end(kColor);
}

// q, Q, cm and gs are left out because the scanner treats them differently by depth. Adding an
// operator here makes the scanner drop it unparsed, operands included, both outside and inside
// saved states.
bool is_skippable_graphics_operator(std::string_view t) {
  if (t.size() == 1) {
    static constexpr std::string_view kOne = "BFGJKMSWbcdfghijklmnsvwy";
    return kOne.find(t[0]) != std::string_view::npos;
  }
  static constexpr std::string_view kMore[] = {"B*", "W*", "b*", "f*", "CS", "RG", "SC", "cs",
                                               "re", "rg", "ri", "sc", "sh", "SCN", "scn"};
  return std::find(std::begin(kMore), std::end(kMore), t) != std::end(kMore);
}

// These are the one-letter skippable operators without G, K, g and k. The scanner tests this set
// before it looks at the depth, so a letter belongs here only if it can be dropped at any depth; q
// and Q must stay out or the nesting count breaks.
bool is_quick_skip(char c) {
  static constexpr std::string_view kQuick = "BFJMSWbcdfhijlmnsvwy";
  return kQuick.find(c) != std::string_view::npos;
}

// Steps over the array whose "[" is at `open`, calling `bracket(i)` at each
// "[" and "]" outside strings and dictionaries, "[" at `open` included; the
// position after the byte where it returns true, nothing when the bytes run
// out first.
template <class Bracket>
std::optional<std::size_t> walk_array(std::string_view s, std::size_t open, UnclosedStrings* unclosed,
                                      Bracket&& bracket) {
  // Starting on the "[" itself makes the first callback the opening bracket, so a caller's count
  // goes from 0 to 1 there and reaches 0 again only at the matching "]".
  std::size_t i = open;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '(') {
      const auto e = content::skip_literal_string(s, i, unclosed);
      if (!e) return std::nullopt;
      i = *e;
    } else if (content::opens_dictionary(s, i)) {
      // This has to be tested before the single "<": read as a hexadecimal string, "<<" would end
      // at the first ">" inside the dictionary. An unclosed dictionary yields the end of the
      // bytes, which ends the loop and so fails the walk.
      i = content::skip_dictionary_brackets(s, i);
    } else if (c == '<') {
      const auto e = content::skip_hex_string(s, i, unclosed);
      if (!e) return std::nullopt;
      i = *e;
    } else if (c == '[' || c == ']') {
      if (bracket(i)) return i + 1;
      ++i;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// Teaches `unclosed` every "[" that the failed array skip from `open` left
// open: the same walk again, keeping the open positions. Only failures pay
// it, and it stays out of line so the scanner's loop keeps its shape.
[[gnu::noinline]] void learn_unclosed_arrays(std::string_view s, std::size_t open, UnclosedStrings& unclosed) {
  std::vector<std::size_t> open_at;
  walk_array(s, open, &unclosed, [&](std::size_t i) {
    // Positions are stored relative to `open` because `unclosed` is given the bytes from there on.
    // The pop never meets an empty vector: the first bracket is the "[" at `open`, and the walk
    // stops as soon as the vector empties.
    if (s[i] == '[') open_at.push_back(i - open);
    else open_at.pop_back();
    return open_at.empty();
  });
  unclosed.learn_unclosed_arrays(s.substr(open), open_at, s.size() - open);
}

// Position after the "]" matching the "[" at `open`; nothing when it does not
// close. A failure teaches `unclosed`, so that the scanner's retry from each
// later "[" ends at once instead of walking to the end again.
// Out of line too: inlined, it cost the scanner's loop a fifth on pages
// without arrays.
[[gnu::noinline]] std::optional<std::size_t> skip_array(std::string_view s, std::size_t open,
                                                        UnclosedStrings* unclosed) {
  if (unclosed != nullptr && unclosed->known_unclosed_array(s.substr(open))) return std::nullopt;
  std::size_t depth = 0;
  // For "[[1] 2]" the depth runs 1, 2, 1, 0 and the walk ends after the last "]".
  const auto end = walk_array(s, open, unclosed, [&](std::size_t i) {
    if (s[i] == '[') ++depth;
    else --depth;
    return depth == 0;
  });
  if (!end && unclosed != nullptr) learn_unclosed_arrays(s, open, *unclosed);
  return end;
}

TextScanResult result(Kind kind, std::size_t after) {
  TextScanResult r;
  r.kind = kind;
  r.after = after;
  return r;
}

}  // namespace

// Walks `s` until something needs the caller. `i` is the cursor, `f` the end of the last operator
// passed, so the next operator's operands lie in [f, its token), and `g` the value `f` had at the
// outermost open q. Operators that cannot affect text only move `f`. `bad` belongs to the caller
// and carries a run of bad items over from one call to the next; an item read whole sets it to 0,
// while white space and number bytes leave it alone.
TextScanResult find_text_operation(std::string_view s, std::uint32_t& bad, UnclosedStrings* unclosed) {
  const std::size_t n = s.size();
  std::size_t i = 0, f = 0, g = 0;
  std::uint64_t depth = 0;
  // A bad item at `i`: true when the count passed the limit.
  auto bad_item = [&bad] { return ++bad >= kMaxConsecutiveContentFailures; };
  while (i < n) {
    switch (content::byte_class(s[i])) {
      case ByteClass::kSkip: ++i; continue;
      case ByteClass::kBad:
        if (bad_item()) return result(Kind::kTooManyBadBytes, i + 1);
        ++i;
        continue;
      case ByteClass::kName:
        // Stepping over the whole name keeps its letters from being read as an operator: "/BT"
        // must not begin a text object. `f` stays put, since a name is an operand.
        i = content::skip_name(s, i);
        bad = 0;
        continue;
      case ByteClass::kComment:
        i = content::skip_comment(s, i);
        bad = 0;
        continue;
      case ByteClass::kString:
        if (const auto e = content::skip_literal_string(s, i, unclosed)) {
          i = *e;
          bad = 0;
          continue;
        }
        // An unclosed string costs only its "(": the scan goes on with the next byte, so operators
        // behind it are still found. Unclosed arrays, dictionaries and hexadecimal strings are
        // handled the same way.
        if (bad_item()) return result(Kind::kTooManyBadBytes, i + 1);
        ++i;
        continue;
      case ByteClass::kAngle: {
        // Stays empty when "<" is the last byte, which then counts as a bad item.
        std::optional<std::size_t> e;
        if (i + 1 < n && s[i + 1] == '<') {
          e = content::skip_dictionary(s, i, unclosed);
        } else if (i + 1 < n) {
          e = content::skip_hex_string(s, i, unclosed);
        }
        if (e) {
          i = *e;
          bad = 0;
          continue;
        }
        if (bad_item()) return result(Kind::kTooManyBadBytes, i + 1);
        ++i;
        continue;
      }
      case ByteClass::kArray:
        if (const auto e = skip_array(s, i, unclosed)) {
          i = *e;
          bad = 0;
          continue;
        }
        if (bad_item()) return result(Kind::kTooManyBadBytes, i + 1);
        ++i;
        continue;
      case ByteClass::kOperator: break;
    }
    // Shortcut for one-letter operators that saves cutting out and comparing the token. The look
    // at the next byte keeps "cm" or "scn" from being taken for "c" or "s".
    if (is_quick_skip(s[i]) && (i + 1 >= n || content::byte_class(s[i + 1]) != ByteClass::kOperator)) {
      f = ++i;
      bad = 0;
      continue;
    }
    const std::size_t t = i;
    // The length is at least 1, because each byte classed kOperator is also an operator byte; the
    // cursor therefore moves forward.
    const std::size_t e = t + content::operator_token_length(s.substr(t));
    const std::string_view token = s.substr(t, e - t);
    bad = 0;
    i = e;
    // These words are operands, so `f` must not move, or the operator after them would lose them.
    if (token == "true" || token == "false" || token == "null") continue;
    // A q ... Q span holding nothing but these operators is passed over without a report, since Q
    // undoes its effects. Anything else hands the span back. In "q 1 0 0 1 5 5 cm BT" the q sets g
    // = 0, cm moves f to 16, and BT returns region_start 0 and operand_start 16, so that the
    // caller can replay q and cm before it meets BT.
    if (depth > 0) {
      if (token == "Q") --depth;
      else if (token == "q") ++depth;
      else if (!(is_skippable_graphics_operator(token) || token == "cm" || token == "gs")) {
        TextScanResult r;
        r.kind = Kind::kSavedStateRegion;
        r.region_start = g;
        r.operand_start = f;
        return r;
      }
      f = e;
      continue;
    }
    if (token == "Q") {
      TextScanResult r = result(Kind::kReady, e);
      r.op = op::RestoreState{};
      return r;
    }
    if (token == "q") {
      g = f;
      depth = 1;
      f = e;
      continue;
    }
    if (token == "BI") return result(Kind::kInlineImageStart, e);
    if (token == "BT") return result(Kind::kTextObject, e);
    if (token == "cm") {
      // Fast path for a plain matrix. If the operands are not six numbers, control drops to the
      // kOperation result below and the general reader gets its try.
      if (const auto m = parse_six_numbers(s.substr(f, t - f))) {
        TextScanResult r = result(Kind::kReady, e);
        const auto& a = *m;
        r.op = op::ConcatMatrix{Matrix{a[0], a[1], a[2], a[3], a[4], a[5]}};
        return r;
      }
    } else if (!is_color_operator(token) && is_skippable_graphics_operator(token)) {
      f = e;
      continue;
    }
    // Carries two positions: `operand_start`, where the general reader begins, and `after`, where
    // the caller resumes if that reader fails.
    TextScanResult r = result(Kind::kOperation, e);
    r.operand_start = f;
    return r;
  }
  // Also reached with a q still open; that span is then dropped unreported, as no operator that
  // needs the caller followed it.
  return result(Kind::kEndOfData, n);
}

namespace {

// Reads [region_start, operand_start) of `s` with the general reader and
// hands each operation to `sink` (which returns false to stop); a failed
// read skips one byte, and the replay ends when one byte or less is left.
template <class Sink>
bool replay_region(std::string_view s, std::size_t region_start, std::size_t operand_start,
                   std::vector<PdfObject>& scratch, UnclosedStrings& unclosed, Sink&& sink) {
  std::string_view t = s.substr(region_start);
  // Measured as bytes left because `t` shrinks from the front. With 19 bytes and operand_start 16
  // the replay runs while more than 3 bytes remain.
  const std::size_t stop = s.size() - operand_start;  // t.size() at the operand start
  while (t.size() > stop) {
    if (auto r = content::parse_operation_with(t, scratch, &unclosed)) {
      if (!sink(std::move(r->op))) return false;
      t = r->rest;
    } else {
      if (t.size() <= 1) break;
      t.remove_prefix(1);
    }
  }
  return true;
}

std::string_view skip_scan_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && content::is_scan_space(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

}  // namespace

// Alternates between two modes: outside text the scanner picks the operations worth delivering,
// and from BT to ET each operation is parsed and delivered. A handler error returns at once. Other
// endings (end of data, a stopped handler, the operation limit, too many bad items) leave the loop
// and still close the open marked content.
PdfStatus dispatch_text_operations(std::string_view range, TextOperationHandler& handler) {
  std::uint32_t bad = 0;
  std::size_t dispatched = 0;
  std::uint64_t marked = 0;
  bool in_text = false;
  PdfStatus failure;
  std::vector<PdfObject> scratch;
  UnclosedStrings unclosed;
  auto dispatch = [&](Operator op) -> bool {
    // Read before the call, so the count below does not depend on what the handler does with `op`.
    const OperatorKind kind = op.kind();
    PdfStatus st = handler.handle_text_operator(op);
    if (!st.ok()) {
      failure = std::move(st);
      return false;
    }
    ++dispatched;
    // Counted only after the handler accepted the operation. An end without a matching begin is
    // delivered but leaves the count at 0, as the unsigned value would otherwise wrap.
    if (kind == OperatorKind::kBeginMarkedContent || kind == OperatorKind::kBeginMarkedContentProps) ++marked;
    else if (kind == OperatorKind::kEndMarkedContent && marked > 0) --marked;
    return true;
  };
  std::string_view s = range;
  for (;;) {
    s = skip_scan_space(s);
    if (s.empty() || handler.stopped()) break;
    if (dispatched >= kMaxContentOperations) {
      handler.operation_limit_reached();
      break;
    }
    if (in_text) {
      auto r = parse_text_object_operation(s, &unclosed, handler.kept_text_bytes());
      if (!r) {
        // `bad` is shared with the scanner. A failed read drops one byte and tries again from the
        // next, until the last byte or the limit ends the loop.
        if (s.size() == 1 || ++bad >= kMaxConsecutiveContentFailures) break;
        s.remove_prefix(1);
        continue;
      }
      bad = 0;
      // Taken before the operation is moved into `dispatch`.
      const bool ends = r->op.kind() == OperatorKind::kEndText;
      if (!dispatch(std::move(r->op))) return failure;
      if (ends) in_text = false;
      s = r->rest;
      continue;
    }
    TextScanResult res = find_text_operation(s, bad, &unclosed);
    switch (res.kind) {
      case Kind::kTextObject:
        if (!dispatch(op::BeginText{})) return failure;
        in_text = true;
        s = s.substr(res.after);
        continue;
      case Kind::kInlineImageStart:
        // Read only to step over its data; images carry no text.
        if (auto r = read_inline_image(s.substr(res.after))) s = r->rest;
        else s = s.substr(res.after);
        continue;
      case Kind::kOperation:
        if (auto r = content::parse_operation_with(s.substr(res.operand_start), scratch, &unclosed)) {
          if (!dispatch(std::move(r->op))) return failure;
          s = r->rest;
        } else {
          s = s.substr(res.after);
        }
        continue;
      case Kind::kSavedStateRegion:
        if (!replay_region(s, res.region_start, res.operand_start, scratch, unclosed, dispatch)) return failure;
        bad = 0;
        // Resumes at the operands of the operator that ended the span, now at depth 0, so this
        // operator and the matching Q are reported in their own right. The position lies past at
        // least one q, so each round makes progress.
        s = s.substr(res.operand_start);
        continue;
      case Kind::kReady:
        if (!dispatch(std::move(res.op))) return failure;
        s = s.substr(res.after);
        continue;
      case Kind::kEndOfData:
      case Kind::kTooManyBadBytes: break;
    }
    // Only the two final kinds get here; the other cases continue the outer loop.
    break;
  }
  // Sends one end for each marked-content sequence still open. It bypasses `dispatch`, which
  // lowers `marked` too: with 2 open, the double count would send only one end.
  for (; marked > 0; --marked) {
    Operator end = op::EndMarkedContent{};
    PdfStatus st = handler.handle_text_operator(end);
    if (!st.ok()) return st;
  }
  return {};
}

// Uses the same scanner as the dispatcher, but steps over each text object whole and keeps neither
// its BT nor its contents. Inline images, which the dispatcher discards, are kept here. A text
// object that cannot be stepped over ends the reading with what was collected so far.
std::vector<Operator> tokenize_content_stream(std::string_view bytes) {
  std::vector<Operator> out;
  out.reserve(256);
  std::vector<PdfObject> scratch;
  UnclosedStrings unclosed;
  std::uint32_t bad = 0;
  bool in_text = false;
  std::string_view s = bytes;
  for (;;) {
    s = content::skip_space(s);
    if (s.empty() || out.size() >= kMaxContentOperations) return out;
    if (in_text) {
      const auto rest = skip_text_object(s, &unclosed);
      if (!rest) return out;
      s = *rest;
      in_text = false;
      bad = 0;
      continue;
    }
    TextScanResult res = find_text_operation(s, bad, &unclosed);
    switch (res.kind) {
      case Kind::kTextObject:
        in_text = true;
        s = s.substr(res.after);
        continue;
      case Kind::kInlineImageStart:
        if (auto r = read_inline_image(s.substr(res.after))) {
          out.push_back(std::move(r->op));
          s = r->rest;
        } else {
          s = s.substr(res.after);
        }
        continue;
      case Kind::kOperation:
        if (auto r = content::parse_operation_with(s.substr(res.operand_start), scratch, &unclosed)) {
          out.push_back(std::move(r->op));
          s = r->rest;
        } else {
          s = s.substr(res.after);
        }
        continue;
      case Kind::kSavedStateRegion:
        // The sink always returns true, so the replay's result needs no check.
        replay_region(s, res.region_start, res.operand_start, scratch, unclosed, [&out](Operator op) {
          out.push_back(std::move(op));
          return true;
        });
        bad = 0;
        s = s.substr(res.operand_start);
        continue;
      case Kind::kReady:
        out.push_back(std::move(res.op));
        s = s.substr(res.after);
        continue;
      case Kind::kEndOfData:
      case Kind::kTooManyBadBytes: return out;
    }
  }
}

// Returns the position after the first "ET" at or after `start` whose neighbours fit. It judges by
// those two bytes alone and does not follow strings: "(a)ET" gives 5, and so does "(x ET y)",
// while the one in "/GET " is refused for the G before it. The byte before may lie ahead of
// `start`.
std::optional<std::size_t> find_end_text(std::string_view s, std::size_t start) {
  for (std::size_t p = s.find('E', start); p != std::string_view::npos; p = s.find('E', p + 1)) {
    if (p + 1 >= s.size() || s[p + 1] != 'T') continue;
    if (p == 0) continue;  // nothing before the E to stand after
    const char b = s[p - 1];
    const bool before_ok = content::is_scan_space(static_cast<unsigned char>(b)) || b == '%' || b == ')' ||
                           b == '/' || b == '>' || b == ']' || b == '}';
    if (!before_ok) continue;
    if (p + 2 < s.size()) {
      const char a = s[p + 2];
      if (!(content::is_scan_space(static_cast<unsigned char>(a)) || a == '%' || a == '(' || a == '/' || a == '<' ||
            a == '['))
        continue;
    }
    return p + 2;
  }
  return std::nullopt;
}

// Compares only the second byte; the caller must already have matched the first one at `pos`.
// Either end of `s` counts as a boundary, NUL does not.
bool is_operator_token_at(std::string_view s, std::size_t pos, char second) {
  auto bounds = [](char c) {
    return content::ends_name(static_cast<unsigned char>(c)) && c != 0;
  };
  if (pos + 1 >= s.size() || s[pos + 1] != second) return false;
  if (pos > 0 && !bounds(s[pos - 1])) return false;
  if (pos + 2 < s.size() && !bounds(s[pos + 2])) return false;
  return true;
}

// Splits at every byte that is not an ASCII letter or digit, so bytes of 0x80 and above separate
// words too. Words of one character are dropped: "It's B2-x" gives "it" and "b2".
std::vector<std::string> split_lowercase_words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  auto flush = [&] {
    if (word.size() >= 2) out.push_back(word);
    word.clear();
  };
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Setting bit 0x20 lowers a capital (0x41 becomes 0x61) and leaves a small letter as it is.
    if (content::is_ascii_letter(u)) word.push_back(static_cast<char>(u | 0x20u));
    else if (content::is_ascii_digit(u)) word.push_back(c);
    else flush();
  }
  // The last word has no separator after it to trigger the flush.
  flush();
  return out;
}

}  // namespace vostrel::pdf
