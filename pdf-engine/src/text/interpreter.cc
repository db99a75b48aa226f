/*
 * Runs the operators of a PDF content stream against a TextExtractionState and gathers the shown
 * text as spans or characters. process_content_stream picks one of three readers (a full parse, a
 * plan for large streams, an inline scan), and each of them hands its operators to
 * handle_text_operator. A Do there enters process_form_xobject, which sets up the form's matrix
 * and resources and calls process_content_stream again for the form's bytes. In span mode text
 * collects in a pending run, so operators that move the pen, switch font or nest state flush that
 * run before they change anything. Results that hold for a whole document, such as text-free forms
 * and the spans of placed forms, sit in per-document slots, each behind its own mutex.
 */
#include "pdf_engine/content_numbers.h"
#include "pdf_engine/interpreter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <unordered_map>
#include <unordered_set>

#include "pdf_engine/content_parser.h"
#include "pdf_engine/font_cache.h"
#include "pdf_engine/form_content.h"
#include "pdf_engine/large_stream.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page.h"
#include "pdf_engine/page_resources.h"
#include "pdf_engine/sync.h"
#include "pdf_engine/text_scan.h"
#include "pdf_engine/text_show.h"
#include "text/content_reports.h"
#include "text/span_text.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kTextTarget = "nurvi_native_pdf::extractors::text";
constexpr std::string_view kXObjectsTarget = "nurvi_native_pdf::extractors::text::xobjects";

// Forms proven to hold no text, per document.
struct SkippedForms {
  PoisonMutex mu;
  std::unordered_set<ObjectRef, ObjectRefHash> refs;
};

// The spans a form produced at one placement (none: it produced nothing).
// A hit is used only where no enclosing section or ink could change them.
struct FormSpanCache {
  // Guards the map, the recency list and the byte total together: each entry points into the list,
  // so none of the three may be changed without the others.
  PoisonMutex mu;
  struct Entry {
    std::optional<std::vector<TextSpan>> spans;
    std::uint64_t bytes = 0;
    // The entry's own node in `recency`. List iterators survive a splice, so a hit can move its
    // key to the back without searching the list.
    std::list<FormPlacementKey>::iterator recency;
    MeterCharge charge;  // `bytes`, on the document's meter while kept
  };
  std::unordered_map<FormPlacementKey, Entry, FormPlacementKeyHash> map;
  std::list<FormPlacementKey> recency;  // most recent at the back
  // The sum of `bytes` over the entries in `map`. Each insertion, replacement and eviction must
  // adjust it, or the size limit drifts from what is held.
  std::uint64_t bytes = 0;
};

// An estimate of what an entry costs. The fixed part means that a form that produced nothing still
// has a cost, so such entries count towards the limit too. A span with 10 bytes of text, a 5-byte
// font name and 10 advances adds sizeof(TextSpan) + 10 + 5 + 40.
std::uint64_t spans_footprint(const std::optional<std::vector<TextSpan>>& spans) {
  std::uint64_t n = sizeof(FormPlacementKey) + 64;
  if (spans)
    for (const TextSpan& s : *spans)
      n += sizeof(TextSpan) + s.text.size() + s.font_name.size() + s.advances.size() * sizeof(float);
  return n;
}

// The two optional layers mean different things: an empty outer one is a miss, an empty inner one
// is a hit on a form known to produce no spans. The spans are copied out while the lock is held,
// so a later eviction cannot touch what the caller holds.
std::optional<std::optional<std::vector<TextSpan>>> span_cache_get(PdfDocument& doc, const FormPlacementKey& key) {
  FormSpanCache& c = document_slot<FormSpanCache>(doc);
  PoisonGuard g(c.mu);
  auto it = c.map.find(key);
  if (it == c.map.end()) return std::nullopt;
  c.recency.splice(c.recency.end(), c.recency, it->second.recency);
  return it->second.spans;
}

// Stores a form's spans as the most recent entry and evicts from the least recent end until they
// fit. A result larger than the whole cache is refused at the start; without that, the eviction
// loop would empty the cache and still find no room.
void span_cache_put(PdfDocument& doc, const FormPlacementKey& key, std::optional<std::vector<TextSpan>> spans) {
  FormSpanCache& c = document_slot<FormSpanCache>(doc);
  const std::uint64_t size = spans_footprint(spans);
  if (size > kFormSpanCacheBytes) return;
  // Kept forms are only a saving: past the document's ceiling the form is
  // read again at its next placement instead.
  MeterCharge charge;
  if (const std::shared_ptr<MemoryMeter>& meter = memory_meter(doc); meter && !charge.try_grow(meter, size)) return;
  PoisonGuard g(c.mu);
  // An entry already under this key goes first, with its bytes and its list node. The node is
  // erased before the map entry because the iterator to it lives in that entry.
  if (auto it = c.map.find(key); it != c.map.end()) {
    c.bytes -= it->second.bytes;
    c.recency.erase(it->second.recency);
    c.map.erase(it);
  }
  // The front of the list is the key used longest ago. Its size is read before the map entry is
  // erased, and the key is popped last because the lookup needs it. The new size alone is within
  // the limit, so emptying the list makes enough byte room.
  while ((c.map.size() >= kFormSpanCacheEntries || c.bytes + size > kFormSpanCacheBytes) && !c.recency.empty()) {
    auto old = c.map.find(c.recency.front());
    c.bytes -= old->second.bytes;
    c.map.erase(old);
    c.recency.pop_front();
  }
  // The key is pushed before the entry is built, so that std::prev(end()) is the new node. The
  // meter charge moves into the entry and lives as long as it does.
  c.recency.push_back(key);
  c.map.emplace(key, FormSpanCache::Entry{std::move(spans), size, std::prev(c.recency.end()), std::move(charge)});
  c.bytes += size;
}

bool skipped_form(PdfDocument& doc, ObjectRef ref) {
  SkippedForms& s = document_slot<SkippedForms>(doc);
  PoisonGuard g(s.mu);
  return s.refs.count(ref) > 0;
}

// Marks a form by its reference alone, not by its placement: whether its content can show text
// does not depend on the matrix it is drawn with. Nothing here takes a mark back, so it must be
// set only on grounds that hold for each use of the form.
void skip_form(PdfDocument& doc, ObjectRef ref) {
  SkippedForms& s = document_slot<SkippedForms>(doc);
  PoisonGuard g(s.mu);
  s.refs.insert(ref);
}

void warn_with_error(std::string_view target, std::string message, std::optional<std::string_view> operation,
                     const PdfError& e) {
  // Checked first so that a disabled level costs no field building.
  if (!log_enabled(LogLevel::kWarn, target)) return;
  std::vector<LogField> fields;
  if (operation) fields.push_back({"operation", LogValue(std::string(*operation))});
  append_error_fields(fields, e);
  log_write_fields(LogLevel::kWarn, target, std::move(message), std::move(fields));
}

// q and Q with the selected font saved beside each held graphics state.
void save_state(TextExtractionState& state) {
  // A save may be counted by the graphics stack without a copy being held. Comparing held() before
  // and after tells the two apart, and a font is pushed only for a held copy, so saved_fonts stays
  // level with the held states.
  const std::size_t held = state.graphics_stack.held();
  save_graphics_state(state.graphics_stack);
  if (state.graphics_stack.held() > held) state.saved_fonts.push_back({state.current_font, state.current_font_widths});
}

