/*
 * Finds the section members of a zipped document and answers a quick question about their tables.
 * The byte-based entry points open the archive themselves and share one name lookup, which prefers
 * the manifest's spine and falls back to matching member names. Member reads go through one
 * size-limited helper that reduces failures to three causes, so callers can tell an absent member
 * from an oversized one. Nothing is cached between calls.
 */
#include "extractor/hwp/hwpx_package.h"

#include <algorithm>
#include <span>

#include "engine/zip_probe.h"
#include "util/utf8.h"

namespace vostrel::hwp {

namespace {

constexpr std::string_view kManifestName = "Contents/content.hpf";
constexpr std::string_view kSectionPrefix = "Contents/section";
constexpr std::string_view kSectionSuffix = ".xml";
constexpr size_t kXmlReadPiece = 8192;

}  // namespace

DocumentError hwpx_structure_invalid() { return DocumentError::native_parser_error("hwpx_structure_invalid"); }

zip::ZipResult<zip::Archive> open_package(std::string_view bytes) {
  return zip::Archive::open_memory(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::string, MemberReadError> read_member(const zip::Archive& archive, std::string_view name,
                                                 uint64_t limit) {
  // A missing member gets its own error because callers treat it differently from a damaged one.
  auto reader = archive.open_entry(name);
  if (!reader.ok()) {
    return unexpected(reader.error().kind() == zip::ZipErrorKind::kNotFound ? MemberReadError::kMissing
                                                                             : MemberReadError::kUnreadable);
  }
  auto text = zip::read_to_string(**reader, limit);
  if (!text.ok()) return unexpected(MemberReadError::kUnreadable);
  // An oversized member is refused and not cut short, so a caller never works on a truncated text.
  if (text->size() > limit) return unexpected(MemberReadError::kTooLarge);
  return std::move(*text);
}

DocResult<std::vector<std::string>> hwpx_section_names(const zip::Archive& archive) {
  auto manifest = read_member(archive, kManifestName, kHwpxManifestLimit);
  // An oversized manifest is an error and does not lead to the fallback below.
  if (!manifest.ok() && manifest.error() == MemberReadError::kTooLarge)
    return doc_error(DocumentError::Kind::kSizeLimitExceeded);
  // A missing, unreadable or non-UTF-8 manifest falls through to the name scan, and so does one
  // with an empty spine. A manifest that read_hwpx_manifest rejects returns its error instead.
  if (manifest.ok() && utf8::is_valid(*manifest)) {
    VOSTREL_ASSIGN_OR_RETURN(std::vector<std::string> spine,
                             engine::read_hwpx_manifest(*manifest, UINT64_MAX, UINT64_MAX));
    if (!spine.empty()) return spine;
  }
  std::vector<std::string> names;
  for (const zip::Entry& entry : archive.entries()) {
    const std::string& name = entry.raw_name;
    // The length test keeps prefix and suffix from sharing bytes; "Contents/section.xml", with
    // nothing between them, still matches.
    if (name.size() >= kSectionPrefix.size() + kSectionSuffix.size() && name.starts_with(kSectionPrefix) &&
        name.ends_with(kSectionSuffix))
      names.push_back(name);
  }
  // The sort compares bytes, not numbers, so "section10.xml" comes before "section2.xml".
  std::sort(names.begin(), names.end());
  return names;
}

DocResult<std::vector<std::string>> check_hwpx_package(std::string_view bytes) {
  auto archive = open_package(bytes);
  if (!archive.ok()) return unexpected(hwpx_structure_invalid());
  return hwpx_section_names(*archive);
}

bool hwpx_has_nested_table(std::string_view bytes) {
  auto names = check_hwpx_package(bytes);
  if (!names.ok()) return false;
  auto archive = open_package(bytes);
  if (!archive.ok()) return false;
  for (const std::string& name : *names) {
    auto entry = archive->open_entry(name);
    // One unreadable section does not end the probe; the remaining ones are still searched.
    if (!entry.ok()) continue;
    zip::EntryInput stream(**entry);
    xml::ReaderOptions options;
    options.skip_bom = true;
    xml::Reader reader(stream, options, kXmlReadPiece);
    // Counts the cells open around the current element and starts at zero for each section, so a
    // section cut off by bad XML cannot affect the next.
    uint64_t cell_depth = 0;
    for (;;) {
      auto event = reader.next();
      if (!event.ok() || event->kind == xml::EventKind::kEof) break;
      const xml::EventKind kind = event->kind;
      if (kind != xml::EventKind::kStart && kind != xml::EventKind::kEnd && kind != xml::EventKind::kEmpty)
        continue;
      const std::string_view local = xml::local_name(event->name());
      if (local == "tc") {
        // A self-closed cell changes nothing, since it has no content and no end tag to undo the
        // count.
        if (kind == xml::EventKind::kStart) ++cell_depth;
        if (kind == xml::EventKind::kEnd && cell_depth > 0) --cell_depth;
      } else if (local == "tbl" && kind != xml::EventKind::kEnd && cell_depth > 0) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace vostrel::hwp
