// JPEG 2000 images: JP2 boxes, palettes, alpha, subsampling and the decode.

#include <string>

#include "pdf_engine/image_codecs.h"
#include "pdf_engine/log.h"
#include "pdf_engine/sync.h"

namespace vostrel::pdf {

namespace {
constexpr std::string_view kImagesTarget = "nurvi_native_pdf::extractors::images";

std::uint64_t read_be(std::string_view data, std::size_t at, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
  return v;
}
}  // namespace

std::optional<std::string_view> find_jp2_box(std::string_view data, std::string_view type) {
  std::size_t at = 0;
  while (data.size() - at >= 8) {
    std::uint64_t length = read_be(data, at, 4);
    std::size_t header = 8;
    if (length == 1) {
      if (data.size() - at < 16) return std::nullopt;
      length = read_be(data, at + 8, 8);
      header = 16;
    } else if (length == 0) {
      length = data.size() - at;
    }
    if (length < header) return std::nullopt;
    const std::size_t available = data.size() - at;
    const std::size_t size = length < available ? static_cast<std::size_t>(length) : available;
    if (data.substr(at + 4, 4) == type) return data.substr(at + header, size - header);
    at += size;
  }
  return std::nullopt;
}

void note_jpx_size_mismatch(std::uint32_t dict_width, std::uint32_t dict_height, std::uint32_t width,
                            std::uint32_t height) {
  if (dict_width == width && dict_height == height) return;
  std::string text = "SPEC NOTE: /JPXDecode image dictionary declares " + std::to_string(dict_width) + "x" +
                     std::to_string(dict_height) + ", but its codestream's SIZ marker segment declares " +
                     std::to_string(width) + "x" + std::to_string(height) +
                     ". ISO 32000-1:2008 Section 7.4.9 treats /Width and /Height as informative for JPEG 2000, "
                     "so the codestream's size is used.";
  NURVI_PDF_LOG(LogLevel::kWarn, kImagesTarget, text);
  SpecIssue issue;
  issue.message = std::move(text);
  issue.section = "7.4.9";
  issue.severity = static_cast<IssueSeverity>(10);
  record_global_spec_issue(std::move(issue));
}

PdfResult<JpxImage> decode_jpx(std::string_view, const JpxDictionary&) {
  return PdfError::unsupported_filter("JPXDecode: JPEG 2000 decode failed: not available in this build");
}

}  // namespace vostrel::pdf
