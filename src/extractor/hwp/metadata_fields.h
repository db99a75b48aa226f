#pragma once
// Document metadata from loose fields, as the HWP back-ends (and any other
// back-end with title, author and creation texts) build it.

#include <optional>
#include <string>

#include "document/document.h"

namespace vostrel::hwp {

// Each field trimmed of Unicode white space; empty ones count as absent.
// None when all three are absent, else the Metadata as the document model
// normalises it.
std::optional<Metadata> metadata_from_fields(std::optional<std::string> title, std::optional<std::string> author,
                                             std::optional<std::string> created);

}  // namespace vostrel::hwp
