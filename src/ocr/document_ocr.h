#pragma once
// The OCR step of one document's extraction: selects units, recognises the
// image assets they reference (or, for a PDF with page rendering, the pages
// rendered to images) and inserts the text as paragraphs. Never fails: every
// problem becomes a diagnostic.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/document.h"
#include "document/options.h"
#include "ocr/recognise.h"
#include "ocr/runtime.h"

namespace vostrel::ocr {

// The positions of the selected units, in document order.
std::vector<std::size_t> select_ocr_units(const std::vector<Unit>& units,
                                          const OcrOptions& options);

// A "paragraph" holding `text` with one "ocr" inline naming the asset.
Block make_ocr_block(const std::string& asset_id, const std::string& text);

// Inserts after every block the OCR blocks of the assets its inlines name
// (once per asset within a block), and the same inside table cells, whose
// texts also get the recognised text appended. Ids inserted are added to
// `used`. Returns the texts inserted directly into `blocks`, in order.
std::vector<std::string> insert_ocr_blocks(
    std::vector<Block>& blocks, const std::unordered_map<std::string, std::string>& texts,
    std::unordered_set<std::string>& used);

// `clock` stands in for the steady clock in tests.
void run_document_ocr(const OcrRuntime& runtime, Document& doc, std::string_view bytes,
                      const ExtractOptions& options, const OcrClock& clock = {});

}  // namespace vostrel::ocr
