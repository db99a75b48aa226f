#include "cli/version.h"

#include "cli/build_info.h"  // generated at build time by source_digest.cmake

namespace vostrel::cli {

std::string long_version_text() {
  std::string out(kVersion);
  out += "\nsource-sha256: " VOSTREL_SOURCE_SHA256;
  out += "\nfeatures: database,default,ocr,state";
  out += "\ncompiler: " VOSTREL_COMPILER_LINE;
  return out;
}

}  // namespace vostrel::cli
