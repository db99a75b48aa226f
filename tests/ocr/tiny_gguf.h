#pragma once
// Tiny model files for the tests of the real model runtime, made at test
// time: a text model of the OCR model's architecture (two layers, a
// vocabulary of byte tokens and a few control tokens) and a vision projector
// of the matching projector type, with fixed pseudo-random weights. Each is
// a few hundred kilobytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/prepare.h"

namespace vostrel::ocr::testing {

// A GGUF file: header, key/value metadata, then the tensors at aligned
// offsets. Values are written little-endian, as the format wants.
class GgufWriter {
 public:
  enum class Type : std::uint32_t { kF32 = 0, kQ8_0 = 8 };

  void add_string(std::string_view key, std::string_view value);
  void add_u32(std::string_view key, std::uint32_t value);
  void add_f32(std::string_view key, float value);
  void add_bool(std::string_view key, bool value);
  void add_i32_array(std::string_view key, const std::vector<std::int32_t>& values);
  void add_f32_array(std::string_view key, const std::vector<float>& values);
  void add_string_array(std::string_view key, const std::vector<std::string>& values);
  // `dims` innermost first; Q8_0 needs the innermost dimension to be a
  // multiple of 32.
  void add_tensor(std::string_view name, const std::vector<std::uint64_t>& dims, Type type,
                  const std::vector<float>& values);

  std::string bytes() const;

 private:
  struct Tensor {
    std::string name;
    std::vector<std::uint64_t> dims;
    Type type;
    std::string data;
  };
  std::string kv_;
  std::uint64_t kv_count_ = 0;
  std::vector<Tensor> tensors_;
};

// The text model; `architecture` other than "paddleocr" gives a model of
// that (same-shaped) architecture. Its output never chooses a control token
// and only printable ASCII bytes otherwise, so it never ends by itself.
std::string tiny_text_model(std::string_view architecture = "paddleocr");
// The vision projector; its image is scaled to at most 112 × 112 pixels.
std::string tiny_projector();

// SHA-256 of `bytes`, lower-case hexadecimal.
std::string sha256_hex(std::string_view bytes);

// The table for these two files (the product's file names, their sizes and
// digests).
ModelTable table_for(std::string_view text_model, std::string_view projector);

}  // namespace vostrel::ocr::testing
