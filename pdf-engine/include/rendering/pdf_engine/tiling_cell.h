// Pure helpers of the tiling-pattern painter: the pattern dictionary's number
// arrays, the cell's mean colour and the tile index ranges over an area.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pdf_engine/object.h"
#include "pdf_engine/operator.h"

namespace vostrel::pdf {

// The side of a rendered cell, in device pixels, beyond which the average
// colour stands in: a larger cell costs more than the tiles save.
inline constexpr std::uint32_t kMaxPatternCellSide = 4096;
inline constexpr std::uint64_t kMaxPatternTiles = 1'000'000;
// Repeats closer than half a pixel cannot show the cell's detail.
inline constexpr float kMinPatternDeviceStep = 0.5f;
// Patterns filled from inside their own cells (directly or through others)
// would recurse without end; past this depth the plain paint is used.
inline constexpr int kMaxPatternNesting = 8;
// Tile pixels drawn on one page, summed over every tiled fill; past it the
// remaining fills use the average colour, so a page of many dense patterns
// ends in seconds. 2^30 is four full 2^28-pixel pages of tiles.
inline constexpr std::uint64_t kPatternTilePixelBudget = std::uint64_t{1} << 30;

inline constexpr Matrix kDefaultPatternMatrix{1, 0, 0, 1, 0, 0};

// The first `n` entries of the array under `key` (no reference followed),
// each an Integer or a Real narrowed to float. Nothing when the key is
// missing, the value is not an array, it has fewer than `n` entries, or one
// of the first `n` is not a number.
std::optional<std::vector<float>> read_number_array(const PdfDictionary& dictionary, std::string_view key,
                                                    std::size_t n);

// The straight mean of one colour channel of a premultiplied cell: the
// truncated mean channel × 255 / the mean alpha, limited to 0..255 and
// truncated. 0 when the mean alpha is 0 or `pixel_count` is 0.
std::uint8_t unpremultiply_mean_channel(std::uint8_t mean_alpha, std::uint64_t pixel_count,
                                        std::uint64_t channel_sum);

// Tile indices i (or j) that cover [lo, hi] along one axis for a cell of
// `cell_size` pixels whose tile 0 starts at `origin` and repeats every
// `step` pixels: floor(min(a0, a1)) .. ceil(max(a0, a1)) with
// a0 = (lo - cell_size - origin) / step and a1 = (hi - origin) / step, each
// bound saturated to 32 bits (NaN gives 0).
struct TileIndexRange {
  std::int32_t first = 0;
  std::int32_t last = 0;
  // last - first + 1, or 0 when last < first.
  std::uint64_t count() const;
};
TileIndexRange tile_index_range(float lo, float hi, float cell_size, float origin, float step);

// The device box of the pattern cell `bbox` (x0, y0, x1, y1) under
// `transform`: min x, min y, max x, max y of the four mapped corners,
// ignoring NaN results; NaN only where every corner gave NaN.
std::array<float, 4> cell_device_box(const std::array<float, 4>& bbox, const Matrix& transform);

}  // namespace vostrel::pdf
