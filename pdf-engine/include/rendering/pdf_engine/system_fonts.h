#pragma once
// The catalogue of the fonts installed on the machine: built once per
// process from the configured font folders, then shared read-only by every
// page renderer. Queries pick a face by family, weight, stretch and style
// with the CSS font-matching rules; the bytes of chosen faces are read on
// demand and kept for the rest of the process.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace vostrel::pdf {

enum class FontStyle : std::uint8_t { kNormal, kItalic, kOblique };

// The nine CSS widths, numbered as usWidthClass.
enum class FontStretch : std::uint8_t {
  kUltraCondensed = 1,
  kExtraCondensed = 2,
  kCondensed = 3,
  kSemiCondensed = 4,
  kNormal = 5,
  kSemiExpanded = 6,
  kExpanded = 7,
  kExtraExpanded = 8,
  kUltraExpanded = 9,
};

enum class GenericFamily : std::uint8_t { kSerif, kSansSerif, kCursive, kFantasy, kMonospace };

// A family name, or a generic family when `generic` is set (`name` unused).
struct FontFamily {
  std::string name;
  std::optional<GenericFamily> generic;
  static FontFamily named(std::string n) { return FontFamily{std::move(n), std::nullopt}; }
  static FontFamily of(GenericFamily g) { return FontFamily{{}, g}; }
};

struct FontQuery {
  std::vector<FontFamily> families;
  std::uint16_t weight = 400;
  FontStretch stretch = FontStretch::kNormal;
  FontStyle style = FontStyle::kNormal;
};

struct FamilyName {
  std::string name;
  std::optional<std::string> language;
  friend bool operator==(const FamilyName&, const FamilyName&) = default;
};

struct SystemFontFace {
  std::vector<FamilyName> families;  // never empty; an English name first
  std::string path;
  std::uint32_t face_index = 0;
  std::uint16_t weight = 400;
  FontStyle style = FontStyle::kNormal;
  FontStretch stretch = FontStretch::kNormal;
};

// A face id is its position in `faces`.
struct SystemFontDatabase {
  std::vector<SystemFontFace> faces;
  std::string serif = "Times New Roman";
  std::string sans_serif = "Arial";
  std::string cursive = "Comic Sans MS";
  std::string fantasy = "Impact";
  std::string monospace = "Courier New";
};

using SharedFontBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct FaceData {
  SharedFontBytes bytes;
  std::uint32_t face_index = 0;
};

struct CjkFallbackFace {
  SharedFontBytes bytes;
  std::uint64_t face_id = 0;
  std::uint32_t face_index = 0;
};

// The process-wide database; the first call scans the font folders (the
// configured system font directories, or those the environment variable
// VOSTREL_TEST_FONT_DIRS lists, colon-separated, when it is set).
std::shared_ptr<const SystemFontDatabase> load_system_fonts();

// A database of the faces under `dirs`, in order; what load_system_fonts
// builds once.
SystemFontDatabase build_font_database(const std::vector<std::filesystem::path>& dirs);

// Adds the faces of the font files under `dir` (entries in name order,
// subfolders walked in place). Unreadable entries are skipped; `visited`
// stops repeated visits and link cycles.
void load_fonts_dir(SystemFontDatabase& db, const std::filesystem::path& dir, std::set<std::string>& visited);

// Every record of the 'name' table with this name id, decoded, in table
// order (an undecodable encoding gives an empty name). None when the table
// is damaged.
std::vector<FamilyName> read_family_names(std::span<const std::uint8_t> name_table, std::uint16_t name_id);

// The best face of the first query family that names any face; none when
// no family does. Names compare byte for byte, case-sensitively.
std::optional<std::uint64_t> query_font_face(const SystemFontDatabase& db, const FontQuery& query);

// The position among `candidates` of the CSS best match; none when empty.
std::optional<std::size_t> match_font_face(std::span<const SystemFontFace* const> candidates, const FontQuery& query);

// The face's file bytes through the process-wide cache; none when the file
// cannot be read (nothing is cached then).
std::optional<FaceData> load_face_data(const SystemFontDatabase& db, std::uint64_t face_id);

// The process-wide CJK fallback face, chosen on the first call with the
// database given then; the outcome is never recomputed.
std::optional<CjkFallbackFace> cjk_fallback_families(const SystemFontDatabase& db);

// The configured font directories of the machine (fontconfig's list), in
// configuration order; empty when none can be read.
std::vector<std::filesystem::path> configured_font_dirs();

}  // namespace vostrel::pdf
