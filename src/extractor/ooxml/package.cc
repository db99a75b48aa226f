/*
 * Opens an office package and reads its parts within a byte budget. A package has one of two
 * forms: a live archive whose entries are inflated on request, or, when the strict open fails, a
 * map of XML parts that preload filled through the lenient reader. The part functions branch on
 * is_live to serve both, and live reads go through read_entry_text, which lowers the package's
 * budget. read_package_part instead works on an archive and a budget given by its caller, and
 * returns raw bytes.
 */
#include "extractor/ooxml/package.h"

#include <algorithm>
#include <limits>
#include <span>

#include "container/zip/lenient.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace vostrel::ooxml {
namespace {

using Kind = DocumentError::Kind;

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kLenientTag = "lenient zip";

std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// UTF-8 validity of `text`; when the read was cut at its limit (`cut`), a
// character split by the cut does not count against it.
bool valid_text(std::string_view text, bool cut) {
  if (cut) {
    // A UTF-8 character has at most four bytes, so a split one leaves at most three at the end.
    // The loop steps back over continuation bytes to find its lead byte.
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      const auto b = static_cast<unsigned char>(text[text.size() - back]);
      if ((b & 0xC0) == 0x80) continue;
      // Bytes that cannot lead a character count as length 1, so they are not removed and is_valid
      // still rejects them.
      const size_t need = b >= 0xF5 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
      // A text cut after E2 82 has its lead byte at back 2 with need 3, so two bytes go. With E2
      // 82 AC, back and need are both 3 and the character stays.
      if (need > back) text.remove_suffix(back);
      break;
    }
  }
  return utf8::is_valid(text);
}

// Initial capacity a declared entry size may claim; larger parts grow as
// their bytes really arrive, so a lying directory cannot reserve memory.
constexpr uint64_t kMaxReservation = 16ull << 20;
constexpr size_t kReadPiece = 32 * 1024;

// Reads `reader` to its end, but at most `limit` + 1 bytes (saturating), into
// a string sized from `size_hint`. Reading through a stack buffer spares the
// zero-filled growth of a string resized piece by piece.
zip::ZipResult<std::string> read_capped(zip::EntryReader& reader, uint64_t limit, uint64_t size_hint) {
  if (auto whole = reader.read_whole(limit)) return std::move(*whole);
  // The extra byte is how callers recognise an oversized part: with a limit of 10, a result of 11
  // bytes means there was more than allowed. At the maximum value the addition would wrap to 0 and
  // nothing would be read.
  const uint64_t cap = limit == std::numeric_limits<uint64_t>::max() ? limit : limit + 1;
  zip::TakeReader take(reader, cap);
  std::string out;
  out.reserve(static_cast<size_t>(std::min({size_hint, cap, kMaxReservation})));
  uint8_t piece[kReadPiece];
  for (;;) {
    auto got = take.read(std::span(piece, kReadPiece));
    if (!got.ok()) return unexpected(std::move(got).error());
    if (*got == 0) return out;
    out.append(reinterpret_cast<const char*>(piece), *got);
  }
}

// Entries that cannot be opened, read or decoded are passed over, so one damaged part does not
// lose the package. Exceeding the budget is different: it fails the whole open. The budget is a
// copy, lowered here for each stored part.
DocResult<std::map<std::string, std::string>> preload(const zip::LenientArchive& archive,
                                                      uint64_t budget) {
  std::map<std::string, std::string> parts;
  for (size_t i = 0; i < archive.size(); ++i) {
    const zip::Entry& entry = archive.entry(i);
    if (entry.raw_name.empty() || entry.is_dir() || entry.is_symlink()) continue;
    // Only these two kinds are kept, so images and other binary parts are not found in a package
    // opened this way.
    if (!ascii_iends_with(entry.raw_name, ".xml") && !ascii_iends_with(entry.raw_name, ".rels")) continue;
    auto reader = archive.open_entry(i);
    if (!reader.ok()) continue;
    auto text = read_capped(**reader, budget, entry.uncompressed_size);
    if (!text.ok()) continue;
    const bool over = text->size() > budget;
    if (!valid_text(*text, over)) continue;
    if (over) return doc_error(Kind::kSizeLimitExceeded);
    budget -= text->size();
    // When two entries share a name, the later readable one replaces the earlier.
    parts.insert_or_assign(entry.raw_name, std::move(*text));
  }
  return parts;
}

