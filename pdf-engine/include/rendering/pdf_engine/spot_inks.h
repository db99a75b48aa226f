#pragma once
// The spot inks a Separation or DeviceN colour names, and the CMYK of a
// DeviceN colour's process colorants.

#include <array>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/graphics_state.h"
#include "pdf_engine/object.h"

namespace vostrel::pdf {

// The text of every Name entry, in order.
std::vector<std::string> colorant_names(const PdfArray& entries);
// Position of the first Name equal to `name`, counting every entry.
std::optional<std::size_t> colorant_index(const PdfArray& entries, std::string_view name);
// The /Process /Components names of a DeviceN array when all are among its
// names; otherwise empty.
std::set<std::string> device_n_process_names(const PdfArray& space, const PdfArray& names,
                                             PdfDocument& doc);
// Each name but "None", "All" and the excluded, tint 1, in order.
std::vector<SpotInkValue> collect_spot_inks(const std::vector<std::string>& names,
                                            const std::set<std::string>& excluded);
// The CMYK of a DeviceN colour's process components; none when the space
// has no usable /Process (with a warning for a component it does not name).
std::optional<std::array<float, 4>> device_n_process_cmyk(const PdfObject& space,
                                                          std::span<const float> components,
                                                          PdfDocument& doc);
// The colorant list of a colour in `space` (resolved) with `components`:
// empty unless it is a Separation or DeviceN space.
std::vector<SpotInkValue> colour_spot_inks(const PdfObject& space,
                                           std::span<const float> components, PdfDocument& doc);

}  // namespace vostrel::pdf
