/*
 * Checks the JSON readers for document records against the matching writers. A seeded generator
 * builds random records, which are written, read back and compared, first as plain text, then
 * through small stream chunks, and then in equivalent rewrites made from a parsed tree and tables
 * of member names. A second part edits small valid texts one spot at a time and demands an exact
 * error message, at the same place for memory and stream input. The remaining tests pin values in
 * edge cases such as null, absent and repeated members, and run truncated input, foreign documents
 * and failing file descriptors through the readers.
 */
#include "document/record_reader.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/chunk_stream.h"
#include "support/testdata.h"
#include "util/json_writer.h"

namespace vostrel {
namespace {

using json::Reader;

// --- generated records ---------------------------------------------------------

class Gen {
 public:
  // One engine feeds each draw, so a seed printed by a failing test brings back the same record.
  // Adding or moving a draw changes whatever is drawn after it. Some draws sit in function
  // arguments, whose order C++ leaves open, so a seed names the same record only within one build.
  explicit Gen(uint64_t seed) : rng_(seed) {}

  // Gives 0 to n-1. n must not be 0, since the remainder by zero is undefined. The slight bias of
  // the remainder doesn't matter for the small ranges used here.
  size_t below(size_t n) { return static_cast<size_t>(rng_() % n); }
  bool coin() { return below(2) == 0; }

  // Joins up to four pieces, so that escapes, control characters, multi-byte characters and text
  // that looks like JSON end up next to each other. The pieces are valid UTF-8 on purpose: the
  // readers refuse a string with invalid bytes, so such a piece would break the round trip.
  std::string text() {
    static const char* const kPieces[] = {
        "", "a", "plain words", "\"quoted\"", "back\\slash", "line\nfeed", "\t", "\r", "\x01", "\x1f",
        "(NUL)", "/", "\x7f", "\xC3\xA9", "\xED\x95\x9C", "\xF0\x9F\x98\x80",
        "\xE2\x80\xA8", "{\"not\":[\"json\"]}", "null", "\\u0041"};
    std::string s;
    const size_t n = below(5);
    for (size_t i = 0; i < n; ++i) {
      const size_t k = below(std::size(kPieces));
      // Appending a const char* stops at the first zero byte, so U+0000 has to be pushed as a
      // character. The choice goes by position: a piece added before this entry would shift it
      // away from index 10.
      if (k == 10) s.push_back('\0'); else s += kPieces[k];  // "(NUL)" stands for U+0000
    }
    return s;
  }
  // A present string may still be empty, so both "" and null occur and the round trip shows that
  // the reader keeps them apart.
  std::optional<std::string> opt_text() { return coin() ? std::optional(text()) : std::nullopt; }
  std::vector<std::string> texts() {
    std::vector<std::string> v(below(4));
    for (auto& s : v) s = text();
    return v;
  }

  // A plain 64-bit draw would hardly ever hit a small number or a width limit, so half of the
  // draws come from the edge list. With eight edges, each one turns up about once in sixteen
  // draws.
  uint64_t u64() {
    static const uint64_t kEdges[] = {0, 1, 255, 256, 4294967295u, 4294967296u, uint64_t{1} << 63, UINT64_MAX};
    return coin() ? kEdges[below(std::size(kEdges))] : rng_();
  }
  // The cast keeps the low 32 bits of the draw, so the whole range is reachable, and the maximum
  // comes up often through the edge list.
  uint32_t u32() {
    static const uint32_t kEdges[] = {0, 1, 65535, UINT32_MAX};
    return coin() ? kEdges[below(std::size(kEdges))] : static_cast<uint32_t>(rng_());
  }
  std::optional<uint32_t> opt_u32() { return coin() ? std::optional(u32()) : std::nullopt; }
  // Reading the raw 64 bits as signed makes about half of the free draws negative. INT64_MIN is
  // among the edges because its magnitude doesn't fit in int64_t, which a reader that parses the
  // digits first and negates afterwards has to handle.
  int64_t i64() {
    static const int64_t kEdges[] = {INT64_MIN, -1, 0, 1, INT64_MAX, -86400};
    return coin() ? kEdges[below(std::size(kEdges))] : static_cast<int64_t>(rng_());
  }

  double f64() {
    static const double kEdges[] = {1.0, 0.1, 1e15, 1e16, 1e-5, 1e-6, -0.0, 0.0, 123.456, -2.5e-300, 1.7e308};
    if (coin()) return kEdges[below(std::size(kEdges))];
    double d;
    // Random bit patterns reach very large, very small and subnormal numbers that a uniform draw
    // would miss. Patterns for infinity and NaN are drawn again: JSON has no number for them, and
    // a NaN would not even equal itself in the comparison. The memcpy copies the bits without
    // breaking the aliasing rules.
    do {
      const uint64_t bits = rng_();
      std::memcpy(&d, &bits, sizeof d);
    } while (!std::isfinite(d));
    return d;
  }

  // Never the bare null: a design holding JSON null is kept as absent.
  json::Value design(int depth = 0) {
    // At depth 0 only the first three cases can be drawn, so the outermost value is an object, an
    // array or a string, and null can appear only further inside. Below that there are nine
    // outcomes, of which 7 and 8 both land in default, which makes doubles twice as likely as each
    // other kind.
    switch (below(depth == 0 ? 3 : 9)) {
      case 0: {
        json::Value::Object o;
        const size_t n = below(4);
        // Recursion ends at depth 4, where an object takes the number 1 as its values instead of
        // drawing again. Two equal names replace each other, so the object may hold fewer than n
        // members.
        for (size_t i = 0; i < n; ++i) o.insert_or_assign(text(), depth < 4 ? design(depth + 1) : json::Value(1));
        return json::Value(std::move(o));
      }
      case 1: {
        json::Value::Array a(below(4));
        // An array at depth 4 is filled with strings, which ends the recursion just as the object
        // case does.
        for (auto& e : a) e = depth < 4 ? design(depth + 1) : json::Value(text());
        return json::Value(std::move(a));
      }
      case 2: return json::Value(text());
      case 3: return json::Value(nullptr);
      case 4: return json::Value(coin());
      case 5: return json::Value(u64());
      // A non-negative signed number has the same JSON text as an unsigned one. The round trip
      // therefore holds only if json::Value treats the two as equal, whichever type it was built
      // from.
      case 6: return json::Value(i64());
      default: return json::Value(f64());
    }
  }
  std::optional<json::Value> opt_design() { return coin() ? std::optional(design()) : std::nullopt; }

  OcrResult ocr() {
    OcrResult r;
    // Relies on OcrStatus having its three values numbered 0, 1 and 2. A new status needs a larger
    // bound here, or it will never be drawn.
    r.status = static_cast<OcrStatus>(below(3));
    r.text = text();
    r.error = opt_text();
    // Zero is drawn at least half the time because it is the value that lets array_form leave this
    // element off. Random numbers alone would leave the shortened arrays almost untested.
    r.elapsed_ms = coin() ? 0 : u64();
    r.input_tokens = opt_u32();
    r.output_tokens = opt_u32();
    return r;
  }
  std::optional<OcrResult> opt_ocr() { return coin() ? std::optional(ocr()) : std::nullopt; }

  // Ten initialisers stand against the nine names in kAssetShape. The last one stays empty because
  // the JSON has no member for it: if it were filled, the asset read back could not compare equal.
  Asset asset() {
    return Asset{text(), text(), text(), text(), u64(), opt_u32(), opt_u32(), coin(), opt_ocr(), {}};
  }

  Manifest manifest() {
    Manifest m;
    // Half of the manifests carry an arbitrary schema string, so the round trip also demands that
    // the reader hands the schema on unchanged instead of refusing the ones it doesn't know.
    m.schema = coin() ? std::string(kRecordSchema) : text();
    m.document_id = text();
    m.source_path = text();
    m.source_hash = text();
    m.options_hash = text();
    m.engine_version = text();
    m.format = text();
    m.file_size = u64();
    m.status = text();
    m.error = opt_text();
    // Equal names replace each other, so there may be fewer targets than draws. The names are free
    // text, which includes the empty string and names full of escapes.
    for (size_t n = below(5); n > 0; --n) m.targets.insert_or_assign(text(), TargetState{text(), opt_text()});
    m.property_title = opt_text();
    m.property_author = opt_text();
    m.property_created = opt_text();
    m.property_created_raw = opt_text();
    m.inferred_title = opt_text();
    for (size_t n = below(4); n > 0; --n) m.diagnostics.push_back(Diagnostic{text(), opt_text()});
    return m;
  }

  // The values fill the struct by position, so a field inserted in the middle shifts the ones
  // after it. The braces also fix the order of the draws from left to right, which a call with
  // parentheses would not.
  TextOutput text_output() { return TextOutput{text(), text(), text(), text(), text(), u64(), u32()}; }

  AgentJson agent_json() {
    AgentJson a;
    a.document_id = text();
    a.source_path = text();
    a.format = text();
    // The level is drawn from 0 to 255, the whole range of its type, and not only from sensible
    // heading levels, because the reader is expected to check the width of the number and nothing
    // more.
    for (size_t n = below(4); n > 0; --n)
      a.outline.push_back(OutlineItem{static_cast<uint8_t>(below(256)), text(), u64()});
    for (size_t n = below(4); n > 0; --n) a.units.push_back(UnitInfo{u64(), text(), u64(), text(), text(), opt_design()});
    for (size_t n = below(3); n > 0; --n) {
      // The row and column counts are drawn apart from the rows that follow, so they nearly always
      // disagree with the table. The round trip passes only if the reader keeps both as written
      // and does not check one against the other.
      TableInfo t{text(), u64(), texts(), u64(), u64(), {}};
      for (size_t r = below(4); r > 0; --r) {
        // Each row gets its own length, which may be zero, so tables are ragged and may contain
        // empty rows.
        std::vector<TableCell> row(below(4));
        for (auto& c : row) c = TableCell{text(), u32(), u32()};
        t.rows.push_back(std::move(row));
      }
      a.tables.push_back(std::move(t));
    }
    for (size_t n = below(3); n > 0; --n) {
      // The unit index starts out absent and the two index lists start out empty; the lines below
      // fill them by further draws. Both the absent and the present form thus reach the writer.
      AssetInfo x{text(), text(), text(), u64(), opt_u32(), opt_u32(), std::nullopt, {}, {}, coin(), opt_ocr()};
      if (coin()) x.unit_index = u64();
      for (size_t k = below(3); k > 0; --k) x.body_unit_indices.push_back(u64());
      for (size_t k = below(3); k > 0; --k) x.note_unit_indices.push_back(u64());
      a.assets.push_back(std::move(x));
    }
    for (size_t n = below(3); n > 0; --n) a.notes.push_back(NoteInfo{u64(), text(), text()});
    a.capabilities = texts();
    a.design = opt_design();
    return a;
  }

  EmbeddingChunk chunk() {
    return EmbeddingChunk{text(), text(), text(), text(), u64(), text(), u64(), text(), texts(),
                          text(), text(), text(), u64(), u64(), text(), texts(), texts()};
  }