void restore_state(TextExtractionState& state) {
  // The mirror of save_state: a font comes back only when a held state was really popped. A Q that
  // pops none leaves the selected font as it is.
  const std::size_t held = state.graphics_stack.held();
  restore_graphics_state(state.graphics_stack);
  if (state.graphics_stack.held() < held && !state.saved_fonts.empty()) {
    state.current_font = std::move(state.saved_fonts.back().font);
    state.current_font_widths = std::move(state.saved_fonts.back().widths);
    state.saved_fonts.pop_back();
  }
  // This flag is derived from the fill colour space of the top state, which the restore may just
  // have changed, so it has to be worked out again.
  if (!state.excluded_inks.empty())
    state.fill_is_excluded_ink = is_excluded_ink(state, state.top().fill_color_space);
}

// The translation is applied inside the line matrix, so tx and ty are in that matrix's units, and
// it starts from the line's origin rather than from where the last glyph ended. With a line matrix
// scaling by 2 at (100, 700), a move of (10, -5) leads to (120, 690).
void move_text(GraphicsState& gs, float tx, float ty) {
  gs.text_line_matrix = Matrix::multiply(Matrix{1, 0, 0, 1, tx, ty}, gs.text_line_matrix);
  gs.text_matrix = gs.text_line_matrix;
}

// Whether a Tm continues the pending fixed-pitch run (and applies the gap).
bool continue_run_across_tm(TextExtractionState& state, const Matrix& m) {
  // With the option off, or with no text pending, there is nothing to continue, and the caller
  // flushes as for any other move.
  if (!state.tm_continuation || !state.tj_span_buffer || state.tj_span_buffer->text.empty()) return false;
  TjSpanBuffer& run = *state.tj_span_buffer;
  const Matrix& s = run.start_matrix;
  const float size = state.top().font_size;
  // The comparison is exact: any change of scale, slant or rotation ends the run, since its single
  // start matrix has to hold for all of its text.
  if (m.a != s.a || m.b != s.b || m.c != s.c || m.d != s.d) return false;
  // The new origin may drift from the run's by half the scaled font size, and by at least 0.5:
  // with d = 1 and size 12 that is 6 units. Written as a negated <=, the test also rejects a NaN.
  if (!(std::fabs(m.f - s.f) <= std::max(0.5f * std::fabs(s.d * size), 0.5f))) return false;
  if (!(s.e <= m.e)) return false;
  // Repeats the baseline test along the run's own direction, for rotated text. (ux, uy) is the
  // unit vector of the writing direction, so the cross product is the distance off the baseline
  // and the dot product the progress along it, which must not be negative.
  if (!run.vertical) {
    float ux = 1, uy = 0;
    const float len2 = s.a * s.a + s.b * s.b;
    if (len2 > 0) {
      const float len = std::sqrt(len2);
      ux = s.a / len;
      uy = s.b / len;
    }
    const float dx = m.e - s.e, dy = m.f - s.f;
    const float limit = std::max(0.5f * std::fabs(std::sqrt(s.c * s.c + s.d * s.d) * size), 0.5f);
    if (!(std::fabs(dy * ux - dx * uy) <= limit) || !(dx * ux + dy * uy >= 0)) return false;
  }
  // The distance from where the run ended to the new origin. A run that starts at 100 with width
  // 50, followed by a Tm at 153, has a gap of 3.
  const float gap = m.e - (run.width + s.e);
  // A move back over more than half the last glyph overprints the run (bold
  // faked by repeated glyphs): the text after it is a span of its own, which
  // the duplicate pass can drop, not more text of this one.
  if (!run.vertical && !run.advances.empty() && gap < -0.5f * std::fabs(run.advances.back())) return false;
  bool spaced = false;
  if (!run.vertical && !text_ends_with_white_space(run.text) && run.font) {
    // The width of one space at the current size. With a space of 600 units at size 10 it is 6, so
    // a gap of more than 3 counts as a word gap.
    const float cell = size * space_units(*run.font) / 1000.0f;
    if (cell > 0 && gap > cell * 0.5f) {
      // A proportional face's words placed one by one with Tm are words
      // apart like any others: glued into one run they read "andyou". The
      // run ends and the gap is measured where spans meet.
      if (!run.monospace) return false;
      NURVI_PDF_LOG(LogLevel::kTrace, kTextTarget,
                    fmt::format("Fixed-pitch word gap: inserting space (gap={:.2f}pt, cell_pitch={:.2f}pt)", gap, cell));
      run.text += ' ';
      // The inserted space takes the whole gap as its advance, so the glyphs after it keep their
      // true positions. `spaced` then keeps the widening step below from adding the same gap
      // twice.
      run.advances.push_back(gap);
      spaced = true;
    }
  }
  // A gap after a space widens the space: lost, it moved every later
  // glyph's box back by it. After a letter it stays a gap of its own.
  if (!spaced && !run.vertical && gap > 0 && gap < span_text::kGapBehindSpaceEms * std::fabs(run.font_size) &&
      !run.advances.empty() && text_ends_with_white_space(run.text))
    run.advances.back() += gap;
  // The width is reset to the distance from the run's start to the new origin, gap included, and
  // the advances of the text to come add on from there. In the example of 100 and 153 it becomes
  // 53.
  run.width = m.e - s.e;
  return true;
}

// The ActualText rule: true when a section's ActualText stands for the
// shown glyphs (emitting it once); the operand then only moves the pen.
bool actual_text_replaces(TextExtractionState& state, std::optional<std::size_t> tj_elements) {
  MarkedContentEntry* entry = state.marked_content.innermost_actual_text();
  if (entry == nullptr) return false;
  // The first show operator in the section writes the replacement text. Later ones find the flag
  // set, write nothing and still return true, so their own glyphs stay out of the result.
  if (!entry->actual_text_emitted) {
    if (tj_elements)
      NURVI_PDF_LOG(LogLevel::kTrace, kTextTarget,
                    fmt::format("TJ operator: emitting MC-scope ActualText '{}' (replacing {} elements)",
                                *entry->actual_text, *tj_elements));
    else
      NURVI_PDF_LOG(LogLevel::kTrace, kTextTarget,
                    fmt::format("Tj operator: emitting MC-scope ActualText '{}'", *entry->actual_text));
    entry->actual_text_emitted = true;
    // MCIDs are numbered per content stream, so one met inside a form says nothing about the
    // page's numbering; it is recorded only while the innermost source is the page itself.
    // Suppressed text is not recorded either, since it was not really emitted.
    if (entry->mcid && !state.text_suppressed() &&
        std::holds_alternative<PageStream>(state.content_sources.back()))
      state.actual_text_mcids.insert(*entry->mcid);
    if (state.span_mode) {
      // This must come first: the next line dereferences the run buffer, and no earlier step here
      // makes sure that there is one.
      begin_text_object(state);
      state.tj_span_buffer->text += *entry->actual_text;
    } else {
      show_text_chars(state, *entry->actual_text, true);
    }
  }
  return true;
}

// Does nothing when no run is pending, so callers can pass on an advance without checking the mode
// first.
void add_to_run_width(TextExtractionState& state, float advance) {
  if (state.tj_span_buffer) state.tj_span_buffer->width += advance;
}

// When ActualText stands in for the glyphs, the bytes are still measured and the pen still moves,
// so that text after the section lands where the page puts it. Otherwise the text goes straight
// out as characters or, in span mode, into the pending run.
PdfStatus show_string(TextExtractionState& state, std::string_view bytes) {
  if (actual_text_replaces(state, std::nullopt)) {
    add_to_run_width(state, advance_text_position(state, bytes, true));
    return {};
  }
  if (!state.span_mode) {
    show_text_chars(state, bytes, true);
    return {};
  }
  begin_text_object(state);
  return show_text_into_buffer(state, bytes);
}

