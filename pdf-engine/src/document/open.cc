/*
 * Turns the bytes of a file into an open document. The header gives the version and the offset of
 * the PDF data, then the cross-reference table is loaded and tested by probing for an object
 * header where it points. A failed probe leads first to shifted offsets and, if the catalog still
 * cannot be found, to a rebuild by scanning. The results then move into the document's state,
 * which encryption setup and the object-stream sweep need, in that order. `from_bytes` wraps this
 * with logging and attaches the memory meter.
 */
#include <fmt/format.h>

#include <algorithm>

#include "pdf_engine/byte_text.h"
#include "document/internal.h"

namespace vostrel::pdf {
namespace {

std::pair<std::uint8_t, std::uint8_t> default_version() { return {1, 4}; }

void warn_version(const char* reason) {
  NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, "Malformed PDF version; defaulting to 1.4",
            {{"operation", std::string("parse_pdf_version")}, {"reason", std::string(reason)}});
}

// Whether an object header (u32, u16, "obj...") starts at the entry's offset.
bool header_probe(std::string_view file, const XrefTable& table, std::uint32_t n) {
  const XrefEntry* e = table.find(n);
  if (!e) return false;
  // A compressed object has no header of its own and its `offset` is a stream number, so there is
  // nothing to look at in the file.
  if (e->entry_type == XrefEntryType::kCompressed) return true;
  if (e->offset >= file.size()) return false;
  const std::string text = lossy_utf8(file.substr(e->offset, std::min<std::uint64_t>(kHeaderProbeBytes, file.size() - e->offset)));
  const auto parts = text::split_unicode_ws(text);
  // Only the start of the third part is compared, so "12 0 obj<<" passes although no space follows
  // the keyword.
  return parts.size() >= 3 && text::parse_u32(parts[0]) && text::parse_u16(parts[1]) && parts[2].substr(0, 3) == "obj";
}

// Gives nothing for a /Root that is not a reference, which makes `open_impl` try a rebuild.
std::optional<ObjectRef> root_ref(const PdfObject& trailer) {
  const PdfDictionary* d = trailer.dict_view();
  if (!d) return std::nullopt;
  const PdfObject* r = d->get("Root");
  if (!r || !r->as_reference()) return std::nullopt;
  return *r->as_reference();
}

}  // namespace

// Reads one digit on each side of the dot, at bytes 5 and 7. Only a short input or a missing
// "%PDF-" is an error; other trouble falls back to 1.4. So "%PDF-1.7" gives {1, 7}, while
// "%PDF-3.0" and "%PDF-0.0" both give {1, 4}.
PdfResult<std::pair<std::uint8_t, std::uint8_t>> parse_pdf_version(std::string_view b) {
  if (b.size() < 8 || b.substr(0, 5) != "%PDF-")
    return PdfError::invalid_header("Expected '%PDF-', found '" + lossy_utf8(b.substr(0, 5)) + "'");
  if (b[6] != '.') {
    warn_version("invalid_version_separator");
    return default_version();
  }
  if (!text::is_ascii_digit(static_cast<unsigned char>(b[5])) || !text::is_ascii_digit(static_cast<unsigned char>(b[7]))) {
    warn_version("non_numeric_version");
    return default_version();
  }
  const std::uint8_t major = static_cast<std::uint8_t>(b[5] - '0');
  const std::uint8_t minor = static_cast<std::uint8_t>(b[7] - '0');
  if (major <= 2 && !(major == 0 && minor == 0)) return std::make_pair(major, minor);
  NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, "Unsupported PDF version; defaulting to 1.4",
            {{"operation", std::string("parse_pdf_version")},
             {"reason", std::string("unsupported_version")},
             {"version_major", std::uint64_t{major}},
             {"version_minor", std::uint64_t{minor}}});
  return default_version();
}