// The number in a part name between the prefix and ".xml", or none.
std::optional<uint64_t> middle_number(std::string_view middle) {
  if (!middle.empty() && middle[0] == '+') middle.remove_prefix(1);
  if (middle.empty()) return std::nullopt;
  uint64_t value = 0;
  // Digits only; a value beyond 64 bits gives none instead of a wrapped number, so part_name_order
  // treats such a name as unnumbered.
  for (char c : middle) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value))
      return std::nullopt;
  }
  return value;
}

// The part between prefix and suffix: with prefix "ppt/slides/slide", the name
// "ppt/slides/slide12.xml" gives "12". Only the length is tested, so callers must pass names that
// really start and end this way; the test keeps the subtraction from wrapping when prefix and
// suffix would overlap.
std::string_view middle_of(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".xml";
  if (name.size() < prefix.size() + kSuffix.size()) return {};
  return name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
}

}  // namespace

OoxmlPackage::OoxmlPackage(zip::Archive archive, uint64_t read_budget)
    : archive_(std::move(archive)), read_budget_(read_budget) {}

OoxmlPackage::OoxmlPackage(std::map<std::string, std::string> parts, uint64_t read_budget)
    : parts_(std::move(parts)), read_budget_(read_budget) {}

// The lenient reader is tried only after the strict one fails, and if both fail the error carries
// both messages. The lenient path inflates its parts at once, so the size limit can already be
// reported here.
DocResult<OoxmlPackage> open_ooxml_package(std::string_view bytes, uint64_t read_budget) {
  auto strict = zip::Archive::open_memory(as_bytes(bytes));
  if (strict.ok()) return OoxmlPackage(std::move(*strict), read_budget);
  auto lenient = zip::LenientArchive::open(as_bytes(bytes));
  if (!lenient.ok()) {
    const DocumentError inner = DocumentError::native_parser_error(
        std::string(kLenientTag) + ": " + lenient.error().message());
    return unexpected(DocumentError::native_parser_error("zip open: " + strict.error().message() +
                                                         "; lenient fallback: " + inner.to_string()));
  }
  VOSTREL_ASSIGN_OR_RETURN(auto parts, preload(*lenient, read_budget));
  return OoxmlPackage(std::move(parts), read_budget);
}

// The budget is lowered only on success. With 100 left, a part declared as 40 bytes but holding
// 120 is read up to 101, fails with the size limit and leaves the 100 untouched.
DocResult<std::string> read_entry_text(zip::EntryReader& reader, uint64_t& read_budget, uint64_t declared_size) {
  // A part declared larger than the budget is refused before it is inflated.
  if (declared_size > read_budget) return doc_error(Kind::kSizeLimitExceeded);
  auto text = read_capped(reader, read_budget, declared_size);
  if (!text.ok()) return unexpected(DocumentError::native_parser_error("read zip entry: " + text.error().message()));
  const bool over = text->size() > read_budget;
  // Checked before the limit, so an oversized part that is not UTF-8 reports a parser error, which
  // read_optional_part turns into none.
  if (!valid_text(*text, over))
    return unexpected(DocumentError::native_parser_error("read zip entry: " + std::string(kNotUtf8)));
  if (over) return doc_error(Kind::kSizeLimitExceeded);
  read_budget -= text->size();
  return std::move(*text);
}

