/*
 * Finishes a document that a back-end has filled: cleans its texts, derives its flags, gives
 * blocks their hashes and ids, and checks the limits. finalize_document runs the steps in an order
 * they depend on: UTF-8 repair comes first, NUL removal comes before hashing so that hashes cover
 * the cleaned text, and the output size is measured last, with ids and hashes in place. Work on
 * blocks is done by small visitors that walk_blocks takes through nested cells. A refusal leaves
 * the changes made so far in the document.
 */
#include "document/finalize.h"

#include "document/block_walk.h"
#include "document/document_json.h"
#include "util/blake3.h"
#include "util/checked_math.h"
#include "util/utf8.h"

namespace vostrel {

// Streams the block's JSON into the hasher, so no string is built for it. The input takes in
// nested blocks and also `id` and `content_hash` as they stand at the call, so the result depends
// on when it is made.
std::string block_content_hash(const Block& block) {
  Blake3Hasher hasher;
  json::HashSink<Blake3Hasher> sink{hasher};
  json::Writer<json::HashSink<Blake3Hasher>> w(sink);
  docjson::write_block(w, block);
  return hasher.finalize_hex();
}

namespace {

// Two stacks follow the walk: `prefixes` has the list's own prefix at the bottom and one more per
// open cell, `block_ids` one entry per open block. With top "document-1", the second block becomes
// "document-1-2", its cell in row 1, column 3 pushes "document-1-2-r1-c3", and the first block in
// that cell becomes "document-1-2-r1-c3-1".
struct IdVisitor : BlockVisitor {
  // Refers to the caller's counter, so the count carries on from one walk to the next.
  uint64_t& count;
  uint64_t max_blocks;
  std::vector<std::string> prefixes;  // of the list being walked
  std::vector<std::string> block_ids;  // of the blocks being walked
  bool failed = false;

  IdVisitor(uint64_t& c, uint64_t m, std::string_view top) : count(c), max_blocks(m) {
    prefixes.emplace_back(top);
  }
  bool stopped() const { return failed; }

  void enter_block(Block& b, size_t position) {
    // The block that breaks the limit is never pushed, so after a failure the callbacks must leave
    // both stacks alone; a pop would not match a push.
    if (failed) return;
    // Nested blocks count too. With max_blocks 3, the third block brings the count to 3 and
    // passes; the fourth makes it 4 and fails before it gets a hash or an id.
    if (++count > max_blocks) {
      failed = true;
      return;
    }
    // Must come before the id is set: the hash input includes `id`, and a position in it would
    // give equal blocks different hashes. Nested blocks are entered later, so their new ids are
    // not in it either.
    b.content_hash = block_content_hash(b);
    b.id = prefixes.back();
    b.id += '-';
    b.id += std::to_string(position);
    block_ids.push_back(b.id);
  }
  void leave_block(Block&) {
    if (!failed) block_ids.pop_back();
  }
  void enter_cell(BlockCell&, size_t row, size_t col) {
    if (failed) return;
    prefixes.push_back(block_ids.back() + "-r" + std::to_string(row) + "-c" + std::to_string(col));
  }
  void leave_cell(BlockCell&) {
    if (!failed) prefixes.pop_back();
  }
};

struct NulVisitor : BlockVisitor {
  void enter_block(Block& b, size_t) {
    remove_nul_chars(b.text);
    for (Inline& in : b.inlines) remove_nul_chars(in.text);
  }
  void enter_cell(BlockCell& c, size_t, size_t) { remove_nul_chars(c.text); }
};

// Texts built piece by piece keep spare room that a long document's blocks
// would carry through every output.
struct CompactVisitor : BlockVisitor {
  void enter_block(Block& b, size_t) { b.text.shrink_to_fit(); }
  void enter_cell(BlockCell& c, size_t, size_t) { c.text.shrink_to_fit(); }
};

void make_valid_opt(std::optional<std::string>& s) {
  if (s) utf8::make_valid(*s);
}

void make_value_utf8(json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::kString:
      if (!utf8::is_valid(v.as_string())) v = json::Value(utf8::repair(v.as_string()));
      break;
    case json::Value::Kind::kArray:
      for (json::Value& e : v.as_array()) make_value_utf8(e);
      break;
    case json::Value::Kind::kObject: {
      json::Value::Object& o = v.as_object();
      bool bad_name = false;
      for (auto& [name, e] : o) {
        make_value_utf8(e);
        bad_name |= !utf8::is_valid(name);
      }
      // Names are mended by rebuilding the object, and just when one is ill-formed. Two names can
      // become equal through repair; insert_or_assign then keeps the later value.
      if (bad_name) {
        json::Value::Object fixed;
        for (auto& [name, e] : o) fixed.insert_or_assign(utf8::repair(name), std::move(e));
        o = std::move(fixed);
      }
      break;
    }
    default:
      break;
  }
}

struct Utf8Visitor : BlockVisitor {
  void enter_block(Block& b, size_t) {
    utf8::make_valid(b.id);
    utf8::make_valid(b.content_hash);
    utf8::make_valid(b.kind);
    utf8::make_valid(b.text);
    for (Inline& in : b.inlines) {
      utf8::make_valid(in.kind);
      utf8::make_valid(in.text);
      make_valid_opt(in.asset_id);
      make_valid_opt(in.target);
    }
    b.coordinate_space.make_valid();
  }
  void enter_cell(BlockCell& c, size_t, size_t) { utf8::make_valid(c.text); }
};

}  // namespace

