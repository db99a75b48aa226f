#pragma once
// What the package preflight's scans share: the fixed limits, saturating
// arithmetic, the shared-string size table, the common XML event loop over
// masked entry bytes, entry-name normalisation, attribute lookup and the
// BIFF12 record reader of XLSB parts. Nothing here keeps a part in memory.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "container/xml/reader.h"
#include "extractor/sheet/package_access.h"
#include "extractor/sheet/sheet_limits.h"
#include "util/bytes.h"

namespace vostrel::sheet {

// Estimated byte sizes of shared strings, by shared-string index.
using StringSizeTable = std::vector<uint32_t>;

// Raises each entry of `table` to the size at the same index of `list`,
// growing the table with zeros first: several parts combine by element-wise
// maximum, never by sum.
void merge_size_table(StringSizeTable& table, const std::vector<uint32_t>& list);

// Runs the scans' event loop over an XML stream: `on_event` receives every
// event and returns false to stop. A reader error is skipped while the
// reader keeps consuming bytes; an error without progress ends the scan as
// the end of input does. Element matching is the callers' business.
template <class F>
void scan_xml_events(ByteStream& input, F&& on_event) {
  xml::ReaderOptions options;
  options.check_end_names = false;  // stray end tags must reach the scans
  xml::Reader reader(input, options, kXmlChunk);
  for (;;) {
    const uint64_t before = reader.position();
    auto event = reader.next();
    if (!event.ok()) {
      if (reader.position() > before) continue;
      return;
    }
    if (event->kind == xml::EventKind::kEof) return;
    if (!on_event(*event)) return;
  }
}

// `name` with '\' as '/' and ASCII capitals in lower case; other bytes kept.
std::string normalize_entry_name(std::string_view name);

// The raw value (no entity resolution) of the first attribute of a start or
// empty tag whose whole key equals `key`; malformed and duplicate attributes
// are skipped. None when no key matches.
std::optional<std::string> find_attribute_value(const xml::Event& tag, std::string_view key);
// As find_attribute_value, but the walk ends (none) at the first malformed
// attribute before a match.
std::optional<std::string_view> find_attribute_until_error(const xml::Event& tag, std::string_view key);

// The first values of `keys` among a tag's attributes before the first
// malformed or repeated attribute: the answers a checked walk per key gives
// (find_attribute_until_error), found in one walk and without the checked
// walk's allocations. `values` has one slot per key. With `whole` the walk
// goes on to the end of the tag and the result says whether every attribute
// was well formed and no key came twice: then any walk, checked or not, meets
// exactly these values. Without `whole` it may stop once all keys are found
// and the result means nothing.
bool find_attributes_until_error(const xml::Event& tag, std::span<const std::string_view> keys,
                                 std::span<std::optional<std::string_view>> values, bool whole = false);

// An unsigned decimal number: an optional '+', then only digits, fitting 64
// bits. None for anything else (empty, signs, spaces, overflow).
std::optional<uint64_t> parse_unsigned(std::string_view text);
// `text` without ASCII white space (tab, line feed, vertical tab, form feed,
// carriage return, space) at both ends.
std::string_view trim_ascii_space(std::string_view text);

// One BIFF12 record as the preflight sees it: the type and a 12-byte head
// owned by the scan. Each record overwrites only its first min(size, 12)
// head bytes; the rest keep what earlier records wrote.
struct Biff12Head {
  uint16_t type = 0;
  std::array<uint8_t, 12> head{};
  uint32_t u32(size_t at) const { return load_le32(head.data() + at); }
};

// Reads the next record's type (a varint of at most 2 bytes) and size (at
// most 4 bytes), the head bytes, and skips the rest of the payload. False at
// the end of the stream, also in the middle of a record, and after a failed read.
bool read_biff12_record(EntryByteStream& stream, Biff12Head& record);

}  // namespace vostrel::sheet