  SearchDoc search_doc() {
    SearchDoc s{text(), text(), text(), text(), text(), u64(), u64(), text(), u64(), text(),
                opt_text(), text(), texts(), text(), opt_text(), opt_text(), opt_text(), std::nullopt, text()};
    // The timestamp may be negative or at either end of the 64-bit range, and a drawn 0 must stay
    // different from an absent one.
    if (coin()) s.created_ts = i64();
    return s;
  }

  TargetRecord record() {
    TargetRecord r;
    // The targets in the manifest are drawn without regard to the outputs below. A manifest may
    // name a target that has no output here, and the other way round, so a reader that
    // cross-checked the two would fail the round trip.
    r.manifest = manifest();
    if (coin()) r.text = text_output();
    // The in-memory assets of an agent output are no part of its JSON.
    if (coin()) r.agent = AgentOutput{text(), text(), text(), agent_json(), {}};
    for (size_t n = below(4); n > 0; --n) r.embedding.push_back(chunk());
    for (size_t n = below(4); n > 0; --n) r.search.push_back(search_doc());
    return r;
  }

  Entry entry() {
    Entry e;
    e.record = record();
    for (size_t n = below(4); n > 0; --n) e.assets.push_back(asset());
    return e;
  }

  // Hands out the engine itself because std::shuffle wants one. Shuffling moves the same sequence
  // forward, so it is covered by the seed as well.
  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
};

// --- other textual forms of the same record -------------------------------------
//
// A written record is parsed into an order-keeping tree, then written again
// with each record in a random form: the object form with its members
// shuffled, null members left out, unknown members (deep, or holding bytes
// that are not UTF-8) and case variants of real names added; or the array
// form in member order. Random whitespace goes between tokens.

struct Node {
  // Tells which of the fields below holds the value; the others stay at their defaults. A fresh
  // node is already a null, which parse_node relies on.
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool b = false;
  // Keeps the kind of number the reader found, so that an integer and a float can be written again
  // as what they were.
  json::Number number;
  std::string s;
  std::vector<Node> items;
  // Object members as two lists, names[i] holding values[i].
  std::vector<std::string> names;
  // Both lists grow by one together in parse_node, and code that walks one by index reads the
  // other without a check. Repeated names would be kept side by side, since nothing here looks
  // names up while parsing.
  std::vector<Node> values;
};

// Looks at the first character of the next value to choose a branch, and the branch then consumes
// the whole value, calling itself for nested ones. The first error leaves all levels at once
// through the macros. The depth is bounded only by the input, which here is text that the writers
// made from generated records.
json::ReadResult<Node> parse_node(Reader& r) {
  Node n;
  VOSTREL_ASSIGN_OR_RETURN(const int c, r.peek());
  if (c == '{') {
    n.kind = Node::Kind::kObject;
    VOSTREL_TRY(r.begin_object());
    Reader::Cursor cur;
    for (;;) {
      VOSTREL_ASSIGN_OR_RETURN(auto name, r.next_member(cur));
      if (!name) break;
      // The name is copied before the value is parsed, so it doesn't depend on the reader's own
      // text while the same reader moves on through a value that may have names of its own.
      std::string key(*name);
      VOSTREL_ASSIGN_OR_RETURN(Node v, parse_node(r));
      n.names.push_back(std::move(key));
      n.values.push_back(std::move(v));
    }
  } else if (c == '[') {
    n.kind = Node::Kind::kArray;
    VOSTREL_TRY(r.begin_array());
    Reader::Cursor cur;
    for (;;) {
      VOSTREL_ASSIGN_OR_RETURN(bool more, r.next_element(cur));
      if (!more) break;
      VOSTREL_ASSIGN_OR_RETURN(Node v, parse_node(r));
      n.items.push_back(std::move(v));
    }
  } else if (c == '"') {
    n.kind = Node::Kind::kString;
    VOSTREL_ASSIGN_OR_RETURN(auto s, r.read_string());
    n.s = std::string(s);
  } else if (c == 't' || c == 'f') {
    n.kind = Node::Kind::kBool;
    VOSTREL_ASSIGN_OR_RETURN(n.b, r.read_bool());
  } else if (c == 'n') {
    // Nothing is stored, because a new node already has the null kind. The call is still needed to
    // move the reader past the word.
    VOSTREL_TRY(r.read_null_if_present());
  } else {
    // Whatever starts none of the other kinds ends up here, and read_number decides whether it is
    // a number at all.
    n.kind = Node::Kind::kNumber;
    VOSTREL_ASSIGN_OR_RETURN(n.number, r.read_number());
  }
  return n;
}

// Failing to parse counts as a test failure, since the input comes from the writers. The caller
// then gets a null node instead of an empty result, so it can go on without touching a value that
// isn't there. Text behind the value is not checked here.
Node parse_tree(std::string_view text) {
  Reader r(text);
  auto n = parse_node(r);
  EXPECT_TRUE(n.ok()) << n.error().to_string();
  return n.ok() ? std::move(n).value() : Node{};
}

// Shape and Child refer to each other: a Shape stores Child entries by value, and a Child only
// points back to a Shape, for which this declaration is enough.
struct Shape;
// Says how deep the records sit inside a member: the value itself, the elements of a list, the
// values of a map with free keys, or the elements of lists inside a list. Reshaper::value needs
// this to know at which level it may change the form.
enum class Holds { kRecord, kList, kMap, kRows };
struct Child {
  Holds holds;
  const Shape* shape;
};
// Describes one record type for the Reshaper. The member list must be complete and in the order of
// the array form, because array_form writes by this list alone: a missing name would lose its
// value and a swapped pair would exchange two. Names must start with a lower-case ASCII letter, as
// record() makes its case variants from them. Only members with records inside need an entry in
// children.
struct Shape {
  std::vector<std::string> members;
  std::map<std::string, Child> children;
  // Trailing members that the array form may leave off when they hold this.
  std::map<std::string, std::string> droppable_tail;
};

// Only this record may end early in array form. With elapsed_ms 0 and no token counts,
// ["no_text","",null] is complete, while the error element must be there even when it is null: two
// elements are refused as too short.
const Shape kOcrShape{{"status", "text", "error", "elapsed_ms", "input_tokens", "output_tokens"},
                      {},
                      {{"elapsed_ms", "0"}, {"input_tokens", "null"}, {"output_tokens", "null"}}};
// Although ocr is optional in the object form, the array form needs its null. The case table
// demands nine elements and refuses eight, so nothing is listed as droppable here.
const Shape kAssetShape{{"id", "hash", "filename", "mime_type", "size", "width", "height", "derived", "ocr"},
                        {{"ocr", {Holds::kRecord, &kOcrShape}}}, {}};
const Shape kTargetStateShape{{"status", "error"}, {}, {}};
const Shape kDiagnosticShape{{"code", "location"}, {}, {}};
// The names inside targets are data and not members, hence kMap: the Reshaper leaves the map an
// object with its keys as they are and reshapes only the states in it.
const Shape kManifestShape{
    {"schema", "document_id", "source_path", "source_hash", "options_hash", "engine_version", "format", "file_size",
     "status", "error", "targets", "property_title", "property_author", "property_created", "property_created_raw",
     "inferred_title", "diagnostics"},
    {{"targets", {Holds::kMap, &kTargetStateShape}}, {"diagnostics", {Holds::kList, &kDiagnosticShape}}},
    {}};
const Shape kTextShape{{"document_id", "source_path", "text", "markdown", "text_blake3", "char_count", "word_count"},
                       {}, {}};
const Shape kOutlineShape{{"level", "title", "line"}, {}, {}};
// The design member has no child entry because it is free JSON. Adding unknown members to it or
// turning an object into an array would change the value itself, so it goes through plain().
const Shape kUnitShape{{"index", "kind", "char_count", "body_markdown", "body_text", "design"}, {}, {}};
const Shape kCellShape{{"text", "rowspan", "colspan"}, {}, {}};
// The rows are lists of lists, and only the cells at the inner level are records that may change
// form.
const Shape kTableShape{{"id", "unit_index", "heading_path", "n_rows", "n_cols", "rows"},
                        {{"rows", {Holds::kRows, &kCellShape}}}, {}};
const Shape kAssetInfoShape{{"id", "filename", "mime_type", "size", "width", "height", "unit_index",
                             "body_unit_indices", "note_unit_indices", "derived", "ocr"},
                            {{"ocr", {Holds::kRecord, &kOcrShape}}}, {}};
const Shape kNoteShape{{"unit_index", "kind", "text"}, {}, {}};
const Shape kAgentJsonShape{{"document_id", "source_path", "format", "outline", "units", "tables", "assets", "notes",
                             "capabilities", "design"},
                            {{"outline", {Holds::kList, &kOutlineShape}},
                             {"units", {Holds::kList, &kUnitShape}},
                             {"tables", {Holds::kList, &kTableShape}},
                             {"assets", {Holds::kList, &kAssetInfoShape}},
                             {"notes", {Holds::kList, &kNoteShape}}},
                            {}};
const Shape kAgentShape{{"document_id", "source_path", "markdown", "agent"},
                        {{"agent", {Holds::kRecord, &kAgentJsonShape}}}, {}};
const Shape kChunkShape{{"id", "document_id", "source_path", "format", "ordinal", "unit_kind", "unit_index", "kind",
                         "heading_path", "heading_source", "embed_text", "text", "est_tokens", "char_count",
                         "content_hash", "block_ids", "asset_ids"},
                        {}, {}};
const Shape kSearchShape{{"id", "document_id", "source_path", "file_name", "format", "file_size", "ordinal",
                          "unit_kind", "unit_index", "kind", "title", "heading", "heading_path", "text",
                          "property_title", "property_author", "property_created", "created_ts", "content_hash"},
                         {}, {}};
// The text and agent members may be null although they have a child entry. Reshaper::value handles
// null before it looks at the child, so no special mark is needed here.
const Shape kRecordShape{{"manifest", "text", "agent", "embedding", "search"},
                         {{"manifest", {Holds::kRecord, &kManifestShape}},
                          {"text", {Holds::kRecord, &kTextShape}},
                          {"agent", {Holds::kRecord, &kAgentShape}},
                          {"embedding", {Holds::kList, &kChunkShape}},
                          {"search", {Holds::kList, &kSearchShape}}},
                         {}};
const Shape kEntryShape{{"record", "assets"},
                        {{"record", {Holds::kRecord, &kRecordShape}}, {"assets", {Holds::kList, &kAssetShape}}},
                        {}};

class Reshaper {
 public:
  // Keeps a reference, so the generator must outlive this object. Using the same engine as the
  // records means that one seed also fixes the rewritten texts.
  explicit Reshaper(Gen& gen) : gen_(gen) {}

  // Starts from an empty buffer, so one object can make many variants, and each call gives a
  // different one because the engine has moved on. Whitespace is otherwise added only before a
  // token, so the last call is what puts some behind the outermost value.
  std::string operator()(const Node& root, const Shape& shape) {
    out_.clear();
    record(root, shape);
    ws();
    return out_;
  }

