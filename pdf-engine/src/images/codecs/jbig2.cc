// JBIG2 images: the size guards, the globals lookup and the page decode.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "pdf_engine/image_codecs.h"
#include "pdf_engine/log.h"

// Last: the header defines `inline` away when it is not a macro, which in
// C++ it never is.
#include <jbig2.h>
#undef inline

namespace vostrel::pdf {

// Turns a JBIG2 stream from a PDF into one gray byte per pixel while keeping memory under a fixed
// ceiling. decode_jbig2 first checks the dictionary's size, then walks the segment headers for the
// page's real size, and only then hands the data to jbig2dec. The library allocates through a
// counting allocator and reports problems into an Errors record, which is consulted after each
// decoding step. Shared global segments, if given, must be decoded into their own context before
// the page context is created. The finished bitmap is cropped where stripes say so and expanded
// from bits to bytes.
PdfResult<void> check_jbig2_size(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t total = std::uint64_t{width} * height;
  if (total > kMaxImageBytes)
    return PdfError::image_error("JBIG2 image would decode to " + std::to_string(total) +
                                 " pixel bytes, exceeds guard limit of " + std::to_string(kMaxImageBytes) +
                                 " bytes (width=" + std::to_string(width) + ", height=" + std::to_string(height) +
                                 ")");
  return {};
}

namespace {
bool is_jbig2_filter(std::string_view name) {
  // A null canonical name means no match. The string_view comparison is by content, not by
  // pointer.
  const char* canonical = canonical_filter_name(name);
  return canonical != nullptr && std::string_view(canonical) == "JBIG2Decode";
}
}  // namespace

// Decode parameters come either as one dictionary or as an array parallel to the filters. In the
// array form the JBIG2 filter's position picks the element: for a Flate filter followed by
// JBIG2Decode, element 1 is read.
std::optional<ObjectRef> jbig2_globals_ref(const std::vector<std::string>& filters, const PdfObject* decode_parms) {
  if (decode_parms == nullptr) return std::nullopt;
  const PdfDictionary* params = decode_parms->dict_view();
  if (params == nullptr) {
    const PdfArray* list = decode_parms->as_array();
    if (list == nullptr) return std::nullopt;
    std::size_t index = 0;
    while (index < filters.size() && !is_jbig2_filter(filters[index])) ++index;
    if (index == filters.size()) return std::nullopt;
    const PdfObject* element = list->get(index);
    if (element == nullptr) return std::nullopt;
    params = element->dict_view();
    if (params == nullptr) return std::nullopt;
  }
  const PdfObject* globals = params->get("JBIG2Globals");
  // Only an indirect reference counts; a globals entry of another kind is treated as if there were
  // none.
  if (globals == nullptr || globals->as_reference() == nullptr) return std::nullopt;
  return *globals->as_reference();
}

namespace {

// jbig2dec's memory, held to a ceiling: a forged page or symbol size fails
// an allocation instead of exhausting the process.
struct CappedAllocator {
  Jbig2Allocator base;  // first, so jbig2dec's pointer converts back
  // Counts the requested bytes only, without the headers. It must stay at or below `limit`, since
  // the checks subtract it from `limit` in unsigned arithmetic.
  std::size_t used = 0;
  std::size_t limit = 0;
};
// Each block is prefixed by its size, kept in a max-aligned header.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* capped_alloc(Jbig2Allocator* a, std::size_t size) {
  auto* c = reinterpret_cast<CappedAllocator*>(a);
  // Comparing with what is left, rather than adding `size` to `used`, cannot overflow however
  // large the request.
  if (size > c->limit - c->used) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  c->used += size;
  // The caller gets the address behind the header. As the header is one maximal alignment long,
  // the returned address is as aligned as malloc's.
  return block + kHeader;
}
void capped_free(Jbig2Allocator* a, void* p) {
  if (p == nullptr) return;
  auto* c = reinterpret_cast<CappedAllocator*>(a);
  unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
  std::size_t size;
  // The stored size gives back exactly what was charged, as the library does not pass a size when
  // it frees.
  std::memcpy(&size, block, sizeof size);
  c->used -= size;
  std::free(block);
}
// Resizes in place of a free and a new allocation, charging only the difference: growing from 100
// to 160 bytes needs 60 left. On failure neither the old block nor the count changes, so the
// caller still owns a valid block.
void* capped_realloc(Jbig2Allocator* a, void* p, std::size_t size) {
  if (p == nullptr) return capped_alloc(a, size);
  auto* c = reinterpret_cast<CappedAllocator*>(a);
  unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
  std::size_t old;
  std::memcpy(&old, block, sizeof old);
  if (size > old && size - old > c->limit - c->used) return nullptr;
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  c->used = c->used - old + size;
  return grown + kHeader;
}

// The first fatal message, and whether it came before the page existed.
struct Errors {
  std::string text;
  // The decoder gives up on some data with a warning only.
  std::string last_warning;
  bool setup = false;
  // Splits setup errors from pixel errors: with the page information in segment 1, a fatal error
  // in segment 1 is setup and one in segment 4 is region decoding. While unknown, each fatal error
  // counts as setup.
  std::uint32_t page_segment = JBIG2_UNKNOWN_SEGMENT_NUMBER;
};

void on_error(void* data, const char* msg, Jbig2Severity severity, std::uint32_t segment) {
  auto* e = static_cast<Errors*>(data);
  if (severity == JBIG2_SEVERITY_WARNING && msg != nullptr) {
    NURVI_PDF_LOG(LogLevel::kDebug, target::kJbig2, std::string("JBIG2 decoder: ") + msg);
    e->last_warning = msg;
  }
  // Only the first fatal message is kept; later ones must not replace it or change `setup`.
  if (severity != JBIG2_SEVERITY_FATAL || !e->text.empty()) return;
  e->text = msg != nullptr ? msg : "unknown error";
  // Segment parsing and the page information come first; a failure in a
  // later segment is one of region decoding.
  e->setup = segment == JBIG2_UNKNOWN_SEGMENT_NUMBER || e->page_segment == JBIG2_UNKNOWN_SEGMENT_NUMBER ||
             segment <= e->page_segment;
}

// Reads a big-endian value; the caller must have checked that four bytes exist at `at`. The casts
// to unsigned char keep bytes from 0x80 up from being sign-extended.
std::uint32_t be32(std::string_view d, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(d[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(d[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(d[at + 2])} << 8) | static_cast<unsigned char>(d[at + 3]);
}

// What the segment headers say about the page, read before decoding so a
// forged size is refused before the decoder allocates it.
struct PageFacts {
  bool found = false;
  std::uint32_t segment = JBIG2_UNKNOWN_SEGMENT_NUMBER;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Largest end-of-stripe row + 1, and whether every segment was walked.
  std::uint64_t stripe_rows = 0;
  // Stays false when the walk stops early, so that a missing end-of-stripe segment is not
  // concluded from a partial view.
  bool complete_walk = false;
  // The data ends inside a segment header or its data.
  bool truncated = false;
};

// Hops from header to header using each segment's data length, without decoding any segment data
// beyond the page size and stripe ends.
PageFacts scan_segments(std::string_view d) {
  constexpr unsigned kPageInformation = 48;
  constexpr unsigned kEndOfStripe = 50;
  PageFacts facts;
  std::size_t at = 0;
  for (;;) {
    if (at == d.size()) {
      facts.complete_walk = true;
      return facts;
    }
    // Six bytes cover the segment number, the flags and the first byte of the referred-to count.
    if (d.size() - at < 6) {
      facts.truncated = true;
      return facts;
    }
    const std::uint32_t number = be32(d, at);
    const unsigned flags = static_cast<unsigned char>(d[at + 4]);
    const unsigned type = flags & 0x3f;
    std::size_t pos = at + 5;
    // The top three bits hold a short count; the value 7 announces the long form, a 29-bit count
    // in four bytes.
    std::uint64_t referred = static_cast<unsigned char>(d[pos]) >> 5;
    if (referred == 7) {
      if (d.size() - pos < 4) {
        facts.truncated = true;
        return facts;
      }
      referred = be32(d, pos) & 0x1fffffff;
      // The long form is followed by one retention bit per referred segment plus one, rounded up
      // to bytes: a count of 9 gives 10 bits, so 2 bytes, and `pos` moves by 6.
      pos += 4 + static_cast<std::size_t>((referred + 8) / 8);
    } else {
      pos += 1;
    }
    // The width of each reference depends on this segment's own number, not on the numbers
    // referred to.
    const std::uint64_t ref_size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
    // References, page association (4 bytes if flag 0x40 is set, else 1) and data length. Segment
    // 3 with two references and a short association has 2 + 1 + 4 = 7 bytes.
    const std::uint64_t tail = referred * ref_size + ((flags & 0x40) != 0 ? 4 : 1) + 4;
    // The long form may have moved `pos` past the end, so that is tested first; otherwise the
    // subtraction would wrap.
    if (pos > d.size() || d.size() - pos < tail) {
      facts.truncated = true;
      return facts;
    }
    pos += static_cast<std::size_t>(tail);
    const std::uint32_t length = be32(d, pos - 4);
    if (length == 0xffffffff) return facts;  // an immediate region of unknown size ends the walk
    // The first page information segment wins. Its size is read even if the rest of the segment is
    // cut off.
    if (type == kPageInformation && !facts.found && length >= 8 && d.size() - pos >= 8) {
      facts.found = true;
      facts.segment = number;
      facts.width = be32(d, pos);
      facts.height = be32(d, pos + 4);
    }
    // The segment stores the index of its last row, so 63 means 64 rows. The addition is done in
    // 64 bits to keep 0xffffffff from wrapping to 0.
    if (type == kEndOfStripe && length >= 4 && d.size() - pos >= 4)
      facts.stripe_rows = std::max<std::uint64_t>(facts.stripe_rows, std::uint64_t{be32(d, pos)} + 1);
    if (d.size() - pos < length) {
      facts.truncated = true;
      return facts;
    }
    at = pos + length;
  }
}

PdfError decode_error(const std::string& text) { return PdfError::image_error("JBIG2 decode error: " + text); }

std::string guard_text(std::uint64_t width, std::uint64_t height) {
  return "page of " + std::to_string(width) + "x" + std::to_string(height) + " pixels exceeds the guard limit of " +
         std::to_string(kMaxImageBytes) + " bytes";
}

struct ContextFree {
  void operator()(Jbig2Ctx* c) const { jbig2_ctx_free(c); }
};
struct GlobalFree {
  void operator()(Jbig2GlobalCtx* g) const { jbig2_global_ctx_free(g); }
};

}  // namespace

// The dictionary's width and height serve only for the guard and the buffer's reserve; the size
// returned is that of the decoded page.
PdfResult<Jbig2Image> decode_jbig2(std::string_view data, std::string_view globals, std::uint32_t width,
                                   std::uint32_t height) {
  if (auto guard = check_jbig2_size(width, height); !guard) return std::move(guard).error();
  const PageFacts page = scan_segments(data);
  if (page.found) {
    // A height of 0xffffffff means unknown, so the rows seen in end-of-stripe segments stand in
    // for it.
    const std::uint64_t rows = page.height == 0xffffffff ? page.stripe_rows : page.height;
    if (std::uint64_t{page.width} * rows > kMaxImageBytes) return decode_error(guard_text(page.width, rows));
    if (page.height == 0xffffffff && page.complete_walk && page.stripe_rows == 0)
      return decode_error("striped page of unknown height has no end-of-stripe segment");
  }

  // The allocator and `errors` are used through pointers by the contexts below, so they are
  // declared first and destroyed last.
  CappedAllocator allocator;
  allocator.base = {capped_alloc, capped_free, capped_realloc};
  allocator.limit = static_cast<std::size_t>(kMaxImageBytes);
  Errors errors;
  errors.page_segment = page.segment;

  std::unique_ptr<Jbig2GlobalCtx, GlobalFree> global;
  if (!globals.empty()) {
    Errors global_errors;
    global_errors.setup = true;
    Jbig2Ctx* g = jbig2_ctx_new(&allocator.base, JBIG2_OPTIONS_EMBEDDED, nullptr, on_error, &global_errors);
    if (g == nullptr) return decode_error("cannot create the decoder");
    const int rc = jbig2_data_in(g, reinterpret_cast<const unsigned char*>(globals.data()), globals.size());
    // Conversion comes before the error check so that `global` owns the context and frees it on
    // the early return too.
    global.reset(jbig2_make_global_ctx(g));
    if (rc < 0 || !global_errors.text.empty())
      return decode_error(global_errors.text.empty() ? "global segments unreadable" : global_errors.text);
  }
  std::unique_ptr<Jbig2Ctx, ContextFree> ctx(
      jbig2_ctx_new(&allocator.base, JBIG2_OPTIONS_EMBEDDED, global.get(), on_error, &errors));
  if (!ctx) return decode_error("cannot create the decoder");
  const int rc = jbig2_data_in(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  auto failure = [&] {
    const std::string text = !errors.text.empty()         ? errors.text
                             : !errors.last_warning.empty() ? errors.last_warning
                                                            : "segment data unreadable";
    if (errors.setup) return decode_error(text);
    return PdfError::image_error("JBIG2 pixel decode error: " + text);
  };
  // The return code is tested as well because decoding can stop with no fatal message; `failure`
  // then falls back to the last warning.
  if (rc < 0 || !errors.text.empty()) return failure();
  // The decoder waits for a segment's whole data, so a cut one is dropped
  // without an error of its own.
  if (page.truncated)
    NURVI_PDF_LOG(LogLevel::kWarn, target::kJbig2,
                  "JBIG2 data ends inside a segment (" + std::to_string(data.size()) +
                      " bytes); the page may be incomplete");
  // Streams often lack the end-of-page segment.
  jbig2_complete_page(ctx.get());
  // Completing the page can itself report a fatal error, so the record is read again.
  if (!errors.text.empty()) return failure();
  ::Jbig2Image* bitmap = jbig2_page_out(ctx.get());
  if (bitmap == nullptr) return decode_error("no page information segment");
  // Hands the page back on each return below. Being declared after `ctx`, it runs before the
  // context is freed.
  struct Release {
    Jbig2Ctx* ctx;
    ::Jbig2Image* image;
    ~Release() { jbig2_release_page(ctx, image); }
  } release{ctx.get(), bitmap};
  // A striped page of unknown height ends at its last end-of-stripe row;
  // the decoder's bitmap may be a whole stripe taller.
  std::uint32_t rows = bitmap->height;
  // Stripe rows can only shorten the page: with a bitmap of 128 rows and a last stripe ending at
  // row 99, 100 rows are kept.
  if (page.found && page.height == 0xffffffff && page.stripe_rows > 0 && page.stripe_rows < rows)
    rows = static_cast<std::uint32_t>(page.stripe_rows);
  if (bitmap->width == 0 || rows == 0) return decode_error("page has no pixels");
  const std::uint64_t total = std::uint64_t{bitmap->width} * rows;
  // Repeated on the real bitmap, as the header scan may have found no page information.
  if (total > kMaxImageBytes) return decode_error(guard_text(bitmap->width, rows));

  // One byte per pixel: a set bit (black) is 0, a clear one 255.
  static const auto kExpand = [] {
    std::array<std::array<char, 8>, 256> t{};
    // Each byte value maps to its eight pixels, leftmost from the top bit: 0xA0 becomes 0, 255, 0,
    // then five times 255.
    for (unsigned v = 0; v < 256; ++v)
      for (unsigned b = 0; b < 8; ++b) t[v][b] = ((v >> (7 - b)) & 1u) ? '\0' : '\xff';
    return t;
  }();
  Jbig2Image out;
  out.width = bitmap->width;
  out.height = rows;
  out.truncated = page.truncated;
  std::string gray;
  try {
    gray.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(total, std::uint64_t{width} * height)));
    gray.resize(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    return decode_error("cannot allocate " + std::to_string(total) + " pixel bytes");
  }
  // A width of 19 gives 2 full bytes and 3 remaining pixels, so just 3 entries of the third byte's
  // expansion are copied and the row's padding bits are dropped.
  const std::uint32_t full = bitmap->width / 8;
  const std::uint32_t rest = bitmap->width % 8;
  for (std::uint32_t y = 0; y < rows; ++y) {
    // Source rows are `stride` bytes apart, while output rows follow each other with no padding.
    const std::uint8_t* src = bitmap->data + std::size_t{y} * bitmap->stride;
    char* dst = gray.data() + std::size_t{y} * bitmap->width;
    for (std::uint32_t x = 0; x < full; ++x, dst += 8) std::memcpy(dst, kExpand[src[x]].data(), 8);
    if (rest != 0) std::memcpy(dst, kExpand[src[full]].data(), rest);
  }
  out.data = RawImageData{std::move(gray), PixelFormat::kGray};
  return out;
}

}  // namespace vostrel::pdf
