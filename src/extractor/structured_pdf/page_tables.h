#pragma once
// The tables of one PDF page: the back-end's ruled detector in up to three
// passes, else the engine's spatial detector, then spacing repair of the
// recovered sub-grids and a check of every table against the page text.
// Nothing here fails the document: problems become diagnostics on the
// page's unit and cost only tables.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/document.h"
#include "document/options.h"
#include "pdf_engine/document.h"
#include "pdf_engine/page_lines.h"
#include "pdf_engine/page_tables.h"

namespace vostrel::extractor::structured_pdf {

struct PageTableScope {
  vostrel::pdf::PdfDocument& doc;
  std::uint64_t page = 0;
  const std::string& unit_id;
  const Limits& limits;
  Document& document;  // receives the diagnostics
  // The turn of the upright frame the page's lines were read in, if any:
  // its tables are found and given in that frame.
  std::optional<int> frame_rotation;
  // The page's upright words as the spatial detector takes them
  // (table_words_of), made from the words the lines were built from, so a
  // page is clustered into words once.
  const std::vector<vostrel::pdf::TextSpan>& table_words;
};

// The page's final tables, in reading order of the detectors, each with a
// finite box and cells that hold exactly the page's text inside it. Boxed
// lists the ruled detector finds (a list box drawn into the page) go to
// `entry_lists` when it is given, those inside no table, top first.
std::vector<vostrel::pdf::PdfTable> page_tables(const PageTableScope& scope,
                                                const std::vector<vostrel::pdf::TextLine>& lines,
                                                std::vector<vostrel::pdf::PdfTable>* entry_lists = nullptr);

// A "table" block: cells with their text and spans, the table's box.
Block table_block(const vostrel::pdf::PdfTable& table);

}  // namespace vostrel::extractor::structured_pdf
