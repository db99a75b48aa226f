// The ToUnicode CMap record and its line-based stream parser. The parser
// looks for keywords and bracketed hexadecimal tokens and ignores the rest;
// apart from input that shows no sign of being a CMap, nothing fails it.

#include "pdf_engine/cmap.h"

#include <algorithm>
#include <fmt/format.h>

#include "pdf_engine/byte_text.h"
#include "fonts/cmap_patterns.h"
#include "fonts/font_text.h"
#include "pdf_engine/unicode_text.h"
#include "pdf_engine/log.h"
#include "pdf_engine/siphash.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kCMapTarget = "nurvi_native_pdf::fonts::cmap";

// Whitespace inside the token goes as well as at its ends, so "<00 41>" is read as 0041.
std::string clean_token(std::string_view token) { return remove_whitespace(trim_unicode_whitespace(token)); }

std::string one_char(std::uint32_t cp) {
  std::string s;
  text::append_utf8(s, cp);
  return s;
}

// Adds mappings under the per-stream cap on distinct codes.
class MappingSink {
 public:
  explicit MappingSink(CMap& cmap) : cmap_(cmap) {}
  // Turns true when a new code is refused, not when the map reaches the cap, so a stream with
  // exactly kMaxCMapMappings codes is not marked as capped.
  bool full() const { return full_; }
  CMapDefects& defects() { return cmap_.defects; }
  // False once the cap is reached; the first refusal warns.
  bool insert(std::uint32_t code, std::string text, bool keep_existing = false) {
    // Known codes are dealt with before the cap is checked, because replacing a text adds no
    // entry. By default the later mapping wins; with keep_existing the earlier one stays and the
    // call still counts as a success.
    auto it = cmap_.mappings.find(code);
    if (it != cmap_.mappings.end()) {
      if (!keep_existing) it->second = std::move(text);
      return true;
    }
    if (full_) return false;
    if (cmap_.mappings.size() >= kMaxCMapMappings) {
      full_ = true;
      cmap_.defects.capped = true;
      NURVI_PDF_LOG(LogLevel::kWarn, kCMapTarget,
                    fmt::format("ToUnicode CMap: more than {} distinct mappings; the rest of the stream is ignored",
                                kMaxCMapMappings));
      return false;
    }
    cmap_.mappings.emplace(code, std::move(text));
    return true;
  }

 private:
  // The sink writes straight into this CMap, which must therefore outlive it.
  CMap& cmap_;
  bool full_ = false;
};

// Line counts for one block: the lines considered, and those of them that gave nothing usable.
struct Tally {
  std::uint64_t total = 0;
  std::uint64_t failed = 0;
};

// Adds the block's failures to the running total of the whole stream and logs one warning per
// block instead of one per line. Does nothing when no line failed.
void report_malformed_cmap_lines(std::string_view section, const Tally& t, CMapDefects& defects) {
  if (t.failed == 0) return;
  defects.skipped_lines += t.failed;
  NURVI_PDF_LOG(LogLevel::kWarn, kCMapTarget,
                fmt::format("ToUnicode CMap: {} of {} {} line(s) failed to parse (malformed hex or unmappable code "
                            "point); those entries are skipped",
                            t.failed, t.total, section));
}

// Calls f(trimmed line) for every counted line of a block body.
template <class F>
void for_each_counted_line(std::string_view body, Tally& tally, F&& f) {
  for_each_lf_line(body, [&](std::string_view raw) {
    std::string_view line = trim_unicode_whitespace(raw);
    if (line.empty() || line.front() == '%') return;
    ++tally.total;
    f(line);
  });
}

