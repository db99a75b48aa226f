// For the libFuzzer build only: the engine's image table sits behind its crash
// guard, which clang 14 cannot compile with this standard library. The names
// fuzzer never names an asset from its bytes, so no signature ever matches.
#include "engine/image.h"

namespace vostrel::engine {

std::optional<ImageFormat> match_image_signature(std::string_view) { return std::nullopt; }
std::string_view image_format_name(ImageFormat) { return "bin"; }

}  // namespace vostrel::engine
