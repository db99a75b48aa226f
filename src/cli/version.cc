#include "cli/version.h"

#include "cli/build_info.h"  // generated at build time by source_digest.cmake
#include "ocr/backend.h"

namespace vostrel::cli {

std::string long_version_text() {
  std::string out(kVersion);
  out += "\nsource-sha256: " VOSTREL_SOURCE_SHA256;
  // A build without the model runtime cannot recognise anything.
  out += ocr::builtin_model_backend() != nullptr ? "\nfeatures: database,default,ocr,state"
                                                 : "\nfeatures: database,default,state";
  out += "\ncompiler: " VOSTREL_COMPILER_LINE;
  return out;
}

}  // namespace vostrel::cli
