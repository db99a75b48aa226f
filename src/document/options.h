#pragma once
// The two option records that decide a document's outputs, their canonical
// descriptions, and the fingerprints derived from them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vostrel {

// The four purposes, in their fixed order.
enum class TargetKind { kAgent, kEmbedding, kSearch, kText };
inline constexpr std::array<TargetKind, 4> kAllTargets = {TargetKind::kAgent, TargetKind::kEmbedding,
                                                          TargetKind::kSearch, TargetKind::kText};
std::string_view target_name(TargetKind kind);

struct OcrOptions {
  bool ocr = false;
  // A directory path as bytes; it need not be valid UTF-8 (see extract_options_json).
  std::optional<std::string> ocr_models;
  uint64_t ocr_max_assets = 0;
  uint64_t ocr_concurrency = 1;
  bool ocr_empty_units = false;
  std::optional<std::vector<uint64_t>> ocr_unit_indices;
  bool ocr_include_notes = true;
  bool ocr_pdf_render = false;

  friend bool operator==(const OcrOptions&, const OcrOptions&) = default;
};

struct Limits {
  uint64_t max_input_bytes = 64ull << 20;
  uint64_t max_expanded_bytes = 256ull << 20;
  uint64_t max_blocks = 100000;
  uint64_t max_assets = 2000;
  // All asset bytes of one document together.
  uint64_t max_asset_bytes = 64ull << 20;
  uint64_t max_image_pixels = 50000000;
  uint64_t max_output_bytes = 256ull << 20;

  friend bool operator==(const Limits&, const Limits&) = default;
};

struct ExtractOptions {
  OcrOptions ocr;
  Limits limits;

  friend bool operator==(const ExtractOptions&, const ExtractOptions&) = default;
};

struct TargetOptions {
  std::array<bool, 4> selected = {true, true, true, true};  // in kAllTargets order
  uint64_t max_tokens = 512;
  uint64_t overlap_tokens = 64;
  uint64_t max_chars = 1500;
  uint64_t overlap_chars = 0;

  bool is_selected(TargetKind k) const { return selected[static_cast<size_t>(k)]; }
  void select(TargetKind k, bool on) { selected[static_cast<size_t>(k)] = on; }

  friend bool operator==(const TargetOptions&, const TargetOptions&) = default;
};

// The compact JSON description of all fifteen fields. Fails with
// "path contains invalid UTF-8 characters" when `ocr_models` is not UTF-8.
Result<std::string> extract_options_json(const ExtractOptions& options);
std::string target_options_json(const TargetOptions& options);

// BLAKE3 hex of the description followed by `extra` (the OCR engine's identity).
Result<std::string> options_hash(const ExtractOptions& options, std::string_view extra = {});
// BLAKE3 hex of `prefix`, one NUL and the target options description.
std::string target_options_hash(std::string_view prefix, const TargetOptions& options);

}  // namespace vostrel
