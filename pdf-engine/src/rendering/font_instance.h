#pragma once
// A font program parsed for drawing: the FreeType face over borrowed or
// shared bytes, its character map and units per em. One thread uses an
// instance; it lives for one run.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf_engine/canvas.h"
#include "pdf_engine/system_fonts.h"

namespace vostrel::pdf::rendering_detail {

class FontInstance {
 public:
  // None when the bytes do not parse as a face at `face_index`. `keep`
  // holds the bytes alive when they are shared; otherwise the caller's
  // bytes must outlive the instance.
  static std::unique_ptr<FontInstance> load(std::span<const std::uint8_t> bytes, std::uint32_t face_index,
                                            SharedFontBytes keep = nullptr);
  ~FontInstance();
  FontInstance(const FontInstance&) = delete;
  FontInstance& operator=(const FontInstance&) = delete;

  // sfnt: head unitsPerEm when head is longer than 53 bytes, else 1000.
  float units_per_em() const { return units_per_em_; }
  bool has_char_map() const { return has_char_map_; }
  bool symbol_char_map() const { return symbol_char_map_; }
  // The glyph of a character through the chosen map; none for glyph 0 or
  // without a map.
  std::optional<std::uint16_t> map_char(std::uint32_t cp) const;
  // False for Type 1 and bare CFF programs.
  bool is_sfnt() const { return is_sfnt_; }
  // Type 1: the glyph of a name, and of a code under the program's own
  // encoding; none when absent.
  std::optional<std::uint16_t> glyph_named(const std::string& name) const;
  std::optional<std::uint16_t> builtin_code_glyph(std::uint8_t code) const;
  // Appends the glyph's unscaled outline, each point mapped by
  // (s·x + tx, s·y + ty); false when the glyph has no outline. Outlines
  // are kept in font units once read, so a glyph shown again is not
  // loaded again and maps to the same points.
  bool draw(std::uint16_t glyph, float s, float tx, float ty, Path& out) const;
  // The hmtx advance in font units; none without horizontal metrics.
  std::optional<float> advance(std::uint16_t glyph) const;
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  FontInstance() = default;
  struct Face;
  // A glyph's outline as FreeType hands it over: one step per move, line,
  // conic or cubic with its points; no steps when it has no outline.
  struct Outline {
    bool drawable = false;
    std::vector<std::uint8_t> steps;
    std::vector<std::int64_t> coords;
  };
  const Outline* outline(std::uint16_t glyph) const;
  std::unique_ptr<Face> face_;
  mutable std::unordered_map<std::uint16_t, Outline> outlines_;
  mutable std::size_t outline_coords_ = 0;
  std::span<const std::uint8_t> bytes_;
  SharedFontBytes keep_;
  float units_per_em_ = 1000;
  bool has_char_map_ = false;
  bool symbol_char_map_ = false;
  bool is_sfnt_ = true;
  int builtin_char_map_ = -1;  // index of the Adobe (program encoding) map
};

}  // namespace vostrel::pdf::rendering_detail
