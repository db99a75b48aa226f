// The only user of the HTML parser. Its tree is built in an arena that is
// dropped whole, so the parser's own recursive tree destruction never runs
// on deep input; every walk of the tree here is iterative except the
// Markdown rendering, which stops recursing at kHtmlMarkdownMaxDepth.

#include "extractor/html_extractor.h"

#include <gumbo.h>

#include <array>
#include <cstdlib>
#include <new>
#include <unordered_set>
#include <vector>

#include "extractor/html_nesting.h"
#include "extractor/text_decode.h"
#include "util/utf8.h"

namespace vostrel::extractor {
namespace {

// Memory for one parse: size-classed free lists, all released at once.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (Header* h = owned_; h != nullptr;) {
      Header* next = h->next_owned;
      std::free(h);
      h = next;
    }
    for (void* big : big_) std::free(big);
  }

  static void* allocate(void* self, size_t size) { return static_cast<Arena*>(self)->get(size); }
  static void deallocate(void* self, void* ptr) { static_cast<Arena*>(self)->put(ptr); }

 private:
  struct alignas(16) Header {
    uint32_t size_class;
    Header* next_owned;  // every small block, for the final release
    Header* next_free;
  };
  static constexpr uint32_t kMinShift = 5;   // 32 bytes
  static constexpr uint32_t kMaxShift = 20;  // 1 MiB; larger blocks go straight to malloc
  static constexpr uint32_t kBig = UINT32_MAX;

  void* get(size_t size) {
    uint32_t shift = kMinShift;
    while (shift <= kMaxShift && (size_t{1} << shift) < size) ++shift;
    if (shift > kMaxShift) {
      auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + size));
      if (h == nullptr) throw std::bad_alloc();
      h->size_class = kBig;
      big_.insert(h);
      return h + 1;
    }
    Header*& free_list = free_[shift];
    if (free_list != nullptr) {
      Header* h = free_list;
      free_list = h->next_free;
      return h + 1;
    }
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + (size_t{1} << shift)));
    if (h == nullptr) throw std::bad_alloc();
    h->size_class = shift;
    h->next_owned = owned_;
    owned_ = h;
    return h + 1;
  }

  void put(void* ptr) {
    if (ptr == nullptr) return;
    Header* h = static_cast<Header*>(ptr) - 1;
    if (h->size_class == kBig) {
      big_.erase(h);
      std::free(h);
      return;
    }
    h->next_free = free_[h->size_class];
    free_[h->size_class] = h;
  }

  Header* owned_ = nullptr;
  std::array<Header*, kMaxShift + 1> free_{};
  std::unordered_set<void*> big_;
};

bool is_element(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}
bool is_text(const GumboNode* n) {
  return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA || n->type == GUMBO_NODE_WHITESPACE;
}
GumboTag tag_of(const GumboNode* n) { return n->v.element.tag; }
const GumboVector& children_of(const GumboNode* n) {
  return n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
}
const GumboNode* child(const GumboVector& v, unsigned i) { return static_cast<const GumboNode*>(v.data[i]); }

bool is_skipped(GumboTag t) {
  return t == GUMBO_TAG_HEAD || t == GUMBO_TAG_META || t == GUMBO_TAG_LINK || t == GUMBO_TAG_STYLE ||
         t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_NOSCRIPT;
}

// Visits the text nodes under `root` in document order, not entering
// skipped elements. Iterative: the input decides the depth.
template <class Visit>
void for_each_text(const GumboNode* root, Visit visit) {
  for (const GumboNode* a = root; a != nullptr; a = a->parent) {
    if (is_element(a) && is_skipped(tag_of(a))) return;
  }
  std::vector<std::pair<const GumboNode*, unsigned>> stack;
  stack.emplace_back(root, 0);
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const GumboVector& kids = children_of(node);
    if (next == kids.length) {
      stack.pop_back();
      continue;
    }
    const GumboNode* c = child(kids, next++);
    if (is_text(c)) {
      visit(std::string_view(c->v.text.text));
    } else if (is_element(c) && !is_skipped(tag_of(c))) {
      stack.emplace_back(c, 0);
    }
  }
}

// Appends the words of `text`, each preceded by a blank unless `out` is empty.
void append_words(std::string& out, std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    while (start < text.size()) {
      size_t next = start;
      if (!utf8::is_unicode_whitespace(utf8::decode_at(text, next))) break;
      start = next;
    }
    if (start >= text.size()) break;
    size_t end = start;
    while (end < text.size()) {
      size_t next = end;
      if (utf8::is_unicode_whitespace(utf8::decode_at(text, next))) break;
      end = next;
    }
    if (!out.empty()) out += ' ';
    out.append(text.substr(start, end - start));
    pos = end;
  }
}

