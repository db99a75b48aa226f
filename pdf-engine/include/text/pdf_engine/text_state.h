#pragma once
// The text-extraction interpreter's state for one content stream with its
// forms, and the operations on it that need no font: colour, resource
// lookups and marked content.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/graphics_state.h"
#include "pdf_engine/marked_content.h"
#include "pdf_engine/memory_meter.h"
#include "pdf_engine/object.h"
#include "pdf_engine/operator.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// One placement of a form: the form and the CTM at its Do, each component
// in thousandths, rounded.
struct FormPlacementKey {
  ObjectRef ref;
  std::array<std::int64_t, 6> ctm{};
  friend bool operator==(const FormPlacementKey&, const FormPlacementKey&) = default;
};
struct FormPlacementKeyHash {
  std::size_t operator()(const FormPlacementKey& k) const noexcept;
};
FormPlacementKey form_placement_key(ObjectRef ref, const Matrix& ctm);

// Options of content-stream text extraction.
struct TextExtractionConfig {
  float tj_threshold = -120.0f;  // thousandths of text space
  float margin_ratio = 0.1f;
  bool adaptive_tj_threshold = false;
  bool split_words = false;
};

// Fixed parameters of span merging, set when the state is built.
struct SpanMergeParams {
  float merge_gap_limit = 5.0f;  // user-space units
  float min_merge_gap = -0.5f;
  float email_gap_factor = 2.5f;
  bool email_context = false;
  bool citation_context = false;
};

// Owned by its caller and used by one thread at a time. The caller fills
// `resources`, `document` and the option sets before the first stream;
// `document` must outlive the state's use.
struct TextExtractionState {
  static constexpr std::size_t kMaxTjAdjustments = 10000;

  explicit TextExtractionState(TextExtractionConfig cfg = {}) : config(cfg), word_split(cfg.split_words) {
    content_sources.push_back(PageStream{0});
    tj_adjustments.reserve(1000);
  }

  GraphicsStateStack graphics_stack;
  std::vector<TextSpan> spans;
  std::vector<TextChar> chars;  // character-mode output
  SharedName last_char_font;  // the name the last character-mode character took
  std::vector<ContentSource> content_sources;  // never empty; the top is current
  std::optional<TjSpanBuffer> tj_span_buffer;
  MarkedContentStack marked_content;
  std::optional<std::uint32_t> current_mcid;
  // MCIDs of the page's own content whose marked-content properties carried
  // the /ActualText that the interpreter put into the spans; forms' MCIDs
  // are another numbering and stay out.
  std::unordered_set<std::uint32_t> actual_text_mcids;
  TextExtractionConfig config;
  SpanMergeParams merge_params;
  std::optional<PdfObject> resources;  // the /Resources in force, as found
  // XObject name to its reference; absent for a direct value.
  std::unordered_map<std::string, std::optional<ObjectRef>> xobject_refs;
  HiddenGroupNames hidden_oc_names;
  std::unordered_set<std::string> excluded_inks;
  PdfDocument* document = nullptr;
  std::uint64_t span_sequence = 0;
  // The font selected by the last effective Tf and its width table (null
  // for no font and for composite fonts). Saved and restored with the
  // graphics state, so a Q or the end of a form brings back the handle that
  // was in force, not whatever the restored resource name means now.
  FontHandle current_font;
  std::shared_ptr<const ByteWidthTable> current_font_widths;
  std::unordered_map<std::string, FontHandle> fonts;  // resource name to font
  // One width table per font object, with a handle that keeps it alive.
  std::unordered_map<const PdfFont*, std::pair<FontHandle, std::shared_ptr<const ByteWidthTable>>> width_tables;
  // TJ numbers seen (at most kMaxTjAdjustments) and their running sums.
  std::vector<float> tj_adjustments;
  double tj_sum = 0, tj_sum_squares = 0;
  std::uint64_t tj_count = 0;
  struct SavedFont {
    FontHandle font;
    std::shared_ptr<const ByteWidthTable> widths;
  };
  std::vector<SavedFont> saved_fonts;  // one per held saved graphics state
  std::unordered_set<FormPlacementKey, FormPlacementKeyHash> seen_forms;
  std::uint32_t form_depth = 0;
  std::uint32_t forms_processed = 0;
  // Damage kinds already recorded for this run (note_damage_once), so a
  // page of many unread forms costs one entry and one lock.
  std::uint32_t noted_damage = 0;
  bool tm_continuation = true;
  bool reversed_chars_seen = false;  // never cleared
  // The size of a run cut where the text rise changed: the next run, when
  // of that size, is text on another baseline and starts a word.
  std::optional<float> rise_cut_size;
  bool in_hidden_content = false;
  bool in_placed_pdf = false;
  bool keep_placed_pdf_text = false;
  bool fill_is_excluded_ink = false;
  bool span_mode = true;
  bool word_split = false;
  // Held bytes charged for the strings shown so far, against the ceiling
  // read from the document at the first charge (0 until then). Once full,
  // every later string is refused at its charge and the run's content
  // readers stop at the next operation.
  std::uint64_t page_text_bytes = 0;
  std::uint64_t page_text_ceiling = 0;
  bool page_text_full = false;
  // The held bytes above, charged to the document's meter a chunk ahead
  // (kMeterTextChunkBytes), so that most strings touch no shared counter.
  MeterCharge page_text_charge;

