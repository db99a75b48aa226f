/*
 * Turns the raw XML of an office part into plain text or resolved markup by walking reader events
 * once. Markup compatibility is settled first: resolve_alternate_content copies the source through
 * while leaving out wrappers and branches that were not picked, and both xml_part_text and
 * read_xml_part run it before handing anything on. xml_part_text then gathers text and line
 * breaks, whereas read_xml_part returns the markup for a structured reader. Readers and counters
 * are local to a call; the state shared with callers is the budget that read_xml_part passes down.
 */
#include "extractor/ooxml/office_xml.h"

#include <array>
#include <vector>

#include "extractor/ooxml/package.h"
#include "util/utf8.h"

namespace vostrel::ooxml {
namespace {

using xml::EventKind;

constexpr std::array<std::string_view, 9> kUnderstoodUris = {
    "urn:schemas-microsoft-com:vml",
    "http://schemas.openxmlformats.org/drawingml/2006/main",
    "http://schemas.openxmlformats.org/presentationml/2006/main",
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/drawingml/main",
    "http://purl.oclc.org/ooxml/presentationml/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup",
};
constexpr std::array<std::string_view, 6> kUnderstoodUnbound = {"a", "p", "v", "w", "wps", "wpg"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
  for (std::string_view x : list) {
    if (x == s) return true;
  }
  return false;
}

DocumentError invalid_document_xml() { return DocumentError::native_parser_error("invalid_document_xml"); }

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One open mc:AlternateContent: the depth it opened at, and whether a branch
// has been kept.
struct OpenAlternate {
  // If this is 2, the direct branches start while the running count is 3 and their content starts
  // at 4, so a Choice deeper inside is not mistaken for a branch.
  uint64_t depth = 0;
  bool chosen = false;
};

}  // namespace

// A value with no prefix in it passes, because the loop finds nothing to refuse.
// resolve_alternate_content therefore rules out a blank Requires before it calls this.
bool prefixes_understood(std::string_view value, const xml::NamespaceResolver& scope) {
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && is_xml_space(value[i])) ++i;
    size_t start = i;
    while (i < value.size() && !is_xml_space(value[i])) ++i;
    if (start == i) break;
    const std::string_view prefix = value.substr(start, i - start);
    const std::optional<std::string_view> uri = scope.resolve(prefix);
    // The binding decides before the spelling: wps declared with an unlisted URI is refused, while
    // an unusual prefix bound to a listed URI passes.
    if (uri ? !contains(kUnderstoodUris, *uri) : !contains(kUnderstoodUnbound, prefix)) return false;
  }
  return true;
}

DocResult<std::string> resolve_alternate_content(std::string text) {
  if (text.find("AlternateContent") == std::string::npos) return text;
  // Ranges are cut out of this view until the loop ends, so text must not be changed or moved from
  // before then.
  const std::string_view src(text);
  std::string out;
  out.reserve(src.size());
  xml::Reader reader(src);
  xml::NamespaceResolver scope;
  std::vector<OpenAlternate> open;
  // depth counts open elements whether they are kept or not; skip counts those open in a rejected
  // branch, including the branch itself; last_end is where the previous event stopped in src.
  uint64_t depth = 0, skip = 0, last_end = 0;

  for (;;) {
    auto next = reader.next();
    if (!next.ok()) return unexpected(invalid_document_xml());
    const xml::Event& ev = *next;
    if (ev.kind == EventKind::kEof) break;
    bool copy = false;

    if (ev.kind == EventKind::kStart || ev.kind == EventKind::kEmpty) {
      const bool start = ev.kind == EventKind::kStart;
      // Wrappers and skipped elements are pushed too, so that each end event has a scope to pop
      // and a declaration on a Choice already counts for its own Requires.
      if (!scope.push(ev).ok()) return unexpected(invalid_document_xml());
      const std::string_view local = xml::local_name(ev.name());
      if (skip > 0) {
        if (start) ++skip, ++depth;
      } else if (local == "AlternateContent") {
        if (start) open.push_back({depth, false}), ++depth;
      } else if (!open.empty() && depth == open.back().depth + 1 &&
                 (local == "Fallback" || local == "Choice")) {
        bool take = false;
        if (local == "Fallback") {
          take = !open.back().chosen;
        } else {
          VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> requires_value,
                                   find_xml_attribute(ev, "Requires", false));
          // A missing Requires accepts the branch but a blank one refuses it. Once a branch is
          // chosen, later ones are dropped even if they would qualify.
          take = !open.back().chosen &&
                 (!requires_value || (!utf8::is_blank(*requires_value) &&
                                      prefixes_understood(*requires_value, scope)));
        }
        if (take) open.back().chosen = true;
        if (start) {
          ++depth;
          // Starts at 1 for the branch itself: a child raises it to 2 and its end lowers it to 1,
          // then the branch's own end brings it to 0 without being copied.
          if (!take) skip = 1;
        }
      } else {
        copy = true;
        if (start) ++depth;
      }
      // An empty element gets no end event, so its scope has to close here.
      if (!start) scope.pop();
    } else if (ev.kind == EventKind::kEnd) {
      scope.pop();
      // Lowered before the comparisons below, so that an end event sees the same depth its start
      // event saw.
      if (depth > 0) --depth;
      if (skip > 0) {
        --skip;
      } else {
        const std::string_view local = xml::local_name(ev.name());
        if (!open.empty() && depth == open.back().depth && local == "AlternateContent") {
          open.pop_back();
        } else if (!open.empty() && depth == open.back().depth + 1 &&
                   (local == "Fallback" || local == "Choice")) {
          // the wrapper of the kept branch
        } else {
          copy = true;
        }
      }
    } else {
      copy = skip == 0;
    }
    // Taking everything since last_end keeps the source bytes exact. last_end also advances past
    // dropped events; otherwise the next copy would bring them back.
    if (copy) out.append(src.substr(last_end, ev.end - last_end));
    last_end = ev.end;
  }
  return out;
}

