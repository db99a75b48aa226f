#pragma once
// The prepared OCR runtime that callers of the extraction driver pass in when
// OCR is on. One per run, shared by every worker: both calls are safe from
// many threads at once.

#include <string>
#include <string_view>

#include "document/document.h"
#include "document/options.h"

namespace vostrel::engine {

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // Appended to the bytes of the options hash, so that documents read with
  // different engines (or none) get different hashes.
  virtual std::string identity() const = 0;
  // Runs OCR over the document's selected units and image assets and records
  // the results in it. Guards itself; reports nothing back.
  virtual void run_document_ocr(Document& doc, std::string_view bytes,
                                const ExtractOptions& options) = 0;
};

}  // namespace vostrel::engine
