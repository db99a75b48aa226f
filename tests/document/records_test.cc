/*
 * Pins the exact JSON text that the record writers give for small hand-built values, and checks
 * that the separate length counters agree with those writers byte for byte. The fixed cases build
 * a value, write it, and compare the text or its size. The property test at the end draws whole
 * documents and records from a seeded generator and requires the counted and written lengths to
 * match. A counter adds to the total it is handed, so a total starts at zero wherever it is
 * compared with a single text. Any change to a member's name, order or null handling has to reach
 * writer and counter together.
 */
#include "document/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "document/document_json.h"
#include "document/record_json.h"
#include "util/utf8.h"

namespace vostrel {
namespace {

using SW = json::Writer<json::StringSink>;

TEST(Records, ReferenceSizes) {
  EXPECT_EQ(docjson::to_json_text(TargetState{"success", std::nullopt}, recjson::write_target_state<SW>),
            "{\"status\":\"success\",\"error\":null}");
  // The three absent optionals leave no trace in the expected text, unlike the error of a target
  // state, which is written as null.
  const OcrResult ocr{OcrStatus::kNoText, "", std::nullopt, 0, std::nullopt, std::nullopt};
  const std::string ocr_text = docjson::to_json_text(ocr, docjson::write_ocr_result<SW>);
  EXPECT_EQ(ocr_text, "{\"status\":\"no_text\",\"text\":\"\",\"elapsed_ms\":0}");
  EXPECT_EQ(ocr_text.size(), 45u);
  // The member form counts the quoted name and colon too: 45 bytes of object plus 6 for the name
  // give 51. Without the false argument one more byte is counted for a comma, hence 52.
  uint64_t member = 0;
  ocr_field_json_len(ocr, member, false);
  EXPECT_EQ(member, 51u);
  uint64_t with_comma = 0;
  ocr_field_json_len(ocr, with_comma);
  EXPECT_EQ(with_comma, 52u);

  TargetRecord r;
  r.manifest.document_id = "d";
  const std::string m = manifest_json(r.manifest);
  const std::string whole = target_record_json(r);
  // The 65 bytes around the manifest are 12 for the opening brace and manifest name, 12 for the
  // null text, 13 for the null agent, 15 for the empty embedding list, 12 for the empty search
  // list and 1 for the closing brace.
  EXPECT_EQ(whole.size(), m.size() + 65);
  EXPECT_EQ(whole, "{\"manifest\":" + m + ",\"text\":null,\"agent\":null,\"embedding\":[],\"search\":[]}");
}

TEST(Records, ManifestMemberOrderAndTargets) {
  Manifest m;
  // Inserted with text before agent, while the expected output has agent first: targets come out
  // in name order, not insertion order.
  m.targets["text"] = TargetState{"failed", "boom"};
  m.targets["agent"] = TargetState{"success", std::nullopt};
  EXPECT_EQ(manifest_json(m),
            "{\"schema\":\"vostrel.output/1\",\"document_id\":\"\",\"source_path\":\"\","
            "\"source_hash\":\"\",\"options_hash\":\"\",\"engine_version\":\"0.1.1\",\"format\":\"\","
            "\"file_size\":0,\"status\":\"\",\"error\":null,\"targets\":{\"agent\":{\"status\":"
            "\"success\",\"error\":null},\"text\":{\"status\":\"failed\",\"error\":\"boom\"}},"
            "\"property_title\":null,\"property_author\":null,\"property_created\":null,"
            "\"property_created_raw\":null,\"inferred_title\":null,\"diagnostics\":[]}");
  Manifest empty;
  EXPECT_NE(manifest_json(empty).find("\"targets\":{}"), std::string::npos);
}

TEST(Records, AgentDesignMembers) {
  AgentJson a;
  EXPECT_TRUE(agent_json(a).ends_with("\"capabilities\":[]}"));
  // An optional that holds a JSON null is not the same as an empty optional: the first writes the
  // member as null, the second drops it. The two expectations around this line pin that
  // difference.
  a.design = json::Value(nullptr);
  EXPECT_TRUE(agent_json(a).ends_with("\"capabilities\":[],\"design\":null}"));
  UnitInfo u;
  a.units.push_back(u);
  // With no design at either level, a unit must end right after its body text.
  a.design.reset();
  EXPECT_NE(agent_json(a).find("\"body_text\":\"\"}"), std::string::npos);
}

TEST(Records, SearchDocNullsAndNegativeTimestamps) {
  SearchDoc s;
  EXPECT_NE(search_doc_json(s).find("\"title\":null"), std::string::npos);
  EXPECT_NE(search_doc_json(s).find("\"created_ts\":null"), std::string::npos);
  // The smallest 64-bit value has no positive counterpart, so code that negates it before printing
  // or counting digits would overflow. It takes 20 bytes, sign included.
  s.created_ts = std::numeric_limits<int64_t>::min();
  const std::string text = search_doc_json(s);
  EXPECT_NE(text.find("\"created_ts\":-9223372036854775808,"), std::string::npos);
  uint64_t n = 0;
  search_doc_json_len(s, n);
  EXPECT_EQ(n, text.size());
}

TEST(Records, DesignFloatsCountAsWritten) {
  // Values and texts are parallel arrays. The pairs sit on both sides of the switch between plain
  // and exponent form: 1e15 is written out with a trailing .0 while 1e16 is not, and 1e-5 is
  // written out while 1e-6 is not. Negative zero keeps its sign, and NaN, which JSON cannot
  // express, becomes null.
  const double values[] = {1.0, 0.1, 1e15, 1e16, 1e-5, 1e-6, -0.0, std::nan("")};
  const char* texts[] = {"1.0", "0.1", "1000000000000000.0", "1e+16", "0.00001", "1e-6", "-0.0", "null"};
  for (size_t i = 0; i < std::size(values); ++i) {
    UnitInfo u;
    u.design = json::Value(values[i]);
    AgentJson a;
    a.units.push_back(u);
    AgentOutput out;
    out.agent = a;
    const std::string text = agent_output_json(out);
    // The closing brace in the needle ties the match to the whole number; without it, 0.1 would
    // also match a longer text such as 0.10.
    EXPECT_NE(text.find(std::string("\"design\":") + texts[i] + "}"), std::string::npos) << texts[i];
    uint64_t n = 0;
    agent_output_json_len(out, n);
    EXPECT_EQ(n, text.size()) << texts[i];
  }
}

TEST(Records, CountersSaturate) {
  Manifest m;
  // Only 10 bytes are left below the maximum and even an empty manifest needs more, so a plain
  // addition would wrap to a small number. The counter has to stop at the maximum instead.
  uint64_t total = std::numeric_limits<uint64_t>::max() - 10;
  manifest_json_len(m, total);
  EXPECT_EQ(total, std::numeric_limits<uint64_t>::max());
}

TEST(Records, ConversionAndHeldBytes) {
  TargetOutputs out;
  out.text = TextOutput{"d", "p", "t", "m", "h", 1, 1};
  AgentOutput agent;
  Asset a;
  // The asset claims 1000 bytes without holding any, so the held size must come from this field:
  // it is the JSON length plus 1000.
  a.size = 1000;
  agent.assets.push_back(a);
  out.agent = agent;
  // A failed target has no place in the record's list, so the conversion is expected to leave
  // embedding empty.
  out.embedding = TargetFailed{"x"};
  out.search = std::vector<SearchDoc>{SearchDoc{}};
  // Measured before the outputs are moved away, then compared with the converted record, so both
  // overloads must give the same number.
  const uint64_t held = record_held_bytes(out);
  const TargetRecord r = to_target_record(std::move(out));
  ASSERT_TRUE(r.text.has_value());
  ASSERT_TRUE(r.agent.has_value());
  EXPECT_TRUE(r.embedding.empty());
  EXPECT_EQ(r.search.size(), 1u);
  EXPECT_EQ(held, target_record_json(r).size() + 1000);
  EXPECT_EQ(record_held_bytes(r), held);
}

// --- property test: the counted length equals the bytes written ---------------

class Gen {
 public:
  // The whole random state hangs on this seed, so the order of draws is part of the result: adding
  // or moving a draw changes everything generated after it.
  explicit Gen(uint32_t seed) : rng_(seed) {}