std::string html_plain_text(const GumboNode* element) {
  std::string out;
  for_each_text(element, [&](std::string_view t) { append_words(out, t); });
  return out;
}

// First node in document order (the document included) that `match` accepts.
template <class Match>
const GumboNode* find_first(const GumboNode* root, Match match) {
  std::vector<std::pair<const GumboNode*, unsigned>> stack;
  stack.emplace_back(root, 0);
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const GumboVector& kids = children_of(node);
    if (next == kids.length) {
      stack.pop_back();
      continue;
    }
    const GumboNode* c = child(kids, next++);
    if (!is_element(c)) continue;
    if (match(c)) return c;
    stack.emplace_back(c, 0);
  }
  return nullptr;
}

// The three selectors, as fixed matchers: "body", "head > title" and
// "meta[name='author']" (attribute values compare case-sensitively).
bool matches_body(const GumboNode* n) { return tag_of(n) == GUMBO_TAG_BODY; }
bool matches_head_title(const GumboNode* n) {
  return tag_of(n) == GUMBO_TAG_TITLE && n->parent != nullptr && is_element(n->parent) &&
         tag_of(n->parent) == GUMBO_TAG_HEAD;
}
bool matches_meta_author(const GumboNode* n) {
  if (tag_of(n) != GUMBO_TAG_META) return false;
  const GumboAttribute* name = gumbo_get_attribute(&n->v.element.attributes, "name");
  return name != nullptr && std::string_view(name->value) == "author";
}

bool ends_with_space(const std::string& out) {
  if (out.empty()) return false;
  size_t start = out.size() - 1;
  while (start > 0 && (static_cast<uint8_t>(out[start]) & 0xC0) == 0x80) --start;
  size_t pos = start;
  return utf8::is_unicode_whitespace(utf8::decode_at(out, pos));
}
void blank_unless_spaced(std::string& out) {
  if (!out.empty() && !ends_with_space(out)) out += ' ';
}

std::string escape_cell(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '|') out += "\\|";
    else if (c == '\n') out += ' ';
    else out += c;
  }
  return out;
}

// The rows of a table in document order: its own tr children and those of
// its row groups (thead, tbody, tfoot), not those of nested tables.
std::vector<const GumboNode*> html_table_rows(const GumboNode* table) {
  std::vector<const GumboNode*> rows;
  const GumboVector& kids = children_of(table);
  for (unsigned i = 0; i < kids.length; ++i) {
    const GumboNode* c = child(kids, i);
    if (!is_element(c)) continue;
    const GumboTag t = tag_of(c);
    if (t == GUMBO_TAG_TR) {
      rows.push_back(c);
    } else if (t == GUMBO_TAG_THEAD || t == GUMBO_TAG_TBODY || t == GUMBO_TAG_TFOOT) {
      const GumboVector& group = children_of(c);
      for (unsigned j = 0; j < group.length; ++j) {
        const GumboNode* tr = child(group, j);
        if (is_element(tr) && tag_of(tr) == GUMBO_TAG_TR) rows.push_back(tr);
      }
    }
  }
  return rows;
}

// A rowspan or colspan read as browsers read it (white space, an optional
// "+", then digits; anything after them ignored), clamped to 1 to
// kMaxHtmlCellSpan; 0 gives `zero`, a missing or unreadable value 1.
uint32_t span_attribute(const GumboNode* cell, const char* name, uint32_t zero) {
  const GumboAttribute* attr = gumbo_get_attribute(&cell->v.element.attributes, name);
  if (attr == nullptr) return 1;
  std::string_view v = attr->value;
  while (!v.empty() && (v[0] == ' ' || v[0] == '\t' || v[0] == '\n' || v[0] == '\f' || v[0] == '\r')) v.remove_prefix(1);
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  uint64_t n = 0;
  size_t digits = 0;
  for (; digits < v.size() && v[digits] >= '0' && v[digits] <= '9'; ++digits)
    n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(v[digits] - '0'), kMaxHtmlCellSpan);
  if (digits == 0) return 1;
  return n == 0 ? zero : static_cast<uint32_t>(n);
}

// Columns covered by cells of rows above: [start, end) for `rows` more rows.
struct Cover {
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t rows = 0;
};

void append_cell(std::string& out, std::string_view text) {
  out += ' ';
  out += escape_cell(text);
  out += " |";
}

