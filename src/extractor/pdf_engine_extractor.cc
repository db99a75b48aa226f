/*
 * Extracts the text of a PDF page by page and, on request, a Markdown rendering from a second,
 * structured pass over the same open document. A page whose spans look like vertical CJK writing
 * is ordered by columns here; other pages go through the engine's text assembly and a per-line
 * bidi reordering. Pages are joined with form feeds under page and byte limits. The public entry
 * points run the pass inside `guard_pdf_run`, so an engine panic comes back as an ordinary error,
 * and `page_text_retry` turns the text into a document that also carries the damage diagnostics.
 */
#include "extractor/pdf_engine_extractor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/guard.h"
#include "extractor/structured_pdf/damage_diagnostics.h"
#include "extractor/structured_pdf/structured_pdf.h"
#include "pdf_engine/document.h"
#include "pdf_engine/float_median.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/rtl.h"
#include "pdf_engine/security.h"
#include "pdf_engine/text_assembly.h"
#include "util/utf8.h"

namespace vostrel::extractor {
namespace {

namespace pdf = vostrel::pdf;

// Fewer CJK spans than this never make a vertical page: too little evidence.
constexpr std::size_t kMinVerticalCjkSpans = 8;
// Neighbour search is quadratic; this many spans decide the direction.
constexpr std::size_t kMaxVerticalSampleSpans = 250;
// Short lists sort by insertion, as the column order was tuned with.
constexpr std::size_t kInsertionSortMax = 20;

// Covers kana, ideographs with Extension A and the compatibility block, and half-width katakana.
// CJK punctuation such as U+3002 and Hangul fall outside, so they count as visible characters but
// not as CJK.
bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9F);
}

// Counts of CJK and non-white-space characters of a text.
struct CharCounts {
  std::uint64_t cjk = 0;
  std::uint64_t visible = 0;
};
CharCounts count_chars(std::string_view text) {
  CharCounts counts;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // `decode_at` moves `pos` past the character it decodes, which is what advances this loop.
    const char32_t c = utf8::decode_at(text, pos);
    if (is_cjk(c)) ++counts.cjk;
    if (!utf8::is_unicode_whitespace(c)) ++counts.visible;
  }
  return counts;
}

DocumentError engine_error(const pdf::PdfError& error) {
  return DocumentError::native_parser_error("pdf_velto: " + error.message());
}

