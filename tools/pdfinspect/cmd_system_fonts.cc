// pdfinspect system-fonts: the installed-font catalogue as the renderer
// sees it, one face a line in face-id order:
//   ID<TAB>PATH<TAB>index=N<TAB>FAMILY[,FAMILY...] (English first)<TAB>weight=W<TAB>style=S<TAB>stretch=N

#include <cstdio>
#include <set>
#include <string>

#include "commands.h"
#include "pdf_engine/system_fonts.h"

namespace vostrel::pdf::inspect {

int cmd_system_fonts() {
  const auto db = load_system_fonts();
  for (std::size_t id = 0; id < db->faces.size(); ++id) {
    const SystemFontFace& f = db->faces[id];
    // Names repeat across platforms and languages; each is shown once.
    std::string families;
    std::set<std::string> seen;
    for (const auto& n : f.families) {
      if (!seen.insert(n.name).second) continue;
      if (!families.empty()) families += ",";
      families += n.name;
    }
    const char* style = f.style == FontStyle::kItalic    ? "italic"
                        : f.style == FontStyle::kOblique ? "oblique"
                                                         : "normal";
    std::printf("%zu\t%s\tindex=%u\t%s\tweight=%u\tstyle=%s\tstretch=%u\n", id, f.path.c_str(), f.face_index,
                families.c_str(), unsigned{f.weight}, style, static_cast<unsigned>(f.stretch));
  }
  return 0;
}

}  // namespace vostrel::pdf::inspect
