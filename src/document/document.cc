/*
 * Implements how blocks are copied, compared, moved and destroyed, and the helpers that build,
 * measure and render a document. Blocks nest through the cells of their tables, so copying,
 * comparing and destroying run over explicit work lists, and call depth does not grow with
 * nesting. A document starts as "success" in new_document, is filled by document_from_text within
 * a byte budget, and drops to "partial" through mark_partial. Coordinate space names are held by a
 * pointer that is null, points into one shared table, or owns a heap string; the address alone
 * tells the last two apart.
 */
#include "document/document.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "document/document_json.h"
#include "util/checked_math.h"
#include "util/utf8.h"

namespace vostrel {

namespace {
// The names the back-ends give; each block that carries one points here.
const std::array<std::string, 2>& shared_space_names() {
  // Has to stay one array for the whole run: owned() compares addresses against it, so a second
  // copy would make shared names look like heap strings.
  static const std::array<std::string, 2> names = {"pdf_velto_points", "pdf_user_space_points"};
  return names;
}
}  // namespace

// Matches by content, so a known name costs no allocation. Any other name, the empty one included,
// gets a heap string that this object must delete.
SpaceName::SpaceName(std::string_view name) {
  for (const std::string& shared : shared_space_names()) {
    if (shared == name) {
      name_ = &shared;
      return;
    }
  }
  name_ = new std::string(name);
}

SpaceName::SpaceName(const std::optional<std::string>& name) {
  // The move assignment asks owned() about the current pointer, so name_ has to be null already at
  // this point. Without a name it stays that way.
  if (name) *this = SpaceName(std::string_view(*name));
}

SpaceName::SpaceName(const SpaceName& other) {
  // Goes through the lookup again: a shared name is shared by the copy too, while an owned one is
  // duplicated, so no two objects delete the same string.
  if (other.has_value()) *this = SpaceName(other.value());
}

SpaceName& SpaceName::operator=(const SpaceName& other) {
  // The temporary is complete before the move assignment frees the old string, so a failed
  // allocation leaves this object unchanged.
  if (this != &other) *this = SpaceName(other);
  return *this;
}

SpaceName& SpaceName::operator=(SpaceName&& other) noexcept {
  if (this != &other) {
    if (owned()) delete name_;
    name_ = other.name_;
    // Ownership has passed on; without the reset both destructors would delete the same string.
    other.name_ = nullptr;
  }
  return *this;
}

SpaceName::~SpaceName() {
  if (owned()) delete name_;
}

bool SpaceName::owned() const {
  if (name_ == nullptr) return false;
  const auto& names = shared_space_names();
  // Owned means outside the half-open range of the shared array. std::less is used because a plain
  // < between pointers into unrelated objects has no guaranteed order.
  return std::less<>()(name_, names.data()) || !std::less<>()(name_, names.data() + names.size());
}

std::string_view SpaceName::value() const { return name_ ? std::string_view(*name_) : std::string_view(); }

// Shared names are plain ASCII constants and need no check. For an owned one, the repaired copy is
// built before the old string is released.
void SpaceName::make_valid() {
  if (!owned() || utf8::is_valid(*name_)) return;
  *this = SpaceName(std::string_view(utf8::repair(*name_)));
}

// Out of line: BlockCell is incomplete in the header, where some compilers
// would instantiate the destructor of `rows` for an inline constructor.
Block::Block(std::string kind_, std::string text_) : kind(std::move(kind_)), text(std::move(text_)) {}

// Swaps instead of overwriting, so `other` ends up with the former contents of this block and is
// not empty afterwards. A new field must be added here as well as in copy_fields_from and
// same_fields.
Block& Block::operator=(Block&& other) noexcept {
  if (this != &other) {
    using std::swap;
    swap(id, other.id);
    swap(content_hash, other.content_hash);
    swap(kind, other.kind);
    swap(text, other.text);
    swap(heading_level, other.heading_level);
    swap(inlines, other.inlines);
    swap(rows, other.rows);
    swap(bbox, other.bbox);
    swap(coordinate_space, other.coordinate_space);
  }
  return *this;
}

// Copies everything but `rows`; the copy constructor rebuilds those itself, which keeps this call
// from descending into nested tables.
void Block::copy_fields_from(const Block& o) {
  id = o.id;
  content_hash = o.content_hash;
  kind = o.kind;
  text = o.text;
  heading_level = o.heading_level;
  inlines = o.inlines;
  bbox = o.bbox;
  coordinate_space = o.coordinate_space;
}

// Leaves out `rows`, whose shape and cells operator== compares.
bool Block::same_fields(const Block& o) const {
  return id == o.id && content_hash == o.content_hash && kind == o.kind && text == o.text &&
         heading_level == o.heading_level && inlines == o.inlines && bbox == o.bbox &&
         coordinate_space == o.coordinate_space;
}

Block::Block(const Block& other) {
  copy_fields_from(other);
  // Each pair is a block whose own fields are already copied and whose rows are still to be built.
  // Carrying both ends makes the order of processing irrelevant.
  std::vector<std::pair<Block*, const Block*>> pending{{this, &other}};
  while (!pending.empty()) {
    auto [dst, src] = pending.back();
    pending.pop_back();
    dst->rows.resize(src->rows.size());
    for (size_t r = 0; r < src->rows.size(); ++r) {
      auto& drow = dst->rows[r];
      drow.resize(src->rows[r].size());
      for (size_t c = 0; c < drow.size(); ++c) {
        const BlockCell& scell = src->rows[r][c];
        BlockCell& dcell = drow[c];
        dcell.text = scell.text;
        dcell.rowspan = scell.rowspan;
        dcell.colspan = scell.colspan;
        dcell.blocks.resize(scell.blocks.size());
        for (size_t k = 0; k < scell.blocks.size(); ++k) {
          // Only the child's own fields are filled here; if it has rows, the loop below queues it
          // for a later round.
          dcell.blocks[k].copy_fields_from(scell.blocks[k]);
        }
      }
    }
    // Children are queued once their lists are final, so the pointers stay valid.
    for (size_t r = 0; r < src->rows.size(); ++r)
      for (size_t c = 0; c < src->rows[r].size(); ++c)
        for (size_t k = 0; k < src->rows[r][c].blocks.size(); ++k)
          if (!src->rows[r][c].blocks[k].rows.empty())
            pending.emplace_back(&dst->rows[r][c].blocks[k], &src->rows[r][c].blocks[k]);
  }
}

Block& Block::operator=(const Block& other) {
  if (this != &other) {
    // The copy is finished before the old contents go, so assigning a block from one nested inside
    // its own table works. The old rows leave with `copy`.
    Block copy(other);
    *this = std::move(copy);
  }
  return *this;
}

bool operator==(const Block& a, const Block& b) {
  std::vector<std::pair<const Block*, const Block*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (!x->same_fields(*y) || x->rows.size() != y->rows.size()) return false;
    for (size_t r = 0; r < x->rows.size(); ++r) {
      const auto& xr = x->rows[r];
      const auto& yr = y->rows[r];
      if (xr.size() != yr.size()) return false;
      for (size_t c = 0; c < xr.size(); ++c) {
        const BlockCell& xc = xr[c];
        const BlockCell& yc = yr[c];
        if (xc.text != yc.text || xc.rowspan != yc.rowspan || xc.colspan != yc.colspan ||
            xc.blocks.size() != yc.blocks.size()) {
          return false;
        }
        // The counts were found equal just above, so `k` is valid on both sides.
        for (size_t k = 0; k < xc.blocks.size(); ++k) pending.emplace_back(&xc.blocks[k], &yc.blocks[k]);
      }
    }
  }
  return true;
}

