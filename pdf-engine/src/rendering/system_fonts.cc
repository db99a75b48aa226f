/*
 * Catalogues the font faces found under the font folders, picks the one closest to a CSS-like
 * query and loads its bytes on demand. At first use the folders are walked in name order, a few
 * small tables are read from each font file, and each face that has a family name is appended to
 * `faces`; its index there is its face id. Queries filter those descriptions without touching the
 * disk, and the id they return goes to the loader, which reads the whole file and keeps it in a
 * process-wide cache behind a mutex. The order of `faces` decides both the ids and the winner of a
 * tie, so the walk has to stay deterministic.
 */
#include "pdf_engine/system_fonts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "pdf_engine/log.h"
#include "pdf_engine/mac_roman.h"
#include "pdf_engine/object.h"
#include "pdf_engine/sfnt.h"
#include "pdf_engine/byte_text.h"
#include "text_run_internal.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kDatabaseTarget = "nurvi_native_pdf::font_database";
constexpr std::string_view kTextTarget = "nurvi_native_pdf::rendering::text_rasterizer";

// Real collections hold a few dozen faces; a header claiming millions (a
// sparse or hostile file) would otherwise cost one warning per face.
constexpr std::uint32_t kMaxFacesPerCollection = 1024;
// The four tables a face description needs stay far below this in real
// fonts (the largest name tables are a few hundred KiB); a directory
// claiming more is not read.
constexpr std::uint32_t kMaxDescriptionTableBytes = 16u << 20;
// The leading bytes of the tables describe_face reads fields from: OS/2
// up to fsSelection's version-0 end, head up to macStyle and its
// neighbour, post up to its fixed header.
constexpr std::uint64_t kOs2BytesUsed = 78;
// These sizes pair with the minimum lengths that describe_face and post_style test (78, 54 and
// 32). Lowering one without the other would make the table look too short and its values would be
// ignored.
constexpr std::uint64_t kHeadBytesUsed = 54;
constexpr std::uint64_t kPostBytesUsed = 32;
// sfnt allows at most 65535 tables; real fonts have under 50.
constexpr std::uint32_t kTableRecordSize = 16;
// Each positioned read is a system call, and the catalogue reads every
// installed file: the first bytes of a file come in one read, and tables
// less than this apart beyond them in one more.
constexpr std::uint64_t kFontReadWindow = 4096;
constexpr std::uint64_t kFontReadGap = 4096;

// Big-endian reads with no bounds check: the caller must already know that the last byte read lies
// inside the span.
std::uint16_t be16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}
std::uint32_t be32(std::span<const std::uint8_t> d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) | (std::uint32_t{d[at + 2]} << 8) |
         std::uint32_t{d[at + 3]};
}

// Language ids to BCP 47 tags: Macintosh language codes (platform 1) and
// Windows LCIDs (platform 3). Only the English rows begin with "en".
struct LanguageRow {
  std::uint16_t id;
  const char* tag;
};
constexpr LanguageRow kMacLanguages[] = {
    {0, "en"},  {1, "fr"},  {2, "de"},  {3, "it"},     {4, "nl"},      {5, "sv"},  {6, "es"},
    {7, "da"},  {8, "pt"},  {9, "no"},  {10, "he"},    {11, "ja"},     {12, "ar"}, {13, "fi"},
    {14, "el"}, {15, "is"}, {16, "mt"}, {17, "tr"},    {18, "hr"},     {19, "zh-Hant"},
    {20, "ur"}, {21, "hi"}, {22, "th"}, {23, "ko"},    {24, "lt"},     {25, "pl"}, {26, "hu"},
    {27, "et"}, {28, "lv"}, {32, "ru"}, {33, "zh-Hans"}};
constexpr LanguageRow kWindowsLanguages[] = {
    {1025, "ar-SA"}, {1026, "bg-BG"}, {1027, "ca-ES"},  {1028, "zh-TW"},  {1029, "cs-CZ"},  {1030, "da-DK"},
    {1031, "de-DE"}, {1032, "el-GR"}, {1033, "en-US"},  {1034, "es-ES"},  {1035, "fi-FI"},  {1036, "fr-FR"},
    {1037, "he-IL"}, {1038, "hu-HU"}, {1039, "is-IS"},  {1040, "it-IT"},  {1041, "ja-JP"},  {1042, "ko-KR"},
    {1043, "nl-NL"}, {1044, "nb-NO"}, {1045, "pl-PL"},  {1046, "pt-BR"},  {1048, "ro-RO"},  {1049, "ru-RU"},
    {1050, "hr-HR"}, {1051, "sk-SK"}, {1053, "sv-SE"},  {1054, "th-TH"},  {1055, "tr-TR"},  {1057, "id-ID"},
    {1058, "uk-UA"}, {1060, "sl-SI"}, {1061, "et-EE"},  {1062, "lv-LV"},  {1063, "lt-LT"},  {1066, "vi-VN"},
    {1081, "hi-IN"}, {2052, "zh-Hans"}, {2055, "de-CH"}, {2057, "en-GB"}, {2058, "es-MX"}, {2060, "fr-BE"},
    {2070, "pt-PT"}, {3076, "zh-HK"}, {3081, "en-AU"}, {3082, "es-ES"},  {3084, "fr-CA"},  {4100, "zh-SG"},
    {4105, "en-CA"}, {5124, "zh-MO"}, {5129, "en-NZ"}, {6153, "en-IE"},  {7177, "en-ZA"},  {8201, "en-JM"},
    {9225, "en-029"}, {10249, "en-BZ"}, {11273, "en-TT"}, {12297, "en-ZW"}, {13321, "en-PH"},
    {16393, "en-IN"}, {17417, "en-MY"}, {18441, "en-SG"}};

