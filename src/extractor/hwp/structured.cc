/*
 * Builds the structured document from an HWP file: parses it, maps private-use characters, gathers
 * images, and turns each section into a unit of blocks and notes. Images come first because
 * paragraphs and tables refer to them through the asset map. For a ZIP package the section XML is
 * read a second time for its tables, which replace the reader's own when their number agrees.
 * Lesser damage marks the document partial and work goes on; passed size limits and a broken
 * package structure end it with an error.
 */
#include "extractor/hwp/structured.h"

#include <algorithm>
#include <set>
#include <span>

#include "container/ole2/compound_file.h"
#include "document/markdown.h"
#include "engine/image.h"
#include "engine/inflate.h"
#include "extractor/hwp/hwpx_package.h"
#include "extractor/hwp/metadata_fields.h"
#include "extractor/hwp/pua.h"
#include "extractor/hwp/reader.h"
#include "platform/log.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace vostrel::hwp {

namespace {

constexpr std::string_view kCompoundPrefix = "\xD0\xCF\x11\xE0";
constexpr std::string_view kZipPrefix = "PK\x03\x04";
constexpr std::string_view kBinDataDir = "/bindata/";
constexpr size_t kInflatePiece = 64 * 1024;

const std::vector<std::string> kCapabilities = {"text",        "markdown", "sections", "table_cells", "table_spans",
                                                "images",      "image_references", "notes"};

bool is_compound(std::string_view bytes) { return bytes.starts_with(kCompoundPrefix); }

// Meant for comparing paths, with one slash style and no ASCII case. Each character maps to one
// character, so the length stays that of the original.
std::string normalized_path(std::string_view path) {
  std::string out(path);
  for (char& ch : out) {
    ch = ch == '\\' ? '/' : ascii_lower(ch);
  }
  return out;
}

struct Inflated {
  std::string bytes;
  // Set when the stream breaks; bytes then still holds what came out before the break.
  bool failed = false;
};

// Raw deflate, but never more than `limit` bytes of output.
Inflated inflate_at_most(std::string_view data, uint64_t limit) {
  Inflated out;
  engine::RawInflateReader reader(data);
  std::string piece(kInflatePiece, '\0');
  // Stopping at the limit looks the same as a stream that ends there, so a caller who must notice
  // an overrun has to ask for one byte more than it accepts.
  while (out.bytes.size() < limit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), limit - out.bytes.size()));
    auto got = reader.read(std::span<char>(piece.data(), want));
    if (!got.ok()) {
      out.failed = true;
      return out;
    }
    if (*got == 0) return out;
    out.bytes.append(piece.data(), *got);
  }
  return out;
}

bool is_image(std::string_view bytes) { return engine::match_image_signature(bytes).has_value(); }

}  // namespace

// Cuts the directory and the last extension: "a/b.tar.gz" gives "b.tar". A leading dot is no
// extension, so ".png" stays whole, as does "..".
std::string file_stem(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  std::string_view component = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || component == "..") return std::string(component);
  return std::string(component.substr(0, dot));
}