// Reads every source and destination pair on a line, so "<01> <0041> <02> <0042>" maps 0x01 to A
// and 0x02 to B. Pairs are collected first and inserted afterwards, and a bad pair is passed over
// without losing the others on its line.
void parse_bfchar_block(std::string_view body, MappingSink& sink) {
  const re2::RE2& pair = cmap_regex(CMapPattern::kPair);
  Tally tally;
  for_each_counted_line(body, tally, [&](std::string_view line) {
    if (sink.full()) return;
    std::vector<std::pair<std::uint32_t, std::string>> found;
    re2::StringPiece input(line.data(), line.size());
    re2::StringPiece src, dst;
    while (re2::RE2::FindAndConsume(&input, pair, &src, &dst)) {
      auto code = parse_hex_u32(clean_token(std::string_view(src.data(), src.size())));
      if (!code) continue;
      const std::string_view dst_view(dst.data(), dst.size());
      // Names are tested on the raw token, before whitespace is removed, because "carriage return"
      // contains a space.
      std::optional<std::string> text = special_destination_name(dst_view);
      if (!text) {
        const std::string hex = clean_token(dst_view);
        if (hex.empty()) {
          // "<>": the glyph stands for no text. Shaping producers map a
          // ligature's whole text to one glyph and its other glyphs to
          // nothing; read as missing, those glyphs would fall back to the
          // font's own names and repeat the word in presentation forms.
          text = std::string();
        } else {
          if (!all_hex(hex)) continue;
          text = decode_hex_destination(hex);
          if (!text) continue;
        }
      }
      found.emplace_back(*code, std::move(*text));
    }
    // A line fails only when none of its pairs could be used; one good pair is enough to keep it
    // out of the count.
    if (found.empty()) {
      ++tally.failed;
      return;
    }
    for (auto& [code, text] : found) {
      // Logged before the insert, which moves the text away.
      NURVI_PDF_LOG(LogLevel::kTrace, kCMapTarget, fmt::format("ToUnicode bfchar: 0x{:02X} -> {}", code, debug_quote(text)));
      if (!sink.insert(code, std::move(text))) return;
    }
  });
  report_malformed_cmap_lines("bfchar", tally, sink.defects());
}

// The first character of code_value_to_string's text, when it gives one.
std::optional<std::uint32_t> first_scalar(std::uint32_t value) {
  auto t = code_value_to_string(value);
  if (!t) return std::nullopt;
  const text::Utf8Step st = text::utf8_step(*t, 0);
  if (st.cp < 0) return std::nullopt;
  return static_cast<std::uint32_t>(st.cp);
}

