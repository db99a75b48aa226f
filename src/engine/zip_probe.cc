/*
 * Checks that a ZIP package stays within the limits by expanding it piece by piece and discarding
 * the output; success carries no data. The directory estimate is tested first, then the archive is
 * opened under a read bound, each readable entry is expanded into one shared byte total, and
 * section costs are noted by name. check_manifest then adds up the sections that the manifest's
 * spine refers to. If opening fails without using up the bound, the lenient reader takes the same
 * path from its own directory.
 */
#include "engine/zip_probe.h"

#include <memory>
#include <optional>
#include <unordered_map>

#include "container/xml/reader.h"
#include "container/zip/archive.h"
#include "container/zip/entry_reader.h"
#include "container/zip/lenient.h"
#include "engine/bytes.h"
#include "engine/hwp5_probe.h"
#include "engine/zip_directory.h"
#include "util/ascii.h"
#include "util/checked_math.h"
#include "util/utf8.h"

namespace vostrel::engine {
namespace {

constexpr std::string_view kManifestName = "Contents/content.hpf";
constexpr size_t kXmlReadPiece = 8 * 1024;

DocResult<void> size_exceeded() { return doc_error(DocumentError::Kind::kSizeLimitExceeded); }
DocResult<void> invalid_zip() {
  return unexpected(DocumentError::native_parser_error("invalid_zip"));
}

// Counts every byte read from one entry's stream into the probe's total; once
// the total passes the budget every later read fails.
class CountingStream final : public ByteStream {
 public:
  CountingStream(ByteStream& inner, uint64_t& total, uint64_t budget)
      : inner_(inner), total_(total), budget_(budget) {}
  // The read that crosses the budget still returns its bytes, and only the next one fails. Callers
  // must therefore ask exceeded() and not rely on seeing an error.
  Result<size_t> read(std::span<char> out) override {
    if (exceeded_) return make_error("expansion budget exceeded");
    auto got = inner_.read(out);
    if (!got.ok()) return got;
    total_ = saturating_add(total_, *got);
    if (total_ > budget_) exceeded_ = true;
    return *got;
  }
  bool exceeded() const { return exceeded_; }

 private:
  ByteStream& inner_;
  uint64_t& total_;
  uint64_t budget_;
  bool exceeded_ = false;
};

// The cost of one section part: the bytes it expands to, read through the
// XML reader so that its nesting can be held to kSectionMaxDepth.
DocResult<uint64_t> measure_section(zip::EntryReader& entry, uint64_t& total, uint64_t budget) {
  // total spans all entries, so the section's own cost is the difference: 1000 before and 1600
  // after gives 600.
  const uint64_t before = total;
  zip::EntryInput input(entry);
  CountingStream stream(input, total, budget);
  {
    xml::Reader reader(stream, {}, kXmlReadPiece);
    uint64_t depth = 0;
    while (true) {
      auto event = reader.next();
      // Malformed XML ends the depth check, not the probe; the rest of the entry is still counted
      // below.
      if (!event.ok() || event->kind == xml::EventKind::kEof) break;
      if (event->kind == xml::EventKind::kStart) {
        if (++depth > kSectionMaxDepth) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
      } else if (event->kind == xml::EventKind::kEnd) {
        // A stray end tag at depth 0 must not wrap the unsigned counter, which would trip the
        // depth limit on the next start tag.
        if (depth > 0) --depth;
      }
    }
  }
  char buf[kXmlReadPiece];
  // Drains what the XML reader left unread, so the cost covers the whole entry even when parsing
  // stopped early.
  while (true) {
    auto got = stream.read({buf, sizeof buf});
    if (!got.ok() || *got == 0) break;
  }
  // Tested after both loops because a budget failure looks to them like any other read or parse
  // error.
  if (stream.exceeded()) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
  return total - before;
}

DocResult<void> drain_entry(zip::EntryReader& entry, uint64_t& total, uint64_t budget) {
  uint64_t allowance = probe_allowance(total, budget);
  uint8_t buf[kProbeReadPiece];
  while (allowance > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, allowance));
    auto got = entry.read({buf, want});
    // A read error counts as the end of the entry: the bytes it gave stay in the total, and the
    // probe goes on.
    if (!got.ok() || *got == 0) return {};
    allowance -= *got;
    total = saturating_add(total, *got);
    if (total > budget) return size_exceeded();
  }
  return {};
}

using SectionCosts = std::unordered_map<std::string, uint64_t>;

