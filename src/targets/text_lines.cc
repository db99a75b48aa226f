#include "targets/text_lines.h"

namespace vostrel::targets {

}  // namespace vostrel::targets
