#pragma once
// The extracted document that every format back-end fills, and the error an
// extraction returns in its place.
//
// Invariants: every text is valid UTF-8 (back-ends pass outside bytes through
// utf8::repair or the `set_text` helpers); a Document is owned by one thread
// and moved between stages. Blocks nest through table cells without a depth
// limit, so every walk over blocks in this library is iterative (block_walk.h)
// and Block tears its subtree down without recursion.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_value.h"
#include "util/result.h"

namespace vostrel {

inline constexpr std::string_view kEngineVersion = "0.1.1";
inline constexpr uint32_t kSchemaVersion = 1;

struct Metadata {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> created;

  friend bool operator==(const Metadata&, const Metadata&) = default;
};

struct Inline {
  std::string kind;
  std::string text;
  std::optional<std::string> asset_id;
  std::optional<std::string> target;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;

  friend bool operator==(const Inline&, const Inline&) = default;
};

struct BlockCell;

// A block's coordinate-space name, or none. The few names the back-ends give
// point to one shared copy each; any other name is held on its own. A long
// document has one per block, so this keeps to a pointer.
class SpaceName {
 public:
  SpaceName() = default;
  SpaceName(std::nullopt_t) {}
  SpaceName(const char* name) : SpaceName(std::string_view(name)) {}
  SpaceName(std::string_view name);
  SpaceName(const std::string& name) : SpaceName(std::string_view(name)) {}
  SpaceName(const std::optional<std::string>& name);
  SpaceName(const SpaceName& other);
  SpaceName(SpaceName&& other) noexcept : name_(other.name_) { other.name_ = nullptr; }
  SpaceName& operator=(const SpaceName& other);
  SpaceName& operator=(SpaceName&& other) noexcept;
  ~SpaceName();

  bool has_value() const { return name_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // The name; empty when there is none.
  std::string_view value() const;
  std::string_view operator*() const { return value(); }
  // Replaces ill-formed UTF-8 in a name of its own.
  void make_valid();

  friend bool operator==(const SpaceName& a, const SpaceName& b) {
    return a.has_value() == b.has_value() && a.value() == b.value();
  }
  friend bool operator==(const SpaceName& a, std::string_view b) {
    return a.has_value() && a.value() == b;
  }
  friend bool operator==(const SpaceName& a, const char* b) { return a == std::string_view(b); }

 private:
  bool owned() const;
  const std::string* name_ = nullptr;
};
static_assert(sizeof(SpaceName) == sizeof(void*));

struct Block {
  std::string id;
  std::string content_hash;
  std::string kind;
  std::string text;
  std::vector<Inline> inlines;
  std::vector<std::vector<BlockCell>> rows;
  std::optional<std::array<float, 4>> bbox;
  uint8_t heading_level = 0;
  SpaceName coordinate_space;

  Block() = default;
  Block(std::string kind_, std::string text_);
  Block(Block&&) noexcept = default;
  // The previous content moves into `other` and is torn down with it.
  Block& operator=(Block&& other) noexcept;
  // Copies and comparisons walk nested cells without recursion.
  Block(const Block& other);
  Block& operator=(const Block& other);
  ~Block();

  friend bool operator==(const Block& a, const Block& b);

 private:
  // Every field but `rows`.
  void copy_fields_from(const Block& other);
  bool same_fields(const Block& other) const;
};

struct BlockCell {
  std::string text;
  uint32_t rowspan = 1;
  uint32_t colspan = 1;
  std::vector<Block> blocks;

  friend bool operator==(const BlockCell&, const BlockCell&) = default;
};

enum class OcrStatus { kSuccess, kNoText, kFailed };
std::string_view to_string(OcrStatus s);

struct OcrResult {
  OcrStatus status = OcrStatus::kSuccess;
  std::string text;
  std::optional<std::string> error;
  uint64_t elapsed_ms = 0;
  std::optional<uint32_t> input_tokens;
  std::optional<uint32_t> output_tokens;

  friend bool operator==(const OcrResult&, const OcrResult&) = default;
};

struct Asset {
  std::string id;
  std::string hash;
  std::string filename;
  std::string mime_type;
  uint64_t size = 0;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  bool derived = false;
  std::optional<OcrResult> ocr;
  // The image data; never part of any JSON form.
  std::string bytes;

  friend bool operator==(const Asset&, const Asset&) = default;
};

struct Diagnostic {
  std::string code;
  std::optional<std::string> location;

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

struct Unit {
  std::string id;
  std::string kind;
  uint64_t index = 0;
  std::vector<Block> blocks;
  std::vector<Block> notes;
  std::optional<json::Value> design;
  std::string markdown;
  std::string plain_text;

