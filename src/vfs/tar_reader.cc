/*
 * Parses a TAR stream front to back, with no seeking, into entries and their data. next() passes
 * over what is left of the previous entry, folds long-name and PAX headers into the entry they
 * precede, and loads and checks a sparse map; read_data then delivers that entry's content with
 * holes filled by zeros. The two share the count of stored bytes left and the position in the map,
 * so an entry's data must be read before next() is called again. Beneath them LimitedTarReader
 * meters the bytes pulled against an allowance that its owner can change between steps.
 */
#include "vfs/tar_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "util/checked_math.h"

namespace vostrel {
namespace {

constexpr size_t kBlock = 512;
// Long names, long link names and PAX headers larger than this are refused:
// no real name or attribute set comes near it.
constexpr uint64_t kMaxExtensionBytes = 1 << 20;
// Sparse maps with more segments than this are refused; 16 bytes each.
constexpr size_t kMaxSparseSegments = 1 << 20;
// Old GNU sparse headers: four map entries in the header, 21 in each extension block.
constexpr size_t kHeaderSparseEntries = 4;
// Each entry is 24 bytes, offset and length of 12 each: four run from 386 to 482, where the
// header's continuation flag sits, and 21 fill the first 504 bytes of an extension block, with its
// flag next.
constexpr size_t kExtensionSparseEntries = 21;

// An octal field (leading spaces, digits, then a space, NUL or the end) or a
// positive base-256 field. None when it holds no number or overflows.
std::optional<uint64_t> parse_number(const char* field, size_t len) {
  const auto u = [&](size_t i) { return static_cast<unsigned char>(field[i]); };
  if (len > 0 && (u(0) & 0x80) != 0) {
    if (u(0) != 0x80) return std::nullopt;  // negative, or a form we do not know
    uint64_t v = 0;
    for (size_t i = 1; i < len; ++i) {
      if (v > (UINT64_MAX >> 8)) return std::nullopt;
      v = (v << 8) | u(i);
    }
    return v;
  }
  size_t i = 0;
  while (i < len && field[i] == ' ') ++i;
  uint64_t v = 0;
  bool digits = false;
  for (; i < len; ++i) {
    const char c = field[i];
    if (c == ' ' || c == '\0') break;
    if (c < '0' || c > '7') return std::nullopt;
    // Checks that the top three bits are free before the shift drops them. The field "644" gives
    // 6, then 52, then 420.
    if (v > (UINT64_MAX >> 3)) return std::nullopt;
    v = (v << 3) | static_cast<uint64_t>(c - '0');
    digits = true;
  }
  if (!digits) return std::nullopt;
  return v;
}

// Accepts digits alone: an empty text, a sign where allow_plus is false, a space or an overflow
// gives none. Testing against (UINT64_MAX - d) / 10 keeps v * 10 + d from wrapping.
std::optional<uint64_t> parse_decimal(std::string_view s, bool allow_plus) {
  if (allow_plus && !s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string_view field_text(const char* field, size_t len) {
  const void* nul = std::memchr(field, '\0', len);
  return {field, nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : len};
}

bool checksum_matches(const char* h) {
  const std::optional<uint64_t> stored = parse_number(h + 148, 8);
  if (!stored) return false;
  uint64_t unsigned_sum = 0;
  int64_t signed_sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    const bool in_field = i >= 148 && i < 156;
    const unsigned char c = in_field ? ' ' : static_cast<unsigned char>(h[i]);
    unsigned_sum += c;
    signed_sum += static_cast<signed char>(c);
  }
  // Some old writers summed signed chars, so either sum is accepted; a byte 0xE9 adds 233 to one
  // and -23 to the other.
  return *stored == unsigned_sum || static_cast<int64_t>(*stored) == signed_sum;
}

// PAX records "LEN key=value\n", applied in order; parsing stops at the
// first malformed record.
struct PaxState {
  std::optional<std::string> path;
  std::optional<uint64_t> size;
  std::optional<std::string> sparse_name;
  std::optional<uint64_t> sparse_realsize;
  std::string sparse_major, sparse_minor;
  std::optional<std::string> sparse_map;  // 0.1
  std::vector<uint64_t> sparse_pairs;     // 0.0: offset, numbytes, ...
  bool any_sparse = false;

  void parse(std::string_view data) {
    while (!data.empty()) {
      const size_t space = data.find(' ');
      if (space == std::string_view::npos) return;
      const std::optional<uint64_t> len = parse_decimal(data.substr(0, space), false);
      // LEN counts the whole record, its own digits and the newline included. For a LEN of 12
      // before "path=a.c", space is 2, so the record is the 12 - 2 - 2 = 8 characters between.
      // Requiring LEN above space + 1 keeps that subtraction from wrapping.
      if (!len || *len <= space + 1 || *len > data.size() || data[*len - 1] != '\n') return;
      const std::string_view record = data.substr(space + 1, *len - space - 2);
      data.remove_prefix(*len);
      const size_t eq = record.find('=');
      if (eq == std::string_view::npos) continue;
      apply(record.substr(0, eq), record.substr(eq + 1));
    }
  }

  void apply(std::string_view key, std::string_view value) {
    if (key == "path") {
      path = std::string(value);
    } else if (key == "size") {
      if (!size) size = parse_decimal(value, true);
    } else if (key == "GNU.sparse.name") {
      sparse_name = std::string(value);
    } else if (key == "GNU.sparse.realsize" || key == "GNU.sparse.size") {
      sparse_realsize = parse_decimal(value, false);
      any_sparse = true;
    } else if (key == "GNU.sparse.major") {
      sparse_major = value;
      any_sparse = true;
    } else if (key == "GNU.sparse.minor") {
      sparse_minor = value;
    } else if (key == "GNU.sparse.map") {
      sparse_map = std::string(value);
      any_sparse = true;
    } else if (key == "GNU.sparse.offset" || key == "GNU.sparse.numbytes") {
      if (sparse_pairs.size() < 2 * kMaxSparseSegments) {
        // A value that does not parse is kept as UINT64_MAX so that offsets and lengths stay
        // paired; the range check in next() refuses it for a real size below that.
        sparse_pairs.push_back(parse_decimal(value, false).value_or(UINT64_MAX));
      }
      any_sparse = true;
    }
  }
};

}  // namespace

Result<size_t> LimitedTarReader::read(std::span<char> out) {
  if (out.empty()) return size_t{0};
  if (limit_.remaining > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), limit_.remaining));
    auto n = inner_->read(out.first(want));
    if (!n.ok()) return n;
    limit_.remaining -= *n;
    limit_.consumed = saturating_add(limit_.consumed, *n);
    return n;
  }
  // The allowance is spent, so one byte is probed to tell a stream that ends here from one that
  // goes on. At the end the result is a normal 0; otherwise the byte is lost, but counted, and
  // exceeded is set.
  char probe;
  auto n = inner_->read({&probe, 1});
  if (!n.ok()) return n;
  if (*n == 0) return size_t{0};
  limit_.consumed = saturating_add(limit_.consumed, 1);
  limit_.exceeded = true;
  return make_error(std::string(kTarLimitText));
}

