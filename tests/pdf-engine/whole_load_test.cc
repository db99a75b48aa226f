/*
 * Builds small PDF files in memory, loads them whole and checks what the resulting document holds.
 * One group of tests shares a file whose page tree sits in a compressed object stream, and varies
 * the hook and the byte allowance; others write plain objects through PdfBuilder to try stream
 * decoding, references and the page walk. A load gives either a WholeDocument or a
 * WholeLoadFailure, and one helper unwraps the document.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_builder.h"
#include "pdf_engine/whole_load.h"

namespace vostrel::pdf {
namespace {

using testing::zlib_compress;

std::string be(std::uint64_t v, int bytes) {
  std::string out;
  // Most significant byte first, so be(258, 2) gives 01 02; bits above the given width are
  // dropped.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// Catalog 1 and content 4 stored plainly; pages 2 and page 3 inside object
// stream 5 (Flate); cross-reference stream 6.
std::string object_stream_file(std::string objstm_extra = "") {
  std::string out = "%PDF-1.7\n";
  std::vector<std::uint64_t> at(7, 0);
  auto put = [&](int n, const std::string& body) {
    at[n] = out.size();
    out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  put(1, "<< /Type /Catalog /Pages 2 0 R >>");
  put(4, "<< /Length 5 >>\nstream\nBT ET\nendstream");
  const std::string m2 = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  const std::string m3 = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>";
  // Pairs of object number and offset from /First: node 2 at 0, then page 3 after m2 and one
  // space, so m2's 41 bytes put it at 42.
  const std::string header = "2 0 3 " + std::to_string(m2.size() + 1) + " ";
  const std::string z = zlib_compress(header + m2 + " " + m3);
  put(5, "<< /Type /ObjStm /N 2 /First " + std::to_string(header.size()) + " /Length " + std::to_string(z.size()) +
             " /Filter /FlateDecode " + objstm_extra + ">>\nstream\n" + z + "\nendstream");
  // Taken before object 6 is written, since its value goes into the object's own rows and again
  // after startxref.
  const std::uint64_t xref_at = out.size();
  std::string rows = "\x00" + be(0, 4) + be(65535, 2);
  rows += "\x01" + be(at[1], 4) + be(0, 2);
  rows += "\x02" + be(5, 4) + be(0, 2);
  rows += "\x02" + be(5, 4) + be(1, 2);
  rows += "\x01" + be(at[4], 4) + be(0, 2);
  rows += "\x01" + be(at[5], 4) + be(0, 2);
  rows += "\x01" + be(xref_at, 4) + be(0, 2);
  out += "6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) +
         " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

const WholeDocument& loaded(const std::variant<WholeDocument, WholeLoadFailure>& r) {
  // EXPECT only records a failure; on a failed load the std::get below throws. The reference
  // points into r, so the caller must keep r alive.
  EXPECT_TRUE(std::holds_alternative<WholeDocument>(r));
  return std::get<WholeDocument>(r);
}

std::vector<ObjectRef> ids(const WholeDocument& doc) {
  std::vector<ObjectRef> out;
  for (const auto& [id, o] : doc.objects()) out.push_back(id);
  return out;
}

TEST(WholeLoad, ExpandsObjectStreamsAndListsPages) {
  const std::string file = object_stream_file();
  const auto r = load_whole_document(file, {});
  const WholeDocument& doc = loaded(r);
  EXPECT_EQ(ids(doc), (std::vector<ObjectRef>{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}));
  const PdfObject* objstm = doc.find({5, 0});
  ASSERT_NE(objstm, nullptr);
  // Stream 5 stays in the document beside the objects taken out of it, but no longer has a
  // /Filter.
  EXPECT_FALSE(objstm->as_stream()->dict.contains("Filter"));
  EXPECT_EQ(doc.pages(), (std::vector<ObjectRef>{{3, 0}}));
  EXPECT_TRUE(doc.unexpanded_object_streams().empty());
}

TEST(WholeLoad, HookSeesEveryObjectAndDecides) {
  const std::string file = object_stream_file();
  std::vector<ObjectRef> seen;
  WholeLoadOptions options;
  options.hook = [&](ObjectRef id, const PdfObject& value) -> std::optional<PdfObject> {
    seen.push_back(id);
    // An empty result drops object 4 from the document; a returned value keeps the object.
    if (id == ObjectRef{4, 0}) return std::nullopt;
    return value;  // object stream 5 kept filtered: not expanded
  };
  const auto r = load_whole_document(file, options);
  const WholeDocument& doc = loaded(r);
  // 2 and 3 are missing since they sit in stream 5, which stayed packed. Without node 2 the
  // catalog's /Pages leads nowhere, so no page is listed.
  EXPECT_EQ(seen, (std::vector<ObjectRef>{{1, 0}, {4, 0}, {5, 0}, {6, 0}}));
  EXPECT_EQ(ids(doc), (std::vector<ObjectRef>{{1, 0}, {5, 0}, {6, 0}}));
  EXPECT_EQ(doc.unexpanded_object_streams(), (std::set<ObjectRef>{{5, 0}}));
  EXPECT_TRUE(doc.pages().empty());
}

TEST(WholeLoad, OwnExpansionUnderOneAllowance) {
  const std::string file = object_stream_file();
  WholeLoadOptions tight;
  // Stream 5 decodes to 98 bytes: 9 of header, 41 for node 2, a space and 47 for page 3. That is
  // over 20 and under 200.
  tight.allowance = 20;
  const auto r = load_whole_document(file, tight);
  ASSERT_TRUE(std::holds_alternative<WholeLoadFailure>(r));
  EXPECT_EQ(std::get<WholeLoadFailure>(r), WholeLoadFailure::kOverCeiling);
  WholeLoadOptions enough;
  enough.allowance = 200;
  EXPECT_TRUE(std::holds_alternative<WholeDocument>(load_whole_document(file, enough)));
}

TEST(WholeLoad, IndirectDecodeParmsAreMadeDirect) {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(3, "<< /Predictor 12 /Columns 4294967296 >>");
  const std::string z = zlib_compress("x");
  b.obj(4, "<< /Length " + std::to_string(z.size()) + " /Filter [/FlateDecode] /DecodeParms [3 0 R] >>\nstream\n" +
               z + "\nendstream");
  const auto r = load_whole_document(b.finish(), {});
  const WholeDocument& doc = loaded(r);
  // Flate alone would give the single byte x, so going over even the highest ceiling shows that
  // the reference to object 3 was followed and its huge /Columns used.
  const std::optional<BoundedDecode> d = doc.decode({4, 0}, UINT64_MAX);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->outcome, BoundedDecode::Outcome::kOverCeiling);
  EXPECT_FALSE(doc.decode({3, 0}, 100).has_value());  // not a stream
}

TEST(WholeLoad, ResolveFollowsChainsAndStopsAtLoops) {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(3, "4 0 R");
  b.obj(4, "(end)");
  b.obj(5, "6 0 R");
  b.obj(6, "5 0 R");
  const auto r = load_whole_document(b.finish(), {});
  const WholeDocument& doc = loaded(r);
  // 3 leads through 4 to the string; 5 and 6 point at each other and 9 does not exist, and both
  // cases give null.
  const PdfObject* end = doc.resolve(PdfObject::reference({3, 0}));
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(*end->as_string(), "end");
  EXPECT_EQ(doc.resolve(PdfObject::reference({5, 0})), nullptr);
  EXPECT_EQ(doc.resolve(PdfObject::reference({9, 0})), nullptr);
}

TEST(WholeLoad, PageListInTreeOrder) {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // An empty Pages node holds no page; a page listed twice counts twice; a
  // node met again is skipped; a kid that is no reference is passed over.
  b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 4 0 R 6 0 R << /Type /Page >>] /Count 9 >>");
  b.obj(3, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(4, "<< /Type /Page /Parent 2 0 R >>");
  b.obj(5, "<< /Type /Pages /Kids [7 0 R 2 0 R] /Count 1 >>");
  b.obj(6, "<< /Parent 2 0 R >>");
  b.obj(7, "<< /Type /Page /Parent 5 0 R >>");
  const auto r = load_whole_document(b.finish(), {});
  // Node 3 adds nothing, 5 adds 7 and skips its kid 2, the root already met, and 6 counts as a
  // page although it has no /Type. The root's /Count of 9 has no say in the result.
  EXPECT_EQ(loaded(r).pages(), (std::vector<ObjectRef>{{4, 0}, {7, 0}, {4, 0}, {6, 0}}));
}

TEST(WholeLoad, UnreadableFile) {
  const auto r = load_whole_document("", {});
  ASSERT_TRUE(std::holds_alternative<WholeLoadFailure>(r));
  EXPECT_EQ(std::get<WholeLoadFailure>(r), WholeLoadFailure::kUnreadable);
}

}  // namespace
}  // namespace vostrel::pdf
