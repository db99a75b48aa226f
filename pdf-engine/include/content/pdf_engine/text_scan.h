#pragma once
// The text-relevance scanner: it steps over operands and over the operators
// text cannot depend on (paths, painting, clipping, line style, shadings)
// without parsing them, and stops at the operations that matter to text.
// A q block is deferred: dropped unseen when its Q comes first, replayed from
// its q when something relevant appears inside it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_engine/unclosed_strings.h"
#include "pdf_engine/error.h"
#include "pdf_engine/operator.h"

namespace vostrel::pdf {

// One scanner outcome. Positions are offsets into the scanned bytes.
struct TextScanResult {
  enum class Kind : std::uint8_t {
    kEndOfData,         // the bytes ran out (a pending q block is dropped)
    kTextObject,        // BT at depth 0; `after` follows it
    kInlineImageStart,  // BI at depth 0; `after` follows it
    kOperation,         // parse from `operand_start`; `after` follows its token
    kSavedStateRegion,  // replay [region_start, operand_start), then rescan
    kReady,             // `op` (RestoreState or ConcatMatrix) built here
    kTooManyBadBytes,   // the bad-item count passed the limit; `after` follows the last
  };
  Kind kind = Kind::kEndOfData;
  std::size_t region_start = 0;
  std::size_t operand_start = 0;
  std::size_t after = 0;
  Operator op;
};

// Scans from the start of `bytes`. `bad_items` is the caller's count of
// consecutive bad items: it runs on across calls and is reset by every
// complete name, comment, string, array, dictionary or operator token.
// `unclosed`, when given, serves and learns the literal strings that never close.
TextScanResult find_text_operation(std::string_view bytes, std::uint32_t& bad_items,
                                  UnclosedStrings* unclosed = nullptr);

// What the text interpreter does with each dispatched operation; the
// operation may be moved from.
class TextOperationHandler {
 public:
  virtual ~TextOperationHandler() = default;
  virtual PdfStatus handle_text_operator(Operator& op) = 0;
  // The scan stopped at kMaxContentOperations with bytes left unread.
  virtual void operation_limit_reached() {}
  // True once the handler takes nothing more: the dispatch ends there.
  virtual bool stopped() const { return false; }
  // The string bytes of a TJ array worth holding (parse_text_object_operation).
  virtual std::uint64_t kept_text_bytes() { return UINT64_MAX; }
};

// Scans one byte range and hands the operations that matter to text to the
// handler, in stream order, reading text objects with the fast reader.
// Marked content left open at the end is closed with one EndMarkedContent
// each. Stops after kMaxContentOperations dispatches, telling the handler
// when bytes were left (it decides what that loses), and once the handler
// says it has stopped. Returns the
// first error of the handler, at once (open marked content then stays open).
PdfStatus dispatch_text_operations(std::string_view range, TextOperationHandler& handler);

// Image discovery's reader: what places images (saved states, matrices, Do,
// inline images, graphics-state and colour operators, marked content), found
// by the scanner; text objects are skipped whole.
std::vector<Operator> tokenize_content_stream(std::string_view bytes);

// Position just after the first ET at or after `start` that stands as a
// token (after white space, "%", ")", "/", ">", "]" or "}", before white
// space, "%", "(", "/", "<", "[" or the end); nothing when none does.
std::optional<std::size_t> find_end_text(std::string_view bytes, std::size_t start);

// Whether bytes[pos] and `second` (at pos + 1) form a two-byte token bounded
// by white space or delimiters.
bool is_operator_token_at(std::string_view bytes, std::size_t pos, char second);

// The lower-cased runs of two or more ASCII letters and digits, in order.
std::vector<std::string> split_lowercase_words(std::string_view text);

}  // namespace vostrel::pdf