// Steps shared by both probes once every entry is measured: the manifest's
// spine, costed by the sections it lists (a section listed twice counts twice).
template <class OpenManifest>
DocResult<void> check_manifest(OpenManifest open_manifest, const SectionCosts& costs,
                               uint64_t max_expanded, uint64_t max_blocks) {
  std::unique_ptr<zip::EntryReader> reader = open_manifest();
  // A package with no manifest passes, as does one whose manifest cannot be read or is not valid
  // UTF-8. The entries themselves have already been held to the budget.
  if (!reader) return {};
  auto text = zip::read_to_string(*reader, kHwpxManifestMaxBytes);
  if (!text.ok()) return {};
  if (text->size() > kHwpxManifestMaxBytes) return size_exceeded();
  if (!utf8::is_valid(*text)) return {};
  VOSTREL_ASSIGN_OR_RETURN(const std::vector<std::string> hrefs,
                           read_hwpx_manifest(*text, max_expanded, max_blocks));
  uint64_t sum = 0;
  for (const std::string& href : hrefs) {
    // The lookup is by exact name, so an href that matches no measured section adds nothing.
    auto it = costs.find(href);
    if (it != costs.end()) sum = saturating_add(sum, it->second);
  }
  // This can fail although every entry fitted: with a budget of 100, a section of 40 listed three
  // times costs 120.
  if (sum > max_expanded) return size_exceeded();
  return {};
}

}  // namespace

// The word may stand anywhere in the path, folder names included, and case is ignored:
// "Contents/Section0.XML" matches.
bool is_section_part_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = ascii_lower(c);
  return lower.ends_with(".xml") && lower.find("section") != std::string::npos;
}

DocResult<void> probe_zip_package(std::string_view bytes, const ExtractOptions& options) {
  ZipDirectoryMemo zip(bytes);
  return probe_zip_package(zip, options);
}

DocResult<void> probe_zip_package(ZipDirectoryMemo& zip, const ExtractOptions& options) {
  const Limits& limits = options.limits;
  const std::string_view bytes = zip.bytes();
  const ZipDirectorySearch& dir = zip.search();
  // Without an end record there is no fallback: the lenient reader is tried only after an estimate
  // exists and opening fails.
  if (!dir.ok() || !*dir) return invalid_zip();
  if ((*dir)->open_cost_bytes > limits.max_input_bytes) return size_exceeded();

  auto source = std::make_shared<DirectoryBoundedSource>(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      (*dir)->directory_read_limit);
  zip::OpenOptions open_options;
  open_options.eocd_offset = (*dir)->eocd_offset;
  auto archive = zip::Archive::open(source, open_options);
  if (!archive.ok()) {
    // Tells a directory that outran its bound from a damaged archive. Only the second goes on to
    // the lenient reader.
    if (source->exhausted()) return size_exceeded();
    return probe_zip_package_fallback(bytes, limits.max_expanded_bytes, limits.max_blocks);
  }
  // Must come before any entry is read, or entry data would draw on what is left of the directory
  // allowance. From here the expansion budget takes over.
  source->lift();
  if (archive->size() > limits.max_blocks) return size_exceeded();

  const uint64_t budget = limits.max_expanded_bytes;
  uint64_t total = 0;
  SectionCosts costs;
  for (size_t i = 0; i < archive->size(); ++i) {
    const zip::Entry& entry = archive->entry(i);
    auto reader = archive->open_entry(i);
    if (!reader.ok()) {
      // This reader does not expand PPMd; it is refused like LZMA and XZ.
      if (!entry.encrypted() && entry.method == zip::kPpmd &&
          reader.error().kind() == zip::ZipErrorKind::kUnsupported)
        return size_exceeded();
      // Other entries that cannot be opened are skipped and add nothing to the total.
      continue;
    }
    if (entry.method == zip::kLzma || entry.method == zip::kXz || entry.method == zip::kPpmd)
      return size_exceeded();
    // Clamped to zero so that the subtraction cannot wrap. With a budget of 100 and a total of 70,
    // an entry declaring 40 is refused unread; smaller declarations are still checked against the
    // bytes that really come out.
    const uint64_t remaining = total > budget ? 0 : budget - total;
    if (entry.uncompressed_size > remaining) return size_exceeded();
    if (is_section_part_name(entry.raw_name)) {
      VOSTREL_ASSIGN_OR_RETURN(const uint64_t cost, measure_section(**reader, total, budget));
      // For a repeated name the last cost is the one the manifest sees, though each copy has
      // counted towards the total.
      costs[entry.raw_name] = cost;
    } else {
      VOSTREL_TRY(drain_entry(**reader, total, budget));
    }
  }
  // The manifest was already expanded as an ordinary entry; reading it again here does not add to
  // the total.
  return check_manifest(
      [&]() -> std::unique_ptr<zip::EntryReader> {
        auto r = archive->open_entry(kManifestName);
        return r.ok() ? std::move(*r) : nullptr;
      },
      costs, budget, limits.max_blocks);
}

