// The shared office XML readers over arbitrary part text: Markup
// Compatibility, part text, core properties, relationships-free body
// reading, line clean-up.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "container/zip_builder.h"
#include "extractor/ooxml/body_reader.h"
#include "extractor/ooxml/office_xml.h"
#include "extractor/ooxml/relationships.h"

// Feeds one input, as raw bytes, to four readers in turn and discards their results, so only a
// crash, a hang or a sanitizer report counts as a finding. Line clean-up runs only on text that
// was extracted without error. Body reading comes last and needs surroundings the input does not
// supply: an archive, one internal and one external image relationship, and a document.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)vostrel::ooxml::resolve_alternate_content(text);
  auto part = vostrel::ooxml::xml_part_text(text);
  if (part.ok()) (void)vostrel::ooxml::normalize_text_lines(*part);
  (void)vostrel::ooxml::parse_core_properties(text);

  // Built on the first call and shared by later ones; being static, its bytes outlive each call's
  // archive.
  static const std::string zip = [] {
    std::vector<vostrel::testing::ZipBuildEntry> entries(1);
    entries[0].name = "word/media/a.png";
    entries[0].data = "\x89PNG\r\n\x1a\n";
    return vostrel::testing::build_zip(entries);
  }();
  auto archive = vostrel::zip::Archive::open_memory(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(zip.data()), zip.size()));
  if (!archive.ok()) return 0;
  vostrel::ooxml::RelationshipMap rels;
  rels.insert("rId1", {"word/media/a.png", "image", false});
  rels.insert("rId2", {"http://example.com/x.png", "image", true});
  vostrel::Document doc = vostrel::new_document();
  vostrel::ooxml::ImageResults images;
  vostrel::ExtractOptions options;
  options.limits.max_blocks = 2000;
  // Fresh counters per input keep runs independent.
  uint64_t cells = 0, budget = 1 << 20;
  const vostrel::ooxml::BodyContext ctx{rels, *archive, doc, images, options, cells, budget};
  (void)vostrel::ooxml::read_body_blocks(text, ctx);
  return 0;
}
