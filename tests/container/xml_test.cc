/*
 * Checks the XML pull reader, its attribute walk, reference handling and namespace scopes against
 * written-out results. A document goes through a Reader, either from memory or from a stream cut
 * into chunks, and drain flattens its events and errors into Items that compare by value. The
 * streaming test runs the same documents both ways and takes the in-memory list as the reference.
 * The last two tests unpack packages of a shared corpus with the ZIP readers and feed their XML
 * parts through the same drain.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "container/xml/namespaces.h"
#include "container/xml/reader.h"
#include "container/zip/archive.h"
#include "container/zip/lenient.h"
#include "support/chunk_stream.h"
#include "support/testdata.h"

namespace vostrel::xml {
namespace {

using ::testing::HasSubstr;

// An event or error flattened for comparison.
struct Item {
  bool error = false;
  // Errors leave this at kEof, so a test for a proper end of document has to look at error as well
  // as at kind.
  EventKind kind = EventKind::kEof;
  // The raw text of an event, or the message of an error.
  std::string raw;
  // Byte offsets with end exclusive. For an error, start is the position the error names and end
  // is where the reader stands afterwards, so comparing Items also pins down where reading
  // resumes.
  uint64_t start = 0, end = 0;
  // Takes in all five fields, so a wrong offset fails a test just as a wrong text does.
  bool operator==(const Item&) const = default;
};
// GoogleTest prints Items through this when a comparison fails; the kind appears as its number.
std::ostream& operator<<(std::ostream& os, const Item& i) {
  return os << (i.error ? "error " : "event ") << static_cast<int>(i.kind) << " '" << i.raw << "' " << i.start << "-"
            << i.end;
}

// Reads to the end, going on after errors while the position grows.
std::vector<Item> drain(Reader& reader, size_t max_items = 1000000) {
  std::vector<Item> out;
  // No position in a document equals this start value, so a first error at offset 0 is not taken
  // for a standstill.
  uint64_t last = UINT64_MAX;
  // The cap ends the loop even for a reader that keeps producing items and does not reach kEof.
  while (out.size() < max_items) {
    auto e = reader.next();
    if (!e.ok()) {
      out.push_back({true, EventKind::kEof, e.error().message, e.error().position, reader.position()});
      // Two errors in a row of errors with the reader at the same position mean no progress, and
      // going on would repeat them. The repeated error stays as the last item, with no kEof behind
      // it.
      if (reader.position() == last) break;
      last = reader.position();
      continue;
    }
    // The raw text is copied, so the list does not depend on the reader once drain returns.
    out.push_back({false, e->kind, std::string(e->raw), e->start, e->end});
    if (e->kind == EventKind::kEof) break;
  }
  return out;
}

std::vector<Item> events_in_memory(std::string_view text, ReaderOptions options = {}) {
  Reader reader(text, options);
  return drain(reader);
}
std::vector<Item> events_streamed(std::string_view text, size_t chunk, ReaderOptions options = {}) {
  // The chunk size is given to the stream and to the Reader alike, so small values strain both
  // sides of the input handling.
  testing::ChunkStream stream(text, chunk);
  Reader reader(stream, options, chunk);
  return drain(reader);
}

TEST(XmlReader, EventsRawTextsAndPositions) {
  // Both the entity value and the attribute a hold a '>' inside quotes, which must not end the
  // markup around it.
  const std::string doc =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"a>b\">]><!--c--><?pi x?>"
      "<p:r a=\"x>y\" b='1'>t &amp;&#38;&#x26;&nbsp;<![CDATA[<raw>]]><e/></p:r>";
  // Raw texts leave out the delimiters while the offsets include them: the comment "c" covers 53
  // to 61, the eight bytes of its whole markup. Each event starts where the one before it ended,
  // and references come as events of their own, unresolved.
  std::vector<Item> want = {
      {false, EventKind::kDecl, "xml version=\"1.0\"", 0, 21},
      {false, EventKind::kDocType, "r [<!ENTITY e \"a>b\">]", 21, 53},
      {false, EventKind::kComment, "c", 53, 61},
      {false, EventKind::kPI, "pi x", 61, 69},
      {false, EventKind::kStart, "p:r a=\"x>y\" b='1'", 69, 88},
      {false, EventKind::kText, "t ", 88, 90},
      {false, EventKind::kGeneralRef, "amp", 90, 95},
      {false, EventKind::kGeneralRef, "#38", 95, 100},
      {false, EventKind::kGeneralRef, "#x26", 100, 106},
      {false, EventKind::kGeneralRef, "nbsp", 106, 112},
      {false, EventKind::kCData, "<raw>", 112, 129},
      {false, EventKind::kEmpty, "e", 129, 133},
      {false, EventKind::kEnd, "p:r", 133, 139},
      {false, EventKind::kEof, "", 139, 139},
  };
  // The offsets above were worked out for exactly this text, so an edit to the document stops here
  // first instead of producing a list of shifted positions.
  ASSERT_EQ(doc.size(), 139u);
  EXPECT_EQ(events_in_memory(doc), want);
}

TEST(XmlReader, NamesAndAttributesOnDemand) {
  Reader reader("<w:p w:val=\"a&amp;b\" r:id='x' plain=\"1\"/>");
  auto e = reader.next();
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->kind, EventKind::kEmpty);
  EXPECT_EQ(e->name(), "w:p");
  EXPECT_EQ(local_name(e->name()), "p");
  EXPECT_EQ(local_name_after_last_colon("a:b:c"), "c");
  // local_name cuts at the first colon and local_name_after_last_colon at the last one; the two
  // differ only for names with more than one colon, as "a:b:c" shows.
  EXPECT_EQ(local_name("a:b:c"), "b:c");
  auto it = e->attributes();
  std::vector<std::pair<std::string, std::string>> got;
  // The outer value tells whether there is another attribute, the inner one whether that attribute
  // is well formed.
  while (auto a = it.next()) {
    ASSERT_TRUE(a->ok());
    got.emplace_back((*a)->key, (*a)->value);
  }
  // Attribute values arrive as written, with "&amp;" still in place; turning it into "&" is a
  // separate call to unescape.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"w:val", "a&amp;b"}, {"r:id", "x"}, {"plain", "1"}}));
  EXPECT_EQ(*unescape("a&amp;b"), "a&b");
}

TEST(XmlReader, AttributeErrorsAreItemsAndTheWalkGoesOn) {
  // One faulty attribute costs one error item, and the walk picks up behind it. The pair
  // d="4"e="5" gives a single error that names d, and neither d nor e is delivered as an
  // attribute; f, after the next space, is fine again.
  AttributeIterator it(" a=\"1\" a=\"2\" b c=3 d=\"4\"e=\"5\" f=\"6\"");
  std::vector<std::string> seen;
  while (auto a = it.next()) seen.push_back(a->ok() ? std::string((*a)->key) : "error: " + a->error().message);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "error: duplicate attribute a", "error: attribute b has no value",
                                            "error: value of attribute c is not quoted",
                                            "error: no white space after attribute d", "f"}));
}

TEST(XmlReader, ManyAttributesAreCheckedWithoutQuadraticCost) {
  std::string tag;
  // Comparing each name with those before it would take about 200000 * 200000 / 2, or 2 * 10^10,
  // comparisons, which would show in the run time.
  for (int i = 0; i < 200000; ++i) tag += " a" + std::to_string(i) + "=\"v\"";
  // Repeats a name from near the start, so the duplicate is found only if names seen long ago are
  // still known.
  tag += " a7=\"again\"";
  AttributeIterator it(tag);
  size_t ok = 0, errors = 0;
  while (auto a = it.next()) a->ok() ? ++ok : ++errors;
  EXPECT_EQ(ok, 200000u);
  EXPECT_EQ(errors, 1u);
}

TEST(XmlReader, ReferencesResolveOnlyPredefinedAndNumeric) {
  struct Case {
    const char* name;
    // nullopt where the reference must stay unresolved.
    std::optional<std::string> want;
  };
  // The numeric cases reach the limits of Unicode: #xD55C needs three UTF-8 bytes and #x1F600
  // four, while #xD800 is a surrogate, #x110000 lies one past the last code point and #0 is
  // refused too. "#" has no digits, "#12a" has a letter in a decimal number, and "AMP" shows that
  // names are case-sensitive.
  for (const auto& c : std::vector<Case>{{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"},
                                         {"#65", "A"}, {"#x41", "A"}, {"#xD55C", "\xED\x95\x9C"},
                                         {"#x1F600", "\xF0\x9F\x98\x80"}, {"nbsp", std::nullopt},
                                         {"#xD800", std::nullopt}, {"#x110000", std::nullopt}, {"#0", std::nullopt},
                                         {"#", std::nullopt}, {"#12a", std::nullopt}, {"AMP", std::nullopt}}) {
    EXPECT_EQ(resolve_reference(c.name), c.want) << c.name;
  }
  auto bad = unescape("x &nbsp; y");
  ASSERT_FALSE(bad.ok());
  // The position counts from the start of the string given to unescape; 2 is the offset of the
  // '&'.
  EXPECT_EQ(bad.error().position, 2u);
  EXPECT_THAT(bad.error().message, HasSubstr("&nbsp;"));
  // Without its semicolon even a predefined name is an error and is not passed through as text.
  EXPECT_FALSE(unescape("x &amp y").ok());
}

TEST(XmlReader, ErrorsCarryPositionsAndReadingResumes) {
  // Three faults in one document: </a> closes <b>, a lone '&' stands in the text, and the quote of
  // x='1 is not closed.
  auto items = events_in_memory("<a><b></a>text & more</b><c x='1></c>");
  ASSERT_GE(items.size(), 5u);
  // The start is that of the wrong tag and the end lies behind it, so the tag is skipped as a
  // whole.
  EXPECT_EQ(items[2], (Item{true, EventKind::kEof, "end tag </a> does not match <b>", 6, 10}));
  EXPECT_EQ(items[3].raw, "text ");
  // Only the '&' at offset 15 is consumed, and reading goes on at 16 with the text after it.
  EXPECT_EQ(items[4], (Item{true, EventKind::kEof, "unterminated reference", 15, 16}));
  // Even with the open quote at the end of the document, drain reaches a real kEof and does not
  // stop on a repeated error.
  EXPECT_EQ(items.back().kind, EventKind::kEof);
  EXPECT_FALSE(items.back().error);
  // No end-name checks: the mismatch passes.
  auto loose = events_in_memory("<a></b>", {.check_end_names = false});
  EXPECT_EQ(loose[1], (Item{false, EventKind::kEnd, "b", 3, 7}));
}

// End tags: the plain form, white space before '>', junk after the name,
// no name, and names longer than the short scan; in memory and streamed a
// byte at a time alike.
TEST(XmlReader, EndTagForms) {
  // With 80 letters the start tag takes 82 bytes and the end tag 83, which gives the range 82 to
  // 165 below, or 166 with the space.
  const std::string long_name(80, 'n');
  const struct {
    std::string doc;
    Item end;  // the event or error after the start tag
  } cases[] = {
      {"<a></a>", {false, EventKind::kEnd, "a", 3, 7}},
      {"<a></a \t\n>", {false, EventKind::kEnd, "a", 3, 10}},
      {"<a></a b>", {true, EventKind::kEof, "malformed end tag", 3, 9}},
      {"<a></'a>", {true, EventKind::kEof, "end tag </'a> does not match <a>", 3, 8}},
      {"<a></>", {true, EventKind::kEof, "malformed end tag", 3, 6}},
      {"<a></ a>", {true, EventKind::kEof, "malformed end tag", 3, 8}},
      {"<" + long_name + "></" + long_name + ">", {false, EventKind::kEnd, long_name, 82, 165}},
      {"<" + long_name + "></" + long_name + " >", {false, EventKind::kEnd, long_name, 82, 166}},
      {"<a></a", {true, EventKind::kEof, "unterminated end tag", 3, 6}},
  };
  for (const auto& c : cases) {
    // One byte per chunk puts a chunk boundary inside each end tag, between "<" and "/" as well as
    // within the name.
    for (const std::vector<Item>& items : {events_in_memory(c.doc), events_streamed(c.doc, 1)}) {
      ASSERT_GE(items.size(), 2u) << c.doc;
      EXPECT_EQ(items[1], c.end) << c.doc;
    }
  }
}

TEST(XmlReader, ExpandEmptyAndBom) {
  // The skipped byte order mark still counts in the offsets, so the tag starts at 3. With
  // expand_empty, <a/> becomes a start event for the whole tag and an end event of zero width at
  // 7.
  auto items = events_in_memory("\xEF\xBB\xBF<a/>", {.expand_empty = true, .skip_bom = true});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (Item{false, EventKind::kStart, "a", 3, 7}));
  EXPECT_EQ(items[1], (Item{false, EventKind::kEnd, "a", 7, 7}));
  // By default the mark is not dropped and comes out as text.
  auto kept = events_in_memory("\xEF\xBB\xBF<a/>");
  EXPECT_EQ(kept[0].kind, EventKind::kText);
}

// Walks a document as a caller would: push on a start or empty tag, resolve while the element is
// open, and pop when it ends.
TEST(NamespaceResolver, ScopesBindingsAndReservedPrefixes) {
  Reader reader(
      "<w:document xmlns:w=\"urn:w\" xmlns=\"urn:d\"><mc:Choice xmlns:mc=\"urn:mc\" xmlns:w=\"urn:w2\"/>"
      "<p xmlns=\"\"/><x:y/></w:document>");
  NamespaceResolver ns;
  std::vector<std::string> seen;
  for (;;) {
    auto e = reader.next();
    ASSERT_TRUE(e.ok());
    if (e->kind == EventKind::kEof) break;
    if (e->kind == EventKind::kStart || e->kind == EventKind::kEmpty) {
      // The push comes before the lookup because declarations on an element apply to its own name:
      // w:document resolves through the xmlns:w that it carries itself.
      ASSERT_TRUE(ns.push(*e).ok());
      auto prefix = NamespaceResolver::prefix_of(e->name());
      auto uri = ns.resolve(prefix);
      seen.push_back(std::string(e->name()) + "=" + (uri ? std::string(*uri) : "unbound") + ",w=" +
                     std::string(ns.resolve("w").value_or("unbound")));
      // An empty element brings no end event, so its scope is closed here. Otherwise the urn:w2
      // binding of mc:Choice would still hold when <p> is looked up.
      if (e->kind == EventKind::kEmpty) ns.pop();
    } else if (e->kind == EventKind::kEnd) {
      ns.pop();
    }
  }
  // The empty xmlns on p takes the default namespace urn:d away again, hence "unbound", and the
  // prefix x was not declared at all.
  EXPECT_EQ(seen, (std::vector<std::string>{"w:document=urn:w,w=urn:w", "mc:Choice=urn:mc,w=urn:w2",
                                            "p=unbound,w=urn:w", "x:y=unbound,w=urn:w"}));
  // The prefix xml is bound without a declaration, and still is after the scopes of the document
  // have been popped.
  EXPECT_EQ(ns.resolve("xml"), kXmlNamespace);
  // In turn: xml bound to a foreign name, another prefix bound to the xml namespace, xmlns
  // declared as a prefix, the xmlns namespace taken as the default, and a value with a reference
  // that cannot be resolved.
  for (const char* bad : {"<a xmlns:xml=\"urn:other\"/>", "<a xmlns:p=\"http://www.w3.org/XML/1998/namespace\"/>",
                          "<a xmlns:xmlns=\"urn:x\"/>", "<a xmlns=\"http://www.w3.org/2000/xmlns/\"/>",
                          "<a xmlns:p=\"&bad;\"/>"}) {
    Reader r(bad);
    auto e = r.next();
    ASSERT_TRUE(e.ok());
    NamespaceResolver fresh;
    EXPECT_FALSE(fresh.push(*e).ok()) << bad;
  }
  // Declaring xml with its own namespace is allowed. The value of p is unescaped before it is
  // bound.
  Reader ok_xml("<a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" xmlns:p=\"a&amp;b\"/>");
  auto e = ok_xml.next();
  NamespaceResolver fine;
  EXPECT_TRUE(fine.push(*e).ok());
  EXPECT_EQ(fine.resolve("p"), "a&b");
}

// Documents whose events must not depend on how the input arrives.
std::vector<std::string> sample_documents() {
  std::vector<std::string> docs = {
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"a>b\">]><r a=\"x>y\">t&amp;<![CDATA[c]]><e/></r>",
      "<a><b></a>text & more</b><c x='1></c>",
      "<a>unterminated",
      "<!-- never closed",
      "<x y='1'",
      "&toolongreference" + std::string(300, 'q') + ";",
      "<",
      "<a>\xEF\xBB\xBF&#x41;</a>",
  };
  // 199 rows of five cells make a regular document well over 8192 bytes long, so the largest chunk
  // size of the streaming test splits it too.
  std::string sheet = "<worksheet><sheetData>";
  for (int r = 1; r < 200; ++r) {
    sheet += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < 5; ++c) sheet += "<c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>" + std::to_string(r * c) + "</v></c>";
    sheet += "</row>";
  }
  docs.push_back(sheet + "</sheetData></worksheet>");
  // The fixed seed yields the same junk on each run, so a failure can be repeated.
  std::mt19937 rng(1);
  for (int i = 0; i < 50; ++i) {
    std::string junk;
    // Picks from 15 characters, mostly markup, so that tags, quotes and references open and break
    // off at random places. The modulus has to match the length of the string.
    for (int k = 0; k < 300; ++k) junk.push_back("<>/&;='\"ab ![-?"[rng() % 15]);
    docs.push_back(junk);
  }
  return docs;
}

TEST(XmlReader, StreamingGivesTheSameEventsAsMemory) {
  for (const auto& doc : sample_documents()) {
    // The second set of options turns each setting away from its default, so both branches of the
    // reader are compared.
    for (ReaderOptions options : {ReaderOptions{}, ReaderOptions{.check_end_names = false, .expand_empty = true, .skip_bom = true}}) {
      auto want = events_in_memory(doc, options);
      // Items include messages and positions, so errors too must match between the two ways of
      // reading. Only the first 80 bytes of a document are printed on failure.
      EXPECT_EQ(events_streamed(doc, 1, options), want) << doc.substr(0, 80);
      EXPECT_EQ(events_streamed(doc, 7, options), want) << doc.substr(0, 80);
      EXPECT_EQ(events_streamed(doc, 8192, options), want) << doc.substr(0, 80);
    }
  }
}

TEST(XmlReader, StreamFailureIsReported) {
  class Failing final : public ByteStream {
   public:
    Result<size_t> read(std::span<char> out) override {
      // The first read delivers a complete start tag; later ones fail, so the error falls between
      // two events.
      if (calls_++ == 0) {
        std::memcpy(out.data(), "<a>", 3);
        return size_t{3};
      }
      return make_error("disk gone");
    }
    int calls_ = 0;
  } stream;
  Reader reader(stream);
  std::vector<std::string> seen;
  // Bounded, so a reader that repeated the stream's error would fail the comparison below and not
  // hang.
  for (int i = 0; i < 5; ++i) {
    auto e = reader.next();
    seen.push_back(e.ok() ? std::string(e->raw) : "error: " + e.error().message);
    if (e.ok() && e->kind == EventKind::kEof) break;
  }
  // The failure is reported once, and the next call gives kEof with an empty raw text.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "error: disk gone", ""}));
}

// The XML bombs of the shared corpus: references stay events, nothing grows.
TEST(XmlReader, EntityBombsExpandNothing) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  for (const char* file : {"spreadsheet__poc-xmlbomb.xlsx", "spreadsheet__poc-xmlbomb-empty.xlsx",
                           "spreadsheet__xxe_in_schema.xlsx"}) {
    std::string bytes = vostrel::testing::read_file(vostrel::testing::shared_testdata_dir() / "office" / "poi" / file);
    auto archive = zip::Archive::open_memory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(archive.ok()) << file;
    size_t doctypes = 0, refs = 0;
    for (size_t i = 0; i < archive->size(); ++i) {
      if (!archive->entry(i).name.ends_with(".xml")) continue;
      auto reader = archive->open_entry(i);
      ASSERT_TRUE(reader.ok());
      // Reads at most about 64 MiB of a part, so a packed bomb cannot fill memory before the XML
      // reader sees it.
      auto part = zip::read_to_string(**reader, 64 << 20);
      ASSERT_TRUE(part.ok());
      Reader xml(*part);
      uint64_t delivered = 0;
      for (auto& item : drain(xml)) {
        // For error items raw is the message, so messages count towards this sum as well.
        delivered += item.raw.size();
        if (!item.error && item.kind == EventKind::kDocType) ++doctypes;
        if (!item.error && item.kind == EventKind::kGeneralRef) {
          ++refs;
          // A reference is either predefined, numeric or left unresolved; a name declared in the
          // document's own DOCTYPE must not resolve.
          EXPECT_TRUE(item.raw == "amp" || item.raw == "lt" || item.raw == "gt" || item.raw == "quot" ||
                      item.raw == "apos" || item.raw[0] == '#' || !resolve_reference(item.raw));
        }
      }
      // Raw texts are pieces of the input and cannot add up to more than it, whereas a replaced
      // entity would push the sum past the size of the part.
      EXPECT_LE(delivered, part->size()) << file;
    }
    // Only the two bomb files have to contain a DOCTYPE and references; without this check the
    // loop would also pass on parts that have neither.
    if (std::string_view(file).find("xmlbomb") != std::string_view::npos) {
      EXPECT_GE(doctypes, 1u) << file;
      EXPECT_GT(refs, 0u) << file;
    }
  }
}

// Every ZIP package of the shared corpus through both ZIP readers and every
// XML part through the XML reader: errors are fine, crashes and hangs not.
TEST(ContainerCorpus, SharedPackagesReadWithoutCrashing) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  size_t zips = 0, strict_opened = 0, lenient_opened = 0, parts = 0, clean_parts = 0;
  for (const auto& path : vostrel::testing::files_under(vostrel::testing::shared_testdata_dir())) {
    std::string bytes = vostrel::testing::read_file(path);
    // Files are picked by their first two bytes, not by their extension.
    if (bytes.size() < 4 || bytes.compare(0, 2, "PK") != 0) continue;
    ++zips;
    std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // Generic, because the strict and the lenient archive are different types with the same calls.
    auto read_parts = [&](const auto& archive) {
      for (size_t i = 0; i < archive.size(); ++i) {
        auto reader = archive.open_entry(i);
        if (!reader.ok()) continue;
        auto data = zip::read_to_string(**reader, 64 << 20);
        // Entries of other kinds are decompressed before they are dropped here, so their data
        // exercises the decoders as well.
        if (!data.ok() || !archive.entry(i).name.ends_with(".xml")) continue;
        ++parts;
        Reader xml(*data);
        auto items = drain(xml);
        // Adds one if the part gave no error at all.
        clean_parts += std::none_of(items.begin(), items.end(), [](const Item& it) { return it.error; });
      }
    };
    if (auto strict = zip::Archive::open(std::make_shared<zip::MemorySource>(view)); strict.ok()) {
      ++strict_opened;
      read_parts(*strict);
    }
    if (auto lenient = zip::LenientArchive::open(view); lenient.ok()) {
      ++lenient_opened;
      read_parts(*lenient);
    }
  }
  std::printf("zip files %zu, strict %zu, lenient %zu, xml parts %zu, without errors %zu\n", zips, strict_opened,
              lenient_opened, parts, clean_parts);
  // Guards the ratios below, which would hold for an empty corpus because 0 >= 0.
  EXPECT_GT(zips, 300u);
  EXPECT_GE(lenient_opened, strict_opened);
  // Multiplying both sides keeps the percentage in whole numbers: of 400 packages at least 360
  // must open. Parts are counted once for each reader that opened the package.
  EXPECT_GE(strict_opened * 100, zips * 90);
  EXPECT_GE(clean_parts * 100, parts * 95);
}

}  // namespace
}  // namespace vostrel::xml
