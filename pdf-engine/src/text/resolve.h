#pragma once
// Resource values as text extraction reads them: one indirect reference
// loaded, nothing more.

#include <optional>

#include "pdf_engine/document.h"
#include "pdf_engine/object.h"

namespace vostrel::pdf::text_internal {

// The value with one reference loaded (other values copied); nothing when
// the load fails or there is no document to load from.
inline std::optional<PdfObject> resolve_once(PdfDocument* doc, const PdfObject& value) {
  if (value.as_reference() == nullptr) return value;
  if (doc == nullptr) return std::nullopt;
  auto loaded = load_object(*doc, *value.as_reference());
  if (!loaded.ok()) return std::nullopt;
  return std::move(loaded).value();
}

}  // namespace vostrel::pdf::text_internal