 private:
  // Adds whitespace about once in six calls, in one of five mixtures of the four characters JSON
  // allows between tokens. Calling it in the middle of a token would change or break the value.
  void ws() {
    static const char* const kSpace[] = {" ", "\n", "\t", "\r\n", "  \n "};
    if (gen_.below(6) == 0) out_ += kSpace[gen_.below(std::size(kSpace))];
  }
  void put(char c) {
    ws();
    out_.push_back(c);
  }
  // Leaves the escaping to the library's writer, which appends to the same buffer. The rewritten
  // texts thus differ from the first one in form and spacing, but not in how strings are escaped.
  void string(std::string_view s) {
    ws();
    json::StringSink sink{out_};
    json::Writer<json::StringSink> w(sink);
    w.string(s);
  }

  // Writes a value with its members, their order and its nulls unchanged, varying only the
  // whitespace. It serves free JSON such as designs, and plain values and nulls inside records.
  void plain(const Node& n) {
    json::StringSink sink{out_};
    json::Writer<json::StringSink> w(sink);
    switch (n.kind) {
      case Node::Kind::kNull: ws(); w.null(); break;
      case Node::Kind::kBool: ws(); w.boolean(n.b); break;
      case Node::Kind::kString: string(n.s); break;
      case Node::Kind::kNumber:
        ws();
        // The kind decides which writer call is used, because the readers keep the kinds apart:
        // the case table refuses 1.0 for an integer field. Writing an integer as a float would
        // therefore turn a valid record into a refused one.
        if (n.number.kind == json::Number::Kind::kUnsigned) w.u64(n.number.u);
        else if (n.number.kind == json::Number::Kind::kNegative) w.i64(n.number.i);
        else w.f64(n.number.f);
        break;
      case Node::Kind::kArray: {
        put('[');
        for (size_t i = 0; i < n.items.size(); ++i) {
          if (i) put(',');
          plain(n.items[i]);
        }
        put(']');
        break;
      }
      case Node::Kind::kObject: {
        put('{');
        for (size_t i = 0; i < n.names.size(); ++i) {
          if (i) put(',');
          string(n.names[i]);
          put(':');
          plain(n.values[i]);
        }
        put('}');
        break;
      }
    }
  }

  // Makes a value for a member the reader doesn't know and has to step over. It holds things that
  // would be refused in a known member, such as bytes that aren't UTF-8, a lone surrogate or an
  // integer beyond 64 bits, but its brackets and quotes always match.
  void junk() {
    static const char* const kJunk[] = {
        "{\"x\":[1,{\"y\":null},\"z\"],\"w\":-1.5e300}", "\"\xFF\xFE not UTF-8\"", "\"\\ud800 lone\"", "true",
        "18446744073709551616", "[[],{},[[{}]]]"};
    // One draw more than there are fixed texts. The extra outcome, one in seven, builds 200 to 499
    // nested arrays, well past the 127 levels allowed for values that are read, to show that
    // skipping has no such limit.
    const size_t k = gen_.below(std::size(kJunk) + 1);
    ws();
    if (k < std::size(kJunk)) {
      out_ += kJunk[k];
    } else {
      const size_t depth = 200 + gen_.below(300);
      out_ += std::string(depth, '[') + std::string(depth, ']');
    }
  }

  void value(const Node& n, const Child* child) {
    // Null is tested before the child is used: an optional record such as ocr may be null, and
    // record() would then report a node that isn't an object.
    if (child == nullptr || n.kind == Node::Kind::kNull) return plain(n);
    switch (child->holds) {
      case Holds::kRecord: return record(n, *child->shape);
      case Holds::kList:
        put('[');
        for (size_t i = 0; i < n.items.size(); ++i) {
          if (i) put(',');
          record(n.items[i], *child->shape);
        }
        put(']');
        return;
      // Both list levels are written as they are, and only the cells go through record(). Empty
      // rows come out as [] and keep their place.
      case Holds::kRows:
        put('[');
        for (size_t i = 0; i < n.items.size(); ++i) {
          if (i) put(',');
          put('[');
          for (size_t j = 0; j < n.items[i].items.size(); ++j) {
            if (j) put(',');
            record(n.items[i].items[j], *child->shape);
          }
          put(']');
        }
        put(']');
        return;
      // Keys are written in their order and none are added, since an unknown key would become a
      // further entry of the map instead of being ignored.
      case Holds::kMap:
        put('{');
        for (size_t i = 0; i < n.names.size(); ++i) {
          if (i) put(',');
          string(n.names[i]);
          put(':');
          record(n.values[i], *child->shape);
        }
        put('}');
        return;
    }
  }

  // The pointer leads into the shape's own map, so it stays good as long as the shape does. Null
  // means that the member holds no records and can be written by plain().
  const Child* child_of(const Shape& shape, const std::string& name) {
    auto it = shape.children.find(name);
    return it == shape.children.end() ? nullptr : &it->second;
  }

  // Takes the array form one time in three and otherwise builds a random object form. Nested
  // records come back here through value(), so each of them chooses its own form, and both forms
  // get mixed in one text.
  void record(const Node& n, const Shape& shape) {
    EXPECT_EQ(n.kind, Node::Kind::kObject);
    if (gen_.below(3) == 0) return array_form(n, shape);
    std::vector<size_t> members;
    for (size_t i = 0; i < n.names.size(); ++i) {
      // Leaving a null out is allowed because a record's member is written as null only when it is
      // optional. Required lists and strings are never null in the writers' output, so this never
      // removes something the reader must find.
      if (n.values[i].kind == Node::Kind::kNull && gen_.coin()) continue;  // absent reads as null
      members.push_back(i);
    }
    std::shuffle(members.begin(), members.end(), gen_.rng());
    std::vector<std::string> extra;
    if (gen_.below(4) == 0) extra.push_back("unknown member");
    if (gen_.below(4) == 0) {
      std::string upper = shape.members[gen_.below(shape.members.size())];
      // Shifts an ASCII lower-case letter to upper case, so "schema" becomes "Schema". As no real
      // name starts with a capital, the variant never repeats a known member, and the reader must
      // skip it together with its junk value.
      upper[0] = static_cast<char>(upper[0] - 'a' + 'A');  // a case variant is another name
      extra.push_back(upper);
    }
    put('{');
    bool first = true;
    // The first thing written may be either an unknown member or a real one, so the comma depends
    // on a flag instead of on the index of a loop.
    auto sep = [&] {
      if (!first) put(',');
      first = false;
    };
    size_t next_extra = 0;
    for (const size_t m : members) {
      // At most one unknown member is placed before each real one, so they land at random places.
      // With two extras and heads on the first and third toss, they stand before the first and the
      // third real member.
      if (next_extra < extra.size() && gen_.coin()) {
        sep();
        string(extra[next_extra++]);
        put(':');
        junk();
      }
      sep();
      string(n.names[m]);
      put(':');
      value(n.values[m], child_of(shape, n.names[m]));
    }
    // Writes the extras that found no place between the real members. When all real members were
    // null and left out, this loop is the only one that writes something.
    for (; next_extra < extra.size(); ++next_extra) {
      sep();
      string(extra[next_extra]);
      put(':');
      junk();
    }
    put('}');
  }

  // Writes the record by position. Each element is first rendered into a string of its own,
  // because only the finished text shows whether trailing elements equal their defaults and may be
  // left off.
  void array_form(const Node& n, const Shape& shape) {
    std::vector<std::string> elements;
    for (const std::string& name : shape.members) {
      auto it = std::find(n.names.begin(), n.names.end(), name);
      if (it == n.names.end()) {
        // Holds only while the members that a writer omits accept null. The case table refuses
        // null for elapsed_ms, for example, so the writer has to write that one even when it is 0.
        elements.push_back("null");  // omitted optional members take null in the array form
        continue;
      }
      std::string saved;
      // The text so far is set aside so that value() writes this element alone into an empty
      // buffer, and it is put back afterwards. Nested array forms do the same with their own saved
      // copy, which is why this works at each level.
      saved.swap(out_);
      value(n.values[static_cast<size_t>(it - n.names.begin())], child_of(shape, name));
      elements.push_back(std::move(out_));
      out_ = std::move(saved);
    }
    // Trailing defaults may be left off.
    while (!elements.empty() && gen_.coin()) {
      // Looks up the name of the element that is last at the moment. For elements ending in 0,
      // null, null, up to three may go, one per toss of the coin; then error comes last, which has
      // no entry, and the loop stops.
      auto tail = shape.droppable_tail.find(shape.members[elements.size() - 1]);
      if (tail == shape.droppable_tail.end()) break;
      std::string last = elements.back();
      // The rendered element may carry whitespace from ws(), which has to go before the comparison
      // with "0" or "null".
      last.erase(std::remove_if(last.begin(), last.end(), [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }),
                 last.end());
      // A value other than the default ends the shortening. Dropping an element further forward
      // instead would shift the ones behind it into wrong positions.
      if (last != tail->second) break;
      elements.pop_back();
    }
    put('[');
    for (size_t i = 0; i < elements.size(); ++i) {
      if (i) put(',');
      // The elements already contain their own random whitespace, so they are appended as they
      // are.
      out_ += elements[i];
    }
    put(']');
  }