// False when the line fails.
bool parse_bfrange_line(std::string_view line, MappingSink& sink) {
  // The captured pieces are views into the line, so the line must stay alive until they have been
  // turned into numbers and strings.
  re2::StringPiece input(line.data(), line.size());
  re2::StringPiece g1, g2, g3;
  std::vector<std::pair<std::uint32_t, std::string>> found;
  // The array form has to be tried first. In "<00> <02> [<0041> <0042> <0043>]" the three-token
  // pattern would also match, taking the array's elements as low code, high code and destination.
  if (re2::RE2::PartialMatch(input, cmap_regex(CMapPattern::kArray), &g1, &g2, &g3)) {
    auto lo = parse_hex_u32(clean_token(std::string_view(g1.data(), g1.size())));
    auto hi = parse_hex_u32(clean_token(std::string_view(g2.data(), g2.size())));
    if (!lo || !hi) return false;
    std::vector<std::string> elements;
    re2::StringPiece inner = g3;
    re2::StringPiece tok;
    while (re2::RE2::FindAndConsume(&inner, cmap_regex(CMapPattern::kToken), &tok)) {
      std::string e = clean_token(std::string_view(tok.data(), tok.size()));
      if (all_hex(e)) elements.push_back(std::move(e));
    }
    // Computed in 64 bits so that a range from 0 to 0xFFFFFFFF does not wrap to a count of 0. A
    // reversed range counts as one code.
    const std::uint64_t expected =
        *hi < *lo ? 1 : std::min<std::uint64_t>(std::uint64_t{*hi} - *lo + 1, 0xFFFFFFFFULL);
    if (elements.size() != expected) {
      ++sink.defects().short_arrays;
      NURVI_PDF_LOG(LogLevel::kWarn, kCMapTarget,
                    fmt::format("ToUnicode bfrange array size mismatch: expected {} entries for range 0x{:X}-0x{:X}, "
                                "got {}",
                                expected, *lo, *hi, elements.size()));
    }
    // The shorter of the two lengths decides. For <10> <13> with three elements, 4 are expected,
    // the mismatch is recorded, and only 0x10 to 0x12 can be mapped; surplus elements are ignored.
    for (std::size_t i = 0; i < expected && i < elements.size(); ++i) {
      if (auto t = decode_hex_destination(elements[i])) {
        found.emplace_back(*lo + static_cast<std::uint32_t>(i), std::move(*t));
      }
    }
  } else if (re2::RE2::PartialMatch(input, cmap_regex(CMapPattern::kTriple), &g1, &g2, &g3)) {
    auto lo = parse_hex_u32(clean_token(std::string_view(g1.data(), g1.size())));
    auto hi = parse_hex_u32(clean_token(std::string_view(g2.data(), g2.size())));
    auto dst = parse_hex_u32(clean_token(std::string_view(g3.data(), g3.size())));
    if (!lo || !hi || !dst) return false;
    // The number of codes after the first, capped so that one line cannot ask for an enormous
    // loop. A reversed range gives 0, which maps the low code alone.
    const std::uint32_t n = std::min<std::uint32_t>(*hi >= *lo ? *hi - *lo : 0, kMaxCMapRangeSpan);
    std::uint64_t start = *dst;
    // A larger destination may be a UTF-16 surrogate pair written as one number. 0xD835DC00
    // becomes the starting character U+1D400, and the range then counts up from there.
    if (*dst >= 0x10000) {
      if (auto s = first_scalar(*dst)) start = *s;
    }
    // Code and character advance together: <20> <22> <0041> maps 0x20 to A, 0x21 to B and 0x22 to
    // C. Surrogates and values above 0x10FFFF are left out without shifting the later codes, and
    // the 64-bit sum cannot wrap.
    for (std::uint32_t off = 0; off <= n; ++off) {
      const std::uint64_t v = start + off;
      if (v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        found.emplace_back(*lo + off, one_char(static_cast<std::uint32_t>(v)));
      }
    }
  } else {
    return false;
  }
  NURVI_PDF_LOG(LogLevel::kTrace, kCMapTarget, fmt::format("ToUnicode bfrange: {} mappings parsed", found.size()));
  for (auto& [code, text] : found) {
    if (!sink.insert(code, std::move(text))) break;
  }
  return true;
}

// An array destination may be written over several lines: its lines are
// joined into one (counted once) up to the line that closes the bracket; an
// array never closed in the block is one failed line.
void parse_bfrange_block(std::string_view body, MappingSink& sink) {
  Tally tally;
  std::string open_array;
  auto parse = [&](std::string_view line) {
    // Once the sink is full, lines are neither parsed nor counted as failed, so the cap does not
    // show up as malformed input.
    if (!sink.full() && !parse_bfrange_line(line, sink)) ++tally.failed;
  };
  for_each_lf_line(body, [&](std::string_view raw) {
    std::string_view line = trim_unicode_whitespace(raw);
    // This also applies between the lines of an open array, so a comment line there does not get
    // into the joined text.
    if (line.empty() || line.front() == '%') return;
    if (!open_array.empty()) {
      open_array.push_back(' ');
      open_array.append(line);
      if (line.find(']') == std::string_view::npos) return;
      parse(open_array);
      open_array.clear();
      return;
    }
    ++tally.total;
    // Only a closing bracket after the opening one counts. If there is none, the line is copied to
    // be continued by the lines that follow.
    const std::size_t bracket = line.find('[');
    if (bracket != std::string_view::npos && line.find(']', bracket) == std::string_view::npos) {
      open_array.assign(line);
      return;
    }
    parse(line);
  });
  if (!open_array.empty()) parse(open_array);
  report_malformed_cmap_lines("bfrange", tally, sink.defects());
}

