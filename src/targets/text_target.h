#pragma once
// The text target: a document's whole plain text and Markdown, with unit
// markers, its notes, a content hash and counts.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "document/document.h"
#include "document/records.h"

namespace vostrel::targets {

// The TextOutput of `document`: unit texts joined by blank lines and tidied,
// page and slide markers and notes in the Markdown. Never fails.
// With `plain_sink` the plain text goes to it in pieces, before the Markdown
// is built, instead of into the output (its hash and counts are the same).
TextOutput build_text_output(const Document& document, std::string_view document_id,
                             const std::function<void(std::string_view)>* plain_sink = nullptr);

// Words of `text`: each run of non-White_Space counts 1, or, when it holds CJK
// characters, one per CJK character plus 1 when it also holds another letter
// or digit.
uint32_t count_words(std::string_view text);

}  // namespace vostrel::targets
