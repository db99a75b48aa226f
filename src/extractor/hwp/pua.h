#pragma once
// Private-use characters of HWP fonts. The same private-use code point means
// different things in different fonts, so every mapping belongs to a font
// profile; `hwp_common` is the small conservative fallback. The table is
// built into the program (pua_table.tsv, made by scripts/gen-pua-table) and
// parsed once per process, on first use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/hwp/model.h"
#include "util/result.h"

namespace vostrel::hwp {

enum class PuaProfile : uint8_t {
  kHwpCommon,
  kHanyangPua,
  kWebdings,
  kWingdings,
  kWingdings2,
  kWingdings3,
  kSymbol,
  kZapfDingbats,
};

// The profile's name as the table writes it ("wingdings_2").
std::string_view pua_profile_name(PuaProfile profile);

// U+E000..U+F8FF, U+F0000..U+FFFFD, U+100000..U+10FFFD.
bool is_private_use(char32_t c);
// True when valid UTF-8 `text` holds a private-use character.
bool has_private_use(std::string_view text);

// The profile of a font face: trimmed, ASCII letters lower-cased, then
// compared exactly with the known face names. None for other faces.
std::optional<PuaProfile> pua_profile(std::string_view face);

// The replacement of `c` under `profile`: its own entry, and for
// hanyang_pua (or no profile) the hwp_common entry. None when there is none.
std::optional<std::string_view> lookup_pua(std::optional<PuaProfile> profile, char32_t c);

// Rewrites the text runs of one paragraph's items. Runs without private-use
// characters are left byte for byte as they are. Never fails.
void map_pua_runs(std::vector<InlineItem>& items);

// Applies map_pua_runs to every paragraph of every section: headers,
// footers, body paragraphs and the paragraphs of table cells.
void map_pua_in_sections(std::vector<Section>& sections);

// The built-in table's text.
std::string_view builtin_pua_table();

// Parses and checks a table in the built-in form. The error names the broken
// rule ("duplicate PUA mapping", "PUA replacement is empty", ...).
struct PuaEntryView {
  std::string_view profile;
  char32_t source = 0;
  std::string_view replacement;
};
Result<std::vector<PuaEntryView>> parse_pua_table(std::string_view text);

}  // namespace vostrel::hwp
