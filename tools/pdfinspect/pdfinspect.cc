// pdfinspect: a test tool that prints what the PDF engine reads from a file.
//   pdfinspect [--log=LEVEL] open|damage|xref|pages|obj|stream|annots|inks|intent|encryption|info FILE [ARGS]
//   pdfinspect [--log=LEVEL] ops FILE [--page N] [--route full|text|paths|images|plan] [--write]
//   pdfinspect [--log=LEVEL] font FILE OBJ [GEN]
//   pdfinspect [--log=LEVEL] images FILE [--page N] [--dump DIR]
//   pdfinspect [--log=LEVEL] spans FILE [--page N] [--raw|--chars]
//   pdfinspect [--log=LEVEL] system-fonts
//   pdfinspect [--log=LEVEL] spans FILE [--page N] --post [--chars] [--repeat K]
//   pdfinspect [--log=LEVEL] geometry|content FILE [--page N]   (see cmd_page.cc)
// open and damage list the document's damage (damage after reading every
// page's text), one "damage: KIND SEVERITY [page=N] [object=N G] [offset=N]
// [limit=NAME]: detail" line per entry. Page numbers count from 0. --write prints the operations of the full,
// paths or images route as content-stream syntax instead. images prints one
// record per image a page draws (every page without --page) and, with
// --dump, decodes each to DIR/p<page>-<index>.pgm or .ppm. spans prints the
// text spans of a page (every page without --page) in reading order after
// merging, or with --raw in content order: box (x y width height), font
// name (the resource name with --raw), size, flags (b bold, i italic,
// m monospace, v vertical, s TJ space, r mirrored), MCID (- for none) and
// the quoted text; with --chars one line per character record instead: box,
// font, size, advance, MCID and the character.

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "number_args.h"
#include "cmd_paths.h"
#include "cmd_structure.h"
#include "commands.h"
#include "pdf_engine/annotations.h"
#include "pdf_engine/cid_data.h"
#include "pdf_engine/span_extraction.h"
#include "pdf_engine/cmap.h"
#include "pdf_engine/cff.h"
#include "pdf_engine/embedded_program.h"
#include "pdf_engine/font_cache.h"
#include "pdf_engine/shown_string.h"
#include "pdf_engine/font_encoding.h"
#include "pdf_engine/font_loader.h"
#include "pdf_engine/interpreter.h"
#include "pdf_engine/font_program.h"
#include "pdf_engine/font_tables.h"
#include "pdf_engine/sfnt.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/document.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/image_decode.h"
#include "pdf_engine/large_stream.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_geometry.h"
#include "pdf_engine/page_images.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/page_resources.h"
#include "pdf_engine/text_scan.h"

namespace pdf = vostrel::pdf;
using vostrel::pdf::inspect::count32_arg;
using vostrel::pdf::inspect::count_arg;
using vostrel::pdf::inspect::size_arg;