PdfStatus show_array(TextExtractionState& state, const std::vector<TextArrayElement>& elements) {
  if (actual_text_replaces(state, elements.size())) {
    GraphicsState& gs = state.top();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const TextArrayElement& el = elements[i];
      // A number in the array moves the pen back by that many thousandths of the font size, so a
      // negative one moves it forward: -250 at size 12 and scaling 100 gives k = 3. Vertical text
      // moves along the matrix's c and d and ignores horizontal scaling.
      if (el.kind == TextArrayElement::Kind::kAdjustment) {
        const float n = el.adjustment;
        if (gs.vertical) {
          const float k = -n / 1000.0f * gs.font_size;
          gs.text_matrix.e += gs.text_matrix.c * k;
          gs.text_matrix.f += gs.text_matrix.d * k;
        } else {
          const float k = -n / 1000.0f * gs.font_size * gs.horizontal_scaling / 100.0f;
          gs.text_matrix.e += gs.text_matrix.a * k;
          gs.text_matrix.f += gs.text_matrix.b * k;
        }
        continue;
      }
      // Tells whether a nonzero adjustment follows this string directly. An adjustment of zero
      // counts as none, while a NaN counts as one because of the negated comparison.
      const bool next_number = i + 1 < elements.size() &&
                               elements[i + 1].kind == TextArrayElement::Kind::kAdjustment &&
                               !(elements[i + 1].adjustment == 0.0f);
      add_to_run_width(state, advance_text_position(state, el.text, !next_number));
    }
    return {};
  }
  if (!state.span_mode) {
    show_text_array_chars(state, elements);
    return {};
  }
  return process_tj_operator(state, elements);
}

// Bytes of shown text a TJ array may still keep: all of them where its
// text is not kept anyway, past that the rest of the array is read over.
std::uint64_t text_array_room(TextExtractionState& state) {
  return state.text_suppressed() ? UINT64_MAX : shown_text_room(state);
}

// The scanner's handler: every operation goes to handle_text_operator.
class Dispatcher final : public TextOperationHandler {
 public:
  // Borrows the state, which has to outlive the dispatcher.
  explicit Dispatcher(TextExtractionState& state) : state_(state) {}
  // The call is qualified because this member has the same name as the free function and would
  // hide it.
  PdfStatus handle_text_operator(Operator& op) override { return vostrel::pdf::handle_text_operator(state_, op); }
  void operation_limit_reached() override;
  bool stopped() const override { return state_.page_text_full; }
  std::uint64_t kept_text_bytes() override { return text_array_room(state_); }

 private:
  TextExtractionState& state_;
};

void warn_bad_bytes(const TextExtractionState& state, std::string_view bytes, std::size_t left) {
  // The level is tested before the report is remembered. The other way round, a pass with logging
  // off would use up the first report. The stream size and the unread count form the key, so a
  // second pass that fails at the same place builds the same one.
  if (!log_enabled(LogLevel::kWarn, target::kContentParser)) return;
  if (!text_internal::first_content_report(state, fmt::format("bad bytes {} {}", bytes.size(), left))) return;
  NURVI_PDF_LOG(LogLevel::kWarn, target::kContentParser,
                "content stream had too many consecutive parse errors; bailing out",
                {{"count", LogValue(std::uint64_t{kMaxConsecutiveContentFailures})},
                 {"bytes", LogValue(static_cast<std::uint64_t>(left))}});
}

bool is_stream_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

void note_operation_cap(TextExtractionState& state) {
  note_damage_once(state, kNotedOperationCap,
                   Damage(DamageKind::kLimitReached, DamageSeverity::kLost)
                       .under_limit("max_content_operations")
                       .because(fmt::format("content past the first {} operations not read",
                                            kMaxContentOperations)));
}

// Text operators (BT, Tj, TJ, Do) in what a run of unreadable bytes left
// unread. A page of binary junk holds none: nothing of it is text.
bool shows_text(std::string_view unread) {
  // The bound is written as i + 1 < size() because size() - 1 would wrap round for an empty view.
  for (std::size_t i = 0; i + 1 < unread.size(); ++i) {
    const char c = unread[i];
    if ((c == 'B' && is_operator_token_at(unread, i, 'T')) || (c == 'T' && is_operator_token_at(unread, i, 'j')) ||
        (c == 'T' && is_operator_token_at(unread, i, 'J')) || (c == 'D' && is_operator_token_at(unread, i, 'o')))
      return true;
  }
  return false;
}

// Text after a run of unreadable bytes is not read; a run with no text
// after it loses nothing.
void note_parse_errors(TextExtractionState& state, std::string_view unread) {
  if (!shows_text(unread)) return;
  note_damage_once(state, kNotedParseErrors,
                   Damage(DamageKind::kLimitReached, DamageSeverity::kLost)
                       .under_limit("max_consecutive_content_failures")
                       .because(fmt::format("content past {} unreadable bytes in a row not read",
                                            kMaxConsecutiveContentFailures)));
}

void note_content_end(TextExtractionState& state, std::string_view bytes, const ContentEnd& end) {
  switch (end.stop) {
    case ContentStop::kEnd: return;
    case ContentStop::kOperationCap: note_operation_cap(state); return;
    case ContentStop::kParseErrors:
    {
      // The unread bytes start with the one that failed last.
      const std::string_view unread = bytes.substr(bytes.size() - std::min(bytes.size(), end.unread));
      note_parse_errors(state, unread.substr(std::min<std::size_t>(1, unread.size())));
      return;
    }
  }
}

void Dispatcher::operation_limit_reached() { note_operation_cap(state_); }

