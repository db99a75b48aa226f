#pragma once
// Image discovery: the images a page draws, found by walking its content
// (and the Form XObjects it draws) with a transformation-matrix stack, each
// described by a PageImage record. No pixels are decoded here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/image_types.h"
#include "pdf_engine/object.h"
#include "pdf_engine/operator.h"
#include "pdf_engine/page.h"
#include "pdf_engine/rect.h"

namespace vostrel::pdf {

// "DeviceRGB", ... "Pattern"; ICCBased as "ICCBased(N)".
std::string color_space_text(const ImageColorSpace& cs);

enum class ImageFilterKind : std::uint8_t {
  kDct = 0, kJpx, kFlate, kLzw, kCcitt, kJbig2, kAsciiHex, kAscii85, kRunLength, kCrypt, kOther
};
struct ImageFilter {
  ImageFilterKind kind = ImageFilterKind::kOther;
  std::string other;  // the name of an kOther filter
  friend bool operator==(const ImageFilter&, const ImageFilter&) = default;
};
// The full name ("DCTDecode") or, for kOther, the name as written.
std::string filter_text(const ImageFilter& f);

struct InlineImageSource {
  PdfObject stream;  // the expanded dictionary (/Subtype /Image) and the data
  SharedBytes data;
};
struct XObjectImageSource {
  ObjectRef ref;
};
using ImageSource = std::variant<InlineImageSource, XObjectImageSource>;

struct PageImage {
  ImageColorSpace color_space;
  std::optional<ImageColorSpace> base_color_space;
  std::vector<ImageFilter> filters;
  ImageSource source;
  // Not owned; the document must outlive the record.
  PdfDocument* document = nullptr;
  PdfDictionary color_space_resources;
  std::uint64_t data_length = 0;
  std::uint64_t index = 0;
  Rect bbox;
  Matrix ctm;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float rotation = 0;
  bool is_inline = false;
  std::uint8_t bits_per_component = 8;
};

// Form expansions one page walk performs at most: Forms that draw each other
// several times fan out exponentially within the nesting limit, so the walk
// stops expanding Forms (with one warning) once this many were walked.
inline constexpr std::uint64_t kMaxFormExpansionsPerPage = 10000;
// Forms nested inside one another at most.
inline constexpr std::size_t kMaxImageFormStack = 100;

// State shared by one page walk and all its nested Forms.
struct PageWalkState {
  std::uint64_t counter = 0;
  std::vector<ObjectRef> form_stack;
  std::uint64_t form_expansions = 0;
  bool budget_warned = false;
  // The page walked, for the damage entry of a stop at the budget.
  std::optional<std::uint64_t> page_index;
};

// Every image page `page_index` (0-based) draws, in discovery order. Fails for
// an encryption set-up error, an encrypted document without a key, a page
// that does not load or is no dictionary, its content, and a failed load of
// its /Resources or /XObject; failures inside one Do are dropped.
PdfResult<std::vector<PageImage>> walk_page_images(PdfDocument& doc, std::uint64_t page_index);
// The same for a page at hand; its content comes from the content cache.
PdfResult<std::vector<PageImage>> walk_page_images(PdfDocument& doc, const Page& page);

// One Do operand: the named image, or the images of the named Form (walked
// with its own resources, or `resources` when it has none). Returns the load
// errors of the XObject, a Form's /Resources or its /XObject.
PdfResult<std::vector<PageImage>> collect_page_images(PdfDocument& doc, std::string_view name,
                                                      const PdfDictionary& xobjects, const PdfObject* resources,
                                                      const Matrix& ctm, PageWalkState& walk);

// An inline image; nothing when /Width or /Height is not a positive Integer.
std::optional<PageImage> read_image_info(PdfDocument& doc, const PdfDictionary& inline_dict, std::string data,
                                         const Matrix& ctm, std::uint64_t index,
                                         const PdfDictionary& color_spaces);
// An image XObject; nothing when /Width or /Height is unusable.
std::optional<PageImage> read_xobject_image_info(PdfDocument& doc, ObjectRef ref, const PdfDictionary& dict,
                                                 const Matrix& ctm, std::uint64_t index,
                                                 const PdfDictionary& color_spaces);

// Inline abbreviations expanded (keys, colour-space and filter names).
PdfDictionary expand_inline_image_keys(PdfDictionary dict);
std::vector<ImageFilter> read_image_filters(const PdfDictionary& dict);
// Full names and inline abbreviations, exact and case-sensitive.
ImageFilter parse_image_filter_name(std::string_view name);

struct ResolvedColorSpace {
  ImageColorSpace kind;
  std::optional<ImageColorSpace> base;
};
// Never fails: unclassifiable spaces become DeviceRGB (or Indexed without base).
ResolvedColorSpace resolve_image_color_space(const PdfObject& color_space, const PdfDictionary& color_spaces,
                                             PdfDocument& doc);
// ImageError "Unsupported color space: {}" and the like for what it cannot
// classify.
PdfResult<ImageColorSpace> classify_color_space(const PdfObject& color_space);
std::uint64_t icc_component_count(const PdfArray& elements);
std::optional<Matrix> parse_form_matrix(const PdfObject& value);

// The unit square through `ctm`, NaN corners ignored in favour of the others.
Rect image_bbox(const Matrix& ctm);
// Degrees in [0, 360) of the CTM's x axis, single precision.
float image_rotation(const Matrix& ctm);

}  // namespace vostrel::pdf