  GraphicsState& top() { return graphics_stack.current(); }
  // Whether text shown now is dropped.
  bool text_suppressed() const {
    return in_hidden_content || fill_is_excluded_ink || (in_placed_pdf && !keep_placed_pdf_text);
  }
};

// Records `d` in the document's damage list with the page being read (when
// the run reads a page), once per run for each `key` below 32.
void note_damage_once(TextExtractionState& state, std::uint32_t key, Damage d);
inline constexpr std::uint32_t kNotedFormCount = 0;
inline constexpr std::uint32_t kNotedFormDepth = 1;
inline constexpr std::uint32_t kNotedOperationCap = 2;
inline constexpr std::uint32_t kNotedUnmappedText = 3;
inline constexpr std::uint32_t kNotedPageTextCeiling = 4;
inline constexpr std::uint32_t kNotedShownStringCut = 5;
inline constexpr std::uint32_t kNotedParseErrors = 6;
inline constexpr std::uint32_t kNotedDocumentMemoryCeiling = 7;

// The held-bytes ceiling of each page's text for `doc`'s runs started
// afterwards (kDefaultPageTextBytes until set). Safe from any thread.
void set_page_text_ceiling(PdfDocument& doc, std::uint64_t bytes);
std::uint64_t page_text_ceiling(PdfDocument& doc);
// The ceiling for a document granted `reserved` bytes of memory: its share
// kPageTextReservationDivisor, at least kMinPageTextBytes.
std::uint64_t page_text_ceiling_for(std::uint64_t reserved);
// Charges `shown` string bytes at kHeldBytesPerShownByte each. False when
// they do not fit under the ceiling: the run is then full (nothing more is
// shown, the string included) and the page's damage names the limit
// "max_page_text_bytes". A run without a document uses the default ceiling.
// The held bytes are charged to the document's meter too; past its ceiling
// the run is full the same way and the damage names "document_memory_ceiling".
bool charge_shown_text(TextExtractionState& state, std::uint64_t shown);
// Whether `shown` bytes would fit now; charges nothing.
bool shown_text_fits(TextExtractionState& state, std::uint64_t shown);
// The most string bytes that would fit now, under the page's ceiling and the
// document meter's; charges nothing.
std::uint64_t shown_text_room(TextExtractionState& state);
// Text shown without a font: damage of the page when the document lost
// objects or fonts (the font is gone with them); a Tf naming no font of the
// resources in a sound file reads as before.
void note_unmapped_text(TextExtractionState& state);

// Starts the pending run from the top graphics state unless one is pending.
void begin_text_object(TextExtractionState& state);
// Turns the pending run into a span (none for empty text), consuming a
// sequence number; suppressed text is discarded after that. The result
// carries no error of its own.
PdfStatus flush_tj_span_buffer(TextExtractionState& state);
// The same for a run built by a TJ array: no trace, and the run's Tc, Tw
// and Tz are kept in the span.
void emit_tj_span_buffer(TextExtractionState& state, TjSpanBuffer buffer);

// Applies one of the twelve colour operators (rg RG g G k K cs CS sc SC scn
// SCN) to the top graphics state; false, with nothing changed, for any other
// operator. Colours are converted roughly to RGB; colour-space resources are
// never evaluated.
bool apply_text_color_operator(TextExtractionState& state, const Operator& op);

// Adds the XObject names of the resources in force to `state.xobject_refs`,
// replacing names already there. A /Resources or /XObject reference that
// fails to load is returned as the error.
PdfStatus load_xobject_table(TextExtractionState& state);

// The reference behind an XObject name of the resources in force: absent for
// a direct value or an unknown name. A /Resources or /XObject reference that
// fails to load is returned as the error.
PdfResult<std::optional<ObjectRef>> lookup_xobject_ref(TextExtractionState& state, std::string_view name);

// The font the state's font map holds under `name`; null for no name or
// an unknown one.
FontHandle font_named(const TextExtractionState& state, const std::optional<std::string>& name);

// Whether the colour space named `name` in the resources is a Separation or
// DeviceN space painting one of `excluded_inks`. Never fails (false).
bool is_excluded_ink(const TextExtractionState& state, std::string_view name);

// The marked-content operators' effect on the state. The caller flushes the
// pending span before each.
void begin_marked_content(TextExtractionState& state, std::string_view tag);
void begin_marked_content_props(TextExtractionState& state, std::string_view tag, const PdfObject& properties);
void end_marked_content(TextExtractionState& state);

}  // namespace vostrel::pdf