// A stream may hand over less than asked before its end, so this repeats until the buffer is full.
// A result shorter than the buffer means the stream ended.
Result<size_t> TarReader::read_full(std::span<char> out) {
  size_t got = 0;
  while (got < out.size()) {
    auto n = in_.read(out.subspan(got));
    if (!n.ok()) return n;
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

Result<void> TarReader::skip(uint64_t n, std::string_view what) {
  char scratch[8192];
  while (n > 0) {
    auto got = in_.read({scratch, static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch))});
    if (!got.ok()) return unexpected(std::move(got).error());
    if (*got == 0) return make_error("unexpected end of file while skipping " + std::string(what));
    n -= *got;
  }
  return ok_status();
}

Result<std::string> TarReader::read_extension(uint64_t size, std::string_view what) {
  if (size > kMaxExtensionBytes) {
    return make_error(std::string(what) + " of " + std::to_string(size) + " bytes is too large");
  }
  std::string data(static_cast<size_t>(size), '\0');
  auto n = read_full(data);
  if (!n.ok()) return unexpected(std::move(n).error());
  if (*n != data.size()) return make_error("unexpected end of file in a " + std::string(what));
  // The payload is padded to a block: 1000 bytes are followed by (512 - 488) % 512 = 24. The outer
  // modulo makes a full block need 0 and not 512.
  VOSTREL_TRY(skip((kBlock - size % kBlock) % kBlock, what));
  return data;
}

Result<size_t> TarReader::read_stored(std::span<char> out) {
  // Capping at stored_left_ keeps a read out of the padding and the next header. A 0 can mean that
  // the data is used up or that the stream ended early, so a caller that needs all of it has to
  // count.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), stored_left_));
  if (want == 0) return size_t{0};
  auto n = in_.read(out.first(want));
  if (!n.ok()) return n;
  stored_left_ -= *n;
  return n;
}

