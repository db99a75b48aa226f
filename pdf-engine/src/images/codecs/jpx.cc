// JPEG 2000 images: JP2 boxes, palettes, alpha, subsampling and the decode.

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pdf_engine/image_codecs.h"
#include "pdf_engine/log.h"
#include "pdf_engine/sync.h"

namespace vostrel::pdf {

namespace {
// Decodes JPEG 2000 data, either a bare codestream or a JP2 file, into interleaved 8-bit samples
// with OpenJPEG. decode_jpx chooses between two routes: index_path delivers raw palette indices,
// color_path delivers gray, RGB or CMYK with optional alpha. Both go through open_and_decode,
// which checks the image size before the decoder sees the data and again after it has read the
// header. The palette and alpha lookups read the JP2 boxes directly, separately from the library.
// No state outlives a call: the read position and error text live on the decoding function's
// stack.
constexpr std::string_view kImagesTarget = "nurvi_native_pdf::extractors::images";

// Reads a big-endian number of up to 8 bytes. There is no bounds check, so callers must have
// compared the size first.
std::uint64_t read_be(std::string_view data, std::size_t at, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
  return v;
}
}  // namespace

// Searches the sibling boxes of one level and returns the first match's contents without its
// header. To go deeper, call it again on the result, as is done with "jp2h" and then "pclr". A box
// that claims more than the data holds is cut to what is there.
std::optional<std::string_view> find_jp2_box(std::string_view data, std::string_view type) {
  std::size_t at = 0;
  // `at` moves by a size clamped to the available bytes, so it never passes the end and this
  // subtraction cannot wrap.
  while (data.size() - at >= 8) {
    std::uint64_t length = read_be(data, at, 4);
    std::size_t header = 8;
    // Two lengths are special: 1 puts a 64-bit length after the type, making the header 16 bytes,
    // and 0 stretches the box to the end of the data.
    if (length == 1) {
      if (data.size() - at < 16) return std::nullopt;
      length = read_be(data, at + 8, 8);
      header = 16;
    } else if (length == 0) {
      length = data.size() - at;
    }
    // The length includes the header, so a value such as 4 is malformed. Refusing it also ensures
    // that each round moves forward.
    if (length < header) return std::nullopt;
    const std::size_t available = data.size() - at;
    const std::size_t size = length < available ? static_cast<std::size_t>(length) : available;
    if (data.substr(at + 4, 4) == type) return data.substr(at + header, size - header);
    at += size;
  }
  return std::nullopt;
}

// Only logs; neither size is changed, and the callers return the decoded one.
void note_jpx_size_mismatch(std::uint32_t dict_width, std::uint32_t dict_height, std::uint32_t width,
                            std::uint32_t height) {
  if (dict_width == width && dict_height == height) return;
  std::string text = "SPEC NOTE: /JPXDecode image dictionary declares " + std::to_string(dict_width) + "x" +
                     std::to_string(dict_height) + ", but its codestream's SIZ marker segment declares " +
                     std::to_string(width) + "x" + std::to_string(height) +
                     ". ISO 32000-1:2008 Section 7.4.9 treats /Width and /Height as informative for JPEG 2000, "
                     "so the codestream's size is used.";
  NURVI_PDF_LOG(LogLevel::kWarn, kImagesTarget, text);
}

namespace {

constexpr std::string_view kJpxTarget = "nurvi_native_pdf::decoders::jpx";

PdfError jpx_error(const std::string& text) { return PdfError::unsupported_filter("JPXDecode: " + text); }

// Tests for the start-of-codestream marker directly followed by the SIZ marker.
bool is_codestream(std::string_view d) { return d.size() >= 4 && d.substr(0, 4) == std::string_view("\xff\x4f\xff\x51", 4); }

// The SIZ segment's image size and component count, read before the
// decoder sees the data: it allocates by them.
struct SizFacts {
  std::uint64_t width = 0, height = 0, components = 0;
};
// Accepts both forms of input, looking inside the "jp2c" box when the data is not a bare
// codestream. An empty result means that the size could not be read here, not that the image is
// refused.
std::optional<SizFacts> read_siz(std::string_view data) {
  std::string_view cs = data;
  if (!is_codestream(cs)) {
    auto box = find_jp2_box(data, "jp2c");
    if (!box || !is_codestream(*box)) return std::nullopt;
    cs = *box;
  }
  // The component count is the last field needed and ends at byte 42, counted from the start of
  // the codestream.
  if (cs.size() < 42) return std::nullopt;
  const std::uint64_t xsiz = read_be(cs, 8, 4), ysiz = read_be(cs, 12, 4);
  const std::uint64_t xosiz = read_be(cs, 16, 4), yosiz = read_be(cs, 20, 4);
  SizFacts f;
  // The image area is the grid extent minus its offset: 1100 with an offset of 100 is 1000 wide.
  // An offset at or beyond the extent gives 0 instead of wrapping.
  f.width = xsiz > xosiz ? xsiz - xosiz : 0;
  f.height = ysiz > yosiz ? ysiz - yosiz : 0;
  f.components = read_be(cs, 40, 2);
  return f;
}

// Whole samples of every component above the image cap are refused.
std::optional<PdfError> guard(std::uint64_t width, std::uint64_t height, std::uint64_t components) {
  if (width * height * components <= kMaxImageBytes) return std::nullopt;
  return jpx_error("JPEG 2000 decode failed: image of " + std::to_string(width) + "x" + std::to_string(height) + "x" +
                   std::to_string(components) + " exceeds the guard limit");
}

// The stream's view of the caller's bytes, which it does not own. The callbacks rely on `pos`
// never exceeding the data's size.
struct Source {
  std::string_view data;
  std::uint64_t pos = 0;
};
OPJ_SIZE_T read_fn(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<Source*>(user);
  // OpenJPEG takes -1, not 0, as the end of the stream. Before that, a read may return fewer bytes
  // than asked.
  if (s->pos >= s->data.size()) return static_cast<OPJ_SIZE_T>(-1);
  const std::uint64_t take = std::min<std::uint64_t>(n, s->data.size() - s->pos);
  std::memcpy(buffer, s->data.data() + s->pos, static_cast<std::size_t>(take));
  s->pos += take;
  return static_cast<OPJ_SIZE_T>(take);
}
OPJ_OFF_T skip_fn(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<Source*>(user);
  if (n < 0) {
    const std::uint64_t back = std::min<std::uint64_t>(static_cast<std::uint64_t>(-n), s->pos);
    s->pos -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  const std::uint64_t ahead = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->data.size() - s->pos);
  s->pos += ahead;
  return static_cast<OPJ_OFF_T>(ahead);
}
OPJ_BOOL seek_fn(OPJ_OFF_T to, void* user) {
  auto* s = static_cast<Source*>(user);
  // The position just past the last byte is allowed; a read from there reports the end.
  if (to < 0 || static_cast<std::uint64_t>(to) > s->data.size()) return OPJ_FALSE;
  s->pos = static_cast<std::uint64_t>(to);
  return OPJ_TRUE;
}

// Keeps the first message, with its trailing line breaks removed because the text is put into a
// PdfError.
void on_error(const char* msg, void* user) {
  auto* first = static_cast<std::string*>(user);
  if (!first->empty() || msg == nullptr) return;
  *first = msg;
  while (!first->empty() && (first->back() == '\n' || first->back() == '\r')) first->pop_back();
}
void on_quiet(const char*, void*) {}

struct ImageFree {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
struct CodecFree {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamFree {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
using Image = std::unique_ptr<opj_image_t, ImageFree>;

// Opens and decodes on the calling thread. With `resolve_palette` false the
// decoder delivers a JP2 palette's index component as stored.
PdfResult<Image> open_and_decode(std::string_view data, bool resolve_palette) {
  // When the size cannot be read this way the decode still proceeds, and the guard after
  // opj_read_header takes over.
  if (auto siz = read_siz(data))
    if (auto refused = guard(siz->width, siz->height, siz->components)) return *refused;
  std::string error;
  // Captures `error` by reference, so it prefers whatever the library has reported by the time it
  // is called and uses `what` only if nothing came.
  auto failed = [&](const char* what) {
    return jpx_error("JPEG 2000 decode failed: " + (error.empty() ? std::string(what) : error));
  };
  // Declared before the stream, which holds a pointer to it, so that it is destroyed after it.
  Source source{data, 0};
  std::unique_ptr<opj_stream_t, StreamFree> stream(opj_stream_create(65536, OPJ_TRUE));
  if (!stream) return failed("cannot create a stream");
  // No release function is given, since `source` is a local variable.
  opj_stream_set_user_data(stream.get(), &source, nullptr);
  opj_stream_set_user_data_length(stream.get(), data.size());
  opj_stream_set_read_function(stream.get(), read_fn);
  opj_stream_set_skip_function(stream.get(), skip_fn);
  opj_stream_set_seek_function(stream.get(), seek_fn);
  // Data without the codestream markers is taken to be a JP2 file; if it is neither, reading the
  // header fails.
  std::unique_ptr<opj_codec_t, CodecFree> codec(opj_create_decompress(is_codestream(data) ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
  if (!codec) return failed("cannot create a decoder");
  opj_set_error_handler(codec.get(), on_error, &error);
  opj_set_warning_handler(codec.get(), on_quiet, nullptr);
  opj_set_info_handler(codec.get(), on_quiet, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  // Must follow the call that sets the defaults, as that overwrites the whole structure.
  if (!resolve_palette) params.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
  if (!opj_setup_decoder(codec.get(), &params)) return failed("decoder setup failed");
  // No worker pool: 0 runs the decoder on the calling thread (1 would start
  // a worker), and it overrides OPJ_NUM_THREADS from the environment.
  opj_codec_set_threads(codec.get(), 0);
  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw)) {
    // `image` takes ownership only after a successful header read, so this path frees by hand.
    opj_image_destroy(raw);
    return failed("cannot read the header");
  }
  Image image(raw);
  // Uses the decoder's own reading of the header, before opj_decode produces any samples.
  if (auto refused = guard(image->x1 - image->x0, image->y1 - image->y0, image->numcomps)) return *refused;
  if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
    return failed("cannot decode the image");
  // The callers index each component's samples without a null check, so a missing plane has to end
  // the decode here.
  for (OPJ_UINT32 i = 0; i < image->numcomps; ++i)
    if (image->comps[i].data == nullptr) return failed("a component was not decoded");
  return image;
}

std::uint64_t samples_of(const opj_image_comp_t& c) { return std::uint64_t{c.w} * c.h; }

// A sample brought to 8 bits: signed samples are shifted to unsigned, other
// depths scaled, then rounded and clamped.
std::uint8_t to_8bit(std::int64_t v, std::uint32_t prec, bool sgnd) {
  // Depths outside 1 to 31 give 0, which also keeps the shifts below in range.
  if (prec == 0 || prec > 31) return 0;
  // Moves the signed range to start at zero: for 8 bits, -128 becomes 0 and 127 becomes 255.
  if (sgnd) v += std::int64_t{1} << (prec - 1);
  if (prec != 8) {
    const std::int64_t max = (std::int64_t{1} << prec) - 1;
    // Adding half of `max` rounds to nearest. For 12 bits `max` is 4095, and 2048 becomes (522240
    // + 2047) / 4095 = 128.
    v = (v * 255 + max / 2) / max;
  }
  // Needed because a decoded sample can lie outside its declared depth, and the narrowing cast
  // would wrap it.
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

// Estimates how many colour components to expect, so that color_path can tell an extra alpha from
// a real colour. The dictionary's colour space has priority over the codestream's count, and an
// empty result means that nothing is known.
std::optional<std::uint64_t> predicted_color_components(std::string_view data, const JpxDictionary& dict) {
  if (!dict.color_space_absent) {
    switch (dict.color_space.kind) {
      case ColorSpaceKind::kDeviceRgb:
      case ColorSpaceKind::kCalRgb:
      case ColorSpaceKind::kLab: return 3;
      case ColorSpaceKind::kDeviceGray:
      case ColorSpaceKind::kIndexed:
      case ColorSpaceKind::kCalGray:
      case ColorSpaceKind::kSeparation: return 1;
      case ColorSpaceKind::kDeviceCmyk:
      case ColorSpaceKind::kDeviceN: return 4;
      case ColorSpaceKind::kIccBased:
        // A component count outside 1 to 255 is ignored, and the codestream is consulted instead.
        if (dict.color_space.icc_components >= 1 && dict.color_space.icc_components <= 255)
          return dict.color_space.icc_components;
        break;
      case ColorSpaceKind::kPattern: break;
    }
  }
  if (is_codestream(data) && data.size() >= 42) {
    const std::uint64_t csiz = read_be(data, 40, 2);
    const std::uint64_t lsiz = read_be(data, 4, 2);
    // The segment's length must agree with its component count, for example 47 for three
    // components; otherwise the count is not used.
    if (csiz >= 1 && csiz <= 255 && lsiz == 38 + 3 * csiz) return csiz;
  }
  return std::nullopt;
}

// The JP2 file's own palette, when it is well formed and suits the
// dictionary; anything odd drops it.
std::optional<IndexedPalette> read_jp2_palette(std::string_view data, const JpxDictionary& dict) {
  auto jp2h = find_jp2_box(data, "jp2h");
  if (!jp2h) return std::nullopt;
  auto pclr = find_jp2_box(*jp2h, "pclr");
  // Three bytes hold the entry count and the column count.
  if (!pclr || pclr->size() < 3) return std::nullopt;
  const std::uint64_t entries = read_be(*pclr, 0, 2);
  const std::uint64_t columns = static_cast<unsigned char>((*pclr)[2]);
  // At most 256 entries, so that each index fits in the one byte index_path stores for it.
  if (pclr->size() < 3 + columns || entries < 1 || entries > 256) return std::nullopt;
  if (columns != 1 && columns != 3 && columns != 4) return std::nullopt;
  // A column's depth byte holds the bit count minus one, so 7 is unsigned 8-bit. Requiring it
  // makes each entry exactly `columns` bytes long.
  for (std::uint64_t i = 0; i < columns; ++i)
    if (static_cast<unsigned char>((*pclr)[3 + i]) != 7) return std::nullopt;
  // The entries follow the depth bytes: 256 entries of three columns need 3 + 3 + 768 = 774 bytes.
  if (pclr->size() < 3 + columns + entries * columns) return std::nullopt;

  auto cmap = find_jp2_box(*jp2h, "cmap");
  if (!cmap || cmap->size() % 4 != 0 || cmap->size() < 4 * columns) return std::nullopt;
  for (std::uint64_t i = 0; i < cmap->size() / 4; ++i) {
    const std::uint64_t component = read_be(*cmap, 4 * i, 2);
    const unsigned type = static_cast<unsigned char>((*cmap)[4 * i + 2]);
    const unsigned column = static_cast<unsigned char>((*cmap)[4 * i + 3]);
    // The leading mappings must send component 0 through the palette columns in order. Further
    // ones must be direct, as for an alpha component stored beside the index.
    if (i < columns ? (component != 0 || type != 1 || column != i) : type != 0) return std::nullopt;
  }
  // Only an enumerated colour space (method 1) is compared with the palette; a missing box or
  // another method does not reject it.
  if (auto colr = find_jp2_box(*jp2h, "colr"); colr && !colr->empty() && (*colr)[0] == 1) {
    if (colr->size() < 7) return std::nullopt;
    const std::uint64_t enumerated = read_be(*colr, 3, 4);
    const bool fits = (enumerated == 16 && columns == 3) || (enumerated == 17 && columns == 1) ||
                      (enumerated == 12 && columns == 4);
    if (!fits) return std::nullopt;
  }
  const ColorSpaceKind kind = dict.color_space.kind;
  // If the dictionary names a colour space, it must be the device space with as many components as
  // the palette has columns. In other cases color_path runs and lets the decoder apply the
  // palette.
  const bool suits = dict.color_space_absent || (kind == ColorSpaceKind::kDeviceRgb && columns == 3) ||
                     (kind == ColorSpaceKind::kDeviceGray && columns == 1) ||
                     (kind == ColorSpaceKind::kDeviceCmyk && columns == 4);
  if (!suits) return std::nullopt;
  IndexedPalette palette;
  palette.entries.assign(pclr->substr(static_cast<std::size_t>(3 + columns), static_cast<std::size_t>(entries * columns)));
  palette.components_per_entry = columns;
  palette.base_format = columns == 1 ? PixelFormat::kGray : columns == 3 ? PixelFormat::kRgb : PixelFormat::kCmyk;
  return palette;
}

// The component that the JP2 channel definition names as alpha, mapped
// through the component mapping when there is one.
std::optional<std::uint64_t> cdef_alpha_component(std::string_view data) {
  auto jp2h = find_jp2_box(data, "jp2h");
  if (!jp2h) return std::nullopt;
  auto cdef = find_jp2_box(*jp2h, "cdef");
  if (!cdef || cdef->size() < 2) return std::nullopt;
  const std::uint64_t n = read_be(*cdef, 0, 2);
  // Each definition takes six bytes: channel, type and association, two bytes each.
  if (cdef->size() < 2 + 6 * n) return std::nullopt;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t type = read_be(*cdef, 2 + 6 * i + 2, 2);
    // Types 1 and 2 are opacity and premultiplied opacity; the first such entry is used.
    if (type != 1 && type != 2) continue;
    const std::uint64_t channel = read_be(*cdef, 2 + 6 * i, 2);
    auto cmap = find_jp2_box(*jp2h, "cmap");
    if (!cmap) return channel;
    // The channel number selects a four-byte mapping entry, whose first two bytes name the stored
    // component: channel 3 is read at byte 12.
    if (cmap->size() < 4 * (channel + 1)) return std::nullopt;
    return read_be(*cmap, 4 * channel, 2);
  }
  return std::nullopt;
}

// Returns one palette index per pixel instead of colours. `highest` is the last valid index and
// must not exceed 255.
PdfResult<JpxImage> index_path(std::string_view data, const JpxDictionary& dict, std::uint64_t highest,
                               std::optional<IndexedPalette> own_palette) {
  auto decoded = open_and_decode(data, false);
  if (!decoded) return std::move(decoded).error();
  const opj_image_t& image = **decoded;
  if (image.numcomps == 0) return jpx_error("JPEG 2000 image has no components");
  const opj_image_comp_t& index = image.comps[0];
  const std::uint32_t width = index.w, height = index.h;
  const std::uint64_t pixels = samples_of(index);

  std::optional<std::string> alpha;
  std::uint64_t alpha_components = 0;
  // An alpha of another size or number is not split off. It then still counts as a channel, and
  // the check below refuses the image.
  if (auto a = cdef_alpha_component(data); a && *a < image.numcomps && samples_of(image.comps[*a]) == pixels) {
    const opj_image_comp_t& c = image.comps[*a];
    alpha.emplace(static_cast<std::size_t>(pixels), '\0');
    for (std::uint64_t i = 0; i < pixels; ++i)
      (*alpha)[i] = static_cast<char>(std::clamp<std::int64_t>(c.data[i], 0, 255));
    alpha_components = 1;
  }
  // Palette application is off, so the components delivered are the ones
  // stored: the index and, at most, its alpha.
  const std::uint64_t channels = image.numcomps - alpha_components;
  if (channels != 1)
    return jpx_error("an /Indexed JPEG 2000 image needs one index component, found " + std::to_string(channels));

  std::string indices(static_cast<std::size_t>(pixels), '\0');
  std::uint64_t clamped = 0;
  const auto top = static_cast<std::int64_t>(highest);
  for (std::uint64_t i = 0; i < pixels; ++i) {
    const std::int64_t v = index.data[i];
    // Counts the samples about to be changed: with `highest` 15, a 20 becomes 15, a -1 becomes 0,
    // and both are counted.
    if (v < 0 || v > top) ++clamped;
    indices[i] = static_cast<char>(std::clamp<std::int64_t>(v, 0, top));
  }
  if (clamped > 0)
    NURVI_PDF_LOG(LogLevel::kWarn, kJpxTarget, "JPXDecode: clamped out-of-range palette indices to the palette",
                  {{"clamped", clamped}, {"total", pixels}, {"highest_index", highest}});
  note_jpx_size_mismatch(dict.width, dict.height, width, height);
  JpxImage out;
  out.clamped_indices = clamped;
  // The gray format only describes the layout, one byte per pixel; the bytes are indices.
  out.data = RawImageData{std::move(indices), PixelFormat::kGray};
  // Filled only when the palette came from the JP2 file; for a dictionary palette it is empty.
  out.palette = std::move(own_palette);
  out.alpha = std::move(alpha);
  out.width = width;
  out.height = height;
  return out;
}

// Produces colour samples, with any JP2 palette already applied by the decoder. Component 0 sets
// the output size, and smaller components are enlarged to it.
PdfResult<JpxImage> color_path(std::string_view data, const JpxDictionary& dict) {
  const std::optional<std::uint64_t> expected = predicted_color_components(data, dict);
  auto decoded = open_and_decode(data, true);
  if (!decoded) return std::move(decoded).error();
  const opj_image_t& image = **decoded;
  const std::uint64_t count = image.numcomps;
  if (count == 0) return jpx_error("JPEG 2000 image has no components");
  bool decoder_alpha = false;
  for (std::uint64_t i = 0; i < count; ++i) decoder_alpha = decoder_alpha || image.comps[i].alpha != 0;
  // A component marked as alpha is split off only if the total differs from the expected count.
  // With 3 expected and 4 decoded, the result is RGB plus alpha; with 4 expected, all four stay
  // colours.
  const bool has_alpha = decoder_alpha && count > 1 && (!expected || count != *expected);
  const std::uint64_t colors = count - (has_alpha ? 1 : 0);
  const std::uint32_t width = image.comps[0].w, height = image.comps[0].h;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  PixelFormat format;
  switch (colors) {
    case 1: format = PixelFormat::kGray; break;
    case 3: format = PixelFormat::kRgb; break;
    case 4: format = PixelFormat::kCmyk; break;
    // A placeholder that is never returned, since both branches below refuse such counts before
    // building a result.
    default: format = PixelFormat::kGray; break;
  }

  bool equal = true;
  for (std::uint64_t i = 0; i < count; ++i) equal = equal && samples_of(image.comps[i]) == pixels;
  if (equal) {
    // One pass: colour samples interleaved, the last component as alpha.
    note_jpx_size_mismatch(dict.width, dict.height, width, height);
    if (colors != 1 && colors != 3 && colors != 4)
      return jpx_error("unsupported JPEG 2000 component count " + std::to_string(colors));
    JpxImage out;
    std::string px(static_cast<std::size_t>(pixels * colors), '\0');
    for (std::uint64_t i = 0; i < colors; ++i) {
      const opj_image_comp_t& c = image.comps[i];
      // Pixel p's samples lie side by side: with three colours, component 1 of pixel 2 goes to
      // byte 7.
      for (std::uint64_t p = 0; p < pixels; ++p)
        px[p * colors + i] = static_cast<char>(to_8bit(c.data[p], c.prec, c.sgnd != 0));
    }
    if (has_alpha) {
      const opj_image_comp_t& c = image.comps[count - 1];
      out.alpha.emplace(static_cast<std::size_t>(pixels), '\0');
      for (std::uint64_t p = 0; p < pixels; ++p) (*out.alpha)[p] = static_cast<char>(to_8bit(c.data[p], c.prec, c.sgnd != 0));
    }
    out.data = RawImageData{std::move(px), format};
    out.width = width;
    out.height = height;
    return out;
  }
  // Subsampled: each component as one 8-bit plane at full size.
  std::vector<std::string> planes(static_cast<std::size_t>(count));
  // Half sizes are rounded up, so an image 5 pixels wide has chroma planes 3 wide.
  const std::uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (std::uint64_t i = 0; i < count; ++i) {
    const opj_image_comp_t& c = image.comps[i];
    std::string& plane = planes[static_cast<std::size_t>(i)];
    if (c.prec != 8)
      return jpx_error("subsampled component " + std::to_string(i) + " with " + std::to_string(c.prec) +
                       "-bit depth not supported");
    // A full-size plane is copied sample by sample; a half-size one is enlarged in the next
    // branch.
    if (samples_of(c) == pixels) {
      plane.resize(static_cast<std::size_t>(pixels));
      for (std::uint64_t p = 0; p < pixels; ++p) plane[p] = static_cast<char>(to_8bit(c.data[p], 8, c.sgnd != 0));
    } else if (c.w == cw && c.h == ch) {
      plane.resize(static_cast<std::size_t>(pixels));
      for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint64_t sy = std::min<std::uint64_t>(std::uint64_t{y} * ch / height, ch - 1);
        for (std::uint32_t x = 0; x < width; ++x) {
          // Picks a stored sample without interpolation: for widths 5 and 3, columns 0 to 4 read
          // samples 0, 0, 1, 1, 2. The minimum keeps the index inside the plane.
          const std::uint64_t sx = std::min<std::uint64_t>(std::uint64_t{x} * cw / width, cw - 1);
          plane[std::size_t{y} * width + x] = static_cast<char>(to_8bit(c.data[sy * cw + sx], 8, c.sgnd != 0));
        }
      }
    } else {
      return jpx_error("subsampled component " + std::to_string(i) + " (" + std::to_string(samples_of(c)) +
                       " samples) \xe2\x80\x94 only 2\xc3\x97" "2 (4:2:0) subsampling of a " + std::to_string(width) +
                       "\xc3\x97" + std::to_string(height) + " image is supported");
    }
  }
  note_jpx_size_mismatch(dict.width, dict.height, width, height);
  if (colors != 1 && colors != 3 && colors != 4)
    return jpx_error("unsupported JPEG 2000 component count " + std::to_string(colors));

  std::string pixels_out(static_cast<std::size_t>(pixels * colors), '\0');
  // Each plane now holds exactly `pixels` bytes, so one index serves them all.
  for (std::uint64_t p = 0; p < pixels; ++p)
    for (std::uint64_t i = 0; i < colors; ++i) pixels_out[p * colors + i] = planes[static_cast<std::size_t>(i)][p];
  JpxImage out;
  out.data = RawImageData{std::move(pixels_out), format};
  // The plane can be moved out because the loop above read only the first `colors` planes.
  if (has_alpha) out.alpha = std::move(planes.back());
  out.width = width;
  out.height = height;
  return out;
}

}  // namespace

// A palette from the dictionary takes precedence over the JP2 file's own, which is not even looked
// for in that case.
PdfResult<JpxImage> decode_jpx(std::string_view data, const JpxDictionary& dict) {
  if (dict.indexed_palette != nullptr) {
    const IndexedPalette& p = *dict.indexed_palette;
    // The maximum avoids a division by zero, and an incomplete last entry is dropped: 768 bytes at
    // 3 per entry give 256 entries.
    const std::uint64_t entries = p.entries.size() / std::max<std::uint64_t>(p.components_per_entry, 1);
    // An empty palette gives 0, so each index is clamped to 0. The cap of 255 keeps indices within
    // a byte.
    const std::uint64_t highest = entries == 0 ? 0 : std::min<std::uint64_t>(entries - 1, 255);
    return index_path(data, dict, highest, std::nullopt);
  }
  if (auto palette = read_jp2_palette(data, dict)) {
    // read_jp2_palette guarantees at least one entry and a nonzero column count, so neither the
    // division nor the subtraction can go wrong. The value is taken before the palette is moved
    // away.
    const std::uint64_t highest = palette->entries.size() / palette->components_per_entry - 1;
    return index_path(data, dict, highest, std::move(palette));
  }
  return color_path(data, dict);
}

}  // namespace vostrel::pdf