  // Both ends are included: u(2) gives 0, 1 or 2. Callers that index an array therefore pass its
  // size minus one.
  uint64_t u(uint64_t max) { return std::uniform_int_distribution<uint64_t>(0, max)(rng_); }
  bool coin() { return u(1) == 1; }

  std::string text() {
    // Pieces cover quotes, backslashes, control characters with and without short escapes, DEL,
    // and UTF-8 sequences of two, three and four bytes, since escaping is where a counted length
    // can drift from the written one.
    static const char* pieces[] = {"a", "\"", "\\", "\t", "\n", "\x01", "\x1f", "\x7f", "/", "é",
                                   "\xE2\x80\xA8", "한", "\xF0\x9F\x98\x80", " ", "\b", "\f", "\r",
                                   std::string("\0", 1).c_str()};
    std::string s;
    const size_t n = u(12);
    for (size_t i = 0; i < n; ++i) {
      const size_t k = u(std::size(pieces) - 1);
      // The last index stands for a NUL byte. It is pushed as a character because appending a C
      // string stops at the first zero and would add nothing.
      if (k == std::size(pieces) - 1) s.push_back('\0'); else s += pieces[k];
    }
    return s;
  }
  std::optional<std::string> opt_text() { return coin() ? std::optional(text()) : std::nullopt; }
  std::optional<uint32_t> opt_u32() {
    return coin() ? std::optional(static_cast<uint32_t>(u(UINT32_MAX))) : std::nullopt;
  }
  double real() {
    static const double specials[] = {0.0, -0.0, 1.0, 0.1, 1e15, 1e16, 1e-5, 1e-6,
                                      std::nan(""), INFINITY, -INFINITY, 5e-324, 1.7976931348623157e308};
    if (coin()) return specials[u(std::size(specials) - 1)];
    // An integer up to 2^52 is scaled by a power of two from -100 to 100, so the value is exact: 3
    // with exponent -2 gives 0.75. Half of the draws take a special value instead, NaN and the
    // infinities among them.
    return std::ldexp(static_cast<double>(u(1ull << 52)), static_cast<int>(u(200)) - 100) *
           (coin() ? 1 : -1);
  }
  json::Value value(int depth) {
    // Cases 0 to 5 are scalars, 6 and 7 are containers. Once depth reaches 0 only scalars can be
    // drawn, which is what ends the recursion.
    switch (depth <= 0 ? u(5) : u(7)) {
      case 0: return json::Value(nullptr);
      case 1: return json::Value(coin());
      case 2: return json::Value(u(UINT64_MAX));
      // Negating first and then subtracting one covers -1 down to the 64-bit minimum without
      // overflow: a draw of 0 gives -1, and the largest draw gives the minimum.
      case 3: return json::Value(-static_cast<int64_t>(u(INT64_MAX)) - 1);
      case 4: return json::Value(real());
      case 5: return json::Value(text());
      case 6: {
        json::Value::Array a;
        for (size_t i = u(3); i > 0; --i) a.push_back(value(depth - 1));
        return json::Value(std::move(a));
      }
      default: {
        json::Value::Object o;
        for (size_t i = u(3); i > 0; --i) o[text()] = value(depth - 1);
        return json::Value(std::move(o));
      }
    }
  }
  // Yields three distinct states that the writers treat differently: no design, a design that is
  // JSON null, and a real value nested up to 8 levels.
  std::optional<json::Value> design() {
    return coin() ? std::optional(value(static_cast<int>(u(8)))) : std::nullopt;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> v(u(3));
    for (auto& s : v) s = text();
    return v;
  }
  OcrResult ocr() {
    // The cast relies on the status enumerators covering the numbers 0 to 2.
    return OcrResult{static_cast<OcrStatus>(u(2)), text(), opt_text(), u(UINT64_MAX), opt_u32(), opt_u32()};
  }
  Asset asset() {
    Asset a{text(), text(), text(), text(), u(UINT64_MAX), opt_u32(), opt_u32(), coin(), {}, {}};
    if (coin()) a.ocr = ocr();
    return a;
  }
  // Depth limits how far tables nest inside table cells: cell blocks are made with depth - 1, and
  // at 0 no rows are added.
  Block block(int depth) {
    Block b(text(), text());
    // The full byte range is used, not just plausible heading levels, so that one, two and three
    // digit numbers are all counted.
    b.heading_level = static_cast<uint8_t>(u(255));
    for (size_t i = u(2); i > 0; --i)
      b.inlines.push_back(Inline{text(), text(), opt_text(), opt_text(), opt_u32(), opt_u32()});
    if (coin()) {
      b.bbox = std::array<float, 4>{static_cast<float>(real()), static_cast<float>(real()),
                                    static_cast<float>(real()), static_cast<float>(real())};
    }
    b.coordinate_space = opt_text();
    if (depth > 0 && coin()) {
      b.rows.resize(u(2));
      for (auto& row : b.rows) {
        row.resize(u(2));
        for (auto& c : row) {
          c = BlockCell{text(), static_cast<uint32_t>(u(UINT32_MAX)), static_cast<uint32_t>(u(3)), {}};
          for (size_t i = u(2); i > 0; --i) c.blocks.push_back(block(depth - 1));
        }
      }
    }
    return b;
  }
  Document document() {
    Document d = new_document();
    d.source_path = text();
    d.plain_text = text();
    d.markdown = text();
    if (coin()) d.metadata = Metadata{opt_text(), opt_text(), opt_text()};
    d.design = design();
    d.capabilities = texts();
    for (size_t i = u(3); i > 0; --i) {
      Unit un{text(), text(), u(UINT64_MAX), {}, {}, design(), text(), text()};
      // Body blocks may nest tables three deep, notes only one deep, which keeps a generated
      // document small enough for hundreds of seeds.
      for (size_t k = u(3); k > 0; --k) un.blocks.push_back(block(3));
      for (size_t k = u(1); k > 0; --k) un.notes.push_back(block(1));
      d.units.push_back(std::move(un));
    }
    for (size_t i = u(2); i > 0; --i) d.assets.push_back(asset());
    for (size_t i = u(2); i > 0; --i) d.diagnostics.push_back(Diagnostic{text(), opt_text()});
    return d;
  }
  TargetRecord record() {
    TargetRecord r;
    Manifest& m = r.manifest;
    m.document_id = text();
    m.source_path = text();
    m.file_size = u(UINT64_MAX);
    m.status = text();
    m.error = opt_text();
    // Equal random names fall on the same target, so there may be fewer targets than draws.
    for (size_t i = u(4); i > 0; --i) m.targets[text()] = TargetState{text(), opt_text()};
    m.property_title = opt_text();
    m.property_created_raw = opt_text();
    m.inferred_title = opt_text();
    for (size_t i = u(2); i > 0; --i) m.diagnostics.push_back(Diagnostic{text(), opt_text()});
    if (coin()) r.text = TextOutput{text(), text(), text(), text(), text(), u(UINT64_MAX),
                                    static_cast<uint32_t>(u(UINT32_MAX))};
    if (coin()) {
      AgentOutput a;
      a.markdown = text();
      a.agent.format = text();
      for (size_t i = u(2); i > 0; --i)
        a.agent.outline.push_back(OutlineItem{static_cast<uint8_t>(u(255)), text(), u(UINT64_MAX)});
      for (size_t i = u(2); i > 0; --i)
        a.agent.units.push_back(UnitInfo{u(9), text(), u(99), text(), text(), design()});
      for (size_t i = u(2); i > 0; --i) {
        TableInfo t{text(), u(9), texts(), u(9), u(9), {}};
        t.rows.resize(u(2));
        for (auto& row : t.rows) {
          for (size_t k = u(2); k > 0; --k)
            row.push_back(TableCell{text(), static_cast<uint32_t>(u(9)), static_cast<uint32_t>(u(9))});
        }
        a.agent.tables.push_back(t);
      }
      for (size_t i = u(2); i > 0; --i) {
        AssetInfo x{text(), text(), text(), u(UINT64_MAX), opt_u32(), opt_u32(), {}, {}, {}, coin(), {}};
        if (coin()) x.unit_index = u(9);
        x.body_unit_indices = {u(9), u(UINT64_MAX)};
        if (coin()) x.ocr = ocr();
        a.agent.assets.push_back(x);
      }
      for (size_t i = u(2); i > 0; --i) a.agent.notes.push_back(NoteInfo{u(9), text(), text()});
      a.agent.capabilities = texts();
      a.agent.design = design();
      r.agent = std::move(a);
    }
    for (size_t i = u(2); i > 0; --i) {
      EmbeddingChunk c;
      c.id = text();
      c.ordinal = u(UINT64_MAX);
      c.heading_path = texts();
      c.embed_text = text();
      c.block_ids = texts();
      c.asset_ids = texts();
      r.embedding.push_back(c);
    }
    for (size_t i = u(2); i > 0; --i) {
      SearchDoc s;
      s.title = opt_text();
      s.heading_path = texts();
      s.property_author = opt_text();
      // Draws above the signed maximum turn negative in the cast, so timestamps of both signs are
      // covered.
      if (coin()) s.created_ts = static_cast<int64_t>(u(UINT64_MAX));
      r.search.push_back(s);
    }
    return r;
  }

