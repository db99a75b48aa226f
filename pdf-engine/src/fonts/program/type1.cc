// The built-in encoding of a Type 1 program: a byte scan of the clear-text
// /Encoding array. No PostScript is run and the eexec part is not decrypted.
#include <fmt/format.h>

#include <algorithm>

#include "pdf_engine/font_program.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {

namespace {

constexpr std::string_view kTarget = "nurvi_native_pdf::fonts::type1_encoding";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '_';
}

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// The index is clamped because substr throws when it starts past the end; at the end itself the
// comparison just fails.
bool at(std::string_view s, std::size_t i, std::string_view word) { return s.substr(std::min(i, s.size())).starts_with(word); }

struct Entry {
  std::uint8_t code;
  // A view into the program's bytes, so it is valid only as long as they are.
  std::string_view name;
  std::size_t after_put;
};

// One `dup CODE /NAME put` statement whose "dup" ends at `i`.
std::optional<Entry> read_entry(std::string_view s, std::size_t i) {
  i = skip_space(s, i);
  const std::size_t digits = i;
  std::uint32_t code = 0;
  while (i < s.size() && is_digit(s[i])) {
    // Clamping keeps long digit runs from overflowing: once at 0x10000 the value can't drop back
    // to 255 or below, so the check after the loop rejects it.
    code = std::min<std::uint32_t>(code * 10 + static_cast<std::uint32_t>(s[i] - '0'), 0x10000);
    ++i;
  }
  if (i == digits || code > 255) return std::nullopt;
  i = skip_space(s, i);
  if (i >= s.size() || s[i] != '/') return std::nullopt;
  const std::size_t name = ++i;
  while (i < s.size() && is_name_char(s[i])) ++i;
  if (i == name) return std::nullopt;
  const std::string_view glyph = s.substr(name, i - name);
  i = skip_space(s, i);
  if (!at(s, i, "put")) return std::nullopt;
  return Entry{static_cast<std::uint8_t>(code), glyph, i + 3};
}

}  // namespace

// Yields no value when /Encoding is absent from the scanned bytes, when it names StandardEncoding,
// or when no entry could be mapped, which includes a null `lookup`.
std::optional<BuiltinEncoding> parse_type1_builtin_encoding(std::span<const std::uint8_t> program,
                                                            GlyphNameToUnicode lookup) {
  const std::string_view s(reinterpret_cast<const char*>(program.data()),
                           std::min(program.size(), kType1EncodingScanBytes));
  const std::size_t key = s.find("/Encoding");
  if (key == std::string_view::npos) return std::nullopt;
  // 9 is the length of "/Encoding".
  if (at(s, skip_space(s, key + 9), "StandardEncoding")) {
    log_write(LogLevel::kDebug, kTarget, "Type 1 font uses StandardEncoding (predefined)");
    return std::nullopt;
  }
  BuiltinEncoding map;
  std::size_t pos = key;
  while (true) {
    const std::size_t dup = s.find("dup", pos);
    if (dup == std::string_view::npos) break;
    const auto entry = read_entry(s, dup + 3);
    if (entry && lookup != nullptr) {
      // Names the lookup does not know are dropped, and a code defined twice keeps its last known
      // character.
      if (const auto ch = lookup(entry->name)) map.insert_or_assign(entry->code, *ch);
    }
    // After a malformed statement the scan resumes right behind its "dup", so a valid one that
    // follows closely is still found. Either way `pos` moves forward, which guarantees that the
    // loop ends.
    pos = entry ? entry->after_put : dup + 3;
    const std::size_t next = skip_space(s, pos);
    // The end is looked for only directly behind a statement, or behind a "dup" that did not
    // parse, so the "def" inside an earlier "/.notdef" does not stop the scan. In `dup 65 /A put
    // readonly def`, code 65 is read as A and "readonly" ends the loop.
    if (at(s, next, "readonly") || at(s, next, "def")) break;
  }
  if (map.empty()) return std::nullopt;
  if (log_enabled(LogLevel::kDebug, kTarget)) {
    log_write(LogLevel::kDebug, kTarget, fmt::format("Type 1 built-in encoding parsed: {} character mappings", map.size()));
  }
  return map;
}

}  // namespace vostrel::pdf