// Platforms other than 1 and 3 leave `rows` empty, so they yield no tag, just like an id missing
// from the table.
std::optional<std::string> language_tag(std::uint16_t platform, std::uint16_t id) {
  std::span<const LanguageRow> rows;
  if (platform == 1) rows = kMacLanguages;
  else if (platform == 3) rows = kWindowsLanguages;
  for (const auto& r : rows)
    if (r.id == id) return std::string(r.tag);
  return std::nullopt;
}

// UTF-16BE: pairs combined, unpaired surrogates U+FFFD, a final odd byte
// ignored.
std::string decode_utf16be(std::span<const std::uint8_t> s) {
  std::string out;
  const std::size_t n = s.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t u = be16(s, 2 * i);
    // A high surrogate is joined with the unit after it when that is a low one. D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
      const std::uint32_t lo = be16(s, 2 * i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        // Steps over the low half; the loop's own increment steps over the high one.
        ++i;
        continue;
      }
    }
    // A lone surrogate costs one replacement character and one unit, so the unit after it is still
    // decoded for itself.
    text::append_utf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  return out;
}

bool has_font_extension(const std::filesystem::path& p) {
  const std::string name = p.filename().string();
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: a file called ".ttf" is refused.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  // The match is exact, in all lower or all upper case; a mixed form such as "Ttf" is not taken.
  for (std::string_view e : {"ttf", "ttc", "otf", "otc", "TTF", "TTC", "OTF", "OTC"})
    if (ext == e) return true;
  return false;
}

