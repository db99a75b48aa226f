#pragma once
// Code pages of the 8-bit text of Word documents. Word 6 and Word 95 store
// text in the code page of the system that saved it; the file says which
// through its platform, its language and its fonts' character sets.

#include <array>
#include <cstdint>
#include <optional>

namespace vostrel::doc {

// The text code page of Word when nothing else is known.
inline constexpr uint16_t kDefaultCodePage = 1252;
inline constexpr uint16_t kMacRoman = 10000;

// The Windows code page of a language identifier (LCID), single-byte code
// pages only; kDefaultCodePage for Western, unknown and double-byte languages.
uint16_t windows_code_page_of_language(uint16_t lid);

// The Windows code page of a font character set (the charset byte of a font
// entry); none for the Western, default, symbol, OEM and Macintosh sets and
// for double-byte sets.
std::optional<uint16_t> windows_code_page_of_charset(uint8_t charset);

// The Macintosh code page of the script of a Windows code page (Mac Roman
// when the Macintosh has none of its own for it).
uint16_t mac_code_page(uint16_t windows_code_page);

// Characters of bytes 0x80 to 0xFF in a single-byte code page, through ICU;
// U+0000 for a byte the code page leaves unassigned. None when the code page
// is not one of those above or its converter cannot be opened.
std::optional<std::array<char16_t, 128>> code_page_high_half(uint16_t code_page);

}  // namespace vostrel::doc
