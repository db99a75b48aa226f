#pragma once
// The HWP 5 container layer: the file header, the tagged record streams with
// their decompression and distribution decryption, the document information
// (faces, character and paragraph shapes, numbering, bullets, styles, binary
// items) and the summary information. Shared by the reader (hwp5_reader.cc)
// and the plain-text back-end.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "container/ole2/compound_file.h"
#include "extractor/hwp/reader.h"

namespace vostrel::hwp::hwp5 {

// Record tags of the document information and body streams.
enum Tag : uint16_t {
  kTagIdMappings = 17,
  kTagBinData = 18,
  kTagFaceName = 19,
  kTagCharShape = 21,
  kTagNumbering = 23,
  kTagBullet = 24,
  kTagParaShape = 25,
  kTagStyle = 26,
  kTagDistributeDocData = 28,
  kTagParaHeader = 66,
  kTagParaText = 67,
  kTagParaCharShape = 68,
  kTagCtrlHeader = 71,
  kTagListHeader = 72,
  kTagShapeComponent = 76,
  kTagTable = 77,
  kTagShapePicture = 85,
  kTagShapeContainer = 86,
  kTagEqEdit = 88,
};

// A control id as the format writes it: four characters, first one highest.
constexpr uint32_t ctrl_id(const char (&s)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

struct FileHeader {
  uint32_t version = 0;
  uint32_t properties = 0;
  bool compressed() const { return (properties & 1) != 0; }
  bool password() const { return (properties & 2) != 0; }
  bool distribution() const { return (properties & 4) != 0; }
};

// "/FileHeader": kMissingComponent when absent, kInvalidData when short or
// without the signature.
ReaderResult<FileHeader> read_file_header(const ole2::CompoundFile& cf);

// The bytes of a stream as records: decrypted (body streams of distribution
// documents, which open with their own key record) and inflated (compressed
// documents). kOle, kDistribution, kDecompression; kLimit past `max_bytes`.
ReaderResult<std::string> read_record_stream(const ole2::CompoundFile& cf, std::string_view path,
                                             const FileHeader& header, bool body, uint64_t max_bytes);

// Raw deflate with a bound: kDecompression for damaged data, kLimit when the
// output would pass `max_bytes`.
ReaderResult<std::string> inflate_bounded(std::string_view deflated, uint64_t max_bytes);

struct Record {
  uint16_t tag = 0;
  uint16_t level = 0;
  std::string_view data;
  uint64_t offset = 0;  // of the record header in the stream
};

// Pulls records in stream order. A header cut short, or data that runs past
// the end of the stream, is a kRecord error naming the record's offset.
class RecordReader {
 public:
  explicit RecordReader(std::string_view stream) : stream_(stream) {}

  // The next record without consuming it; none at the end.
  ReaderResult<const Record*> peek();
  // Consumes the record peek returned.
  void advance() { have_ = false; }
  // Consumes every following record whose level is above `level`.
  ReaderResult<void> skip_deeper(uint16_t level);

 private:
  std::string_view stream_;
  uint64_t pos_ = 0;
  Record current_;
  bool have_ = false;
};

// Bounds-checked little-endian reads over one record's data. A read past the
// end yields zero and clears ok(), so parsers read fields freely and check
// once.
class Cursor {
 public:
  explicit Cursor(std::string_view data, size_t pos = 0) : data_(data), pos_(pos) {}
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  int32_t i32() { return static_cast<int32_t>(u32()); }
  void skip(size_t n);
  // `count` UTF-16 code units as UTF-8.
  std::string wide(size_t count);
  // A 16-bit length, then that many UTF-16 code units.
  std::string wide_string() { return wide(u16()); }
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }

 private:
  std::string_view data_;
  size_t pos_;
  bool ok_ = true;
};

// Language slots of character shapes and face lists, in the format's order.
enum FontSlot : uint8_t { kHangul, kLatin, kHanja, kJapanese, kOther, kSymbol, kUser };
inline constexpr size_t kFontSlots = 7;

struct CharShape {
  std::array<uint16_t, kFontSlots> faces{};
  int32_t base_size = 0;  // 1/100 pt
};

enum class HeadType : uint8_t { kNone = 0, kOutline = 1, kNumber = 2, kBullet = 3 };

struct ParaShape {
  HeadType head = HeadType::kNone;
  uint8_t level = 0;           // 0 to 6
  uint16_t numbering_id = 0;   // 1-based into numberings or bullets; 0 none
};

struct Numbering {
  std::array<std::string, 7> formats;    // "^1." with ^n for level n's number
  std::array<uint8_t, 7> number_kinds{};  // digits, circled digits, roman, ...
  std::array<uint32_t, 7> starts{1, 1, 1, 1, 1, 1, 1};
};

struct Style {
  std::string local_name;
  std::string english_name;
  uint16_t para_shape = 0;
  uint16_t char_shape = 0;
};

struct BinItem {
  uint16_t type = 0;  // 0 link, 1 embedded, 2 storage
  uint16_t id = 0;
  std::string extension;
};

struct DocInfo {
  std::array<std::vector<std::string>, kFontSlots> faces;
  std::vector<CharShape> char_shapes;
  std::vector<ParaShape> para_shapes;
  std::vector<Numbering> numberings;
  std::vector<std::string> bullets;
  std::vector<Style> styles;
  std::vector<BinItem> bin_items;

  // The face of `slot` for a character shape, or none.
  const std::string* face(const CharShape& shape, FontSlot slot) const;
};

// Reads the records it can; a damaged record ends the reading with what came before.
DocInfo parse_doc_info(std::string_view stream);

// The stream name of a binary item: "BIN0001.jpg" (hex id, then the extension).
std::string bin_item_name(const BinItem& item);

struct SummaryInfo {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<int64_t> created_filetime;
};

// "\005HwpSummaryInformation"; none when absent or unreadable.
std::optional<SummaryInfo> read_summary_info(const ole2::CompoundFile& cf);

// A FILETIME above 0 as "%Y-%m-%dT%H:%M:%SZ" (UTC, seconds); none otherwise.
std::optional<std::string> filetime_text(int64_t filetime);

// The body stream path of section `index`: "/BodyText/Section{n}", or
// "/ViewText/Section{n}" for distribution documents.
std::string section_path(uint32_t index, bool distribution);

}  // namespace vostrel::hwp::hwp5
