#pragma once
// The plain-text reading of HWP 5 documents, the fallback after the
// structured back-end: paragraph texts, headings from heading style names,
// and the summary information's title, author and creation time.

#include <string_view>

#include "document/document.h"

namespace vostrel::hwp {

// The short name of this reading in its error texts.
inline constexpr std::string_view kHwp5TextTag = "hwp";

// NativeParserError "hwp: {reader error}" for damaged compound files and
// file headers, passwords, and documents without a readable body section;
// "hwp panic (malformed hwp)" when the reader crashes; NoTextLayer when no
// paragraph holds visible text.
DocResult<ExtractedText> extract_hwp5_text(std::string_view bytes);

}  // namespace vostrel::hwp
