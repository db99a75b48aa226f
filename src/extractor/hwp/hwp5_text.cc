/*
 * Turns an HWP 5 file into plain text and simple Markdown without building tables, notes or lists.
 * The body sections are read in order into one flat list of paragraphs, each with its text and a
 * style index. That list is then walked twice, once for the text and once for the Markdown, where
 * the style's name decides the heading level. Damaged sections are passed over as long as one can
 * be read. All of it runs inside a guarded call that turns a crash into an error.
 */
#include "extractor/hwp/hwp5_text.h"

#include <span>

#include "engine/guard.h"
#include "extractor/hwp/hwp5_format.h"
#include "extractor/hwp/metadata_fields.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace vostrel::hwp {

namespace {

using namespace hwp5;

struct HeadingStyle {
  std::string_view name;
  uint8_t level;
};

// Searched in order; the first row that matches gives the level.
constexpr HeadingStyle kHeadingStyles[] = {
    {"Heading 1", 1}, {"Heading 2", 2}, {"Heading 3", 3}, {"Heading 4", 4}, {"Heading 5", 5}, {"Heading 6", 6},
    {"제목 1", 1},    {"제목 2", 2},    {"제목 3", 3},    {"제목 4", 4},    {"제목 5", 5},    {"제목 6", 6},
    {"개요 1", 1},    {"개요 2", 2},    {"개요 3", 3},    {"개요 4", 4},    {"개요 5", 5},    {"개요 6", 6},
    {"개요1", 1},     {"개요2", 2},     {"개요3", 3},
};

// Bodies longer than this are not read: the document probe holds streams to
// the expansion limit before any back-end runs, and this reader takes no options.
constexpr uint64_t kMaxStreamBytes = 256ull << 20;

// Returns 0 when neither name matches. The whole trimmed name has to match, so "Heading 10" is no
// heading. English names are compared without regard to ASCII case, local names exactly.
uint8_t heading_level(const Style& style) {
  const std::string_view english = utf8::trim(style.english_name);
  const std::string_view local = utf8::trim(style.local_name);
  for (const HeadingStyle& row : kHeadingStyles)
    if (ascii_iequals(english, row.name) || local == row.name) return row.level;
  return 0;
}

// A text without a value means that no text record followed the header, which differs from an
// empty one. The style is an index into the styles of the document information.
struct TextParagraph {
  std::optional<std::string> text;
  uint8_t style = 0;
};

// Paragraph text with the format's controls taken out: a tab and a line
// break keep their meaning, the special spaces and the hyphen become
// characters, everything else is dropped.
std::string decode_text(std::string_view data) {
  // Works on little-endian UTF-16 units; an odd last byte is ignored. "A", a tab and "B" take ten
  // units, since the tab fills eight, and give "A\tB".
  std::string out;
  const size_t units = data.size() / 2;
  for (size_t i = 0; i < units;) {
    const auto c = static_cast<uint16_t>(static_cast<uint8_t>(data[2 * i]) |
                                         (static_cast<uint8_t>(data[2 * i + 1]) << 8));
    if (c >= 32) {
      const size_t take = (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) ? 2 : 1;
      utf8::append_utf16le(out, data.substr(2 * i, 2 * take));
      i += take;
      continue;
    }
    const bool single = c == 0 || c == 10 || c == 13 || (c >= 24 && c <= 31);
    if (c == 10) out += '\n';
    if (c == 24) out += '-';
    if (c == 30 || c == 31) out += ' ';
    if (c == 9) out += '\t';
    // A wrong size here would make the filler units of a long control show up as text.
    i += single ? 1 : 8;
  }
  return out;
}

// Every paragraph of one body section in record order, nested ones included.
ReaderResult<std::vector<TextParagraph>> section_paragraphs(std::string_view stream) {
  std::vector<TextParagraph> out;
  // The level of the latest paragraph header. It is set only after a paragraph was pushed, so
  // out.back() is valid wherever level has a value.
  std::optional<uint16_t> level;
  RecordReader records(stream);
  for (;;) {
    auto next = records.peek();
    if (!next.ok()) return unexpected(std::move(next).error());
    if (*next == nullptr) return out;
    const Record& rec = **next;
    if (rec.tag == kTagParaHeader) {
      TextParagraph p;
      // Skips the character count, the control mask and the paragraph shape: 4 + 4 + 2 bytes.
      Cursor c(rec.data, 10);
      p.style = c.u8();
      out.push_back(std::move(p));
      level = rec.level;
    } else if (rec.tag == kTagParaText && level && rec.level == *level + 1 && !out.back().text) {
      // Only the first text record directly below the latest header is taken.
      out.back().text = decode_text(rec.data);
    }
    records.advance();
  }
}

DocResult<ExtractedText> read(std::string_view bytes) {
  auto fail = [](const ReaderError& e) {
    return unexpected(DocumentError::native_parser_error(std::string(kHwp5TextTag) + ": " + e.display()));
  };
  auto cf = ole2::CompoundFile::open(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!cf.ok()) return fail(ReaderError{ReaderErrorKind::kOle, cf.error().message(), 0});
  auto header = read_file_header(*cf);
  if (!header.ok()) return fail(header.error());
  if (header->password()) return fail(ReaderError{ReaderErrorKind::kEncrypted, {}, 0});
  DocInfo info;
  if (auto stream = read_record_stream(*cf, "/DocInfo", *header, false, kMaxStreamBytes); stream.ok())
    info = parse_doc_info(*stream);

  std::vector<TextParagraph> paragraphs;
  bool any_section = false;
  // Kept for the case that no section can be read; otherwise it is not reported.
  std::optional<ReaderError> first_error;
  for (uint32_t index = 0;; ++index) {
    const std::string path = section_path(index, header->distribution());
    if (!cf->exists(path)) break;
    auto stream = read_record_stream(*cf, path, *header, true, kMaxStreamBytes);
    if (!stream.ok()) {
      if (!first_error) first_error = stream.error();
      continue;
    }
    auto section = section_paragraphs(*stream);
    if (!section.ok()) {
      if (!first_error) first_error = section.error();
      continue;
    }
    any_section = true;
    // Reached only for a section read to its end, so a damaged one adds no paragraphs at all.
    for (TextParagraph& p : *section) paragraphs.push_back(std::move(p));
  }
  if (!any_section) {
    if (first_error) return fail(*first_error);
    return fail(ReaderError{ReaderErrorKind::kMissingComponent, "BodyText/Section0", 0});
  }

  std::string text;
  for (const TextParagraph& p : paragraphs) {
    if (!p.text) continue;
    text += *p.text;
    text += '\n';
  }
  // A view into text, which must stay unchanged until it is copied into the result below.
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty()) return doc_error(DocumentError::Kind::kNoTextLayer);

