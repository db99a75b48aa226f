#pragma once
// Lexer and object parser over an in-memory byte range. Every entry point
// returns the value with the unconsumed rest (a suffix of the input), so a
// caller's byte position is input.size() - rest.size(). Pure functions; the
// shared state touched is the process-wide list of PDF-standard deviations
// and, when the caller passes one, the issue list of its ParseContext.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pdf_engine/damage.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/object.h"
#include "pdf_engine/unclosed_strings.h"
#include "pdf_engine/sync.h"

namespace vostrel::pdf {

enum class TokenKind : std::uint8_t {
  kInteger, kReal, kLiteralString, kHexString, kName, kTrue, kFalse, kNull, kArrayStart, kArrayEnd,
  kDictStart, kDictEnd, kObjKeyword, kEndobjKeyword, kStreamKeyword, kEndstreamKeyword, kRKeyword, kBareWord
};

struct Token {
  TokenKind kind = TokenKind::kNull;
  std::int64_t integer = 0;
  double real = 0;
  // Raw bytes (views into the input): string contents, or a name's bytes
  // after the slash (escapes unresolved; see token_name_text).
  std::string_view raw;
};

// The decoded text of a Name token: #xx escapes resolved, bytes that are
// not UTF-8 mapped one-to-one onto U+0000..U+00FF.
std::string token_name_text(const Token& name);

enum class ParseLevel : std::uint8_t { kError, kFailure };
enum class ParseKind : std::uint8_t { kTag, kAlt, kDigit, kEof, kChar, kTakeWhile1, kTooLarge };
const char* parse_kind_name(ParseKind kind);

struct ParseFailure {
  ParseLevel level = ParseLevel::kError;
  std::string_view rest;
  ParseKind kind = ParseKind::kChar;
};

// "Parsing Error: Error { input: [120, 93], code: Tag }" (input capped).
std::string parse_failure_text(const ParseFailure& f);
// "Error(Error { input: [...], code: Tag })" or "Failure(...)" (input capped).
std::string parse_failure_debug(const ParseFailure& f);

template <class T>
struct Parsed {
  std::string_view rest;
  T value;
};

template <class T>
using ParseResult = std::variant<Parsed<T>, ParseFailure>;

template <class T>
inline const Parsed<T>* parsed_ok(const ParseResult<T>& r) { return std::get_if<0>(&r); }
template <class T>
inline const ParseFailure* parse_failed(const ParseResult<T>& r) { return std::get_if<1>(&r); }

// Locates the first "endstream" in a stream body without scanning it, for
// callers that index a whole file once; the parse results are those of a
// plain scan.
class EndstreamFinder {
 public:
  virtual ~EndstreamFinder() = default;
  // Whether `body` lies inside the indexed buffer.
  virtual bool covers(std::string_view body) const = 0;
  // Offset of the first "endstream" inside `body`, or npos.
  virtual std::size_t find(std::string_view body) const = 0;
};

// Reads an indirect /Length, for callers that can load objects. Without
// one a referenced length is unknown and the body ends at the first
// "endstream", which is wrong when the data itself holds that word.
class LengthResolver {
 public:
  virtual ~LengthResolver() = default;
  // The integer `ref` names, or nullopt when it names none.
  virtual std::optional<std::int64_t> length(ObjectRef ref) const = 0;
};

// What a parse may use beyond its input; every part is optional.
struct ParseContext {
  // Receives each deviation the parser accepts, with its byte offset counted
  // from the start of `origin`; the offset is absent when the input does not
  // lie in `origin`. A document's loader passes its own list and the file
  // bytes.
  DamageList* issues = nullptr;
  std::string_view origin;
  // Consulted for stream bodies it covers; others are scanned. Not owned.
  const EndstreamFinder* endstream_finder = nullptr;
  // Consulted for a /Length given by reference. Not owned.
  const LengthResolver* length_resolver = nullptr;
  // Consulted and taught about literal strings that never close, by readers
  // that retry one buffer at many positions. Not owned.
  UnclosedStrings* unclosed_strings = nullptr;
};

std::string_view skip_ws_and_comments(std::string_view in);
ParseResult<Token> read_token(std::string_view in);
// The same, asking `unclosed` (when given) before scanning a literal string
// and teaching it one that never closes.
ParseResult<Token> read_token(std::string_view in, UnclosedStrings* unclosed);
// One value; arrays and dictionaries nest at most kMaxParseDepth deep, past
// which the parse fails with Failure/TooLarge.
ParseResult<PdfObject> parse_object(std::string_view in, const ParseContext& context = {});
// Stream data after the `stream` keyword, given the stream dictionary.
ParseResult<std::string> parse_stream_body(std::string_view in, const PdfDictionary& dict,
                                           const ParseContext& context = {});
// Optional sign and one or more ASCII digits (no white space skipped).
std::optional<Parsed<std::string_view>> read_signed_integer_text(std::string_view in);

// Resolves the escapes of a literal string's raw bytes. A backslash before a
// byte that starts no escape is dropped; a final lone backslash stays.
std::string resolve_literal_string(std::string_view raw);
// Decodes a hexadecimal string's raw bytes.
std::string decode_hex_string(std::string_view raw);
// Whether `c` ends a name or a keyword: white space (NUL included) or a
// delimiter.
bool is_name_delimiter(unsigned char c);

}  // namespace vostrel::pdf
