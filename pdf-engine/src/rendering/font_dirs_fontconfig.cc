// The only file that talks to fontconfig: it names the folders, and the
// walk, the face descriptions and the matching stay the engine's own.

#include <fontconfig/fontconfig.h>

#include "pdf_engine/system_fonts.h"

namespace vostrel::pdf {

std::vector<std::filesystem::path> configured_font_dirs() {
  std::vector<std::filesystem::path> dirs;
  // The configuration alone: no font list or cache is built.
  FcConfig* config = FcInitLoadConfig();
  if (config == nullptr) return dirs;
  if (FcStrList* list = FcConfigGetFontDirs(config)) {
    while (FcChar8* dir = FcStrListNext(list)) dirs.emplace_back(reinterpret_cast<const char*>(dir));
    FcStrListDone(list);
  }
  FcConfigDestroy(config);
  return dirs;
}

}  // namespace vostrel::pdf
