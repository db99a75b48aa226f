/*
 * Turns the streams of a compound file into parsed values in layers. A stream is read, decrypted
 * where needed and inflated under a byte limit; RecordReader then splits the result into tagged
 * records, and Cursor reads the fields of one record. parse_doc_info drives the last two to fill
 * DocInfo. Records are views into the stream text, so that text must outlive them. The stream
 * functions report errors by kind, while the document and summary parsers return partial values or
 * none.
 */
#include "extractor/hwp/hwp5_format.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

#include "engine/hwp5_probe.h"
#include "engine/inflate.h"
#include "util/bytes.h"
#include "util/utf8.h"

namespace vostrel::hwp::hwp5 {

namespace {

constexpr std::string_view kSignature = "HWP Document File";
// Reaches just past the last field read: the version at offset 32 and the properties at 36, four
// bytes each.
constexpr size_t kFileHeaderMinBytes = 40;
// The distribution record: a 4-byte header and 256 bytes of key material.
constexpr size_t kDistributionRecordBytes = 260;
constexpr size_t kAesBlock = 16;
// Inflate output is asked for in pieces of this size.
constexpr size_t kInflatePiece = 64 * 1024;

Result<std::string> read_ole_stream(const ole2::CompoundFile& cf, std::string_view path) {
  const ole2::DirectoryEntry* entry = cf.find(path);
  if (entry == nullptr) return make_error("no stream " + std::string(path));
  if (entry->type != ole2::EntryType::kStream) return make_error(std::string(path) + " is not a stream");
  return cf.read_stream(*entry);
}

}  // namespace

ReaderResult<FileHeader> read_file_header(const ole2::CompoundFile& cf) {
  // Tested apart from the read, so that absence gives kMissingComponent and a failed read gives
  // kOle.
  if (!cf.exists("/FileHeader")) return reader_error(ReaderErrorKind::kMissingComponent, "FileHeader");
  auto raw = read_ole_stream(cf, "/FileHeader");
  if (!raw.ok()) return reader_error(ReaderErrorKind::kOle, raw.error().message());
  const std::string& s = *raw;
  if (s.size() < kFileHeaderMinBytes) return reader_error(ReaderErrorKind::kInvalidData, "file header too short");
  if (s.compare(0, kSignature.size(), kSignature) != 0)
    return reader_error(ReaderErrorKind::kInvalidData, "file header signature mismatch");
  FileHeader header;
  header.version = load_le32(s.data() + 32);
  header.properties = load_le32(s.data() + 36);
  return header;
}

ReaderResult<std::string> inflate_bounded(std::string_view deflated, uint64_t max_bytes) {
  engine::RawInflateReader reader(deflated);
  std::string out;
  std::string piece(kInflatePiece, '\0');
  for (;;) {
    auto got = reader.read(std::span<char>(piece.data(), piece.size()));
    if (!got.ok()) return reader_error(ReaderErrorKind::kDecompression, got.error().message());
    if (*got == 0) return out;
    // Compares with the room left instead of adding sizes, which could overflow, and the min keeps
    // the subtraction from wrapping. With a limit of 100 and 90 bytes held, 10 more pass and 11
    // give kLimit before anything is appended.
    if (*got > max_bytes - std::min<uint64_t>(out.size(), max_bytes))
      return reader_error(ReaderErrorKind::kLimit,
                          "stream expands past " + std::to_string(max_bytes) + " bytes");
    out.append(piece.data(), *got);
  }
}

// Decryption comes before inflation, because the encrypted bytes are the compressed ones. Pass
// `body` as false for a stream without a key record, or a distribution document fails here with
// kDistribution.
ReaderResult<std::string> read_record_stream(const ole2::CompoundFile& cf, std::string_view path,
                                             const FileHeader& header, bool body, uint64_t max_bytes) {
  auto raw = read_ole_stream(cf, path);
  if (!raw.ok()) return reader_error(ReaderErrorKind::kOle, raw.error().message());
  std::string data = std::move(*raw);
  if (body && header.distribution()) {
    // The stream opens with its own distribution record, which holds the key.
    if (data.size() < kDistributionRecordBytes)
      return reader_error(ReaderErrorKind::kDistribution, "stream shorter than its key record");
    const uint32_t word = load_le32(data.data());
    // The same header layout that RecordReader::peek reads: the tag in the low 10 bits, the data
    // size in the top 12. 256 bytes of data and the 4-byte header make up the 260 cut off below.
    if ((word & 0x3FF) != kTagDistributeDocData || (word >> 20) != 256)
      return reader_error(ReaderErrorKind::kDistribution, "stream does not open with its key record");
    std::string_view rest = std::string_view(data).substr(kDistributionRecordBytes);
    // Only whole blocks are passed on: of 100 bytes, 96 are decrypted and the last 4 dropped.
    rest = rest.substr(0, rest.size() - rest.size() % kAesBlock);
    auto plain = engine::hwp5_decrypt_distribution(std::string_view(data).substr(0, kDistributionRecordBytes),
                                                   rest);
    if (!plain.ok()) return reader_error(ReaderErrorKind::kDistribution, plain.error().message());
    // `rest` is a view into data, so data may be replaced only after the decryption has returned.
    data = std::move(*plain);
  }
  if (!header.compressed()) {
    if (data.size() > max_bytes)
      return reader_error(ReaderErrorKind::kLimit, "stream longer than " + std::to_string(max_bytes) + " bytes");
    return data;
  }
  return inflate_bounded(data, max_bytes);
}

// Returns the held record until advance() clears it, so repeated calls do not move on. pos_
// already stands behind that record. After an error nothing has been consumed, and the next call
// fails the same way. The pointer refers to current_, which parsing the next record overwrites.
ReaderResult<const Record*> RecordReader::peek() {
  if (have_) return &current_;
  const uint64_t left = stream_.size() - pos_;
  // A null pointer is a successful result that marks the end, distinct from an error.
  if (left == 0) return static_cast<const Record*>(nullptr);
  if (left < 4) return reader_error(ReaderErrorKind::kRecord, "truncated record header", pos_);
  const uint32_t word = load_le32(stream_.data() + pos_);
  // The word packs 10 bits of tag, 10 of level and 12 of size: 0x00A00443 is tag 67, level 1, 10
  // bytes. A size field of 0xFFF means that the real size follows in the next four bytes, so data
  // of 4095 bytes or more needs the longer header.
  uint64_t size = word >> 20;
  uint64_t header = 4;
  if (size == 0xFFF) {
    if (left < 8) return reader_error(ReaderErrorKind::kRecord, "truncated extended record header", pos_);
    size = load_le32(stream_.data() + pos_ + 4);
    header = 8;
  }
  // The subtraction cannot wrap, since left was checked against 4 or 8 above. Adding the unchecked
  // size to pos_ comes only after this test.
  if (size > left - header)
    return reader_error(ReaderErrorKind::kRecord, "record data runs past the end of the stream", pos_);
  current_.tag = static_cast<uint16_t>(word & 0x3FF);
  current_.level = static_cast<uint16_t>((word >> 10) & 0x3FF);
  current_.data = stream_.substr(pos_ + header, size);
  current_.offset = pos_;
  pos_ += header + size;
  have_ = true;
  return &current_;
}

// The record that stops the loop stays held, so the caller's next peek returns it. Called with a
// record's own level after that record was consumed, this skips everything nested under it.
ReaderResult<void> RecordReader::skip_deeper(uint16_t level) {
  for (;;) {
    auto next = peek();
    if (!next.ok()) return unexpected(std::move(next).error());
    if (*next == nullptr || (*next)->level <= level) return {};
    advance();
  }
}

// A failed read also moves pos_ to the end, so later fields cannot be picked up from the wrong
// place; they read as zero as well. The other reads follow the same rule.
uint8_t Cursor::u8() {
  if (remaining() < 1) {
    ok_ = false;
    pos_ = data_.size();
    return 0;
  }
  return static_cast<uint8_t>(data_[pos_++]);
}

uint16_t Cursor::u16() {
  if (remaining() < 2) {
    ok_ = false;
    pos_ = data_.size();
    return 0;
  }
  // The bytes go through uint8_t because char may be signed, and a byte such as 0xFF would
  // otherwise spread into the high bits.
  const auto v = static_cast<uint16_t>(static_cast<uint8_t>(data_[pos_]) |
                                       (static_cast<uint8_t>(data_[pos_ + 1]) << 8));
  pos_ += 2;
  return v;
}

uint32_t Cursor::u32() {
  if (remaining() < 4) {
    ok_ = false;
    pos_ = data_.size();
    return 0;
  }
  const uint32_t v = load_le32(data_.data() + pos_);
  pos_ += 4;
  return v;
}

void Cursor::skip(size_t n) {
  if (remaining() < n) {
    ok_ = false;
    pos_ = data_.size();
    return;
  }
  pos_ += n;
}

std::string Cursor::wide(size_t count) {
  std::string out;
  // Halving what remains instead of doubling count avoids overflow. Seven bytes left hold three
  // units, so a count of 4 fails.
  if (remaining() / 2 < count) {
    ok_ = false;
    pos_ = data_.size();
    return out;
  }
  utf8::append_utf16le(out, data_.substr(pos_, count * 2));
  pos_ += count * 2;
  return out;
}

// Ids count from 0 within the slot's own list. The pointer refers into `faces` and holds only
// while that list is unchanged. A face whose record was cut short yields an empty string, not
// null.
const std::string* DocInfo::face(const CharShape& shape, FontSlot slot) const {
  const auto& list = faces[slot];
  const uint16_t id = shape.faces[slot];
  return id < list.size() ? &list[id] : nullptr;
}

namespace {

// Face names come in language order; the id mappings say how many each
// language has. Without them every face goes to every language.
void assign_faces(DocInfo& info, const std::vector<std::string>& all,
                  const std::optional<std::array<uint32_t, kFontSlots>>& counts) {
  if (!counts) {
    for (auto& list : info.faces) list = all;
    return;
  }
  size_t at = 0;
  for (size_t slot = 0; slot < kFontSlots; ++slot) {
    // `at` is where the slot's share of the flat list begins: counts of 2 and 3 take faces 0 to 1
    // and 2 to 4. The min clips counts that claim more faces than were read, which leaves later
    // slots short or empty.
    const size_t take = std::min<size_t>((*counts)[slot], all.size() - at);
    info.faces[slot].assign(all.begin() + static_cast<std::ptrdiff_t>(at),
                            all.begin() + static_cast<std::ptrdiff_t>(at + take));
    at += take;
  }
}

// Paragraph head information shared by numbering and bullet records: the
// number kind sits in bits 5 to 8 of its property word.
uint8_t head_number_kind(uint32_t properties) { return static_cast<uint8_t>((properties >> 5) & 0x0F); }

}  // namespace

// Each case that fills a list appends an entry even when its record is cut short, because ids
// refer to positions and a dropped entry would shift the later ones. Face names are gathered in
// one flat list and shared out after the loop, when the counts are known.
DocInfo parse_doc_info(std::string_view stream) {
  DocInfo info;
  std::vector<std::string> faces;
  std::optional<std::array<uint32_t, kFontSlots>> face_counts;
  RecordReader records(stream);
  for (;;) {
    auto next = records.peek();
    if (!next.ok() || *next == nullptr) break;
    // Consumed before the switch, so no case has to advance. The copy's data still views `stream`.
    const Record rec = **next;
    records.advance();
    Cursor c(rec.data);
    switch (rec.tag) {
      case kTagIdMappings: {
        c.u32();  // binary items
        std::array<uint32_t, kFontSlots> counts{};
        for (auto& n : counts) n = c.u32();
        // A record too short for all seven counts leaves face_counts as it was. Storing the zeros
        // of the failed reads would lose faces.
        if (c.ok()) face_counts = counts;
        break;
      }
      case kTagFaceName: {
        c.u8();
        std::string name = c.wide_string();
        faces.push_back(c.ok() ? std::move(name) : std::string());
        break;
      }
      case kTagCharShape: {
        CharShape shape;
        for (auto& f : shape.faces) f = c.u16();
        c.skip(7 * 4);  // ratios, spacings, relative sizes, offsets
        shape.base_size = c.i32();
        info.char_shapes.push_back(shape);
        break;
      }
      case kTagParaShape: {
        ParaShape shape;
        const uint32_t props = c.u32();
        // Bits 23 and 24 hold the head type, bits 25 to 27 the level: 0x03000000 is kNumber at
        // level 1. Two bits cover exactly the four enumerators, so the cast always gives a named
        // one.
        shape.head = static_cast<HeadType>((props >> 23) & 3);
        shape.level = static_cast<uint8_t>((props >> 25) & 7);
        c.skip(6 * 4);  // margins, indent, spacing, old line spacing
        c.u16();        // tab definition
        shape.numbering_id = c.u16();
        info.para_shapes.push_back(shape);
        break;
      }
      case kTagNumbering: {
        Numbering numbering;
        // Stops at the first level that is cut short; the levels behind it keep empty formats.
        for (size_t level = 0; level < 7 && c.ok(); ++level) {
          const uint32_t props = c.u32();
          c.skip(2 + 2 + 4);  // width adjustment, text distance, character shape
          numbering.number_kinds[level] = head_number_kind(props);
          numbering.formats[level] = c.wide_string();
        }
        const uint16_t start = c.u16();
        if (c.ok()) {
          // One start value serves every level, with 0 taken as 1, unless the record goes on with
          // a value for each level.
          numbering.starts.fill(start == 0 ? 1 : start);
          // Reading through a copy leaves c untouched when those values are missing. They apply
          // only if all seven are there.
          Cursor more = c;
          std::array<uint32_t, 7> starts{};
          for (auto& s : starts) s = more.u32();
          if (more.ok()) numbering.starts = starts;
        }
        info.numberings.push_back(std::move(numbering));
        break;
      }
      case kTagBullet: {
        c.skip(12);
        std::string bullet = c.wide(1);
        info.bullets.push_back(c.ok() ? std::move(bullet) : std::string());
        break;
      }
      case kTagStyle: {
        Style style;
        style.local_name = c.wide_string();
        style.english_name = c.wide_string();
        c.skip(1 + 1 + 2);  // kind, next style, language
        style.para_shape = c.u16();
        style.char_shape = c.u16();
        info.styles.push_back(std::move(style));
        break;
      }
      case kTagBinData: {
        BinItem item;
        const uint16_t props = c.u16();
        // The low four bits choose the layout. Type 0 has two strings, read and dropped, and no
        // id; the other types have an id, and type 1 alone adds an extension.
        item.type = props & 0x0F;
        if (item.type == 0) {
          c.wide_string();
          c.wide_string();
        } else {
          item.id = c.u16();
          if (item.type == 1) item.extension = c.wide_string();
        }
        info.bin_items.push_back(std::move(item));
        break;
      }
      default:
        break;
    }
  }
  assign_faces(info, faces, face_counts);
  return info;
}

std::string bin_item_name(const BinItem& item) {
  // Holds four hex digits and the terminator, as the id has 16 bits. Id 26 with extension png
  // gives BIN001A.png.
  char id[8];
  std::snprintf(id, sizeof id, "%04X", static_cast<unsigned>(item.id));
  std::string name = "BIN";
  name += id;
  if (!item.extension.empty()) {
    name += '.';
    name += item.extension;
  }
  return name;
}

namespace {

constexpr uint32_t kPidTitle = 2;
constexpr uint32_t kPidAuthor = 4;
constexpr uint32_t kPidCreated = 12;
constexpr uint32_t kVtLpstr = 0x1E;
constexpr uint32_t kVtLpwstr = 0x1F;
constexpr uint32_t kVtFiletime = 0x40;
// Property strings longer than this are not metadata; they are skipped.
constexpr uint32_t kMaxPropertyChars = 1 << 20;

// `at` counts from the start of the section. The count means UTF-16 units for kVtLpwstr and bytes
// for kVtLpstr, and it is checked against the limit before text is read.
std::optional<std::string> property_string(std::string_view section, uint32_t at) {
  Cursor c(section, at);
  const uint32_t type = c.u32();
  const uint32_t count = c.u32();
  if (!c.ok() || count > kMaxPropertyChars) return std::nullopt;
  std::string text;
  if (type == kVtLpwstr) {
    text = c.wide(count);
  } else if (type == kVtLpstr) {
    if (c.remaining() < count) return std::nullopt;
    text = utf8::repair(section.substr(c.pos(), count));
  } else {
    return std::nullopt;
  }
  if (!c.ok()) return std::nullopt;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

std::optional<SummaryInfo> read_summary_info(const ole2::CompoundFile& cf) {
  // 'H' is not a hex digit, so the escape ends after 05 and the name starts with the single byte
  // 5.
  auto raw = read_ole_stream(cf, "/\x05HwpSummaryInformation");
  if (!raw.ok()) return std::nullopt;
  const std::string_view s = *raw;
  Cursor head(s);
  // The number of sets is at offset 24. After it and a 16-byte id, the offset of the first set is
  // at 44; only that set is read.
  head.skip(2 + 2 + 4 + 16);
  const uint32_t sets = head.u32();
  if (!head.ok() || sets == 0) return std::nullopt;
  head.skip(16);
  const uint32_t offset = head.u32();
  if (!head.ok() || offset >= s.size()) return std::nullopt;
  const std::string_view section = s.substr(offset);
  Cursor c(section);
  c.u32();  // section size
  const uint32_t count = c.u32();
  if (!c.ok()) return std::nullopt;
  SummaryInfo info;
  // The c.ok() test ends the loop when the count claims more entries than there is data. If an id
  // comes twice, the later entry replaces the earlier one, for title and author even with none.
  for (uint32_t i = 0; i < count && c.ok(); ++i) {
    const uint32_t pid = c.u32();
    const uint32_t at = c.u32();
    // An offset outside the section ends the whole list but keeps the properties already read.
    if (!c.ok() || at >= section.size()) break;
    if (pid == kPidTitle) {
      info.title = property_string(section, at);
    } else if (pid == kPidAuthor) {
      info.author = property_string(section, at);
    } else if (pid == kPidCreated) {
      Cursor v(section, at);
      if (v.u32() == kVtFiletime) {
        // Declarators in one statement are evaluated left to right, so the low word is read first,
        // as it is stored.
        const uint64_t low = v.u32(), high = v.u32();
        if (v.ok()) info.created_filetime = static_cast<int64_t>((high << 32) | low);
      }
    }
  }
  return info;
}

std::optional<std::string> filetime_text(int64_t filetime) {
  if (filetime <= 0) return std::nullopt;
  constexpr int64_t kTicksPerSecond = 10000000;
  constexpr int64_t kEpochOffset = 11644473600;  // seconds from 1601 to 1970
  const int64_t seconds = filetime / kTicksPerSecond - kEpochOffset;
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest. Borrowing a day
  // brings it into 0 to 86399: one second before 1970 becomes day -1 with 86399, which prints as
  // 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const int64_t z = days + 719468;
  // An era is 400 years or 146097 days, counted from 0000-03-01. Subtracting 146096 rounds a
  // negative quotient down, which keeps doe in 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, which puts the leap day last in the year. For 1970-01-01, era is 4,
  // doe 135080, yoe 369, doy 306 and mp 10, giving day 1 and month 1. January and February belong
  // to the next civil year, so the year is 369 + 1600 + 1 = 1970.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[96];  // room for any int64 fields, so the debug build sees no truncation
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return std::string(buf);
}

std::string section_path(uint32_t index, bool distribution) {
  return (distribution ? "/ViewText/Section" : "/BodyText/Section") + std::to_string(index);
}

}  // namespace vostrel::hwp::hwp5
