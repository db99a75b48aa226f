#pragma once
// Subcommands that live in their own files (cmd_<name>.cc, picked up by the
// build). Each returns the process exit status.

#include <string>
#include <vector>

#include "pdf_engine/document.h"

namespace vostrel::pdf::inspect {}  // namespace vostrel::pdf::inspect