  friend bool operator==(const Unit&, const Unit&) = default;
};

// What a document's joined texts would take, where they were counted instead
// of built (render_markdown with JoinedTexts::kCounted).
struct JoinedTextSize {
  // Bytes of each as a JSON string, quotes included, once cleaned as
  // finalize_document cleans texts.
  uint64_t plain_text_json = 2;
  uint64_t markdown_json = 2;
  // Bytes of the plain text as it would be built, before cleaning.
  uint64_t plain_text_bytes = 0;
  bool has_text = false;

  friend bool operator==(const JoinedTextSize&, const JoinedTextSize&) = default;
};

struct Document {
  uint32_t schema_version = kSchemaVersion;
  std::string engine_version;
  std::string source_path;
  std::string source_hash;
  std::string options_hash;
  std::string format;
  std::string status;
  std::string parser;
  std::string plain_text;
  bool has_text = false;
  bool has_images = false;
  std::string markdown;
  std::optional<Metadata> metadata;
  std::optional<json::Value> design;
  std::vector<std::string> capabilities;
  std::vector<Unit> units;
  std::vector<Asset> assets;
  std::vector<Diagnostic> diagnostics;
  // Set when `plain_text` and `markdown` were left empty instead of built.
  std::optional<JoinedTextSize> joined_size;

  friend bool operator==(const Document&, const Document&) = default;
};

// What a text-only back-end produces.
struct ExtractedText {
  std::string text;
  std::string markdown;
  std::optional<Metadata> metadata;
};

// Why one input was skipped or failed.
class DocumentError {
 public:
  enum class Kind {
    kDepthLimitExceeded,
    kSizeLimitExceeded,
    kEmptyOrBinary,
    kUnsupportedFormat,
    kEncryptedArchive,
    kNoTextLayer,
    kNativeParserError,
    kDiskFull,
    kOther,
  };

  DocumentError() = default;
  explicit DocumentError(Kind kind) : kind_(kind) {}
  static DocumentError native_parser_error(std::string detail) {
    return DocumentError(Kind::kNativeParserError, std::move(detail));
  }
  // A size refusal that names what it refused (the limit, the object or
  // page); shown after the code.
  static DocumentError size_limit_exceeded(std::string detail) {
    return DocumentError(Kind::kSizeLimitExceeded, std::move(detail));
  }
  static DocumentError other(Error error) {
    return DocumentError(Kind::kOther, std::string(error.message()));
  }
  static DocumentError other(std::string message) {
    return DocumentError(Kind::kOther, std::move(message));
  }

  Kind kind() const { return kind_; }
  // The detail of kNativeParserError and kSizeLimitExceeded, the message of
  // kOther; empty otherwise.
  const std::string& detail() const { return detail_; }
  // The display text that failure records store.
  std::string to_string() const;
  // The variant's name ("SizeLimitExceeded").
  std::string_view debug_name() const;

  friend bool operator==(const DocumentError&, const DocumentError&) = default;

 private:
  DocumentError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_ = Kind::kOther;
  std::string detail_;
};

template <class T>
using DocResult = Result<T, DocumentError>;

inline Unexpected<DocumentError> doc_error(DocumentError::Kind kind) {
  return {DocumentError(kind)};
}

// Whether the document's joined plain text is (or, counted, would be) empty.
inline bool joined_plain_text_empty(const Document& doc) {
  return doc.joined_size ? doc.joined_size->plain_text_bytes == 0 : doc.plain_text.empty();
}

// A new empty document: schema 1, engine "0.1.1", status "success".
Document new_document();

// A one-unit document ("document-1", one "paragraph" block) from a plain text
// and a Markdown text. Fails with SizeLimitExceeded, before building anything,
// when 3 * |text| + 2 * |markdown| (saturating) exceeds `budget`.
DocResult<Document> document_from_text(ExtractedText extracted, uint64_t budget);

// Exact byte length of the document's compact JSON form, saturating. Builds no text.
uint64_t document_json_len(const Document& doc);

// Removes every U+0000 in place.
void remove_nul_chars(std::string& s);

// `s` with every control character (below U+0020 and U+007F..U+009F) written
// as \u{hex}. Returns `s` itself when there is none.
std::string_view escape_control_chars(std::string_view s, std::string& storage);
std::string escape_control_chars(std::string_view s);

// Records a diagnostic: the status becomes "partial"; the list keeps the
// first 10,000 and then one "diagnostics_truncated".
inline constexpr size_t kMaxDiagnostics = 10000;
void mark_partial(Document& doc, std::string_view code, std::optional<std::string> location = {});

// True when some diagnostic is not one of the benign codes.
bool has_content_loss(const std::vector<Diagnostic>& diagnostics);

// A design that holds JSON null is kept as absent, so that a record read back
// from its JSON (where null and absent meet) equals the one written.
void normalize_design(std::optional<json::Value>& design);

// The plain text of one block: a "table" block's cells joined by tabs (line
// feeds in a cell become spaces) and rows by line feeds; else its text.
std::string block_plain_text(const Block& block);

}  // namespace vostrel