namespace {
PdfResult<std::unique_ptr<PdfDocument>> open_impl(std::string bytes) {
  // Made first so that the cross-reference readers record their issues on it.
  auto doc = internal::new_document();
  internal::DocumentState& st = internal::state(*doc);
  const std::string_view f = bytes;
  std::pair<std::uint8_t, std::uint8_t> version = default_version();
  std::uint64_t header_offset = 0;
  // A header at byte 0 leaves `header_offset` at 0, which turns off the offset correction below.
  if (f.size() >= 8 && f.substr(0, 5) == "%PDF-") {
    NURVI_PDF_ASSIGN_OR_RETURN(version, parse_pdf_version(f.substr(0, 8)));
  } else {
    if (f.empty()) return PdfError::invalid_header("File is empty (0 bytes read)");
    const std::string_view window = f.substr(0, std::min(f.size(), kHeaderWindow));
    const std::size_t p = window.size() >= 5 ? window.find("%PDF-") : std::string_view::npos;
    if (p != std::string_view::npos) {
      if (window.size() - p < 8) return PdfError::invalid_header("PDF header found but insufficient bytes for version");
      NURVI_PDF_ASSIGN_OR_RETURN(version, parse_pdf_version(window.substr(p, 8)));
      header_offset = p;
    } else {
      // A file without a header in the window is still opened, as version 1.4; only an empty file
      // is refused for it.
      NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, "PDF header recovery defaulted to version 1.4",
                {{"operation", std::string("parse_pdf_header")}, {"reason", std::string("missing_header")}});
    }
  }
  NURVI_PDF_ASSIGN_OR_RETURN(LoadedXref loaded, load_xref(f, &st.damage));
  // With bytes in front of the header, table offsets may count from the file's start or from the
  // header. One probe decides: if an object header stands at the stored offset, nothing changes.
  // Otherwise, with 20 leading bytes, an offset of 15 becomes 35.
  if (header_offset > 0 && !loaded.xref.entries.empty()) {
    // Deterministic probe: the catalog's entry, else the lowest-numbered
    // in-use uncompressed entry.
    std::optional<std::uint32_t> probe;
    if (auto r = root_ref(loaded.trailer)) {
      const XrefEntry* e = loaded.xref.find(r->id);
      if (e && e->in_use && e->entry_type == XrefEntryType::kUncompressed) probe = r->id;
    }
    if (!probe) {
      for (const auto& [n, e] : loaded.xref.entries) {
        if (e.in_use && e.entry_type == XrefEntryType::kUncompressed && (!probe || n < *probe)) probe = n;
      }
    }
    if (probe && !header_probe(f, loaded.xref, *probe)) {
      NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
                fmt::format("Probe object {} not loadable at xref offset, adjusting all offsets by header_offset={}",
                            *probe, header_offset));
      for (auto& [n, e] : loaded.xref.entries) {
        // Compressed entries are left alone because adding to their `offset` would name a
        // different stream.
        if (e.in_use && e.entry_type == XrefEntryType::kUncompressed) e.offset += header_offset;
      }
      st.damage.record(Damage(DamageKind::kXrefOffsetCorrected, DamageSeverity::kRepaired)
                           .because(fmt::format("offsets shifted by the {} bytes before the header", header_offset)));
    }
  }
  PdfObject trailer = std::move(loaded.trailer);
  XrefTable table = std::move(loaded.xref);
  std::vector<SeededObject> seeds = std::move(loaded.recovered_objects);
  bool reconstructed = loaded.reconstructed;
  // Runs after the shift, so the catalog is looked up at its corrected offset.
  const auto root = root_ref(trailer);
  if (!root || !header_probe(f, table, root->id)) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
              "Root object not loadable after xref parse, falling back to xref reconstruction");
    auto rec = reconstruct_xref(f, &st.damage);
    // If the rebuild fails as well, the table and trailer read before stay in use and opening goes
    // on.
    if (rec.ok()) {
      st.damage.record(
          Damage(DamageKind::kXrefRebuilt, DamageSeverity::kRepaired)
              .on_object(root)
              .because("catalog not loadable through the cross-reference table; rebuilt by "
                       "scanning the file"));
      trailer = std::move(rec->trailer);
      table = std::move(rec->table);
      seeds = std::move(rec->seeded_objects);
      reconstructed = true;
    }
  }
  // `f` views `bytes`, and moving a string may invalidate views into it, so each use of `f` has to
  // stay above this line.
  st.file_bytes = std::move(bytes);
  st.trailer = std::move(trailer);
  st.xref = std::move(table);
  st.pdf_version = version;
  st.xref_reconstructed = reconstructed;
  // Filter chains read the limit themselves at every call, so a changed
  // environment applies to the next stream; opening still reads it once, as
  // it always has, so a refused value is reported for every document.
  (void)max_decompressed_bytes();
  if (!seeds.empty()) {
    for (auto& s : seeds) st.object_cache.insert(s.reference, std::move(s.object));
  }
  // Encryption first: the sweep must decrypt the object streams of an
  // encrypted file (the /Encrypt dictionary never lies in one).
  if (auto status = initialize_encryption(*doc); !status.ok()) report_degraded("initialize_encryption", status.error());
  // The sweep reads the file bytes from the document, so it also has to follow the moves into
  // `st`.
  if (st.xref_reconstructed) recover_object_stream(*doc);
  return doc;
}
}  // namespace

PdfResult<std::unique_ptr<PdfDocument>> from_bytes(std::string bytes) {
  LogSpan span("pdf.from_bytes", target::kDocumentOpen, {{"bytes", std::uint64_t{bytes.size()}}});
  auto r = open_impl(std::move(bytes));
  // The meter is attached only once opening has succeeded; a failure is logged and its error is
  // returned unchanged.
  if (r.ok()) internal::state(**r).meter = current_memory_meter();
  if (!r.ok()) {
    std::vector<LogField> fields;
    // Debug only: a caller opens a file more than once and says itself, once,
    // why it gave up.
    internal::log_with_error(LogLevel::kDebug, target::kDocument, "PDF open failed",
                             std::move(fields), r.error());
  }
  return r;
}

}  // namespace vostrel::pdf
