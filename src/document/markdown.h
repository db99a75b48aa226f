#pragma once

#include "document/document.h"

namespace vostrel {

// The coordinate space in which table cells carry positioned row and column spans.
inline constexpr std::string_view kPositionedCoordinateSpace = "pdf_velto_points";

// Fills the Markdown and plain text of the document and of each unit from the
// units' blocks (notes are not rendered). Never fails.
void render_markdown(Document& doc);

}  // namespace vostrel