namespace {

// HWPX marks a tracked deletion with deleteBegin and deleteEnd milestones
// inside its text; what lies between was removed. WordprocessingML keeps
// deleted text in delText, which is not read anyway.
void count_deletion_mark(std::string_view local, uint64_t& open_deletions) {
  // A count rather than a flag, so overlapping deletions stay hidden until the last one ends. A
  // deleteEnd with no open deletion is ignored, which keeps the unsigned count from wrapping.
  if (local == "deleteBegin") {
    ++open_deletions;
  } else if (local == "deleteEnd" && open_deletions > 0) {
    --open_deletions;
  }
}

}  // namespace

DocResult<std::string> xml_part_text(std::string text) {
  VOSTREL_ASSIGN_OR_RETURN(const std::string resolved, resolve_alternate_content(std::move(text)));
  xml::Reader reader(resolved);
  std::string out;
  bool in_text = false;
  uint64_t open_deletions = 0;
  for (;;) {
    auto next = reader.next();
    if (!next.ok()) {
      return unexpected(DocumentError::native_parser_error(
          "xml parse error at " + std::to_string(next.error().position) + ": " + next.error().message));
    }
    const xml::Event& ev = *next;
    switch (ev.kind) {
      case EventKind::kEof:
        return out;
      case EventKind::kStart: {
        const std::string_view local = xml::local_name(ev.name());
        if (local == "t") in_text = true;
        count_deletion_mark(local, open_deletions);
        break;
      }
      case EventKind::kEnd: {
        const std::string_view local = xml::local_name(ev.name());
        if (local == "t") {
          in_text = false;
        } else if (local == "p" || local == "tr" || local == "br") {
          out.push_back('\n');
        }
        break;
      }
      case EventKind::kEmpty: {
        const std::string_view local = xml::local_name(ev.name());
        // A self-closed br arrives only here, while one written with separate tags gets its line
        // feed from the end event, so neither yields two.
        if (local == "br") {
          out.push_back('\n');
        } else if (local == "tab" && open_deletions == 0) {
          out.push_back('\t');
        }
        count_deletion_mark(local, open_deletions);
        break;
      }
      case EventKind::kText:
      case EventKind::kCData:
        // Text events never hold references (they are events of their own).
        if (in_text && open_deletions == 0) out.append(ev.raw);
        break;
      case EventKind::kGeneralRef:
        if (in_text && open_deletions == 0) {
          // A reference that cannot be resolved is left out of the text, whereas
          // find_xml_attribute treats one as an error.
          if (auto c = xml::resolve_reference(ev.raw)) out.append(*c);
        }
        break;
      default:
        break;
    }
  }
}

DocResult<std::optional<std::string>> find_xml_attribute(const xml::Event& tag, std::string_view local,
                                                         bool prefixed_only) {
  auto it = tag.attributes(true);
  while (auto item = it.next()) {
    if (!item->ok()) return unexpected(DocumentError::native_parser_error("invalid_xml_attribute"));
    const xml::Attribute& a = **item;
    if (xml::local_name(a.key) != local) continue;
    // With attributes id="256" and r:id="rId2", a search for id gives 256, but with prefixed_only
    // it passes over the first and gives rId2.
    if (prefixed_only && a.key.find(':') == std::string_view::npos) continue;
    auto value = xml::unescape(a.value);
    if (!value.ok()) return unexpected(DocumentError::native_parser_error("invalid_xml_entity"));
    return std::optional<std::string>(std::move(*value));
  }
  return std::optional<std::string>();
}

DocResult<std::string> read_xml_part(const zip::Archive& archive, std::string_view name, uint64_t& budget) {
  // The budget is charged as soon as the bytes are read, so a part that then fails the UTF-8 check
  // or the resolution has still used its share.
  VOSTREL_ASSIGN_OR_RETURN(std::string bytes, read_package_part(archive, name, budget));
  if (!utf8::is_valid(bytes)) return unexpected(DocumentError::native_parser_error("invalid_xml_utf8"));
  return resolve_alternate_content(std::move(bytes));
}

std::string normalize_text_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool seen_text = false, blank_pending = false;
  size_t pos = 0;
  // The bound includes the end so that empty text and text after a final line feed count as one
  // last line; the break below ends the loop there.
  while (pos <= text.size()) {
    size_t lf = text.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = utf8::trim_end(line);
    if (line.empty()) {
      // Blank lines before the first text add nothing, and of several in a row only the first
      // does: "a", two blank lines and "b" become "a", one blank line and "b".
      if (seen_text && !blank_pending) {
        out.push_back('\n');
        blank_pending = true;
      }
    } else {
      out.append(line);
      out.push_back('\n');
      seen_text = true;
      blank_pending = false;
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  const std::string_view trimmed = utf8::trim(out);
  // Non-empty output ends in a line feed that the trim removes, so the sizes agree only when no
  // line was kept.
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

}  // namespace vostrel::ooxml
