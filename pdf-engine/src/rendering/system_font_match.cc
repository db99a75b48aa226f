/*
 * Turns a PDF font name into an ordered list of installed families to try, then loads the first
 * face that can be found and read. The name is cleaned of its subset prefix and mapped to aliases,
 * and script or style hints in it add further fallbacks, ending in common sans-serif faces. Weight
 * and slant are also guessed from the name. The matcher walks that list in order, so the position
 * of a family is its priority.
 */
#include <array>
#include <string>
#include <string_view>

#include "pdf_engine/log.h"
#include "pdf_engine/text_painting.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kTextTarget = "nurvi_native_pdf::rendering::text_rasterizer";

// The UTF-8 form of the Latin-1 reading of a name's first five UTF-8
// bytes: what the Chinese face names turn into when a producer mis-decodes
// them.
std::string mojibake(std::string_view utf8) {
  // Five bytes cover the first three-byte character and two bytes of the second. Each byte from
  // 0x80 up becomes a two-byte sequence: 0xE6 turns into 0xC3 0xA6.
  std::string out;
  for (char c : utf8.substr(0, 5)) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Matching is by case-sensitive substring, so short tests can also hit inside longer names.
bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts)
    if (contains(s, p)) return true;
  return false;
}

// If a name contains one of tests, the families in before are tried ahead of the name itself and
// those in after behind it. The lists do not own their elements, so rows must live in a static
// table like kAliases.
struct AliasRow {
  std::initializer_list<std::string_view> tests;
  std::initializer_list<std::string_view> before;
  std::initializer_list<std::string_view> after;
};

}  // namespace

SystemFontCandidates system_font_candidates(std::string_view name) {
  static const std::string kKai = "楷体", kSong = "宋体", kHei = "黑体";
  static const std::string kKaiBad = mojibake(kKai), kSongBad = mojibake(kSong), kHeiBad = mojibake(kHei);
  // A subset prefix ends at the first plus sign: ABCDEF+SimSun becomes SimSun. Without a plus the
  // whole name is used.
  const std::size_t plus = name.find('+');
  const std::string_view stripped = plus == std::string_view::npos ? name : name.substr(plus + 1);

  const bool cjk = contains_any(stripped, {"GB2312", "Identity", "FangSong", "SimSun", "SimHei", "KaiTi", kKai, kSong,
                                           kHei, kKaiBad, kSongBad, kHeiBad}) ||
                   name == "F1";
  std::string primary;
  // Any spelling of the three Chinese faces, garbled or not, is folded into the Latin family name;
  // everything else is searched under its stripped name.
  if (contains_any(stripped, {kKai, kKaiBad, "KaiTi"})) primary = "KaiTi";
  else if (contains_any(stripped, {kSong, kSongBad, "SimSun"})) primary = "SimSun";
  else if (contains_any(stripped, {kHei, kHeiBad, "SimHei"})) primary = "SimHei";
  else primary = std::string(stripped);

  // The first matching row wins, so row order matters when a name could satisfy several.
  static const AliasRow kAliases[] = {
      {{"URWPalladioL", "Palatino"}, {"P052"}, {"Palatino Linotype", "TeX Gyre Pagella"}},
      {{"NimbusRomNo9L", "NimbusRoman"}, {"Nimbus Roman"}, {"Times New Roman"}},
      {{"NimbusSanL", "NimbusSans"}, {"Nimbus Sans"}, {"Arial"}},
      {{"NimbusMonL", "NimbusMono"}, {"Nimbus Mono PS"}, {"Courier New"}},
      {{"CMSS", "CMR", "CMBX"}, {}, {"Latin Modern Roman", "Computer Modern"}},
      {{"URWBookmanL", "Bookman"}, {"Bookman URW"}, {}},
      {{"CenturySchL", "NewCentury"}, {"C059"}, {}},
      {{"URWChanceryL", "Chancery"}, {"Z003"}, {}},
      {{"ZapfDingbats", "Dingbats"}, {"D050000L"}, {}},
  };
  SystemFontCandidates out;
  const AliasRow* alias = nullptr;
  for (const AliasRow& row : kAliases) {
    if (contains_any(stripped, row.tests)) {
      alias = &row;
      break;
    }
  }
  // NimbusSanL-Bold yields Nimbus Sans, NimbusSanL-Bold, Arial, then the general sans list at
  // weight 700. Repeats such as Arial are not removed.
  if (alias)
    for (std::string_view f : alias->before) out.families.emplace_back(f);
  // primary is moved from here and must not be read afterwards.
  out.families.push_back(std::move(primary));
  if (alias)
    for (std::string_view f : alias->after) out.families.emplace_back(f);
  if (cjk)
    for (const char* f : {"Noto Sans CJK SC", "Noto Serif CJK SC", "WenQuanYi Micro Hei", "Droid Sans Fallback"})
      out.families.emplace_back(f);
  if (contains_any(stripped, {"Roman", "Serif", "Times", "Palladio", "Palatino", "Bookman", "Garamond", "Century",
                              "Georgia", "CMR", "CMBX", "CMTI"}))
    for (const char* f : {"Times New Roman", "Liberation Serif", "DejaVu Serif"}) out.families.emplace_back(f);
  // Fixed-pitch names get fixed-pitch faces before the proportional list:
  // the PDF's widths place every glyph in its cell, and a proportional face
  // in those cells reads as letter-spaced text.
  if (contains_any(stripped, {"Courier", "Mono"}))
    for (const char* f : {"Courier New", "Liberation Mono", "DejaVu Sans Mono", "Noto Sans Mono", "FreeMono"})
      out.families.emplace_back(f);
  // These are added for every name, so the list is never without a fallback.
  for (const char* f : {"Arial", "Helvetica", "Liberation Sans", "DejaVu Sans", "Noto Sans", "FreeSans"})
    out.families.emplace_back(f);
  // Weight and style are tested on the full name, prefix included. Without a hint they stay 400
  // and normal.
  out.weight = contains_any(name, {"Bold", "Black"}) ? 700 : 400;
  out.style = contains_any(name, {"Italic", "Oblique"}) ? FontStyle::kItalic : FontStyle::kNormal;
  return out;
}

std::optional<SystemFontMatch> match_system_font(const SystemFontDatabase& db, std::string_view name) {
  const SystemFontCandidates c = system_font_candidates(name);
  for (const std::string& family : c.families) {
    // Each family gets its own query, with the same weight and style, so the list order decides
    // before any other family is considered.
    FontQuery q;
    q.families = {FontFamily::named(family), FontFamily::of(GenericFamily::kSerif),
                  FontFamily::of(GenericFamily::kSansSerif)};
    q.weight = c.weight;
    q.style = c.style;
    auto id = query_font_face(db, q);
    if (!id) continue;
    auto data = load_face_data(db, *id);
    // A face that is found but cannot be loaded does not end the search; the next family is tried.
    if (!data) continue;
    if (log_enabled(LogLevel::kTrace, kTextTarget))
      log_write(LogLevel::kTrace, kTextTarget,
                "Matched system font: index=" + std::to_string(data->face_index) +
                    ", size=" + std::to_string(data->bytes->size()) + " bytes");
    return SystemFontMatch{data->bytes, *id, data->face_index};
  }
  if (log_enabled(LogLevel::kTrace, kTextTarget))
    log_write(LogLevel::kTrace, kTextTarget, "No system font matched after trying all fallback variants");
  return std::nullopt;
}

}  // namespace vostrel::pdf
