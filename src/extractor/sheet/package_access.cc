/*
 * Opens a spreadsheet package held in memory and hands out its members as byte streams. A name is
 * first turned into a directory index, exact match before folded match, and the entry is then
 * opened by that index. Two adapters sit on the entry bytes: one masks non-ASCII bytes for the
 * size scans, the other buffers bytes for the BIFF12 header decoder.
 */
#include "extractor/sheet/package_access.h"

#include <algorithm>
#include <cstring>

#include "engine/zip_directory.h"
#include "util/ascii.h"

namespace vostrel::sheet {

SheetArchive open_sheet_archive(std::string_view bytes) {
  auto dir = engine::read_zip_directory(bytes);
  if (!dir.ok() || !*dir) return nullptr;
  zip::OpenOptions options;
  options.eocd_offset = (*dir)->eocd_offset;
  auto archive = zip::Archive::open_memory(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), options);
  if (!archive.ok()) return nullptr;
  return std::make_shared<const zip::Archive>(std::move(archive).value());
}

std::unique_ptr<zip::EntryReader> open_sheet_entry(const zip::Archive& archive, size_t index) {
  auto reader = archive.open_entry(index);
  if (!reader.ok()) return nullptr;
  return std::move(reader).value();
}

namespace {

// '\\' as '/' and ASCII capitals in lower case: the form under which two
// member names are the same member.
char fold(char c) {
  if (c == '\\') return '/';
  return ascii_lower(c);
}

std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = fold(c);
  return out;
}

}  // namespace

std::optional<size_t> find_sheet_entry(const zip::Archive& archive, std::string_view name) {
  // The exact name wins over an earlier folded match: with "A.xml" at 0 and "a.xml" at 1, asking
  // for "a.xml" gives 1.
  if (auto exact = archive.find(name)) return exact;
  auto same = [](char a, char b) { return fold(a) == fold(b); };
  for (size_t i = 0; i < archive.size(); ++i) {
    const std::string& stored = archive.entry(i).raw_name;
    // std::equal gets no end for name, so the size test has to come first; folding maps one byte
    // to one byte, so names of different length cannot match.
    if (stored.size() == name.size() && std::equal(stored.begin(), stored.end(), name.begin(), same)) return i;
  }
  return std::nullopt;
}

SheetEntryFinder::SheetEntryFinder(const zip::Archive& archive) : archive_(archive) {
  folded_.reserve(archive.size());
  // emplace keeps the entry already there, so of two names that fold alike the lower index stays,
  // as in the walk of find_sheet_entry.
  for (size_t i = 0; i < archive.size(); ++i) folded_.emplace(folded(archive.entry(i).raw_name), i);
}

std::optional<size_t> SheetEntryFinder::find(std::string_view name) const {
  if (auto exact = archive_.find(name)) return exact;
  auto it = folded_.find(folded(name));
  if (it == folded_.end()) return std::nullopt;
  return it->second;
}

std::unique_ptr<zip::EntryReader> open_sheet_entry(const zip::Archive& archive, std::string_view name) {
  std::optional<size_t> index = find_sheet_entry(archive, name);
  if (!index) return nullptr;
  return open_sheet_entry(archive, *index);
}

Result<size_t> NonAsciiMasked::read(std::span<char> out) {
  auto got = inner_.read(out);
  if (!got.ok()) return got;
  const size_t n = std::min(*got, out.size());
  // Eight bytes at a time: ASCII runs, the usual case, are passed whole.
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if ((word & 0x8080808080808080ull) == 0) continue;
    for (size_t k = i; k < i + 8; ++k) {
      if (p[k] >= 0x80) p[k] = '?';
    }
  }
  for (; i < n; ++i) {
    if (p[i] >= 0x80) p[i] = '?';
  }
  return n;
}

// Call it with the buffer used up, as the old contents are overwritten. An error and a zero-byte
// read both set end_, so the entry is not read again afterwards; failed_ tells the two apart.
bool EntryByteStream::refill() {
  if (end_) return false;
  auto got = entry_.read(std::span<uint8_t>(buffer_, sizeof buffer_));
  pos_ = 0;
  len_ = got.ok() ? std::min(*got, sizeof buffer_) : 0;
  if (!got.ok()) failed_ = true;
  if (len_ == 0) end_ = true;
  return len_ > 0;
}

size_t EntryByteStream::read(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    if (pos_ == len_ && !refill()) break;
    const size_t n = std::min(out.size() - done, len_ - pos_);
    std::memcpy(out.data() + done, buffer_ + pos_, n);
    pos_ += n;
    done += n;
  }
  return done;
}

std::optional<uint8_t> EntryByteStream::byte() {
  if (pos_ == len_ && !refill()) return std::nullopt;
  return buffer_[pos_++];
}

// Type bytes 81 01 give 1 + (1 << 7) = 129, and size bytes 90 03 give 16 + 3 * 128 = 400; size is
// at most 2^28 - 1. An end between two records and a header cut short both return false, and size
// may then hold a partial value.
bool read_biff12_header(EntryByteStream& stream, uint16_t& type, uint32_t& size) {
  // Type: up to two bytes of seven bits, low group first; the second byte's
  // high bit is ignored.
  auto b0 = stream.byte();
  if (!b0) return false;
  uint32_t t = *b0 & 0x7F;
  if (*b0 & 0x80) {
    auto b1 = stream.byte();
    if (!b1) return false;
    t |= uint32_t{static_cast<uint8_t>(*b1 & 0x7F)} << 7;
  }
  // Size: up to four bytes of seven bits; the fourth byte's high bit is ignored.
  size = 0;
  for (int i = 0; i < 4; ++i) {
    auto b = stream.byte();
    if (!b) return false;
    size |= uint32_t{static_cast<uint8_t>(*b & 0x7F)} << (7 * i);
    if (!(*b & 0x80)) break;
  }
  type = static_cast<uint16_t>(t);
  return true;
}

}  // namespace vostrel::sheet