DocResult<void> probe_zip_package_fallback(std::string_view bytes, uint64_t max_expanded_bytes,
                                           uint64_t max_blocks) {
  auto archive = zip::LenientArchive::open(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!archive.ok()) return invalid_zip();
  uint64_t total = 0;
  SectionCosts costs;
  for (size_t i = 0; i < archive->size(); ++i) {
    // The count is tested as the loop advances, before directories and links are skipped, so they
    // use up the allowance too. With a limit of 2, the third entry is refused.
    if (i >= max_blocks) return size_exceeded();
    const zip::Entry& entry = archive->entry(i);
    if (entry.is_dir() || entry.is_symlink()) continue;
    // Tested before opening, so these methods are refused whether or not the reader could open the
    // entry. Declared sizes are not consulted on this path; only the bytes read count.
    if (entry.method == zip::kLzma || entry.method == zip::kXz) return size_exceeded();
    auto reader = archive->open_entry(i);
    if (!reader.ok()) continue;
    if (is_section_part_name(entry.raw_name)) {
      VOSTREL_ASSIGN_OR_RETURN(const uint64_t cost, measure_section(**reader, total, max_expanded_bytes));
      costs[entry.raw_name] = cost;
    } else {
      VOSTREL_TRY(drain_entry(**reader, total, max_expanded_bytes));
    }
  }
  return check_manifest(
      [&]() -> std::unique_ptr<zip::EntryReader> {
        auto index = archive->find(kManifestName);
        if (!index) return nullptr;
        auto r = archive->open_entry(*index);
        return r.ok() ? std::move(*r) : nullptr;
      },
      costs, max_expanded_bytes, max_blocks);
}

DocResult<std::vector<std::string>> read_hwpx_manifest(std::string_view manifest,
                                                       uint64_t byte_budget, uint64_t count_budget) {
  // References are collected first and resolved after parsing, so an item may follow the spine
  // that names it. A parse error ends the collecting but keeps what was found so far.
  std::unordered_map<std::string, std::string> hrefs_by_id;
  std::vector<std::string> refs;
  bool in_spine = false;
  xml::Reader reader(manifest);
  while (true) {
    auto event = reader.next();
    if (!event.ok() || event->kind == xml::EventKind::kEof) break;
    const xml::EventKind kind = event->kind;
    if (kind == xml::EventKind::kEnd) {
      if (xml::local_name(event->name()) == "spine") in_spine = false;
      continue;
    }
    if (kind != xml::EventKind::kStart && kind != xml::EventKind::kEmpty) continue;
    const std::string_view local = xml::local_name(event->name());
    if (local == "spine") {
      in_spine = true;
    } else if (local == "item") {
      std::optional<std::string_view> id_raw, href_raw;
      auto attrs = event->attributes(false);
      while (auto attr = attrs.next()) {
        if (!attr->ok()) continue;
        if ((*attr)->key == "id") id_raw = (*attr)->value;
        if ((*attr)->key == "href") href_raw = (*attr)->value;
      }
      if (!id_raw || !href_raw) continue;
      auto id = xml::unescape(*id_raw);
      auto href = xml::unescape(*href_raw);
      if (!id.ok() || !href.ok()) continue;
      // A later item with the same id replaces the earlier href.
      hrefs_by_id[std::move(*id)] = std::move(*href);
    } else if (local == "itemref" && in_spine) {
      auto attrs = event->attributes(false);
      while (auto attr = attrs.next()) {
        if (!attr->ok() || (*attr)->key != "idref") continue;
        auto idref = xml::unescape((*attr)->value);
        if (idref.ok()) refs.push_back(std::move(*idref));
      }
    }
  }
  std::vector<std::string> sections;
  uint64_t bytes = 0, count = 0;
  for (const std::string& ref : refs) {
    auto it = hrefs_by_id.find(ref);
    if (it == hrefs_by_id.end()) continue;
    const std::string& href = it->second;
    // Every resolved reference is charged, repeats and non-sections included, so a short manifest
    // that names one long href many times still meets the budget. References to unknown ids are
    // free.
    bytes = saturating_add(bytes, saturating_add(href.size(), kManifestItemOverhead));
    if (bytes > byte_budget) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
    if (++count > count_budget) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
    std::string lower(href);
    for (char& c : lower) c = ascii_lower(c);
    // The href goes out in its original spelling because check_manifest looks it up among the raw
    // entry names.
    if (href.ends_with(".xml") && lower.find("section") != std::string::npos) sections.push_back(href);
  }
  return sections;
}

}  // namespace vostrel::engine