// Collects image candidates from the reader's resources and, for a compound file, from its BinData
// streams, then registers them and maps each name to asset ids. It must see the resources before
// the caller clears them. It also counts the body sections of a compound file, numbered from 0 up
// to the first gap.
DocResult<GatheredImages> gather_images(std::string_view bytes, const ReaderDocument& reader, vostrel::Document& doc,
                                        const ExtractOptions& options) {
  const Limits& limits = options.limits;
  GatheredImages gathered;
  std::vector<std::pair<std::string, std::string>> candidates;
  for (const auto& [name, data] : reader.resources) candidates.emplace_back(name, data);
  if (reader.resources_truncated) mark_partial(doc, "asset_budget_exceeded");

  if (is_compound(bytes)) {
    auto cf = ole2::CompoundFile::open(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!cf.ok()) return unexpected(DocumentError::native_parser_error("hwp_assets_open_failed"));
    std::set<std::string> normalized;
    std::vector<std::string> bin_paths;
    for (const ole2::DirectoryEntry& entry : cf->entries()) {
      std::string n = normalized_path(entry.path);
      if (n.starts_with(kBinDataDir)) bin_paths.push_back(entry.path);
      normalized.insert(std::move(n));
    }
    while (normalized.count("/bodytext/section" + std::to_string(gathered.section_count))) ++gathered.section_count;
    // Sorted so that the budget cuts off the same streams whatever order the directory has.
    std::sort(bin_paths.begin(), bin_paths.end());

    uint64_t total = 0;
    for (const std::string& path : bin_paths) {
      // Candidates already taken from the reader's resources count towards this limit too.
      if (candidates.size() >= limits.max_assets) {
        mark_partial(doc, "asset_budget_exceeded");
        break;
      }
      std::string name = path;
      std::replace(name.begin(), name.end(), '\\', '/');
      // Erasing by length works on the original spelling because normalizing kept the length. The
      // name keeps its own case.
      name.erase(0, kBinDataDir.size());
      const ole2::DirectoryEntry* entry = cf->find(path);
      Result<std::string> stored = entry != nullptr && entry->type == ole2::EntryType::kStream
                                       ? cf->read_stream(*entry)
                                       : Result<std::string>(make_error("not a stream"));
      if (!stored.ok()) {
        mark_partial(doc, "missing_image_resource", name);
        continue;
      }
      // The comparison comes first because the unsigned subtraction would wrap if total were the
      // larger.
      const uint64_t remaining = total > limits.max_asset_bytes ? 0 : limits.max_asset_bytes - total;
      std::optional<std::string> chosen;
      if (is_image(*stored)) {
        if (stored->size() <= remaining) chosen = std::move(*stored);
      } else {
        // The stream is not an image as stored, so it may be deflated. One byte beyond the budget
        // is requested to expose an overrun: with 100 left, 101 bytes of output mean too large. At
        // the maximum value the extra byte is left out, as adding it would wrap to zero.
        Inflated inflated = inflate_at_most(*stored, remaining == UINT64_MAX ? remaining : remaining + 1);
        if (inflated.bytes.size() > remaining) {
          // over the budget
        } else if (inflated.failed || !is_image(inflated.bytes)) {
          // Inflating gave no image, so the stored bytes are kept as they are and add_image_asset
          // decides about them.
          if (stored->size() <= remaining) chosen = std::move(*stored);
        } else {
          chosen = std::move(inflated.bytes);
        }
      }
      if (!chosen) {
        mark_partial(doc, "asset_budget_exceeded");
        // Ends the whole loop: a smaller stream later in the order is not tried.
        break;
      }
      total += chosen->size();
      candidates.emplace_back(std::move(name), std::move(*chosen));
    }
  }

  // Sorting by name fixes the order in which assets are added, and equal names keep the order they
  // were collected in.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [name, data] : candidates) {
    std::optional<std::string> id = engine::add_image_asset(doc, std::move(data), false, options);
    if (!id) continue;
    gathered.assets[name].push_back(*id);
    const std::string stem = file_stem(name);
    // A second key without the extension lets a reference to "image1" find "image1.png". Files
    // that differ just in extension share that key, which is why a key holds a list of ids. An
    // invalid UTF-8 stem is left out.
    if (stem != name && utf8::is_valid(stem)) gathered.assets[stem].push_back(*id);
  }
  for (auto& [key, ids] : gathered.assets) {
    if (ids.size() < 2) continue;
    // unique drops only neighbouring equals, so the ids have to be sorted first.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
  return gathered;
}

namespace {

// The HWPX table blocks of one section, when they agree with the reader.
DocResult<std::vector<Block>> section_tables(const zip::Archive& archive, const std::vector<std::string>& names,
                                             const Section& section, const BinaryItemAssets& assets,
                                             vostrel::Document& doc, const ExtractOptions& options,
                                             TableBudget& budget) {
  if (section.index >= names.size()) return unexpected(hwpx_structure_invalid());
  // Pointers into section.blocks, so the section must not change until the tables are collected.
  // Tables nested in cells are not listed here.
  std::vector<const Table*> reader_tables;
  for (const ContentBlock& block : section.blocks)
    if (block.is_table()) reader_tables.push_back(&block.table());

  auto text = read_member(archive, names[section.index], options.limits.max_expanded_bytes);
  if (!text.ok()) {
    if (text.error() == MemberReadError::kTooLarge) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
    return unexpected(hwpx_structure_invalid());
  }
  if (!utf8::is_valid(*text)) return unexpected(hwpx_structure_invalid());
  VOSTREL_ASSIGN_OR_RETURN(const XmlElement root, read_section_tree(*text, options));
  std::vector<Block> blocks;
  size_t cursor = 0;
  VOSTREL_TRY(collect_hwpx_tables(root, blocks, assets, doc, options, budget, reader_tables, cursor));
  // Tables are matched to the reader's by position, so a differing count makes every match
  // doubtful. All are dropped, and the empty result makes the caller use the reader's tables for
  // this section.
  if (blocks.size() != reader_tables.size()) {
    mark_partial(doc, "hwpx_table_order_unresolved", "section-" + std::to_string(uint64_t{section.index} + 1));
    blocks.clear();
  }
  return blocks;
}

}  // namespace

