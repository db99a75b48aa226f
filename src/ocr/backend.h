#pragma once
// The model runtime behind recognition, as an interface: the product's
// adapter (built only with the runtime option) and the tests' scripted fake
// implement it. Every object here is made and used by OCR code only, inside
// a quiet-logging region (quiet_log.h).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vostrel::ocr {

// An RGB raster, three bytes a pixel, rows top to bottom.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The model's own form of one image; made outside any session lock.
class OcrBitmap {
 public:
  virtual ~OcrBitmap() = default;
};

// The tokenised prompt with its image.
class OcrPromptChunks {
 public:
  virtual ~OcrPromptChunks() = default;
  virtual std::uint64_t token_count() const = 0;
  virtual std::int64_t position_count() const = 0;
};

// One decoder context with its greedy sampler and one-token batch, made for
// one image and dropped after it.
class OcrDecoder {
 public:
  virtual ~OcrDecoder() = default;
  // The greedy choice from the logits of the last evaluated token.
  virtual std::int32_t sample() = 0;
  virtual bool is_end_of_generation(std::int32_t token) = 0;
  // The token's bytes (at most 4096), or none when the conversion fails.
  virtual std::optional<std::string> token_piece(std::int32_t token) = 0;
  // Evaluates `token` at `position`; false on any failure.
  virtual bool decode(std::int32_t token, std::int64_t position) = 0;
};

// The loaded text model; shared read-only by every decoder made from it.
class OcrTextModel {
 public:
  virtual ~OcrTextModel() = default;
  // The metadata value of `key`, or an error when it cannot be read.
  virtual Result<std::string> metadata(std::string_view key) = 0;
  // The raw bytes of the built-in chat template, or none when absent.
  virtual std::optional<std::string> chat_template() = 0;
  // A context of 8192 positions, logical batch 512, `threads` for both
  // generation and batches, no flash attention, no KV offload. Null on failure.
  virtual std::unique_ptr<OcrDecoder> new_decoder(std::int32_t threads) = 0;
};

// One vision-projector context; used only under its session's lock.
class OcrProjector {
 public:
  virtual ~OcrProjector() = default;
  virtual bool supports_vision() = 0;
  // The prompt tokenised with special tokens added and parsed, `bitmap` at
  // the media marker. Null on failure.
  virtual std::unique_ptr<OcrPromptChunks> tokenize(std::string_view prompt, OcrBitmap& bitmap) = 0;
  // Evaluates the chunks from position 0 in batches of 512, logits for the
  // last token only; the next position, or none on failure.
  virtual std::optional<std::int64_t> evaluate(OcrDecoder& decoder, OcrPromptChunks& chunks) = 0;
};

class OcrModelBackend {
 public:
  virtual ~OcrModelBackend() = default;

  // The runtime's process-wide initialisation; a failure text or none. Called
  // at most once per backend object, through init_model_backend.
  virtual std::optional<std::string> initialize() = 0;
  // Null when the file does not load as a text model.
  virtual std::unique_ptr<OcrTextModel> load_text_model(const std::string& path) = 0;
  // Null when the file does not load as a projector for `model`.
  virtual std::unique_ptr<OcrProjector> load_projector(const std::string& path, OcrTextModel& model,
                                                       std::int32_t threads) = 0;
  // Null when the runtime refuses the raster.
  virtual std::unique_ptr<OcrBitmap> make_bitmap(const RgbImage& image) = 0;

 private:
  friend const std::optional<std::string>& init_model_backend(OcrModelBackend& backend);
  std::once_flag init_once_;
  std::optional<std::string> init_failure_;
};

// Fills the backend's once-only cell on first use (concurrent first users
// wait for the one initialiser); every later call only reads it. The
// failure text, or none on success.
const std::optional<std::string>& init_model_backend(OcrModelBackend& backend);

// The runtime built into this program, or null when it was built without one.
OcrModelBackend* builtin_model_backend();

}  // namespace vostrel::ocr
