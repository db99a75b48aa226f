/*
 * Turns chunk pieces into two kinds of record: embedding chunks, which may carry a title and
 * heading prefix, and search documents, which carry the file's name and properties. Both batch
 * builders run a per-piece maker over the list in order, and that maker moves the strings out, so
 * a piece is spent afterwards. For an embedding chunk the text is measured first, the prefix is
 * fitted into the tokens left over, and the two are joined unless the text already opens with that
 * prefix.
 */
#include "targets/chunk_records.h"

#include "targets/created_date.h"
#include "targets/text_lines.h"
#include "targets/tidy.h"
#include "targets/tokens.h"
#include "util/path_names.h"
#include "util/utf8.h"

namespace vostrel::targets {
namespace {

// Walks both texts word by word in step, so a text that runs out first makes them differ and two
// texts without words are equal. Words are compared exactly, case included.
bool same_words(std::string_view a, std::string_view b) {
  WordCursor wa(a), wb(b);
  std::string_view x, y;
  for (;;) {
    const bool ha = wa.next(x), hb = wb.next(y);
    if (ha != hb) return false;
    if (!ha) return true;
    if (x != y) return false;
  }
}

std::string join_parts(const std::vector<std::string_view>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out.append(" > ");
    out.append(parts[i]);
  }
  return out;
}

std::string join_path(const std::vector<std::string>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i != 0) out.append(" > ");
    out.append(path[i]);
  }
  return out;
}

}  // namespace

std::string embed_prefix(const std::optional<std::string>& title,
                         const std::vector<std::string>& heading_path, uint64_t allowance) {
  std::string t;
  if (title) t = collapse_whitespace(*title);
  const bool has_title = !t.empty();
  size_t first_heading = 0;
  if (has_title && !heading_path.empty() && same_words(heading_path[0], t)) first_heading = 1;

  // The parts are views into `t` and `heading_path`, so neither may change while they are in use.
  std::vector<std::string_view> parts;
  if (has_title) parts.push_back(t);
  for (size_t i = first_heading; i < heading_path.size(); ++i) parts.push_back(heading_path[i]);
  if (parts.empty()) return {};

  // Each removal costs one estimate of a short text; paths are a few entries deep.
  std::string prefix = join_parts(parts);
  // Each pass drops a part or leaves the loop, so it ends. With title T and path A, B, C the
  // prefix shrinks from "T > A > B > C" to "T > B > C", "T > C" and "T"; without a title the
  // innermost heading is the last to stay.
  while (estimate_tokens(prefix) > allowance) {
    if (parts.size() >= 2) {
      parts.erase(parts.begin() + (has_title ? 1 : 0));
      prefix = join_parts(parts);
      continue;
    }
    truncate_to_tokens(prefix, allowance);
    // A cut that leaves only white space counts as no prefix, so the caller falls back to the text
    // alone.
    if (utf8::is_blank(prefix)) prefix.clear();
    break;
  }
  return prefix;
}

