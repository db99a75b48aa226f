#include "ocr/prepare.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vostrel::ocr {

Result<std::shared_ptr<engine::OcrEngine>> prepare_ocr_engine(
    ExtractOptions& options, const std::function<void(std::string_view)>& warn) {
  OcrOptions& o = options.ocr;
  if (o.ocr_unit_indices) {
    std::vector<uint64_t> units = *o.ocr_unit_indices;
    std::sort(units.begin(), units.end());
    const bool zero = !units.empty() && units.front() == 0;
    if (zero || std::adjacent_find(units.begin(), units.end()) != units.end()) {
      return make_error(std::string(kBadUnitList));
    }
  }
  if (!o.ocr) return std::shared_ptr<engine::OcrEngine>();
  if (warn) warn(kNoEngineWarning);
  o.ocr = false;
  return std::shared_ptr<engine::OcrEngine>();
}

}  // namespace vostrel::ocr