  Gen& gen_;
  std::string out_;
};

// Reports the reader's message or just that the values differ, without printing two large records.
// Callers add the seed and the text to the failure so that the difference can be found.
template <class T>
::testing::AssertionResult reads_back(const T& expected, const Result<T>& got) {
  if (!got.ok()) return ::testing::AssertionFailure() << got.error().message();
  if (!(*got == expected)) return ::testing::AssertionFailure() << "read back differs";
  return ::testing::AssertionSuccess();
}

// Each seed is read from memory, through a stream and in four rewritten forms, always against the
// same entry. The draws come in that order from one generator, so a change to an earlier step also
// changes the later variants of the same seed.
TEST(RecordReaderRoundTrip, EveryEntryReadsBackEqualInEveryForm) {
  for (uint64_t seed = 0; seed < 150; ++seed) {
    Gen gen(seed);
    const Entry entry = gen.entry();
    const std::string text = entry_json(entry);
    ASSERT_TRUE(reads_back(entry, read_entry_from_string(text))) << "seed " << seed << "\n" << text;

    // Chunks of 1 to 13 bytes make refills fall inside names, numbers, escapes and multi-byte
    // characters, places that a read from one block of memory never splits.
    testing::ChunkStream source(text, 1 + gen.below(13));
    Reader streamed(source);
    auto s = read_entry_json(streamed);
    ASSERT_TRUE(s.ok()) << s.error().to_string();
    EXPECT_TRUE(*s == entry) << "seed " << seed;

    // The tree comes from the written text and not from the entry, so the rewriting needs no
    // knowledge of the C++ types, only of the shapes.
    const Node tree = parse_tree(text);
    Reshaper reshape(gen);
    for (int variant = 0; variant < 4; ++variant) {
      const std::string other = reshape(tree, kEntryShape);
      ASSERT_TRUE(reads_back(entry, read_entry_from_string(other))) << "seed " << seed << " variant " << variant
                                                                    << "\n" << other;
    }
  }
}

// Each record's own writer output read by its own reader, which must stop
// right behind the value.
template <class T, class Parse>
void expect_standalone(const T& value, const std::string& text, Parse parse) {
  Reader r(text);
  auto got = parse(r);
  // An assertion in a helper leaves only the helper, so the calling test goes on with its next
  // record. It is still needed here, because the next line uses the value.
  ASSERT_TRUE(got.ok()) << got.error().to_string() << "\n" << text;
  EXPECT_TRUE(*got == value) << text;
  // Succeeds only if the parser consumed the whole value and nothing but whitespace is left behind
  // it.
  EXPECT_TRUE(r.finish().ok());
}

TEST(RecordReaderRoundTrip, EachRecordReadsBackAlone) {
  for (uint64_t seed = 0; seed < 100; ++seed) {
    // Starts at 1000 so that the seeds don't overlap with those of the test above.
    Gen gen(1000 + seed);
    const Manifest m = gen.manifest();
    expect_standalone(m, manifest_json(m), parse_manifest_json);
    const TextOutput t = gen.text_output();
    // The parsers for the text output and the agent output give an optional, since null is a legal
    // value for them inside a record. The expected value is wrapped to match that type.
    expect_standalone(std::optional(t), text_output_json(t), parse_text_output_json);
    const AgentOutput a{gen.text(), gen.text(), gen.text(), gen.agent_json(), {}};
    expect_standalone(std::optional(a), agent_output_json(a), parse_agent_output_json);
    expect_standalone(a.agent, agent_json(a.agent), parse_agent_json);
    const EmbeddingChunk c = gen.chunk();
    expect_standalone(c, embedding_chunk_json(c), parse_embedding_chunk_json);
    const SearchDoc d = gen.search_doc();
    expect_standalone(d, search_doc_json(d), parse_search_doc_json);
    const Asset x = gen.asset();
    expect_standalone(x, asset_json(x), parse_asset_json);
    const TargetRecord rec = gen.record();
    expect_standalone(rec, target_record_json(rec), parse_target_record_json);
  }
}

TEST(RecordReaderRoundTrip, LargeEntryThroughFilesAndStreams) {
  Gen gen(77);
  Entry entry;
  entry.record = gen.record();
  for (int i = 0; i < 3000; ++i) entry.record.search.push_back(gen.search_doc());
  for (int i = 0; i < 50; ++i) entry.assets.push_back(gen.asset());
  const std::string text = entry_json(entry) + " \n";
  // Makes sure that the input is far larger than the reader's buffer, so that the buffer is
  // refilled many times even if the record sizes or the buffer size change.
  ASSERT_GT(text.size(), 20 * json::Reader::kBufferSize);

  std::istringstream in(text);
  EXPECT_TRUE(reads_back(entry, read_entry(in)));

  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vostrel-record-" + std::to_string(getpid()) + ".json");
  {
    // The stream lives in its own block so that it is flushed and closed before the file is opened
    // again. Without this the descriptor could see only part of the text. The process number in
    // the name keeps test processes running at the same time apart.
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(reads_back(entry, read_entry(fd)));
  close(fd);
  std::filesystem::remove(path);
}

// --- malformed and edge inputs ---------------------------------------------------

const std::string kOcr = R"({"status":"success","text":"t","error":null,"elapsed_ms":3,"input_tokens":1,"output_tokens":2})";
const std::string kAsset =
    R"({"id":"i","hash":"h","filename":"f.png","mime_type":"image/png","size":5,"width":1,"height":2,"derived":false})";
const std::string kManifest =
    R"({"schema":"vostrel.output/1","document_id":"d","source_path":"p","source_hash":"h","options_hash":"o",)"
    R"("engine_version":"0.1.1","format":"txt","file_size":7,"status":"success","error":null,)"
    R"("targets":{"text":{"status":"success","error":null}},"property_title":null,"property_author":null,)"
    R"("property_created":null,"property_created_raw":null,"inferred_title":null,)"
    R"("diagnostics":[{"code":"c","location":null}]})";
// The empty object stands for the targets, and the test on repeated targets splits the text at the
// first "{}". No earlier element may contain these two characters.
const std::string kManifestArray =
    R"(["vostrel.output/1","d","p","h","o","0.1.1","txt",7,"success",null,{},null,null,null,null,null,[]])";
const std::string kText =
    R"({"document_id":"d","source_path":"p","text":"t","markdown":"m","text_blake3":"b","char_count":1,"word_count":1})";
// Has only the required members, so it also shows which ones may be absent. It is built into
// kAgentJson and used whole as a search text there, so both always agree.
const std::string kAssetInfo = R"({"id":"a","filename":"a.png","mime_type":"image/png","size":1})";
const std::string kTable =
    R"({"id":"t1","unit_index":1,"heading_path":[],"n_rows":1,"n_cols":1,"rows":[[{"text":"c","rowspan":1,"colspan":1}]]})";
// Must stay below the table and the asset text, because these globals are initialised in the order
// in which they stand. Members can be appended by cutting off the closing brace, as the design
// test does.
const std::string kAgentJson =
    R"({"document_id":"d","source_path":"p","format":"md","outline":[{"level":1,"title":"T","line":1}],)"
    R"("units":[{"index":1,"kind":"page","char_count":1,"body_markdown":"m","body_text":"t"}],)"
    R"("tables":[)" + kTable + R"(],"assets":[)" + kAssetInfo +
    R"(],"notes":[{"unit_index":1,"kind":"footnote","text":"n"}],"capabilities":["text"]})";
// The design comes last, so the nesting cases can put a deep value in its place by replacing
// "null]".
const std::string kAgentJsonArray = R"(["d","p","md",[],[],[],[],[],[],null])";
const std::string kAgentOutput =
    R"({"document_id":"d","source_path":"p","markdown":"m","agent":)" + kAgentJson + "}";
const std::string kChunk =
    R"({"id":"d-e1","document_id":"d","source_path":"p","format":"md","ordinal":1,"unit_kind":"page",)"
    R"("unit_index":1,"kind":"paragraph","heading_path":["H"],"heading_source":"document","embed_text":"H\nt",)"
    R"("text":"t","est_tokens":1,"char_count":1,"content_hash":"c","block_ids":["b"],"asset_ids":[]})";
const std::string kChunkArray =
    R"(["d-e1","d","p","md",1,"page",1,"paragraph",["H"],"document","H\nt","t",1,1,"c",["b"],[]])";
const std::string kSearch =
    R"({"id":"d-s1","document_id":"d","source_path":"p","file_name":"f","format":"md","file_size":1,"ordinal":1,)"
    R"("unit_kind":"page","unit_index":1,"kind":"paragraph","title":null,"heading":"H","heading_path":["H"],)"
    R"("text":"t","property_title":null,"property_author":null,"property_created":null,"created_ts":0,)"
    R"("content_hash":"c"})";
const std::string kSearchArray =
    R"(["d-s1","d","p","f","md",1,1,"page",1,"paragraph",null,"H",["H"],"t",null,null,null,0,"c"])";
const std::string kRecord = R"({"manifest":)" + kManifest + R"(,"text":null,"agent":null,"embedding":[],"search":[]})";
const std::string kEntry = R"({"record":)" + kRecord + R"(,"assets":[]})";

// Names the parser for a case. The parsers return different types and so can't share one table
// directly; run() turns this value into the matching call.
enum class Which { kEntry, kRecord, kManifest, kText, kAgentOutput, kAgentJson, kChunk, kSearch, kAsset, kOcr, kAssets };

// Success is written as the message "ok", so that good and bad cases compare in the same way. The
// whole error is kept too, for comparing the memory and the stream run.
struct Outcome {
  std::string message = "ok";
  uint64_t offset = 0;
  json::ReadError error;
};

// Drops the value and keeps only how the parse ended. A good value isn't enough: finish() must
// succeed too, and this is where input with text behind the value gets its "trailing characters"
// error.
template <class Parse>
Outcome run_parse(Reader& r, Parse parse) {
  Outcome o;
  auto v = parse(r);
  if (v.ok()) {
    auto end = r.finish();
    if (end.ok()) return o;
    o.error = end.error();
  } else {
    o.error = v.error();
  }
  o.message = o.error.message;
  o.offset = o.error.offset;
  return o;
}

Outcome run(Which which, Reader& r) {
  switch (which) {
    case Which::kEntry: return run_parse(r, parse_entry_json);
    case Which::kRecord: return run_parse(r, parse_target_record_json);
    case Which::kManifest: return run_parse(r, parse_manifest_json);
    case Which::kText: return run_parse(r, parse_text_output_json);
    case Which::kAgentOutput: return run_parse(r, parse_agent_output_json);
    case Which::kAgentJson: return run_parse(r, parse_agent_json);
    case Which::kChunk: return run_parse(r, parse_embedding_chunk_json);
    case Which::kSearch: return run_parse(r, parse_search_doc_json);
    case Which::kAsset: return run_parse(r, parse_asset_json);
    case Which::kOcr: return run_parse(r, parse_ocr_result_json);
    case Which::kAssets: return run_parse(r, parse_assets_json);
  }
  return {};
}

// Gives empty arrays inside each other, so nest(2) is "[[]]" and the depth equals the number of
// levels.
std::string nest(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One edit of a valid text and what must come of it. The base is held by pointer, so it must be
// one of the strings that live as long as the program.
struct Case {
  Which which;
  const std::string* base;
  std::string find;     // replaced once in base; empty: the whole base is `replace`
  std::string replace;
  std::string message;  // "ok", or the exact error message
  std::string anchor;   // when set, the error lies behind its first occurrence in the input
};

// Insists that the search text occurs exactly once. Several records share names such as "text" or
// "kind", and an edit at the wrong one might still give an error, but not for the reason the case
// is about.
std::string input_of(const Case& c) {
  if (c.find.empty()) return c.replace;
  std::string s = *c.base;
  const size_t at = s.find(c.find);
  EXPECT_NE(at, std::string::npos) << c.find;
  EXPECT_EQ(s.find(c.find, at + 1), std::string::npos) << "ambiguous: " << c.find;
  if (at != std::string::npos) s.replace(at, c.find.size(), c.replace);
  return s;
}

const std::string kNone;  // base of cases that give the whole input

// Messages are compared in full, so the wording of the reader's errors is fixed by this table.
// Where several members are missing, the first in member order is named: a chunk without
// char_count and content_hash reports char_count. An array that is too short gives its length,
// while one that is too long gives "trailing characters".
std::vector<Case> malformed_cases() {
  const std::string deep10k = std::string(10000, '[') + std::string(10000, ']');
  // Ten thousand objects inside each other, the counterpart to the arrays above, for members the
  // reader skips. Objects need their own case since names and colons stand between their levels.
  const std::string deep_obj10k = [] {
    std::string s;
    for (int i = 0; i < 10000; ++i) s += "{\"k\":";
    s += "1";
    for (int i = 0; i < 10000; ++i) s += "}";
    return s;
  }();
  using W = Which;
  // The nesting limit counts from the outermost value. An agent view takes level 1, so a design of
  // 126 levels reaches 127 and passes while 127 more are refused. Inside a unit, the view, the
  // list and the unit take three levels, so 124 pass and 125 don't. Integers are tried on both
  // sides of their width: 18446744073709551616 is one more than 64 bits hold, so it is reported as
  // a floating point number and not as an integer out of range.
  return {
      // --- missing members
      {W::kEntry, &kNone, "", "{}", "missing field `record`", ""},
      {W::kEntry, &kNone, "", R"({"assets":[]})", "missing field `record`", ""},
      {W::kEntry, &kEntry, R"(,"assets":[])", "", "missing field `assets`", ""},
      {W::kRecord, &kRecord, R"(,"embedding":[])", "", "missing field `embedding`", ""},
      {W::kRecord, &kNone, "", R"({"text":null,"agent":null,"embedding":[]})", "missing field `manifest`", ""},
      {W::kManifest, &kManifest, R"("targets":{"text":{"status":"success","error":null}},)", "",
       "missing field `targets`", ""},
      {W::kManifest, &kManifest, R"(,"diagnostics":[{"code":"c","location":null}])", "",
       "missing field `diagnostics`", ""},
      {W::kManifest, &kNone, "", "{}", "missing field `schema`", ""},
      {W::kManifest, &kManifest, R"("schema")", R"("Schema")", "missing field `schema`", ""},
      {W::kManifest, &kManifest, R"("text":{"status":"success","error":null})", R"("text":{"error":"e"})",
       "missing field `status`", R"("text":)"},
      {W::kManifest, &kManifest, R"({"code":"c","location":null})", R"({"location":"l"})", "missing field `code`",
       R"("diagnostics":)"},
      {W::kText, &kText, R"(,"text_blake3":"b")", "", "missing field `text_blake3`", ""},
      {W::kText, &kNone, "", "{}", "missing field `document_id`", ""},
      {W::kAgentJson, &kAgentJson, R"(,"capabilities":["text"])", "", "missing field `capabilities`", ""},
      {W::kAgentJson, &kAgentJson, R"("rows":)", R"("Rows":)", "missing field `rows`", R"("tables":)"},
      {W::kAgentJson, &kAgentJson, R"(,"size":1)", "", "missing field `size`", R"("assets":)"},
      {W::kAgentJson, &kAgentJson, kAssetInfo, "{}", "missing field `id`", R"("assets":)"},
      {W::kAgentJson, &kAgentJson, R"("kind":"footnote",)", "", "missing field `kind`", R"("notes":)"},
      {W::kAgentJson, &kAgentJson, R"({"unit_index":1,"kind":"footnote","text":"n"})", "{}",
       "missing field `unit_index`", R"("notes":)"},
      {W::kAgentJson, &kAgentJson, R"({"level":1,"title":"T","line":1})", R"({"level":1,"line":1})",
       "missing field `title`", R"("outline":)"},
      {W::kAgentJson, &kAgentJson, R"(,"body_text":"t")", "", "missing field `body_text`", R"("units":)"},
      {W::kAgentJson, &kAgentJson, R"({"text":"c","rowspan":1,"colspan":1})", R"({"text":"c","colspan":1})",
       "missing field `rowspan`", R"("rows":)"},
      {W::kChunk, &kChunk, R"("est_tokens":1,)", "", "missing field `est_tokens`", ""},
      {W::kChunk, &kChunk, R"("char_count":1,"content_hash":"c",)", "", "missing field `char_count`", ""},
      {W::kSearch, &kSearch, R"("heading":"H",)", "", "missing field `heading`", ""},
      {W::kSearch, &kSearch, R"("kind":"paragraph","title":null,"heading":"H","heading_path":["H"],"text":"t",)",
       R"("title":null,"heading":"H","heading_path":["H"],)", "missing field `kind`", ""},
      {W::kAsset, &kAsset, R"(,"derived":false)", "", "missing field `derived`", ""},
      {W::kAsset, &kAsset, R"("id":"i",)", "", "missing field `id`", ""},
      {W::kOcr, &kOcr, R"("text":"t",)", "", "missing field `text`", ""},
      {W::kOcr, &kNone, "", R"({"text":"t"})", "missing field `status`", ""},

      // --- repeated members, refused before their value is read
      {W::kRecord, &kRecord, R"("text":null,)", R"("text":null,"text":null,)", "duplicate field `text`", ""},
      {W::kRecord, &kRecord, R"("text":null,)", R"("text":null,"text":)" + kText + ",", "duplicate field `text`", ""},
      {W::kManifest, &kManifest, R"("error":null,)", R"("error":null,"error":"again",)", "duplicate field `error`",
       ""},
      {W::kManifest, &kManifest, R"("format":"txt",)", R"("format":"txt","format":[[[[)", "duplicate field `format`",
       ""},
      {W::kEntry, &kEntry, R"(,"assets":[])", R"(,"assets":[],"assets":[])", "duplicate field `assets`", ""},
      {W::kAgentJson, &kAgentJson, R"(,"body_text":"t")", R"(,"body_text":"t","design":null,"design":{})",
       "duplicate field `design`", ""},
      {W::kAgentJson, &kAgentJson, R"("title":"T")", R"("title":"T","title":"U")", "duplicate field `title`", ""},
      {W::kAgentJson, &kAgentJson, R"(,"size":1)", R"(,"size":1,"unit_index":null,"unit_index":1)",
       "duplicate field `unit_index`", ""},
      {W::kAgentJson, &kAgentJson, R"(,"size":1)", R"(,"size":1,"derived":false,"derived":false)",
       "duplicate field `derived`", ""},
      {W::kSearch, &kSearch, R"("text":"t",)", R"("text":"t","title":"again",)", "duplicate field `title`", ""},
      {W::kOcr, &kOcr, R"("elapsed_ms":3,)", R"("elapsed_ms":3,"elapsed_ms":3,)", "duplicate field `elapsed_ms`",
       ""},

      // --- trailing commas and characters
      {W::kManifest, &kManifest, R"("location":null}])", R"("location":null}],)", "trailing comma", ""},
      {W::kManifest, &kManifest, R"("location":null}])", R"("location":null},])", "trailing comma", ""},
      {W::kManifest, &kManifest, R"({"status":"success","error":null}})", R"({"status":"success","error":null},})",
       "trailing comma", ""},
      {W::kManifest, &kManifest, R"("format":"txt",)", R"("format":"txt","x":[1,[2,],3],)", "trailing comma", ""},
      {W::kChunk, &kChunk, R"(["H"])", R"(["H",])", "trailing comma", ""},
      {W::kEntry, &kNone, "", "[" + kRecord + ",[],]", "trailing comma", ""},
      {W::kEntry, &kNone, "", "[" + kRecord + ",[],[]]", "trailing characters", ""},
      {W::kEntry, &kNone, "", kEntry + " \n\t\r", "ok", ""},
      {W::kEntry, &kNone, "", kEntry + " x", "trailing characters", ""},
      {W::kEntry, &kNone, "", kEntry + kEntry, "trailing characters", ""},
      {W::kRecord, &kNone, "", "[" + kManifestArray + ",null,null,[],[]]", "ok", ""},
      {W::kRecord, &kNone, "", "[" + kManifestArray + ",null,null,[]]",
       "invalid length 4, expected struct TargetRecord with 5 elements", ""},
      {W::kRecord, &kNone, "", "[" + kManifestArray + ",null,null,[],[],[]]", "trailing characters", ""},
      {W::kEntry, &kNone, "", "[" + kRecord + ",[]]", "ok", ""},
      {W::kEntry, &kNone, "", "[" + kRecord + "]", "invalid length 1, expected struct Entry with 2 elements", ""},
      {W::kEntry, &kNone, "", "[]", "invalid length 0, expected struct Entry with 2 elements", ""},

      // --- array forms too short
      {W::kManifest, &kNone, "", kManifestArray, "ok", ""},
      {W::kManifest, &kManifestArray, ",[]]", "]", "invalid length 16, expected struct Manifest with 17 elements", ""},
      {W::kManifest, &kManifestArray, ",[]]", ",[],[]]", "trailing characters", ""},
      {W::kText, &kNone, "", R"(["d","p","t","m","b",1,1])", "ok", ""},
      {W::kText, &kNone, "", R"(["d","p","t","m","b",1])", "invalid length 6, expected struct TextOutput with 7 elements",
       ""},
      {W::kAgentOutput, &kNone, "", R"(["d","p","m"])", "invalid length 3, expected struct AgentOutput with 4 elements",
       ""},
      {W::kAgentJson, &kNone, "", kAgentJsonArray, "ok", ""},
      {W::kAgentJson, &kAgentJsonArray, ",null]", "]", "invalid length 9, expected struct AgentJson with 10 elements",
       ""},
      {W::kChunk, &kNone, "", kChunkArray, "ok", ""},
      {W::kChunk, &kChunkArray, ",[]]", "]", "invalid length 16, expected struct EmbeddingChunk with 17 elements", ""},
      {W::kChunk, &kChunkArray, ",[]]", ",[],[]]", "trailing characters", ""},
      {W::kSearch, &kNone, "", kSearchArray, "ok", ""},
      {W::kSearch, &kSearchArray, R"(,"c"])", "]", "invalid length 18, expected struct SearchDoc with 19 elements", ""},
      {W::kAsset, &kNone, "", R"(["i","h","f","m",1,null,null,false,null])", "ok", ""},
      {W::kAsset, &kNone, "", R"(["i","h","f","m",1,null,null,false])",
       "invalid length 8, expected struct Asset with 9 elements", ""},
      {W::kOcr, &kNone, "", R"(["no_text","",null])", "ok", ""},
      {W::kOcr, &kNone, "", R"(["no_text",""])", "invalid length 2, expected struct OcrResult with 6 elements", ""},
      {W::kOcr, &kNone, "", R"(["no_text","",null,1,2,3,4])", "trailing characters", ""},
      {W::kManifest, &kManifest, R"({"code":"c","location":null})", R"(["c"])",
       "invalid length 1, expected struct Diagnostic with 2 elements", ""},
      {W::kManifest, &kManifest, R"({"status":"success","error":null})", R"(["success"])",
       "invalid length 1, expected struct TargetState with 2 elements", ""},
      {W::kAgentJson, &kAgentJson, R"({"text":"c","rowspan":1,"colspan":1})", R"(["c",1])",
       "invalid length 2, expected struct TableCell with 3 elements", ""},
      {W::kAgentJson, &kAgentJson, R"({"level":1,"title":"T","line":1})", R"([1,"T"])",
       "invalid length 2, expected struct OutlineItem with 3 elements", ""},
      {W::kAgentJson, &kAgentJson, R"({"index":1,"kind":"page","char_count":1,"body_markdown":"m","body_text":"t"})",
       R"([1,"page",1,"m","t"])", "invalid length 5, expected struct UnitInfo with 6 elements", ""},
      {W::kAgentJson, &kAgentJson, kTable, R"(["t1",1,[],1,1])",
       "invalid length 5, expected struct TableInfo with 6 elements", ""},
      {W::kAgentJson, &kAgentJson, kAssetInfo, R"(["a","f","m",1,null,null,null,[],[],false,null])", "ok", ""},
      {W::kAgentJson, &kAgentJson, kAssetInfo, R"(["a","f","m",1,null,null,null,[],[],false])",
       "invalid length 10, expected struct AssetInfo with 11 elements", ""},
      {W::kAgentJson, &kAgentJson, kAssetInfo, R"(["a","f","m",1,null,null,null])",
       "invalid length 7, expected struct AssetInfo with 11 elements", ""},
      {W::kAgentJson, &kAgentJson, kAssetInfo, R"(["a","f","m",1,null,null])",
       "invalid length 6, expected struct AssetInfo with 11 elements", ""},
      {W::kAgentJson, &kAgentJson, R"({"unit_index":1,"kind":"footnote","text":"n"})", R"([1,"k","t"])", "ok", ""},
      {W::kAgentJson, &kAgentJson, R"({"unit_index":1,"kind":"footnote","text":"n"})", R"([1,"k"])",
       "invalid length 2, expected struct NoteInfo with 3 elements", ""},

      // --- integer widths and signs
      {W::kAgentJson, &kAgentJson, R"("level":1)", R"("level":255)", "ok", ""},
      {W::kAgentJson, &kAgentJson, R"("level":1)", R"("level":0)", "ok", ""},
      {W::kAgentJson, &kAgentJson, R"("level":1)", R"("level":256)", "invalid value: integer `256`, expected u8",
       R"("level":)"},
      {W::kAgentJson, &kAgentJson, R"("level":1)", R"("level":-1)", "invalid value: integer `-1`, expected u8",
       R"("level":)"},
      {W::kAgentJson, &kAgentJson, R"("level":1)", R"("level":2.5)", "invalid type: floating point `2.5`, expected u8",
       R"("level":)"},
      {W::kAgentJson, &kAgentJson, R"("level":1)", R"("level":1e2)",
       "invalid type: floating point `100.0`, expected u8", R"("level":)"},
      {W::kText, &kText, R"("word_count":1)", R"("word_count":4294967295)", "ok", ""},
      {W::kText, &kText, R"("word_count":1)", R"("word_count":4294967296)",
       "invalid value: integer `4294967296`, expected u32", R"("word_count":)"},
      {W::kText, &kText, R"("char_count":1)", R"("char_count":4294967296)", "ok", ""},
      {W::kAgentJson, &kAgentJson, R"("rowspan":1)", R"("rowspan":4294967295)", "ok", ""},
      {W::kAgentJson, &kAgentJson, R"("rowspan":1)", R"("rowspan":0)", "ok", ""},
      {W::kAgentJson, &kAgentJson, R"("rowspan":1)", R"("rowspan":4294967296)",
       "invalid value: integer `4294967296`, expected u32", R"("rowspan":)"},
      {W::kAgentJson, &kAgentJson, R"("colspan":1)", R"("colspan":-1)", "invalid value: integer `-1`, expected u32",
       R"("colspan":)"},
      {W::kAgentJson, &kAgentJson, R"("size":1)", R"("size":4294967296,"width":4294967295)", "ok", ""},
      {W::kAgentJson, &kAgentJson, R"("size":1)", R"("size":1,"width":4294967296)",
       "invalid value: integer `4294967296`, expected u32", R"("width":)"},
      {W::kAsset, &kAsset, R"("width":1)", R"("width":4294967296)", "invalid value: integer `4294967296`, expected u32",
       R"("width":)"},
      {W::kAsset, &kAsset, R"("height":2)", R"("height":-1)", "invalid value: integer `-1`, expected u32",
       R"("height":)"},
      {W::kAsset, &kAsset, R"("width":1)", R"("width":1.0)", "invalid type: floating point `1.0`, expected u32",
       R"("width":)"},
      {W::kAsset, &kAsset, R"("size":5)", R"("size":18446744073709551615)", "ok", ""},
      {W::kAsset, &kAsset, R"("size":5)", R"("size":18446744073709551616)",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64", R"("size":)"},
      {W::kManifest, &kManifest, R"("file_size":7)", R"("file_size":0)", "ok", ""},
      {W::kManifest, &kManifest, R"("file_size":7)", R"("file_size":-1)", "invalid value: integer `-1`, expected u64",
       R"("file_size":)"},
      {W::kManifest, &kManifest, R"("file_size":7)", R"("file_size":1.5)",
       "invalid type: floating point `1.5`, expected u64", R"("file_size":)"},
      {W::kManifest, &kManifest, R"("file_size":7)", R"("file_size":"7")",
       "invalid type: string \"7\", expected u64", R"("file_size":)"},
      {W::kChunk, &kChunk, R"("ordinal":1)", R"("ordinal":18446744073709551615)", "ok", ""},
      {W::kChunk, &kChunk, R"("ordinal":1)", R"("ordinal":18446744073709551616)",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64", R"("ordinal":)"},
      {W::kChunk, &kChunk, R"("ordinal":1)", R"("ordinal":-1)", "invalid value: integer `-1`, expected u64",
       R"("ordinal":)"},
      {W::kSearch, &kSearch, R"("created_ts":0)", R"("created_ts":-1)", "ok", ""},
      {W::kSearch, &kSearch, R"("created_ts":0)", R"("created_ts":-9223372036854775808)", "ok", ""},
      {W::kSearch, &kSearch, R"("created_ts":0)", R"("created_ts":9223372036854775807)", "ok", ""},
      {W::kSearch, &kSearch, R"("created_ts":0)", R"("created_ts":9223372036854775808)",
       "invalid value: integer `9223372036854775808`, expected i64", R"("created_ts":)"},
      {W::kSearch, &kSearch, R"("created_ts":0)", R"("created_ts":-9223372036854775809)",
       "invalid type: floating point `-9.223372036854776e+18`, expected i64", R"("created_ts":)"},
      {W::kSearch, &kSearch, R"("created_ts":0)", R"("created_ts":1.5)",
       "invalid type: floating point `1.5`, expected i64", R"("created_ts":)"},
      {W::kSearch, &kSearch, R"("file_size":1)", R"("file_size":-1)", "invalid value: integer `-1`, expected u64",
       R"("file_size":)"},
      {W::kSearch, &kSearch, R"("ordinal":1)", R"("ordinal":"1")", "invalid type: string \"1\", expected u64",
       R"("ordinal":)"},
      {W::kAgentJson, &kAgentJson, R"("index":1)", R"("index":1.0)", "invalid type: floating point `1.0`, expected u64",
       R"("index":)"},
      {W::kAgentJson, &kAgentJson, R"("unit_index":1,"kind":"footnote")", R"("unit_index":1.0,"kind":"footnote")",
       "invalid type: floating point `1.0`, expected u64", R"("notes":)"},
      {W::kAgentJson, &kAgentJson, R"("id":"t1","unit_index":1)", R"("id":"t1","unit_index":"1")",
       "invalid type: string \"1\", expected u64", R"("tables":)"},
      {W::kAgentJson, &kAgentJson, R"("size":1)", R"("size":1,"unit_index":-1)",
       "invalid value: integer `-1`, expected u64", R"("unit_index":-)"},
      {W::kAgentJson, &kAgentJson, R"("size":1)", R"("size":1,"unit_index":null)", "ok", ""},
      {W::kOcr, &kOcr, R"("input_tokens":1)", R"("input_tokens":4294967296)",
       "invalid value: integer `4294967296`, expected u32", R"("input_tokens":)"},

      // --- wrong kinds of value
      {W::kRecord, &kRecord, R"("embedding":[])", R"("embedding":null)", "invalid type: null, expected a sequence",
       R"("embedding":)"},
      {W::kRecord, &kRecord, R"("search":[])", R"("search":{})", "invalid type: map, expected a sequence",
       R"("search":)"},
      {W::kRecord, &kRecord, kManifest, "null", "invalid type: null, expected struct Manifest", R"("manifest":)"},
      {W::kRecord, &kRecord, R"("text":null)", R"("text":"t")", "invalid type: string \"t\", expected struct TextOutput",
       R"("text":)"},
      {W::kEntry, &kEntry, kRecord, "null", "invalid type: null, expected struct TargetRecord", R"("record":)"},
      {W::kEntry, &kEntry, R"("assets":[])", R"("assets":null)", "invalid type: null, expected a sequence",
       R"("assets":)"},
      {W::kAssets, &kNone, "", "[null]", "invalid type: null, expected struct Asset", ""},
      {W::kAssets, &kNone, "", "[" + kAsset + ",5]", "invalid type: integer `5`, expected struct Asset", ""},
      {W::kManifest, &kManifest, R"("targets":{"text":{"status":"success","error":null}})", R"("targets":[])",
       "invalid type: sequence, expected a map", R"("targets":)"},
      {W::kManifest, &kManifest, R"("targets":{"text":{"status":"success","error":null}})", R"("targets":null)",
       "invalid type: null, expected a map", R"("targets":)"},
      {W::kManifest, &kManifest, R"("schema":"vostrel.output/1")", R"("schema":null)",
       "invalid type: null, expected a string", R"("schema":)"},
      {W::kManifest, &kManifest, R"("diagnostics":[{"code":"c","location":null}])", R"("diagnostics":[null])",
       "invalid type: null, expected struct Diagnostic", R"("diagnostics":)"},
      {W::kManifest, &kManifest, R"("text":{"status":"success","error":null})", R"("text":"success")",
       "invalid type: string \"success\", expected struct TargetState", R"("text":)"},
      {W::kAgentOutput, &kAgentOutput, R"("agent":{)", R"("agent":null,"x":{)",
       "invalid type: null, expected struct AgentJson", R"("agent":)"},
      {W::kAgentJson, &kAgentJson, R"("outline":[{"level":1,"title":"T","line":1}])", R"("outline":null)",
       "invalid type: null, expected a sequence", R"("outline":)"},
      {W::kAgentJson, &kAgentJson, R"("outline":[{"level":1,"title":"T","line":1}])", R"("outline":[5])",
       "invalid type: integer `5`, expected struct OutlineItem", R"("outline":)"},
      {W::kAgentJson, &kAgentJson, R"("tables":[)", R"("tables":[null,)", "invalid type: null, expected struct TableInfo",
       R"("tables":)"},
      {W::kAgentJson, &kAgentJson, R"("tables":[)" + kTable + "]", R"("tables":null)",
       "invalid type: null, expected a sequence", R"("tables":)"},
      {W::kAgentJson, &kAgentJson, R"("assets":[)", R"("assets":[null,)", "invalid type: null, expected struct AssetInfo",
       R"("assets":)"},
      {W::kAgentJson, &kAgentJson, R"("notes":[)", R"("notes":[null,)", "invalid type: null, expected struct NoteInfo",
       R"("notes":)"},
      {W::kAgentJson, &kAgentJson, R"("notes":[{"unit_index":1,"kind":"footnote","text":"n"}])", R"("notes":{})",
       "invalid type: map, expected a sequence", R"("notes":)"},
      {W::kAgentJson, &kAgentJson, R"("rows":[[{"text":"c","rowspan":1,"colspan":1}]])",
       R"("rows":[{"text":"c","rowspan":1,"colspan":1}])", "invalid type: map, expected a sequence", R"("rows":)"},
      {W::kAgentJson, &kAgentJson, R"("rows":[[{"text":"c","rowspan":1,"colspan":1}]])", R"("rows":null)",
       "invalid type: null, expected a sequence", R"("rows":)"},
      {W::kAgentJson, &kAgentJson, R"("rows":[[{"text":"c","rowspan":1,"colspan":1}]])", R"("rows":[[null]])",
       "invalid type: null, expected struct TableCell", R"("rows":)"},
      {W::kAgentJson, &kAgentJson, R"("heading_path":[])", R"("heading_path":null)",
       "invalid type: null, expected a sequence", R"("heading_path":)"},
      {W::kAgentJson, &kAgentJson, R"("heading_path":[])", R"("heading_path":["a",1])",
       "invalid type: integer `1`, expected a string", R"("heading_path":)"},
      {W::kAgentJson, &kAgentJson, R"("size":1)", R"("size":1,"derived":null)", "invalid type: null, expected a boolean",
       R"("derived":)"},
      {W::kAgentJson, &kAgentJson, R"("size":1)", R"("size":1,"body_unit_indices":null)",
       "invalid type: null, expected a sequence", R"("body_unit_indices":)"},
      {W::kAgentJson, &kAgentJson, R"("size":1)", R"("size":1,"note_unit_indices":[1,-2])",
       "invalid value: integer `-2`, expected u64", R"("note_unit_indices":)"},
      {W::kAgentJson, &kAgentJson, R"("capabilities":["text"])", R"("capabilities":[null])",
       "invalid type: null, expected a string", R"("capabilities":)"},
      {W::kChunk, &kChunk, R"("heading_source":"document")", R"("heading_source":null)",
       "invalid type: null, expected a string", R"("heading_source":)"},
      {W::kChunk, &kChunk, R"("block_ids":["b"])", R"("block_ids":[1])", "invalid type: integer `1`, expected a string",
       R"("block_ids":)"},
      {W::kSearch, &kSearch, R"("heading_path":["H"])", R"("heading_path":[null])",
       "invalid type: null, expected a string", R"("heading_path":)"},
      {W::kSearch, &kNone, "", "null", "invalid type: null, expected struct SearchDoc", ""},
      {W::kChunk, &kNone, "", "true", "invalid type: boolean `true`, expected struct EmbeddingChunk", ""},
      {W::kAsset, &kAsset, R"(,"derived":false)", R"(,"derived":false,"ocr":"x")",
       "invalid type: string \"x\", expected struct OcrResult", R"("ocr":)"},
      {W::kOcr, &kOcr, R"("elapsed_ms":3)", R"("elapsed_ms":null)", "invalid type: null, expected u64",
       R"("elapsed_ms":)"},
      {W::kOcr, &kOcr, R"("text":"t")", R"("text":null)", "invalid type: null, expected a string", R"("text":)"},

      // --- the OCR status
      {W::kOcr, &kNone, "", R"({"status":"no_text","text":""})", "ok", ""},
      {W::kOcr, &kOcr, R"("status":"success")", R"("status":"Success")",
       "unknown variant `Success`, expected one of `success`, `no_text`, `failed`", ""},
      {W::kOcr, &kOcr, R"("status":"success")", R"("status":"partial")",
       "unknown variant `partial`, expected one of `success`, `no_text`, `failed`", ""},
      {W::kOcr, &kOcr, R"("status":"success")", R"("status":5)", "expected value", R"("status":)"},
      {W::kOcr, &kOcr, R"("status":"success")", R"("status":null)", "expected value", R"("status":)"},
      {W::kOcr, &kOcr, R"("status":"success")", R"("status":{"no_text":null})", "ok", ""},
      {W::kOcr, &kOcr, R"("status":"success")", R"("status":{"partial":null})",
       "unknown variant `partial`, expected one of `success`, `no_text`, `failed`", ""},
      {W::kOcr, &kOcr, R"("status":"success")", R"("status":{"failed":1})", "expected value", R"("status":)"},
      {W::kOcr, &kOcr, R"("status":"success")", R"("status":{"failed":null,"x":null})", "expected value",
       R"("status":)"},
      {W::kOcr, &kOcr, R"("status":"success")", R"("status":{})", "expected value", R"("status":)"},

      // --- nesting: 127 levels from the outermost value, unknown values unbounded
      {W::kAgentJson, &kAgentJsonArray, "null]", nest(126) + "]", "ok", ""},
      {W::kAgentJson, &kAgentJsonArray, "null]", nest(127) + "]", "recursion limit exceeded", ""},
      {W::kAgentJson, &kAgentJsonArray, "null]", deep10k + "]", "recursion limit exceeded", ""},
      {W::kAgentJson, &kAgentJson, R"(,"capabilities":["text"])",
       R"(,"capabilities":["text"],"design":)" + nest(126), "ok", ""},
      {W::kAgentJson, &kAgentJson, R"(,"capabilities":["text"])",
       R"(,"capabilities":["text"],"design":)" + nest(127), "recursion limit exceeded", ""},
      // units[0] is level 3 inside the agent view, so its design may add 124
      {W::kAgentJson, &kAgentJson, R"(,"body_text":"t")", R"(,"body_text":"t","design":)" + nest(124), "ok", ""},
      {W::kAgentJson, &kAgentJson, R"(,"body_text":"t")", R"(,"body_text":"t","design":)" + nest(125),
       "recursion limit exceeded", ""},
      {W::kManifest, &kManifest, R"("format":"txt",)", R"("format":"txt","unknown":)" + deep10k + ",", "ok", ""},
      {W::kManifest, &kManifest, R"("format":"txt",)", R"("format":"txt","unknown":)" + deep_obj10k + ",", "ok", ""},
      {W::kEntry, &kEntry, R"(,"assets":[])", R"(,"assets":[],"x":)" + deep10k, "ok", ""},

      // --- strings: UTF-8 and surrogates in read and in skipped values
      {W::kManifest, &kManifest, R"("source_path":"p")", "\"source_path\":\"p\xFF\"", "invalid UTF-8 in string",
       R"("source_path":)"},
      {W::kManifest, &kManifest, R"("source_path":"p")", "\"source_path\":\"\xC0\xAF\"", "invalid UTF-8 in string",
       R"("source_path":)"},
      {W::kManifest, &kManifest, R"("format":"txt",)", "\"format\":\"txt\",\"skipped\":[\"\xFF\xC0\xAF\"],", "ok", ""},
      {W::kManifest, &kManifest, R"("source_path":"p")", R"("source_path":"\ud83d\ude00")", "ok", ""},
      {W::kManifest, &kManifest, R"("source_path":"p")", R"("source_path":"\ud83d")", "lone surrogate in hex escape",
       R"("source_path":)"},
      {W::kManifest, &kManifest, R"("source_path":"p")", R"("source_path":"\ude00\ud83d")",
       "lone surrogate in hex escape", R"("source_path":)"},
      {W::kManifest, &kManifest, R"("format":"txt",)", R"("format":"txt","skipped":"\ude00\ud83d",)", "ok", ""},
      {W::kManifest, &kManifest, R"("source_path":"p")", "\"source_path\":\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string", R"("source_path":)"},
      {W::kManifest, &kManifest, R"("format":"txt",)", "\"format\":\"txt\",\"skipped\":\"a\tb\",",
       "control character (\\u0000-\\u001F) found while parsing a string", R"("skipped":)"},
      {W::kManifest, &kManifest, R"("format":"txt",)", R"("format":"txt","skipped":"\q",)", "invalid escape",
       R"("skipped":)"},
      {W::kManifest, &kManifest, R"("schema")", R"("sch\u0065ma")", "ok", ""},
      {W::kManifest, &kManifest, R"("text":{)", "\"te\xFFxt\":{", "invalid UTF-8 in string", R"("targets":)"},

      // --- truncated input
      {W::kEntry, &kNone, "", "", "EOF while parsing a value", ""},
      {W::kEntry, &kNone, "", R"({"record":)", "EOF while parsing a value", ""},
      {W::kEntry, &kNone, "", kEntry.substr(0, kEntry.size() - 1), "EOF while parsing an object", ""},
      {W::kManifest, &kManifest, R"("status":"success","error":null,"targets":{"text":{"status":"success","error":null}},"property_title":null,"property_author":null,"property_created":null,"property_created_raw":null,"inferred_title":null,"diagnostics":[{"code":"c","location":null}]})",
       R"("status":"succ)", "EOF while parsing a string", ""},
  };
}

TEST(RecordReaderMalformed, EachCaseGivesItsMessageAtItsMember) {
  for (const Case& c : malformed_cases()) {
    const std::string input = input_of(c);
    // The deep inputs are over 20,000 characters long, so failure messages show only the first
    // 300.
    const std::string shown = input.size() > 300 ? input.substr(0, 300) + "..." : input;
    Reader mem(input);
    const Outcome o = run(c.which, mem);
    EXPECT_EQ(o.message, c.message) << shown;
    if (!c.anchor.empty() && o.message != "ok") {
      // The anchor ends where the value of the offending member begins, so the offset must be at
      // least the anchor's position plus its length. This is only a lower bound, and it shows that
      // the error wasn't raised before that member was reached.
      const size_t at = input.find(c.anchor);
      ASSERT_NE(at, std::string::npos) << c.anchor;
      EXPECT_GE(o.offset, at + c.anchor.size()) << "error before " << c.anchor << " in " << shown;
    }
    // Streaming through one-byte refills stops at the same place.
    testing::ChunkStream source(input, 1);
    Reader streamed(source);
    const Outcome s = run(c.which, streamed);
    EXPECT_EQ(s.message, o.message) << shown;
    // Comparing the whole error, not just its message, also demands the same offset from both
    // sources, so positions must keep counting across refills.
    EXPECT_EQ(s.error, o.error) << shown;
  }
}

// --- values read in the edge cases -------------------------------------------------

template <class T, class Parse>
T must_read(const std::string& text, Parse parse) {
  // Reads one value and checks that nothing follows it. On failure the expectation is recorded and
  // a default value comes back, so the calling test can go on instead of using a value that isn't
  // there.
  Reader r(text);
  auto v = parse(r);
  EXPECT_TRUE(v.ok()) << v.error().to_string() << "\n" << text;
  EXPECT_TRUE(r.finish().ok());
  return v.ok() ? std::move(v).value() : T{};
}

TEST(RecordReaderValues, TargetsAreOrderedByNameAndTheLastRepeatWins) {
  // The two find calls cut the array text around the empty targets, and the +2 steps over the two
  // braces. The new map names "text" twice and mixes object and array states, with the error left
  // out in some.
  const Manifest m = must_read<Manifest>(
      kManifestArray.substr(0, kManifestArray.find("{}")) +
          R"({"text":{"status":"success","error":null},"agent":["failed","boom"],"no purpose":{"status":""},)"
          R"("text":{"status":"failed"}})" +
          kManifestArray.substr(kManifestArray.find("{}") + 2),
      parse_manifest_json);
  // Four entries give three targets, as the second "text" replaces the first completely. Repeats
  // are allowed here because the names are data, whereas a repeated member of a record is refused.
  ASSERT_EQ(m.targets.size(), 3u);
  EXPECT_EQ(m.targets.begin()->first, "agent");
  EXPECT_EQ(m.targets.at("agent"), (TargetState{"failed", "boom"}));
  EXPECT_EQ(m.targets.at("no purpose"), (TargetState{"", std::nullopt}));
  EXPECT_EQ(m.targets.at("text"), (TargetState{"failed", std::nullopt}));
  EXPECT_TRUE(must_read<Manifest>(kManifestArray, parse_manifest_json).targets.empty());
}

TEST(RecordReaderValues, AbsentAndNullOptionalsAndDefaults) {
  // The first asset leaves the optional members out and the second gives some of them as null.
  // Both must end as the same value, with derived false and both index lists empty.
  const auto infos = must_read<std::vector<AssetInfo>>("[" + kAssetInfo + "," +
                                                           R"({"id":"a","filename":"a.png","mime_type":"image/png",)"
                                                           R"("size":1,"width":null,"height":null,"unit_index":null,)"
                                                           R"("ocr":null}])",
                                                       parse_asset_infos_json);
  ASSERT_EQ(infos.size(), 2u);
  const AssetInfo expected{"a", "a.png", "image/png", 1, std::nullopt, std::nullopt, std::nullopt, {}, {}, false,
                           std::nullopt};
  EXPECT_EQ(infos[0], expected);
  EXPECT_EQ(infos[1], expected);

  // The array stops after the error, so the elapsed time becomes 0 and both token counts are
  // absent.
  const auto ocr = must_read<std::optional<OcrResult>>(R"(["failed","",null])", parse_ocr_result_json);
  EXPECT_EQ(ocr, (OcrResult{OcrStatus::kFailed, "", std::nullopt, 0, std::nullopt, std::nullopt}));
  // A status may also be written as an object with its name as the only member and null as the
  // value. It stands behind the text here, which shows that member order is free.
  const auto ocr2 = must_read<std::optional<OcrResult>>(R"({"text":"x","status":{"no_text":null}})",
                                                        parse_ocr_result_json);
  EXPECT_EQ(ocr2, (OcrResult{OcrStatus::kNoText, "x", std::nullopt, 0, std::nullopt, std::nullopt}));
  EXPECT_EQ(must_read<std::optional<OcrResult>>(" null", parse_ocr_result_json), std::nullopt);
  EXPECT_EQ(must_read<std::optional<TextOutput>>("null", parse_text_output_json), std::nullopt);
  EXPECT_EQ(must_read<std::optional<AgentOutput>>("null", parse_agent_output_json), std::nullopt);

  const SearchDoc with_nulls = must_read<SearchDoc>(kSearch, parse_search_doc_json);
  std::string without = kSearch;
  // The opening quote in each search text matters: without it, looking for title would also match
  // the end of property_title.
  for (const char* gone : {R"("title":null,)", R"("property_title":null,)", R"("property_author":null,)",
                           R"("property_created":null,)"})
    without.erase(without.find(gone), std::strlen(gone));
  without.replace(without.find(R"("created_ts":0,)"), std::strlen(R"("created_ts":0,)"), "");
  const SearchDoc absent = must_read<SearchDoc>(without, parse_search_doc_json);
  // A timestamp of 0 that was written must stay 0, while a missing one is absent. This is the one
  // difference between the two documents, so it is reset in a copy before they are compared.
  EXPECT_EQ(with_nulls.created_ts, 0);
  EXPECT_EQ(absent.created_ts, std::nullopt);
  EXPECT_EQ(absent.title, std::nullopt);
  SearchDoc adjusted = with_nulls;
  adjusted.created_ts.reset();
  EXPECT_EQ(absent, adjusted);
}

TEST(RecordReaderValues, DesignsNullReadsAsNoneAndObjectsKeepTheLastRepeatInNameOrder) {
  // Cuts off the closing brace, so that each case below can append a design member and close the
  // object itself.
  const std::string base = kAgentJson.substr(0, kAgentJson.size() - 1);
  EXPECT_EQ(must_read<AgentJson>(kAgentJson, parse_agent_json).design, std::nullopt);
  EXPECT_EQ(must_read<AgentJson>(base + R"(,"design":null})", parse_agent_json).design, std::nullopt);
  const AgentJson a =
      must_read<AgentJson>(base + R"(,"design":{"b":[null,1.0,-3,"x"],"a":1,"b":{"z":true,"y":null}}})",
                           parse_agent_json);
  ASSERT_TRUE(a.design.has_value());
  // The first "b", with its array, is gone because the later one replaced it. Members come out
  // sorted by name at both levels: "a" before "b", and "y" before "z", although the input has "z"
  // first.
  EXPECT_EQ(json::to_string(*a.design), R"({"a":1,"b":{"y":null,"z":true}})");
  const auto units = must_read<std::vector<UnitInfo>>(
      R"([[1,"page",2,"m","t",null],[1,"page",2,"m","t",[null]],{"design":0,"index":1,"kind":"k",)"
      R"("char_count":2,"body_markdown":"","body_text":""}])",
      parse_units_json);
  ASSERT_EQ(units.size(), 3u);
  // Only a design that is null as a whole counts as absent. A null inside an array is kept, and 0
  // is a present value, so neither may be mistaken for a missing design.
  EXPECT_EQ(units[0].design, std::nullopt);
  EXPECT_EQ(units[1].design, json::Value(json::Value::Array{nullptr}));
  EXPECT_EQ(units[2].design, json::Value(0));
}

TEST(RecordReaderValues, TableRowsKeepTheirShape) {
  const auto tables = must_read<std::vector<TableInfo>>(
      R"([{"id":"t","unit_index":0,"heading_path":["A","B"],"n_rows":5,"n_cols":9,)"
      R"("rows":[[["a",0,0]],[{"colspan":2,"text":"b","rowspan":1},["c",1,1],["d",4294967295,1]],[]]}])",
      parse_tables_json);
  ASSERT_EQ(tables.size(), 1u);
  const TableInfo& t = tables[0];
  // The counts say 5 by 9 although there are three rows, the longest with three cells. They are
  // kept as written and not worked out from the rows.
  EXPECT_EQ(t.n_rows, 5u);
  EXPECT_EQ(t.n_cols, 9u);
  EXPECT_EQ(t.heading_path, (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(t.rows.size(), 3u);
  // The cells mix array form, member order and shuffled members. In the second row the column span
  // comes first in the text but must still land in the last field.
  EXPECT_EQ(t.rows[0], (std::vector<TableCell>{{"a", 0, 0}}));
  EXPECT_EQ(t.rows[1], (std::vector<TableCell>{{"b", 1, 2}, {"c", 1, 1}, {"d", 4294967295u, 1}}));
  EXPECT_TRUE(t.rows[2].empty());
  EXPECT_TRUE(must_read<std::vector<TableInfo>>("[]", parse_tables_json).empty());
  EXPECT_EQ(must_read<std::optional<uint64_t>>(" 18446744073709551615", parse_optional_unit_index_json), UINT64_MAX);
  EXPECT_EQ(must_read<std::vector<uint64_t>>("[0, 1 ,2]", parse_unit_index_list_json),
            (std::vector<uint64_t>{0, 1, 2}));
}

TEST(RecordReaderValues, ReversedMemberOrderReadsTheSame) {
  Gen gen(5);
  const TargetRecord rec = gen.record();
  // Takes the names from what the writer really wrote, so the test follows the record if members
  // are added.
  std::vector<std::string> names = parse_tree(target_record_json(rec)).names;
  std::reverse(names.begin(), names.end());
  std::string text;
  {
    // Only the top level is reversed; nested records stay in member order.
    text = "{";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) text += ",";
      const std::string name = names[i];
      text += "\"" + name + "\":";
      // The text is written and walked again from the start for each name, since a reader only
      // moves forward and the names are wanted in reverse.
      const std::string full = target_record_json(rec);
      // Cut the member's own text out of the compact form.
      Reader r(full);
      EXPECT_TRUE(r.begin_object().ok());
      Reader::Cursor cur;
      for (;;) {
        auto key = r.next_member(cur);
        if (!key.ok() || !key->has_value()) {
          // Ends the inner loop if the name never comes up or the reader fails, because the loop
          // has no other way out in that case.
          ADD_FAILURE() << "member " << name << " not found";
          break;
        }
        const bool hit = **key == name;
        // After next_member the reader stands at the value, and skip_value moves it to just
        // behind. The difference between the two positions is thus the value's exact text, copied
        // without parsing it. The skip is needed for the other members too, as it leads on to the
        // next name.
        const uint64_t from = r.position();
        EXPECT_TRUE(r.skip_value().ok());
        if (hit) {
          text += full.substr(from, r.position() - from);
          break;
        }
      }
    }
    text += "}";
  }
  Reader r(text);
  auto got = parse_target_record_json(r);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(*got, rec);
}

// --- robustness ------------------------------------------------------------------

TEST(RecordReaderRobustness, EveryTruncationFailsCleanly) {
  Gen gen(9);
  Entry entry = gen.entry();
  // Sets an agent output and adds an asset whatever the seed has drawn, so that the prefixes also
  // end inside these parts.
  entry.record.agent = AgentOutput{"d", "p", "m", gen.agent_json(), {}};
  entry.assets.push_back(gen.asset());
  const std::string text = entry_json(entry);
  // The text ends with the closing brace of the entry, with no whitespace behind it. Every shorter
  // prefix, including the empty one, is therefore incomplete and must be refused; whitespace at
  // the end would make the longest prefixes valid.
  for (size_t n = 0; n < text.size(); ++n) {
    auto e = read_entry_from_string(std::string_view(text).substr(0, n));
    ASSERT_FALSE(e.ok()) << "prefix of " << n << " bytes";
  }
  EXPECT_TRUE(read_entry_from_string(text).ok());
}

TEST(RecordReaderRobustness, SharedTestDocumentsAreRefusedWithoutCrashing) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  size_t files = 0;
  for (const auto& path : testing::files_under(testing::shared_testdata_dir())) {
    // Binary mode hands the bytes over unchanged, whatever the format of the document is.
    std::ifstream in(path, std::ios::binary);
    auto e = read_entry(in);
    EXPECT_FALSE(e.ok()) << path;
    ++files;
  }
  // Without this count, an empty directory would let the test pass without having read a single
  // file.
  EXPECT_GT(files, 0u);
}

TEST(RecordReaderRobustness, ReadErrorsOfTheFileAreErrors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  auto empty = read_entry(fds[0]);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "EOF while parsing a value at line 1 column 0");
  close(fds[0]);
  // No file has the descriptor -1, so the read itself fails. Only the start of the message is
  // compared, which leaves the wording of the cause open.
  auto bad = read_entry(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(), ::testing::StartsWith("cannot read: "));
}

}  // namespace
}  // namespace vostrel
