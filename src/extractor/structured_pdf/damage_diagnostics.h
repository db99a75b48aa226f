#pragma once
// The engine's damage list of a document as the document's diagnostics:
// what lost or replaced content makes the document partial, a repair that
// lost nothing is recorded with a benign code, accepted deviations stay in
// the engine.

#include <optional>
#include <string>
#include <string_view>

#include "document/document.h"
#include "pdf_engine/damage.h"

namespace vostrel::extractor::structured_pdf {

// The diagnostic code of an entry, or nothing for kinds that stay in the
// engine (syntax notes and page notes for the table finders).
std::optional<std::string_view> damage_code(const vostrel::pdf::Damage& d);
// Where: "page-N" first when the entry names a page (the page unit's id),
// then the object, the byte offset and the limit, joined by ", ".
std::string damage_location(const vostrel::pdf::Damage& d);
// Appends one diagnostic per entry that has a code, in the list's order, and
// "pdf_damage_truncated" when entries that lost content were dropped.
void add_damage_diagnostics(const vostrel::pdf::DamageList& damage, Document& document);

}  // namespace vostrel::extractor::structured_pdf
