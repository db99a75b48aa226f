#pragma once
// Decoders of the image formats that the filter chain hands through
// undecoded: CCITT fax, JBIG2 and JPEG 2000. They take the stream's bytes
// after its filters (and, for JBIG2, the globals' bytes): nothing here loads
// objects. Every buffer they build is checked against kMaxImageBytes before
// it is reserved.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_engine/error.h"
#include "pdf_engine/image_types.h"
#include "pdf_engine/object.h"

namespace vostrel::pdf {

// ---- CCITT fax ----

// The parameters of one CCITTFaxDecode image. k < 0 is Group 4, k = 0
// one-dimensional Group 3, k > 0 mixed Group 3.
struct CcittParams {
  std::optional<std::uint32_t> rows;
  std::int64_t k = 0;
  std::uint32_t columns = 0;
  bool black_is_1 = false;
  bool end_of_line = false;
  bool encoded_byte_align = false;
  bool end_of_block = true;
  friend bool operator==(const CcittParams&, const CcittParams&) = default;
};

// /DecodeParms (a dictionary or nothing) with `default_columns` for
// /Columns. A key counts only when its value is a direct object of the
// expected kind. Never fails.
CcittParams read_ccitt_params(const PdfDictionary* params, std::uint32_t default_columns);

// A packed bilevel image: rows of ceil(columns / 8) bytes, most significant
// bit first, 1 bits dark.
struct CcittImage {
  std::string packed;
  // Rows that came from the data; the rest of `packed` is white padding.
  std::uint64_t rows_decoded = 0;
  // Rows were lost: the stream was cut or damaged and the image is padded
  // white, or it had no /Rows and stopped at the size cap.
  bool damaged = false;
  // Every decoder failed: `packed` is a white stand-in, not a blank scan.
  bool substituted = false;
};

// The engine's own decoder, then the library decoder (twice: as given and
// without leading zero bytes), then a white stand-in. Fails only for zero
// columns, for a size above kMaxImageBytes, and when the stand-in cannot be
// allocated; every other problem gives an image, flagged as above.
PdfResult<CcittImage> decode_ccitt(std::string_view data, const CcittParams& params);

// The engine's own row decoder: the packed rows, or a decline (DecodeError)
// when it cannot decode the stream at all. `substituted` is never set.
// `end_of_line` (/EndOfLine) only moves Group 3 alignment after the EOLs,
// where aligned data puts its fill bits.
PdfResult<CcittImage> decode_ccitt_in_house(std::string_view data, std::uint32_t columns,
                                            std::optional<std::uint32_t> rows, std::int64_t k,
                                            bool encoded_byte_align, bool end_of_line = false);

// width x height gray bytes (1 bit -> 0, 0 bit -> 255, past the data 255);
// empty, with a warning, above kMaxImageBytes.
std::string expand_ccitt_to_grayscale(std::string_view packed, std::uint32_t width, std::uint32_t height);

// True for a /Decode array of two numbers whose first is greater: [1 0].
bool decode_array_is_inverted(const PdfObject* decode);

// ---- JBIG2 ----

// A decoded JBIG2 page: data is Raw/Gray, width x height bytes, 0 black and
// 255 white. The size is the page's own, which may differ from the image
// dictionary's.
struct Jbig2Image {
  ImageData data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The data ended inside a segment, which the decoder drops: the page may
  // lack what that segment drew.
  bool truncated = false;
};

// The dictionary-size guard: an ImageError when width x height exceeds
// kMaxImageBytes. Callers run it before decoding the stream.
PdfResult<void> check_jbig2_size(std::uint32_t width, std::uint32_t height);

// `globals` is the decoded /JBIG2Globals stream, empty when there is none.
// `width` and `height` are the dictionary's; the page's own size wins.
// ImageError "JBIG2 decode error: {}" for segment and page-setup failures
// (a page above kMaxImageBytes included), "JBIG2 pixel decode error: {}" for
// region failures.
PdfResult<Jbig2Image> decode_jbig2(std::string_view data, std::string_view globals, std::uint32_t width,
                                   std::uint32_t height);

// The /JBIG2Globals reference of the parameters that belong to JBIG2Decode:
// /DecodeParms itself when it is a dictionary or stream, else the element of
// a /DecodeParms array at the index of JBIG2Decode in `filters` (matched in
// any letter case). Callers pass /Filter's names and /DecodeParms already
// resolved. Nothing when absent or not a reference.
std::optional<ObjectRef> jbig2_globals_ref(const std::vector<std::string>& filters, const PdfObject* decode_parms);

// ---- JPEG 2000 ----

struct JpxImage {
  // Raw: interleaved 8-bit colour samples, or one palette index per pixel
  // (format Gray) when `palette` is set or the dictionary is Indexed. The
  // samples are 8-bit whatever the dictionary's /BitsPerComponent says.
  ImageData data;
  // The JP2 file's own palette, when the indices in `data` refer to it.
  std::optional<IndexedPalette> palette;
  // One byte per pixel when the image carries an alpha channel.
  std::optional<std::string> alpha;
  // The codestream's size, which wins over the dictionary's.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Indices past the dictionary's palette, read as its last entry.
  std::uint64_t clamped_indices = 0;
};

// What decode_jpx needs of the image dictionary.
struct JpxDictionary {
  ImageColorSpace color_space;
  // No /ColorSpace (and not an image mask).
  bool color_space_absent = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The dictionary's palette when its colour space is Indexed.
  const IndexedPalette* indexed_palette = nullptr;
};

// `data` is the stream after its filters. Every failure is an
// UnsupportedFilter "JPXDecode: ..." error; an image whose header announces
// more than kMaxImageBytes of samples is refused before it is decoded.
PdfResult<JpxImage> decode_jpx(std::string_view data, const JpxDictionary& dict);

// The content of the first box of `type` in a JP2 box sequence, clipped to
// `data`; nothing when there is none.
std::optional<std::string_view> find_jp2_box(std::string_view data, std::string_view type);

// Warns and records the 7.4.9 note when the dictionary size differs from the
// decoded one.
void note_jpx_size_mismatch(std::uint32_t dict_width, std::uint32_t dict_height, std::uint32_t width,
                            std::uint32_t height);

}  // namespace vostrel::pdf
