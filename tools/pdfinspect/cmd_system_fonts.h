#pragma once
// pdfinspect system-fonts: the installed-font catalogue (takes no file).

namespace vostrel::pdf::inspect {

int cmd_system_fonts();

}  // namespace vostrel::pdf::inspect
