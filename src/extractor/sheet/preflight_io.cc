#include "extractor/sheet/preflight_io.h"

#include <algorithm>

#include "util/ascii.h"

namespace vostrel::sheet {

void merge_size_table(StringSizeTable& table, const std::vector<uint32_t>& list) {
  if (list.size() > table.size()) table.resize(list.size(), 0);
  for (size_t i = 0; i < list.size(); ++i) table[i] = std::max(table[i], list[i]);
}

std::string normalize_entry_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    c = c == '\\' ? '/' : ascii_lower(c);
  }
  return out;
}

std::optional<std::string> find_attribute_value(const xml::Event& tag, std::string_view key) {
  xml::AttributeIterator it = tag.attributes(true);
  while (auto item = it.next()) {
    if (!item->ok()) continue;
    if ((*item)->key == key) return std::string((*item)->value);
  }
  return std::nullopt;
}

std::optional<std::string_view> find_attribute_until_error(const xml::Event& tag, std::string_view key) {
  xml::AttributeIterator it = tag.attributes(true);
  while (auto item = it.next()) {
    if (!item->ok()) return std::nullopt;
    if ((*item)->key == key) return (*item)->value;
  }
  return std::nullopt;
}

bool find_attributes_until_error(const xml::Event& tag, std::span<const std::string_view> keys,
                                 std::span<std::optional<std::string_view>> values, bool whole) {
  for (auto& v : values) v.reset();
  const std::string_view text = tag.attribute_text();
  // The checked walk's steps by hand, as the hot tags of every worksheet
  // pass through here: a key up to '=' or white space that starts with a
  // name byte, '=', a quoted value, white space after it, no key twice. The
  // first step that fails ends the walk.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // Keys are short: bytes compared by hand beat a memcmp call.
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  };
  constexpr size_t kSeen = 16;
  // Left unset: only the first `count` are read.
  size_t seen_at[kSeen], seen_size[kSeen];
  size_t count = 0;
  const size_t n = text.size();
  size_t pos = 0;
  for (;;) {
    while (pos < n && space(text[pos])) ++pos;
    if (pos >= n) return true;
    const size_t key_start = pos;
    while (pos < n && text[pos] != '=' && !space(text[pos])) ++pos;
    const std::string_view key = text.substr(key_start, pos - key_start);
    if (key.empty()) return false;
    switch (key[0]) {
      case '"': case '\'': case '<': case '>': case '/': case '&': return false;
      default: break;
    }
    while (pos < n && space(text[pos])) ++pos;
    if (pos >= n || text[pos] != '=') return false;
    ++pos;
    while (pos < n && space(text[pos])) ++pos;
    if (pos >= n || (text[pos] != '"' && text[pos] != '\'')) return false;
    const char quote = text[pos++];
    // Cell values are a few bytes: a plain loop before the library call.
    size_t close = pos;
    for (const size_t quick = std::min(n, pos + 16); close < quick && text[close] != quote;) ++close;
    if (close == n) return false;
    if (text[close] != quote) close = text.find(quote, close);
    if (close == std::string_view::npos) return false;
    const std::string_view value = text.substr(pos, close - pos);
    pos = close + 1;
    if (pos < n && !space(text[pos])) return false;
    if (count == kSeen) {
      // Many attributes: the checked walk itself, key by key.
      for (size_t k = 0; k < keys.size(); ++k) values[k] = find_attribute_until_error(tag, keys[k]);
      return false;
    }
    for (size_t i = 0; i < count; ++i) {
      if (same(text.substr(seen_at[i], seen_size[i]), key)) return false;
    }
    seen_at[count] = key_start;
    seen_size[count++] = key.size();
    bool all = true;
    for (size_t k = 0; k < keys.size(); ++k) {
      if (!values[k] && same(key, keys[k])) values[k] = value;
      all = all && values[k];
    }
    // Whatever follows cannot change values already found.
    if (all && !whole) return false;
  }
}

std::optional<uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // v * 10 + d fits while v is below UINT64_MAX / 10, or equal with d at
  // most UINT64_MAX % 10.
  constexpr uint64_t kTenth = UINT64_MAX / 10, kLast = UINT64_MAX % 10;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v >= kTenth && (v > kTenth || d > kLast)) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string_view trim_ascii_space(std::string_view text) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool read_biff12_record(EntryByteStream& stream, Biff12Head& record) {
  uint32_t size = 0;
  if (!read_biff12_header(stream, record.type, size)) return false;
  const size_t head = std::min<size_t>(size, record.head.size());
  if (stream.read(std::span<uint8_t>(record.head.data(), head)) != head) return false;
  uint64_t rest = size - head;
  uint8_t scratch[8192];
  while (rest > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(rest, sizeof scratch));
    if (stream.read(std::span<uint8_t>(scratch, n)) != n) return false;
    rest -= n;
  }
  return true;
}

}  // namespace vostrel::sheet
