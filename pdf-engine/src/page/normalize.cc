/*
 * Cleans up the text of a page by sending the whole string through a fixed chain of passes in
 * normalize_page_text. Passes over lines share rebuild_lines, which splits, lets a callback change
 * or drop a line, and joins again; passes over characters first look for something to change and
 * otherwise hand the text back untouched. No state is kept between passes, but their order
 * matters: a later pass works on what earlier ones produced, as when a repaired byte run yields a
 * ligature that is then expanded. The removal of single spaces comes last, after runs of spaces
 * were collapsed.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/char_classes.h"
#include "pdf_engine/utf8_chars.h"
#include "pdf_engine/page_text_passes.h"
#include "pdf_engine/unicode_chain.h"
#include "pdf_engine/whitespace.h"

namespace vostrel::pdf {
namespace {

// Splits at LF (a CR before the LF goes with it) and rejoins, writing an LF
// only once something was written: leading empty lines and one final LF go.
template <typename MapLine>
std::string rebuild_lines(std::string_view text, MapLine&& map_line) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // A callback that returns false drops the line together with its line feed.
  const auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string mapped;
    if (!map_line(line, mapped)) return;
    if (!out.empty()) out.push_back('\n');
    out += mapped;
  };
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      // A text ending in LF has nothing left here, so no empty last line is written: "\na\n\nb\n"
      // comes out as "a\n\nb".
      if (start < text.size()) emit(text.substr(start));
      break;
    }
    emit(text.substr(start, lf - start));
    start = lf + 1;
  }
  return out;
}

// Names from PDF colour space dictionaries, which can turn up as lines of page text.
constexpr std::string_view kColorSpaceKeys[] = {"WhitePoint", "BlackPoint", "Gamma", "Matrix", "CalRGB", "CalGray"};

std::string strip_color_space_key_lines(std::string text) {
  bool triggered = false;
  for (const auto key : kColorSpaceKeys) triggered = triggered || text.find(key) != std::string::npos;
  // Without any key the text skips rebuild_lines, so its leading empty lines and carriage returns
  // are still there for the later passes.
  if (!triggered) return text;
  return rebuild_lines(text, [](std::string_view line, std::string& out) {
    const std::string_view t = text::trim_unicode_ws(line);
    for (const auto key : kColorSpaceKeys) {
      if (t.substr(0, key.size()) != key) continue;
      std::string_view rest = t.substr(key.size());
      while (!rest.empty()) {
        const std::size_t n = text::unicode_ws_len(rest, 0);
        if (n == 0) break;
        rest.remove_prefix(n);
      }
      // The line goes when the key stands alone or a PDF name, dictionary, hex string or array
      // follows. "WhitePoint [1 1 1]" is dropped; "Gamma 2.2" and "Matrix algebra" stay.
      if (rest.empty() || rest[0] == '/' || rest[0] == '<' || rest[0] == '[') return false;
      break;
    }
    // The untrimmed line is written back, so its indentation survives.
    out.assign(line);
    return true;
  });
}

// One triggering character sends the whole text through `map`, so `map` must also append the
// characters it leaves alone, or they would be lost.
template <typename Map>
std::string map_chars_if(std::string text, bool (*trigger)(char32_t), Map&& map) {
  bool any = false;
  for_each_char(text, [&](char32_t c) { any = any || trigger(c); });
  if (!any) return text;
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](char32_t c) { map(c, out); });
  return out;
}

// U+FE80 .. U+FEF4: (first code point of the letter's forms, form count, letter).
struct ArabicForms {
  char32_t first;
  std::uint8_t count;
  char32_t letter;
};
// The rows follow one another without a gap, so a code point in the range matches exactly one:
// U+FE91 falls in the row of U+FE8F and gives U+0628.
constexpr ArabicForms kArabicForms[] = {
    {0xFE80, 1, 0x0621}, {0xFE81, 2, 0x0622}, {0xFE83, 2, 0x0623}, {0xFE85, 2, 0x0624}, {0xFE87, 2, 0x0625},
    {0xFE89, 4, 0x0626}, {0xFE8D, 2, 0x0627}, {0xFE8F, 4, 0x0628}, {0xFE93, 2, 0x0629}, {0xFE95, 4, 0x062A},
    {0xFE99, 4, 0x062B}, {0xFE9D, 4, 0x062C}, {0xFEA1, 4, 0x062D}, {0xFEA5, 4, 0x062E}, {0xFEA9, 2, 0x062F},
    {0xFEAB, 2, 0x0630}, {0xFEAD, 2, 0x0631}, {0xFEAF, 2, 0x0632}, {0xFEB1, 4, 0x0633}, {0xFEB5, 4, 0x0634},
    {0xFEB9, 4, 0x0635}, {0xFEBD, 4, 0x0636}, {0xFEC1, 4, 0x0637}, {0xFEC5, 4, 0x0638}, {0xFEC9, 4, 0x0639},
    {0xFECD, 4, 0x063A}, {0xFED1, 4, 0x0641}, {0xFED5, 4, 0x0642}, {0xFED9, 4, 0x0643}, {0xFEDD, 4, 0x0644},
    {0xFEE1, 4, 0x0645}, {0xFEE5, 4, 0x0646}, {0xFEE9, 4, 0x0647}, {0xFEED, 2, 0x0648}, {0xFEEF, 2, 0x0649},
    {0xFEF1, 4, 0x064A},
};

void map_arabic_form(char32_t c, std::string& out) {
  if (c >= 0xFE70 && c <= 0xFE7F) {
    // Isolated and medial forms of the eight marks; FE73 and FE75 are unassigned.
    constexpr char32_t kMarks[16] = {0x064B, 0x064B, 0x064C, 0, 0x064D, 0, 0x064E, 0x064E,
                                     0x064F, 0x064F, 0x0650, 0x0650, 0x0651, 0x0651, 0x0652, 0x0652};
    // A 0 in the table means there is no mapping, and the character is kept.
    const char32_t m = kMarks[c - 0xFE70];
    append_char(out, m != 0 ? m : c);
    return;
  }
  // Lam-alef ligatures, two code points for each alef, become two letters: U+FEF7 has offset 2,
  // index 1, and gives U+0644 U+0623.
  if (c >= 0xFEF5 && c <= 0xFEFC) {
    constexpr char32_t kAlef[4] = {0x0622, 0x0623, 0x0625, 0x0627};
    append_char(out, 0x0644);
    append_char(out, kAlef[(c - 0xFEF5) / 2]);
    return;
  }
  if (c >= 0xFE80 && c <= 0xFEF4) {
    for (const auto& f : kArabicForms) {
      if (c >= f.first && c < f.first + f.count) {
        append_char(out, f.letter);
        return;
      }
    }
  }
  append_char(out, c);
}

// A hyphen after a-z, then blanks, optional CR, LF, blanks and a-z: the break goes.
std::string join_hyphenated_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // The letter before the hyphen is read from the input, and both sides must be a-z: "exam-\n
    // ple" becomes "example", while "non-\nASCII" keeps its hyphen and break. Only one LF is
    // crossed, so an empty line prevents the join.
    if (c == '-' && i > 0 && lower(text[i - 1])) {
      std::size_t j = i + 1;
      while (j < text.size() && blank(text[j])) ++j;
      if (j < text.size() && text[j] == '\r') ++j;
      if (j < text.size() && text[j] == '\n') {
        ++j;
        while (j < text.size() && blank(text[j])) ++j;
        if (j < text.size() && lower(text[j])) {
          i = j;
          continue;
        }
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

// Keeps the indentation but writes it as plain spaces, one for each byte of the leading white
// space; runs of spaces are collapsed only in the rest of the line.
std::string normalize_line_spaces(std::string_view text) {
  return rebuild_lines(text, [](std::string_view line, std::string& out) {
    std::size_t lead = 0;
    while (lead < line.size()) {
      const std::size_t n = text::unicode_ws_len(line, lead);
      if (n == 0) break;
      lead += n;
    }
    out.assign(lead, ' ');
    out += collapse_space_runs(line.substr(lead));
    return true;
  });
}

// Undoes UTF-8 that was read one byte per character: U+00E2 U+0080 U+0099 are the bytes E2 80 99
// and become U+2019. The run must decode as a whole and give something above U+00FF; U+00C3 U+00A9
// would give U+00E9 and is left alone.
std::string repair_utf8_mojibake(std::string text) {
  bool any = false;
  for_each_char(text, [&](char32_t c) { any = any || (c >= 0x80 && c <= 0xFF); });
  if (!any) return text;
  const std::u32string chars = decode_chars(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < chars.size()) {
    std::size_t end = i;
    while (end < chars.size() && chars[end] >= 0x80 && chars[end] <= 0xFF) ++end;
    if (end - i >= 2) {
      std::string bytes;
      for (std::size_t k = i; k < end; ++k) bytes.push_back(static_cast<char>(chars[k]));
      bool beyond_latin1 = false;
      bool valid = true;
      for (std::size_t k = 0; k < bytes.size();) {
        const auto step = text::utf8_step(bytes, k);
        if (step.cp < 0) {
          valid = false;
          break;
        }
        beyond_latin1 = beyond_latin1 || step.cp > 0xFF;
        k += step.len;
      }
      if (valid && beyond_latin1) {
        out += bytes;
        i = end;
        continue;
      }
    }
    // Only the first character of a rejected run is written, and the rest is tried again. In E9 E2
    // 80 99 the E9 is kept and the remaining three bytes are then repaired.
    append_char(out, chars[i]);
    ++i;
  }
  return out;
}

// Searching goes on after the inserted text, so a replacement is not replaced again. `from` must
// not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

std::string expand_ligature_chars(std::string text) {
  // The UTF-8 bytes of U+FB00 to U+FB06; the last two both become "st".
  constexpr std::pair<std::string_view, std::string_view> kLigatures[] = {
      {"\xEF\xAC\x80", "ff"}, {"\xEF\xAC\x81", "fi"}, {"\xEF\xAC\x82", "fl"}, {"\xEF\xAC\x83", "ffi"},
      {"\xEF\xAC\x84", "ffl"}, {"\xEF\xAC\x85", "st"}, {"\xEF\xAC\x86", "st"}};
  for (const auto& [from, to] : kLigatures) replace_all(text, from, to);
  return text;
}

bool is_wide_char(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0xFF66 && c <= 0xFF9F);
}
// Separate from is_wide_char because a space between Hangul and a digit is kept; only spaces next
// to brackets are removed for both.
bool is_korean_char(char32_t c) {
  return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}
bool is_bracket_char(char32_t c) { return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}'; }
bool is_prime(char32_t c) { return c >= 0x2032 && c <= 0x2034; }

// Removes the inner spaces for which `drop(chars, i)` holds, the neighbours
// read from the text before the step.
template <typename Drop>
std::string remove_spaces_where(std::string text, Drop&& drop) {
  if (text.find(' ') == std::string::npos) return text;
  const std::u32string chars = decode_chars(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // The first and last characters are not offered to `drop`, so it may read i - 1 and i + 1
    // freely; anything further away it must check itself.
    if (chars[i] == ' ' && i > 0 && i + 1 < chars.size() && drop(chars, i)) continue;
    append_char(out, chars[i]);
  }
  return out;
}

}  // namespace

std::string normalize_page_text(std::string text, const TextAssemblyOptions& options) {
  text = strip_color_space_key_lines(std::move(text));
  text = fold_cjk_radicals(std::move(text));
  text = map_chars_if(std::move(text), page_chars::is_arabic_presentation_form, map_arabic_form);
  text = join_hyphenated_line_breaks(text);
  text = normalize_line_spaces(text);
  text = limit_line_feed_runs(text);
  // Comes before the ligature step because a repaired run can yield U+FB01, which is then expanded
  // too.
  text = repair_utf8_mojibake(std::move(text));
  if (options.expand_ligatures) text = expand_ligature_chars(std::move(text));
  if (text.empty()) return text;
  // Closes gaps between CJK characters and ASCII digits or brackets: in "第 3 章" both spaces go. A
  // space between two CJK characters stays.
  text = remove_spaces_where(std::move(text), [](const std::u32string& c, std::size_t i) {
    const char32_t l = c[i - 1], r = c[i + 1];
    return (is_wide_char(l) && page_chars::is_ascii_digit(r)) || (page_chars::is_ascii_digit(l) && is_wide_char(r)) ||
           ((is_wide_char(l) || is_korean_char(l)) && is_bracket_char(r)) ||
           (is_bracket_char(l) && (is_wide_char(r) || is_korean_char(r)));
  });
  // Removes the space between a prime and a full stop, and the one between a prime's full stop and
  // a digit. Neighbours come from the text before this step, so "5′ . 3" becomes "5′. 3": the
  // character two before its second space is still a space.
  return remove_spaces_where(std::move(text), [](const std::u32string& c, std::size_t i) {
    const char32_t l = c[i - 1], r = c[i + 1];
    return (is_prime(l) && r == '.') || (l == '.' && page_chars::is_ascii_digit(r) && i >= 2 && is_prime(c[i - 2]));
  });
}

}  // namespace vostrel::pdf
