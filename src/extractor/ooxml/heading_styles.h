#pragma once
// Heading levels of WordprocessingML paragraph styles whose identifier says
// nothing: Word in many languages writes identifiers such as "1" or "a0"
// whose style name (w:name) is "heading 1", and users make styles based on a
// heading style. Both DOCX readings take a paragraph's level from here.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "document/document.h"

namespace vostrel::ooxml {

// Styles a based-on walk visits at most; real chains are a few styles long,
// and a cycle or a deeper chain stops there without a level.
inline constexpr uint32_t kMaxBasedOnSteps = 32;

class HeadingStyles {
 public:
  // Gives the styles part's text, none when there is none, or an error.
  using Loader = std::function<DocResult<std::optional<std::string>>()>;

  // No styles: only identifiers give levels.
  HeadingStyles() = default;
  // The styles part is read at the first identifier that does not map by
  // itself, so documents that only use such identifiers never read it.
  // `load` must stay callable until then.
  explicit HeadingStyles(Loader load) : load_(std::move(load)) {}

  // The paragraph styles (w:style of type "paragraph" or without a type) of
  // a styles part. Never fails: damaged XML keeps the styles read before the
  // damage, and a malformed or missing attribute leaves it out.
  static HeadingStyles parse(std::string_view styles_xml);

  // `heading_level_from_style` of the identifier; when it gives none, of
  // the style's name, then of the identifier and name of the style it is
  // based on, and so on up the chain (at most kMaxBasedOnSteps styles).
  std::optional<uint8_t> level(std::string_view style_id);

  // The error the load failed with; identifiers alone give levels then.
  const std::optional<DocumentError>& load_error() const { return load_error_; }

 private:
  Loader load_;
  std::optional<DocumentError> load_error_;
  // Only the styles whose identifier does not map but whose chain does.
  std::unordered_map<std::string, uint8_t> levels_;
};

}  // namespace vostrel::ooxml
