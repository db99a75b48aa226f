#pragma once
// The graphics state every content interpreter keeps, and its q/Q stack.
// Text extraction changes the text, colour and line fields; the renderer's
// fields (alpha, blend, overprint, soft mask, spot inks) travel unchanged
// through save and restore.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "pdf_engine/limits.h"
#include "pdf_engine/object.h"
#include "pdf_engine/operator.h"

namespace vostrel::pdf {

// An ExtGState /SMask.
struct SoftMask {
  std::optional<std::vector<float>> backdrop;  // /BC
  std::optional<PdfObject> transfer;           // /TR
  ObjectRef group;                             // /G
  std::uint8_t kind = 0;                       // code of /S
  // The device matrix when `gs` set the mask: the group is drawn in that
  // space, not in the one of the paint it masks. None: the page's.
  std::optional<Matrix> placed;
  friend bool operator==(const SoftMask&, const SoftMask&) = default;
};

// One colourant of a Separation or DeviceN colour.
struct SpotInkValue {
  std::string ink;
  float tint = 0;
  friend bool operator==(const SpotInkValue&, const SpotInkValue&) = default;
};

// The raw operands of a colour operator. Up to kInline values are held in
// place, so that saving a state allocates nothing for them; longer lists
// (DeviceN has up to 32 colourants) move to the heap.
class ColorComponents {
 public:
  static constexpr std::size_t kInline = 8;
  ColorComponents() = default;
  ColorComponents(std::initializer_list<float> values) { assign(values.begin(), values.size()); }
  void assign(const float* values, std::size_t n) {
    if (n <= kInline) {
      spill_.clear();
      std::copy_n(values, n, inline_.begin());
    } else {
      spill_.assign(values, values + n);
    }
    size_ = n;
  }
  void push_back(float v) {
    if (size_ < kInline) {
      inline_[size_] = v;
    } else {
      if (size_ == kInline) spill_.assign(inline_.begin(), inline_.end());
      spill_.push_back(v);
    }
    ++size_;
  }
  void clear() {
    spill_.clear();
    size_ = 0;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const float* data() const { return size_ <= kInline ? inline_.data() : spill_.data(); }
  const float* begin() const { return data(); }
  const float* end() const { return data() + size_; }
  float operator[](std::size_t i) const { return data()[i]; }
  friend bool operator==(const ColorComponents& a, const ColorComponents& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<float, kInline> inline_{};
  std::vector<float> spill_;  // all values once there are more than kInline
  std::size_t size_ = 0;
};

struct DashPattern {
  std::vector<float> array;
  float phase = 0;
  friend bool operator==(const DashPattern&, const DashPattern&) = default;
};

// Default-constructed, it is the state at the start of a content stream.
// Copies are deep.
struct GraphicsState {
  Matrix ctm;
  Matrix text_matrix;
  Matrix text_line_matrix;
  std::optional<std::string> font_name;
  float char_spacing = 0;
  float word_spacing = 0;
  float horizontal_scaling = 100;  // percent
  float leading = 0;
  float font_size = 12;
  float text_rise = 0;
  std::uint8_t render_mode = 0;
  bool vertical = false;
  std::string fill_color_space = "DeviceGray";
  std::string stroke_color_space = "DeviceGray";
  ColorComponents fill_components;
  ColorComponents stroke_components;
  std::array<float, 3> fill_rgb{0, 0, 0};
  std::array<float, 3> stroke_rgb{0, 0, 0};
  std::optional<std::array<float, 4>> fill_cmyk;
  std::optional<std::array<float, 4>> stroke_cmyk;
  float line_width = 1;
  std::uint8_t line_cap = 0;
  std::uint8_t line_join = 0;
  float miter_limit = 10;
  DashPattern dash_pattern;
  std::string rendering_intent = "RelativeColorimetric";
  float flatness = 1;
  std::string blend_mode = "Normal";
  float fill_alpha = 1;
  float stroke_alpha = 1;
  bool fill_overprint = false;
  bool stroke_overprint = false;
  bool overprint_mode = false;  // /OPM 1
  std::optional<SoftMask> soft_mask;
  std::vector<SpotInkValue> fill_spot_inks;
  std::vector<SpotInkValue> stroke_spot_inks;
  std::optional<std::string> fill_pattern;
  friend bool operator==(const GraphicsState&, const GraphicsState&) = default;
};

// Never empty: it starts with one default state, and a restore never removes
// the last. At most kMaxGraphicsStateDepth states are held; a save beyond
// that is only counted, and its restore only uncounts it, so changes made at
// such depths stay until a restore of a held level (no real file nests that
// deep; the cap keeps hostile nesting from costing a copy per q).
class GraphicsStateStack {
 public:
  GraphicsStateStack() : states_(1) {}
  const GraphicsState& current() const { return states_.back(); }
  GraphicsState& current() { return states_.back(); }
  // States held, the current one included (at most kMaxGraphicsStateDepth).
  std::size_t held() const { return states_.size(); }
  // Saves beyond the cap not yet restored.
  std::uint64_t uncopied_saves() const { return uncopied_; }

  friend void save_graphics_state(GraphicsStateStack& stack);
  friend void restore_graphics_state(GraphicsStateStack& stack);

 private:
  std::vector<GraphicsState> states_;
  std::uint64_t uncopied_ = 0;
};

// q: pushes a copy of the current state (or counts it beyond the cap).
void save_graphics_state(GraphicsStateStack& stack);
// Q: drops the current state unless it is the only one; unbalanced Qs are
// ignored.
void restore_graphics_state(GraphicsStateStack& stack);

}  // namespace vostrel::pdf