// Writes the table as a pipe table on the grid its spans make: a spanning
// cell's text at its first position and an empty cell on every position it
// covers, so later cells stay under their columns. A row ends after its last
// cell or covered position. False, with nothing more written, when the
// table would bring `out` past kMaxHtmlTableMarkdownBytes.
bool write_table(const GumboNode* table, std::string& out) {
  const std::vector<const GumboNode*> rows = html_table_rows(table);
  if (rows.empty()) return true;
  out += '\n';
  // Sorted by start and disjoint: a cell is never placed over a covered position.
  std::vector<Cover> covers, next;
  struct Placed {
    const GumboNode* cell;
    uint64_t start, end;
    uint32_t rowspan;
  };
  std::vector<Placed> placed;
  for (size_t r = 0; r < rows.size(); ++r) {
    placed.clear();
    uint64_t column = 0;
    size_t cover = 0;
    const GumboVector& kids = children_of(rows[r]);
    for (unsigned i = 0; i < kids.length; ++i) {
      const GumboNode* c = child(kids, i);
      if (!is_element(c) || (tag_of(c) != GUMBO_TAG_TD && tag_of(c) != GUMBO_TAG_TH)) continue;
      for (; cover < covers.size() && covers[cover].start <= column; ++cover)
        column = std::max(column, covers[cover].end);
      uint64_t end = column + span_attribute(c, "colspan", 1);
      // Overlapping cells are a table error; the later one ends where the covered columns begin.
      if (cover < covers.size()) end = std::min(end, covers[cover].start);
      // A rowspan of 0 reaches the end of the table.
      placed.push_back({c, column, end, span_attribute(c, "rowspan", kMaxHtmlCellSpan)});
      column = end;
    }
    const uint64_t width = std::max(column, covers.empty() ? 0 : covers.back().end);
    // Each position takes at least three bytes.
    if (out.size() + 3 * width > kMaxHtmlTableMarkdownBytes) return false;
    out += '|';
    uint64_t written = 0;
    for (const Placed& p : placed) {
      for (; written < p.start; ++written) out += "  |";
      append_cell(out, html_plain_text(p.cell));
      for (++written; written < p.end; ++written) out += "  |";
    }
    for (; written < width; ++written) out += "  |";
    out += '\n';
    if (out.size() > kMaxHtmlTableMarkdownBytes) return false;
    if (r == 0) {
      out += '|';
      for (uint64_t k = 0; k < width; ++k) out += " --- |";
      out += '\n';
    }
    // The covers of the next row: those still running and this row's row spans, in column order.
    next.clear();
    size_t a = 0;
    auto take_running = [&](uint64_t before) {
      for (; a < covers.size() && covers[a].start < before; ++a)
        if (covers[a].rows > 1) next.push_back({covers[a].start, covers[a].end, covers[a].rows - 1});
    };
    for (const Placed& p : placed) {
      take_running(p.start);
      if (p.rowspan > 1) next.push_back({p.start, p.end, p.rowspan - 1});
    }
    take_running(UINT64_MAX);
    covers.swap(next);
  }
  return true;
}

void write_pre(const GumboNode* pre, std::string& out) {
  std::string content;
  for_each_text(pre, [&](std::string_view t) { content.append(t); });
  size_t longest = 0, run = 0;
  for (const char c : content) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(longest < 3 ? 3 : longest + 1, '`');
  out += '\n';
  out += fence;
  out += '\n';
  out += content;
  if (!content.ends_with('\n')) out += '\n';
  out += fence;
  out += '\n';
}

void write_text(std::string_view text, std::string& out) {
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty()) {
    blank_unless_spaced(out);
    return;
  }
  if (utf8::trim_start(text).size() != text.size()) blank_unless_spaced(out);
  out.append(trimmed);
  if (utf8::trim_end(text).size() != text.size()) out += ' ';
}

