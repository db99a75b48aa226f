/*
 * Works out the number of pages while trusting /Count as little as possible. count_pages first
 * asks count_from_count_entry, which checks the entry against a fixed limit, the number of
 * cross-reference entries and the page list. If that fails it takes the typed page count of the
 * shared tree walk, and if the result is still zero it probes get_page index by index. A document
 * locked by encryption gets an encryption error, or zero, instead of these fallbacks. Where the
 * pages overrule /Count, a note goes into the damage record.
 */
#include <fmt/format.h>

#include "document/internal.h"

namespace vostrel::pdf {
namespace {

// Encrypted without a usable key: no /Encrypt set-up stored one, or the
// empty password failed. Only then does a failure to read the page tree mean
// that a password is needed; with a key it is damage like any other.
bool locked(PdfDocument& doc) {
  if (!trailer_has_encrypt(doc)) return false;
  const auto st = encryption_state(doc);
  return !st || !st->has_file_key();
}

// A /Count the pages do not bear out: the pages decide, nothing is lost.
void note_count(PdfDocument& doc, std::optional<ObjectRef> root, std::string detail) {
  doc.damage().record(Damage(DamageKind::kSyntax, DamageSeverity::kNote).on_object(root).because(std::move(detail)));
}

// An error from here sends count_pages to the tree count, unless the document is locked. Success
// with 0 skips the tree count and leads to the probing of get_page.
PdfResult<std::uint64_t> count_from_count_entry(PdfDocument& doc) {
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject cat, catalog(doc));
  const PdfDictionary* cd = cat.dict_view();
  if (!cd) return PdfError::invalid_object_type("Dictionary", cat.type_name());
  const PdfObject* pages = cd->get("Pages");
  if (!pages) return PdfError::invalid_pdf("Catalog missing /Pages entry");
  const ObjectRef* r = pages->as_reference();
  if (!r) return PdfError::invalid_pdf("/Pages is not a reference");
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject root, load_object(doc, *r));
  const PdfDictionary* rd = root.dict_view();
  if (!rd) {
    // In a locked document a null root is put down to the missing key, not to an empty page tree.
    if (root.is_null() && locked(doc)) return PdfError::encrypted_pdf();
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
              fmt::format("Page tree root is {} (expected Dictionary), treating as 0 pages", root.type_name()));
    return std::uint64_t{0};
  }
  const PdfObject* count = rd->get("Count");
  if (!count) return PdfError::invalid_pdf("Page tree missing /Count entry");
  if (!count->as_integer()) return PdfError::invalid_pdf("/Count is not an integer");
  const std::int64_t n = *count->as_integer();
  // The cast turns a negative count into a huge one, so this one test rejects -1 along with values
  // that are too large.
  if (static_cast<std::uint64_t>(n) > kMaxPlausiblePageCount) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
              fmt::format("/Count value {} is unreasonable (max {}), falling back to tree scan", n, kMaxPlausiblePageCount));
    note_count(doc, *r, fmt::format("/Count {} past the limit; the pages were counted", n));
    return count_pages_from_tree(doc);
  }
  // With 40 cross-reference entries, a /Count of 500 is not believed and the tree is counted.
  if (static_cast<std::uint64_t>(n) <= doc.xref().entries.size()) {
    // Pages are numbered by the page list (walked once, and needed by the
    // first get_page anyway). Indices past it are counted only as far as
    // the scan serves them, so that a /Count that overclaims leaves no
    // index that no page answers.
    const auto& list = internal::page_list(doc);
    // A failed or empty list cannot disprove /Count, and a longer one does not raise it: /Count 3
    // with five listed pages stays 3.
    if (list.ok() && !list->empty() && list->size() < static_cast<std::uint64_t>(n)) {
      // With /Count 10 and seven listed pages, the probing starts at index 7. If 7 and 8 load and
      // 9 does not, the count is 9.
      std::uint64_t found = list->size();
      while (found < static_cast<std::uint64_t>(n) && get_page(doc, found).ok()) ++found;
      if (found < static_cast<std::uint64_t>(n)) {
        NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, fmt::format("/Count {} exceeds the {} pages found", n, found));
        note_count(doc, *r, fmt::format("/Count {} for {} pages", n, found));
        return found;
      }
    }
    return static_cast<std::uint64_t>(n);
  }
  NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
            fmt::format("/Count {} exceeds total objects {}, falling back to tree scan", n, doc.xref().entries.size()));
  note_count(doc, *r, fmt::format("/Count {} above the {} objects; the pages were counted", n, doc.xref().entries.size()));
  return count_pages_from_tree(doc);
}

}  // namespace

// Counts /Type /Page nodes reached through /Type /Pages nodes, so it can differ from the length of
// the page list, which also takes untyped leaves.
PdfResult<std::uint64_t> count_pages_from_tree(PdfDocument& doc) { return internal::page_tree(doc).typed_pages; }

PdfResult<std::uint64_t> count_pages(PdfDocument& doc) {
  auto r = count_from_count_entry(doc);
  std::uint64_t c = 0;
  if (r.ok()) {
    c = *r;
    NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument, fmt::format("Page count from /Count: {}", c));
  } else {
    // Kept by value, since it is returned if the tree count fails too and is quoted in the note if
    // that succeeds.
    const PdfError primary = std::move(r).error();
    if (primary.kind() == PdfErrorKind::kEncryptedPdf) return primary;
    // Without a key the failure is reported as a need for a password, and the tree is not counted.
    if (locked(doc)) {
      report_degraded("count_encrypted_pages", primary);
      return PdfError::encrypted_pdf();
    }
    report_degraded("count_pages_from_tree", primary);
    auto t = count_pages_from_tree(doc);
    if (!t.ok()) {
      if (log_enabled(LogLevel::kError, target::kDocument)) {
        std::vector<LogField> f = {{"operation", std::string("count_pages")},
                                   {"primary_error_code", std::string(primary.code())}};
        if (auto o = primary.offset()) f.push_back({"primary_error_offset", *o});
        f.push_back({"fallback_error_code", std::string(t.error().code())});
        if (auto o = t.error().offset()) f.push_back({"fallback_error_offset", *o});
        log_write_fields(LogLevel::kError, target::kDocument, "all PDF page count strategies failed", std::move(f));
      }
      return primary;
    }
    c = *t;
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, fmt::format("Page count from scanning: {}", c));
    note_count(doc, std::nullopt, fmt::format("no usable /Count ({}); the pages were counted", primary.message()));
  }
  // Zero is doubted, because load_page can still find pages by scanning objects when the tree
  // yields none. In a locked document zero stands.
  if (c > 0) return c;
  if (locked(doc)) return std::uint64_t{0};
  // Stops at the first index that does not load, so a page behind a gap is not counted;
  // kMaxEnumeratedPages bounds the loop.
  std::uint64_t found = 0;
  while (found < kMaxEnumeratedPages && get_page(doc, found).ok()) ++found;
  if (found == 0) return std::uint64_t{0};
  NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, fmt::format("Page /Count was 0; enumerated {} pages via get_page", found));
  note_count(doc, std::nullopt, fmt::format("no pages counted; {} pages read one by one", found));
  return found;
}

}  // namespace vostrel::pdf
