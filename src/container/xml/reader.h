#pragma once
// XML pull reader. Events carry byte positions in the input, raw names with
// their prefixes (no namespace processing) and raw attribute text that is
// parsed only on demand. Entity and character references are events of their
// own (kGeneralRef), never part of text, and are never expanded by the
// reader: there is no DTD processing at all, so undefined entities such as
// &nbsp; reach the caller and entity bombs expand nothing.
//
// Input is either text in memory or a stream read in pieces (8 KiB by
// default); both give identical events. After an error the reader has moved
// past the bad construct, so callers may go on reading; at the end of the
// input every call returns kEof.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "util/byte_stream.h"
#include "util/result.h"

namespace vostrel::xml {

enum class EventKind : uint8_t {
  kStart,       // <name attrs>          raw: "name attrs"
  kEnd,         // </name>               raw: "name"
  kEmpty,       // <name attrs/>         raw: "name attrs"
  kText,        // character data        raw: the text, untrimmed
  kCData,       // <![CDATA[...]]>       raw: the content
  kComment,     // <!--...-->            raw: the content
  kDecl,        // <?xml ...?>           raw: "xml ..."
  kPI,          // <?target ...?>        raw: "target ..."
  kDocType,     // <!DOCTYPE ...>        raw: the text after "DOCTYPE", never processed
  kGeneralRef,  // &name; or &#N;        raw: "name" or "#N"
  kEof,
};

struct XmlError {
  uint64_t position = 0;  // byte offset in the input where the fault was found
  std::string message;
};

template <class T>
using XmlResult = Result<T, XmlError>;

struct Attribute {
  std::string_view key;    // qualified name as written
  std::string_view value;  // raw value between the quotes, not unescaped
};

// Walks the attributes of a start or empty tag in document order. With
// checks on, a malformed attribute or a repeated key is an error item; the
// walk then continues after it (so callers may skip error items).
class AttributeIterator {
 public:
  explicit AttributeIterator(std::string_view text, bool checks = true) : text_(text), checks_(checks) {}
  // The next attribute or error item; none at the end.
  std::optional<XmlResult<Attribute>> next();

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool checks_;
  std::vector<std::string_view> seen_;
  std::unordered_set<std::string_view> seen_set_;
};

struct Event {
  EventKind kind = EventKind::kEof;
  std::string_view raw;
  uint64_t start = 0;  // offset of the first byte ('<', '&' or text)
  uint64_t end = 0;    // offset after the last byte
  // The name's length in raw for tags, when the reader measured it (0: not
  // measured, found again by name()); saves a scan per use on hot paths.
  uint32_t name_size = 0;

  // Qualified name of kStart, kEmpty and kEnd events.
  std::string_view name() const;
  // The attribute text after the name (kStart, kEmpty).
  std::string_view attribute_text() const;
  AttributeIterator attributes(bool checks = true) const { return AttributeIterator(attribute_text(), checks); }
};

struct ReaderOptions {
  bool check_end_names = true;  // an end tag must name the open element
  bool expand_empty = false;    // report <a/> as kStart then kEnd
  bool skip_bom = false;        // skip a leading UTF-8 byte-order mark
};

class Reader {
 public:
  // Text in memory, borrowed for the reader's life.
  explicit Reader(std::string_view text, ReaderOptions options = {});
  // A stream read `chunk` bytes at a time; the stream must outlive the reader.
  explicit Reader(ByteStream& stream, ReaderOptions options = {}, size_t chunk = 8192);
  // Events point into the reader's own buffer, so it stays where it was made.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next event. Views in it stay valid until the next call. Errors:
  // malformed markup, a mismatched end tag (with checks on), an
  // unterminated reference, a stream read failure.
  XmlResult<Event> next();

  // Bytes consumed so far: grows with every event and after every error
  // that is not at the end of the input.
  uint64_t position() const { return base_ + pos_; }

 private:
  bool fill();
  size_t find(size_t from, char c);
  size_t find_seq(size_t from, std::string_view seq);
  bool ensure(size_t n);
  // Scanners: true with the event in event_, false with the error in error_.
  bool markup();
  bool reference();
  bool text();
  bool start_tag();
  bool doctype();
  bool make(EventKind kind, size_t raw_begin, size_t raw_end, size_t event_end);
  bool error(uint64_t at, std::string message, size_t resume);

  ReaderOptions options_;
  Event event_;
  XmlError error_;
  ByteStream* stream_ = nullptr;
  size_t chunk_ = 8192;
  std::string storage_;  // streaming buffer
  const char* data_ = nullptr;
  size_t len_ = 0;
  size_t pos_ = 0;
  uint64_t base_ = 0;  // offset of data_[0] in the input
  bool eof_ = false;
  bool started_ = false;
  std::optional<Error> stream_error_;
  // Open element names, for end-name checks and expand-empty.
  std::string names_;
  std::vector<size_t> name_starts_;
  bool pending_end_ = false;
  std::string pending_name_;
  uint64_t pending_at_ = 0;
};

// Resolves the text of a reference event ("amp", "#38", "#x26") to UTF-8:
// the five predefined entities and numeric references to Unicode scalar
// values. Anything else (undefined entities included) gives none.
std::optional<std::string> resolve_reference(std::string_view name);

// `raw` with its references resolved as above; an unknown entity or an
// unterminated reference is an error (position relative to `raw`).
XmlResult<std::string> unescape(std::string_view raw);

// The name after the first colon (HWPX, OOXML preflight), or the whole name.
std::string_view local_name(std::string_view qname);
// The name after the last colon (PPTX part trees), or the whole name.
std::string_view local_name_after_last_colon(std::string_view qname);

}  // namespace vostrel::xml