// Works in two modes. Outside a text object the scanner jumps to the next thing that matters to
// text; between BT and ET each operation is parsed in turn. `pos` moves forward in every round
// that does not return, which is what ends the loop on damaged input.
PdfStatus run_inline(TextExtractionState& state, std::string_view bytes) {
  bool in_text = false;
  std::size_t dispatched = 0;
  std::uint32_t failures = 0;
  std::uint32_t bad_items = 0;
  std::size_t pos = 0;
  // Retries byte by byte after a failure; this keeps them from scanning an
  // unclosed string to the end of the stream again at each one.
  UnclosedStrings unclosed;
  auto dispatch = [&](Operator& op) -> PdfStatus {
    ++dispatched;
    return handle_text_operator(state, op);
  };
  while (true) {
    while (pos < bytes.size() && is_stream_space(bytes[pos])) ++pos;
    if (pos >= bytes.size()) return {};
    // Tested only when non-blank bytes remain, so a stream that ends exactly at the cap is not
    // reported as cut short.
    if (dispatched > kMaxContentOperations - 1) {
      report_operation_cap();
      note_operation_cap(state);
      return {};
    }
    // Asked again in each round, because the operation just handled may have shown the last text
    // the page has room for.
    if (state.page_text_full) return {};
    const std::string_view rest = bytes.substr(pos);
    if (in_text) {
      // A TJ array past what the page may still show is read over, not held.
      if (auto parsed = parse_text_object_operation(rest, &unclosed, text_array_room(state))) {
        // Read before the dispatch, since the handler gets the operator by non-const reference and
        // may change it.
        const bool end = parsed->op.kind() == OperatorKind::kEndText;
        // The parser returns what is left as a view to the end of the stream, so the position
        // follows from the lengths: 500 bytes with 420 left puts `pos` at 80.
        pos = bytes.size() - parsed->rest.size();
        failures = 0;
        NURVI_PDF_TRY(dispatch(parsed->op));
        if (end) in_text = false;
      } else {
        // Counts failures in a row: any operation that parses inside the text object sets it back
        // to zero. Below the limit the reader moves on one byte and tries again, which finds the
        // next good operation without knowing how long the damage is.
        ++failures;
        if (failures > kMaxConsecutiveContentFailures - 1) {
          warn_bad_bytes(state, bytes, rest.size());
          note_parse_errors(state, rest.substr(1));
          return {};
        }
        if (rest.size() == 1) return {};
        ++pos;
      }
      continue;
    }
    TextScanResult r = find_text_operation(rest, bad_items, &unclosed);
    switch (r.kind) {
      case TextScanResult::Kind::kEndOfData:
        return {};
      case TextScanResult::Kind::kTextObject: {
        // The scanner reports the BT by position only, so the operator is made here. It goes
        // through the handler like a parsed one because that is what resets the text matrices.
        Operator bt = op::BeginText{};
        NURVI_PDF_TRY(dispatch(bt));
        in_text = true;
        pos += r.after;
        break;
      }
      case TextScanResult::Kind::kInlineImageStart: {
        const std::string_view after_bi = rest.substr(r.after);
        // A readable image is stepped over with its data, whose bytes could otherwise pass for
        // operators. If it cannot be read, scanning goes on just after the point the scanner
        // reports.
        if (auto image = read_inline_image(after_bi)) pos = bytes.size() - image->rest.size();
        else pos += r.after;
        break;
      }
      case TextScanResult::Kind::kOperation: {
        // Parsing starts at the operands, which come before the operator in a content stream. If
        // that fails, the scan goes on after the operator found, so the same one is not met again.
        if (auto parsed = parse_operation(rest.substr(r.operand_start), &unclosed)) {
          NURVI_PDF_TRY(dispatch(parsed->op));
          pos = bytes.size() - parsed->rest.size();
        } else {
          pos += r.after;
        }
        break;
      }
      case TextScanResult::Kind::kSavedStateRegion: {
        // The region is the stretch of state operations that leads up to the operation at
        // operand_start. They are run here in order, and `pos` then stops at operand_start rather
        // than past it, so the next round finds that operation with the state in place.
        std::string_view region = rest.substr(r.region_start, r.operand_start - r.region_start);
        // The region keeps its own record: a string that does not close inside this shorter view
        // may well close beyond it, so what is learned here must not be applied to the whole
        // stream.
        UnclosedStrings region_unclosed;
        while (true) {
          std::size_t k = 0;
          while (k < region.size() && is_stream_space(region[k])) ++k;
          region.remove_prefix(k);
          if (region.empty()) break;
          if (auto parsed = parse_operation(region, &region_unclosed)) {
            NURVI_PDF_TRY(dispatch(parsed->op));
            region = parsed->rest;
          } else {
            region.remove_prefix(1);
          }
        }
        failures = 0;
        pos += r.operand_start;
        break;
      }
      case TextScanResult::Kind::kReady:
        NURVI_PDF_TRY(dispatch(r.op));
        pos += r.after;
        break;
      case TextScanResult::Kind::kTooManyBadBytes:
        // The scanner's offset is clamped to the bytes at hand, because substr throws when its
        // start lies past the end.
        warn_bad_bytes(state, bytes, rest.size() - std::min(rest.size(), r.after));
        note_parse_errors(state, rest.substr(std::min(rest.size(), r.after)));
        return {};
    }
  }
}

// A NaN counts as different from any default, so a parameter that holds one is replayed rather
// than dropped.
bool differs(float value, float default_value) { return std::isnan(value) || value != default_value; }

// Ranges are dispatched one after another on the running state. Blocks are each read on their own:
// the state at the block's start is rebuilt from the plan, the block is run, and everything it
// opened is closed again, so no block depends on the one before it.
PdfStatus run_plan(TextExtractionState& state, std::string_view bytes) {
  LargeStreamPlan plan = plan_large_content_stream(bytes);
  Dispatcher dispatcher(state);
  switch (plan.kind) {
    case LargeStreamPlan::Kind::kNothing:
      return {};
    case LargeStreamPlan::Kind::kRanges:
      for (const ByteRange& r : plan.ranges)
        NURVI_PDF_TRY(dispatch_text_operations(bytes.substr(r.start, r.end - r.start), dispatcher));
      return {};
    case LargeStreamPlan::Kind::kBlocks:
      break;
  }
  std::vector<ByteRange> sections;
  std::size_t replayed_sections = 0;
  bool replay_capped = false;
  for (std::size_t i = 0; i < plan.ranges.size() && i < plan.blocks.size(); ++i) {
    const BlockState& b = plan.blocks[i];
    const ByteRange& r = plan.ranges[i];
    // Sections open at the block that begin before its range, outermost
    // first; those inside the range are read with it.
    sections.clear();
    // The walk goes from the innermost section to its parents, and the replay below runs through
    // the list backwards. With links 7 to 4 to 1 and only section 7 starting inside the range, the
    // list is 4, 1 and the replay order 1, 4.
    for (std::optional<std::size_t> m = b.open_marked; m && *m < plan.marked.size();
         m = plan.marked[*m].parent) {
      if (plan.marked[*m].operation.start < r.start) sections.push_back(plan.marked[*m].operation);
      // A parent index that is not smaller than its child's could lead round in a circle. Stopping
      // there makes the indices fall strictly, so the walk ends.
      if (plan.marked[*m].parent && *plan.marked[*m].parent >= *m) break;  // parents come first
    }
    // The nesting depth before the replay, with held and uncounted sections added up. The closing
    // loop after the block compares the same sum, so it closes the block's sections and leaves
    // those that were open around it.
    const std::uint64_t depth =
        state.marked_content.held() + state.marked_content.uncounted_pushes();
    // Parsed one by one: a range dispatch would close them again at its end.
    // Deep nesting before many blocks is replayed within the operation cap.
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
      if (replayed_sections >= kMaxContentOperations) {
        if (!replay_capped) {
          report_operation_cap();
          note_operation_cap(state);
        }
        // The cap covers the replays of the whole plan, and this flag keeps it from being reported
        // once per block. Leaving the loop does not skip the block: it still runs, within the
        // sections replayed so far.
        replay_capped = true;
        break;
      }
      ++replayed_sections;
      if (auto parsed = parse_operation(bytes.substr(it->start, it->end - it->start)))
        NURVI_PDF_TRY(handle_text_operator(state, parsed->op));
    }
    std::vector<Operator> prelude;
    // The order matters. The save comes first so that everything after it can be undone, and the
    // colour space comes before the colour because setting a colour space resets the colour to its
    // initial value.
    prelude.push_back(op::SaveState{});
    prelude.push_back(op::ConcatMatrix{b.ctm});
    if (b.fill_color_space) prelude.push_back(op::SetFillColorSpace{*b.fill_color_space});
    if (b.fill_color) prelude.push_back(*b.fill_color);
    if (b.font_name) prelude.push_back(op::SetFont{*b.font_name, b.font_size});
    // Parameters at their PDF defaults are left out and stay as the surrounding state has them: a
    // horizontal scaling of 100 adds no operator, one of 80 does.
    if (differs(b.char_spacing, 0)) prelude.push_back(op::SetCharSpacing{b.char_spacing});
    if (differs(b.word_spacing, 0)) prelude.push_back(op::SetWordSpacing{b.word_spacing});
    if (differs(b.horizontal_scaling, 100)) prelude.push_back(op::SetHorizontalScaling{b.horizontal_scaling});
    if (differs(b.leading, 0)) prelude.push_back(op::SetLeading{b.leading});
    if (differs(b.text_rise, 0)) prelude.push_back(op::SetTextRise{b.text_rise});
    if (b.render_mode != 0) prelude.push_back(op::SetRenderMode{b.render_mode});
    // A block that starts at its marked-content line may hold the Q of a q
    // before it; that Q lands on the block's own state, kept by a second
    // save. Whatever the block leaves saved goes with it.
    prelude.push_back(op::SaveState{});
    // Both counts are taken before the prelude runs, so the loop after the block also undoes the
    // prelude's own two saves. They are compared separately because a save can show up in either
    // of them.
    const std::size_t held = state.graphics_stack.held();
    const std::uint64_t uncopied = state.graphics_stack.uncopied_saves();
    for (Operator& op : prelude) NURVI_PDF_TRY(handle_text_operator(state, op));
    NURVI_PDF_TRY(dispatch_text_operations(bytes.substr(r.start, r.end - r.start), dispatcher));
    while (state.graphics_stack.held() > held || state.graphics_stack.uncopied_saves() > uncopied) {
      Operator restore = op::RestoreState{};
      NURVI_PDF_TRY(handle_text_operator(state, restore));
    }
    // Close what the block left open (its replayed sections, whose EMC lies
    // outside the range, included), so the next block starts from its own.
    while (state.marked_content.held() + state.marked_content.uncounted_pushes() > depth) {
      Operator close = op::EndMarkedContent{};
      NURVI_PDF_TRY(handle_text_operator(state, close));
    }
  }
  return {};
}

