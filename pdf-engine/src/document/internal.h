#pragma once
// Helpers shared by the document modules (not part of the public API).

#include <string>
#include <string_view>

#include "document/state.h"
#include "pdf_engine/document.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf::internal {

// Non-empty dictionary view with /Type the given name.
inline bool has_type(const PdfObject& o, std::string_view type) {
  const PdfDictionary* d = o.dict_view();
  if (!d || d->empty()) return false;
  const PdfObject* t = d->get("Type");
  return t && t->is_name(type);
}

inline bool is_dict_like(const PdfObject& o) { return o.dict_view() != nullptr; }

// The page-tree root of the catalog: the errors of the shared steps.
PdfResult<ObjectRef> page_tree_root(PdfDocument& doc);

// The page tree, walked once per document.
const PageTree& page_tree(PdfDocument& doc);
// Its pages in document order; the error of the catalog or of the root node
// when there is no tree.
const PdfResult<PageList>& page_list(PdfDocument& doc);

// The page value of a page dictionary: its boxes and rotation read once.
std::shared_ptr<const Page> make_page(PdfDocument& doc, std::uint64_t index, PdfObject object,
                                      std::optional<ObjectRef> ref);

// Writes the entries of `node` that pages inherit into `inherited`, over an
// ancestor's value; `log_node` names the node in debug events.
void record_inheritable(PdfDocument& doc, const PdfDictionary& node, PdfDictionary& inherited,
                        const ObjectRef* log_node);

// Decrypts every string in `obj` in place with the key of (n, g). A string
// that does not decrypt keeps its ciphertext (one warning per object).
void decrypt_object_strings(const EncryptionState& state, PdfObject& obj, std::uint32_t n, std::uint16_t g);

// Logs `message` with error_code/error_offset fields appended.
void log_with_error(LogLevel level, std::string_view target, std::string message, std::vector<LogField> fields,
                    const PdfError& e);

// A /Filter or /DecodeParms value with itself, and each element of an array,
// resolved one level, so that the filter chain, which reads them unresolved,
// sees names and dictionaries.
PdfObject resolve_filter_entry(PdfDocument& doc, const PdfObject& value);

}  // namespace vostrel::pdf::internal