std::string line_bidi(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Pure ASCII holds no right-to-left letters, so such text is returned as it is.
  if (ascii) return std::string(text);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    // Lines are reordered one at a time so that a right-to-left run cannot pull text across a line
    // break. Text that ends in a newline gives an empty last piece, which keeps that newline.
    out += pdf::reorder_line_bidi(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

// The diagnostics the damage list gives, as the first back-end reports them.
std::vector<Diagnostic> damage_diagnostics(const pdf::PdfDocument& doc) {
  Document scratch;
  // The helper writes into a Document, so a scratch one collects the list and is then dropped.
  structured_pdf::add_damage_diagnostics(doc.damage(), scratch);
  return std::move(scratch.diagnostics);
}

// `damage`, when given, gets the diagnostics of what the engine lost or
// repaired on the way.
DocResult<ExtractedText> pdf_text_pass(pdf::PdfDocument& doc, bool with_markdown,
                                       std::vector<Diagnostic>* damage = nullptr) {
  // Comes before any page is touched, so a locked document reports its encryption rather than some
  // later page error.
  if (auto locked = pdf_encryption_error(doc)) return unexpected(std::move(*locked));
  auto pages = pdf::count_pages(doc);
  if (!pages.ok()) return unexpected(engine_error(pages.error()));
  // Checked before the first page is read, so an excessive page count costs no extraction.
  if (*pages > kMaxPdfTextPages) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
  const pdf::TextAssemblyOptions options;
  std::string text;
  for (std::uint64_t p = 0; p < *pages; ++p) {
    auto spans = pdf::extract_page_spans(doc, p);
    if (!spans.ok()) return unexpected(engine_error(spans.error()));
    std::string page_text;
    float median_width = 0;
    // The test just reads the spans, so whichever branch follows can take them by move.
    // `median_width` is set when the test succeeds, and the vertical branch alone uses it.
    if (!spans->empty() && is_vertical_cjk_page(*spans, median_width)) {
      page_text = vertical_page_text(std::move(*spans), median_width);
    } else {
      auto assembled = pdf::extract_page_text(doc, p, std::move(*spans), options);
      if (!assembled.ok()) return unexpected(engine_error(assembled.error()));
      page_text = line_bidi(*assembled);
    }
    // The form feed between pages counts towards the limit: three pages of 10 bytes make 32. The
    // check precedes the append, so `text` does not grow past the limit.
    const std::uint64_t separator = p == 0 ? 0 : 1;
    if (text.size() + separator + page_text.size() > kMaxPdfTextBytes) {
      return doc_error(DocumentError::Kind::kSizeLimitExceeded);
    }
    if (p != 0) text += '\f';
    text += page_text;
  }
  // A view into `text`, which must not change from here on.
  const std::string_view trimmed = utf8::trim(text);
  std::string markdown;
  // The structured pass is skipped when no text was found; such a document ends in the NoTextLayer
  // error below.
  if (with_markdown && !trimmed.empty()) {
    DocResult<Document> structured = structured_pdf::extract_structured_pdf(doc, ExtractOptions{}, false);
    if (!structured.ok()) return unexpected(structured.error());
    // Damage is reported, not a failure, even where its code is a failing
    // call's.
    const std::vector<Diagnostic> recorded = damage_diagnostics(doc);
    for (const Diagnostic& d : structured->diagnostics) {
      // `recorded` was taken after the structured pass, so it includes damage that this pass
      // itself came upon. Diagnostics found in it are skipped before their codes are judged.
      if (std::find(recorded.begin(), recorded.end(), d) != recorded.end()) continue;
      if (d.code == "pdf_text_extraction_failed" || d.code == "pdf_table_extraction_failed" ||
          d.code == "pdf_annotation_extraction_failed") {
        return unexpected(DocumentError::native_parser_error(d.code));
      }
      if (d.code == "pdf_annotation_budget_exceeded") return doc_error(DocumentError::Kind::kSizeLimitExceeded);
    }
    if (structured->markdown.size() > kMaxPdfTextBytes) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
    markdown = std::string(utf8::trim(structured->markdown));
  }
  if (trimmed.empty()) return doc_error(DocumentError::Kind::kNoTextLayer);
  // Read last, so it covers both the page loop and the structured pass. On an error return the
  // caller's vector is left untouched.
  if (damage) *damage = damage_diagnostics(doc);
  ExtractedText out;
  out.text = std::string(trimmed);
  // A Markdown request is answered even when the rendering came out blank: the plain text then
  // stands in for it.
  if (with_markdown) out.markdown = markdown.empty() ? out.text : std::move(markdown);
  return out;
}

}  // namespace

// No value means the content can be read. A failed initialisation gives the engine's own message;
// a document that initialises but remains locked gives the encrypted-PDF error.
std::optional<DocumentError> pdf_encryption_error(pdf::PdfDocument& doc) {
  if (auto status = pdf::initialize_encryption(doc); !status.ok()) return engine_error(status.error());
  if (pdf::content_locked(doc)) return engine_error(pdf::PdfError::encrypted_pdf());
  return std::nullopt;
}

DocResult<ExtractedText> guard_pdf_run(const std::function<DocResult<ExtractedText>()>& run) {
  std::optional<DocResult<ExtractedText>> result = engine::guarded_call(run);
  // An empty result means `run` did not finish normally, as opposed to finishing with an error,
  // which is passed on unchanged.
  if (!result) return unexpected(DocumentError::native_parser_error("pdf_velto panic"));
  return std::move(*result);
}

DocResult<ExtractedText> run_pdf_extraction(std::string_view bytes, bool with_markdown) {
  return guard_pdf_run([&]() -> DocResult<ExtractedText> {
    // The engine gets its own copy of the bytes. The document is local to this lambda, so opening,
    // reading and destroying it all happen under the guard, and the result holds only strings of
    // its own.
    auto opened = pdf::from_bytes(std::string(bytes));
    if (!opened.ok()) return unexpected(engine_error(opened.error()));
    return pdf_text_pass(**opened, with_markdown);
  });
}

DocResult<Document> page_text_retry(std::string_view bytes, pdf::PdfDocument* open,
                                    const ExtractOptions& options) {
  std::vector<Diagnostic> damage;
  DocResult<ExtractedText> text = guard_pdf_run([&]() -> DocResult<ExtractedText> {
    // A document the caller already has open is reused and stays the caller's; otherwise the bytes
    // are opened afresh. The damage leaves through the captured vector, because the guarded result
    // has room for the text alone.
    if (open) return pdf_text_pass(*open, true, &damage);
    auto opened = pdf::from_bytes(std::string(bytes));
    if (!opened.ok()) return unexpected(engine_error(opened.error()));
    return pdf_text_pass(**opened, true, &damage);
  });
  if (!text.ok()) return unexpected(text.error());
  DocResult<Document> document = document_from_text(std::move(*text), options.limits.max_output_bytes);
  if (!document.ok()) return document;
  // Each recorded loss or repair marks the document partial, so text recovered from a damaged file
  // is not presented as complete.
  for (Diagnostic& d : damage) mark_partial(*document, d.code, std::move(d.location));
  return document;
}

DocumentError pdf_open_error(const pdf::PdfError& error) { return engine_error(error); }

// Decides in two stages: the spans must be mostly CJK and mostly single characters, then the
// nearest neighbours must lie above or below rather than beside. `median_width` is written on
// success and otherwise left alone.
bool is_vertical_cjk_page(const std::vector<pdf::TextSpan>& spans, float& median_width) {
  std::vector<const pdf::TextSpan*> cjk;
  std::size_t single = 0;
  std::uint64_t visible = 0;
  std::uint64_t cjk_chars = 0;
  for (const pdf::TextSpan& s : spans) {
    const CharCounts counts = count_chars(s.text);
    visible += counts.visible;
    if (counts.cjk == 0) continue;
    cjk.push_back(&s);
    cjk_chars += counts.cjk;
    const std::string_view t = utf8::trim(s.text);
    std::size_t pos = 0;
    if (!t.empty()) utf8::decode_at(t, pos);
    // One decoding step that reaches the end means the trimmed span is a single character,
    // whatever its length in bytes.
    if (!t.empty() && pos == t.size()) ++single;
  }
  if (cjk.size() < kMinVerticalCjkSpans) return false;
  // At least half of the CJK spans must be single characters: of 10 such spans, 5 are enough.
  // Horizontal text usually comes in longer runs.
  if (2 * single < cjk.size()) return false;
  // At least half of the visible characters must be CJK, so 40 visible characters need 20.
  if (visible < 1 || visible > 2 * cjk_chars) return false;
  std::vector<float> widths;
  for (const pdf::TextSpan* s : cjk) {
    if (s->bbox.width > 0) widths.push_back(s->bbox.width);
  }
  if (widths.empty()) return false;
  // Only positive widths: no NaN to order.
  const float m = pdf::upper_median_f32(std::move(widths));
  // Just the direction vote is sampled, from the first spans in list order; the counts and the
  // median above use all CJK spans.
  const std::size_t n = std::min(cjk.size(), kMaxVerticalSampleSpans);
  std::uint64_t vertical = 0;
  std::uint64_t horizontal = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<std::size_t> nearest;
    float best = 0;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const float dx = cjk[i]->bbox.x - cjk[j]->bbox.x;
      const float dy = cjk[i]->bbox.y - cjk[j]->bbox.y;
      // The squared distance is enough to rank neighbours. From (100, 700), a span at (100, 688)
      // gives 144 and one at (80, 700) gives 400; the first wins, and with dy 12 against dx 0 it
      // votes vertical. Equal offsets cast no vote.
      const float d = dx * dx + dy * dy;
      if (!nearest || d < best) {
        nearest = j;
        best = d;
      }
    }
    if (!nearest) continue;
    const float dx = std::fabs(cjk[i]->bbox.x - cjk[*nearest]->bbox.x);
    const float dy = std::fabs(cjk[i]->bbox.y - cjk[*nearest]->bbox.y);
    if (dy > dx) ++vertical;
    if (dx > dy) ++horizontal;
  }
  // Vertical votes must be more than double the horizontal ones: against 20 horizontal, 40 fail
  // and 41 pass.
  if (vertical == 0 || vertical <= 2 * horizontal) return false;
  median_width = m;
  return true;
}