// Unlike a bfrange, the whole range shares one text: <00> <1F> <0020> gives a space to each code
// from 0x00 to 0x1F that has no mapping yet.
bool parse_notdefrange_line(std::string_view line, MappingSink& sink) {
  re2::StringPiece input(line.data(), line.size());
  re2::StringPiece g1, g2, g3;
  if (!re2::RE2::PartialMatch(input, cmap_regex(CMapPattern::kTriple), &g1, &g2, &g3)) return false;
  auto lo = parse_hex_u32(clean_token(std::string_view(g1.data(), g1.size())));
  auto hi = parse_hex_u32(clean_token(std::string_view(g2.data(), g2.size())));
  if (!lo || !hi) return false;
  const std::string_view dst_view(g3.data(), g3.size());
  std::optional<std::string> text = special_destination_name(dst_view);
  if (!text) {
    auto v = parse_hex_u32(clean_token(dst_view));
    if (!v) return false;
    // A value below 0x10000 is one character and may not be a surrogate; a larger one may be a
    // surrogate pair or a supplementary code point.
    if (*v < 0x10000) {
      if (*v >= 0xD800 && *v <= 0xDFFF) return false;
      text = one_char(*v);
    } else {
      text = code_value_to_string(*v);
      if (!text) return false;
    }
  }
  const std::uint32_t n = std::min<std::uint32_t>(*hi >= *lo ? *hi - *lo : 0, kMaxCMapRangeSpan);
  NURVI_PDF_LOG(LogLevel::kTrace, kCMapTarget, fmt::format("ToUnicode notdefrange: {} mappings parsed", n + 1));
  // Existing entries are kept, so a notdef text fills gaps and does not replace what a bfchar or
  // bfrange block set.
  for (std::uint32_t off = 0; off <= n; ++off) {
    if (!sink.insert(*lo + off, *text, /*keep_existing=*/true)) break;
  }
  return true;
}

bool has_any_keyword(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

}  // namespace

// ---- CMap ----

void CMap::compact_ranges() {
  // Moves runs in which code and character both rise by one out of the mappings and into ranges.
  // Candidates are copied out first, so the map is not changed while it is being walked.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (const auto& [code, text] : mappings) {
    const text::Utf8Step st = text::utf8_step(text, 0);
    // A range can express only one character per code, so ligature texts and other longer strings
    // stay in the map.
    if (st.cp < 0 || st.len != text.size()) continue;
    // lookup resolves a notdef range through the mappings alone, so the code it points to must not
    // be moved into a range.
    const bool notdef_target = std::any_of(notdef_ranges.begin(), notdef_ranges.end(),
                                           [c = code](const CMapNotdefRange& r) { return r.code == c; });
    if (notdef_target) continue;
    pairs.emplace_back(code, static_cast<std::uint32_t>(st.cp));
  }
  if (pairs.size() < kMinCompactRun) return;
  std::sort(pairs.begin(), pairs.end());
  std::size_t run_start = 0;
  // The run is moved only if it has at least kMinCompactRun entries; shorter ones stay in the map.
  // Either way the next run starts at end.
  auto close_run = [&](std::size_t end) {  // [run_start, end)
    if (end - run_start >= kMinCompactRun) {
      ranges.push_back({pairs[run_start].first, pairs[end - 1].first, pairs[run_start].second});
      for (std::size_t i = run_start; i < end; ++i) mappings.erase(pairs[i].first);
    }
    run_start = end;
  };
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    const bool next = pairs[i].first == pairs[i - 1].first + 1 && pairs[i].second == pairs[i - 1].second + 1 &&
                      pairs[i - 1].first != 0xFFFFFFFFu;
    if (!next) close_run(i);
  }
  // The loop closes a run when it meets a break, so the last run has to be closed here.
  close_run(pairs.size());
  // lookup does a binary search on start and needs this order.
  std::sort(ranges.begin(), ranges.end(), [](const CMapRange& a, const CMapRange& b) { return a.start < b.start; });
}