// Turns a matrix entry into a whole number of thousandths, so that placements that differ by float
// noise share a key: 12.0004 gives 12000, 12.0006 gives 12001. The range tests come before the
// cast because casting a double that does not fit into an int64 is undefined; a NaN is taken as 0.
std::int64_t thousandths(float v) {
  const double x = std::round(static_cast<double>(v) * 1000.0);
  if (std::isnan(x)) return 0;
  if (x >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

float number_or(const PdfObject* v, float fallback) {
  if (v == nullptr) return fallback;
  if (const auto* i = v->as_integer()) return static_cast<float>(*i);
  if (const auto* d = v->as_real()) return to_f32(*d);
  return fallback;
}

// Judges a span by its centre, with one unit of slack on each side. Against an x range of 100 to
// 200, a span 20 wide at x = 190 has its centre at 200 and stays, while one at 195 has it at 205
// and is outside. A NaN centre counts as outside.
bool centre_inside(const Rect& b, float min_x, float max_x, float min_y, float max_y) {
  const float cx = b.x + b.width / 2, cy = b.y + b.height / 2;
  return cx >= min_x - 1 && cx <= max_x + 1 && cy >= min_y - 1 && cy <= max_y + 1;
}

// Drops the spans from `first_span` on whose centres lie outside the form's BBox as it falls on
// the page. Spans before that index belong to content around the form and are not touched. A box
// that is empty, or that has a NaN corner, clips nothing.
void clip_to_form_box(TextExtractionState& state, const std::array<float, 4>& box, const Matrix& ctm,
                      std::size_t first_span) {
  if (!(box[0] < box[2]) || !(box[1] < box[3]) || state.spans.size() <= first_span) return;
  // All four corners are mapped, not just two, because under a rotation the extremes can come from
  // any of them. The clip region is the upright rectangle around the mapped corners, so it is
  // larger than a box that ends up tilted.
  const std::array<std::array<float, 2>, 4> corners{{{box[0], box[1]}, {box[2], box[1]}, {box[2], box[3]}, {box[0], box[3]}}};
  float min_x = std::numeric_limits<float>::infinity(), max_x = -min_x, min_y = min_x, max_y = -min_x;
  for (const auto& [x, y] : corners) {
    const float tx = ctm.a * x + ctm.c * y + ctm.e, ty = ctm.b * x + ctm.d * y + ctm.f;
    min_x = std::min(min_x, tx);
    max_x = std::max(max_x, tx);
    min_y = std::min(min_y, ty);
    max_y = std::max(max_y, ty);
    // A corner that overflows makes the region meaningless, so all spans are kept.
    if (!std::isfinite(tx) || !std::isfinite(ty)) return;
  }
  bool any_outside = false;
  for (std::size_t i = first_span; i < state.spans.size(); ++i)
    any_outside = any_outside || !centre_inside(state.spans[i].bbox, min_x, max_x, min_y, max_y);
  // Leaves before the page is loaded: in the common case of nothing outside, its media box is not
  // needed.
  if (!any_outside) return;
  if (state.document != nullptr) {
    const ContentSource& bottom = state.content_sources.front();
    const std::uint64_t page = std::holds_alternative<PageStream>(bottom) ? std::get<PageStream>(bottom).page_index : 0;
    if (auto media = page_media_box(*state.document, page); media.ok()) {
      const float area = ((*media)[2] - (*media)[0]) * ((*media)[3] - (*media)[1]);
      // A box that covers at least 0.6 of the page's area is not used for clipping. On a 612 by
      // 792 page the limit is about 290822, so a 600 by 500 box, at 300000, keeps all its spans.
      // The absolute value allows for media boxes whose corners give a negative area.
      if (area != 0 && !std::isnan(area) && (max_y - min_y) * (max_x - min_x) >= 0.6f * std::fabs(area)) return;
    }
  }
  // Closes the gaps in place and keeps the spans in order. The test on `out` avoids moving a span
  // onto itself.
  std::size_t out = first_span;
  for (std::size_t i = first_span; i < state.spans.size(); ++i)
    if (centre_inside(state.spans[i].bbox, min_x, max_x, min_y, max_y)) {
      if (out != i) state.spans[out] = std::move(state.spans[i]);
      ++out;
    }
  state.spans.resize(out);
}

}  // namespace

std::size_t FormPlacementKeyHash::operator()(const FormPlacementKey& k) const noexcept {
  std::size_t h = ObjectRefHash{}(k.ref);
  // Multiplying before mixing in each entry makes the position count, so matrices with the same
  // numbers in different places tend to hash apart.
  for (std::int64_t v : k.ctm) h = h * 1099511628211ULL ^ std::hash<std::int64_t>{}(v);
  return h;
}

// Takes the matrix in force at the Do. The form's own Matrix need not be in the key, since it is
// fixed for a given reference.
FormPlacementKey form_placement_key(ObjectRef ref, const Matrix& ctm) {
  return {ref, {thousandths(ctm.a), thousandths(ctm.b), thousandths(ctm.c), thousandths(ctm.d), thousandths(ctm.e),
                thousandths(ctm.f)}};
}

// Each entry that is missing or not a number takes its identity value on its own, so a damaged
// Matrix still gives a usable one.
Matrix read_form_matrix(const PdfDictionary& form) {
  Matrix m;
  const PdfObject* v = form.get("Matrix");
  const PdfArray* a = v != nullptr ? v->as_array() : nullptr;
  if (a == nullptr) return m;
  m.a = number_or(a->get(0), 1);
  m.b = number_or(a->get(1), 0);
  m.c = number_or(a->get(2), 0);
  m.d = number_or(a->get(3), 1);
  m.e = number_or(a->get(4), 0);
  m.f = number_or(a->get(5), 0);
  return m;
}

// Stricter than the matrix: a single entry that is not a finite number voids the whole box, and
// the form is then not clipped at all. The corners are sorted, so [200 0 0 100] becomes 0, 0, 200,
// 100.
std::optional<std::array<float, 4>> read_form_bbox(const PdfDictionary& form) {
  const PdfObject* v = form.get("BBox");
  const PdfArray* a = v != nullptr ? v->as_array() : nullptr;
  if (a == nullptr || a->size() < 4) return std::nullopt;
  std::array<float, 4> raw{};
  for (std::size_t i = 0; i < 4; ++i) {
    const float x = number_or(a->get(i), std::numeric_limits<float>::quiet_NaN());
    if (!std::isfinite(x)) return std::nullopt;
    raw[i] = x;
  }
  return std::array<float, 4>{std::min(raw[0], raw[2]), std::min(raw[1], raw[3]), std::max(raw[0], raw[2]),
                              std::max(raw[1], raw[3])};
}

// Gives an error for a page without a usable MediaBox. clip_to_form_box takes that as "page size
// unknown" and clips without its test for page-sized boxes.
PdfResult<std::array<float, 4>> page_media_box(PdfDocument& doc, std::uint64_t page_index) {
  NURVI_PDF_ASSIGN_OR_RETURN(std::shared_ptr<const Page> page, load_page(doc, page_index));
  if (page->object.dict_view() == nullptr) return PdfError::invalid_pdf("Page is not a dictionary");
  if (!page->media_box_entry) return PdfError::invalid_pdf("MediaBox not found or not an array");
  constexpr BoxReading kStrict{BoxItems::kZeroForNonNumbers, false, false};
  const std::optional<BoxCorners> box = page_box(*page, PageBoxName::kMediaBox, kStrict);
  if (!box) return PdfError::invalid_pdf("MediaBox must have at least 4 elements");
  // Clipping to a box of no area would drop every word of a page whose
  // viewers show it whole.
  if (box->x0 == box->x1 || box->y0 == box->y1) return PdfError::invalid_pdf("MediaBox has no area");
  return std::array<float, 4>{static_cast<float>(box->x0), static_cast<float>(box->y0), static_cast<float>(box->x1),
                              static_cast<float>(box->y1)};
}

// A byte search without parsing, used to rule out forms cheaply. Looking for BT and Do is enough:
// text is shown inside a text object, and a nested form is reached through Do.
bool has_text_or_xobject_operators(std::string_view content) {
  if (content.size() < 2) return false;
  for (std::size_t i = 0; i + 1 < content.size(); ++i) {
    if ((content[i] == 'B' && is_operator_token_at(content, i, 'T')) ||
        (content[i] == 'D' && is_operator_token_at(content, i, 'o')))
      return true;
  }
  return false;
}

PdfStatus process_content_stream(TextExtractionState& state, std::string_view bytes) {
  // With inks to exclude, the whole stream is parsed and every operator is handled in order, since
  // the current fill colour decides what counts as text. The two routes below look for text
  // operations first, which is faster.
  if (!state.excluded_inks.empty()) {
    ContentEnd end;
    std::vector<Operator> ops = parse_content_stream(bytes, &end);
    for (Operator& op : ops) NURVI_PDF_TRY(handle_text_operator(state, op));
    note_content_end(state, bytes, end);
    return {};
  }
  if (bytes.size() > kLargeContentStreamBytes) return run_plan(state, bytes);
  if (bytes.empty()) return {};
  return run_inline(state, bytes);
}

// Applies one operator to the state. Spacing, leading, render mode and line parameters are simply
// stored and leave the pending run open. An error from a flush is returned to the reader and stops
// the stream, whereas a failed form is logged and the page goes on.
PdfStatus handle_text_operator(TextExtractionState& state, Operator& op) {
  GraphicsState& top = state.top();
  switch (op.kind()) {
    case OperatorKind::kMoveText: {
      NURVI_PDF_TRY(flush_tj_span_buffer(state));
      const auto* o = op.get<op::MoveText>();
      move_text(state.top(), o->x, o->y);
      return {};
    }
    case OperatorKind::kMoveTextSetLeading: {
      NURVI_PDF_TRY(flush_tj_span_buffer(state));
      const auto* o = op.get<op::MoveTextSetLeading>();
      // TD also sets the leading, with the sign turned: after "0 -14 TD" the leading is 14, and a
      // following T* moves down by 14 again.
      state.top().leading = -o->y;
      move_text(state.top(), o->x, o->y);
      return {};
    }
    case OperatorKind::kNextLine:
      NURVI_PDF_TRY(flush_tj_span_buffer(state));
      move_text(state.top(), 0, -state.top().leading);
      return {};
    case OperatorKind::kSetTextMatrix: {
      const Matrix m = op.get<op::SetTextMatrix>()->m;
      // Unlike Td, TD and T*, a Tm may leave the run open: many files place each word or glyph
      // with its own matrix. When the run continues, its width has already been moved up to the
      // new origin, and both matrices are set in either case.
      if (!continue_run_across_tm(state, m)) NURVI_PDF_TRY(flush_tj_span_buffer(state));
      state.top().text_matrix = m;
      state.top().text_line_matrix = m;
      return {};
    }
    case OperatorKind::kBeginText:
      state.rise_cut_size.reset();
      top.text_matrix = Matrix::identity();
      top.text_line_matrix = Matrix::identity();
      return {};
    case OperatorKind::kEndText:
      return flush_tj_span_buffer(state);
    case OperatorKind::kSetCharSpacing: top.char_spacing = op.get<op::SetCharSpacing>()->value; return {};
    case OperatorKind::kSetWordSpacing: top.word_spacing = op.get<op::SetWordSpacing>()->value; return {};
    case OperatorKind::kSetHorizontalScaling:
      top.horizontal_scaling = op.get<op::SetHorizontalScaling>()->value;
      return {};
    case OperatorKind::kSetLeading: top.leading = op.get<op::SetLeading>()->value; return {};
    case OperatorKind::kSetTextRise: {
      const float rise = op.get<op::SetTextRise>()->value;
      if (!(rise == top.text_rise) && !top.vertical && state.tj_span_buffer && !state.tj_span_buffer->text.empty()) {
        // The size is read before the flush, because the flush ends the run that holds it. It is
        // kept in the state until the next BT clears it or another change of rise replaces it.
        const float size = state.tj_span_buffer->font_size;
        NURVI_PDF_TRY(flush_tj_span_buffer(state));
        state.rise_cut_size = size;
      }
      top.text_rise = rise;
      return {};
    }
    case OperatorKind::kSetRenderMode: top.render_mode = op.get<op::SetRenderMode>()->value; return {};
    case OperatorKind::kSetFont: {
      const auto* o = op.get<op::SetFont>();
      FontHandle font = font_named(state, o->font_name);
      // A Tf that repeats name, size and font changes nothing; the same name
      // may mean another font once a form's resources are in force.
      if (o->size == top.font_size && top.font_name == o->font_name && font == state.current_font) return {};
      NURVI_PDF_TRY(flush_tj_span_buffer(state));
      // Read before the handle is moved into the state, after which `font` must no longer be used.
      const bool vertical = font && font->writing_mode == 1;
      set_current_font(state, std::move(font));
      GraphicsState& gs = state.top();
      gs.font_name = o->font_name;
      gs.font_size = o->size;
      gs.vertical = vertical;
      return {};
    }
    case OperatorKind::kShowText:
      return show_string(state, op.get<op::ShowText>()->text);
    case OperatorKind::kNextLineShowText:
      NURVI_PDF_TRY(flush_tj_span_buffer(state));
      move_text(state.top(), 0, -state.top().leading);
      return show_string(state, op.get<op::NextLineShowText>()->text);
    case OperatorKind::kNextLineShowTextSpaced: {
      NURVI_PDF_TRY(flush_tj_span_buffer(state));
      const auto* o = op.get<op::NextLineShowTextSpaced>();
      // Both spacings are stored before the string is shown, since they apply to its own glyphs,
      // and they stay in force afterwards.
      state.top().word_spacing = o->word_spacing;
      state.top().char_spacing = o->char_spacing;
      move_text(state.top(), 0, -state.top().leading);
      return show_string(state, o->text);
    }
    case OperatorKind::kShowTextArray:
      return show_array(state, op.get<op::ShowTextArray>()->elements);
    case OperatorKind::kSaveState:
      NURVI_PDF_TRY(flush_tj_span_buffer(state));
      save_state(state);
      return {};
    case OperatorKind::kRestoreState:
      NURVI_PDF_TRY(flush_tj_span_buffer(state));
      restore_state(state);
      return {};
    case OperatorKind::kConcatMatrix:
      NURVI_PDF_TRY(flush_tj_span_buffer(state));
      // The new matrix is applied before the one in force, so it works in the current user space,
      // as the PDF cm operator requires.
      state.top().ctm = Matrix::multiply(op.get<op::ConcatMatrix>()->m, state.top().ctm);
      return {};
    case OperatorKind::kSetLineCap: top.line_cap = op.get<op::SetLineCap>()->value; return {};
    case OperatorKind::kSetLineJoin: top.line_join = op.get<op::SetLineJoin>()->value; return {};
    case OperatorKind::kSetMiterLimit: top.miter_limit = op.get<op::SetMiterLimit>()->value; return {};
    case OperatorKind::kSetRenderingIntent:
      top.rendering_intent = op.get<op::SetRenderingIntent>()->name;
      return {};
    case OperatorKind::kSetFlatness: top.flatness = op.get<op::SetFlatness>()->value; return {};
    case OperatorKind::kSetGraphicsStateParams:
      NURVI_PDF_LOG(LogLevel::kTrace, kTextTarget,
                    fmt::format("ExtGState '{}' referenced (transparency/blend modes not yet fully supported)",
                                op.get<op::SetGraphicsStateParams>()->name));
      return {};
    case OperatorKind::kPaintShading:
      NURVI_PDF_LOG(LogLevel::kTrace, kTextTarget,
                    fmt::format("Shading pattern '{}' referenced (gradients not rendered in text extraction)",
                                op.get<op::PaintShading>()->name));
      return {};
    case OperatorKind::kPaintXObject: {
      NURVI_PDF_TRY(flush_tj_span_buffer(state));
      PdfStatus r = process_form_xobject(state, op.get<op::PaintXObject>()->name);
      // The failure stops here: the text of the rest of the page is worth more than reporting one
      // bad form to the caller.
      if (!r.ok()) warn_with_error(kTextTarget, "failed to process XObject", std::nullopt, r.error());
      return {};
    }
    case OperatorKind::kInlineImage: {
      if (log_enabled(LogLevel::kTrace, kTextTarget)) {
        const auto* o = op.get<op::InlineImage>();
        auto dim = [&](std::string_view k) -> std::int64_t {
          const PdfObject* v = o->dict.get(k);
          return v != nullptr && v->as_integer() != nullptr ? *v->as_integer() : 0;
        };
        log_write(LogLevel::kTrace, kTextTarget,
                  fmt::format("Inline image encountered: {}x{} pixels, {} bytes of data (not rendered in text "
                              "extraction)",
                              dim("W"), dim("H"), o->data.size()));
      }
      return {};
    }
    case OperatorKind::kBeginMarkedContent:
      NURVI_PDF_TRY(flush_tj_span_buffer(state));
      begin_marked_content(state, op.get<op::BeginMarkedContent>()->name);
      return {};
    case OperatorKind::kBeginMarkedContentProps: {
      NURVI_PDF_TRY(flush_tj_span_buffer(state));
      const auto* o = op.get<op::BeginMarkedContentProps>();
      begin_marked_content_props(state, o->tag, o->properties);
      return {};
    }
    case OperatorKind::kEndMarkedContent:
      NURVI_PDF_TRY(flush_tj_span_buffer(state));
      end_marked_content(state);
      return {};
    default:
      apply_text_color_operator(state, op);
      return {};
  }
}

namespace {

// A Do past the form limits is not read; when it names a form whose
// placement was not read before, what text it holds is lost.
void note_unread_form(TextExtractionState& state, std::string_view name, bool too_deep) {
  const std::uint32_t key = too_deep ? kNotedFormDepth : kNotedFormCount;
  // Each kind of loss is noted once per state. Testing its bit first spares the lookups below for
  // every further Do past the limit.
  if (state.document == nullptr || (state.noted_damage & (std::uint32_t{1} << key)) != 0) return;
  auto looked_up = lookup_xobject_ref(state, name);
  if (!looked_up.ok() || !looked_up->has_value()) return;
  const ObjectRef ref = **looked_up;
  // At this placement the form was already read or ruled out, so refusing it now loses nothing.
  if (state.seen_forms.contains(form_placement_key(ref, state.top().ctm))) return;
  PdfDocument& doc = *state.document;
  if (skipped_form(doc, ref) || !is_form_xobject(doc, ref.id, ref.generation)) return;
  note_damage_once(
      state, key,
      Damage(DamageKind::kLimitReached, DamageSeverity::kLost)
          .on_object(ref)
          .under_limit(too_deep ? "max_text_form_depth" : "max_forms_per_page")
          .because(too_deep ? fmt::format("Form XObjects nested deeper than {} not read",
                                          kMaxTextFormDepth)
                            : fmt::format("Form XObjects past the first {} of the page not read",
                                          kMaxFormsPerStream)));
}

}  // namespace

// Reads the form that a Do names, cheapest tests first: limits, placements already seen, forms
// known to hold no text, cached spans, and then the object itself. Whatever is not a readable form
// with text is passed over with an ok status; only a failed name lookup or object load comes back
// as an error.
PdfStatus process_form_xobject(TextExtractionState& state, std::string_view name) {
  const bool too_deep = state.form_depth > kMaxTextFormDepth - 1;
  if (too_deep || state.forms_processed > kMaxFormsPerStream - 1) {
    note_unread_form(state, name, too_deep);
    return {};
  }
  auto looked_up = lookup_xobject_ref(state, name);
  if (!looked_up.ok()) return std::move(looked_up).error();
  if (!looked_up->has_value()) return {};
  const ObjectRef ref = **looked_up;
  const FormPlacementKey key = form_placement_key(ref, state.top().ctm);
  // The same form at the same placement is read once per state. The key goes in before the content
  // is read, so a form that draws itself without changing the matrix stops here; one that does
  // change it runs into the depth limit.
  if (!state.seen_forms.insert(key).second) return {};
  if (state.document == nullptr) return {};
  PdfDocument& doc = *state.document;
  if (skipped_form(doc, ref)) return {};
  if (!is_form_xobject(doc, ref.id, ref.generation)) return {};
  // Cached spans are valid only where nothing around the Do could change
  // them: no open section (MCID, artifact, hiding, ActualText), no
  // excluded ink, no hidden groups.
  const bool cacheable = state.span_mode && state.excluded_inks.empty() && state.hidden_oc_names.empty() &&
                         state.marked_content.empty() && !state.fill_is_excluded_ink;
  if (cacheable) {
    if (auto hit = span_cache_get(doc, key)) {
      if (*hit) {
        // The text of all cached spans is charged in one go, before any is added. Spans of 40 and
        // 60 bytes need room for 100, and without it none of them is taken.
        std::uint64_t shown = 0;
        for (const TextSpan& span : **hit) shown += span.text.size();
        if (!state.text_suppressed() && !charge_shown_text(state, shown)) return {};
        for (TextSpan span : **hit) {
          // The stored numbers date from the pass that filled the cache, so each copy gets the
          // next number of this page to keep its place in the drawing order.
          span.sequence = state.span_sequence++;
          state.spans.push_back(std::move(span));
        }
      }
      return {};
    }
  }
  auto loaded = load_object(doc, ref);
  if (!loaded.ok()) return std::move(loaded).error();
  // Held for the rest of the function: `dict`, `subtype` and `resources_entry` all point into this
  // object.
  const PdfObject form = std::move(loaded).value();
  const PdfDictionary* dict = form.dict_view();
  if (dict == nullptr) {
    NURVI_PDF_LOG(LogLevel::kDebug, kXObjectsTarget, fmt::format("XObject '{}' is not a dictionary", name));
    return {};
  }
  const PdfObject* subtype = dict->get("Subtype");
  if (subtype != nullptr && subtype->is_name("Image")) {
    NURVI_PDF_LOG(LogLevel::kDebug, kXObjectsTarget, fmt::format("Skipping Image XObject: {}", name));
    return {};
  }
  if (subtype == nullptr || !subtype->is_name("Form")) {
    NURVI_PDF_LOG(LogLevel::kDebug, kXObjectsTarget,
                  fmt::format("Unknown XObject subtype for '{}': {}", name,
                              subtype != nullptr && subtype->as_name() != nullptr
                                  ? fmt::format("Some({:?})", *subtype->as_name())
                                  : std::string("None")));
    return {};
  }
  NURVI_PDF_LOG(LogLevel::kDebug, kXObjectsTarget, fmt::format("Processing Form XObject: {}", name));
  const PdfObject* resources_entry = dict->get("Resources");
  std::optional<PdfObject> form_resources;
  if (resources_entry != nullptr) {
    form_resources = resolve_indirect_reference(doc, *resources_entry);
    // A form with its own resources but neither fonts nor XObjects is marked text-free for the
    // document. A form with no Resources entry at all is not caught here: it goes on and uses the
    // names in force around it.
    if (const PdfDictionary* rd = form_resources->dict_view();
        rd != nullptr && !rd->contains("Font") && !rd->contains("XObject")) {
      NURVI_PDF_LOG(LogLevel::kDebug, kXObjectsTarget,
                    fmt::format("Skipping Form XObject '{}': no Font/XObject in Resources", name));
      skip_form(doc, ref);
      return {};
    }
  }
  // Counted this late so that images, cached placements and forms ruled out above do not use up
  // the page's allowance.
  ++state.forms_processed;
  auto content = cached_form_content(doc, ref, form);
  if (!content.ok()) {
    warn_with_error(kXObjectsTarget, "failed to decode Form XObject stream; skipping", std::nullopt, content.error());
    Damage lost = Damage(DamageKind::kFormLost, DamageSeverity::kLost)
                      .on_object(ref)
                      .because("Form content: " + content.error().message());
    if (const auto* page = std::get_if<PageStream>(&state.content_sources.front())) lost.page = page->page_index;
    // A filter refusing empty data loses nothing.
    if (const PdfStream* stream = form.as_stream(); stream == nullptr || !stream->data.empty())
      doc.damage().record(std::move(lost));
    return {};
  }
  const SharedBytes bytes = std::move(content).value();
  if (!has_text_or_xobject_operators(bytes.view())) {
    NURVI_PDF_LOG(LogLevel::kDebug, kXObjectsTarget,
                  fmt::format("Skipping text-free Form XObject '{}' ({} bytes)", name, bytes.size()));
    skip_form(doc, ref);
    return {};
  }
  const Matrix matrix = read_form_matrix(*dict);
  const auto box = read_form_bbox(*dict);

  std::optional<std::unordered_map<std::string, FontHandle>> saved_fonts;
  // The outer optional says whether anything was saved, the inner one is the state's own value,
  // which may itself be empty.
  std::optional<std::optional<PdfObject>> saved_resources;
  std::optional<std::unordered_map<std::string, std::optional<ObjectRef>>> saved_xobjects;
  if (resources_entry != nullptr) {
    saved_fonts = state.fonts;
    saved_resources = state.resources;
    // Loading starts from a copy of the fonts in force, so the form's names replace equal ones and
    // the rest stay visible. On failure the copy is dropped and state.fonts is still intact.
    FontMap form_fonts = state.fonts;
    PdfStatus fonts_loaded = load_font_resource(doc, *form_resources, form_fonts);
    if (fonts_loaded.ok()) state.fonts = std::move(form_fonts);
    else warn_with_error(kXObjectsTarget, "using page fonts for form", "load_form_fonts", fonts_loaded.error());
    // A name the form's resources leave out is looked up around it, as its
    // fonts are: producers that share resources name them only once.
    if (PdfStatus outer = load_xobject_table(state); !outer.ok())
      warn_with_error(kXObjectsTarget, "form sees only its own XObjects", "load_outer_xobjects", outer.error());
    // Saved after the outer table has been loaded, so the restore brings back a filled table, and
    // before the form's resources take over and add their own names.
    saved_xobjects = state.xobject_refs;
    state.resources = *form_resources;
    if (PdfStatus own = load_xobject_table(state); !own.ok())
      warn_with_error(kXObjectsTarget, "form XObjects unreadable", "load_form_xobjects", own.error());
  }

  // Marks where the form's own spans begin. Both the clipping and the cached copy below work from
  // this index.
  const std::size_t first_span = state.spans.size();
  save_state(state);
  state.top().ctm = Matrix::multiply(matrix, state.top().ctm);
  // Copied because the form's content may change the current matrix itself, while the BBox has to
  // be mapped with the matrix the form started with.
  const Matrix inner_ctm = state.top().ctm;
  state.content_sources.push_back(FormXObjectSource{ref});
  ++state.form_depth;
  PdfStatus ran = process_content_stream(state, bytes.view());
  // The form's last run belongs to the form.
  if (ran.ok()) ran = flush_tj_span_buffer(state);
  --state.form_depth;
  // The first source must stay: the page number for reports and for clipping is read from the
  // front of this list.
  if (state.content_sources.size() > 1) state.content_sources.pop_back();
  if (!ran.ok())
    warn_with_error(kXObjectsTarget, "returning partial form text after parse failure", "parse_form_content",
                    ran.error());
  if (box) clip_to_form_box(state, *box, inner_ctm, first_span);
  // Runs after the clipping, so a cached result needs none when it is reused. A form without its
  // own resources depends on the names around each Do and is therefore not cached.
  if (cacheable && resources_entry != nullptr) {
    std::optional<std::vector<TextSpan>> produced;
    if (state.spans.size() > first_span)
      produced.emplace(state.spans.begin() + static_cast<std::ptrdiff_t>(first_span), state.spans.end());
    span_cache_put(doc, key, std::move(produced));
  }
  // Undoes the form's matrix and any font it selected. It comes after the steps above, which need
  // only the saved copy of the matrix.
  restore_state(state);
  // The three saved values are set together, so testing one of them covers all. Without this step
  // the page would go on looking up names in the form's resources.
  if (saved_fonts) {
    state.fonts = std::move(*saved_fonts);
    state.resources = std::move(*saved_resources);
    state.xobject_refs = std::move(*saved_xobjects);
  }
  return {};
}

}  // namespace vostrel::pdf
