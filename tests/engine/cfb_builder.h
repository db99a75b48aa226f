/*
 * Turns a set of named byte strings into one compound file held in memory. Adding a stream only
 * stores it; build() does the work from scratch on each call. It makes a directory tree from the
 * paths, splits the streams by size, counts the sectors, hands out sector chains in the FAT, and
 * only then writes bytes. That order matters, because the start sectors found while allocating are
 * what the directory entries and the copies at the end use.
 */
#pragma once
// A small compound-file writer for tests (version 3, 512-byte sectors):
// streams below 4096 bytes go to the mini stream, storages nest one level
// per path component. Enough to build HWP 5 and Word 97 shapes by hand.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vostrel::testing {

// A name may serve as a stream or as a storage, not both, because a node keeps the type of its
// first use. Adding the same path twice keeps the later data.
class CfbBuilder {
 public:
  // `path` like "FileHeader" or "BodyText/Section0".
  void add_stream(const std::string& path, std::string data) { streams_[path] = std::move(data); }
  std::string build() const;

 private:
  std::map<std::string, std::string> streams_;
};

namespace cfb_detail {
// Little-endian, low 16 bits only: 0xFFFE is stored as FE FF. The caller must make sure that both
// bytes lie inside the string.
inline void put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
inline void put32(std::string& s, size_t at, uint32_t v) {
  put16(s, at, v & 0xFFFF);
  put16(s, at + 2, v >> 16);
}
}  // namespace cfb_detail