// A font file open for positioned reads. The catalogue reads a few small
// tables of every installed file once per process: plain positioned reads
// cost a system call each, where a buffered stream refills its buffer at
// every seek.
class FontFile {
 public:
  // A failed open leaves fd_ negative with the cause in errno. O_CLOEXEC keeps the descriptor out
  // of programs the process may start.
  explicit FontFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FontFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes the descriptor, so a copy would close it a second time, by then perhaps
  // another file's.
  FontFile(const FontFile&) = delete;
  FontFile& operator=(const FontFile&) = delete;
  bool is_open() const { return fd_ >= 0; }
  // The file's size; none when it cannot be learnt.
  std::optional<std::uint64_t> size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }
  // Exactly `len` bytes at `offset`; false on a short read or an error.
  bool read(std::uint64_t offset, std::uint8_t* into, std::uint64_t len) const {
    while (len > 0) {
      // pread takes its own offset and leaves the file position alone, so reads can come in any
      // order. It may return fewer bytes than asked, hence the loop.
      const ssize_t got = ::pread(fd_, into, len, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      // Zero means end of file; with bytes still wanted, that counts as failure just as an error
      // does.
      if (got <= 0) return false;
      into += got;
      offset += static_cast<std::uint64_t>(got);
      len -= static_cast<std::uint64_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

// Reads `len` bytes at `offset`; none when the file is shorter.
std::optional<std::vector<std::uint8_t>> read_at(const FontFile& in, std::uint64_t offset, std::uint64_t len,
                                                 std::uint64_t file_size) {
  // Written as a subtraction so that offset + len cannot wrap. With a 100-byte file, offset 90 and
  // len 20, 20 > 10 refuses the read. Testing before the allocation also keeps the buffer no
  // larger than the file.
  if (offset > file_size || len > file_size - offset) return std::nullopt;
  std::vector<std::uint8_t> buf(len);
  if (len != 0 && !in.read(offset, buf.data(), len)) return std::nullopt;
  return buf;
}

// The description tables of one face, read through its table directory
// alone; none when the directory cannot be read.
struct FaceTables {
  // An empty slot means the table is absent, refused or unreadable; describe_face treats these
  // alike. `os2`, `head` and `post` hold at most the leading bytes it uses, not the full table.
  std::optional<std::vector<std::uint8_t>> name, os2, head, post;
};

// The first bytes of a file, read once: they hold the header, the table
// directory and often the small tables after it, so most faces cost one or
// two reads instead of one a table.
struct FileWindow {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
  bool holds(std::uint64_t at, std::uint64_t len) const {
    // The length is tested before it is subtracted, as the difference is unsigned. For 4096 bytes
    // from offset 0, 96 bytes at 4000 fit (4000 <= 4000) and 97 do not (4000 > 3999).
    return at >= offset && len <= bytes.size() && at - offset <= bytes.size() - len;
  }
  // Needs holds(at, len) to be true; the iterators are not checked here.
  std::vector<std::uint8_t> slice(std::uint64_t at, std::uint64_t len) const {
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(at - offset);
    return std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(len));
  }
};

// The window is cut at the end of the file: at offset 4096 of a 5000-byte file it has 904 bytes.
// An offset equal to the file size gives an empty window, which holds no header.
std::optional<FileWindow> read_window(const FontFile& in, std::uint64_t offset, std::uint64_t file_size) {
  if (offset > file_size) return std::nullopt;
  auto bytes = read_at(in, offset, std::min(kFontReadWindow, file_size - offset), file_size);
  if (!bytes) return std::nullopt;
  return FileWindow{offset, std::move(*bytes)};
}

// Takes the bytes from the window when they all lie in it, and otherwise reads the whole range
// from the file, with no mixing of the two.
std::optional<std::vector<std::uint8_t>> read_through(const FontFile& in, const FileWindow& window,
                                                      std::uint64_t offset, std::uint64_t len,
                                                      std::uint64_t file_size) {
  if (window.holds(offset, len)) return window.slice(offset, len);
  return read_at(in, offset, len, file_size);
}

// Works in three steps: reads the table directory at face_offset, fills what it can from the
// window, then fetches the remaining tables in as few reads as their spacing allows. A broken
// directory fails the face, while a missing or unreadable table just leaves its slot empty.
std::optional<FaceTables> read_face_tables(const FontFile& in, const FileWindow& file_start,
                                           std::uint64_t face_offset, std::uint64_t file_size) {
  std::optional<FileWindow> own;
  // A face that starts elsewhere in a collection has its directory away from the file start, so it
  // gets a window of its own. `own` must outlive `window`, which may refer to it.
  if (file_start.offset != face_offset) {
    own = read_window(in, face_offset, file_size);
    if (!own) return std::nullopt;
  }
  const FileWindow& window = own ? *own : file_start;
  auto header = read_through(in, window, face_offset, 12, file_size);
  if (!header) return std::nullopt;
  const std::uint16_t count = be16(*header, 4);
  // A 16-bit count times 16 bytes stays below 1 MiB, and read_at refuses a directory longer than
  // the file.
  auto records = read_through(in, window, face_offset + 12, std::uint64_t{count} * kTableRecordSize, file_size);
  if (!records) return std::nullopt;
  // SfntFont::open gets the header and its records as one contiguous block, without the table
  // contents.
  header->insert(header->end(), records->begin(), records->end());
  auto opened = SfntFont::open(*header);
  if (!opened.ok()) return std::nullopt;
  FaceTables out;
  // `slot` points into `out`, so `out` must not move while entries exist. `used` is the number of
  // bytes to fetch; zero marks a slot that needs no read.
  struct Wanted {
    std::optional<std::vector<std::uint8_t>>* slot;
    std::uint64_t offset, used;
  };
  std::vector<Wanted> wanted;
  for (const SfntTableRecord& r : opened->records()) {
    std::optional<std::vector<std::uint8_t>>* slot = nullptr;
    // Of all but the name table only the head is read (a 'post' table of
    // glyph names runs to tens of KiB).
    std::uint64_t used = r.length;
    if (r.tag == sfnt_tag("name")) {
      slot = &out.name;
    } else if (r.tag == sfnt_tag("OS/2")) {
      slot = &out.os2;
      used = std::min<std::uint64_t>(used, kOs2BytesUsed);
    } else if (r.tag == sfnt_tag("head")) {
      slot = &out.head;
      used = std::min<std::uint64_t>(used, kHeadBytesUsed);
    } else if (r.tag == sfnt_tag("post")) {
      slot = &out.post;
      used = std::min<std::uint64_t>(used, kPostBytesUsed);
    }
    // The limit applies to the table's declared length, not to `used`, so an oversized table is
    // dropped even where its first bytes would do.
    if (slot == nullptr || r.length > kMaxDescriptionTableBytes) continue;
    // The first accepted record of a tag wins. A record refused for its size or range does not
    // claim the slot, so a later one with the same tag can still fill it.
    if (std::any_of(wanted.begin(), wanted.end(), [&](const Wanted& w) { return w.slot == slot; })) continue;
    // Table offsets count from the file start, in collections too. A table
    // running past the end is refused whole, as when it was read whole.
    if (r.offset > file_size || r.length > file_size - r.offset) continue;
    if (window.holds(r.offset, used)) {
      *slot = window.slice(r.offset, used);
      // Recorded with nothing to read, so that a duplicate record is still recognised while the
      // read pass below skips it.
      wanted.push_back({slot, 0, 0});
      continue;
    }
    wanted.push_back({slot, r.offset, used});
  }
  // The tables outside the window, in file order; neighbours a short gap
  // apart (name and post often are) share one read.
  std::vector<Wanted> pending;
  for (const Wanted& w : wanted)
    if (w.used != 0 && !w.slot->has_value()) pending.push_back(w);
  // The merging below looks only at the next entry, so it depends on ascending offsets.
  std::sort(pending.begin(), pending.end(), [](const Wanted& a, const Wanted& b) { return a.offset < b.offset; });
  for (std::size_t i = 0; i < pending.size();) {
    std::uint64_t end = pending[i].offset + pending[i].used;
    std::size_t j = i + 1;
    // A name table of 2000 bytes at 10000 ends at 12000; a post table at 13000 lies within 12000 +
    // 4096, so one read of 3032 bytes covers both.
    while (j < pending.size() && pending[j].offset <= end + kFontReadGap) {
      // Tables may overlap or nest, so a later start does not imply a later end.
      end = std::max(end, pending[j].offset + pending[j].used);
      ++j;
    }
    const auto span = read_at(in, pending[i].offset, end - pending[i].offset, file_size);
    for (std::size_t k = i; k < j; ++k) {
      // A failed shared read leaves the slots of its whole group empty; the other groups are still
      // tried.
      if (!span) continue;
      const FileWindow read{pending[i].offset, *span};
      *pending[k].slot = read.slice(pending[k].offset, pending[k].used);
    }
    i = j;
  }
  return out;
}

// The four bytes at offset 4 are the italic angle, a signed fixed-point number. Comparing the raw
// bits with zero is enough, as a slant either way counts.
FontStyle post_style(const std::optional<std::vector<std::uint8_t>>& post) {
  if (post && post->size() >= 32 && be32(*post, 4) != 0) return FontStyle::kItalic;
  return FontStyle::kNormal;
}

// Fills in names, weight, stretch and style, and returns an error text if the face has no family
// name, or none on success. The caller sets the path and face index.
std::optional<std::string> describe_face(const FaceTables& t, SystemFontFace& face) {
  std::vector<FamilyName> names;
  if (t.name) {
    // Name id 16 is the typographic family, which groups all weights under one name; id 1, the
    // older family name, is used when there is no record with id 16.
    names = read_family_names(*t.name, 16);
    if (names.empty()) names = read_family_names(*t.name, 1);
  }
  if (names.empty()) return std::string("font doesn't have a family name");
  auto en = std::find_if(names.begin(), names.end(),
                         [](const FamilyName& f) { return f.language && f.language->starts_with("en"); });
  // Puts the first English name at the front by swapping, so the name that stood there moves to
  // the English one's place. Matching looks at all the names, whatever their order.
  if (en != names.end() && en != names.begin()) std::iter_swap(names.begin(), en);
  face.families = std::move(names);
  if (t.os2 && t.os2->size() >= 78) {
    const auto& o = *t.os2;
    face.weight = be16(o, 4);
    const std::uint16_t width = be16(o, 6);
    // The clamp keeps the cast within the nine widths that stretch_preference walks: 0 becomes 1
    // and 12 becomes 9.
    face.stretch = static_cast<FontStretch>(std::clamp<std::uint16_t>(width, 1, 9));
    const std::uint16_t sel = be16(o, 62);
    // Bit 0 of fsSelection is italic and bit 9 oblique. Italic is tested first, so 0x201 reads as
    // italic; with neither bit set the slant in 'post' decides.
    face.style = (sel & 1) ? FontStyle::kItalic : (sel & 0x200) ? FontStyle::kOblique : post_style(t.post);
  } else if (t.head && t.head->size() >= 54) {
    // Without a usable OS/2 table, macStyle can tell just bold (bit 0) from regular, hence 700 or
    // 400, and italic (bit 1).
    const std::uint16_t mac = be16(*t.head, 44);
    face.weight = (mac & 1) ? 700 : 400;
    face.style = (mac & 2) ? FontStyle::kItalic : post_style(t.post);
    face.stretch = FontStretch::kNormal;
  } else {
    face.weight = 400;
    face.stretch = FontStretch::kNormal;
    face.style = post_style(t.post);
  }
  return std::nullopt;
}

void warn_face(const std::string& path, std::uint32_t index, const char* error) {
  // Checked before the fields are built, so that a disabled log costs no escaping or string
  // copies.
  if (!log_enabled(LogLevel::kWarn, kDatabaseTarget)) return;
  log_write(LogLevel::kWarn, kDatabaseTarget, "failed to load a font face; skipping",
            {{"path", rendering_detail::log_escaped(path)}, {"face_index", std::uint64_t{index}}, {"error", std::string(error)}});
}

// Appends the readable faces of one file to the database. A bad face is skipped with a warning and
// the rest of the collection is kept; a file that is no font is passed over silently.
void load_font_file(SystemFontDatabase& db, const std::filesystem::path& path) {
  const std::string shown = path.string();
  const FontFile in(path);
  // errno is taken right after the open, before another system call can overwrite it.
  const std::error_code open_error(in.is_open() ? 0 : errno, std::generic_category());
  const std::optional<std::uint64_t> file_size = in.size();
  if (!file_size) {
    if (log_enabled(LogLevel::kWarn, kDatabaseTarget))
      log_write(LogLevel::kWarn, kDatabaseTarget, "failed to read font file; skipping",
                {{"path", rendering_detail::log_escaped(shown)},
                 {"error", open_error.value() == ENOENT ? open_error.message() : std::string("cannot open file")}});
    return;
  }
  const std::uint64_t size = *file_size;
  const auto start = read_window(in, 0, size);
  // Twelve bytes cover the fields read next: the tag at 0 and, in a collection, the face count at
  // 8.
  if (!start || start->bytes.size() < 12) return;
  const std::vector<std::uint8_t>& head = start->bytes;
  std::vector<std::uint64_t> offsets;
  const std::uint32_t tag = be32(head, 0);
  if (tag == sfnt_tag("ttcf")) {
    const std::uint32_t count = be32(head, 8);
    // The test uses the count the header claims, before the cap: 3 faces need at least 12 + 3 * 4
    // = 24 bytes. The sum is 64-bit so that a huge count cannot wrap.
    if (size < 12 + std::uint64_t{count} * 4) return;
    const std::uint32_t kept = std::min(count, kMaxFacesPerCollection);
    // With the full 1024 faces the offsets end at byte 4108, just past a 4096-byte window, so this
    // can still cost a read.
    auto table = read_through(in, *start, 12, std::uint64_t{kept} * 4, size);
    if (!table) return;
    for (std::uint32_t i = 0; i < kept; ++i) offsets.push_back(be32(*table, 4 * i));
  } else if (tag == kSfntVersionTrueType || tag == kSfntVersionTrue || tag == kSfntVersionOtto) {
    offsets.push_back(0);
  } else {
    return;
  }
  // `i` remains the position in the collection even when earlier faces were skipped, since the
  // index stored with a face has to select it within the file again.
  for (std::uint32_t i = 0; i < offsets.size(); ++i) {
    auto tables = read_face_tables(in, *start, offsets[i], size);
    if (!tables) {
      warn_face(shown, i, "malformed font");
      continue;
    }
    SystemFontFace face;
    face.path = shown;
    face.face_index = i;
    if (auto err = describe_face(*tables, face)) {
      warn_face(shown, i, err->c_str());
      continue;
    }
    db.faces.push_back(std::move(face));
    if (log_enabled(LogLevel::kTrace, kDatabaseTarget))
      log_write(LogLevel::kTrace, kDatabaseTarget, "loaded font face",
                {{"path", rendering_detail::log_escaped(shown)}, {"face_index", std::uint64_t{i}}});
  }
}

// The stretches in the order the CSS rule prefers them for a query.
std::vector<FontStretch> stretch_preference(FontStretch q) {
  const int v = static_cast<int>(q);
  std::vector<FontStretch> order{q};
  // Widths up to normal (5) try narrower ones first, larger values wider ones first. 3 gives 3, 2,
  // 1, 4, 5 and on to 9; 7 gives 7, 8, 9, 6, 5 and down to 1.
  const bool narrow_first = v <= 5;
  for (int d = 1; d <= 8; ++d) {
    const int w = narrow_first ? v - d : v + d;
    if (w >= 1 && w <= 9) order.push_back(static_cast<FontStretch>(w));
  }
  for (int d = 1; d <= 8; ++d) {
    const int w = narrow_first ? v + d : v - d;
    if (w >= 1 && w <= 9) order.push_back(static_cast<FontStretch>(w));
  }
  return order;
}

// `have` must not be empty, since the last two lines read whichever neighbour exists. With {300,
// 500, 700}, 400 gives 500 by the special case and 600 gives 700; with {300, 700}, 400 gives 300.
std::uint16_t choose_weight(const std::vector<std::uint16_t>& have, std::uint16_t w) {
  auto has = [&](std::uint16_t x) { return std::find(have.begin(), have.end(), x) != have.end(); };
  if (has(w)) return w;
  if (w >= 400 && w < 450 && has(500)) return 500;
  if (w >= 450 && w <= 500 && has(400)) return 400;
  std::optional<std::uint16_t> below, above;
  for (std::uint16_t x : have) {
    if (x < w && (!below || x > *below)) below = x;
    if (x > w && (!above || x < *above)) above = x;
  }
  // An exact match has already returned, so each weight left is below or above w and at least one
  // of the two is set. Light requests prefer the lighter neighbour, bold ones the heavier.
  if (w <= 500) return below ? *below : *above;
  return above ? *above : *below;
}

// Keyed by face id, the index into the database's `faces`. `mu` guards `entries` and is held for
// the lookup and the store, not for file reads.
struct FaceCache {
  std::mutex mu;
  std::map<std::uint64_t, FaceData> entries;
};
FaceCache& face_cache() {
  static FaceCache cache;
  return cache;
}

std::optional<SharedFontBytes> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  // The buffer has the size measured just before, and the read must fill it: a file that shrank in
  // between gives none instead of a partly filled buffer.
  auto buf = std::make_shared<std::vector<std::uint8_t>>(size);
  if (size != 0 && !in.read(reinterpret_cast<char*>(buf->data()), static_cast<std::streamsize>(size)))
    return std::nullopt;
  return SharedFontBytes(std::move(buf));
}

std::vector<std::filesystem::path> scan_dirs() {
  // A variable that is set replaces the configured folders completely. It is split at colons and
  // empty parts are dropped, so "/a::/b" gives /a and /b.
  if (const char* env = std::getenv("VOSTREL_TEST_FONT_DIRS")) {
    std::vector<std::filesystem::path> dirs;
    std::string_view rest(env);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view part = rest.substr(0, colon);
      if (!part.empty()) dirs.emplace_back(std::string(part));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return dirs;
  }
  return configured_font_dirs();
}

}  // namespace

