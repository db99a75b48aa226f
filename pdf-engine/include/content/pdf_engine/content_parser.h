#pragma once
// Content-stream readers. They never fail as a whole: unreadable bytes are
// skipped one at a time and a parse stops after kMaxConsecutiveContentFailures
// failures in a row or at kMaxContentOperations operations, with a warning
// (target nurvi_native_pdf::content::parser). Results own their data; the
// input may be released afterwards.

#include <array>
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

// One operation read from the start of `bytes` and the rest after it (after
// the operator token; for an inline image after its EI). White space (TAB,
// LF, CR, SP) and % comments before the operation and between its operands
// are skipped. Missing or ill-typed operands take the operator's defaults;
// an unknown token gives op::Other. Nothing when no operation can be read.
struct ParsedOperation {
  std::string_view rest;
  Operator op;
};
std::optional<ParsedOperation> parse_operation(std::string_view bytes);
// The same, asking and teaching `unclosed` about literal strings that never
// close: a reader that retries one buffer at many positions passes one.
std::optional<ParsedOperation> parse_operation(std::string_view bytes, UnclosedStrings* unclosed);

// Where a parse ended. The reader holds no document: a caller that has one
// records a stop before the end as damage.
enum class ContentStop : std::uint8_t {
  kEnd,
  // kMaxContentOperations operations were read; the rest was not.
  kOperationCap,
  // kMaxConsecutiveContentFailures unreadable positions in a row.
  kParseErrors,
};
struct ContentEnd {
  ContentStop stop = ContentStop::kEnd;
  // Bytes left unread at the stop.
  std::size_t unread = 0;
};

// Every operation of a stream, in order; possibly truncated, never an error.
// `end`, when given, learns where and why the parse ended.
std::vector<Operator> parse_content_stream(std::string_view bytes, ContentEnd* end = nullptr);

// The XObject names drawn by Do in a content stream, in stream order, read
// with parse_content_stream: the content parser for walk_form_xobjects.
// Never fails.
PdfResult<std::vector<std::string>> parse_do_names(std::string_view content);

// The warning of a parse cut at kMaxContentOperations; callers that know the
// document record the damage.
void report_operation_cap();

// An inline image from the bytes just after `BI`: the dictionary up to `ID`,
// then exactly one white-space byte (CR LF counts as one), then the data up
// to the closing EI. Without a white-space byte before it, the first EI that
// a delimiter or the end follows closes the data; without any EI the data
// runs to the end. Nothing when the dictionary does not read.
std::optional<ParsedOperation> read_inline_image(std::string_view after_bi);

// Offset of the white-space byte before the closing EI of inline image data,
// or nothing.
std::optional<std::size_t> find_inline_image_end(std::string_view data);

// Position just after the EI that closes the inline image whose `BI` ends at
// `pos`, by a looser rule than read_inline_image; without one, the last byte.
std::size_t skip_inline_image(std::string_view stream, std::size_t pos);

// The first k numbers of an operand text: valid UTF-8, split at TAB, LF,
// FF, CR and SP, each of the first k pieces a decimal float (see
// parse_decimal_float); nothing when a piece does not convert or fewer than
// k pieces exist. Later pieces are ignored.
std::optional<std::array<float, 3>> parse_three_numbers(std::string_view text);
std::optional<std::array<float, 4>> parse_four_numbers(std::string_view text);
std::optional<std::array<float, 6>> parse_six_numbers(std::string_view text);

// The rest after the ET closing a text object whose BT ends just before
// `after_bt`; nothing when none closes it. Only strings and hex strings are
// stepped over, so an ET inside inline image data ends the object early.
// `unclosed`, when given, serves and learns the literal strings that never close.
std::optional<std::string_view> skip_text_object(std::string_view after_bt, UnclosedStrings* unclosed = nullptr);

// Path extraction's reader: path construction and painting, clipping, saved
// states, matrices, line style and device colours, the common numeric ones
// read straight from their operand text. Text objects are skipped whole;
// colour-space, shading and text-state operators are dropped.
std::vector<Operator> parse_content_operations(std::string_view bytes, ContentEnd* end = nullptr);

// The fast reader for operations inside a text object: numbers, names,
// strings and TJ arrays are read without the object reader, at most eight
// operands count, names keep their #xx escapes, and Tr, J, j clamp any number
// into 0..255. Whatever it does not handle (dictionaries, path and marked-
// content operators, unknown tokens, unreadable operands) is handed from the
// start to parse_operation, whose answer it then is. A TJ array keeps its
// elements up to the first string that brings its strings' bytes above
// `kept_text_bytes` (a reader that will show no more than that need not hold
// the rest of a generated array of millions); the rest is read over.
std::optional<ParsedOperation> parse_text_object_operation(std::string_view bytes,
                                                           UnclosedStrings* unclosed = nullptr,
                                                           std::uint64_t kept_text_bytes = UINT64_MAX);

// A literal string whose "(" is at `open`, escapes resolved, and the position
// after its ")"; nothing when it does not close.
struct FastString {
  std::string bytes;
  std::size_t end = 0;
};
std::optional<FastString> read_literal_string_fast(std::string_view bytes, std::size_t open,
                                                   UnclosedStrings* unclosed = nullptr);
// A hex string whose "<" is at `open` (non-hex bytes ignored, an odd last
// nibble completed with 0) and the position after its ">"; nothing when no
// ">" follows.
std::optional<FastString> read_hex_string_fast(std::string_view bytes, std::size_t open,
                                               UnclosedStrings* unclosed = nullptr);

}  // namespace vostrel::pdf
