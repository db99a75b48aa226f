/*
 * Accepts the formats given at construction, then fails each extraction call with the same error,
 * without looking at the bytes, the file name or the options.
 */
#include "extractor/declining_extractor.h"

#include <algorithm>
#include <string>

namespace vostrel::extractor {
namespace {

// Builds a string of its own because `name` is only a view: "Foo" gives "Foo unavailable".
DocumentError unavailable(std::string_view name) {
  return DocumentError::native_parser_error(std::string(name) + " unavailable");
}

}  // namespace

bool DecliningExtractor::supports(std::string_view format) const {
  return std::find(formats_.begin(), formats_.end(), format) != formats_.end();
}

DocResult<ExtractedText> DecliningExtractor::extract(std::string_view, std::string_view) const {
  return unexpected(unavailable(name_));
}

DocResult<ExtractedText> DecliningExtractor::extract_plain(std::string_view, std::string_view) const {
  return unexpected(unavailable(name_));
}

DocResult<Document> DecliningExtractor::extract_structured(std::string_view, std::string_view,
                                                           const ExtractOptions&) const {
  return unexpected(unavailable(name_));
}

}  // namespace vostrel::extractor
