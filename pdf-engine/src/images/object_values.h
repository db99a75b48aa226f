#pragma once
// Value readers shared by the image library's sources.

#include <cstdint>
#include <optional>
#include <utility>

#include "pdf_engine/document.h"
#include "pdf_engine/object.h"

namespace vostrel::pdf::images_detail {

// An Integer, or a Reference loaded to an Integer; nothing otherwise
// (failed loads included).
inline std::optional<std::int64_t> integer_or_ref(PdfDocument& doc, const PdfObject* value) {
  if (!value) return std::nullopt;
  if (const std::int64_t* i = value->as_integer()) return *i;
  if (const ObjectRef* r = value->as_reference()) {
    auto loaded = load_object(doc, *r);
    if (loaded.ok())
      if (const std::int64_t* i = loaded->as_integer()) return *i;
  }
  return std::nullopt;
}

// A Reference loaded, or kept as it is when the load fails; any other value
// copied.
inline PdfObject load_or_keep(PdfDocument& doc, const PdfObject& value) {
  auto loaded = resolve_object(doc, value);
  return loaded.ok() ? std::move(loaded).value() : value;
}

// The low 32 and 8 bits of an Integer, as the dictionaries' sizes read.
inline std::uint32_t low32(std::int64_t v) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)); }
inline std::uint8_t low8(std::int64_t v) { return static_cast<std::uint8_t>(static_cast<std::uint64_t>(v)); }

}  // namespace vostrel::pdf::images_detail