 private:
  // The engine's output is fixed by the C++ standard, but the distributions' mapping of it is not,
  // so a failing seed is sure to reproduce only with the same standard library.
  std::mt19937 rng_;
};

TEST(RecordsProperty, CountedLengthEqualsWrittenBytes) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    Gen g(seed);
    const Document d = g.document();
    const std::string doc_text = docjson::to_json_text(d, docjson::write_document<SW>);
    // ASSERT stops at the first mismatch and names its seed; running that seed alone is enough to
    // get the same document again.
    ASSERT_EQ(document_json_len(d), doc_text.size()) << "seed " << seed;
    EXPECT_TRUE(utf8::is_valid(doc_text)) << "seed " << seed;

    const TargetRecord r = g.record();
    uint64_t n = 0;
    target_record_json_len(r, n);
    ASSERT_EQ(n, target_record_json(r).size()) << "seed " << seed;

    // Joins a record with the assets of an unrelated document. Only lengths are compared, so the
    // two need not belong together.
    Entry e{r, d.assets};
    uint64_t en = 0;
    entry_json_len(e, en);
    ASSERT_EQ(en, entry_json(e).size()) << "seed " << seed;

    // The parts are checked one by one as well, because two opposite errors inside a large
    // document could cancel out in its total.
    for (const Asset& a : d.assets) {
      uint64_t an = 0;
      asset_json_len(a, an);
      ASSERT_EQ(an, asset_json(a).size());
    }
    if (r.text) {
      uint64_t tn = 0;
      text_output_json_len(*r.text, tn);
      ASSERT_EQ(tn, text_output_json(*r.text).size());
    }
    for (const EmbeddingChunk& c : r.embedding) {
      uint64_t cn = 0;
      embedding_chunk_json_len(c, cn);
      ASSERT_EQ(cn, embedding_chunk_json(c).size());
    }
  }
}

}  // namespace
}  // namespace vostrel