inline std::string CfbBuilder::build() const {
  using namespace cfb_detail;
  constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD, kNone = 0xFFFFFFFF;
  // The data pointer refers into streams_, which build() does not change. Start stays at the end
  // marker for storages and empty streams.
  struct Node {
    std::string name;
    int type = 1;  // 1 storage, 2 stream, 5 root
    const std::string* data = nullptr;
    std::vector<size_t> kids;
    uint32_t start = kEnd;
  };
  // A node's index is also its directory entry number, with the root at 0. Kids are kept as
  // indices because the vector may move its nodes when it grows.
  std::vector<Node> nodes(1);
  nodes[0].name = "Root Entry";
  nodes[0].type = 5;
  for (const auto& [path, data] : streams_) {
    size_t parent = 0;
    size_t pos = 0;
    while (true) {
      // For BodyText/Section0 the first round takes the 8 characters before the slash as a
      // storage, and the second starts at position 9 and, finding no further slash, makes the
      // stream.
      const size_t slash = path.find('/', pos);
      const std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
      size_t found = SIZE_MAX;
      for (size_t k : nodes[parent].kids)
        if (nodes[k].name == part) found = k;
      if (found == SIZE_MAX) {
        nodes.push_back({part, slash == std::string::npos ? 2 : 1, nullptr, {}, kEnd});
        found = nodes.size() - 1;
        nodes[parent].kids.push_back(found);
      }
      if (slash == std::string::npos) {
        nodes[found].data = &data;
        break;
      }
      parent = found;
      pos = slash + 1;
    }
  }
  // Mini stream and large streams.
  std::string mini;
  std::vector<uint32_t> mini_fat;
  std::vector<std::pair<size_t, uint32_t>> large;  // node, sector count
  for (size_t i = 1; i < nodes.size(); ++i) {
    Node& n = nodes[i];
    if (n.type != 2 || n.data->empty()) continue;
    // The limit must equal the cutoff written at header offset 56, since a reader decides by size
    // which of the two allocation tables to follow.
    if (n.data->size() < 4096) {
      const uint32_t first = static_cast<uint32_t>(mini.size() / 64);
      const uint32_t count = static_cast<uint32_t>((n.data->size() + 63) / 64);
      mini += *n.data;
      // The outer remainder keeps a full block from growing: 100 bytes get 28 of padding, 128
      // bytes get none. Each stream thus starts on a 64-byte boundary, and mini_fat has one entry
      // per block.
      mini.resize(mini.size() + (64 - mini.size() % 64) % 64, '\0');
      for (uint32_t k = 0; k < count; ++k) mini_fat.push_back(k + 1 == count ? kEnd : first + k + 1);
      n.start = first;
    } else {
      large.push_back({i, static_cast<uint32_t>((n.data->size() + 511) / 512)});
    }
  }
  const uint32_t dir_sectors = static_cast<uint32_t>((nodes.size() * 128 + 511) / 512);
  const uint32_t minifat_sectors = static_cast<uint32_t>((mini_fat.size() * 4 + 511) / 512);
  const uint32_t ministream_sectors = static_cast<uint32_t>((mini.size() + 511) / 512);
  uint32_t data_sectors = dir_sectors + minifat_sectors + ministream_sectors;
  for (auto& l : large) data_sectors += l.second;
  // The FAT also has to describe its own sectors, so it grows until 128 entries per sector cover
  // both. With 127 data sectors one FAT sector is enough; with 128 it takes two.
  uint32_t fat_sectors = 1;
  while (fat_sectors * 128 < fat_sectors + data_sectors) ++fat_sectors;
  std::vector<uint32_t> fat(fat_sectors * 128, kFree);
  uint32_t next = 0;
  for (uint32_t k = 0; k < fat_sectors; ++k) fat[next++] = kFatSect;
  // Allocates a run of neighbouring sectors: from next = 1, a count of 3 sets entries 1, 2 and 3
  // to 2, 3 and the end marker, and returns 1. Later writes rely on the run being contiguous. A
  // count of 0 allocates nothing.
  auto chain = [&](uint32_t count) {
    const uint32_t first = next;
    for (uint32_t k = 0; k < count; ++k, ++next) fat[next] = k + 1 == count ? kEnd : next + 1;
    return count ? first : kEnd;
  };
  const uint32_t dir_start = chain(dir_sectors);
  const uint32_t minifat_start = chain(minifat_sectors);
  const uint32_t ministream_start = chain(ministream_sectors);
  for (auto& [node, count] : large) nodes[node].start = chain(count);
  // The root entry's start and size describe the mini stream.
  nodes[0].start = ministream_start;

  std::string out(512 + size_t{next} * 512, '\0');
  const std::string sig = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  out.replace(0, 8, sig);
  put16(out, 24, 0x3E);
  put16(out, 26, 3);
  put16(out, 28, 0xFFFE);
  // Sector sizes are stored as exponents: 2^9 is 512 here, and 2^6 is 64 for mini sectors on the
  // next line.
  put16(out, 30, 9);
  put16(out, 32, 6);
  put32(out, 44, fat_sectors);
  put32(out, 48, dir_start);
  put32(out, 56, 4096);
  put32(out, 60, minifat_sectors ? minifat_start : kEnd);
  put32(out, 64, minifat_sectors);
  put32(out, 68, kEnd);
  put32(out, 72, 0);
  // The header has room for 109 FAT sectors and no extension chain is written, so the content must
  // fit in 109 * 128 = 13952 sectors.
  for (uint32_t k = 0; k < 109; ++k) put32(out, 76 + 4 * k, k < fat_sectors ? k : kFree);
  auto sector_at = [](uint32_t s) { return 512 + size_t{s} * 512; };
  for (size_t k = 0; k < fat.size(); ++k) put32(out, sector_at(0) + 4 * k, fat[k]);
  // Directory: children of a storage linked through right siblings.
  std::string dir(size_t{dir_sectors} * 512, '\0');
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    const size_t e = i * 128;
    // Each byte is widened to 16 bits, so names must be ASCII. They may have at most 31
    // characters, as the name field ends at offset 64, where the length follows.
    for (size_t c = 0; c < n.name.size(); ++c) put16(dir, e + 2 * c, static_cast<uint8_t>(n.name[c]));
    // The length is in bytes and includes the terminator: FileHeader gives (10 + 1) * 2 = 22.
    put16(dir, e + 64, static_cast<uint32_t>((n.name.size() + 1) * 2));
    dir[e + 66] = static_cast<char>(n.type);
    dir[e + 67] = 1;
    put32(dir, e + 68, kNone);
    put32(dir, e + 72, kNone);
    put32(dir, e + 76, n.kids.empty() ? kNone : static_cast<uint32_t>(n.kids[0]));
    put32(dir, e + 116, n.start);
    put32(dir, e + 120, i == 0 ? static_cast<uint32_t>(mini.size()) : n.data ? static_cast<uint32_t>(n.data->size()) : 0);
  }
  for (const Node& n : nodes)
    for (size_t k = 0; k + 1 < n.kids.size(); ++k) put32(dir, n.kids[k] * 128 + 72, static_cast<uint32_t>(n.kids[k + 1]));
  // Spare entries in the last directory sector need explicit empty links, because a zero there
  // would point to the root.
  for (size_t i = nodes.size(); i < dir.size() / 128; ++i) {
    put32(dir, i * 128 + 68, kNone);
    put32(dir, i * 128 + 72, kNone);
    put32(dir, i * 128 + 76, kNone);
  }
  out.replace(sector_at(dir_start), dir.size(), dir);
  for (size_t k = 0; k < mini_fat.size(); ++k) put32(out, sector_at(minifat_start) + 4 * k, mini_fat[k]);
  for (size_t k = mini_fat.size(); k < size_t{minifat_sectors} * 128; ++k) put32(out, sector_at(minifat_start) + 4 * k, kFree);
  // With no small streams the start is the end marker, and its offset would lie far outside the
  // string.
  if (!mini.empty()) out.replace(sector_at(ministream_start), mini.size(), mini);
  for (auto& [node, count] : large) out.replace(sector_at(nodes[node].start), nodes[node].data->size(), *nodes[node].data);
  return out;
}

}  // namespace vostrel::testing
