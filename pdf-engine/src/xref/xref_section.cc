/*
 * Reads a single cross-reference section at a given offset into an XrefTable, either from the
 * classic text form or from a cross-reference stream. The classic reader is lenient: a row it
 * cannot read becomes a free entry and is counted, and parsing goes on. The stream reader is
 * strict: a bad header field, a failed decode or a short row fails the whole section, so the
 * caller can try something else. Both put the section's dictionary in table.trailer, where the
 * caller finds /Prev; the classic reader may leave it unset.
 */
#include <fmt/format.h>

#include "pdf_engine/narrow.h"
#include "pdf_engine/byte_text.h"
#include "pdf_engine/log.h"
#include "pdf_engine/parser.h"
#include "pdf_engine/xref.h"

namespace vostrel::pdf {

const char* entry_type_name(XrefEntryType t) {
  switch (t) {
    case XrefEntryType::kFree: return "Free";
    case XrefEntryType::kUncompressed: return "Uncompressed";
    case XrefEntryType::kCompressed: return "Compressed";
  }
  return "Free";
}

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// part must be a view into the same buffer as file, since the result is a plain pointer
// difference. Trimmed and split views of the file meet this; a copied string would not.
std::uint64_t pos_in(std::string_view file, std::string_view part) {
  return static_cast<std::uint64_t>(part.data() - file.data());
}

// The end of the region the classic reader looks at (see the trailer rule).
std::string_view classic_region(std::string_view file, std::uint64_t offset) {
  // The empty view still points into the file's buffer, so pos_in stays usable on it.
  if (offset >= file.size()) return file.substr(file.size());
  std::string_view region = file.substr(offset, std::min<std::uint64_t>(kClassicXrefReadCap, file.size() - offset));
  const std::size_t t = text::find(region, "trailer");
  if (t != std::string_view::npos) {
    // The first ">>" may close a nested dictionary. That does not cut the trailer short, because
    // parse_traditional_xref parses it from the file's bytes and needs just the keyword's line
    // from this region.
    const std::size_t g = text::find(region, ">>", t + 7);
    if (g != std::string_view::npos) {
      const std::size_t end = g + 2;
      const std::size_t after = region.size() - end;
      // With fewer than 21 bytes left, a cut at end + 50 would keep the whole region anyway, so
      // for such short tails this test decides just whether the warning below is logged.
      if (after >= 9 && (after >= 21 || text::find(region, "startxref", end) != std::string_view::npos)) {
        return region.substr(0, std::min(region.size(), end + 50));
      }
    }
  }
  NURVI_PDF_LOG(LogLevel::kWarn, target::kXref, "could not find trailer end marker within scanned range of xref",
            {{"megabytes", std::uint64_t{region.size() / 1048576}}});
  return region;
}

}  // namespace