namespace {

// Writes each log record as one stderr line, which keeps the log apart from the listings on
// stdout. main owns the single instance and gives the engine a plain pointer, so the sink has to
// outlive the logging done through it.
class StderrSink final : public pdf::LogSink {
 public:
  explicit StderrSink(pdf::LogLevel min) : min_(min) {}
  // This relies on LogLevel values rising with severity. The target is ignored, so one threshold
  // holds for all parts of the engine.
  bool enabled(pdf::LogLevel level, std::string_view) const override { return level >= min_; }
  void write(pdf::LogLevel level, std::string_view target, std::span<const pdf::LogField> fields) override {
    // The line is built in full and then written with one call, as the level name, the target, a
    // colon and the name=value fields.
    std::string line = std::string(pdf::log_level_name(level)) + " " + std::string(target) + ":";
    for (const auto& f : fields) {
      line += ' ';
      line += f.name;
      line += '=';
      // A value is unsigned, signed or a string. Strings are quoted so that blanks inside them do
      // not look like field breaks. A further alternative in the variant would need its own
      // branch, since std::get throws on a mismatch.
      if (const auto* u = std::get_if<std::uint64_t>(&f.value)) line += std::to_string(*u);
      else if (const auto* i = std::get_if<std::int64_t>(&f.value)) line += std::to_string(*i);
      else line += "\"" + std::get<std::string>(f.value) + "\"";
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }

 private:
  pdf::LogLevel min_;
};

// Binary mode keeps the bytes and offsets as they are on disk. A path that cannot be opened gives
// an empty string, so the caller hears of it through the result of pdf::from_bytes.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Accepts null so that the result of a dictionary get can be passed in without a test.
std::string obj_text(const pdf::PdfObject* o) { return o ? pdf::debug_format_pdf_object(*o) : "none"; }

// The message goes to stdout as part of the listing, and the return value serves directly as the
// exit status.
int fail(const pdf::PdfError& e) {
  std::printf("%s\n", e.message().c_str());
  return 1;
}

// A named destination is printed by its name without looking up the page it leads to. What is not
// named must be explicit, as std::get would throw otherwise. The fit parameters follow in their
// stored order.
std::string dest_text(const pdf::Destination& d) {
  if (const auto* n = std::get_if<pdf::NamedDestination>(&d)) return "Named(" + n->name + ")";
  const auto& e = std::get<pdf::ExplicitDestination>(d);
  std::string s = "Explicit(page=" + std::to_string(e.page_index) + ", fit=" + e.fit;
  for (float p : e.params) s += ", " + pdf::fixed_float(p);
  return s + ")";
}

// The three known actions are tested first and the rest must be OtherAction. A GoToR shows its
// destination only if it has one, and dest_text formats destinations for both kinds of jump.
std::string action_text(const pdf::LinkAction& a) {
  if (const auto* u = std::get_if<pdf::UriAction>(&a)) return "Uri(" + u->uri + ")";
  if (const auto* g = std::get_if<pdf::GoToAction>(&a)) return "GoTo(" + dest_text(g->destination) + ")";
  if (const auto* r = std::get_if<pdf::GoToRAction>(&a))
    return "GoToR(" + r->file + (r->destination ? ", " + dest_text(*r->destination) : "") + ")";
  return "Other(" + std::get<pdf::OtherAction>(a).name + ")";
}

// "Signature" is reached by elimination, so a new alternative in FieldKind needs a test above the
// last line or it will be printed under that name.
std::string field_text(const pdf::FieldKind& k) {
  if (std::holds_alternative<pdf::TextField>(k)) return "Text";
  if (const auto* c = std::get_if<pdf::CheckboxField>(&k)) return std::string("Checkbox(on=") + (c->is_on ? "true" : "false") + ")";
  if (std::holds_alternative<pdf::PushButtonField>(k)) return "PushButton";
  if (std::holds_alternative<pdf::RadioButtonField>(k)) return "RadioButton";
  if (const auto* c = std::get_if<pdf::ChoiceField>(&k)) {
    std::string s = "Choice(options=[";
    // The separator goes before each option but the first, so an empty list prints as "[]".
    for (std::size_t i = 0; i < c->options.size(); ++i) s += (i ? ", " : "") + c->options[i];
    return s + "], selected=" + c->selected.value_or("none") + ")";
  }
  return "Signature";
}

// Callers run this last, so that damage recorded by their own reading is in the list. The dropped
// count stands beside the number of entries because dropped ones have no line of their own.
void print_damage(const pdf::PdfDocument& doc) {
  const std::vector<pdf::Damage> entries = doc.damage().entries();
  std::printf("damage=%zu dropped=%llu\n", entries.size(), static_cast<unsigned long long>(doc.damage().dropped()));
  for (const pdf::Damage& d : entries) std::printf("damage: %s\n", pdf::describe_damage(d).c_str());
}

// The status is 0 even when the pages cannot be counted; that error becomes the pages_error line
// and the listing goes on.
int cmd_open(pdf::PdfDocument& doc) {
  std::printf("version=%d.%d\n", doc.pdf_version().first, doc.pdf_version().second);
  std::printf("reconstructed=%s\n", doc.xref_reconstructed() ? "true" : "false");
  std::printf("entries=%zu\n", doc.xref().entries.size());
  // A trailer without a dictionary leaves t null; the keys are then blank and the root is "none".
  const pdf::PdfDictionary* t = doc.trailer().dict_view();
  std::string keys;
  if (t)
    for (const auto& [k, v] : *t) keys += (keys.empty() ? "" : " ") + k;
  std::printf("trailer_keys=%s\n", keys.c_str());
  std::printf("root=%s\n", t && t->get("Root") ? obj_text(t->get("Root")).c_str() : "none");
  auto count = pdf::count_pages(doc);
  if (count.ok()) std::printf("pages=%llu\n", static_cast<unsigned long long>(*count));
  else std::printf("pages_error=%s\n", count.error().message().c_str());
  print_damage(doc);
  return 0;
}

// The damage list after every page's text was read, so that what the text
// layer meets (fonts, limits, content streams) is listed too.
int cmd_damage(pdf::PdfDocument& doc) {
  (void)pdf::initialize_encryption(doc);
  auto count = pdf::count_pages(doc);
  // A failed count is reported but does not end the command, because the damage list is still
  // wanted. The loop tests count.ok() before it reads the count.
  if (!count.ok()) std::printf("pages_error=%s\n", count.error().message().c_str());
  for (std::uint64_t p = 0; count.ok() && p < *count; ++p) {
    // The spans themselves are not used; the call is made for the damage it records on the way.
    auto spans = pdf::extract_page_spans(doc, p);
    if (!spans.ok()) std::printf("page=%llu error=%s\n", static_cast<unsigned long long>(p + 1),
                                 spans.error().message().c_str());
  }
  print_damage(doc);
  return 0;
}

// Prints the totals first and then one line per object number, in ascending order.
int cmd_xref(pdf::PdfDocument& doc) {
  std::size_t counts[3] = {0, 0, 0};
  std::vector<std::uint32_t> nums;
  for (const auto& [n, e] : doc.xref().entries) {
    // The enum value is the index into counts, so the types must keep the values 0 to 2 in the
    // order free, uncompressed, compressed, as the printf below names them.
    ++counts[static_cast<int>(e.entry_type)];
    nums.push_back(n);
  }
  // Only the numbers are sorted; the entries are then looked up again with at(), which makes the
  // output independent of the container's own order.
  std::sort(nums.begin(), nums.end());
  std::printf("reconstructed=%s free=%zu uncompressed=%zu compressed=%zu\n", doc.xref_reconstructed() ? "true" : "false",
              counts[0], counts[1], counts[2]);
  for (auto n : nums) {
    const auto& e = doc.xref().entries.at(n);
    std::printf("%u %s %llu %u\n", n, pdf::entry_type_name(e.entry_type), static_cast<unsigned long long>(e.offset),
                e.generation);
  }
  return 0;
}

// A page that cannot be read gets an error line and the loop goes on; the status stays 0. Only a
// failed page count ends the command with 1.
int cmd_pages(pdf::PdfDocument& doc) {
  auto count = pdf::count_pages(doc);
  if (!count.ok()) return fail(count.error());
  std::printf("pages=%llu\n", static_cast<unsigned long long>(*count));
  // The references are extra information, so a failure here is not reported and only turns the ref
  // column into "?".
  auto refs = pdf::get_page_refs(doc);
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto page = pdf::get_page(doc, i);
    if (!page.ok()) {
      std::printf("%llu error=%s\n", static_cast<unsigned long long>(i), page.error().message().c_str());
      continue;
    }
    const pdf::PdfDictionary* d = page->dict_view();
    // Both tests are needed: the list may have failed, or it may be shorter than the page count.
    std::string ref = refs.ok() && i < refs->size() ? pdf::display_ref((*refs)[i]) : "?";
    // The values are printed as the page dictionary holds them, with no step here to resolve a
    // reference.
    std::printf("%llu ref=%s mediabox=%s rotate=%s resources=%s\n", static_cast<unsigned long long>(i), ref.c_str(),
                obj_text(d->get("MediaBox")).c_str(), obj_text(d->get("Rotate")).c_str(),
                d->contains("Resources") ? "yes" : "no");
  }
  return 0;
}

// Missing or malformed annotation lists are not errors: the command prints nothing and returns 0.
// Only a page that cannot be loaded gives 1.
int cmd_annots(pdf::PdfDocument& doc, std::uint64_t page_index) {
  auto page = pdf::get_page(doc, page_index);
  if (!page.ok()) return fail(page.error());
  const pdf::PdfObject* annots = page->dict_view()->get("Annots");
  if (!annots) return 0;
  // The Annots entry may itself be a reference to the array, so it is resolved before the array
  // test.
  const pdf::PdfObject list = pdf::resolve_indirect_reference(doc, *annots);
  if (!list.as_array()) return 0;
  for (const auto& e : *list.as_array()) {
    const pdf::ObjectRef* r = e.as_reference();
    // read_annotation takes an object number and generation, so entries that are not references
    // are passed over.
    if (!r) continue;
    auto a = pdf::read_annotation(doc, r->id, r->generation);
    // An annotation that fails to read is left out without a message, and the ones after it are
    // still listed.
    if (!a.ok()) continue;
    std::string line = std::string(pdf::annotation_subtype_name(a->subtype));
    // The optional parts are added only when present and in a fixed order, so an annotation with
    // none of them prints as its subtype alone.
    if (a->rect) {
      line += " rect=[";
      for (int k = 0; k < 4; ++k) line += (k ? " " : "") + pdf::fixed_float((*a->rect)[k]);
      line += "]";
    }
    if (a->contents) line += " contents=" + *a->contents;
    if (a->destination) line += " dest=" + dest_text(*a->destination);
    if (a->action) line += " action=" + action_text(*a->action);
    if (a->field_name) line += " name=" + *a->field_name;
    if (a->field_type) line += " ft=" + *a->field_type;
    if (a->field_value) line += " value=" + *a->field_value;
    if (a->field_kind) line += " kind=" + field_text(*a->field_kind);
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

// The security handler's outcome; the file key itself is never printed.
int cmd_encryption(pdf::PdfDocument& doc) {
  const bool needs = pdf::needs_password(doc);
  const auto st = pdf::encryption_state(doc);
  if (!st) {
    // A missing state has two causes, told apart by the trailer: with an Encrypt entry the handler
    // could not be set up, without one the file is not encrypted.
    std::printf("encrypted=%s\n", pdf::trailer_has_encrypt(doc) ? "unreadable" : "no");
    return 0;
  }
  std::printf("encrypted=yes\nneeds_password=%s\n", needs ? "true" : "false");
  std::printf("algorithm=%s V=%u R=%u P=%d\n", pdf::encryption_algorithm_name(st->algorithm), st->version,
              st->revision, st->permissions);
  // length and cfm are optional in the state and print as "none" when absent.
  std::printf("length=%s encrypt_metadata=%s cfm=%s\n", st->length ? std::to_string(*st->length).c_str() : "none",
              st->encrypt_metadata ? "true" : "false", st->cfm ? st->cfm->c_str() : "none");
  std::printf("strings_in_clear=%s streams_in_clear=%s\n", st->strings_in_clear ? "true" : "false",
              st->streams_in_clear ? "true" : "false");
  // The status stays 0 when a password is needed; the warning repeats the engine's own message
  // text.
  if (needs) std::printf("warning=%s\n", pdf::PdfError::encrypted_pdf().message().c_str());
  return 0;
}

// The /Info strings as text.
int cmd_info(pdf::PdfDocument& doc) {
  const pdf::PdfDictionary* t = doc.trailer().dict_view();
  // Having no Info entry is normal, so the command prints nothing and returns 0.
  if (!t || !t->get("Info")) return 0;
  const pdf::PdfObject info = pdf::resolve_indirect_reference(doc, *t->get("Info"));
  const pdf::PdfDictionary* d = info.dict_view();
  if (!d) return 0;
  for (const auto& [k, v] : *d) {
    // Each value may be a reference of its own. Values that are not strings, such as names, are
    // left out.
    const pdf::PdfObject value = pdf::resolve_indirect_reference(doc, v);
    if (const std::string* s = value.as_string()) std::printf("%s=%s\n", k.c_str(), pdf::decode_text_string(*s).c_str());
  }
  return 0;
}

}  // namespace

// Receives the operators of the text route one at a time as dispatch_text_operations meets them.
// The empty status it returns means success, so the dispatch carries on.
class PrintingHandler final : public pdf::TextOperationHandler {
 public:
  pdf::PdfStatus handle_text_operator(pdf::Operator& op) override {
    std::printf("%s\n", pdf::describe_operator(op).c_str());
    return {};
  }
};

// "ranges" or "blocks" and a line per range: start, end and, for blocks,
// the state in force before it.
int print_plan(const pdf::LargeStreamPlan& plan) {
  // kNothing has neither ranges nor blocks, so it is answered before the two kinds that share the
  // loop below.
  if (plan.kind == pdf::LargeStreamPlan::Kind::kNothing) {
    std::printf("nothing\n");
    return 0;
  }
  const bool blocks = plan.kind == pdf::LargeStreamPlan::Kind::kBlocks;
  std::printf("%s\n", blocks ? "blocks" : "ranges");
  for (std::size_t i = 0; i < plan.ranges.size(); ++i) {
    std::string line = std::to_string(plan.ranges[i].start) + ".." + std::to_string(plan.ranges[i].end);
    if (blocks) {
      // blocks runs parallel to ranges: for a plan of kind kBlocks, entry i holds the state in
      // force before range i, and both lists need the same length.
      const pdf::BlockState& b = plan.blocks[i];
      line += " font=" + (b.font_name ? *b.font_name + "@" + pdf::fixed_float(b.font_size) : std::string("none"));
      line += " fill=" + (b.fill_color ? pdf::describe_operator(*b.fill_color) : std::string("none"));
      // The matrix is wrapped in a ConcatMatrix operator so that it prints in the same form as in
      // the ops listing.
      line += " ctm=" + pdf::describe_operator(pdf::op::ConcatMatrix{b.ctm});
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

// Decodes one page's content and sends it through the parser named by --route; without --page that
// is page 0. Arguments that match no option are ignored here.
int cmd_ops(pdf::PdfDocument& d, const std::vector<std::string>& args) {
  std::uint64_t page_index = 0;
  std::string route = "full";
  bool write = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--write") write = true;
    else if (args[i] == "--page" && i + 1 < args.size()) page_index = count_arg(args[++i]);
    else if (args[i] == "--route" && i + 1 < args.size()) route = args[++i];
  }
  auto page = pdf::get_page(d, page_index);
  if (!page.ok()) return fail(page.error());
  auto content = pdf::decode_page_content(d, *page, page_index);
  if (!content.ok()) return fail(content.error());
  std::vector<pdf::Operator> ops;
  // The full, paths and images routes yield the same operator list type and share the output code
  // below. The text and plan routes print for themselves and return from their branch, so --write
  // has no effect on them.
  if (route == "full") {
    ops = pdf::parse_content_stream(*content);
  } else if (route == "paths") {
    ops = pdf::parse_content_operations(*content);
  } else if (route == "images") {
    ops = pdf::tokenize_content_stream(*content);
  } else if (route == "text") {
    // Operators are printed while the stream is being read, so on an error the ones before it are
    // already on stdout.
    PrintingHandler printer;
    auto st = pdf::dispatch_text_operations(*content, printer);
    return st.ok() ? 0 : fail(st.error());
  } else if (route == "plan") {
    return print_plan(pdf::plan_large_content_stream(*content));
  } else {
    // The route name is tested only after the page was decoded, so a bad page gives status 1
    // before a bad route can give 2.
    std::fprintf(stderr, "unknown route %s (full, text, paths, images, plan)\n", route.c_str());
    return 2;
  }
  if (write) {
    const std::string text = pdf::write_content_stream(ops);
    // Content streams can hold binary strings, so the text is written by length and without an
    // added newline.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  for (const auto& op : ops) std::printf("%s\n", pdf::describe_operator(op).c_str());
  return 0;
}

// ---- font ----

std::string hex_text(const std::string& utf8) {
  // Turns UTF-8 into a list of code points so that invisible or look-alike characters can be told
  // apart. The lead byte gives the length: for C3 A9, C3 & 1F is 3 and (3 << 6) | 29 is E9,
  // printed as U+00E9.
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    // The tests run from the highest lead byte down, since a four-byte lead would also pass the
    // lower limits. Bytes below C0 are taken alone with their own value.
    if (c >= 0xF0) cp = c & 0x07, len = 4;
    else if (c >= 0xE0) cp = c & 0x0F, len = 3;
    else if (c >= 0xC0) cp = c & 0x1F, len = 2;
    // The second condition stops at the end of the string, so a cut-off sequence prints the bits
    // gathered so far.
    for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    char buf[16];
    // Four digits are the minimum, not the limit, so code points above FFFF print in full. The
    // buffer has room for the separator, the prefix and eight digits.
    std::snprintf(buf, sizeof buf, "%sU+%04X", out.empty() ? "" : " ", cp);
    out += buf;
    i += len;
  }
  return out;
}

// Only the size of a custom encoding is given, because cmd_font lists the codes on lines of their
// own. What is neither standard nor custom is Identity.
std::string encoding_text(const pdf::FontEncoding& e) {
  if (const auto* s = std::get_if<pdf::StandardEncoding>(&e)) return "Standard(" + s->name + ")";
  if (const auto* c = std::get_if<pdf::CustomEncoding>(&e)) return "Custom(" + std::to_string(c->codes.size()) + " codes)";
  return "Identity";
}

// Returns a copy, because the resolved object is local and a pointer into it would dangle after
// the return. Null, or a value that does not resolve to a dictionary, gives nullopt, so calls can
// be chained on optional entries.
std::optional<pdf::PdfDictionary> dict_of(pdf::PdfDocument& d, const pdf::PdfObject* v) {
  if (!v) return std::nullopt;
  const pdf::PdfObject o = pdf::resolve_indirect_reference(d, *v);
  if (const auto* dict = o.dict_view()) return *dict;
  return std::nullopt;
}

// Each way of not getting a map has its own line: no entry, not a stream reference, a decoding
// error, or bytes that are not a CMap.
void print_tounicode(pdf::PdfDocument& d, const pdf::PdfObject* entry) {
  if (!entry) {
    std::printf("tounicode: none\n");
    return;
  }
  std::string bytes;
  // A PDF stream is always an indirect object, so a usable entry has to be a reference; a name,
  // for instance, takes the other branch.
  if (const auto* r = entry->as_reference()) {
    auto data = pdf::decode_stream(d, *r);
    if (!data.ok()) {
      std::printf("tounicode: %s\n", data.error().message().c_str());
      return;
    }
    bytes = std::move(data).value();
  } else {
    std::printf("tounicode: not a stream reference\n");
    return;
  }
  // The key is printed whether or not the parse succeeds, so the bytes can be recognised in both
  // cases.
  const pdf::LazyToUnicode lazy = pdf::make_lazy_tounicode(bytes);
  auto cmap = pdf::parse_tounicode_cmap(lazy);
  if (!cmap) {
    std::printf("tounicode: bytes=%zu %s not a CMap\n", bytes.size(), pdf::debug_cmap_key(lazy.key).c_str());
    return;
  }
  std::printf("tounicode: bytes=%zu %s code_width=%u wmode=%u ranges=%zu mappings=%zu entries=%zu\n", bytes.size(),
              pdf::debug_cmap_key(lazy.key).c_str(), cmap->code_width, cmap->wmode, cmap->ranges.size(),
              cmap->mappings.size(), cmap->entry_count());
  for (const auto& r : cmap->ranges) std::printf("  range %04X-%04X -> U+%04X\n", r.start, r.end, r.dst_start);
  // The mappings are copied to a vector and sorted by code, so that two runs can be compared line
  // by line.
  std::vector<std::pair<std::uint32_t, std::string>> sorted(cmap->mappings.begin(), cmap->mappings.end());
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [code, text] : sorted) std::printf("  map %04X -> %s\n", code, hex_text(text).c_str());
}

// The font data is stored as char but the font parsers take unsigned bytes, hence the cast.
pdf::FontBytes bytes_of(const std::string& s) {
  return pdf::FontBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Gives nullopt for a missing or empty program, so cmd_font can pass the result straight to
// parse_font_encoding.
std::optional<pdf::BuiltinEncoding> builtin_encoding_of(const std::shared_ptr<const pdf::EmbeddedFontProgram>& p,
                                                       const std::string& subtype) {
  if (!p || p->bytes.empty()) return std::nullopt;
  return pdf::program_builtin_encoding(subtype, *p).encoding;
}

// Names the format from the first bytes of the program alone, whatever the font dictionary
// declares, which shows up a mismatch between the two.
void print_program(const std::shared_ptr<const pdf::EmbeddedFontProgram>& p) {
  if (!p) {
    std::printf("program: none\n");
    return;
  }
  const std::string_view b = p->bytes;
  // The order matters. The empty case comes first because later tests read b[0]. The TrueType
  // marker contains NUL bytes, so its view is given the length 4; built from the literal alone it
  // would be empty.
  const char* kind = b.empty()                                   ? "empty"
                     : b.substr(0, 4) == "OTTO"                  ? "OpenType (CFF)"
                     : b.substr(0, 4) == std::string_view("\0\1\0\0", 4) || b.substr(0, 4) == "true" ? "TrueType"
                     : static_cast<unsigned char>(b[0]) == 1     ? "bare CFF"
                     : b.substr(0, 2) == "%!" || static_cast<unsigned char>(b[0]) == 0x80 ? "Type 1"
                                                                 : "unknown";
  std::printf("program: %s bytes=%zu\n", kind, b.size());
  // kind is a C string, so it is wrapped in a string_view to compare the text and not the
  // pointers. The character map is read for this kind only.
  if (std::string_view(kind) == "TrueType") {
    auto cmap = pdf::parse_truetype_cmap(bytes_of(p->bytes));
    if (cmap.ok()) {
      std::printf("truetype_cmap: glyph_to_code=%zu byte_code_to_glyph=%zu\n", cmap->glyph_to_code.size(),
                  cmap->byte_code_to_glyph.size());
    } else {
      std::printf("truetype_cmap: %s\n", cmap.error().message().c_str());
    }
  }
}

// Prints the parts that only a descendant font has: character collection, glyph map, widths and
// vertical metrics. An error in the collection is printed in its place and the rest still follows.
void print_cid_data(pdf::PdfDocument& d, const pdf::PdfDictionary& cid_font, const std::string& base_font) {
  const pdf::PdfObject* st = cid_font.get("Subtype");
  // A missing Subtype is carried on as "Unknown", and the same value goes into the glyph map parse
  // below.
  const std::string subtype = st && st->as_name() ? *st->as_name() : "Unknown";
  std::printf("descendant: subtype=%s\n", subtype.c_str());
  auto info = pdf::parse_cid_system_info(cid_font, d);
  if (info.ok()) {
    std::printf("cid_system_info: %s-%s-%d\n", info->registry.c_str(), info->ordering.c_str(), info->supplement);
  } else {
    std::printf("cid_system_info: %s\n", info.error().message().c_str());
  }
  auto gid = pdf::parse_cid_to_gid_map(cid_font, subtype, base_font, d);
  // The three outcomes are kept apart: no map at all, the identity map, and an explicit table.
  if (!gid) std::printf("cid_to_gid: none\n");
  else if (gid->identity) std::printf("cid_to_gid: Identity\n");
  else std::printf("cid_to_gid: table of %zu glyphs\n", gid->table.size());
  const pdf::PdfObject* dw = cid_font.get("DW");
  // DW may be a reference, so it goes through resolve_number. The 1000 in the message is the
  // default width that the PDF format sets when DW is absent.
  auto dw_value = dw ? pdf::resolve_number(d, *dw) : std::nullopt;
  std::printf("dw: %s\n", dw_value ? pdf::fixed_float(*dw_value).c_str() : "absent (1000)");
  // The width parser takes only a dictionary and no document, so it cannot follow references; the
  // W array is resolved into a copy of the dictionary first.
  const pdf::PdfDictionary with_w = pdf::resolve_cid_array_entry(cid_font, "W", "resolve_cid_widths", d);
  auto widths = pdf::parse_cid_widths(with_w);
  std::printf("w: %zu entries\n", widths ? widths->size() : 0);
  if (widths) {
    // Sorted by CID to give a stable listing. A font without a W array prints 0 entries and no
    // lines.
    std::vector<std::pair<std::uint16_t, float>> sorted(widths->begin(), widths->end());
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [cid, w] : sorted) std::printf("  cid %u width %s\n", cid, pdf::fixed_float(w).c_str());
  }
  const pdf::PdfDictionary with_w2 = pdf::resolve_cid_array_entry(cid_font, "W2", "resolve_cid_vertical_metrics", d);
  auto w2 = pdf::parse_cid_vertical_metrics(with_w2);
  // The default vertical metrics are printed even when there are no W2 entries, since they then
  // hold for the whole font.
  const pdf::VerticalMetric dw2 = pdf::read_dw2(with_w2);
  std::printf("w2: %zu entries; dw2 w1y=%s v_x=%s v_y=%s\n", w2 ? w2->size() : 0, pdf::fixed_float(dw2.w1y).c_str(),
              pdf::fixed_float(dw2.v_x).c_str(), pdf::fixed_float(dw2.v_y).c_str());
}

// Follows one font dictionary through the same loading steps in order: descendant, descriptor,
// program, built-in encoding, encoding, ToUnicode. Each step feeds the next, so the order cannot
// be changed freely. Failures after the font object itself has been read are printed in place and
// leave the status at 0.
int cmd_font(pdf::PdfDocument& d, std::uint32_t n, std::uint16_t g) {
  auto o = pdf::load_object(d, n, g);
  if (!o.ok()) return fail(o.error());
  const pdf::PdfDictionary* font = o->dict_view();
  if (!font) {
    std::printf("object %u %u is not a dictionary\n", n, g);
    return 1;
  }
  // Only a name held directly in the dictionary counts; anything else gives "Unknown".
  auto name_of = [&](const char* key) {
    const pdf::PdfObject* v = font->get(key);
    return v && v->as_name() ? *v->as_name() : std::string("Unknown");
  };
  const std::string subtype = name_of("Subtype"), base_font = name_of("BaseFont");
  std::printf("font: subtype=%s base_font=%s\n", subtype.c_str(), base_font.c_str());
  std::optional<pdf::PdfDictionary> cid_font;
  // A Type0 font has its descriptor and program on the descendant, so that one is looked up first.
  // If it is missing or not a dictionary, cid_font stays empty and the code below uses the font
  // itself.
  if (subtype == "Type0") {
    if (const pdf::PdfObject* df = font->get("DescendantFonts")) {
      const pdf::PdfObject arr = pdf::resolve_indirect_reference(d, *df);
      // The empty array is tested before element 0 is read.
      if (arr.as_array() && !arr.as_array()->empty()) cid_font = dict_of(d, arr.as_array()->get(0));
    }
  }
  // The descriptor comes from the descendant when there is one and from the font otherwise;
  // dict_of returns a copy, so it does not depend on either dictionary.
  auto descriptor = dict_of(d, (cid_font ? *cid_font : *font).get("FontDescriptor"));
  std::optional<std::int32_t> flags;
  if (descriptor) {
    // Flags are optional, and absent is passed on as such and not as 0, which would be a valid set
    // of flags.
    if (const pdf::PdfObject* f = descriptor->get("Flags"); f && f->as_integer()) flags = static_cast<std::int32_t>(*f->as_integer());
  }
  std::printf("flags: %s\n", flags ? std::to_string(*flags).c_str() : "absent");
  std::shared_ptr<const pdf::EmbeddedFontProgram> program;
  // The loader differs by font kind: the composite one takes the descendant font, the simple one
  // takes the descriptor. With neither, program stays null and is printed as "none".
  if (cid_font) {
    program = pdf::load_embedded_font_program(*cid_font, base_font, d).program;
  } else if (descriptor) {
    program = pdf::load_simple_font_program(*descriptor, base_font, d).program;
  }
  // This must come before the encoding is parsed, because parse_font_encoding takes the program's
  // built-in table as an input.
  auto builtin = builtin_encoding_of(program, subtype);
  if (builtin) {
    std::printf("builtin_encoding: %zu codes\n", builtin->size());
    for (const auto& [code, ch] : *builtin) std::printf("  builtin %02X -> U+%04X\n", code, static_cast<unsigned>(ch));
  } else {
    std::printf("builtin_encoding: none\n");
  }
  auto enc = pdf::parse_font_encoding(*font, d, base_font, flags, builtin, subtype == "Type3");
  // An encoding that fails does not end the command; ToUnicode and the program may still explain
  // the font.
  if (!enc.ok()) {
    std::printf("encoding: %s\n", enc.error().message().c_str());
  } else {
    std::printf("encoding: %s vertical=%s\n", encoding_text(enc->encoding).c_str(), enc->vertical ? "true" : "false");
    if (const auto* c = std::get_if<pdf::CustomEncoding>(&enc->encoding)) {
      for (const auto& [code, ch] : c->codes) std::printf("  code %02X -> U+%04X\n", code, static_cast<unsigned>(ch));
    }
    // The Differences names are listed beside the resolved codes, so a name that led to no
    // character can still be seen.
    for (const auto& [code, name] : enc->glyph_names) std::printf("  differences %02X /%s\n", code, name.c_str());
    for (const auto& [code, text] : enc->multi_char_map) std::printf("  multi %02X -> %s\n", code, hex_text(text).c_str());
    if (enc->cid_cmap) {
      std::printf("encoding_cmap: codespace=%zu cid_ranges=%zu cid_chars=%zu\n", enc->cid_cmap->codespace_ranges.size(),
                  enc->cid_cmap->cid_ranges.size(), enc->cid_cmap->cid_chars.size());
      for (const auto& r : enc->cid_cmap->codespace_ranges) std::printf("  codespace %X-%X bytes=%u\n", r.low, r.high, r.byte_count);
    }
  }
  print_tounicode(d, font->get("ToUnicode"));
  if (cid_font) print_cid_data(d, *cid_font, base_font);
  print_program(program);
  return 0;
}

// Builds the record from what the page walk already knows; no pixels are decoded here, so an image
// with broken data still gets its line.
std::string image_record(std::uint64_t page, const pdf::PageImage& img) {
  std::string s = "page=" + std::to_string(page) + " index=" + std::to_string(img.index) + " source=";
  // An image XObject is named by its object reference, while an inline image has none and is only
  // told apart by its index.
  if (const auto* x = std::get_if<pdf::XObjectImageSource>(&img.source)) s += pdf::display_ref(x->ref);
  else s += "inline";
  s += " size=" + std::to_string(img.width) + "x" + std::to_string(img.height);
  s += " bpc=" + std::to_string(img.bits_per_component);
  s += " cs=" + pdf::color_space_text(img.color_space);
  if (img.base_color_space) s += " base=" + pdf::color_space_text(*img.base_color_space);
  s += " filters=[";
  for (std::size_t i = 0; i < img.filters.size(); ++i) s += (i ? " " : "") + pdf::filter_text(img.filters[i]);
  s += "] length=" + std::to_string(img.data_length);
  s += " bbox=" + pdf::fixed_float(img.bbox.x) + "," + pdf::fixed_float(img.bbox.y) + "," +
       pdf::fixed_float(img.bbox.width) + "," + pdf::fixed_float(img.bbox.height);
  s += " rotation=" + pdf::fixed_float(img.rotation);
  return s;
}

// The decoded pixels as binary PGM (Gray8) or PPM (Rgb8).
pdf::PdfResult<std::string> image_pnm(pdf::PdfDocument& d, const pdf::PageImage& img, std::string& summary) {
  // The object comes either from the file or from the inline source, and ref stays empty for
  // inline images. Each ASSIGN_OR_RETURN line leaves the function with the error of its step, so
  // summary is set only once the pixels are decoded.
  pdf::PdfObject obj;
  std::optional<pdf::ObjectRef> ref;
  if (const auto* x = std::get_if<pdf::XObjectImageSource>(&img.source)) {
    NURVI_PDF_ASSIGN_OR_RETURN(obj, pdf::load_object(d, x->ref));
    ref = x->ref;
  } else {
    obj = std::get<pdf::InlineImageSource>(img.source).stream;
  }
  NURVI_PDF_ASSIGN_OR_RETURN(pdf::DecodedImage decoded, pdf::decode_image_xobject(d, obj, ref, &img.color_space_resources));
  NURVI_PDF_ASSIGN_OR_RETURN(pdf::PixelImage px, pdf::decode_image_pixels(decoded));
  const bool gray = px.layout == pdf::PixelLayout::kGray8;
  // PGM and PPM hold one or three samples per pixel, so any other layout is refused and not
  // written with wrong colours.
  if (!gray && px.layout != pdf::PixelLayout::kRgb8) return pdf::PdfError::unsupported("pixel layout");
  summary = "decoded=" + std::to_string(px.width) + "x" + std::to_string(px.height) + (gray ? " gray" : " rgb");
  // The two marks tell a reader that the picture may differ from what the file meant, though
  // decoding gave pixels.
  if (decoded.damaged) summary += " damaged";
  if (decoded.substituted) summary += " substituted";
  // The width is widened first so that the product is computed in size_t and not in 32 bits. A 640
  // by 480 RGB image gives 640 * 480 * 3 = 921600 bytes.
  const std::size_t n = std::size_t{px.width} * px.height * (gray ? 1 : 3);
  // The header is the magic, the size and the maximum sample 255, each ended by a newline. The
  // samples follow at once, cut to n so that nothing trails the last row.
  return std::string(gray ? "P5\n" : "P6\n") + std::to_string(px.width) + " " + std::to_string(px.height) +
         "\n255\n" + px.samples.substr(0, n);
}

// Lists the images page by page and, with --dump, writes each one that decodes. The directory has
// to exist already, as opening a file does not create it.
int cmd_images(pdf::PdfDocument& d, const std::vector<std::string>& args) {
  std::optional<std::uint64_t> only_page;
  std::string dump;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--page" && i + 1 < args.size()) only_page = count_arg(args[++i]);
    else if (args[i] == "--dump" && i + 1 < args.size()) dump = args[++i];
  }
  std::uint64_t first = 0, last = 0;
  // One page is treated as a range of length one, so both cases use the same loop and the page
  // count is needed only for the whole document.
  if (only_page) {
    first = *only_page;
    last = *only_page + 1;
  } else {
    auto count = pdf::count_pages(d);
    if (!count.ok()) return fail(count.error());
    last = *count;
  }
  int status = 0;
  for (std::uint64_t p = first; p < last; ++p) {
    auto images = pdf::walk_page_images(d, p);
    if (!images.ok()) {
      // An unreadable page is reported and sets the status, and the remaining pages are still
      // walked.
      std::printf("page=%llu error=%s\n", static_cast<unsigned long long>(p), images.error().message().c_str());
      status = 1;
      continue;
    }
    for (const auto& img : *images) {
      std::string line = image_record(p, img);
      if (!dump.empty()) {
        std::string summary;
        auto pnm = image_pnm(d, img, summary);
        if (!pnm.ok()) {
          // A failed decode is added to the image's own line and leaves the status alone, unlike a
          // failed page.
          line += " error=" + pnm.error().message();
        } else {
          // The extension is taken from the magic that image_pnm wrote. The second image of page
          // 0, with index 1 and in colour, goes to DIR/p0-1.ppm.
          const std::string path = dump + "/p" + std::to_string(p) + "-" + std::to_string(img.index) +
                                   (pnm->compare(0, 2, "P5") == 0 ? ".pgm" : ".ppm");
          std::ofstream out(path, std::ios::binary);
          out.write(pnm->data(), static_cast<std::streamsize>(pnm->size()));
          line += " " + summary;
        }
      }
      std::printf("%s\n", line.c_str());
    }
  }
  return status;
}

// One line per font. Encoding, ToUnicode and program are always stated; the other parts appear
// only when the font holds them, so a missing key means that the value is absent.
std::string font_line(const std::string& name, const pdf::PdfFont& f) {
  std::string line = name + ": subtype=" + f.subtype + " base_font=" + f.base_font +
                     " encoding=" + encoding_text(f.encoding) + " wmode=" + std::to_string(f.writing_mode);
  line += f.to_unicode ? " tounicode=yes" : " tounicode=no";
  line += f.embedded_program ? " program=" + std::to_string(f.embedded_program->bytes.size()) : std::string(" program=none");
  if (f.widths) line += " widths=" + std::to_string(f.widths->size());
  if (f.cid_font_subtype) line += " cid_font=" + *f.cid_font_subtype;
  if (f.cid_system_info) line += " cid_system_info=" + f.cid_system_info->registry + "-" + f.cid_system_info->ordering;
  if (f.cid_widths) line += " w=" + std::to_string(f.cid_widths->size());
  if (f.predefined_collection) line += " predefined=" + std::string(pdf::character_collection_name(*f.predefined_collection));
  // The map is held by pointer and is null for a font without one, so it is tested before its size
  // is read.
  if (const auto& cmap = pdf::font_truetype_cmap(f)) line += " truetype_cmap=" + std::to_string(cmap->glyph_to_code.size());
  if (f.subtype == "Type3") line += " font_matrix_scale=" + pdf::fixed_float(f.font_matrix_scale);
  line += " missing_width=" + pdf::fixed_float(f.missing_width);
  return line;
}

// The loop variable must be unsigned: with a signed char, a byte from 80 up would give a negative
// index. 9F gives the digits 9 and 15, printed as "9F".
std::string hex_bytes(std::string_view b) {
  std::string out;
  static const char* kDigits = "0123456789ABCDEF";
  for (unsigned char c : b) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The page's fonts through the font caches; with --decode, every string the
// page shows: its font, its bytes and their text.
int cmd_fonts(pdf::PdfDocument& d, const std::vector<std::string>& args) {
  std::uint64_t page_index = 0;
  bool decode = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--page" && i + 1 < args.size()) page_index = count_arg(args[++i]);
    else if (args[i] == "--decode") decode = true;
  }
  // Fonts are loaded before the content is decoded, so the plain listing works even on a page
  // whose content cannot be decoded.
  auto page = pdf::get_page(d, page_index);
  if (!page.ok()) return fail(page.error());
  pdf::FontMap fonts;
  // A page without Resources leaves the map empty; the command then lists no fonts and is not an
  // error.
  if (const pdf::PdfObject* res = page->dict_view() ? page->dict_view()->get("Resources") : nullptr) {
    auto st = pdf::load_font_resource(d, *res, fonts);
    if (!st.ok()) return fail(st.error());
  }
  std::vector<std::string> names;
  for (const auto& [name, font] : fonts) names.push_back(name);
  // Sorted by resource name, so the listing does not depend on the order of the map.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) std::printf("%s\n", font_line(name, *fonts[name]).c_str());
  if (!decode) return 0;
  auto content = pdf::decode_page_content(d, *page, page_index);
  if (!content.ok()) return fail(content.error());
  std::string current;
  // Decodes with the font that is current at the time of the call, so it has to be called in
  // stream order. A name missing from the map gives an empty handle, and the string is still
  // listed with its bytes.
  auto show = [&](std::string_view bytes) {
    std::string text;
    const auto it = fonts.find(current);
    pdf::decode_shown_string(text, it != fonts.end() ? it->second : pdf::FontHandle{}, bytes);
    std::printf("show %s <%s> %s\n", current.c_str(), hex_bytes(bytes).c_str(), text.c_str());
  };
  // SetFont changes the current name and the four operators that show text use it. Content before
  // the first SetFont is printed with an empty font name.
  for (const auto& o : pdf::parse_content_stream(*content)) {
    if (const auto* f = std::get_if<pdf::op::SetFont>(&o.value)) current = f->font_name;
    else if (const auto* t = std::get_if<pdf::op::ShowText>(&o.value)) show(t->text);
    else if (const auto* t = std::get_if<pdf::op::NextLineShowText>(&o.value)) show(t->text);
    else if (const auto* t = std::get_if<pdf::op::NextLineShowTextSpaced>(&o.value)) show(t->text);
    else if (const auto* a = std::get_if<pdf::op::ShowTextArray>(&o.value)) {
      // The numbers between the strings of an array are only position shifts, so each text element
      // is shown on its own line and they are skipped.
      for (const auto& e : a->elements)
        if (e.kind == pdf::TextArrayElement::Kind::kText) show(e.text);
    }
  }
  return 0;
}

// render FILE PAGE OUT: one page (zero-based) painted on white and written
// as PNG, JPEG or raw straight RGBA; the size goes to stdout. --annotations
// paints the annotations' appearances over the content, as viewers do.
int cmd_render(pdf::PdfDocument& d, const std::vector<std::string>& args) {
  // args[0] is the command, so three operands make a size of 4. The operands are positional and
  // must come before the options.
  if (args.size() < 4) {
    std::fprintf(stderr, "render: FILE PAGE OUT [--long-side N | --dpi N] [--format png|jpeg|rgba] [--annotations]\n");
    return 2;
  }
  const std::uint64_t page_index = count_arg(args[2]);
  const std::string& out_path = args[3];
  pdf::RenderOptions options;
  options.background = std::array<float, 4>{1, 1, 1, 1};
  // Only remembered here, because the scale depends on the page size, which is not known until the
  // page is loaded below.
  std::optional<double> long_side;
  for (std::size_t i = 4; i < args.size(); ++i) {
    if (args[i] == "--long-side" && i + 1 < args.size()) {
      long_side = size_arg(args[++i]);
    } else if (args[i] == "--dpi" && i + 1 < args.size()) {
      options.dpi = count32_arg(args[++i]);
    } else if (args[i] == "--annotations") {
      options.annotations = true;
    } else if (args[i] == "--format" && i + 1 < args.size()) {
      const std::string& f = args[++i];
      if (f == "png") options.format = pdf::RenderFormat::kPng;
      else if (f == "jpeg") options.format = pdf::RenderFormat::kJpeg;
      else if (f == "rgba") options.format = pdf::RenderFormat::kRgba;
      else {
        std::fprintf(stderr, "render: unknown format %s\n", f.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "render: unknown option %s\n", args[i].c_str());
      return 2;
    }
  }
  // Turns a wished pixel length into a scale. For a media box of 612 by 792 and --long-side 1584
  // the longer side is 792, so the scale is 2.
  if (long_side) {
    auto page = pdf::load_page(d, page_index);
    if (page.ok() && (*page)->object.dict_view() == nullptr)
      return fail(pdf::PdfError::invalid_pdf("page is not a dictionary"));
    // A page that does not load gets a default geometry here and no message, because render_page
    // below loads it again and reports the error.
    const pdf::RenderGeometry g = page.ok() ? pdf::render_geometry(**page) : pdf::RenderGeometry{};
    const double longest = std::max(g.media_box.width(), g.media_box.height());
    // The lower limit of 1 keeps an empty media box from causing a division by zero.
    options.fixed_scale = static_cast<float>(*long_side / std::max(longest, 1.0));
  }
  pdf::PageRenderer renderer(options);
  auto page = pdf::render_page(renderer, page_index, d);
  if (!page.ok()) return fail(page.error());
  // Opened only after the page has been rendered, so a failed render does not empty a file that
  // already exists.
  FILE* f = std::fopen(out_path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "render: cannot write %s\n", out_path.c_str());
    return 1;
  }
  // Both results are needed. The write may only have reached the buffer, and a full disk can first
  // show when fclose flushes it. fclose runs in either case, so the handle is released after a
  // short write too.
  const bool written = std::fwrite(page->bytes.data(), 1, page->bytes.size(), f) == page->bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "render: cannot write %s\n", out_path.c_str());
    return 1;
  }
  // Missing content is a warning on stderr: the image has been written and the status stays 0.
  if (page->content_not_decoded) std::fprintf(stderr, "render: warning: page content not decoded; drawn blank\n");
  if (!page->omissions.empty()) {
    std::string kinds;
    for (const std::string& k : page->omissions) kinds += (kinds.empty() ? "" : ", ") + k;
    std::fprintf(stderr, "render: warning: content not drawn: %s\n", kinds.c_str());
  }
  std::printf("width=%u height=%u bytes=%zu\n", page->width, page->height, page->bytes.size());
  return 0;
}