std::string vertical_page_text(std::vector<pdf::TextSpan> spans, float median_width) {
  // Half a character width is the grid step for columns, so small sideways shifts stay in one
  // column. With a median of 12 the step is 6: x 300 and x 302 both round to column 50, while x
  // 280 gives 47 and is read later. The floor of 1 keeps the divisor away from zero for tiny
  // widths.
  const float t = std::max(0.5f * median_width, 1.0f);
  struct Keyed {
    std::int32_t column;
    float y;
    // Points into `spans`, which must not be changed or moved before the text is joined below.
    const pdf::TextSpan* span;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(spans.size());
  // A NaN y goes to the column's end so that the order stays strict weak.
  for (const pdf::TextSpan& s : spans) {
    const float y = std::isnan(s.bbox.y) ? -std::numeric_limits<float>::infinity() : s.bbox.y;
    keyed.push_back({pdf::saturating_round<std::int32_t>(s.bbox.x / t), y, &s});
  }
  // Columns right to left, each top to bottom; both sorts are stable so
  // equal keys keep span order.
  const auto before = [](const Keyed& a, const Keyed& b) {
    if (a.column != b.column) return a.column > b.column;
    // PDF y grows upwards, so the larger y is nearer the top and comes first.
    return a.y > b.y;
  };
  if (keyed.size() <= kInsertionSortMax) {
    for (std::size_t i = 1; i < keyed.size(); ++i) {
      // Swaps on a strict `before` alone, so equal keys are never exchanged and the order matches
      // that of the stable sort below.
      for (std::size_t j = i; j > 0 && before(keyed[j], keyed[j - 1]); --j) std::swap(keyed[j], keyed[j - 1]);
    }
  } else {
    std::stable_sort(keyed.begin(), keyed.end(), before);
  }
  std::string out;
  // Span texts are joined with nothing between them, not even at a change of column, so a sentence
  // that runs on into the next column stays whole.
  for (const Keyed& k : keyed) out += k.span->text;
  return out;
}

}  // namespace vostrel::extractor