// Looks for the "xref" line, then alternates between subsection headers and their rows until the
// trailer. If the lines run out before "xref" without passing the junk limit, the result is an
// empty table with no trailer, not an error; callers have to check for entries.
PdfResult<XrefTable> parse_traditional_xref(std::string_view file, std::uint64_t offset, DamageList* issues) {
  NURVI_PDF_LOG(LogLevel::kDebug, target::kXref, "parse_traditional_xref: starting", {{"offset", offset}});
  const std::string_view region = classic_region(file, offset);
  const std::vector<std::string_view> lines = text::split_lines(region);
  NURVI_PDF_LOG(LogLevel::kDebug, target::kXref, "parse_traditional_xref: read lines",
            {{"count", std::uint64_t{lines.size()}}});

  XrefTable table;
  std::uint64_t skipped = 0;
  std::size_t li = 0;
  int junk = 0;
  bool opened = false;
  for (; li < lines.size(); ++li) {
    const std::string_view t = text::trim_unicode_ws(lines[li]);
    if (t.empty()) continue;
    if (starts_with(t, "xref")) {
      opened = true;
      ++li;
      break;
    }
    // Blank lines are not counted. Exactly kMaxXrefJunkLines other lines are tolerated before the
    // keyword, and the next one fails the section.
    if (++junk > kMaxXrefJunkLines) return PdfError::invalid_xref();
    ++skipped;
  }
  if (opened) {
    while (li < lines.size()) {
      const std::string_view t = text::trim_unicode_ws(lines[li]);
      if (starts_with(t, "trailer")) {
        // The trailer is read as one object straight from the file bytes, so
        // binary strings survive and a dictionary on the keyword's line counts.
        const std::uint64_t after = pos_in(file, t) + 7;
        auto r = parse_object(file.substr(after), ParseContext{issues, file});
        if (const auto* p = parsed_ok(r)) {
          if (const PdfDictionary* d = p->value.dict_view()) table.trailer = *d;
        }
        // Stops even when the trailer did not parse. table.trailer then stays unset, which ends
        // the /Prev walk in load_chain and makes it search for a trailer itself.
        break;
      }
      ++li;
      if (t.empty() || t[0] == '%') continue;
      const auto parts = text::split_unicode_ws(t);
      // A header is two numbers, so "0 6" announces objects 0 to 5. Surplus rows after a count
      // that was too small have three parts and are dropped here without being counted as skipped.
      if (parts.size() != 2) continue;
      const auto start = text::parse_u32(parts[0]);
      const auto count = text::parse_u32(parts[1]);
      if (!start || !count) return PdfError::invalid_xref();
      if (*count > kMaxXrefSubsectionCount) return PdfError::invalid_pdf("xref subsection count exceeds limit");
      std::uint32_t i = 0;
      while (i < *count && li < lines.size()) {
        const std::string_view e = text::trim_unicode_ws(lines[li]);
        // Blank lines between rows use up no object number.
        if (e.empty()) {
          ++li;
          continue;
        }
        if (starts_with(e, "trailer")) {
          // The count promised more rows than exist: "0 6" with four rows before the trailer adds
          // 2 to skipped. li is not advanced, so the outer loop meets the trailer line next.
          skipped += *count - i;
          break;
        }
        ++li;
        const std::uint32_t number = *start + i;  // wraps like the file's own arithmetic
        ++i;
        const auto eparts = text::split_unicode_ws(e);
        if (eparts.size() > 3) {
          NURVI_PDF_LOG(LogLevel::kDebug, target::kXref, "xref entry has more parts than expected (3)",
                    {{"parts", std::uint64_t{eparts.size()}}});
        }
        std::optional<std::uint64_t> off;
        std::optional<std::uint16_t> gen;
        if (eparts.size() >= 3) {
          off = text::parse_u64(eparts[0]);
          gen = text::parse_u16(eparts[1]);
        }
        if (!off || !gen) {
          // The bad row still takes its number, so the rows after it keep theirs. A generation
          // above 65535 also ends up here, as it does not fit parse_u16.
          table.entries[number] = XrefEntry{XrefEntryType::kFree, 0, 65535, false};
          ++skipped;
          continue;
        }
        // Just the first letter counts, in either case, so "N" means in use. A letter other than n
        // or f is stored as free and counted as skipped.
        char kind = eparts[2][0];
        if (kind >= 'A' && kind <= 'Z') kind = static_cast<char>(kind - 'A' + 'a');
        if (kind == 'n') {
          table.entries[number] = XrefEntry{XrefEntryType::kUncompressed, *off, *gen, true};
        } else {
          table.entries[number] = XrefEntry{XrefEntryType::kFree, *off, *gen, false};
          if (kind != 'f') ++skipped;
        }
      }
    }
  }
  if (skipped > 0) {
    report_recovery_skip("parse_traditional_xref", "malformed_xref_entry", skipped);
    // Nothing is known lost here: an object of such an entry that is asked
    // for is looked for by a scan, and named then.
    if (issues)
      issues->record(Damage(DamageKind::kSyntax, DamageSeverity::kNote)
                         .at_offset(offset)
                         .because(fmt::format("{} cross-reference entries unreadable, taken as free", skipped)));
  }
  return table;
}

// Accepts a dictionary or an array whose first element is one. Later elements are ignored, in step
// with parse_xref_stream, which takes the first name of a /Filter array.
std::optional<DecodeParams> read_xref_stream_params(const PdfObject* value) {
  if (!value) return std::nullopt;
  const PdfDictionary* d = value->as_dictionary();
  if (!d) {
    const PdfArray* a = value->as_array();
    if (a && !a->empty()) d = (*a)[0].as_dictionary();
  }
  if (!d) return std::nullopt;
  return decode_params_of(*d);
}