Block::~Block() {
  // Also what stops recursion: blocks destroyed by the clear() in harvest have no rows left and
  // return here.
  if (rows.empty()) return;
  // Move nested blocks into a work list so no destructor call recurses.
  std::vector<Block> pending;
  // Takes out nested blocks that have tables of their own, then drops the rest. It relies on the
  // move leaving `nested.rows` empty. With A holding B holding C, harvesting A queues B, and
  // harvesting B queues C.
  auto harvest = [&pending](Block& b) {
    for (auto& row : b.rows)
      for (auto& cell : row)
        for (auto& nested : cell.blocks)
          if (!nested.rows.empty()) pending.push_back(std::move(nested));
    b.rows.clear();
  };
  harvest(*this);
  while (!pending.empty()) {
    // Moved to a local first, because harvest appends to `pending` and could reallocate it under a
    // reference.
    Block b = std::move(pending.back());
    pending.pop_back();
    harvest(b);
  }
}

std::string_view to_string(OcrStatus s) {
  switch (s) {
    case OcrStatus::kSuccess: return "success";
    case OcrStatus::kNoText: return "no_text";
    case OcrStatus::kFailed: return "failed";
  }
  // Reached only by a value outside the listed cases, which is reported as a failure.
  return "failed";
}

std::string DocumentError::to_string() const {
  switch (kind_) {
    case Kind::kDepthLimitExceeded: return "depth_limit_exceeded";
    // The detail is optional here, so the separator appears only with it; a native parser error
    // has its separator even when the detail is empty.
    case Kind::kSizeLimitExceeded: return detail_.empty() ? "size_limit_exceeded" : "size_limit_exceeded: " + detail_;
    case Kind::kEmptyOrBinary: return "empty_or_binary";
    case Kind::kUnsupportedFormat: return "unsupported_format";
    case Kind::kEncryptedArchive: return "encrypted_archive";
    case Kind::kNoTextLayer: return "no_text_layer";
    case Kind::kNativeParserError: return "native_parser_error: " + detail_;
    case Kind::kDiskFull: return "disk_full";
    case Kind::kOther: return detail_;
  }
  return detail_;
}