void make_document_utf8(Document& doc) {
  for (std::string* s : {&doc.engine_version, &doc.source_path, &doc.source_hash, &doc.options_hash,
                         &doc.format, &doc.status, &doc.parser, &doc.plain_text, &doc.markdown}) {
    utf8::make_valid(*s);
  }
  if (doc.metadata) {
    make_valid_opt(doc.metadata->title);
    make_valid_opt(doc.metadata->author);
    make_valid_opt(doc.metadata->created);
  }
  if (doc.design) make_value_utf8(*doc.design);
  for (std::string& c : doc.capabilities) utf8::make_valid(c);
  // Holds no state, so one visitor serves the blocks and notes of all units.
  Utf8Visitor v;
  for (Unit& u : doc.units) {
    utf8::make_valid(u.id);
    utf8::make_valid(u.kind);
    utf8::make_valid(u.markdown);
    utf8::make_valid(u.plain_text);
    if (u.design) make_value_utf8(*u.design);
    walk_blocks(u.blocks, v);
    walk_blocks(u.notes, v);
  }
  for (Asset& a : doc.assets) {
    // `bytes` is left out because it is image data, not text.
    for (std::string* s : {&a.id, &a.hash, &a.filename, &a.mime_type}) utf8::make_valid(*s);
    if (a.ocr) {
      utf8::make_valid(a.ocr->text);
      make_valid_opt(a.ocr->error);
    }
  }
  for (Diagnostic& d : doc.diagnostics) {
    utf8::make_valid(d.code);
    make_valid_opt(d.location);
  }
}

// Positions start again at 1 for each call, so two lists given the same prefix would get the same
// ids. On failure, blocks reached before the limit keep their new ids and hashes.
DocResult<void> assign_block_ids(std::vector<Block>& blocks, std::string_view prefix,
                                 uint64_t& block_count, uint64_t max_blocks) {
  IdVisitor v(block_count, max_blocks, prefix);
  walk_blocks(blocks, v);
  if (v.failed) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
  return {};
}

void remove_nul_chars_in_blocks(std::vector<Block>& blocks) {
  NulVisitor v;
  walk_blocks(blocks, v);
}

