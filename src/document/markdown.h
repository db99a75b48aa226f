#pragma once

#include "document/document.h"

namespace vostrel {

// The coordinate space in which table cells carry positioned row and column spans.
inline constexpr std::string_view kPositionedCoordinateSpace = "pdf_velto_points";

enum class JoinedTexts {
  kBuilt,
  // Left empty and measured into `joined_size`: no target reads them, and a
  // long document would hold all its text twice over for its size check.
  kCounted,
};

// Fills the Markdown and plain text of each unit from the units' blocks (notes
// are not rendered), and the document's joined ones as `joined` says. Never fails.
void render_markdown(Document& doc, JoinedTexts joined = JoinedTexts::kBuilt);

}  // namespace vostrel
