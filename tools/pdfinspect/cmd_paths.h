#pragma once
// pdfinspect paths FILE PAGE: the painted vector paths of one page.

#include <string>
#include <vector>

#include "pdf_engine/document.h"

namespace vostrel::pdf::inspect {

// One line per path in painting order; args[2] is the 0-based page.
int cmd_paths(PdfDocument& doc, const std::vector<std::string>& args);

}  // namespace vostrel::pdf::inspect