// Single mappings come first, then compacted ranges, then notdef ranges. A code mapped to an empty
// text returns an empty string, which differs from nullopt for a code with no mapping.
std::optional<std::string> CMap::lookup(std::uint32_t code) const {
  if (auto it = mappings.find(code); it != mappings.end()) return it->second;
  // Finds the first range that starts after the code. With sorted, non-overlapping ranges, the one
  // before it is the only range that can hold the code.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), code,
                             [](std::uint32_t c, const CMapRange& r) { return c < r.start; });
  if (it != ranges.begin()) {
    const CMapRange& r = *std::prev(it);
    if (code <= r.end) {
      const std::uint32_t v = r.dst_start + (code - r.start);  // unsigned wrap as the record defines
      if (v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) return one_char(v);
    }
  }
  // A notdef range stores a code, not a text, so its result is whatever the mappings hold for that
  // code. If they hold nothing, the search goes on to the next range.
  for (const CMapNotdefRange& r : notdef_ranges) {
    if (code < r.start || code > r.end) continue;
    if (auto m = mappings.find(r.code); m != mappings.end()) return m->second;
  }
  return std::nullopt;
}

// The key depends only on the stream's length and bytes, so fonts that embed identical streams get
// the same key and can share one parsed CMap.
CMapKey CMapKey::of(std::string_view stream_bytes) {
  SipHasher13 h;
  h.write_u64(stream_bytes.size());
  h.write(stream_bytes);
  return CMapKey{h.finish()};
}

std::string debug_cmap_key(CMapKey key) { return fmt::format("CMapKey({})", key.value); }

// ---- token helpers ----

std::string_view trim_unicode_whitespace(std::string_view text) { return text::trim_unicode_ws(text); }

std::string remove_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Whitespace characters may take several bytes and are skipped whole; other bytes are copied one
  // at a time, which keeps multi-byte characters intact.
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t l = text::unicode_ws_len(s, i)) {
      i += l;
      continue;
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

// One leading plus sign is accepted and dropped; after that, a character that is not a hex digit
// rejects the token.
std::optional<std::uint32_t> parse_hex_u32(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (!all_hex(token)) return std::nullopt;
  return hex_value(token);
}

// Reads the value as a surrogate pair first, then as a plain code point. 0xD83DDE00 splits into
// 0xD83D and 0xDE00 and gives 0x10000 + 0xF400 + 0x200 = U+1F600.
std::optional<std::string> code_value_to_string(std::uint32_t value) {
  const std::uint32_t hi = value >> 16, lo = value & 0xFFFF;
  if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) {
    return one_char(0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00));
  }
  if (is_unicode_scalar(value)) return one_char(value);
  return std::nullopt;
}

// The number of digits decides the reading: up to six are one code point, eight are tried as a
// single value first, and the rest is split into groups of four.
std::optional<std::string> decode_hex_destination(std::string_view hex) {
  if (hex.empty() || !all_hex(hex)) return std::nullopt;
  auto groups_of_four = [](std::string_view digits) -> std::optional<std::string> {
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 4) {
      const auto v = hex_value(digits.substr(i, 4));
      if (v && is_unicode_scalar(*v)) text::append_utf8(out, *v);
    }
    if (out.empty()) return std::nullopt;
    return out;
  };
  if (hex.size() <= 6) {
    const auto v = hex_value(hex);
    if (v && is_unicode_scalar(*v)) return one_char(*v);
    return std::nullopt;
  }
  // "D835DC00" is a surrogate pair and gives one character. "00660069" is neither a pair nor a
  // valid code point, so it falls through to the groups and gives "fi".
  if (hex.size() == 8) {
    if (auto t = code_value_to_string(*hex_value(hex))) return t;
  }
  return groups_of_four(hex);
}

