#pragma once
// Recognising the text of one image with the prepared runtime.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "document/document.h"
#include "document/options.h"
#include "ocr/backend.h"
#include "ocr/runtime.h"

namespace vostrel::ocr {

// Limits of one recognition.
inline constexpr std::uint64_t kOcrHardPixelCap = 1431655765;  // 3-byte RGB still fits in 32 bits
inline constexpr std::int64_t kOcrMaxPosition = 8190;          // of a context of 8192
inline constexpr std::uint32_t kOcrMaxGeneratedTokens = 4096;
inline constexpr std::int64_t kOcrTimeLimitSeconds = 119;  // stop once more have passed

using OcrClock = std::function<std::chrono::steady_clock::time_point()>;

// Whole milliseconds of `d`, 0 when negative.
std::uint64_t whole_ms(std::chrono::steady_clock::duration d);

// The size an image of `width` × `height` is scaled to: long side 1280,
// neither side below 1.
std::pair<std::uint32_t, std::uint32_t> ocr_target_size(std::uint32_t width, std::uint32_t height);

// The image decoded, flattened on white, scaled to its target size and made
// RGB; none under the same conditions that give ocr_image_decode_failed.
std::optional<RgbImage> prepare_ocr_image(std::string_view bytes, const ExtractOptions& options);

// Never fails: every problem is a `failed` result with its outcome code.
// `position` counts the images the same stage handled before this one.
OcrResult ocr_image(const OcrRuntime& runtime, std::string_view bytes, std::uint64_t position,
                    const ExtractOptions& options, const OcrClock& clock = {});

}  // namespace vostrel::ocr
