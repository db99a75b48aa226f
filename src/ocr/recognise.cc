/*
 * Runs recognition on one image and reports text, token counts and time, or a failure code. The
 * bytes are decoded, flattened onto white and scaled, then handed to a session's projector; the
 * model stage evaluates prompt and image and generates token by token, writing into one outcome as
 * it goes. A stage that stops at a limit therefore still delivers its partial text, while an
 * unusable session discards it. The text is tidied only after the stage: cut to valid UTF-8, then
 * freed of NULs, then trimmed.
 */
#include "ocr/recognise.h"

#include <algorithm>
#include <limits>
#include <string>

#include "ocr/image_decode.h"
#include "ocr/prepare.h"
#include "ocr/quiet_log.h"
#include "pdf_engine/resample.h"
#include "util/utf8.h"

namespace vostrel::ocr {

namespace {

OcrResult failed(std::string code) {
  OcrResult r;
  r.status = OcrStatus::kFailed;
  r.error = std::move(code);
  return r;
}

// The longest prefix of `bytes` that is valid UTF-8.
size_t valid_prefix(std::string_view bytes) {
  size_t good = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the length and is_valid() judges the rest. Text cut after two bytes of a
    // three-byte character ends before that character.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > bytes.size() || !utf8::is_valid(bytes.substr(i, n))) break;
    i += n;
    good = i;
  }
  return good;
}

bool is_unicode_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one code point of valid UTF-8 at `i`, returning its length.
size_t decode_at(std::string_view s, size_t i, char32_t& c) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return c = b, 1;
  size_t n = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
  // For E3 80 80 the length is 3, the mask 0x7F >> 3 is 0x0F, and the bits build up to U+3000. The
  // loop reads n bytes without looking at the size, so the input must be valid UTF-8.
  c = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return n;
}

// Unicode white space off both ends of valid UTF-8.
std::string trim_unicode(const std::string& s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t c = 0;
    const size_t n = decode_at(s, begin, c);
    if (!is_unicode_space(c)) break;
    begin += n;
  }
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    char32_t c = 0;
    const size_t n = decode_at(s, i, c);
    i += n;
    if (!is_unicode_space(c)) end = i;
  }
  return s.substr(begin, end - begin);
}

// What the model stage leaves behind.
struct StageOutcome {
  std::optional<std::string> code;
  std::string text;
  std::optional<uint32_t> input_tokens;
  std::optional<uint32_t> output_tokens;
};

void run_model_stage(const ocr::OcrEngine& engine, OcrProjector& projector, OcrBitmap& bitmap,
                     uint64_t max_output_bytes, const OcrClock& now, StageOutcome& out) {
  // The time limit counts from here, so any wait before the session runs this stage is left out of
  // it.
  const auto t1 = now();
  if (init_model_backend(engine.backend())) return void(out.code = "ocr_processing_failed");
  std::unique_ptr<OcrDecoder> decoder = engine.text_model().new_decoder(engine.threads());
  if (!decoder) return void(out.code = "ocr_processing_failed");
  std::unique_ptr<OcrPromptChunks> chunks = projector.tokenize(engine.prompt(), bitmap);
  if (!chunks) return void(out.code = "ocr_processing_failed");
  const uint64_t tokens = chunks->token_count();
  if (tokens <= std::numeric_limits<uint32_t>::max())
    out.input_tokens = static_cast<uint32_t>(tokens);
  // Counts from 0 once the prompt is tokenized, and stays absent for earlier failures.
  out.output_tokens = 0;
  if (chunks->position_count() > kOcrMaxPosition)
    return void(out.code = "ocr_context_limit_exceeded");
  std::optional<int64_t> position = projector.evaluate(*decoder, *chunks);
  if (!position) return void(out.code = "ocr_processing_failed");
  int64_t p = *position;
  for (uint32_t steps = 0;; ++steps) {
    // Tested before sampling, so the end token has to be among the first kOcrMaxGeneratedTokens
    // samples.
    if (steps >= kOcrMaxGeneratedTokens) return void(out.code = "ocr_output_limit_exceeded");
    // The clock is read between tokens only, so a running model call is not interrupted. Whole
    // seconds are compared: a limit of 10 would trip at 11.
    if (std::chrono::duration_cast<std::chrono::seconds>(now() - t1).count() >
        kOcrTimeLimitSeconds) {
      return void(out.code = "ocr_timeout");
    }
    const int32_t token = decoder->sample();
    if (decoder->is_end_of_generation(token)) return;
    std::optional<std::string> piece = decoder->token_piece(token);
    *out.output_tokens += 1;
    if (!piece) return void(out.code = "ocr_processing_failed");
    if (out.text.size() + piece->size() > max_output_bytes)
      return void(out.code = "ocr_output_limit_exceeded");
    out.text += *piece;
    if (p > kOcrMaxPosition) return void(out.code = "ocr_context_limit_exceeded");
    if (!decoder->decode(token, p)) return void(out.code = "ocr_processing_failed");
    ++p;
  }
}

}  // namespace

uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A supplied clock may run backwards; the result is then 0 rather than a huge unsigned number.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::pair<uint32_t, uint32_t> ocr_target_size(uint32_t width, uint32_t height) {
  const uint64_t m = std::max(width, height);
  if (m == 0) return {0, 0};
  const auto side = [m](uint32_t v) {
    // 2560 × 1920 becomes 1280 × 960, and 640 × 480 is enlarged to the same. The floor of 1
    // matters for a thin image: 5000 × 2 would otherwise get a height of 0.
    return static_cast<uint32_t>(std::max<uint64_t>(1, v * uint64_t{kOcrLongSide} / m));
  };
  return {side(width), side(height)};
}

std::optional<RgbImage> prepare_ocr_image(std::string_view bytes, const ExtractOptions& options) {
  const Limits& limits = options.limits;
  ImageDecodeLimits decode_limits{std::min(limits.max_image_pixels, kOcrHardPixelCap),
                                  limits.max_expanded_bytes};
  std::optional<RgbaImage> image = decode_image(bytes, decode_limits);
  if (!image) return std::nullopt;
  if (image->has_alpha) {
    for (size_t i = 0; i < image->pixels.size(); i += 4) {
      const uint32_t a = image->pixels[i + 3];
      for (size_t k = 0; k < 3; ++k) {
        // Blends onto white, with 127 added for rounding: black at alpha 128 gives (0 + 127 × 255
        // + 127) / 255 = 127.
        image->pixels[i + k] =
            static_cast<uint8_t>((image->pixels[i + k] * a + (255 - a) * 255 + 127) / 255);
      }
      image->pixels[i + 3] = 255;
    }
  }
  const auto [width, height] = ocr_target_size(image->width, image->height);
  const uint64_t pixels = uint64_t{width} * height;
  // The decode limits covered the source image; a small one grows, so the target is checked as
  // well, at four bytes a pixel.
  if (pixels > limits.max_image_pixels || pixels > limits.max_expanded_bytes / 4)
    return std::nullopt;
  std::vector<uint8_t> rgba;
  // With the long side already at kOcrLongSide the target equals the source, so the pixels are
  // moved without resampling.
  if (std::max(image->width, image->height) != kOcrLongSide) {
    std::optional<std::vector<uint8_t>> scaled =
        pdf::resample_triangle(image->pixels, image->width, image->height, width, height);
    if (!scaled) return std::nullopt;
    rgba = std::move(*scaled);
  } else {
    rgba = std::move(image->pixels);
  }
  RgbImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(pixels * 3);
  for (uint64_t i = 0; i < pixels; ++i) {
    out.pixels[i * 3] = rgba[i * 4];
    out.pixels[i * 3 + 1] = rgba[i * 4 + 1];
    out.pixels[i * 3 + 2] = rgba[i * 4 + 2];
  }
  return out;
}

OcrResult ocr_image(const OcrRuntime& runtime, std::string_view bytes, uint64_t position,
                    const ExtractOptions& options, const OcrClock& clock) {
  const OcrClock now = clock ? clock : OcrClock([] { return std::chrono::steady_clock::now(); });
  const auto t0 = now();
  // Positions count from 0, so a maximum of 3 admits 0, 1 and 2; a maximum of 0 means no limit.
  if (runtime.ocr_max_assets() != 0 && position >= runtime.ocr_max_assets()) {
    return failed("ocr_asset_limit_exceeded");
  }
  QuietLogScope quiet;
  const ocr::OcrEngine& engine = runtime.engine();
  auto finish = [&](OcrResult r) {
    r.elapsed_ms = whole_ms(now() - t0);
    return r;
  };
  std::optional<RgbImage> rgb;
  try {
    rgb = prepare_ocr_image(bytes, options);
  } catch (...) {
    rgb.reset();  // a codec crash (or no memory) is this image's decoding failure
  }
  if (!rgb) return finish(failed("ocr_image_decode_failed"));
  std::unique_ptr<OcrBitmap> bitmap = engine.backend().make_bitmap(*rgb);
  if (!bitmap) return finish(failed("ocr_image_decode_failed"));

  StageOutcome stage;
  bool usable = false;
  try {
    usable = engine.next_session().with_projector([&](OcrProjector& projector) {
      run_model_stage(engine, projector, *bitmap, options.limits.max_output_bytes, now, stage);
    });
  } catch (...) {
    // The session is poisoned now; this image gets the stage's failure.
    stage = StageOutcome{};
  }
  // After an exception usable is still false, so both failures end here with the partial result
  // dropped.
  if (!usable) {
    stage = StageOutcome{};
    stage.code = "ocr_processing_failed";
  }

  const size_t good = valid_prefix(stage.text);
  if (good != stage.text.size()) {
    stage.text.resize(good);
    // An earlier code wins, since a stop at a limit can itself cut a character in half.
    if (!stage.code) stage.code = "ocr_invalid_text_encoding";
  }
  // Done before trimming, because a NUL is not a space and would shield the spaces behind it.
  stage.text.erase(std::remove(stage.text.begin(), stage.text.end(), '\0'), stage.text.end());
  OcrResult r;
  r.text = trim_unicode(stage.text);
  r.input_tokens = stage.input_tokens;
  r.output_tokens = stage.output_tokens;
  if (stage.code) {
    r.status = OcrStatus::kFailed;
    r.error = std::move(stage.code);
  } else {
    r.status = r.text.empty() ? OcrStatus::kNoText : OcrStatus::kSuccess;
  }
  return finish(std::move(r));
}

}  // namespace vostrel::ocr
