#pragma once

#include <string>
#include <string_view>

namespace vostrel::cli {

inline constexpr std::string_view kVersion = "0.1.1";

// Four lines: the version, "source-sha256: {digest of the source tree}",
// "features: database,default,ocr,state" (without "ocr," in a build without
// the OCR model runtime), and the compiler that built it.
std::string long_version_text();

}  // namespace vostrel::cli