// Gives the bare kind, without the detail that to_string() may add.
std::string_view DocumentError::debug_name() const {
  switch (kind_) {
    case Kind::kDepthLimitExceeded: return "DepthLimitExceeded";
    case Kind::kSizeLimitExceeded: return "SizeLimitExceeded";
    case Kind::kEmptyOrBinary: return "EmptyOrBinary";
    case Kind::kUnsupportedFormat: return "UnsupportedFormat";
    case Kind::kEncryptedArchive: return "EncryptedArchive";
    case Kind::kNoTextLayer: return "NoTextLayer";
    case Kind::kNativeParserError: return "NativeParserError";
    case Kind::kDiskFull: return "DiskFull";
    case Kind::kOther: return "Other";
  }
  return "Other";
}

Document new_document() {
  Document d;
  d.schema_version = kSchemaVersion;
  d.engine_version = std::string(kEngineVersion);
  d.status = "success";
  return d;
}

DocResult<Document> document_from_text(ExtractedText extracted, uint64_t budget) {
  // The text ends up stored three times (block, unit, document) and the markdown twice (unit,
  // document). 100 bytes of text and 40 of markdown need 380: a budget of 380 passes, 379 fails.
  // Saturation keeps huge sizes from wrapping to a small need.
  const uint64_t need = saturating_add(saturating_mul(3, extracted.text.size()),
                                       saturating_mul(2, extracted.markdown.size()));
  if (need > budget) return doc_error(DocumentError::Kind::kSizeLimitExceeded);

  // Outside bytes become model text here.
  utf8::make_valid(extracted.text);
  utf8::make_valid(extracted.markdown);

  Block block("paragraph", extracted.text);
  Unit unit;
  unit.id = "document-1";
  unit.kind = "document";
  unit.index = 1;
  unit.blocks.push_back(std::move(block));
  unit.markdown = extracted.markdown;
  unit.plain_text = extracted.text;

  Document doc = new_document();
  doc.capabilities = {"text", "markdown"};
  doc.units.push_back(std::move(unit));
  // Moved only now, since the block and the unit took their copies from these strings above.
  doc.plain_text = std::move(extracted.text);
  doc.markdown = std::move(extracted.markdown);
  doc.metadata = std::move(extracted.metadata);
  return doc;
}

uint64_t document_json_len(const Document& doc) {
  uint64_t total = 0;
  json::CountSink sink{total};
  json::Writer<json::CountSink> w(sink);
  docjson::write_document(w, doc);
  // The two quotes of each empty string are already in the total, so a counted length of 12 adds
  // 10. The min keeps a length below 2 from wrapping around; it adds 0.
  if (doc.joined_size) {
    // The empty strings written above stand for the counted ones.
    total = saturating_add(total, doc.joined_size->plain_text_json - std::min<uint64_t>(2, doc.joined_size->plain_text_json));
    total = saturating_add(total, doc.joined_size->markdown_json - std::min<uint64_t>(2, doc.joined_size->markdown_json));
  }
  return total;
}

// Drops the characters without a substitute, so the string gets shorter; one without any is left
// untouched.
void remove_nul_chars(std::string& s) {
  if (std::memchr(s.data(), '\0', s.size()) == nullptr) return;
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
}

namespace {
// Byte length of the control character at s[i], or 0 when it is none.
size_t control_length(std::string_view s, size_t i) {
  // Where char is signed, bytes from 0x80 up would be negative and pass the < 0x20 test. Tab and
  // newline do count as control characters here.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x20 || c == 0x7F) return 1;
  // U+0080..U+009F are C2 80..C2 9F.
  if (c == 0xC2 && i + 1 < s.size()) {
    const auto d = static_cast<unsigned char>(s[i + 1]);
    if (d >= 0x80 && d <= 0x9F) return 2;
  }
  return 0;
}
}  // namespace