// kFinal is the finished span list, kRaw the spans in content order, and kChars the single
// characters. kFinal goes through extract_text_spans, the other two through the content stream
// processor directly.
enum class SpanView { kFinal, kRaw, kChars };

// Sets up the extraction state by hand, so that the stages before the finished spans can be looked
// at. The resources and fonts have to be in the state before the content is run, since the
// operators refer to fonts by resource name.
int spans_of_page(pdf::PdfDocument& d, std::uint64_t page_index, SpanView view) {
  const bool chars = view == SpanView::kChars;
  auto page = pdf::get_page(d, page_index);
  if (!page.ok()) return fail(page.error());
  pdf::TextExtractionState st;
  st.document = &d;
  // This switch selects between collecting spans and collecting character records, so it must be
  // set before the stream is processed.
  st.span_mode = !chars;
  st.content_sources.front() = pdf::PageStream{page_index};
  if (const pdf::PdfObject* res = page->dict_view() ? page->dict_view()->get("Resources") : nullptr) {
    st.resources = *res;
    auto loaded = pdf::load_font_resource(d, *res, st.fonts);
    // Text can partly be read without its fonts, so a failure here is reported as a degradation
    // and the page goes on.
    if (!loaded.ok()) pdf::report_degraded("load_page_fonts", loaded.error());
  }
  auto content = pdf::decode_page_content(d, *page, page_index);
  if (!content.ok()) return fail(content.error());
  pdf::PdfStatus ran;
  if (view == SpanView::kFinal) {
    auto final_spans = pdf::extract_text_spans(st, *content);
    // The finished list is put into the state so that the print loop below serves both paths. On
    // an error the state is left with what it holds.
    if (final_spans.ok()) st.spans = std::move(final_spans).value();
    else ran = final_spans.error();
  } else {
    ran = pdf::process_content_stream(st, *content);
    // Text can still be waiting in the TJ buffer when the stream ends, and without the flush the
    // last span could be missing.
    if (ran.ok()) ran = pdf::flush_tj_span_buffer(st);
  }
  for (const auto& c : st.chars) {
    const std::string ch = pdf::codepoint_to_string(static_cast<std::uint32_t>(c.character));
    // A dash stands for no MCID, because 0 is a valid one.
    const std::string mcid = c.mcid ? std::to_string(*c.mcid) : std::string("-");
    const std::string font(c.font_name.view());
    std::printf("%" PRIu64 " %.2f %.2f %.2f %.2f %s %.2f %.2f %s \"%s\"\n", page_index, c.bbox.x, c.bbox.y,
                c.bbox.width, c.bbox.height, font.c_str(), c.font_size, c.advance, mcid.c_str(), ch.c_str());
  }
  for (const auto& s : st.spans) {
    std::string flags;
    // A weight of 700 or more counts as bold, so a semibold 600 gets no letter.
    if (s.font_weight >= 700) flags += 'b';
    if (s.italic) flags += 'i';
    if (s.monospace) flags += 'm';
    if (s.vertical) flags += 'v';
    if (s.offset_semantic) flags += 's';
    if (s.mirrored) flags += 'r';
    // The dash keeps the column filled, so the number of fields before the quoted text does not
    // change.
    if (flags.empty()) flags = "-";
    const std::string mcid = s.mcid ? std::to_string(*s.mcid) : std::string("-");
    std::printf("%" PRIu64 " %.2f %.2f %.2f %.2f %s %.2f %s %s \"%s\"\n", page_index, s.bbox.x, s.bbox.y,
                s.bbox.width, s.bbox.height, s.font_name.c_str(), s.font_size, flags.c_str(), mcid.c_str(),
                s.text.c_str());
  }
  // The error is looked at only after printing, so the text gathered before a failure is still
  // shown.
  if (!ran.ok()) return fail(ran.error());
  return 0;
}

