#include "engine/driver.h"

#include <algorithm>
#include <array>

#include "document/finalize.h"
#include "document/markdown.h"
#include "engine/detect.h"
#include "engine/guard.h"
#include "engine/image.h"
#include "engine/probe.h"
#include "util/path_names.h"

namespace vostrel::engine {
namespace {

using Kind = DocumentError::Kind;

bool goes_first(std::string_view detected) {
  static constexpr std::array<std::string_view, 7> kStrong = {"hwp", "pdf", "doc", "hwpx",
                                                              "docx", "pptx", "xlsx"};
  return std::find(kStrong.begin(), kStrong.end(), detected) != kStrong.end();
}

void set_identity(Document& doc, std::string_view path, std::string_view source_hash,
                  const std::string& options_hash) {
  doc.source_path = std::string(path);
  doc.source_hash = std::string(source_hash);
  doc.options_hash = options_hash;
}

DocResult<Document> image_road(std::string_view bytes, ImageFormat format, std::string_view path,
                               std::string_view source_hash, const std::string& options_hash,
                               const ExtractOptions& options, OcrEngine* ocr) {
  Document doc = new_document();
  set_identity(doc, path, source_hash, options_hash);
  doc.format = std::string(image_format_name(format));
  doc.parser = "image_header";
  doc.capabilities = {"images"};
  std::optional<std::string> id = add_image_asset(doc, std::string(bytes), false, options);
  Unit unit;
  unit.id = "document-1";
  unit.kind = "document";
  unit.index = 1;
  Block block("image", "");
  Inline image;
  image.kind = "image";
  image.asset_id = std::move(id);
  block.inlines.push_back(std::move(image));
  unit.blocks.push_back(std::move(block));
  doc.units.push_back(std::move(unit));
  if (ocr) ocr->run_document_ocr(doc, bytes, options);
  render_markdown(doc);
  VOSTREL_TRY(finalize_document(doc, options.limits.max_blocks, options.limits.max_output_bytes));
  return doc;
}

}  // namespace

bool is_image_extension(std::string_view extension) {
  static constexpr std::array<std::string_view, 19> kExtensions = {
      "ff", "jpg", "png", "gif", "bmp", "ico", "tif", "dds", "exr", "hdr",
      "pnm", "pbm", "pgm", "ppm", "pam", "qoi", "jpeg", "webp", "tiff"};
  return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

std::vector<std::string> candidate_formats(std::string_view extension,
                                           std::optional<std::string_view> detected) {
  std::vector<std::string> out;
  if (detected && *detected != extension && goes_first(*detected)) out.emplace_back(*detected);
  out.emplace_back(extension);
  if (detected && *detected != extension && !goes_first(*detected)) out.emplace_back(*detected);
  return out;
}

DocResult<Document> extract_document(std::string_view bytes, std::string_view path,
                                     std::string_view source_hash,
                                     const ExtractorRegistry& registry,
                                     const ExtractOptions& options, OcrEngine* ocr) {
  const std::string ocr_identity = ocr ? ocr->identity() : std::string();
  Result<std::string> hash = options_hash(options, ocr_identity);
  if (!hash.ok()) return unexpected(DocumentError::other(std::move(hash).error()));
  const std::string& options_hash_text = *hash;

  if (bytes.size() > options.limits.max_input_bytes) return doc_error(Kind::kSizeLimitExceeded);
  const std::string extension = lowercase_extension(path);

  if (std::optional<ImageFormat> image = match_image_signature(bytes)) {
    if (image_dimensions(bytes, *image) || is_image_extension(extension))
      return image_road(bytes, *image, path, source_hash, options_hash_text, options, ocr);
  }

  // The probe and the format test ask one ZIP directory search.
  ZipDirectoryMemo zip(bytes);
  VOSTREL_TRY(probe_document(bytes, extension, options, registry, zip));

  const std::vector<std::string> candidates = candidate_formats(extension, detect_format(bytes, zip));
  DocumentError remembered(Kind::kUnsupportedFormat);
  bool sealed = false;
  for (const std::string& candidate : candidates) {
    std::string virtual_name(path);
    virtual_name += '.';
    virtual_name += candidate;
    bool accepted = false;
    for (const auto& backend : registry.backends()) {
      if (!backend->supports(candidate)) continue;
      std::optional<DocResult<Document>> result = guarded_call(
          [&] { return backend->extract_structured(bytes, virtual_name, options); });
      if (result && result->ok()) {
        Document doc = std::move(*result).value();
        set_identity(doc, path, source_hash, options_hash_text);
        doc.format = candidate;
        if (doc.parser.empty()) doc.parser = "legacy_text";
        if (doc.parser == "legacy_text" && doc.format != "md" && doc.format != "txt")
          mark_partial(doc, "structure_unavailable");
        if (ocr) ocr->run_document_ocr(doc, bytes, options);
        VOSTREL_TRY(finalize_document(doc, options.limits.max_blocks, options.limits.max_output_bytes));
        return doc;
      }
      DocumentError error = result ? std::move(*result).error()
                                   : DocumentError::native_parser_error("parser panic");
      result.reset();
      if (!is_retryable(error)) return unexpected(sealed ? std::move(remembered) : std::move(error));
      accepted = true;
      if (!sealed) remembered = std::move(error);
    }
    if (accepted && candidate == extension) sealed = true;
  }
  return unexpected(std::move(remembered));
}

DocResult<Document> EngineOutputServices::extract_document(std::string_view bytes,
                                                           std::string_view source_path,
                                                           std::string_view source_hash,
                                                           const ExtractOptions& options) const {
  return engine::extract_document(bytes, source_path, source_hash, registry_, options, ocr_);
}

DocResult<TargetOutputs> EngineOutputServices::build_target_outputs(Document doc, uint64_t file_size,
                                                                    const TargetOptions& options,
                                                                    uint64_t budget) const {
  if (!targets_) return unexpected(DocumentError::other("no target builder"));
  return targets_(std::move(doc), file_size, options, budget);
}

}  // namespace vostrel::engine
