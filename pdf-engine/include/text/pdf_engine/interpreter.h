#pragma once
// The text-extraction interpreter: one content stream (a page's, a form's
// or an appearance's) run into a TextExtractionState, and the Form XObjects
// it draws.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/operator.h"
#include "pdf_engine/text_state.h"

namespace vostrel::pdf {

// Streams above this many bytes are read through the large-stream plan.
inline constexpr std::size_t kLargeContentStreamBytes = 262144;
// Forms run by text extraction nest at most this deep and run at most kMaxFormsPerStream times per
// page stream, so self-drawing and fan-out forms end.
inline constexpr std::uint32_t kMaxTextFormDepth = 10;
inline constexpr std::uint32_t kMaxFormsPerStream = 500;

// Interprets the bytes into the state. The caller flushes the last pending
// run afterwards. Unreadable bytes, the operation cap and the failure limit
// end the stream with success; errors of the operations are returned.
PdfStatus process_content_stream(TextExtractionState& state, std::string_view bytes);

// Applies one operation. A failing Do is logged and ignored.
PdfStatus handle_text_operator(TextExtractionState& state, Operator& op);

// Runs the Form XObject named `name` under its /Matrix, clipped to its
// /BBox. Leaves the graphics stack, fonts, resources and XObject table as it
// found them.
PdfStatus process_form_xobject(TextExtractionState& state, std::string_view name);

// /Matrix (identity where unreadable) and /BBox as (x0, y0, x1, y1).
Matrix read_form_matrix(const PdfDictionary& form);
std::optional<std::array<float, 4>> read_form_bbox(const PdfDictionary& form);

// The page's /MediaBox (x0, y0, x1, y1); entries that are not numbers read
// as 0. A box of no area is an error, as a missing one is: callers then use
// their default page.
PdfResult<std::array<float, 4>> page_media_box(PdfDocument& doc, std::uint64_t page_index);

// Whether a BT or Do operator token occurs.
bool has_text_or_xobject_operators(std::string_view content);

// The per-document span cache of form placements is bounded by entries and
// by bytes; least recent out first.
inline constexpr std::size_t kFormSpanCacheEntries = 1024;
inline constexpr std::uint64_t kFormSpanCacheBytes = std::uint64_t{16} << 20;

}  // namespace vostrel::pdf
