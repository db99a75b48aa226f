#pragma once
// One page as the layers above take it: made once per page from the page
// tree (its dictionary with the inherited entries applied, its boxes and its
// rotation), with its decoded content behind the document's content cache.
// Text, paths, images and tables all read a page through this value, so a
// page is looked up and its content decoded once however many of them ask.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/object.h"
#include "pdf_engine/rect.h"

namespace vostrel::pdf {

// Pages whose decoded content stays cached, the least recently used going
// first.
inline constexpr std::uint64_t kPageContentCachePages = 64;

// Media box, crop box and raw /Rotate for rendering and OCR; never fails on
// a missing or short box (US Letter defaults).
struct PageGeometry {
  Rect media_box;                // x0, y0, x1 - x0, y1 - y0, not normalised
  std::optional<Rect> crop_box;  // absent when /CropBox is missing or not an array
  std::int32_t rotate = 0;       // as read, not reduced
};

// A box entry (/MediaBox, /CropBox) as the page gives it: the array's
// length and its first four items, references resolved (Null past its end).
struct PageBoxEntry {
  std::size_t size = 0;
  std::array<PdfObject, 4> items;
};

struct Page {
  std::uint64_t index = 0;
  // Absent for a page that only the scan of the file found.
  std::optional<ObjectRef> ref;
  // The page dictionary, with /Resources, /MediaBox, /CropBox and /Rotate
  // inherited from its ancestors where it has none of its own.
  PdfObject object;
  PageGeometry geometry;
  // /Rotate reduced to 0, 90, 180 or 270 (reduce_rotation).
  std::uint32_t rotation = 0;
  // The entries the boxes are read from (page_box); absent when missing or
  // no array.
  std::optional<PageBoxEntry> media_box_entry;
  std::optional<PageBoxEntry> crop_box_entry;
  // /Rotate, resolved; Null when missing.
  PdfObject rotate_entry;

  const PdfDictionary& dict() const { return *object.dict_view(); }
};

enum class PageBoxName : std::uint8_t { kMediaBox, kCropBox };

enum class BoxItems : std::uint8_t {
  // As far as the array reaches; an item missing or no number takes US
  // Letter's (0 0 612 792). Values as 32-bit floats.
  kLetterForMissing,
  // At least four items; one that is no number reads as 0. 32-bit floats.
  kZeroForNonNumbers,
  // Exactly four items, each a finite number.
  kFiniteNumbers,
};

// What a caller asks of a box: how its items are read, whether corners are
// swapped so x0 <= x1 and y0 <= y1, and whether a box of no area (equal x
// or equal y corners) counts as none.
struct BoxReading {
  BoxItems items = BoxItems::kLetterForMissing;
  bool normalise = false;
  bool need_area = false;
};

struct BoxCorners {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const BoxCorners&, const BoxCorners&) = default;
};

// The page's box under `reading`; none when the entry is missing, is no
// array or does not meet the reading.
std::optional<BoxCorners> page_box(const Page& page, PageBoxName name, const BoxReading& reading);

// The page at 0-based `index`, made on the first call and shared after; the
// errors of get_page.
PdfResult<std::shared_ptr<const Page>> load_page(PdfDocument& doc, std::uint64_t index);

// The page's decoded content through the document's content cache (parts of
// a /Contents array each followed by LF). A page without /Contents gives
// empty bytes and is not cached; a bad part of an array is left out with a
// warning and a recorded issue. Sets up encryption first.
PdfResult<std::shared_ptr<const std::string>> page_content(PdfDocument& doc, const Page& page);

// The page's content when the cache holds it, without decoding; null on a
// miss.
std::shared_ptr<const std::string> cached_page_content(PdfDocument& doc, std::uint64_t index);
// Hands content taken from the cache earlier back to it as the most recent
// page, for a reader that knows the page's turn has come.
void keep_page_content(PdfDocument& doc, std::uint64_t index, std::shared_ptr<const std::string> content);

// The page's decoded content, uncached. A /Contents stream (or a reference
// to one) is its decoded bytes, and its loading or decoding error is
// returned. Each part of an array is followed by LF; a part that fails is
// left out with a warning and a kPageContentLost damage entry for
// `page_index`. No
// /Contents (or Null) gives no bytes.
PdfResult<std::string> decode_page_content(PdfDocument& doc, const PdfObject& page,
                                           std::optional<std::uint64_t> page_index);

// A raw /Rotate reduced: remainder of 360 made non-negative, 0 unless a
// multiple of 90.
std::uint32_t reduce_rotation(std::int64_t rotate);

// What the document has done for its pages so far: walks of the page tree
// and decodes of a page's /Contents (decode_page_content of a page that has
// one).
struct PageWorkCounts {
  std::uint64_t tree_walks = 0;
  std::uint64_t content_decodes = 0;
};
PageWorkCounts page_work_counts(const PdfDocument& doc);

}  // namespace vostrel::pdf
