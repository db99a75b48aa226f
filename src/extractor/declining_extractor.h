#pragma once
// Registry rows whose back-ends are built by the format issues: they accept
// their formats and decline every document with a retryable error, so that
// a later candidate still runs and the registry keeps its fixed order.
// TODO(format issues): replace each row with its back-end.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/extractor.h"

namespace vostrel::extractor {

class DecliningExtractor final : public engine::Extractor {
 public:
  DecliningExtractor(std::string_view name, std::initializer_list<std::string_view> formats)
      : name_(name), formats_(formats) {}
  std::string_view name() const override { return name_; }
  bool supports(std::string_view format) const override;
  // NativeParserError "{name} unavailable".
  DocResult<ExtractedText> extract(std::string_view bytes, std::string_view file_name) const override;
  DocResult<ExtractedText> extract_plain(std::string_view bytes,
                                         std::string_view file_name) const override;
  DocResult<Document> extract_structured(std::string_view bytes, std::string_view file_name,
                                         const ExtractOptions& options) const override;

 private:
  std::string_view name_;
  std::vector<std::string_view> formats_;
};

}  // namespace vostrel::extractor
