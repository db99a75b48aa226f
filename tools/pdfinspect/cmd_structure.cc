/*
 * Prints how a document's logical structure and reading order come out: the structure tree,
 * article threads, ordered spans, structure-ordered text, words and lines. The text, word and line
 * commands run through for_pages, which takes the page named in the arguments or walks the whole
 * document. The order command handles a single page, while the tree and thread commands cover the
 * document and ignore further arguments. Results go to stdout, and failures go to stderr with exit
 * code 1.
 */
#include "cmd_structure.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <string>

#include "float_text.h"
#include "pdf_engine/article_threads.h"
#include "pdf_engine/field_lines.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_lines.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/reading_order.h"
#include "pdf_engine/structure_order.h"
#include "pdf_engine/structure_tree.h"

namespace vostrel::pdf::inspect {
namespace {

std::string f(float v) { return float_text(v); }

// The text starts with a space so it can be appended straight after an mcid. Page scope gives an
// empty string, so an mcid without a suffix belongs to the page's own content.
std::string scope_text(const MarkedContentScope& s) {
  switch (s.kind) {
    case MarkedContentKey::Scope::kFormXObject:
      return " form " + std::to_string(s.stream.id) + " " + std::to_string(s.stream.generation);
    case MarkedContentKey::Scope::kPattern:
      return " pattern " + std::to_string(s.stream.id) + " " + std::to_string(s.stream.generation);
    case MarkedContentKey::Scope::kPage:
      break;
  }
  return "";
}

// Depth is bounded by the parser's nesting limit.
void print_element(const StructElement& e, int depth) {
  std::string line(static_cast<std::size_t>(depth) * 2, ' ');
  line += e.type_name();
  if (e.struct_type == StructType::kCustom) line += " (custom)";
  if (e.role_name) line += " role=\"" + *e.role_name + "\"";
  if (e.page) line += " page=" + std::to_string(*e.page);
  if (e.actual_text) line += " actual=\"" + *e.actual_text + "\"";
  std::printf("%s\n", line.c_str());
  // Children print in stored order, elements by recursion and marked content as a leaf line. A
  // child that is neither prints nothing.
  for (const StructChild& c : e.children) {
    if (c.element) {
      print_element(*c.element, depth + 1);
    } else if (c.marked_content) {
      const MarkedContentRef& m = *c.marked_content;
      // The starred width pads an empty string to make the indent: under an element at depth 1 the
      // leaf gets (1 + 1) * 2 = 4 spaces, level with that element's child elements.
      std::printf("%*smcid %u page %u%s\n", (depth + 1) * 2, "", m.mcid, m.page,
                  scope_text(m.scope).c_str());
    }
  }
}

// A missing, non-numeric or overflowing argument gives page 0. from_chars stops at the first
// character that is not a digit, so "12x" reads as 12.
std::uint64_t page_arg(const std::vector<std::string>& args) {
  if (args.size() < 3) return 0;
  std::uint64_t v = 0;
  const auto r = std::from_chars(args[2].data(), args[2].data() + args[2].size(), v);
  return r.ec == std::errc() ? v : 0;
}

std::string box(const Rect& r) {
  return f(r.x) + " " + f(r.y) + " " + f(r.width) + " " + f(r.height);
}

const char* source_name(OrderSource s) {
  switch (s) {
    case OrderSource::kStructureTree:
      return "StructureTree";
    case OrderSource::kXyCut:
      return "XyCut";
    case OrderSource::kArticleThread:
      return "ArticleThread";
    case OrderSource::kVertical:
      return "Vertical";
    case OrderSource::kStructureRemainder:
      return "StructureRemainder";
  }
  return "?";
}

int fail(const PdfError& e) {
  std::fprintf(stderr, "error: %s\n", e.message().c_str());
  return 1;
}

}  // namespace

// Shows the inputs to the ordering first (mcid order, bead count, gutter), then the spans in the
// resulting order with the source that placed each one.
int cmd_order(PdfDocument& doc, const std::vector<std::string>& args) {
  const std::uint64_t page = page_arg(args);
  auto spans = extract_page_spans(doc, page);
  if (!spans) return fail(spans.error());
  // The context must be built before the spans are moved into apply_reading_order below.
  ReadingOrderContext context = page_reading_context(doc, page, *spans);
  // "absent" separates a page with no mcid order from one whose order is present but empty, which
  // prints nothing after the colon.
  std::string ids = context.mcid_order ? std::string() : std::string(" absent");
  if (context.mcid_order)
    for (std::uint32_t id : *context.mcid_order) {
      ids += ' ';
      ids += std::to_string(id);
    }
  std::printf("mcid_order:%s\n", ids.c_str());
  // The temporary string lives until the whole printf call ends, so its c_str pointer is still
  // valid when it is printed.
  std::printf("article_beads: %s\n", context.article_beads
                                         ? std::to_string(context.article_beads->size()).c_str()
                                         : "absent");
  std::printf("column_gutter: %s\n",
              context.column_gutter ? f(*context.column_gutter).c_str() : "absent");
  // Both the spans and the context are given up here, so neither may be read after this loop
  // starts.
  for (const OrderedSpan& o :
       apply_reading_order(StructureTreeStrategy{}, std::move(*spans), std::move(context)))
    std::printf("%zu %s %s\t%s\n", o.order, source_name(o.source), box(o.span.bbox).c_str(),
                o.span.text.c_str());
  return 0;
}

// The page named by args[2], or every page when there is none.
template <class F>
int for_pages(PdfDocument& doc, const std::vector<std::string>& args, F&& each) {
  // A named page is run without the "page N" heading, which appears only when the whole document
  // is walked.
  if (args.size() >= 3) return each(page_arg(args));
  auto count = count_pages(doc);
  if (!count) return fail(count.error());
  for (std::uint64_t p = 0; p < *count; ++p) {
    std::printf("page %llu\n", static_cast<unsigned long long>(p));
    // The first page that fails ends the walk, and its code becomes the command's result.
    if (const int rc = each(p); rc != 0) return rc;
  }
  return 0;
}

int cmd_struct_text(PdfDocument& doc, const std::vector<std::string>& args) {
  return for_pages(doc, args, [&](std::uint64_t page) {
    auto spans = extract_page_spans(doc, page);
    if (!spans) return fail(spans.error());
    // The structure order is put in the cache before the text is extracted. A document that yields
    // no tree skips this step and still goes on to the extraction.
    if (const auto tree = cached_structure_tree(doc)) ensure_structure_order_cached(doc, *tree);
    auto text = extract_text_by_structure_order(doc, page, *spans, true);
    if (!text) return fail(text.error());
    std::printf("%s\n", text->c_str());
    return 0;
  });
}

// The page's words with the values its form fields show, read among them as
// the back-end reads them; a page without any has its content's words.
PdfResult<PageWords> words_with_fields(PdfDocument& doc, std::uint64_t page) {
  // The field spans are moved into the frame call below, so the emptiness test has to come first.
  ShownFields fields = shown_field_spans(doc, page);
  if (fields.spans.empty()) return extract_page_words(doc, page);
  bool joined = false;
  return extract_frame_page_words(doc, page, std::move(fields.spans), joined);
}

int cmd_words(PdfDocument& doc, const std::vector<std::string>& args) {
  return for_pages(doc, args, [&](std::uint64_t page) {
    auto words = words_with_fields(doc, page);
    if (!words) return fail(words.error());
    std::printf("word_gap %s line_gap %s\n", f(words->thresholds.word_gap).c_str(),
                f(words->thresholds.line_gap).c_str());
    // words, joined and origins are read with one index, so they must run parallel. A leading "+"
    // marks a word whose joined flag is set.
    for (std::size_t i = 0; i < words->words.size(); ++i)
      std::printf("%s%s %s\t%s\n", words->joined[i] ? "+" : "", box(words->words[i].bbox).c_str(),
                  words->origins[i].rotated ? "rotated" : "upright", words->words[i].text.c_str());
    return 0;
  });
}

int cmd_lines(PdfDocument& doc, const std::vector<std::string>& args) {
  return for_pages(doc, args, [&](std::uint64_t page) {
    auto words = words_with_fields(doc, page);
    if (!words) return fail(words.error());
    // Lines are built from the same words that cmd_words prints, so the two outputs can be
    // compared; the words are consumed here.
    for (const TextLine& l : lines_from_words(std::move(*words))) std::printf("%s\t%s\n", box(l.bbox).c_str(), l.text.c_str());
    return 0;
  });
}

int cmd_struct(PdfDocument& doc, const std::vector<std::string>&) {
  auto tree = parse_structure_tree(doc);
  // Two levels of emptiness: a failed parse is an error with exit code 1, while a successful parse
  // that finds no tree is a normal answer with exit code 0.
  if (!tree) {
    std::fprintf(stderr, "error: %s\n", tree.error().message().c_str());
    return 1;
  }
  if (!*tree) {
    std::printf("no structure tree\n");
    return 0;
  }
  const StructTree& t = **tree;
  // Copying into an ordered map sorts the roles by name, which keeps the output stable whatever
  // order role_map iterates in. The page map below does the same by page number.
  const std::map<std::string, std::string> roles(t.role_map.begin(), t.role_map.end());
  for (const auto& [from, to] : roles) std::printf("role \"%s\" -> %s\n", from.c_str(), to.c_str());
  for (const StructElement& e : t.root_elements) print_element(e, 0);
  const auto items = collect_structure_order(t.root_elements);
  const std::map<std::uint32_t, std::vector<PageStructureItem>> pages(items.begin(), items.end());
  for (const auto& [page, list] : pages) {
    std::string line = "page " + std::to_string(page) + ":";
    for (const PageStructureItem& i : list) {
      line += ' ';
      // A word break is tested first because mcid is dereferenced only for the other items. For
      // example, mcid 3 in form 12 0 inside a table prints as "3 form 12 0(table)".
      line += i.word_break ? std::string("WB")
                           : std::to_string(*i.mcid) + (i.scope ? scope_text(*i.scope) : "");
      if (i.in_table) line += "(table)";
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

// Threads and beads are numbered from 0 in stored order. A thread without beads prints no line,
// and the message appears only when there are no threads at all.
int cmd_threads(PdfDocument& doc, const std::vector<std::string>&) {
  const auto articles = load_document_articles(doc);
  if (articles.empty()) std::printf("no article threads\n");
  for (std::size_t a = 0; a < articles.size(); ++a)
    for (std::size_t b = 0; b < articles[a].beads.size(); ++b) {
      const ArticleBead& bead = articles[a].beads[b];
      std::printf("thread %zu bead %zu page %zu rect %s %s %s %s\n", a, b, bead.page_index,
                  f(bead.rect.x).c_str(), f(bead.rect.y).c_str(), f(bead.rect.width).c_str(),
                  f(bead.rect.height).c_str());
    }
  return 0;
}

}  // namespace vostrel::pdf::inspect