  std::string markdown;
  for (const TextParagraph& p : paragraphs) {
    if (!p.text) continue;
    const std::string_view body = utf8::trim(*p.text);
    if (body.empty()) continue;
    // Without readable document information the style list is empty, and all paragraphs become
    // body text.
    if (p.style < info.styles.size()) {
      if (const uint8_t level = heading_level(info.styles[p.style]); level > 0) {
        // A style named "Heading 2" puts "## " before the paragraph.
        markdown.append(level, '#');
        markdown += ' ';
      }
    }
    markdown += body;
    markdown += "\n\n";
  }
  // Trimming the end keeps the start in place, so the trimmed size is where to cut the blank lines
  // after the last paragraph.
  markdown.resize(utf8::trim_end(markdown).size());

  ExtractedText out;
  out.text = std::string(trimmed);
  out.markdown = std::move(markdown);
  if (auto summary = read_summary_info(*cf)) {
    std::optional<std::string> created;
    if (summary->created_filetime) created = filetime_text(*summary->created_filetime);
    out.metadata = metadata_from_fields(std::move(summary->title), std::move(summary->author), std::move(created));
  }
  return out;
}

}  // namespace

DocResult<ExtractedText> extract_hwp5_text(std::string_view bytes) {
  // The reader works on its own copy, so nothing it does can reach the caller's buffer.
  const std::string copy(bytes);
  // Two layers come back: the outer one is empty if the call crashed, the inner one holds the text
  // or an ordinary error, which is passed on as it is.
  auto result = engine::guarded_call([&] { return read(copy); });
  if (!result)
    return unexpected(DocumentError::native_parser_error(std::string(kHwp5TextTag) + " panic (malformed hwp)"));
  return std::move(*result);
}

}  // namespace vostrel::hwp
