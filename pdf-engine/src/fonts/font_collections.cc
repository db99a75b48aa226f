// The character collections that CJK base font names imply.

#include <algorithm>
#include <array>
#include <string_view>

#include "pdf_engine/font_loader.h"

namespace vostrel::pdf {
namespace {

// CMap names that end a base font name after a hyphen (Ryumin-Light-Identity-H).
constexpr std::string_view kPredefinedCMapNames[] = {
    "Identity-H", "Identity-V", "UniJIS-UCS2-H", "UniJIS-UCS2-V", "UniJIS-UCS2-HW-H", "UniJIS-UCS2-HW-V",
    "UniJIS-UTF16-H", "UniJIS-UTF16-V", "UniJIS-UTF8-H", "UniJIS-UTF8-V", "UniJIS-X0213-UTF32-H",
    "UniJIS-X0213-UTF32-V", "UniJIS-X02132004-UTF32-H", "UniJIS-X02132004-UTF32-V", "UniJISPro-UCS2-HW-V",
    "UniJISPro-UCS2-V", "UniJISX0213-UTF32-H", "UniJISX0213-UTF32-V", "UniJISX02132004-UTF32-H",
    "UniJISX02132004-UTF32-V", "90ms-RKSJ-H", "90ms-RKSJ-V", "90msp-RKSJ-H", "90msp-RKSJ-V", "90pv-RKSJ-H",
    "90pv-RKSJ-V", "78ms-RKSJ-H", "78ms-RKSJ-V", "83pv-RKSJ-H", "Add-RKSJ-H", "Add-RKSJ-V", "EUC-H", "EUC-V",
    "Ext-RKSJ-H", "Ext-RKSJ-V", "H", "V", "WP-Symbol", "Hojo-EUC-H", "Hojo-EUC-V", "Hojo-H", "Hojo-V", "Hankaku",
    "Hiragana", "Katakana", "Roman", "UniGB-UCS2-H", "UniGB-UCS2-V", "UniGB-UTF16-H", "UniGB-UTF16-V",
    "UniGB-UTF8-H", "UniGB-UTF8-V", "GB-EUC-H", "GB-EUC-V", "GBK-EUC-H", "GBK-EUC-V", "GBK2K-H", "GBK2K-V",
    "GBKp-EUC-H", "GBKp-EUC-V", "GBpc-EUC-H", "GBpc-EUC-V", "GBT-EUC-H", "GBT-EUC-V", "GBT-H", "GBT-V",
    "GBTpc-EUC-H", "UniCNS-UCS2-H", "UniCNS-UCS2-V", "UniCNS-UTF16-H", "UniCNS-UTF16-V", "UniCNS-UTF8-H",
    "UniCNS-UTF8-V", "B5pc-H", "B5pc-V", "ETen-B5-H", "ETen-B5-V", "ETenms-B5-H", "ETenms-B5-V", "CNS-EUC-H",
    "CNS-EUC-V", "HKscs-B5-H", "HKscs-B5-V", "UniKS-UCS2-H", "UniKS-UCS2-V", "UniKS-UTF16-H", "UniKS-UTF16-V",
    "UniKS-UTF8-H", "UniKS-UTF8-V", "KSC-EUC-H", "KSC-EUC-V", "KSCms-UHC-H", "KSCms-UHC-V", "KSCms-UHC-HW-H",
    "KSCms-UHC-HW-V", "KSCpc-EUC-H",
};
// The array takes its size from the initialiser, so this count has to change with the list. It
// also catches a lost comma, which would silently join two neighbouring names into one string.
static_assert(std::size(kPredefinedCMapNames) == 96);

// Names are stored without a subset tag or a CMap suffix, the form collection_from_base_name
// reduces its input to before comparing.
struct KnownFont {
  std::string_view name;
  CidCollection collection;
};
constexpr CidCollection J = CidCollection::kJapan1, G = CidCollection::kGB1, C = CidCollection::kCNS1,
                        K = CidCollection::kKorea1;
// AdobeSongStd-Bold is a GB1 face like AdobeSongStd-Light, and
// HeiseiKakuGoStd-W5 a Japan1 face like the other HeiseiKakuGo names.
constexpr KnownFont kKnownCjkFonts[] = {
    {"FutoGoB101-Bold", J}, {"FutoMinA101-Bold", J}, {"GothicBBB-Medium", J}, {"GothicMB101-Bold", J},
    {"HeiseiKakuGo-W3", J}, {"HeiseiKakuGo-W5", J}, {"HeiseiKakuGo-W7", J}, {"HeiseiKakuGo-W9", J},
    {"HeiseiMaruGo-W4", J}, {"HeiseiMin-W3", J}, {"HeiseiMin-W5", J}, {"HeiseiMin-W7", J}, {"HeiseiMin-W9", J},
    {"Jun101-Light", J}, {"KozGoPro-Bold", J}, {"KozGoPro-Heavy", J}, {"KozGoPro-Light", J},
    {"KozGoPro-Medium", J}, {"KozGoPro-Regular", J}, {"KozGoProVI-Bold", J}, {"KozGoProVI-Heavy", J},
    {"KozGoProVI-Light", J}, {"KozGoProVI-Medium", J}, {"KozGoProVI-Regular", J}, {"KozMinPro-Bold", J},
    {"KozMinPro-Heavy", J}, {"KozMinPro-Light", J}, {"KozMinPro-Medium", J}, {"KozMinPro-Regular", J},
    {"KozMinProVI-Bold", J}, {"KozMinProVI-Heavy", J}, {"KozMinProVI-Light", J}, {"KozMinProVI-Medium", J},
    {"KozMinProVI-Regular", J}, {"Kozuka-Gothic-Pro-VI-M", J}, {"Kozuka-Mincho-Pro-VI-R", J},
    {"MidashiGo-MB31", J}, {"MidashiMin-MA31", J}, {"Ryumin-Bold", J}, {"Ryumin-Heavy", J}, {"Ryumin-Light", J},
    {"Ryumin-Medium", J}, {"Ryumin-Regular", J}, {"Ryumin-Ultra", J}, {"HeiseiKakuGoStd-W5", J},
    {"AdobeFangsongStd-Regular", G}, {"AdobeHeitiStd-Regular", G}, {"AdobeKaitiStd-Regular", G},
    {"AdobeSongStd-Light", G}, {"STFangsong-Light", G}, {"STFangsong-Regular", G}, {"STHeiti-Light", G},
    {"STHeiti-Regular", G}, {"STHeitiSC-Light", G}, {"STHeitiSC-Regular", G}, {"STKaiti-Regular", G},
    {"STKaitiStd-Regular", G}, {"STSong-Light", G}, {"STSong-Regular", G}, {"STSongStd-Light", G},
    {"STSongStd-Regular", G}, {"SimHei", G}, {"SimSun", G}, {"SimSun-ExtB", G}, {"AdobeSongStd-Bold", G},
    {"AdobeFanHeitiStd-Bold", C}, {"AdobeMingStd-Light", C}, {"DFKaiSho-W5", C}, {"DFKaiShu-SB-Estd-BF", C},
    {"MHei-Medium", C}, {"MSung-Light", C}, {"MSung-Medium", C}, {"MSungStd-Light", C},
    {"MSungStd-Light-Acro", C}, {"MSungStd-Medium", C}, {"MingLiU", C}, {"MingLiU-ExtB", C}, {"PMingLiU", C},
    {"PMingLiU-ExtB", C},
    {"Adobe-MyungjoStd-Medium", K}, {"AdobeGothicStd-Bold", K}, {"AdobeMyungjoStd-Medium", K}, {"Batang", K},
    {"BatangChe", K}, {"Dotum", K}, {"DotumChe", K}, {"Gulim", K}, {"GulimChe", K}, {"Gungsuh", K},
    {"GungsuhChe", K}, {"HYGoThic-Medium", K}, {"HYGothic-Bold", K}, {"HYGothic-Medium", K},
    {"HYGothicStd-Medium", K}, {"HYHeadLine-Medium", K}, {"HYRGoThic-Medium", K}, {"HYSMyeongJo-Medium", K},
    {"HYSMyeongJoStd-Medium", K},
};
// As above, this ties the count to the table, so an entry added or dropped by accident stops the
// build.
static_assert(std::size(kKnownCjkFonts) == 98);

}  // namespace

// Strips a subset tag, then one CMap suffix, and looks up what is left.
// "ABCDEF+Ryumin-Light-Identity-H" becomes "Ryumin-Light-Identity-H", then "Ryumin-Light", which
// gives Japan1.
std::optional<CidCollection> collection_from_base_name(std::string_view name) {
  // A first plus sign at index 6 proves that the name has at least 7 characters, so the range
  // checked and the 7 removed stay inside it. The six letters must be capitals: "abcdef+Batang"
  // keeps its prefix and finds no match.
  if (name.find('+') == 6 &&
      std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    name.remove_prefix(7);
  // Holds the longest match so far, since several names can fit one ending.
  // "MSung-Light-ETen-B5-H" ends in both "H" and "ETen-B5-H"; removing only the shorter would
  // leave "MSung-Light-ETen-B5", which is not in the table.
  std::string_view suffix;
  for (std::string_view cmap : kPredefinedCMapNames) {
    // Skips names no longer than the best match, and those that leave no room for the hyphen. The
    // second test also keeps the unsigned index on the next line from wrapping: the name "H" has 1
    // character and would need 2.
    if (cmap.size() <= suffix.size() || name.size() < cmap.size() + 1) continue;
    if (name.substr(name.size() - cmap.size()) == cmap && name[name.size() - cmap.size() - 1] == '-') suffix = cmap;
  }
  // The extra 1 takes the hyphen along. Only one suffix is removed, so "STSong-Light-H-V" becomes
  // "STSong-Light-H" and finds nothing.
  if (!suffix.empty()) name.remove_suffix(suffix.size() + 1);
  // The match is exact and case-sensitive, so "batang" is not found. No result means only that the
  // name is not in the table.
  for (const KnownFont& f : kKnownCjkFonts)
    if (f.name == name) return f.collection;
  return std::nullopt;
}

// Gives the registry and the ordering joined without a hyphen, unlike cid_collection_name, which
// returns the ordering alone, such as "Japan1".
std::string_view character_collection_name(CidCollection c) {
  switch (c) {
    case CidCollection::kJapan1: return "AdobeJapan1";
    case CidCollection::kGB1: return "AdobeGB1";
    case CidCollection::kCNS1: return "AdobeCNS1";
    case CidCollection::kKorea1: return "AdobeKorea1";
  }
  // Reached only by a value outside the four enumerators. It falls back to Japan1 here, while
  // cid_collection_name returns an empty string in that case. With no default label, compilers can
  // warn when a new enumerator has no case.
  return "AdobeJapan1";
}

}  // namespace vostrel::pdf
