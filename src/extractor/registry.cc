/*
 * Assembles the table of extractor back-ends that the engine consults. Each one is allocated here,
 * and the vector that owns them is moved into the returned registry, so nothing is left behind in
 * this function.
 */
#include "extractor/registry.h"

#include "extractor/code_extractor.h"
#include "extractor/doc/word97_extractor.h"
#include "extractor/docx/docx_extractor.h"
#include "extractor/html_extractor.h"
#include "extractor/hwp/hwp_extractors.h"
#include "extractor/markdown_extractor.h"
#include "extractor/pdf_extractor.h"
#include "extractor/pdf_preflight.h"
#include "extractor/pptx/pptx_extractor.h"
#include "extractor/sheet/sheet_extractor.h"
#include "extractor/txt_extractor.h"

namespace vostrel::extractor {

engine::ExtractorRegistry build_extractor_registry() {
  std::vector<std::unique_ptr<const engine::Extractor>> rows;
  rows.push_back(std::make_unique<TxtExtractor>());
  rows.push_back(std::make_unique<MarkdownExtractor>());
  rows.push_back(std::make_unique<HtmlExtractor>());
  rows.push_back(std::make_unique<CodeExtractor>());
  rows.push_back(std::make_unique<sheet::SheetExtractor>());
  rows.push_back(std::make_unique<docx::DocxExtractor>());
  rows.push_back(std::make_unique<pptx::PptxExtractor>());
  // The structured reader has to stay ahead of the two text readers, which are its fallbacks;
  // below them it would be met last.
  rows.push_back(std::make_unique<hwp::HwpStructuredExtractor>());
  rows.push_back(std::make_unique<hwp::Hwp5TextExtractor>());
  rows.push_back(std::make_unique<hwp::HwpxTextExtractor>());
  rows.push_back(std::make_unique<doc::Word97Extractor>());
  rows.push_back(std::make_unique<PdfExtractor>());
  // The move is required: a vector of unique_ptr cannot be copied.
  return engine::ExtractorRegistry(std::move(rows), &preflight_pdf);
}

}  // namespace vostrel::extractor