// Returns `s` itself when there is nothing to escape, otherwise a view of `storage`, which must
// then outlive the result. `s` must not point into `storage`, which is cleared before `s` is read
// again.
std::string_view escape_control_chars(std::string_view s, std::string& storage) {
  size_t i = 0;
  while (i < s.size() && control_length(s, i) == 0) ++i;
  if (i == s.size()) return s;
  static constexpr char kHex[] = "0123456789abcdef";
  storage.clear();
  storage.reserve(s.size() + 8);
  storage.append(s.substr(0, i));
  while (i < s.size()) {
    const size_t len = control_length(s, i);
    if (len == 0) {
      storage.push_back(s[i++]);
      continue;
    }
    unsigned code = static_cast<unsigned char>(s[i]);
    if (len == 2) code = static_cast<unsigned char>(s[i + 1]);
    storage.append("\\u{");
    if (code >= 16) storage.push_back(kHex[code >> 4]);
    storage.push_back(kHex[code & 15]);
    storage.push_back('}');
    i += len;
  }
  return storage;
}

std::string escape_control_chars(std::string_view s) {
  std::string storage;
  const std::string_view r = escape_control_chars(s, storage);
  // Equal pointers mean the result was built in `storage` and can be moved out; otherwise the
  // input came back unchanged and is copied.
  return r.data() == storage.data() ? std::move(storage) : std::string(r);
}

void mark_partial(Document& doc, std::string_view code, std::optional<std::string> location) {
  doc.status = "partial";
  const size_t n = doc.diagnostics.size();
  if (n < kMaxDiagnostics) {
    doc.diagnostics.push_back(Diagnostic{std::string(code), std::move(location)});
  } else if (n == kMaxDiagnostics) {
    // Runs once, as the marker takes the size past the limit. With a limit of 3, the fourth call
    // adds the marker and later ones add nothing, though the status is still set.
    doc.diagnostics.push_back(Diagnostic{"diagnostics_truncated", std::nullopt});
  }
}

// A code missing from this list counts as loss, "diagnostics_truncated" among them, so a new
// harmless code has to be added here. No diagnostics means no loss.
bool has_content_loss(const std::vector<Diagnostic>& diagnostics) {
  static constexpr std::string_view kBenign[] = {
      "structure_unavailable",
      "ooxml_structure_fallback",
      "group_transform_unavailable",
      "vertical_merge_coordinates_unavailable",
      "pdf_image_reading_order_unresolved",
      // Every word of the region is kept as paragraphs; only its table shape is not.
      "pdf_table_text_unresolved",
      // The cross-reference table was rebuilt; losses, if any, have codes of their own.
      "pdf_xref_reconstructed",
      // Repairs that lost nothing: a section found beside its stated offset,
      // PNG rows read as unfiltered.
      "pdf_xref_offset_corrected",
      "pdf_stream_repaired",
      // An object the table marks free, found by a scan of the file.
      "pdf_object_recovered",
      // A structure tree object met twice; its first place is kept.
      "pdf_structure_cycle",
      // ToUnicode lines nobody can read; the rest of the map holds.
      "pdf_tounicode_entries_skipped",
      // A structure tree cut at a limit; its text is read in page order.
      "pdf_structure_truncated",
      // Pages read from a scan of the objects where the page tree fails.
      "pdf_page_tree_repaired",
  };
  for (const Diagnostic& d : diagnostics) {
    if (std::find(std::begin(kBenign), std::end(kBenign), d.code) == std::end(kBenign)) return true;
  }
  return false;
}

// Makes a JSON null and an absent design the same state, the empty optional.
void normalize_design(std::optional<json::Value>& design) {
  if (design && design->is_null()) design.reset();
}

std::string block_plain_text(const Block& block) {
  if (block.kind != "table") return block.text;
  std::string out;
  for (size_t r = 0; r < block.rows.size(); ++r) {
    if (r > 0) out.push_back('\n');
    const auto& row = block.rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) out.push_back('\t');
      // An offset, not an iterator, because the append may reallocate `out`.
      const size_t start = out.size();
      out.append(row[c].text);
      // Keeps one line per table row: cells "a\nb" and "c" followed by a row "d" give "a b", a
      // tab, "c", a newline and "d". Only the cell's own text is used, not its nested blocks.
      std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '\n', ' ');
    }
  }
  return out;
}

}  // namespace vostrel
