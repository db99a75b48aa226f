/*
 * Loads a PDF's cross-reference data into one table plus a trailer dictionary. load_xref has
 * load_chain find the start offset by searching back from the end of the file, then walk from the
 * newest section to older ones through /Prev, merging them into a table where entries already
 * present win. Offsets taken from the file pass through correct_xref_offset before a section is
 * read. If the walk fails or yields no entries, load_xref turns to reconstruct_xref and marks the
 * result as reconstructed. The issues pointer may be null; repairs are then logged but not
 * recorded.
 */
#include <fmt/format.h>

#include <set>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/log.h"
#include "pdf_engine/parser.h"
#include "pdf_engine/xref.h"

namespace vostrel::pdf {
namespace {

// An offset past the end gives an empty view and a long read is clipped, so callers can pass
// offsets straight from the file. The early return also keeps file.size() - offset from wrapping.
std::string_view read_at(std::string_view file, std::uint64_t offset, std::uint64_t n) {
  if (offset >= file.size()) return {};
  return file.substr(offset, std::min<std::uint64_t>(n, file.size() - offset));
}

std::string_view skip_leading_ws(std::string_view s) {
  std::size_t i = 0;
  std::size_t l;
  while ((l = text::unicode_ws_len(s, i)) > 0) i += l;
  return s.substr(i);
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Tries the tail sizes in kStartxrefWindows and then the whole file, moving on just while the
// keyword is absent. rfind takes the last occurrence because PDF updates are appended. Once a
// keyword is found, that window decides the result: a missing number after it is an error, not a
// reason to look wider.
PdfResult<std::uint64_t> find_startxref(std::string_view file) {
  std::vector<std::uint64_t> windows(std::begin(kStartxrefWindows), std::end(kStartxrefWindows));
  windows.push_back(file.size());
  for (std::uint64_t w : windows) {
    const std::uint64_t n = std::min<std::uint64_t>(w, file.size());
    const std::string_view tail = file.substr(file.size() - n);
    const std::size_t p = tail.rfind("startxref");
    if (p == std::string_view::npos) {
      if (n == file.size()) return PdfError::invalid_xref();
      continue;
    }
    for (std::string_view line : text::split_lines(tail.substr(p + 9))) {
      const std::string_view t = text::trim_unicode_ws_and_nul(line);
      if (t.empty()) continue;
      // Lines that are not purely digits are passed over, so "startxref" followed by the lines
      // "%x" and "1234" gives 1234. A digit line too large for 64 bits is an error.
      bool digits = true;
      for (char c : t) digits &= text::is_ascii_digit(static_cast<unsigned char>(c));
      if (!digits) continue;
      const auto v = text::parse_u64(t);
      if (!v) return PdfError::invalid_xref();
      return *v;
    }
    return PdfError::invalid_xref();
  }
  return PdfError::invalid_xref();
}

void warn_with_error(std::string_view target, const char* msg, std::initializer_list<LogField> base,
                     const PdfError& e) {
  if (!log_enabled(LogLevel::kWarn, target)) return;
  std::vector<LogField> fields(base);
  append_error_fields(fields, e);
  log_write_fields(LogLevel::kWarn, target, msg, std::move(fields));
}

// Chooses the reader from the first non-blank bytes. A digit suggests an object header such as "12
// 0 obj", so the stream reader goes first; the classic reader, which tolerates some junk lines
// before its keyword, gets the second try. If both fail, the error carries both messages, as
// either may hold the real cause.
PdfResult<XrefTable> read_section(std::string_view file, std::uint64_t corrected,
                                  DamageList* issues) {
  const std::string_view peek = skip_leading_ws(read_at(file, corrected, 64));
  if (starts_with(peek, "xref")) {
    NURVI_PDF_LOG(LogLevel::kDebug, target::kXref, "detected traditional xref", {{"offset", corrected}});
    return parse_traditional_xref(file, corrected, issues);
  }
  if (!peek.empty() && text::is_ascii_digit(static_cast<unsigned char>(peek[0]))) {
    auto s = parse_xref_stream(file, corrected, issues);
    if (s.ok()) return s;
    const PdfError e1 = std::move(s).error();
    report_degraded("parse_xref_stream", e1);
    auto t = parse_traditional_xref(file, corrected, issues);
    if (t.ok()) return t;
    const PdfError e2 = std::move(t).error();
    report_degraded("parse_traditional_xref", e2);
    return PdfError::invalid_pdf(fmt::format("failed to parse xref (stream attempt: {}, traditional attempt: {})",
                                             e1.message(), e2.message()));
  }
  NURVI_PDF_LOG(LogLevel::kWarn, target::kXref, "xref starts with unexpected data",
            {{"offset", corrected}, {"error_code", std::string("unexpected_xref_data")}});
  return PdfError::invalid_xref();
}

struct Chain {
  PdfObject trailer;
  XrefTable table;
};

PdfResult<Chain> load_chain(std::string_view file, DamageList* issues) {
  NURVI_PDF_ASSIGN_OR_RETURN(const std::uint64_t start, find_startxref(file));
  std::set<std::uint64_t> visited;
  std::optional<XrefTable> acc;
  std::uint64_t current = start;
  for (;;) {
    // The set holds offsets as written in the file, before correction. With startxref 900, /Prev
    // 400 and then /Prev 900, the third round finds 900 present and stops; the two sections
    // already read are kept and the load still succeeds.
    if (!visited.insert(current).second) {
      NURVI_PDF_LOG(LogLevel::kWarn, target::kXref, "circular /Prev chain detected, stopping xref traversal",
                {{"offset", current}});
      if (issues)
        issues->record(Damage(DamageKind::kSyntax, DamageSeverity::kNote)
                           .at_offset(current)
                           .because("the /Prev chain comes back to a section already read"));
      break;
    }
    const std::uint64_t corrected = correct_xref_offset(file, current);
    if (corrected != current && issues) {
      issues->record(Damage(DamageKind::kXrefOffsetCorrected, DamageSeverity::kRepaired)
                         .at_offset(current)
                         .because(fmt::format("cross-reference section read at offset {}", corrected)));
    }
    NURVI_PDF_LOG(LogLevel::kDebug, target::kXref, "parsing xref",
              {{"offset", corrected}, {"original_offset", current}, {"chain_depth", std::uint64_t{visited.size()}}});
    NURVI_PDF_ASSIGN_OR_RETURN(XrefTable section, read_section(file, corrected, issues));
    // Copied because section is moved from just below, while /XRefStm and /Prev are still needed
    // afterwards.
    std::optional<PdfDictionary> trailer = section.trailer;
    if (!acc) {
      acc = std::move(section);
    } else {
      merge_xref_section(*acc, std::move(section));
    }
    if (trailer) {
      // Merged after the section's own entries and before anything from /Prev, which gives it a
      // rank between the two. Its offset goes into the same visited set, so it is not read twice.
      if (const PdfObject* xs = trailer->get("XRefStm"); xs && xs->as_integer()) {
        const auto xoff = static_cast<std::uint64_t>(*xs->as_integer());
        if (visited.insert(xoff).second) {
          const std::uint64_t xc = correct_xref_offset(file, xoff);
          if (xc != xoff && issues) {
            issues->record(Damage(DamageKind::kXrefOffsetCorrected, DamageSeverity::kRepaired)
                               .at_offset(xoff)
                               .because(fmt::format("/XRefStm section read at offset {}", xc)));
          }
          auto stream = parse_xref_stream(file, xc, issues);
          if (stream.ok()) {
            NURVI_PDF_LOG(LogLevel::kDebug, target::kXref, "merged /XRefStm supplement", {{"offset", xoff}});
            merge_xref_section(*acc, std::move(stream).value());
          } else {
            // A bad supplement costs just its own entries, whereas a bad section reached through
            // /Prev fails the whole chain.
            warn_with_error(target::kXref, "skipping unparseable /XRefStm", {{"offset", xoff}}, stream.error());
          }
        }
      }
    }
    const PdfObject* prev = trailer ? trailer->get("Prev") : nullptr;
    if (!prev || !prev->as_integer()) break;
    // A negative /Prev turns into a huge offset, for example -1 into 2^64 - 1. read_section then
    // sees no bytes there and returns an error, which sends load_xref to reconstruction.
    const auto next = static_cast<std::uint64_t>(*prev->as_integer());
    NURVI_PDF_LOG(LogLevel::kDebug, target::kXref, "following /Prev pointer", {{"offset", current}, {"prev_offset", next}});
    current = next;
  }
  Chain chain;
  chain.table = std::move(*acc);
  // This is the trailer of the newest section that had one, because merging does not replace it.
  // If no section supplied one, the first "trailer" keyword at or after the startxref offset is
  // parsed instead.
  if (chain.table.trailer) {
    chain.trailer = PdfObject::dictionary(*chain.table.trailer);
    return chain;
  }
  // Trailer search from the start offset.
  const std::string_view from = start < file.size() ? file.substr(start) : std::string_view();
  const std::size_t t = text::find(from, "trailer");
  if (t == std::string_view::npos) return PdfError::invalid_pdf("Trailer keyword not found after xref table");
  if (t + 7 >= from.size()) return PdfError::unexpected_eof();
  auto r = parse_object(from.substr(t + 7), ParseContext{issues, file});
  if (const auto* f = parse_failed(r)) {
    // The subtraction gives the bytes consumed before the failure. With 100 bytes in from, t = 40
    // and 30 bytes left in rest, 23 were consumed, so the error lies at start + 70.
    const std::uint64_t at = start + t + 7 + (from.size() - t - 7 - f->rest.size());
    return PdfError::parse_error(at, "Failed to parse trailer dictionary: " + parse_failure_debug(*f));
  }
  PdfObject obj = std::move(std::get<0>(r).value);
  if (!obj.dict_view()) return PdfError::invalid_pdf("Trailer is not a dictionary");
  chain.trailer = std::move(obj);
  return chain;
}

LoadedXref from_reconstruction(ReconstructedXref r) {
  LoadedXref l;
  l.trailer = std::move(r.trailer);
  l.xref = std::move(r.table);
  l.recovered_objects = std::move(r.seeded_objects);
  l.reconstructed = true;
  return l;
}

}  // namespace

// Accepts the offset if "xref" or a digit follows optional whitespace. Otherwise it scans 96 bytes
// beginning up to 32 before the offset, first for the keyword and then for an object header. For
// offset 1000 with the keyword at 999, the window starts at 968, p is 31 and 999 is returned. When
// nothing fits, the offset comes back unchanged and the section reader has to report the problem.
std::uint64_t correct_xref_offset(std::string_view file, std::uint64_t offset) {
  const std::string_view peek = skip_leading_ws(read_at(file, offset, 64));
  if (starts_with(peek, "xref") || (!peek.empty() && text::is_ascii_digit(static_cast<unsigned char>(peek[0]))))
    return offset;
  const std::uint64_t window = offset < 32 ? 0 : offset - 32;
  const std::string_view w = read_at(file, window, 96);
  if (w.size() >= 4) {
    for (std::size_t p = 0; p + 4 <= w.size(); ++p) {
      // Past the window's first byte a line break must precede the match, which keeps the tail of
      // "startxref" from being taken for the keyword.
      if ((p == 0 || w[p - 1] == '\r' || w[p - 1] == '\n') && w.substr(p, 4) == "xref") {
        NURVI_PDF_LOG(LogLevel::kWarn, target::kXref, "corrected misaligned xref offset (found 'xref' keyword)",
                  {{"offset", offset}, {"corrected_offset", window + p}});
        return window + p;
      }
    }
  }
  for (std::size_t p = 0; p < w.size(); ++p) {
    if (!(p == 0 || w[p - 1] == '\r' || w[p - 1] == '\n')) continue;
    if (!text::is_ascii_digit(static_cast<unsigned char>(w[p]))) continue;
    const std::string_view rest = w.substr(p);
    const std::size_t o = rest.find(" obj");
    if (o == std::string_view::npos) continue;
    // Exactly two numbers must stand between the line start and " obj". From a table row
    // "0000000016 00000 n" followed by "12 0 obj" there are five parts, so p moves on until it
    // reaches the line with "12 0".
    const auto parts = text::split_unicode_ws(rest.substr(0, o));
    if (parts.size() != 2) continue;
    bool digits = true;
    for (auto part : parts)
      for (char c : part) digits &= text::is_ascii_digit(static_cast<unsigned char>(c));
    if (!digits) continue;
    NURVI_PDF_LOG(LogLevel::kWarn, target::kXref, "corrected misaligned xref offset (found object header)",
              {{"offset", offset}, {"corrected_offset", window + p}});
    return window + p;
  }
  NURVI_PDF_LOG(LogLevel::kWarn, target::kXref, "could not find xref near offset, using original", {{"offset", offset}});
  return offset;
}

// Must be called from newest to oldest: emplace leaves an existing entry alone. If object 5 is at
// 700 in acc and at 200 in older, it stays at 700, and an object freed by a newer section stays
// free.
void merge_xref_section(XrefTable& acc, XrefTable older) {
  for (auto& [n, e] : older.entries) acc.entries.emplace(n, e);
  if (!acc.trailer && older.trailer) acc.trailer = std::move(older.trailer);
}

PdfResult<LoadedXref> load_xref(std::string_view file, DamageList* issues) {
  auto chain = load_chain(file, issues);
  if (!chain.ok()) {
    const PdfError primary = std::move(chain).error();
    warn_with_error(target::kDocument, "regular xref parsing failed; attempting reconstruction", {}, primary);
    auto rec = reconstruct_xref(file, issues);
    if (rec.ok()) {
      NURVI_PDF_LOG(LogLevel::kInfo, target::kDocument, "Successfully reconstructed xref table");
      if (issues) {
        issues->record(Damage(DamageKind::kXrefRebuilt, DamageSeverity::kRepaired)
                           .at_offset(primary.offset())
                           .because("cross-reference data unusable (" + primary.message() +
                                    "); rebuilt by scanning the file"));
      }
      return from_reconstruction(std::move(rec).value());
    }
    if (log_enabled(LogLevel::kWarn, target::kRoot)) {
      const PdfError& re = rec.error();
      std::vector<LogField> f = {{"operation", std::string("reconstruct_xref")},
                                 {"primary_error_code", std::string(primary.code())}};
      if (auto o = primary.offset()) f.push_back({"primary_error_offset", *o});
      f.push_back({"reconstruction_error_code", std::string(re.code())});
      if (auto o = re.offset()) f.push_back({"reconstruction_error_offset", *o});
      log_write_fields(LogLevel::kWarn, target::kRoot, "xref reconstruction failed; propagating original parse error",
                       std::move(f));
    }
    // When both ways fail, the caller gets the error from the regular parse; the reconstruction
    // error appears just in the log.
    return primary;
  }
  Chain c = std::move(chain).value();
  // A section can be well formed and still hold nothing, such as one whose sole subsection is "0
  // 0". Here no earlier error exists, so a failed reconstruction returns its own.
  if (c.table.entries.empty()) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
              "Regular xref parsing succeeded but table is empty, attempting reconstruction");
    NURVI_PDF_ASSIGN_OR_RETURN(ReconstructedXref r, reconstruct_xref(file, issues));
    if (issues) {
      issues->record(Damage(DamageKind::kXrefRebuilt, DamageSeverity::kRepaired)
                         .because("cross-reference table empty; rebuilt by scanning the file"));
    }
    return from_reconstruction(std::move(r));
  }
  LoadedXref l;
  l.trailer = std::move(c.trailer);
  l.xref = std::move(c.table);
  return l;
}

}  // namespace vostrel::pdf