// Takes the reader document by value and moves its paragraphs and tables out as it goes.
DocResult<vostrel::Document> build_hwp_document(std::string_view bytes, ReaderDocument reader,
                                                const ExtractOptions& options) {
  vostrel::Document doc = new_document();
  doc.parser = std::string(kReaderName);
  doc.metadata = metadata_from_fields(reader.title, reader.author, reader.created);
  doc.capabilities = kCapabilities;

  VOSTREL_ASSIGN_OR_RETURN(GatheredImages images, gather_images(bytes, reader, doc, options));
  // gather_images has copied what it needs, so the raw resource bytes can be released before the
  // sections are built.
  reader.resources.clear();
  uint64_t container_sections = images.section_count;

  std::vector<std::string> section_names;
  std::optional<zip::Archive> archive;
  if (bytes.starts_with(kZipPrefix)) {
    VOSTREL_ASSIGN_OR_RETURN(section_names, check_hwpx_package(bytes));
    container_sections = section_names.size();
    auto opened = open_package(bytes);
    if (!opened.ok()) return unexpected(hwpx_structure_invalid());
    archive.emplace(std::move(*opened));
  }

  std::set<uint64_t> read_sections;
  for (const Section& s : reader.sections) read_sections.insert(s.index);
  // Compares what the container holds with what was read: with three sections in the container and
  // indexes 0 and 2 read, "section-2" is marked unreadable.
  for (uint64_t k = 0; k < container_sections; ++k)
    if (!read_sections.count(k)) mark_partial(doc, "section_unreadable", "section-" + std::to_string(k + 1));

  // One budget for all sections, so it stays outside the loop.
  TableBudget budget;
  for (Section& section : reader.sections) {
    std::vector<Block> hwpx_tables;
    if (archive) {
      VOSTREL_ASSIGN_OR_RETURN(hwpx_tables, section_tables(*archive, section_names, section, images.assets, doc,
                                                           options, budget));
    }
    Unit unit;
    const uint64_t number = uint64_t{section.index} + 1;
    unit.id = "section-" + std::to_string(number);
    unit.kind = "section";
    unit.index = number;
    size_t next_table = 0;
    uint64_t count = 0;
    for (ContentBlock& block : section.blocks) {
      // The count starts again in each section. Exactly max_blocks blocks pass and the next one
      // fails; header and footer notes are not counted.
      if (count >= options.limits.max_blocks) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
      if (!block.is_table()) {
        unit.blocks.push_back(paragraph_block(std::move(block.paragraph()), images.assets, doc));
      } else if (next_table < hwpx_tables.size()) {
        unit.blocks.push_back(std::move(hwpx_tables[next_table++]));
      } else {
        unit.blocks.push_back(reader_table_block(std::move(block.table()), images.assets, doc));
      }
      ++count;
    }
    for (auto* list : {&section.header, &section.footer}) {
      if (!*list) continue;
      const char* kind = list == &section.header ? "header" : "footer";
      for (Paragraph& p : **list) {
        Block note = paragraph_block(std::move(p), images.assets, doc);
        // Replaces the kind that paragraph_block set, so that the note tells header from footer.
        note.kind = kind;
        unit.notes.push_back(std::move(note));
      }
    }
    doc.units.push_back(std::move(unit));
  }
  render_markdown(doc);
  // Fails when no section was read at all; a section without blocks still gives a unit and passes.
  if (doc.units.empty()) return doc_error(DocumentError::Kind::kNoTextLayer);
  return doc;
}

DocResult<vostrel::Document> extract_hwp_structured(std::string_view bytes, std::string_view /*file_name*/,
                                                    const ExtractOptions& options) {
  // Resources of a compound file are not loaded by the parse, because gather_images reads its
  // BinData streams itself and would otherwise hold them twice.
  const bool load_resources = !is_compound(bytes);
  const Limits& limits = options.limits;
  auto parsed = parse_document(bytes, load_resources,
                               parse_limits(limits.max_expanded_bytes, limits.max_asset_bytes, limits.max_blocks));
  if (!parsed.ok()) {
    if (parsed.error().kind == ReaderErrorKind::kLimit) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
    log::emit(log::Level::kDebug, kLogTarget, "structured HWP parse failed", {{"error", parsed.error().display()}});
    return unexpected(DocumentError::native_parser_error(std::string(kReaderName) + "_parse_failed"));
  }
  // Has to run before the build, which moves the paragraphs out and renders the markdown from
  // them.
  map_pua_in_sections(parsed->sections);
  return build_hwp_document(bytes, std::move(*parsed), options);
}

}  // namespace vostrel::hwp
