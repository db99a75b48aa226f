/*
 * Builds Metadata from three loose fields, turning blank ones into absent ones and passing the
 * rest to normalize_metadata.
 */
#include "extractor/hwp/metadata_fields.h"

#include "document/finalize.h"
#include "util/utf8.h"

namespace vostrel::hwp {

namespace {

std::optional<std::string> trimmed(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  utf8::make_valid(*value);
  // The view points into *value, so changes to the string must come before it, and the result is
  // copied out before value goes away.
  const std::string_view t = utf8::trim(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::optional<Metadata> metadata_from_fields(std::optional<std::string> title, std::optional<std::string> author,
                                             std::optional<std::string> created) {
  Metadata metadata;
  metadata.title = trimmed(std::move(title));
  metadata.author = trimmed(std::move(author));
  metadata.created = trimmed(std::move(created));
  if (!metadata.title && !metadata.author && !metadata.created) return std::nullopt;
  return normalize_metadata(std::move(metadata));
}

}  // namespace vostrel::hwp
