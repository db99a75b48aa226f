#pragma once
// pdfinspect struct FILE and threads FILE: the parsed structure tree with
// each page's structure order, and the article threads.

#include <string>
#include <vector>

#include "pdf_engine/document.h"

namespace vostrel::pdf::inspect {

// The role map, the element tree (one line per element or marked-content
// reference, indented by depth), then each page's order of MCIDs.
int cmd_struct(PdfDocument& doc, const std::vector<std::string>& args);
// One line per bead: thread, position in the chain, page and rectangle.
int cmd_threads(PdfDocument& doc, const std::vector<std::string>& args);
// order FILE PAGE: the reading-order context, then one line per ordered
// span with its source. words FILE [PAGE]: one line per word. lines FILE
// [PAGE]: one line per text line; without PAGE every page.
// struct-text FILE [PAGE]: the page text in structure order.
int cmd_struct_text(PdfDocument& doc, const std::vector<std::string>& args);
int cmd_order(PdfDocument& doc, const std::vector<std::string>& args);
int cmd_words(PdfDocument& doc, const std::vector<std::string>& args);
int cmd_lines(PdfDocument& doc, const std::vector<std::string>& args);

}  // namespace vostrel::pdf::inspect
