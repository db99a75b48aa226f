// The DOCX back-end (structured reading, fallback and plain reading) over
// arbitrary bytes. Inputs whose first byte is odd are wrapped: the rest
// becomes word/document.xml of a stored ZIP package with one header and one
// image relationship, so that mutations reach the XML readers directly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "container/zip_builder.h"
#include "extractor/docx/docx_extractor.h"

namespace {
const char kRels[] =
    "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/header\" Target=\"header1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://x/image\" Target=\"media/a.png\"/></Relationships>";
const char kHeader[] = "<w:hdr><w:p><w:r><w:t>h</w:t></w:r></w:p></w:hdr>";
const char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x02\x08\x02\0\0\0";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string wrapped;
  if (size >= 1 && (data[0] & 1)) {
    std::vector<vostrel::testing::ZipBuildEntry> entries(4);
    entries[0].name = "word/document.xml";
    entries[0].data = std::string(bytes.substr(1));
    entries[1].name = "word/_rels/document.xml.rels";
    entries[1].data = kRels;
    entries[2].name = "word/header1.xml";
    entries[2].data = kHeader;
    entries[3].name = "word/media/a.png";
    entries[3].data = std::string(kPng, sizeof kPng - 1);
    for (auto& e : entries) e.method = 0;
    wrapped = vostrel::testing::build_zip(entries);
    bytes = wrapped;
  }
  const vostrel::docx::DocxExtractor backend;
  vostrel::ExtractOptions options;
  options.limits.max_blocks = 2000;
  (void)backend.extract_structured(bytes, "fuzz.docx", options);
  (void)backend.extract(bytes, "fuzz.docx");
  return 0;
}
