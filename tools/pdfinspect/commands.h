#pragma once
// Subcommands that live in their own files (cmd_<name>.cc, picked up by the
// build). Each returns the process exit status.

#include <string>
#include <vector>

#include "pdf_engine/document.h"

namespace vostrel::pdf::inspect {

// text FILE [--page N] [--tables] [--ligatures] [--no-artifacts]
//   [--exclude X,Y,W,H]... [--exclude-mode MODE] [--region X,Y,W,H] [--region-mode MODE]
// MODE is intersects, contained or overlap=FRACTION.
int cmd_text(PdfDocument& doc, const std::vector<std::string>& args);

// layout FILE [--page N]: the column tests, gutter strategies, front-matter
// answer and XY-cut order of each page's interpreter spans.
int cmd_layout(PdfDocument& d, const std::vector<std::string>& args);
// system-fonts: the installed-font catalogue as the renderer sees it (takes
// no file).
int cmd_system_fonts();

// tables FILE [PAGE] [--strategy text|lines|hybrid]: the page's tables (every
// page's without PAGE) as text assembly with detect_tables finds them, each
// with the detector that found it and its rows. --strategy sets both of the
// config's strategies, so the text detector can be run on its own.
int cmd_tables(PdfDocument& doc, const std::vector<std::string>& args);

// cmd_page.cc
int cmd_geometry(PdfDocument& d, const std::vector<std::string>& args);
int cmd_content(PdfDocument& d, const std::vector<std::string>& args);
int cmd_spans_post(PdfDocument& d, const std::vector<std::string>& args);

}  // namespace vostrel::pdf::inspect