// Accepts the token with or without its angle brackets and ignores case. A nullopt means the token
// is not one of these names, and callers then read it as hex.
std::optional<std::string> special_destination_name(std::string_view token) {
  std::string_view t = trim_unicode_whitespace(token);
  if (t.size() >= 2 && t.front() == '<' && t.back() == '>') t = t.substr(1, t.size() - 2);
  const std::string lower = unicode_lower(t);
  if (lower == "space") return std::string(" ");
  if (lower == "tab") return std::string("\t");
  if (lower == "newline") return std::string("\n");
  if (lower == "carriage return") return std::string("\r");
  return std::nullopt;
}

// ---- sections and /WMode ----

std::optional<std::uint8_t> read_cmap_wmode(std::string_view text, bool* odd) {
  // Rebuilds the text with everything from '%' to the line end cut off, so a commented-out /WMode
  // has no effect. Line feeds are kept because the pattern allows the name and its number to stand
  // on different lines.
  std::string joined;
  joined.reserve(text.size());
  bool first = true;
  for_each_lf_line(text, [&](std::string_view line) {
    if (!first) joined.push_back('\n');
    first = false;
    joined.append(line.substr(0, line.find('%')));
  });
  re2::StringPiece digits;
  if (!re2::RE2::PartialMatch(joined, cmap_regex(CMapPattern::kWMode), &digits)) return std::nullopt;
  const auto v = text::parse_u32(std::string_view(digits.data(), digits.size()));
  if (!v) return std::nullopt;
  if (*v <= 1) return static_cast<std::uint8_t>(*v);
  // The caller may pass null for odd. A value above 1 is flagged and gives nullopt, so the
  // caller's default writing mode stays.
  if (odd) *odd = true;
  NURVI_PDF_LOG(LogLevel::kWarn, kCMapTarget,
                fmt::format("Non-standard /WMode {} in CMap stream; falling back to horizontal (WMode 0)", *v));
  return std::nullopt;
}

// Returns the text between each pair of keywords, in stream order. The results are views into text
// and must not outlive it. The counter cut may be null.
std::vector<std::string_view> find_cmap_sections(std::string_view text, std::string_view begin,
                                                 std::string_view end, std::uint32_t* cut) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t b = text.find(begin, pos);
    if (b == std::string_view::npos) break;
    const std::size_t body = b + begin.size();
    const std::size_t e = text.find(end, body);
    // No closing keyword remains after this point, so later openings of this type could not be
    // closed either and the scan ends.
    if (e == std::string_view::npos) {
      if (cut) ++*cut;
      NURVI_PDF_LOG(LogLevel::kWarn, kCMapTarget,
                    fmt::format("ToUnicode CMap: `{}` has no matching `{}`; the rest of the stream is dropped for this "
                                "section type",
                                begin, end));
      break;
    }
    out.push_back(text.substr(body, e - body));
    pos = e + end.size();
  }
  return out;
}

// ---- the stream parser ----