std::optional<std::string> normalize_metadata_field(std::optional<std::string> value,
                                                    size_t limit) {
  if (!value) return std::nullopt;
  // A replacement character means part of the value was lost in decoding, so the field is dropped
  // whole. As finalize_document repairs UTF-8 first, ill-formed bytes in a field also end here.
  if (value->find(utf8::kReplacement) != std::string::npos) return std::nullopt;
  // Comes before the trim, so that white space behind a leading NUL is at the edge and gets
  // trimmed too.
  remove_nul_chars(*value);
  std::string s(utf8::trim(*value));
  utf8::truncate_to(s, limit);
  // The cut can leave white space at the new end: "abcd efg" cut to 5 bytes is "abcd ", which
  // becomes "abcd".
  s.resize(utf8::trim_end(s).size());
  if (s.empty()) return std::nullopt;
  return s;
}

std::optional<Metadata> normalize_metadata(std::optional<Metadata> metadata) {
  if (!metadata) return std::nullopt;
  Metadata m;
  m.title = normalize_metadata_field(std::move(metadata->title), kMaxTitleBytes);
  m.author = normalize_metadata_field(std::move(metadata->author), kMaxAuthorBytes);
  m.created = normalize_metadata_field(std::move(metadata->created), kMaxCreatedBytes);
  // With no field left the whole is absent, so the JSON has one null instead of an object of
  // three.
  if (!m.title && !m.author && !m.created) return std::nullopt;
  return m;
}

DocResult<void> finalize_document(Document& doc, uint64_t max_blocks, uint64_t max_output_bytes) {
  // A back-end may have let outside bytes through; the records must be valid JSON.
  make_document_utf8(doc);

  remove_nul_chars(doc.plain_text);
  remove_nul_chars(doc.markdown);
  for (Unit& u : doc.units) {
    remove_nul_chars(u.plain_text);
    remove_nul_chars(u.markdown);
    remove_nul_chars_in_blocks(u.blocks);
    remove_nul_chars_in_blocks(u.notes);
    // Lists and texts grown piece by piece keep up to twice their size in
    // spare room, which a long document carries through every output.
    u.blocks.shrink_to_fit();
    // Comes after the NUL removal, since erasing characters shortens a string but keeps its
    // capacity.
    u.plain_text.shrink_to_fit();
    CompactVisitor compact;
    walk_blocks(u.blocks, compact);
  }

  doc.metadata = normalize_metadata(std::move(doc.metadata));
  normalize_design(doc.design);
  for (Unit& u : doc.units) normalize_design(u.design);
  // A counted document has an empty plain_text, which would read as blank, so its flag comes from
  // the count. Otherwise text of white space alone is no text.
  doc.has_text = doc.joined_size ? doc.joined_size->has_text : !utf8::is_blank(doc.plain_text);
  doc.has_images = false;
  for (const Asset& a : doc.assets) {
    if (a.mime_type.starts_with("image/")) {
      doc.has_images = true;
      break;
    }
  }

  // One count runs through the blocks and notes of all units, so max_blocks limits the document as
  // a whole.
  uint64_t count = 0;
  for (Unit& u : doc.units) {
    VOSTREL_TRY(assign_block_ids(u.blocks, u.id, count, max_blocks));
    // The suffix keeps notes apart from blocks: in unit "document-1" the first block is
    // "document-1-1" and the first note "document-1-note-1".
    VOSTREL_TRY(assign_block_ids(u.notes, u.id + "-note", count, max_blocks));
  }

  // Saturating sums keep a huge total from wrapping round to a small one that would pass. Assets
  // of 300 and 400 bytes with 350 bytes of JSON make 1050, refused at a limit of 1000; a total
  // equal to the limit passes.
  uint64_t total = 0;
  for (const Asset& a : doc.assets) total = saturating_add(total, a.size);
  total = saturating_add(total, document_json_len(doc));
  if (total > max_output_bytes) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
  return {};
}

}  // namespace vostrel