// Sets `too_large` when a table passes kMaxHtmlTableMarkdownBytes; later
// tables are then left out, since the caller fails the reading.
void html_to_markdown(const GumboNode* element, std::string& out, int depth, bool& too_large) {
  if (depth > kHtmlMarkdownMaxDepth) {
    const std::string words = html_plain_text(element);
    blank_unless_spaced(out);
    out += words;
    return;
  }
  const GumboVector& kids = children_of(element);
  for (unsigned i = 0; i < kids.length; ++i) {
    const GumboNode* c = child(kids, i);
    if (is_text(c)) {
      write_text(c->v.text.text, out);
      continue;
    }
    if (!is_element(c)) continue;
    const GumboTag t = tag_of(c);
    auto inner = [&] { html_to_markdown(c, out, depth + 1, too_large); };
    switch (t) {
      case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
      case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: {
        const int level = 1 + static_cast<int>(t) - static_cast<int>(GUMBO_TAG_H1);
        out += "\n\n";
        out.append(static_cast<size_t>(level), '#');
        out += ' ';
        inner();
        out += '\n';
        break;
      }
      case GUMBO_TAG_P:
        out += '\n';
        inner();
        out += '\n';
        break;
      case GUMBO_TAG_BR:
        out += '\n';
        break;
      case GUMBO_TAG_LI:
        out += "\n- ";
        inner();
        break;
      case GUMBO_TAG_UL: case GUMBO_TAG_OL:
        inner();
        out += '\n';
        break;
      case GUMBO_TAG_B: case GUMBO_TAG_STRONG:
        out += "**";
        inner();
        out += "**";
        break;
      case GUMBO_TAG_I: case GUMBO_TAG_EM:
        out += '*';
        inner();
        out += '*';
        break;
      case GUMBO_TAG_CODE:
        out += '`';
        inner();
        out += '`';
        break;
      case GUMBO_TAG_A: {
        out += '[';
        inner();
        out += "](";
        if (const GumboAttribute* href = gumbo_get_attribute(&c->v.element.attributes, "href"))
          out += href->value;
        out += ')';
        break;
      }
      case GUMBO_TAG_PRE:
        write_pre(c, out);
        break;
      case GUMBO_TAG_TABLE:
        if (!too_large && !write_table(c, out)) too_large = true;
        break;
      default:
        if (!is_skipped(t)) inner();
    }
  }
}

}  // namespace

namespace {

DocResult<ExtractedText> read_html(std::string_view text, bool want_markdown) {
  if (estimate_html_nesting_work(text) > kMaxHtmlNestingWork)
    return doc_error(DocumentError::Kind::kDepthLimitExceeded);

  Arena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::allocate;
  options.deallocator = &Arena::deallocate;
  options.userdata = &arena;
  options.max_errors = 0;  // parse errors are tolerated; keeping them costs memory
  // The output lives in the arena and goes with it.
  const GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());

  const GumboNode* root = find_first(output->document, matches_body);
  if (root == nullptr) root = output->root;

  ExtractedText out;
  out.text = html_plain_text(root);
  if (want_markdown || out.text.empty()) {
    std::string md;
    bool too_large = false;
    html_to_markdown(root, md, 0, too_large);
    if (too_large) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
    out.markdown = std::string(utf8::trim(md));
  }
  Metadata meta;
  if (const GumboNode* title = find_first(output->document, matches_head_title)) {
    std::string words;
    // Descendant text nodes in document order, skipped elements included.
    std::vector<std::pair<const GumboNode*, unsigned>> walk{{title, 0}};
    while (!walk.empty()) {
      auto& [node, next] = walk.back();
      const GumboVector& kids = children_of(node);
      if (next == kids.length) {
        walk.pop_back();
        continue;
      }
      const GumboNode* c = child(kids, next++);
      if (is_text(c)) append_words(words, c->v.text.text);
      else if (is_element(c)) walk.emplace_back(c, 0);
    }
    if (!words.empty()) meta.title = std::move(words);
  }
  if (const GumboNode* meta_el = find_first(output->document, matches_meta_author)) {
    if (const GumboAttribute* content = gumbo_get_attribute(&meta_el->v.element.attributes, "content")) {
      const std::string_view author = utf8::trim(content->value);
      if (!author.empty()) meta.author = std::string(author);
    }
  }
  if (meta.title || meta.author) out.metadata = std::move(meta);
  return out;
}

}  // namespace

DocResult<ExtractedText> extract_html(std::string_view bytes, bool want_markdown) {
  VOSTREL_ASSIGN_OR_RETURN(const DecodedText decoded, decode_text_bytes(bytes));
  return read_html(decoded.text, want_markdown);
}

DocResult<ExtractedText> HtmlExtractor::extract(std::string_view bytes, std::string_view) const {
  return extract_html(bytes, true);
}

DocResult<ExtractedText> HtmlExtractor::extract_plain(std::string_view bytes, std::string_view) const {
  return extract_html(bytes, false);
}

DocResult<Document> HtmlExtractor::extract_structured(std::string_view bytes, std::string_view,
                                                      const ExtractOptions& options) const {
  VOSTREL_ASSIGN_OR_RETURN(const DecodedText decoded, decode_text_bytes(bytes));
  VOSTREL_ASSIGN_OR_RETURN(ExtractedText out, read_html(decoded.text, true));
  return decoded_text_document(std::move(out), decoded, options.limits.max_output_bytes);
}

}  // namespace vostrel::extractor