// Sizes a window around the object, parses the object, checks /W, /Size and /Index, decodes the
// data and then cuts it into fixed-width rows. An error at any step discards the rows read so far.
PdfResult<XrefTable> parse_xref_stream(std::string_view file, std::uint64_t offset, DamageList* issues) {
  if (offset > file.size()) {
    return PdfError::invalid_pdf(
        fmt::format("xref stream offset {} is past end of file ({} bytes)", offset, file.size()));
  }
  const std::uint64_t avail = file.size() - offset;
  std::string_view window = file.substr(offset, std::min(avail, kXrefStreamWindow));
  {
    // A plain text search that serves just to size the window before real parsing. When a number
    // is found it can enlarge the window but not shrink it.
    const std::size_t lp = text::find(window, "/Length");
    std::optional<std::uint64_t> L;
    if (lp != std::string_view::npos) {
      std::size_t k = lp + 7;
      while (k < window.size() && (window[k] == '\t' || window[k] == '\n' || window[k] == '\f' ||
                                   window[k] == '\r' || window[k] == ' '))
        ++k;
      std::size_t e = k;
      while (e < window.size() && text::is_ascii_digit(static_cast<unsigned char>(window[e]))) ++e;
      if (e > k) L = text::parse_u64(window.substr(k, e - k));
    }
    if (L) {
      const std::size_t sp = text::find(window, "stream");
      const std::uint64_t base = sp == std::string_view::npos ? 0 : sp;
      std::uint64_t needed = 0;
      // The 50 bytes leave room for the keywords and line breaks around the data. With "stream" at
      // 200 and a length of 5000, 5250 bytes are needed. On overflow the maximum is used, and
      // std::min then takes the rest of the file.
      if (__builtin_add_overflow(base, *L, &needed) || __builtin_add_overflow(needed, 50, &needed)) needed = UINT64_MAX;
      if (window.size() < needed) window = file.substr(offset, std::min(avail, needed));
    } else if (text::find(window, "endobj") == std::string_view::npos) {
      window = file.substr(offset, std::min(avail, kXrefStreamFallbackWindow));
    }
  }
  auto t1 = read_token(window);
  if (const auto* f = parse_failed(t1))
    return PdfError::invalid_pdf("failed to parse xref object number: " + parse_failure_text(*f));
  auto t2 = read_token(std::get<0>(t1).rest);
  if (const auto* f = parse_failed(t2))
    return PdfError::invalid_pdf("failed to parse xref generation: " + parse_failure_text(*f));
  auto t3 = read_token(std::get<0>(t2).rest);
  if (const auto* f = parse_failed(t3))
    return PdfError::invalid_pdf("failed to parse 'obj' keyword: " + parse_failure_text(*f));
  if (std::get<0>(t3).value.kind != TokenKind::kObjKeyword)
    return PdfError::invalid_pdf("expected 'obj' keyword in xref stream");
  auto po = parse_object(std::get<0>(t3).rest, ParseContext{issues, file});
  if (const auto* f = parse_failed(po))
    return PdfError::invalid_pdf("failed to parse xref stream object: " + parse_failure_text(*f));
  const PdfObject& obj = std::get<0>(po).value;
  const PdfStream* stream = obj.as_stream();
  if (!stream) return PdfError::invalid_pdf("xref stream is not a stream object");
  const PdfDictionary& d = stream->dict;

  // A missing /Type is accepted; a name other than XRef is rejected.
  if (const PdfObject* type = d.get("Type")) {
    if (const auto* n = type->as_name(); n && *n != "XRef")
      return PdfError::invalid_pdf("expected /Type /XRef, got /Type /" + *n);
  }
  const PdfObject* wv = d.get("W");
  if (!wv || !wv->as_array()) return PdfError::invalid_pdf("missing /W array in xref stream");
  const PdfArray& wa = *wv->as_array();
  if (wa.size() != 3) return PdfError::invalid_pdf("invalid /W array length");
  std::int64_t written[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* v = wa[i].as_integer();
    if (!v) return PdfError::invalid_pdf(fmt::format("invalid /W[{}]", i));
    written[i] = *v;
  }
  std::uint64_t w[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const auto width = checked_narrow<std::uint64_t>(written[i]);
    // Eight bytes is the most that field can gather in 64 bits. The limit also holds row to 24 at
    // most, so the sum below cannot overflow.
    if (!width || *width > 8)
      return PdfError::invalid_pdf(
          fmt::format("invalid /W[{}] field width {}: must be between 0 and {}", i, written[i], 8));
    w[i] = *width;
  }
  const std::uint64_t row = w[0] + w[1] + w[2];
  // With a row of 0 bytes pos would not advance and the truncation check would not trigger, so the
  // loop would run through whatever count the file claims.
  if (row == 0) return PdfError::invalid_pdf("xref stream entry size is 0");
  const PdfObject* sizev = d.get("Size");
  if (!sizev || !sizev->as_integer()) return PdfError::invalid_pdf("missing /Size in xref stream");
  // /Size and the /Index numbers keep their low 32 bits, unchecked as the
  // reading rules fix it: a wrapped count only ends sooner at the data's end.
  const auto size = low_bits<std::uint32_t>(*sizev->as_integer());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> index;
  if (const PdfObject* iv = d.get("Index")) {
    const PdfArray* ia = iv->as_array();
    if (!ia) return PdfError::invalid_pdf("invalid /Index");
    // An even length is what makes the access to element i + 1 below valid.
    if (ia->size() % 2 != 0) return PdfError::invalid_pdf("xref stream /Index array has odd length");
    for (std::size_t i = 0; i < ia->size(); i += 2) {
      const auto* s = (*ia)[i].as_integer();
      if (!s) return PdfError::invalid_pdf("invalid index start");
      const auto* c = (*ia)[i + 1].as_integer();
      if (!c) return PdfError::invalid_pdf("invalid index count");
      index.emplace_back(low_bits<std::uint32_t>(*s), low_bits<std::uint32_t>(*c));
    }
  } else {
    // Without /Index the rows cover objects 0 to size - 1. With [0 1 20 3] the four rows, stored
    // back to back, describe objects 0, 20, 21 and 22.
    index.emplace_back(0, size);
  }
  const std::optional<DecodeParams> params = read_xref_stream_params(d.get("DecodeParms"));
  std::string decoded;
  if (const PdfObject* fv = d.get("Filter")) {
    std::string filter;
    if (const auto* n = fv->as_name()) {
      filter = *n;
    } else if (const auto* fa = fv->as_array()) {
      if (fa->empty() || !(*fa)[0].as_name()) return PdfError::invalid_pdf("invalid filter array");
      filter = *(*fa)[0].as_name();
    } else {
      return PdfError::invalid_pdf("invalid /Filter in xref stream");
    }
    // The predictor runs strictly here: rows that do not fit the table's
    // layout must fail so that the file is rebuilt, not read as garbage.
    std::optional<DecodeParams> filter_params = params;
    // Predictor 1 means none, so apply_filters undoes just the compression and leaves the row
    // prediction to apply_predictor, whose error ends the parse.
    if (filter_params) filter_params->predictor = 1;
    NURVI_PDF_ASSIGN_OR_RETURN(decoded, apply_filters(stream->data.view(), {filter}, filter_params, std::nullopt));
    if (params && params->predictor != 1) {
      NURVI_PDF_ASSIGN_OR_RETURN(decoded, apply_predictor(decoded, *params));
    }
  } else {
    decoded.assign(stream->data.view());
  }
  XrefTable table;
  std::uint64_t pos = 0;
  // Reads a big-endian number, so the bytes 01 2C give 300. It does no bounds check and relies on
  // the row check at the top of the loop.
  auto field = [&](std::uint64_t at, std::uint64_t width) {
    std::uint64_t v = 0;
    for (std::uint64_t k = 0; k < width; ++k) v = (v << 8) | static_cast<unsigned char>(decoded[at + k]);
    return v;
  };
  for (const auto& [start, count] : index) {
    for (std::uint32_t k = 0; k < count; ++k) {
      // The size is compared first so that decoded.size() - row cannot wrap. With 12 bytes and
      // rows of 5, positions 0 and 5 pass and 10 fails, since it exceeds 7.
      if (decoded.size() < row || pos > decoded.size() - row)
        return PdfError::invalid_pdf("truncated xref stream data");
      // A width of 0 means the field is absent: the type defaults to 1, an uncompressed object,
      // and the other two fields to 0.
      const std::uint64_t type = w[0] == 0 ? 1 : field(pos, w[0]);
      const std::uint64_t f2 = w[1] == 0 ? 0 : field(pos + w[0], w[1]);
      const std::uint64_t f3 = w[2] == 0 ? 0 : field(pos + w[0] + w[1], w[2]);
      pos += row;
      if (type >= 3) return PdfError::invalid_pdf(fmt::format("invalid xref entry type: {}", type));
      // By rule the object number start + k wraps in 32 bits and the
      // generation keeps the low 16 bits of a wider field.
      table.entries[start + k] = XrefEntry{static_cast<XrefEntryType>(type), f2, low_bits<std::uint16_t>(f3),
                                           type != 0};
    }
  }
  // A cross-reference stream has no separate trailer; its own dictionary plays that part and
  // carries /Prev.
  table.trailer = d;
  return table;
}

}  // namespace vostrel::pdf