// A part that is missing, cannot be opened or is damaged gives none. Preloaded parts are copied
// out without touching the package's budget.
DocResult<std::optional<std::string>> read_optional_part(OoxmlPackage& package, std::string_view name) {
  if (!package.is_live()) {
    auto it = package.preloaded().find(std::string(name));
    if (it == package.preloaded().end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  const zip::Archive& archive = *package.archive();
  const std::optional<size_t> index = archive.find(name);
  if (!index) return std::optional<std::string>();
  auto reader = archive.open_entry(*index);
  if (!reader.ok()) return std::optional<std::string>();
  auto text = read_entry_text(**reader, package.read_budget(), archive.entry(*index).uncompressed_size);
  if (!text.ok()) {
    // The size limit must reach the caller; treating it as an absent part would hide that the
    // document exceeded its budget.
    if (text.error().kind() == Kind::kSizeLimitExceeded) return unexpected(std::move(text).error());
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(*text));
}

DocResult<std::string> read_required_part(OoxmlPackage& package, std::string_view name) {
  if (!package.is_live()) {
    auto it = package.preloaded().find(std::string(name));
    if (it == package.preloaded().end())
      return unexpected(DocumentError::native_parser_error("missing zip entry " + std::string(name)));
    return it->second;
  }
  const zip::Archive& archive = *package.archive();
  auto lookup_failure = [&](const zip::ZipError& e) {
    return unexpected(DocumentError::native_parser_error("zip entry " + std::string(name) + ": " + e.message()));
  };
  const std::optional<size_t> index = archive.find(name);
  // find gives no reason for a miss, so the entry is opened by name just to obtain an error for
  // the message.
  if (!index) return lookup_failure(archive.open_entry(name).error());
  auto reader = archive.open_entry(*index);
  if (!reader.ok()) return lookup_failure(reader.error());
  return read_entry_text(**reader, package.read_budget(), archive.entry(*index).uncompressed_size);
}

// Numbered names come first, in numeric order, so slide2.xml precedes slide10.xml. Equal numbers,
// as in slide01.xml and slide1.xml, fall back to byte order, which keeps the ordering strict for
// the sort.
bool part_name_order(std::string_view a, std::string_view b, std::string_view prefix) {
  const std::optional<uint64_t> na = middle_number(middle_of(a, prefix));
  const std::optional<uint64_t> nb = middle_number(middle_of(b, prefix));
  if (na && !nb) return true;
  if (!na && nb) return false;
  if (na && nb && *na != *nb) return *na < *nb;
  return a < b;
}

std::vector<std::string> list_xml_parts(const OoxmlPackage& package, std::string_view prefix) {
  std::vector<std::string> names;
  auto keep = [&](std::string_view name) {
    // This test gives part_name_order the prefix and suffix that middle_of relies on. Unlike the
    // filter in preload it is case-sensitive, so a name ending in ".XML" is not listed.
    if (name.starts_with(prefix) && name.ends_with(".xml"))
      names.emplace_back(name);
  };
  if (package.is_live()) {
    for (const zip::Entry& e : package.archive()->entries()) keep(e.raw_name);
  } else {
    for (const auto& [name, text] : package.preloaded()) keep(name);
  }
  std::stable_sort(names.begin(), names.end(), [&](const std::string& x, const std::string& y) {
    return part_name_order(x, y, prefix);
  });
  return names;
}

// Applies no UTF-8 check, so it also suits binary parts. An entry that is absent and one that
// cannot be opened give the same error, while a failure during reading has its own.
DocResult<std::string> read_package_part(const zip::Archive& archive, std::string_view name,
                                         uint64_t& budget) {
  const std::optional<size_t> index = archive.find(name);
  if (!index) return unexpected(DocumentError::native_parser_error("missing_package_part"));
  auto reader = archive.open_entry(*index);
  if (!reader.ok()) return unexpected(DocumentError::native_parser_error("missing_package_part"));
  const uint64_t declared = archive.entry(*index).uncompressed_size;
  if (declared > budget) return doc_error(Kind::kSizeLimitExceeded);
  auto bytes = read_capped(**reader, budget, declared);
  if (!bytes.ok()) return unexpected(DocumentError::native_parser_error("invalid_package_part"));
  // The declared size may understate the content, so the bytes that arrived are measured again
  // before the subtraction, which would otherwise wrap.
  if (bytes->size() > budget) return doc_error(Kind::kSizeLimitExceeded);
  budget -= bytes->size();
  return std::move(*bytes);
}

}  // namespace vostrel::ooxml