int cmd_spans(pdf::PdfDocument& d, const std::vector<std::string>& args) {
  // The option may stand anywhere; the whole argument list is handed on, and the options below are
  // not read here.
  if (std::find(args.begin(), args.end(), "--post") != args.end()) return pdf::inspect::cmd_spans_post(d, args);
  std::optional<std::uint64_t> only_page;
  bool raw = false, chars = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--page" && i + 1 < args.size()) only_page = count_arg(args[++i]);
    else if (args[i] == "--raw") raw = true;
    else if (args[i] == "--chars") chars = true;
  }
  // --chars wins when --raw is given too.
  const SpanView view = chars ? SpanView::kChars : (raw ? SpanView::kRaw : SpanView::kFinal);
  if (only_page) return spans_of_page(d, *only_page, view);
  auto count = pdf::count_pages(d);
  if (!count.ok()) return fail(count.error());
  // Stops at the first page that fails and returns its status, whereas the images command carries
  // on.
  for (std::uint64_t p = 0; p < *count; ++p)
    if (int rc = spans_of_page(d, p, view); rc != 0) return rc;
  return 0;
}

int main(int argc, char** argv) {
  // The program name is dropped, so args[0] is the command once a log option has been removed.
  std::vector<std::string> args(argv + 1, argv + argc);
  // Declared here so that it lives until main returns, as the engine is given only a plain pointer
  // to it.
  std::unique_ptr<StderrSink> sink;
  // Rewrites "--log-level LEVEL", wherever it stands, into a leading "--log=LEVEL" for the block
  // below. The bound i + 1 makes sure that a value follows.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--log-level") {
      args[i] = "--log=" + args[i + 1];
      // Moves the rewritten option to the front and shifts the ones before it by one, after which
      // the level word is at i + 1. For "spans f --log-level debug", i is 2: the list becomes
      // "--log=debug spans f debug", and index 3 is erased.
      std::rotate(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      break;
    }
  }
  // The option is recognised only in first place; it is then removed, so the commands can count on
  // fixed positions.
  if (!args.empty() && args[0].rfind("--log=", 0) == 0) {
    const std::string level = args[0].substr(6);
    // A level that matches none of the names below is treated as warn.
    pdf::LogLevel l = pdf::LogLevel::kWarn;
    if (level == "trace") l = pdf::LogLevel::kTrace;
    else if (level == "debug") l = pdf::LogLevel::kDebug;
    else if (level == "info") l = pdf::LogLevel::kInfo;
    else if (level == "error") l = pdf::LogLevel::kError;
    sink = std::make_unique<StderrSink>(l);
    pdf::set_log_sink(sink.get());
    args.erase(args.begin());
  }
  // Answered before the size test, because it is the one command that takes no file.
  if (!args.empty() && args[0] == "system-fonts") return pdf::inspect::cmd_system_fonts();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: pdfinspect [--log=LEVEL] open|damage|xref|pages|obj|stream|annots|inks|intent|encryption|info|font FILE [ARGS]\n"
                         "       pdfinspect [--log=LEVEL] fonts FILE [--page N] [--decode]\n"
                         "       pdfinspect [--log=LEVEL] ops FILE [--page N] [--route full|text|paths|images|plan] [--write]\n"
                         "       pdfinspect [--log=LEVEL] images FILE [--page N] [--dump DIR]\n"
                         "       pdfinspect [--log=LEVEL] render FILE PAGE OUT [--long-side N | --dpi N] [--format png|jpeg|rgba] [--annotations]\n"
                         "       pdfinspect [--log=LEVEL] spans FILE [--page N] [--raw|--chars]\n"
                         "       pdfinspect [--log=LEVEL] paths FILE PAGE\n"
                         "       pdfinspect [--log=LEVEL] tables FILE [PAGE] [--strategy text|lines|hybrid]\n"
                         "       pdfinspect [--log=LEVEL] text FILE [--page N] [--tables] [--ligatures] [--no-artifacts] [--exclude X,Y,W,H]... [--exclude-mode MODE] [--region X,Y,W,H] [--region-mode MODE]\n"
                         "       pdfinspect [--log=LEVEL] layout FILE [--page N]\n"
                         "       pdfinspect [--log=LEVEL] system-fonts\n"
                         "       pdfinspect [--log=LEVEL] spans FILE [--page N] --post [--chars] [--repeat K]\n"
                         "       pdfinspect [--log=LEVEL] geometry|content FILE [--page N]\n"
                         "       pdfinspect [--log=LEVEL] struct|threads FILE\n"
                         "       pdfinspect [--log=LEVEL] order FILE [PAGE]\n"
                         "       pdfinspect [--log=LEVEL] struct-text|words|lines FILE [PAGE] (every page without PAGE)\n");
    return 2;
  }
  // A reference into args, so the list must not be changed from here on.
  const std::string& cmd = args[0];
  // The document is opened once for all commands. A file that cannot be opened as a PDF therefore
  // ends here with status 1, whatever the command is.
  auto doc = pdf::from_bytes(read_file(args[1].c_str()));
  if (!doc.ok()) return fail(doc.error());
  pdf::PdfDocument& d = **doc;
  // Reads an optional numeric operand; a missing one gives the default, while a malformed one ends
  // the process in count_arg.
  auto num = [&](std::size_t i, std::uint64_t def) { return i < args.size() ? count_arg(args[i]) : def; };
  if (cmd == "open") return cmd_open(d);
  if (cmd == "damage") return cmd_damage(d);
  if (cmd == "xref") return cmd_xref(d);
  if (cmd == "pages") return cmd_pages(d);
  // Both commands load the object first and part only at the output: obj prints its structure,
  // stream its decoded data.
  if (cmd == "obj" || cmd == "stream") {
    const auto n = static_cast<std::uint32_t>(num(2, 0));
    const auto g = static_cast<std::uint16_t>(num(3, 0));
    auto o = pdf::load_object(d, n, g);
    if (!o.ok()) return fail(o.error());
    if (cmd == "obj") {
      std::printf("%s\n", pdf::debug_format_pdf_object(*o).c_str());
      return 0;
    }
    auto bytes = pdf::decode_stream(d, *o, n, g);
    if (!bytes.ok()) return fail(bytes.error());
    // Written by length and without a newline, so that redirected output is exactly the decoded
    // stream.
    std::fwrite(bytes->data(), 1, bytes->size(), stdout);
    return 0;
  }
  if (cmd == "annots") return cmd_annots(d, num(2, 0));
  if (cmd == "font") return cmd_font(d, static_cast<std::uint32_t>(num(2, 0)), static_cast<std::uint16_t>(num(3, 0)));
  if (cmd == "ops") return cmd_ops(d, args);
  if (cmd == "images") return cmd_images(d, args);
  if (cmd == "fonts") return cmd_fonts(d, args);
  if (cmd == "text") return pdf::inspect::cmd_text(d, args);

  if (cmd == "render") return cmd_render(d, args);
  if (cmd == "spans") return cmd_spans(d, args);
  if (cmd == "paths") return pdf::inspect::cmd_paths(d, args);
  if (cmd == "tables") return pdf::inspect::cmd_tables(d, args);
  if (cmd == "layout") return pdf::inspect::cmd_layout(d, args);
  if (cmd == "geometry") return pdf::inspect::cmd_geometry(d, args);
  if (cmd == "content") return pdf::inspect::cmd_content(d, args);
  if (cmd == "struct") return pdf::inspect::cmd_struct(d, args);
  if (cmd == "threads") return pdf::inspect::cmd_threads(d, args);
  if (cmd == "order") return pdf::inspect::cmd_order(d, args);
  if (cmd == "struct-text") return pdf::inspect::cmd_struct_text(d, args);
  if (cmd == "words") return pdf::inspect::cmd_words(d, args);
  if (cmd == "lines") return pdf::inspect::cmd_lines(d, args);
  if (cmd == "encryption") return cmd_encryption(d);
  if (cmd == "info") return cmd_info(d);
  if (cmd == "inks") {
    auto page = pdf::get_page(d, num(2, 0));
    if (!page.ok()) return fail(page.error());
    std::vector<std::string> inks;
    // An error from the forms is held back until the inks have been printed. An error in the
    // page's own colour spaces returns at once, before any output.
    std::optional<pdf::PdfError> form_error;
    if (const pdf::PdfObject* res = page->dict_view()->get("Resources")) {
      const pdf::PdfObject resources = pdf::resolve_indirect_reference(d, *res);
      auto st = pdf::resolve_resource_color_spaces(d, resources, inks);
      if (!st.ok()) return fail(st.error());
      // Inks used only inside the Forms the page draws count too; a form
      // that fails to load is reported after the inks found so far.
      auto content = pdf::decode_page_content(d, *page, num(2, 0));
      // The content is only needed for the names of the forms it draws. parse_do_names is used for
      // the page here and is also handed to the walk, which needs it for the content of the forms.
      if (!content.ok()) form_error = content.error();
      else st = pdf::walk_form_xobjects(d, *pdf::parse_do_names(*content), resources, inks, pdf::parse_do_names);
      if (!st.ok()) form_error = st.error();
    }
    // std::unique removes only equal neighbours, so the list has to be sorted before it.
    std::sort(inks.begin(), inks.end());
    inks.erase(std::unique(inks.begin(), inks.end()), inks.end());
    for (const auto& ink : inks) std::printf("%s\n", ink.c_str());
    if (form_error) return fail(*form_error);
    return 0;
  }
  if (cmd == "intent") {
    auto p = pdf::load_output_intent_profile(d);
    // A document without an output intent profile is a normal case, printed as "none" with status
    // 0.
    if (!p) {
      std::printf("none\n");
      return 0;
    }
    // An ICC profile carries the signature "acsp" at byte 36 of its header, so this shows whether
    // the data looks like a profile at all.
    std::printf("profile bytes=%zu colorspace=%s acsp=%s components=%u\n", p->bytes.size(), p->color_space.c_str(),
                p->bytes.view().substr(36, 4) == "acsp" ? "yes" : "no", p->components);
    return 0;
  }
  // Reached only after the file was opened, so a bad file is reported before an unknown command
  // is.
  std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
  return 2;
}