// Collects the name records with one id, in table order, each with its language tag if known. The
// header has the format, the record count and the start of the string storage; each 12-byte record
// holds platform, encoding, language, name id, length and offset.
std::vector<FamilyName> read_family_names(std::span<const std::uint8_t> t, std::uint16_t name_id) {
  std::vector<FamilyName> out;
  if (t.size() < 6) return out;
  const std::uint16_t format = be16(t, 0);
  const std::uint16_t count = be16(t, 2);
  const std::size_t strings = be16(t, 4);
  // Checking the full record array once keeps the field reads in the loop inside the table.
  if (6 + std::size_t{count} * 12 > t.size()) return out;
  // Format 1 language-tag records follow the name records.
  const std::size_t tags_at = 6 + std::size_t{count} * 12;
  const std::uint16_t tag_count = format == 1 && tags_at + 2 <= t.size() ? be16(t, tags_at) : 0;
  auto string_at = [&](std::size_t length, std::size_t offset) -> std::optional<std::span<const std::uint8_t>> {
    // Both offsets are 16-bit values, so their sum cannot wrap in size_t; once the start is known
    // to be inside, the length is compared with what remains.
    if (strings + offset > t.size() || length > t.size() - strings - offset) return std::nullopt;
    return t.subspan(strings + offset, length);
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t r = 6 + i * 12;
    if (be16(t, r + 6) != name_id) continue;
    const std::uint16_t platform = be16(t, r), encoding = be16(t, r + 2), language = be16(t, r + 4);
    FamilyName entry;
    // A record whose string is out of range or in an encoding not handled below still produces an
    // entry, with its name left empty.
    if (auto s = string_at(be16(t, r + 8), be16(t, r + 10))) {
      if (platform == 0 || (platform == 3 && (encoding == 0 || encoding == 1 || encoding == 10))) {
        entry.name = decode_utf16be(*s);
      } else if (platform == 1 && encoding == 0) {
        // Mac Roman equals ASCII below 0x80; the upper 128 bytes are looked up in the table by
        // their distance from 0x80.
        for (std::uint8_t b : *s) text::append_utf8(entry.name, b < 0x80 ? b : kMacOsRomanHigh[b - 0x80]);
      }
    }
    // In format 1, language ids from 0x8000 up index the tag records. With 10 name records these
    // begin at 126 with a count, so id 0x8002 has its 4-byte length and offset pair at 126 + 2 + 8
    // = 136.
    if (format == 1 && language >= 0x8000) {
      const std::size_t k = language - 0x8000;
      const std::size_t rec = tags_at + 2 + k * 4;
      if (k < tag_count && rec + 4 <= t.size()) {
        if (auto s = string_at(be16(t, rec), be16(t, rec + 2))) {
          std::string tag = decode_utf16be(*s);
          const bool ascii = std::all_of(tag.begin(), tag.end(), [](char c) { return (c & 0x80) == 0; });
          // A tag that is not plain ASCII or exceeds 30 bytes is dropped; the name itself is kept,
          // without a language.
          if (ascii && tag.size() <= 30) entry.language = std::move(tag);
        }
      }
    } else {
      entry.language = language_tag(platform, language);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

namespace {

// Canonical forms of the folders links point into, for one walk: most
// installed fonts are links into a few folders, and making each link's path
// canonical from scratch reads every component of it again.
using CanonicalFolders = std::map<std::filesystem::path, std::filesystem::path>;

// A link's canonical target, read as the link and its parent folder's
// canonical form; a target that is itself a link or names no plain entry
// takes the full walk. Sets `ec` when the target cannot be resolved.
std::filesystem::path link_target(const std::filesystem::path& link, CanonicalFolders& folders,
                                  std::filesystem::file_status& target_status, std::error_code& ec) {
  namespace fs = std::filesystem;
  const fs::path to = fs::read_symlink(link, ec);
  if (!ec) {
    // A relative target counts from the folder that holds the link, not from the working
    // directory.
    const fs::path target = to.is_absolute() ? to : link.parent_path() / to;
    const fs::path name = target.filename();
    // The short way joins a canonical parent with this name, which is canonical only for a real
    // entry name; "..", for one, would have to be resolved first.
    if (!name.empty() && name != "." && name != ".." && target.has_parent_path()) {
      // symlink_status does not follow links, so a target that is a link itself shows up here and
      // goes to the full walk.
      const auto status = fs::symlink_status(target, ec);
      if (ec) return {};
      if (!fs::is_symlink(status)) {
        const fs::path parent = target.parent_path();
        // The key is the parent as the link spells it. Two spellings of one folder get separate
        // entries with the same canonical value.
        auto known = folders.find(parent);
        if (known == folders.end()) {
          fs::path real = fs::canonical(parent, ec);
          if (ec) return {};
          known = folders.emplace(parent, std::move(real)).first;
        }
        target_status = status;
        return known->second / name;
      }
    }
  }
  // A failure to read the link is not final: canonical() below makes its own attempt and reports
  // its own error.
  ec.clear();
  fs::path path = fs::canonical(link, ec);
  if (ec) return {};
  target_status = fs::status(path, ec);
  return path;
}

// Loads the fonts under `dir`, recursing into subfolders. An entry that cannot be examined is
// skipped and the walk goes on.
void walk_fonts_dir(SystemFontDatabase& db, const std::filesystem::path& dir, std::set<std::string>& visited,
                    CanonicalFolders& folders) {
  std::error_code ec;
  // The entries keep the file types the folder listing gave, so only links
  // (and entries of unknown type) cost a status call.
  std::vector<std::filesystem::directory_entry> entries;
  // A folder that is missing or cannot be opened yields no entries; an error midway ends the
  // listing but keeps what was read.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  // Name order, so face ids and tie-breaks agree across machines.
  std::sort(entries.begin(), entries.end(),
            [](const std::filesystem::directory_entry& a, const std::filesystem::directory_entry& b) {
              return a.path() < b.path();
            });
  for (const auto& item : entries) {
    const std::filesystem::path& entry = item.path();
    std::filesystem::path path = entry;
    const bool link = item.is_symlink(ec);
    if (ec) continue;
    bool directory = false, regular = false;
    if (link) {
      std::filesystem::file_status status;
      path = link_target(entry, folders, status, ec);
      if (ec) continue;
      directory = std::filesystem::is_directory(status);
      regular = std::filesystem::is_regular_file(status);
    } else {
      directory = item.is_directory(ec);
      if (ec) continue;
      regular = item.is_regular_file(ec);
      if (ec) continue;
    }
    // A link is recorded by its canonical target and another entry by its own path, which also
    // ends the recursion when a link leads back to a folder already walked. The insert must come
    // before the descent for that.
    if (!visited.insert(path.string()).second) continue;
    if (directory) {
      walk_fonts_dir(db, path, visited, folders);
    } else if (regular && has_font_extension(entry)) {
      load_font_file(db, path);
    }
  }
}

}  // namespace

// The folder cache lasts for this one call, while `visited` belongs to the caller and spans
// several folders.
void load_fonts_dir(SystemFontDatabase& db, const std::filesystem::path& dir, std::set<std::string>& visited) {
  CanonicalFolders folders;
  walk_fonts_dir(db, dir, visited, folders);
}

// The order of `dirs` matters: faces from earlier folders get lower ids and so win ties. The
// shared `visited` keeps a path reached from two folders from being loaded twice.
SystemFontDatabase build_font_database(const std::vector<std::filesystem::path>& dirs) {
  SystemFontDatabase db;
  std::set<std::string> visited;
  for (const auto& d : dirs) load_fonts_dir(db, d, visited);
  return db;
}

// The scan runs once, on the first call, and other threads calling meanwhile wait for it. Fonts
// installed later are not seen until the process restarts.
std::shared_ptr<const SystemFontDatabase> load_system_fonts() {
  static const std::shared_ptr<const SystemFontDatabase> db =
      std::make_shared<const SystemFontDatabase>(build_font_database(scan_dirs()));
  return db;
}

// Narrows the candidates by stretch, then style, then weight, and returns a position in
// `candidates`, not a face id. The order decides: for a normal-width bold query, a regular face of
// normal width beats a condensed bold one. There is no answer only when there are no candidates.
std::optional<std::size_t> match_font_face(std::span<const SystemFontFace* const> candidates, const FontQuery& q) {
  if (candidates.empty()) return std::nullopt;
  std::vector<std::size_t> left(candidates.size());
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = i;
  auto keep = [&](auto pred) {
    std::erase_if(left, [&](std::size_t i) { return !pred(*candidates[i]); });
  };
  for (FontStretch s : stretch_preference(q.stretch)) {
    // Filters on a value that at least one remaining face has, so `left` cannot become empty.
    if (std::any_of(left.begin(), left.end(), [&](std::size_t i) { return candidates[i]->stretch == s; })) {
      keep([&](const SystemFontFace& f) { return f.stretch == s; });
      break;
    }
  }
  using S = FontStyle;
  const std::array<S, 3> styles = q.style == S::kItalic    ? std::array{S::kItalic, S::kOblique, S::kNormal}
                                  : q.style == S::kOblique ? std::array{S::kOblique, S::kItalic, S::kNormal}
                                                           : std::array{S::kNormal, S::kOblique, S::kItalic};
  for (S s : styles) {
    if (std::any_of(left.begin(), left.end(), [&](std::size_t i) { return candidates[i]->style == s; })) {
      keep([&](const SystemFontFace& f) { return f.style == s; });
      break;
    }
  }
  std::vector<std::uint16_t> weights;
  for (std::size_t i : left) weights.push_back(candidates[i]->weight);
  // `left` still has a face at this point, which choose_weight requires.
  const std::uint16_t w = choose_weight(weights, q.weight);
  keep([&](const SystemFontFace& f) { return f.weight == w; });
  // erase_if keeps the order, so among equal faces the earliest candidate wins.
  return left.front();
}

// Tries the families in order and stops at the first that has a face at all, even if a later
// family would fit the style or weight better.
std::optional<std::uint64_t> query_font_face(const SystemFontDatabase& db, const FontQuery& q) {
  for (const FontFamily& family : q.families) {
    // A pointer, so that a generic family can be redirected to the concrete name the database
    // holds for it without copying either string.
    const std::string* name = &family.name;
    if (family.generic) {
      switch (*family.generic) {
        case GenericFamily::kSerif: name = &db.serif; break;
        case GenericFamily::kSansSerif: name = &db.sans_serif; break;
        case GenericFamily::kCursive: name = &db.cursive; break;
        case GenericFamily::kFantasy: name = &db.fantasy; break;
        case GenericFamily::kMonospace: name = &db.monospace; break;
      }
    }
    std::vector<const SystemFontFace*> candidates;
    std::vector<std::uint64_t> ids;
    for (std::uint64_t id = 0; id < db.faces.size(); ++id) {
      const auto& f = db.faces[id];
      // Names are compared exactly, case included, and a face matches by its name in whichever
      // language.
      if (std::any_of(f.families.begin(), f.families.end(), [&](const FamilyName& n) { return n.name == *name; })) {
        candidates.push_back(&f);
        ids.push_back(id);
      }
    }
    // `ids` runs parallel to `candidates` and turns the chosen position back into a face id.
    if (auto pick = match_font_face(candidates, q)) return ids[*pick];
  }
  return std::nullopt;
}

// Returns the cached data or reads the file. An unknown id or an unreadable file gives none, and
// since failures are not stored, the next call tries again.
std::optional<FaceData> load_face_data(const SystemFontDatabase& db, std::uint64_t face_id) {
  if (face_id >= db.faces.size()) return std::nullopt;
  FaceCache& cache = face_cache();
  {
    std::lock_guard lock(cache.mu);
    if (auto it = cache.entries.find(face_id); it != cache.entries.end()) return it->second;
  }
  const SystemFontFace& face = db.faces[face_id];
  auto bytes = read_whole_file(face.path);
  if (!bytes) return std::nullopt;
  FaceData data{std::move(*bytes), face.face_index};
  // The lock was released during the slow read, so two threads may load the same face at once; the
  // later store then replaces the earlier one, and both callers keep valid data.
  std::lock_guard lock(cache.mu);
  cache.entries[face_id] = data;
  return data;
}

// The search runs once, with the database of the first call, and its result is kept for the
// process, including the case that nothing was found.
std::optional<CjkFallbackFace> cjk_fallback_families(const SystemFontDatabase& db) {
  static const std::optional<CjkFallbackFace> fallback = [&]() -> std::optional<CjkFallbackFace> {
    auto try_family = [&](FontFamily family) -> std::optional<CjkFallbackFace> {
      FontQuery q;
      q.families.push_back(std::move(family));
      auto id = query_font_face(db, q);
      if (!id) return std::nullopt;
      // A family that matches but whose file cannot be read counts as not found, so the search
      // moves on to the next name.
      auto data = load_face_data(db, *id);
      if (!data) return std::nullopt;
      return CjkFallbackFace{data->bytes, *id, data->face_index};
    };
    // The order is the preference: the first family that is installed and readable wins.
    for (const char* name : {"Noto Sans CJK SC", "Noto Serif CJK SC", "Droid Sans Fallback", "SimSun",
                             "WenQuanYi Micro Hei", "Noto Sans CJK JP", "Noto Serif CJK JP"}) {
      if (auto found = try_family(FontFamily::named(name))) {
        if (log_enabled(LogLevel::kDebug, kTextTarget))
          log_write(LogLevel::kDebug, kTextTarget,
                    "CJK fallback: matched '" + std::string(name) + "', idx=" + std::to_string(found->face_index) +
                        ", size=" + std::to_string(found->bytes->size()) + " bytes");
        return found;
      }
    }
    // The last resort is the generic sans-serif face, taken without checking that it has CJK
    // glyphs.
    return try_family(FontFamily::of(GenericFamily::kSansSerif));
  }();
  return fallback;
}

}  // namespace vostrel::pdf