PdfResult<CMap> parse_cmap_stream(std::string_view bytes) {
  CMap cmap;
  // An empty stream is a valid CMap without mappings, not an error.
  if (bytes.empty()) return cmap;
  const std::string text = lossy_utf8(bytes);
  // One keyword anywhere is enough to go on. This is the only check that makes the parse fail;
  // later problems are recorded in defects.
  if (!has_any_keyword(text, {"begincmap", "beginbfchar", "beginbfrange", "begincodespacerange", "beginnotdefrange"})) {
    return PdfError::font_error(fmt::format(
        "ToUnicode CMap stream ({} byte(s)) has none of "
        "begincmap/beginbfchar/beginbfrange/begincodespacerange/beginnotdefrange; not a valid CMap",
        bytes.size()));
  }
  if (auto wm = read_cmap_wmode(text, &cmap.defects.odd_wmode)) {
    cmap.wmode = *wm;
    if (*wm == 1) NURVI_PDF_LOG(LogLevel::kTrace, kCMapTarget, "CMap declares /WMode 1 (vertical writing)");
  }

  const re2::RE2& pair = cmap_regex(CMapPattern::kPair);
  for (std::string_view body :
       find_cmap_sections(text, "begincodespacerange", "endcodespacerange", &cmap.defects.cut_blocks)) {
    for_each_lf_line(body, [&](std::string_view line) {
      std::uint8_t width = 1;
      re2::StringPiece input(line.data(), line.size());
      re2::StringPiece lo, hi;
      bool any = false;
      while (re2::RE2::FindAndConsume(&input, pair, &lo, &hi)) {
        any = true;
        const std::string a = clean_token(std::string_view(lo.data(), lo.size()));
        const std::string b = clean_token(std::string_view(hi.data(), hi.size()));
        // Four or more hex digits mean two-byte codes: <0000> <FFFF> gives width 2, while <00>
        // <FF> stays at 1. The width is only ever raised, so the widest line decides.
        if (utf8_length(a) >= 4 || utf8_length(b) >= 4) width = 2;
      }
      if (any && width > cmap.code_width) {
        cmap.code_width = width;
        NURVI_PDF_LOG(LogLevel::kTrace, kCMapTarget, fmt::format("ToUnicode codespacerange: code_width set to {}", width));
      }
    });
  }

  // bfchar and bfrange blocks are read in one pass in stream order, so that when both map a code,
  // the later block wins.
  MappingSink sink(cmap);
  std::size_t cursor = 0;
  while (!sink.full()) {
    const std::size_t at = text.find("beginbf", cursor);
    if (at == std::string::npos) break;
    // Steps over the 7 characters of "beginbf"; what follows tells the two block types apart.
    cursor = at + 7;
    const std::string_view rest = std::string_view(text).substr(cursor);
    if (rest.starts_with("char")) {
      const std::size_t e = text.find("endbfchar", cursor + 4);
      if (e == std::string::npos) {
        ++cmap.defects.cut_blocks;
        NURVI_PDF_LOG(LogLevel::kWarn, kCMapTarget,
                      "ToUnicode CMap: `beginbfchar` has no matching `endbfchar`; dropping this truncated block");
        // The cursor stands just past the opening keyword, so blocks of the other type further on
        // are still found.
        continue;
      }
      parse_bfchar_block(std::string_view(text).substr(cursor + 4, e - cursor - 4), sink);
      cursor = e + 9;
    } else if (rest.starts_with("range")) {
      const std::size_t e = text.find("endbfrange", cursor + 5);
      if (e == std::string::npos) {
        ++cmap.defects.cut_blocks;
        NURVI_PDF_LOG(LogLevel::kWarn, kCMapTarget,
                      "ToUnicode CMap: `beginbfrange` has no matching `endbfrange`; dropping this truncated block");
        continue;
      }
      parse_bfrange_block(std::string_view(text).substr(cursor + 5, e - cursor - 5), sink);
      cursor = e + 10;
    }
  }

  // Runs after the bf blocks because its entries must give way to theirs, wherever the sections
  // stand in the stream.
  for (std::string_view body :
       find_cmap_sections(text, "beginnotdefrange", "endnotdefrange", &cmap.defects.cut_blocks)) {
    if (sink.full()) break;
    Tally tally;
    for_each_counted_line(body, tally, [&](std::string_view line) {
      if (sink.full()) return;
      if (!parse_notdefrange_line(line, sink)) ++tally.failed;
    });
    report_malformed_cmap_lines("notdefrange", tally, sink.defects());
  }

  // Must come last: the sink looks for existing codes in the mappings only and would not see those
  // already moved into ranges.
  cmap.compact_ranges();
  return cmap;
}

}  // namespace vostrel::pdf
