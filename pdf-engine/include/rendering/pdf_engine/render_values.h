#pragma once
// Readers of the values the renderer takes from resource dictionaries:
// ExtGState parameters, optional-content group names, blend-mode names.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/graphics_state.h"
#include "pdf_engine/object.h"

namespace vostrel::pdf {

// The entry `key` of `dict`, one level of reference loaded; none when
// absent or when loading fails.
std::optional<PdfObject> lookup_named_resource(const PdfDictionary& dict, PdfDocument& doc, std::string_view key);

// The sixteen standard blend-mode names, exact and case-sensitive
// ("Compatible" is not one).
bool is_supported_blend_mode(std::string_view name);

enum class SoftMaskChange : std::uint8_t { kUnchanged, kClear, kSet };

struct ExtGStateSettings {
  std::optional<std::string> blend_mode;
  SoftMaskChange soft_mask_change = SoftMaskChange::kUnchanged;
  std::optional<SoftMask> soft_mask;  // when the change is kSet
  std::optional<float> fill_alpha;
  std::optional<float> stroke_alpha;
  std::optional<bool> overprint_mode;
  std::optional<bool> stroke_overprint;
  std::optional<bool> fill_overprint;
};

// The record of one ExtGState entry; the error of loading a referenced
// entry. Not a dictionary or stream: everything absent.
PdfResult<ExtGStateSettings> parse_ext_gstate(const PdfObject& entry, PdfDocument& doc);
// Applies a record to the state, as `gs` does.
void apply_ext_gstate(const ExtGStateSettings& settings, GraphicsState& state);
// Whether an ExtGState resource dictionary uses transparency or overprint.
bool ext_gstates_need_transparency(PdfDocument& doc, const PdfDictionary& ext_gstates);

// The /Name texts of an array of optional-content group dictionaries.
std::unordered_set<std::string> collect_group_names(const PdfObject* array, PdfDocument& doc);
// Integers and reals as f32; anything else 0.
std::vector<float> numbers_to_f32(const std::vector<PdfObject>& values);

}  // namespace vostrel::pdf