EmbeddingChunk embedding_chunk_of(ChunkPiece&& p, std::string_view document_id,
                                  const std::optional<std::string>& title, uint64_t max_tokens) {
  const uint64_t text_tokens = p.tokens ? *p.tokens : estimate_tokens(p.text);
  // The subtraction is unsigned and would wrap for a text over the limit. With a limit of 500, a
  // text of 480 leaves 20 and one of 510 leaves 0.
  const uint64_t allowance = text_tokens > max_tokens ? 0 : max_tokens - text_tokens;
  const std::string prefix = embed_prefix(title, p.heading_path, allowance);

  EmbeddingChunk c;
  bool already = false;
  if (!prefix.empty() && p.text.starts_with(prefix)) {
    if (p.text.size() == prefix.size()) {
      already = true;
    } else {
      // The prefix must end at a word boundary: "Costs" already opens "Costs rise" but not
      // "Costsheet".
      already = whitespace_len_at(p.text, prefix.size()) != 0;
    }
  }
  if (prefix.empty() || already) {
    // `embed_text` stays empty here; the flag tells readers to embed `text` instead of storing it
    // twice.
    c.embeds_text = true;
    c.est_tokens = text_tokens;
  } else {
    c.embed_text.reserve(prefix.size() + 2 + p.text.size());
    c.embed_text.append(prefix).append("\n\n").append(p.text);
    // The blank line between resets the estimator, so the two estimates add up.
    c.est_tokens = estimate_tokens(prefix) + text_tokens;
  }
  c.id = std::string(document_id) + "-e" + std::to_string(p.ordinal);
  c.document_id = std::string(document_id);
  c.source_path = std::move(p.source_path);
  c.format = std::move(p.format);
  c.ordinal = p.ordinal;
  c.unit_kind = std::move(p.unit_kind);
  c.unit_index = p.unit_index;
  c.kind = std::move(p.kind);
  c.heading_path = std::move(p.heading_path);
  c.heading_source = std::move(p.heading_source);
  c.text = std::move(p.text);
  c.char_count = p.char_count;
  c.content_hash = std::move(p.content_hash);
  c.block_ids = std::move(p.block_ids);
  c.asset_ids = std::move(p.asset_ids);
  return c;
}

std::vector<EmbeddingChunk> build_embedding_chunks(std::vector<ChunkPiece> pieces,
                                                   std::string_view document_id,
                                                   const std::optional<std::string>& title,
                                                   uint64_t max_tokens) {
  std::vector<EmbeddingChunk> out;
  out.reserve(pieces.size());
  for (ChunkPiece& p : pieces) out.push_back(embedding_chunk_of(std::move(p), document_id, title, max_tokens));
  return out;
}

// Keeps a view of `document_id` and references to `title` and `created`, so these must outlive the
// maker; `document` is read only here. The file name and timestamp are worked out once for all
// pieces.
SearchDocMaker::SearchDocMaker(std::string_view document_id, const std::optional<std::string>& title,
                               const Document& document, const std::optional<std::string>& created,
                               uint64_t file_size)
    : document_id_(document_id), title_(title), created_(created), file_size_(file_size),
      file_name_(last_path_component(document.source_path)),
      created_ts_(created ? created_timestamp(*created) : std::optional<int64_t>()) {
  if (document.metadata) {
    property_title_ = document.metadata->title;
    property_author_ = document.metadata->author;
  }
}

SearchDoc SearchDocMaker::operator()(ChunkPiece&& p) const {
  SearchDoc d;
  d.id = std::string(document_id_) + "-s" + std::to_string(p.ordinal);
  d.document_id = std::string(document_id_);
  d.source_path = std::move(p.source_path);
  d.file_name = file_name_;
  d.format = std::move(p.format);
  d.file_size = file_size_;
  d.ordinal = p.ordinal;
  d.unit_kind = std::move(p.unit_kind);
  d.unit_index = p.unit_index;
  d.kind = std::move(p.kind);
  d.title = title_;
  // Must come before the move below, which would leave no path to join.
  d.heading = join_path(p.heading_path);
  d.heading_path = std::move(p.heading_path);
  d.text = std::move(p.text);
  d.property_title = property_title_;
  d.property_author = property_author_;
  d.property_created = created_;
  d.created_ts = created_ts_;
  d.content_hash = std::move(p.content_hash);
  return d;
}

std::vector<SearchDoc> build_search_docs(std::vector<ChunkPiece> pieces, std::string_view document_id,
                                         const std::optional<std::string>& title,
                                         const Document& document,
                                         const std::optional<std::string>& created,
                                         uint64_t file_size) {
  const SearchDocMaker make(document_id, title, document, created, file_size);
  std::vector<SearchDoc> out;
  out.reserve(pieces.size());
  for (ChunkPiece& p : pieces) out.push_back(make(std::move(p)));
  return out;
}

}  // namespace vostrel::targets