Result<std::optional<TarEntry>> TarReader::next() {
  // Puts the stream at the next header, whatever part of the last entry was read. This works after
  // a partly read sparse member too, as stored_left_ counts stored bytes and not logical ones.
  VOSTREL_TRY(skip(stored_left_, "entry data"));
  stored_left_ = 0;
  VOSTREL_TRY(skip(padding_left_, "entry padding"));
  padding_left_ = 0;
  sparse_ = false;
  segments_.clear();
  segment_ = 0;
  logical_ = 0;

  std::optional<std::string> long_name;
  PaxState pax;
  char h[kBlock];
  for (;;) {
    auto n = read_full(h);
    if (!n.ok()) return unexpected(std::move(n).error());
    // An end right at a block boundary counts as the end of the archive, as does a single zero
    // block; a partial header is an error.
    if (*n == 0) return std::optional<TarEntry>();
    if (*n < kBlock) return make_error("unexpected end of file in a tar header");
    if (std::all_of(h, h + kBlock, [](char c) { return c == '\0'; })) return std::optional<TarEntry>();
    if (!checksum_matches(h)) return make_error("tar header checksum mismatch");
    const char type = h[156];
    const uint64_t header_size = parse_number(h + 124, 12).value_or(0);
    if (type == 'L') {
      VOSTREL_ASSIGN_OR_RETURN(std::string name, read_extension(header_size, "GNU long name"));
      if (!name.empty() && name.back() == '\0') name.pop_back();
      long_name = std::move(name);
      continue;
    }
    if (type == 'K') {
      VOSTREL_TRY(read_extension(header_size, "GNU long link name"));
      continue;
    }
    if (type == 'x') {
      VOSTREL_ASSIGN_OR_RETURN(std::string records, read_extension(header_size, "PAX header"));
      pax.parse(records);
      continue;
    }

    TarEntry entry;
    entry.type = type;
    entry.stored_size = pax.size.value_or(header_size);
    entry.data_size = entry.stored_size;
    const std::string_view magic(h + 257, 6);
    // Old GNU headers carry "ustar" with a space after it and use the bytes at 345 for other
    // fields, so the prefix is read for POSIX headers alone.
    const bool posix = magic == std::string_view("ustar\0", 6);
    // First match wins: the GNU long name, then the sparse name, since the PAX path of a sparse
    // member may be a made-up one, then the PAX path, then the header.
    if (long_name) {
      entry.raw_name = std::move(*long_name);
    } else if (pax.any_sparse && pax.sparse_name) {
      entry.raw_name = *pax.sparse_name;
    } else if (pax.path) {
      entry.raw_name = *pax.path;
    } else {
      const std::string_view name = field_text(h, 100);
      const std::string_view prefix = posix ? field_text(h + 345, 155) : std::string_view();
      entry.raw_name = prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
    }
    stored_left_ = entry.stored_size;
    // Taken from the full stored size. A 1.0 map read below comes off stored_left_ in whole
    // blocks, so the padding stays right.
    padding_left_ = (kBlock - entry.stored_size % kBlock) % kBlock;

    const bool member = type == '0' || type == '\0' || type == '7' || type == 'S';
    if (member && type == 'S') {
      // Old GNU sparse: the map is in the header and its extension blocks.
      const auto add = [&](const char* at) -> Result<bool> {
        const auto off = parse_number(at, 12), len = parse_number(at + 12, 12);
        if (!off && !len) return false;  // an empty slot ends the map
        if (!off || !len) return make_error("invalid sparse map");
        if (segments_.size() >= kMaxSparseSegments) return make_error("sparse map has too many segments");
        segments_.push_back({*off, *len});
        return true;
      };
      for (size_t i = 0; i < kHeaderSparseEntries; ++i) {
        VOSTREL_ASSIGN_OR_RETURN(bool more, add(h + 386 + 24 * i));
        if (!more) break;
      }
      bool extended = h[482] != '\0';
      entry.data_size = parse_number(h + 483, 12).value_or(0);
      // These blocks sit between the header and the data and are not part of stored_size, so
      // stored_left_ is left alone.
      while (extended) {
        char ext[kBlock];
        auto got = read_full(ext);
        if (!got.ok()) return unexpected(std::move(got).error());
        if (*got < kBlock) return make_error("unexpected end of file in a sparse header");
        for (size_t i = 0; i < kExtensionSparseEntries; ++i) {
          VOSTREL_ASSIGN_OR_RETURN(bool more, add(ext + 24 * i));
          if (!more) break;
        }
        extended = ext[504] != '\0';
      }
      sparse_ = true;
    } else if (member && pax.any_sparse) {
      if (pax.sparse_major == "1") {
        // Format 1.0: the map leads the data, in decimal lines, padded to a block.
        std::vector<uint64_t> numbers;
        std::string digits;
        uint64_t want = 1;
        uint64_t map_bytes = 0;
        while (numbers.size() < want) {
          char block[kBlock];
          if (stored_left_ < kBlock) return make_error("invalid sparse map");
          auto got = read_full(block);
          if (!got.ok()) return unexpected(std::move(got).error());
          if (*got < kBlock) return make_error("unexpected end of file in a sparse map");
          stored_left_ -= kBlock;
          map_bytes += kBlock;
          for (char c : block) {
            if (numbers.size() >= want) break;
            if (c != '\n') {
              if (digits.size() > 20) return make_error("invalid sparse map");
              digits += c;
              continue;
            }
            const auto v = parse_decimal(digits, false);
            if (!v) return make_error("invalid sparse map");
            digits.clear();
            numbers.push_back(*v);
            if (numbers.size() == 1) {
              if (*v > kMaxSparseSegments) return make_error("sparse map has too many segments");
              want = 1 + 2 * *v;
            }
          }
        }
        for (size_t i = 1; i + 1 < numbers.size(); i += 2) segments_.push_back({numbers[i], numbers[i + 1]});
      } else if (pax.sparse_map) {
        std::vector<uint64_t> numbers;
        std::string_view rest = *pax.sparse_map;
        while (!rest.empty()) {
          const size_t comma = rest.find(',');
          const auto v = parse_decimal(rest.substr(0, comma), false);
          if (!v) return make_error("invalid sparse map");
          numbers.push_back(*v);
          if (numbers.size() > 2 * kMaxSparseSegments) return make_error("sparse map has too many segments");
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
        if (numbers.size() % 2 != 0) return make_error("invalid sparse map");
        for (size_t i = 0; i < numbers.size(); i += 2) segments_.push_back({numbers[i], numbers[i + 1]});
      } else {
        if (pax.sparse_pairs.size() % 2 != 0) return make_error("invalid sparse map");
        for (size_t i = 0; i < pax.sparse_pairs.size(); i += 2) {
          segments_.push_back({pax.sparse_pairs[i], pax.sparse_pairs[i + 1]});
        }
      }
      // Without it the length of a hole after the last segment is unknown.
      if (!pax.sparse_realsize) return make_error("sparse member without its real size");
      entry.data_size = *pax.sparse_realsize;
      sparse_ = true;
    }
    if (sparse_) {
      uint64_t end = 0, stored = 0;
      for (const Segment& s : segments_) {
        // Segments must rise without overlap and end within data_size; read_data relies on this
        // when it subtracts. The middle test comes before the addition so that it cannot wrap.
        if (s.offset < end || s.offset > UINT64_MAX - s.size || s.offset + s.size > entry.data_size) {
          return make_error("invalid sparse map");
        }
        end = s.offset + s.size;
        stored = saturating_add(stored, s.size);
      }
      // Compared after a 1.0 map has been taken off, so the segments cannot claim more than the
      // entry still stores.
      if (stored > stored_left_) return make_error("invalid sparse map");
      entry.sparse = true;
      data_size_ = entry.data_size;
    }
    return std::optional<TarEntry>(std::move(entry));
  }
}

Result<size_t> TarReader::read_data(std::span<char> out) {
  if (out.empty()) return size_t{0};
  if (!sparse_) return read_stored(out);
  if (logical_ >= data_size_) return size_t{0};
  while (segment_ < segments_.size() && logical_ >= segments_[segment_].offset + segments_[segment_].size) {
    ++segment_;
  }
  if (segment_ < segments_.size() && logical_ >= segments_[segment_].offset) {
    const Segment& s = segments_[segment_];
    const uint64_t left = s.offset + s.size - logical_;
    auto n = read_stored(out.first(static_cast<size_t>(std::min<uint64_t>(out.size(), left))));
    if (!n.ok()) return n;
    logical_ += *n;
    if (*n == 0) logical_ = data_size_;  // the stream ended inside the data
    return n;
  }
  // Zeros up to the next segment, or to data_size_ after the last. With {0, 100} and {4096, 50} in
  // 5000 bytes, position 100 gives zeros up to 4096, then come 50 stored bytes, then zeros from
  // 4146 to the end.
  const uint64_t hole_end = segment_ < segments_.size() ? segments_[segment_].offset : data_size_;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), hole_end - logical_));
  std::memset(out.data(), 0, n);
  logical_ += n;
  return n;
}

}  // namespace vostrel
