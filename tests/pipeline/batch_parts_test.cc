// The batch run's pure parts: budget split and worker count, fingerprint and
// job key, re-identification, the panel and summary texts, the channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/extractor.h"
#include "pipeline/budgets.h"
#include "pipeline/channel.h"
#include "pipeline/fingerprint.h"
#include "pipeline/job.h"
#include "pipeline/pipeline_stages.h"
#include "pipeline/progress.h"
#include "pipeline/run_batch.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

// Checks the parts of a batch run that need no input files, by feeding literal values to free
// functions and comparing results with exact numbers or strings. The settings tests go from byte
// budgets to worker count and pool size, then to the fingerprint that goes into a job key. The
// record tests build a sample record, move it to a new path and count its serialized length. The
// console tests compare whole lines, colour codes included, so a changed space or escape breaks
// them. The channel tests use real threads and depend on senders and receivers being dropped in a
// set order.
std::string hex(const CacheKey& k) { return cache_key_hex(k); }

// The input share is a quarter of the memory, the output share is the rest, and the flush reserve
// is a quarter of the output share. With 477218587 bytes the shares are 119304646 and 357913941
// and the reserve is 89478485, which leaves exactly 268435456, the maximum output asked for. One
// byte less leaves 268435455 and is refused. The two limits differ at equality: input + 56 must
// stay below its share, while output may equal share minus reserve.
TEST(ValidateBudgets, BoundaryTable) {
  struct Case {
    uint64_t memory, input, output, expanded;
    bool ok;
    const char* why;
  } cases[] = {
      {1073741824, 67108864, 268435456, 268435456, true, "defaults"},
      {477218586, 67108864, 268435456, 268435456, false, "output share - reserve one below 256 MiB"},
      {477218587, 67108864, 268435456, 268435456, true, "output share - reserve reaches 256 MiB"},
      {1073741824, 67108864, 1023, 268435456, false, "output below 1024"},
      {1073741824, 67108864, 1024, 268435456, true, "output at 1024"},
      {1073741824, 0, 1024, 268435456, false, "input 0"},
      {1073741824, 67108864, 1024, 0, false, "expanded 0"},
      {1073741824, 268435456 - 56, 1024, 1, false, "input + 56 equal to the input share"},
      {1073741824, 268435456 - 57, 1024, 1, true, "input + 56 just below the input share"},
      {1073741824, 1, 805306368 - 201326592, 1, true, "output equal to output share - reserve"},
  };
  // Each case sets all four budget fields, so the defaults of the settings do not affect the
  // table.
  for (const Case& c : cases) {
    BatchSettings s;
    s.memory_budget_bytes = c.memory;
    s.max_input_bytes = c.input;
    s.max_output_bytes = c.output;
    s.max_expanded_bytes = c.expanded;
    EXPECT_EQ(validate_budgets(s).ok(), c.ok) << c.why;
  }
  // With only the memory lowered, both limits fail: the default input of 67108864 already equals
  // its share, and 201326592 - 50331648 = 150994944 is less than the default output. The single
  // message therefore reports each number involved.
  BatchSettings s;
  s.memory_budget_bytes = 268435456;
  EXPECT_EQ(validate_budgets(s).error().message(),
            "incompatible memory/input/output budgets: memory 268435456 (input share 67108864, output share "
            "201326592, flush reserve 50331648), max input 67108864, max output 268435456 (>= 1024 and <= output "
            "share - flush reserve)");
}

// The worker count is the smaller of the request and what the output budget can hold. At the
// default budget, 805306368 - 201326592 = 603979776 bytes hold a 268435456 byte output 2.25 times,
// so a request for 8 becomes 2.
TEST(PlanWorkers, TheBudgetCapsTheRequest) {
  BatchSettings s;
  s.workers = 8;
  WorkerPlan p = plan_workers(s, 64);
  EXPECT_EQ(p.input_share, 268435456u);
  EXPECT_EQ(p.output_share, 805306368u);
  EXPECT_EQ(p.flush_reserve, 201326592u);
  EXPECT_EQ(p.requested, 8u);
  EXPECT_EQ(p.workers, 2u);

  // Eight times the default memory gives 4831838208 usable output bytes, exactly 18 outputs.
  // Workers set to 0 means taking the processor count as the request, so 64 is requested and 18
  // are planned.
  s.memory_budget_bytes = 8ull << 30;
  s.workers = 0;
  EXPECT_EQ(plan_workers(s, 64).workers, 18u);
  EXPECT_EQ(plan_workers(s, 64).requested, 64u);
  s.workers = 18;  // exactly what the budget allows
  // The processor count of 1 does not limit an explicit request; it only stands in when the
  // setting is 0.
  EXPECT_EQ(plan_workers(s, 1).workers, 18u);
  s.workers = 3;  // less than it allows
  EXPECT_EQ(plan_workers(s, 1).workers, 3u);
  s.workers = 0;  // no processor count reported
  EXPECT_EQ(plan_workers(s, 0).requested, 1u);
}

// The pools together get a sixteenth of the budget, divided evenly among the workers. For 384 MiB
// and 8 workers that is 24 MiB / 8 = 3 MiB each. Zero workers must not reach the division.
TEST(RetainedMemory, PoolsKeepASmallPartOfTheBudget) {
  const struct Case {
    uint64_t budget, workers, pool;
  } cases[] = {
      {1ull << 30, 1, 64ull << 20}, {1ull << 30, 8, 8ull << 20}, {384ull << 20, 8, 3ull << 20},
      {1ull << 30, 0, 64ull << 20},  // no worker count is taken as one
  };
  for (const Case& c : cases) EXPECT_EQ(retained_pool_bytes(c.budget, c.workers), c.pool) << c.budget;
}

// The comparison is strict: for a 1 GiB budget, exactly 512 MiB resident keeps the pages and one
// byte more returns them. An unknown resident size counts as a reason to return them.
TEST(RetainedMemory, FreedPagesGoBackOnlyPastHalfTheBudget) {
  const struct Case {
    std::optional<uint64_t> resident;
    bool returned;
  } cases[] = {{std::nullopt, true}, {0, false}, {512ull << 20, false}, {(512ull << 20) + 1, true}};
  for (const Case& c : cases) EXPECT_EQ(should_return_free_memory(c.resident, 1ull << 30), c.returned);
}

// Pins the exact fingerprint text for default settings and an empty extractor registry. The target
// options enter as JSON with their token and character limits, followed by the byte limits. Any
// change to a default, a key name or the field order shows up here.
TEST(SettingsFingerprint, DefaultsGolden) {
  const engine::ExtractorRegistry registry({});
  BatchSettings s;
  EXPECT_EQ(settings_fingerprint(s, registry).value(),
            "0.1.1+f2ef38dbc796d345|\"vostrel.output/1|{\\\"targets\\\":{\\\"agent\\\":true,\\\"embedding\\\":true,"
            "\\\"search\\\":true,\\\"text\\\":true},\\\"embedding\\\":{\\\"max_tokens\\\":512,\\\"overlap_tokens\\\":64},"
            "\\\"search\\\":{\\\"max_chars\\\":1500,\\\"overlap_chars\\\":0}}|268435456|67108864|268435456|\"");
}

// Worker count and memory budget decide how a run is carried out, not what it produces, so
// changing them must leave the fingerprint alone. A new setting that shapes results needs a line
// among the cases below.
TEST(SettingsFingerprint, OnlyResultShapingSettingsEnter) {
  const engine::ExtractorRegistry registry({});
  BatchSettings base;
  const std::string fp = settings_fingerprint(base, registry).value();
  BatchSettings same = base;
  same.workers = 7;
  same.memory_budget_bytes = 123456789;
  EXPECT_EQ(settings_fingerprint(same, registry).value(), fp);
  // Starts from a fresh copy of the base each time, so each check sees the effect of one changed
  // setting alone.
  auto differs = [&](auto change) {
    BatchSettings s = base;
    change(s);
    return settings_fingerprint(s, registry).value() != fp;
  };
  EXPECT_TRUE(differs([](BatchSettings& s) { s.targets.select(TargetKind::kAgent, false); }));
  EXPECT_TRUE(differs([](BatchSettings& s) { s.targets.max_tokens = 511; }));
  EXPECT_TRUE(differs([](BatchSettings& s) { s.max_expanded_bytes = 1; }));
  EXPECT_TRUE(differs([](BatchSettings& s) { s.max_input_bytes = 1; }));
  EXPECT_TRUE(differs([](BatchSettings& s) { s.max_output_bytes = 1024; }));
}

TEST(JobKey, GoldenAndEachFieldCounts) {
  // BLAKE3 of "vostrel-job-v2\0", le64(64), 'a' x 64, le64(3), "txt", le64(2), "fp" (computed with b3sum).
  const std::string hash(64, 'a');
  // The expected key fixes the tag, the field order and the width of the length prefixes. Changing
  // any of them gives different keys for the same job.
  EXPECT_EQ(hex(job_key(hash, "txt", "fp")), "027c1014ced24cdb70c4ec1a314a9fa72a8b20e5f00ede67b968672c1b94c2dd");
  // The length prefixes keep fields apart: moving a byte between them changes the key.
  EXPECT_NE(hex(job_key(hash, "txtf", "p")), hex(job_key(hash, "txt", "fp")));
  EXPECT_NE(hex(job_key(hash, "md", "fp")), hex(job_key(hash, "txt", "fp")));
}

// Builds a record with all three targets marked successful, one text and two entries in each list.
// Ids end in -e or -s plus the ordinal. The chunks' document_id is left unset here, so the
// re-identification test can see it being filled in.
TargetRecord sample_record(const std::string& path) {
  TargetRecord r;
  r.manifest.source_path = path;
  r.manifest.source_hash = std::string(64, 'b');
  r.manifest.document_id = document_id(path, r.manifest.source_hash);
  r.manifest.targets["text"] = TargetState{"success", std::nullopt};
  r.manifest.targets["embedding"] = TargetState{"success", std::nullopt};
  r.manifest.targets["search"] = TargetState{"success", std::nullopt};
  r.text = TextOutput{r.manifest.document_id, path, "t", "t", "h", 1, 1};
  for (uint64_t i = 0; i < 2; ++i) {
    EmbeddingChunk c;
    c.id = r.manifest.document_id + "-e" + std::to_string(i);
    c.ordinal = i;
    c.source_path = path;
    r.embedding.push_back(c);
    SearchDoc d;
    d.id = r.manifest.document_id + "-s" + std::to_string(i);
    d.ordinal = i;
    d.source_path = path;
    d.file_name = "a.txt";
    d.file_size = 5;
    r.search.push_back(d);
  }
  return r;
}

// The document id is derived from path and source hash. The hash stays the same, so the new id
// must equal document_id of the new path and the old hash. Entry ids keep their suffix behind the
// new document id, and the file name is the last part of the new path.
TEST(Reidentify, EveryIdAndPathFollowsTheNewPath) {
  TargetRecord r = sample_record("in/a.txt");
  // The sample has size 5, so passing 99 shows that the search entries take the size from the
  // call.
  reidentify_record(r, "in/sub/b.txt", 99);
  const std::string id = document_id("in/sub/b.txt", std::string(64, 'b'));
  EXPECT_EQ(r.manifest.document_id, id);
  EXPECT_EQ(r.manifest.source_path, "in/sub/b.txt");
  EXPECT_EQ(r.text->document_id, id);
  EXPECT_EQ(r.text->source_path, "in/sub/b.txt");
  EXPECT_EQ(r.embedding[1].id, id + "-e1");
  EXPECT_EQ(r.embedding[1].document_id, id);
  EXPECT_EQ(r.search[0].id, id + "-s0");
  EXPECT_EQ(r.search[0].file_name, "b.txt");
  EXPECT_EQ(r.search[0].file_size, 99u);
}

// The length functions add to the running total they are given instead of returning a length,
// which is why one variable collects all parts.
TEST(Reidentify, PurposeLengthsCountWhatTheManifestNames) {
  TargetRecord r = sample_record("a");
  uint64_t expected = 0;
  text_output_json_len(*r.text, expected);
  // An array of n entries has two brackets and n - 1 commas, so n + 1 bytes besides the entries.
  // Two entries in each list make 3 + 3 = 6.
  expected += 1 + r.embedding.size() + 1 + r.search.size();  // brackets and commas of the two arrays
  for (const auto& c : r.embedding) embedding_chunk_json_len(c, expected);
  for (const auto& d : r.search) search_doc_json_len(d, expected);
  EXPECT_EQ(purpose_outputs_json_len(r), expected);
  // Text and embedding stay named in the manifest but have no content, so they count as null (4
  // bytes) and [] (2 bytes). Search is the reverse: its two entries are still in the record, but
  // once its name is erased they count for nothing.
  r.text.reset();
  r.embedding.clear();
  r.manifest.targets.erase("search");
  EXPECT_EQ(purpose_outputs_json_len(r), 4u + 2u);  // null text, empty embedding list
}

// The three dots count towards the limit, and an odd remainder gives the extra character to the
// front. A limit of 70 keeps 67 characters, 34 in front and 33 behind; a limit of 10 keeps 4 and
// 3.
TEST(DisplayNames, ShortenKeepsBothEnds) {
  const std::string s71(71, 'x');
  const std::string out = shorten_display_name("a" + std::string(69, 'x') + "z", 70);
  // The shortened name is exactly at the limit, so shortening it again must change nothing.
  EXPECT_EQ(out, shorten_display_name(out, 70));
  EXPECT_EQ(shorten_display_name(s71, 70), std::string(34, 'x') + "..." + std::string(33, 'x'));
  EXPECT_EQ(shorten_display_name("abcdefghijk", 10), "abcd...ijk");
  EXPECT_EQ(shorten_display_name(std::string(31, 'y'), 30), std::string(14, 'y') + "..." + std::string(13, 'y'));
  // Characters, not bytes: 12 Hangul syllables cut to 10 characters.
  const std::string hangul = "\xEA\xB0\x80\xEA\xB0\x81\xEA\xB0\x82\xEA\xB0\x83\xEA\xB0\x84\xEA\xB0\x85"
                             "\xEA\xB0\x86\xEA\xB0\x87\xEA\xB0\x88\xEA\xB0\x89\xEA\xB0\x8A\xEA\xB0\x8B";
  // Each syllable takes 3 bytes in UTF-8. The first 4 syllables are bytes 0 to 11 and the last 3
  // begin at byte 27 of 36, so no syllable is cut in half.
  EXPECT_EQ(shorten_display_name(hangul, 10), hangul.substr(0, 12) + "..." + hangul.substr(27));
  EXPECT_EQ(shorten_display_name("short", 70), "short");
}

// Formats one path through a new panel and returns its newest line. The panel must be switched to
// visible first, since a hidden one records nothing and front() would have no element. The default
// width of 200 leaves room for short paths uncut.
std::string panel_line(std::string_view path, uint64_t size, bool error, uint16_t width = 200) {
  RecentFilesPanel panel;
  panel.display_hidden = false;
  panel.terminal_width = width;
  classify_input_path(panel, path, size, error);
  return panel.recent_lines.front();
}

// An archive name inside the path is recognised whatever its case and becomes a lower-case tag,
// with the inner path after it; otherwise the directory is shown as location. A file without an
// extension leaves the type empty, as in "(, 10 B)". In the narrow case, the 44 character name is
// cut to 26: 12 in front, three dots and 11 behind, with .txt inside those 11.
TEST(DisplayNames, PanelLines) {
  EXPECT_EQ(panel_line("a.ZIP/b/c.txt", 1536, false),
            "    \x1b[32m+\x1b[0m \x1b[36m[zip]\x1b[0m \x1b[90ma.ZIP\x1b[0m \u203a b/c.txt  \x1b[90m(TXT, 1.50 KiB)\x1b[0m");
  EXPECT_EQ(panel_line("x.tar.gz/y", 10, true),
            "    \x1b[31mx\x1b[0m \x1b[36m[tar.gz]\x1b[0m \x1b[90mx.tar.gz\x1b[0m \u203a y  \x1b[90m(, 10 B)\x1b[0m");
  EXPECT_EQ(panel_line("notes.md", 3, false), "    \x1b[32m+\x1b[0m notes.md  \x1b[90m(MD, 3 B)\x1b[0m");
  EXPECT_EQ(panel_line("dir/sub/n.md", 3, false),
            "    \x1b[32m+\x1b[0m \x1b[90mdir/sub\x1b[0m \u203a n.md  \x1b[90m(MD, 3 B)\x1b[0m");
  // A narrow window: the name gets two thirds of the room (at least 10), the location the rest (at least 5).
  const std::string narrow = panel_line(std::string(40, 'd') + "/" + std::string(40, 'n') + ".txt", 1, false, 60);
  // fixed 21, room 39: name 26 characters, location max(13, 5).
  EXPECT_EQ(narrow, "    \x1b[32m+\x1b[0m \x1b[90mddddd...ddddd\x1b[0m \u203a nnnnnnnnnnnn...nnnnnnn.txt  \x1b[90m(TXT, 1 B)\x1b[0m");
}

// New lines go in at the front and the oldest drop off the back. After f0 to f6 the panel holds f6
// down to f2.
TEST(DisplayNames, PanelKeepsTheFiveNewest) {
  RecentFilesPanel panel;
  panel.display_hidden = false;
  for (int i = 0; i < 7; ++i) classify_input_path(panel, "f" + std::to_string(i), 1, false);
  ASSERT_EQ(panel.recent_lines.size(), 5u);
  EXPECT_NE(panel.recent_lines.front().find("f6"), std::string::npos);
  EXPECT_NE(panel.recent_lines.back().find("f2"), std::string::npos);
  // A panel left at its defaults is hidden, so classifying a path adds no line.
  RecentFilesPanel hidden;
  classify_input_path(hidden, "x", 1, false);
  EXPECT_TRUE(hidden.recent_lines.empty());
}

// Byte sizes step up at powers of 1024. Durations are rounded to the nearest whole unit, and the
// unit changes at one and a half of the next one: 89 seconds stay seconds, 90 become 2 minutes.
// The precise clock cuts fractions off instead, so 3661.9 seconds read 01:01:01.
TEST(ConsoleText, SizesDurationsAndClock) {
  EXPECT_EQ(format_bytes(0), "0 B");
  EXPECT_EQ(format_bytes(1023), "1023 B");
  EXPECT_EQ(format_bytes(1024), "1.00 KiB");
  EXPECT_EQ(format_bytes(1536), "1.50 KiB");
  EXPECT_EQ(format_bytes(1572864), "1.50 MiB");
  // The largest 64-bit value is one byte short of 16 EiB and rounds up to it at two decimals.
  EXPECT_EQ(format_bytes(UINT64_MAX), "16.00 EiB");
  using D = std::chrono::duration<double>;
  EXPECT_EQ(format_duration(D(0.4)), "0 seconds");
  EXPECT_EQ(format_duration(D(1)), "1 second");
  EXPECT_EQ(format_duration(D(89)), "89 seconds");
  EXPECT_EQ(format_duration(D(90)), "2 minutes");
  EXPECT_EQ(format_duration(D(3 * 3600 + 100)), "3 hours");
  EXPECT_EQ(format_duration(D(86400 * 1.5)), "2 days");
  EXPECT_EQ(format_elapsed_precise(D(3661.9)), "01:01:01");
  EXPECT_EQ(format_elapsed_precise(D(86400 + 3661)), "1d 01:01:01");
  EXPECT_EQ(strip_ansi("  \x1b[1m\u2500 Summary\x1b[0m \x1b[90m3\x1b[0m"), "  \u2500 Summary 3");
}

BatchReport empty_report() { return BatchReport{}; }

// An elapsed time of 0 must give a throughput of 0.0 rather than a division by zero. Lines for
// resumed, partial, cache and destination counts are left out, and the table keeps its heading
// without a NoTxt column. Zero errors are printed without colour, while the OK count is green even
// at 0.
TEST(Summary, AnInputWithoutDocuments) {
  PipelineOutcome outcome;
  TargetOptions targets;
  const std::vector<std::string> lines = summary_lines(empty_report(), outcome, 0, targets);
  const std::vector<std::string> expected = {
      "  Done in \x1b[1m0 seconds\x1b[0m",
      "",
      "  \x1b[1m\u2500\u2500\u2500 Summary \u2500\u2500\u2500\x1b[0m",
      "   Files discovered: 0",
      "   Files processed : 0",
      "   Records written : 0 (confirmed 0)",
      "   Embedding chunks: 0",
      "   Search docs     : 0",
      "   Extracted (ok): \x1b[32m0\x1b[0m",
      "   Errors        : 0",
      "   Skipped       : \x1b[90m0\x1b[0m (binary/media) + \x1b[90m0\x1b[0m (empty)",
      "   Throughput    : 0.0 files/s",
      "",
      "  \x1b[1m\u2500\u2500\u2500 By Extension \u2500\u2500\u2500\x1b[0m",
      "   Extension        OK   Error   Total",
      "",
  };
  EXPECT_EQ(lines, expected);
}

// Fills the counters that switch on optional lines and checks the whole text, so order and blank
// lines count too. The interruption block takes the place of the "Done in" line.
TEST(Summary, InterruptedWithEveryOptionalLine) {
  BatchReport r;
  r.interrupted = true;
  r.files_discovered = 12;
  r.files_processed = 9;
  r.extracted_ok = 5;
  r.errors = 2;
  r.no_text = 1;
  r.partial = 1;
  r.skipped_empty = 1;
  r.skipped_binary = 3;
  r.records_written = 8;
  r.records_confirmed = 8;
  r.resumed_skips = 2;
  // The values appear in this order in the cache line: hits, misses, waits, stored, the stored
  // bytes (2048, shown as 2.00 KiB) and the limit skips.
  r.cache = CacheStats{1, 2, 3, 4, 2048, 5};
  // The numbers are inserted, updated, skipped as duplicate, skipped as oversize, and path
  // conflicts. The zero for updated drops its line, while the two skip lines are printed even at
  // 0.
  r.destination = DestinationReport{"out \xC2\xB7 layout=document", 8, 0, 0, 0, 2};
  PipelineOutcome o;
  // Each call adds one to the count of its label, so the two calls give TXT a 2. Labels are shown
  // in upper case, and one longer than the column pushes the numbers right instead of being cut.
  count_by_label(o.ok, "txt");
  count_by_label(o.ok, "txt");
  count_by_label(o.failed, "a-very-long-format");
  // One entry here is enough to add the NoTxt column to the table for all extensions.
  count_by_label(o.no_text, "pdf");
  count_by_label(o.skipped, "mp4");
  count_by_label(o.skipped, "mp4");
  count_by_label(o.skipped, "exe");
  TargetOptions targets;
  // Turning these targets off removes the "Embedding chunks" and "Search docs" lines from the
  // summary.
  targets.select(TargetKind::kEmbedding, false);
  targets.select(TargetKind::kSearch, false);
  // Throughput is 12 files over 2.0 seconds, which gives 6.0; the 9 processed files would give
  // 4.5.
  const std::vector<std::string> lines = summary_lines(r, o, 2.0, targets);
  const std::vector<std::string> expected = {
      "",
      "  Interrupted by user (Ctrl+C)",
      "     Processed \x1b[1m9\x1b[0m/12 before cancellation",
      "",
      "  \x1b[1m\u2500\u2500\u2500 Summary \u2500\u2500\u2500\x1b[0m",
      "   Files discovered: 12",
      "   Files processed : 9",
      "   Records written : 8 (confirmed 8)",
      "   Resumed skip  : 2 (completed in state)",
      "   Partial       : \x1b[33m1\x1b[0m (content loss or failed target)",
      "   Extracted (ok): \x1b[32m5\x1b[0m",
      "   Errors        : \x1b[31m2\x1b[0m",
      "   Scan PDF skip : \x1b[90m1\x1b[0m (no text layer or extracted image assets; --ocr true reads extracted "
      "images only)",
      "   Skipped       : \x1b[90m3\x1b[0m (binary/media) + \x1b[90m1\x1b[0m (empty)",
      "   Throughput    : 6.0 files/s",
      "   Cache         : hits=1 misses=2 waits=3 stored=4 (2.00 KiB) limit-skip=5",
      "",
      "  \x1b[1m\u2500\u2500\u2500 Destination \u2500\u2500\u2500\x1b[0m",
      "   Target         : out \xC2\xB7 layout=document",
      "   Inserted       : \x1b[32m8\x1b[0m",
      "   Skip(unique)   : 0",
      "   Skip(oversize) : 0",
      "   Path conflicts : \x1b[33m2\x1b[0m (written under %conflict/)",
      "",
      "  \x1b[1m\u2500\u2500\u2500 By Extension \u2500\u2500\u2500\x1b[0m",
      "   Extension        OK   Error   NoTxt   Total",
      "   TXT          \x1b[32m     2\x1b[0m       0       0       2",
      "   A-VERY-LONG-FORMAT \x1b[32m     0\x1b[0m  \x1b[31m     1\x1b[0m       0       1",
      "   PDF          \x1b[32m     0\x1b[0m       0  \x1b[90m     1\x1b[0m       1",
      "",
      "  \x1b[1m\u2500\u2500\u2500 Skipped (binary/media) \u2500\u2500\u2500\x1b[0m",
      "   \x1b[90mMP4               2\x1b[0m",
      "   \x1b[90mEXE               1\x1b[0m",
      "",
  };
  EXPECT_EQ(lines, expected);
}

TEST(Summary, FourColumnsWithColouredErrorsAndYellowDestinationCounts) {
  BatchReport r;
  r.destination = DestinationReport{"db", 1, 2, 3, 4, 0};
  PipelineOutcome o;
  count_by_label(o.failed, "(none)");
  const std::vector<std::string> lines = summary_lines(r, o, 1.0, TargetOptions{});
  // Looks for a whole line, not a part of one, so spacing and colour codes must match exactly.
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("   Updated        : \x1b[32m2\x1b[0m"));
  EXPECT_TRUE(has("   Skip(unique)   : \x1b[33m3\x1b[0m"));
  EXPECT_TRUE(has("   Skip(oversize) : \x1b[33m4\x1b[0m"));
  EXPECT_TRUE(has("   (NONE)       \x1b[32m     0\x1b[0m  \x1b[31m     1\x1b[0m       1"));
  // Path conflicts are 0 in this report, so their line must not appear, unlike the skip lines,
  // which are shown at zero as well.
  EXPECT_FALSE(has("   Path conflicts : \x1b[33m0\x1b[0m (written under %conflict/)"));
}

// Walks one channel through full, drained, empty and closed, then closes a second one from the
// receiving side.
TEST(Channel, BoundedBlockingAndBothEndsClose) {
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  std::atomic<bool> third_sent{false};
  std::thread sender([&, s = tx.clone()]() mutable {
    // The channel holds two values already, so this send returns only after the main thread has
    // received one. The flag is atomic because the main thread reads it meanwhile.
    third_sent = s.send(3);
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(third_sent.load());  // full: the sender waits
  EXPECT_EQ(rx.recv(), 1);
  // Taking the 1 freed a slot, so the third send can finish. Joining before the next check
  // guarantees that the flag has been written.
  sender.join();
  EXPECT_TRUE(third_sent.load());
  std::optional<int> v;
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 5ms, v), RecvStatus::kValue);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(rx.recv(), 3);
  // The channel is empty but tx is still open, so the wait ends as a timeout. The same call after
  // the drop reports closed, which lets a caller tell "nothing yet" from "nothing more".
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 5ms, v), RecvStatus::kTimeout);
  tx.drop();  // the clone went with its thread: no sender left
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 5ms, v), RecvStatus::kClosed);

  auto [tx2, rx2] = make_channel<int>(1);
  EXPECT_TRUE(tx2.send(1));
  // The single slot is taken, so this send waits until the receiver goes away and then returns
  // false. Should the thread start late, it finds the channel closed and gets false as well, so
  // the result does not hang on the sleep.
  std::thread blocked([&] { EXPECT_FALSE(tx2.send(2)); });
  std::this_thread::sleep_for(20ms);
  rx2.drop();  // a waiting sender fails at once
  blocked.join();
  EXPECT_FALSE(tx2.send(3));
}

// The workers share one receiving end without a lock of their own: every
// value reaches exactly one of them, and each sees the end once the senders
// are gone.
TEST(Channel, SeveralThreadsReceiveEveryValueOnce) {
  // The count is far above the channel's capacity of 4, so senders and receivers have to block and
  // wake many times.
  constexpr int kValues = 4000;
  constexpr int kReceivers = 6;
  auto [tx, rx] = make_channel<int>(4);
  // Each receiver appends only to its own vector, so collecting the values needs no lock. The
  // vectors are read only after the receivers are joined.
  std::vector<std::vector<int>> got(kReceivers);
  std::vector<std::thread> receivers;
  for (int r = 0; r < kReceivers; ++r) {
    receivers.emplace_back([&, r] {
      while (std::optional<int> v = rx.recv()) got[r].push_back(*v);
    });
  }
  std::vector<std::thread> senders;
  for (int s = 0; s < 2; ++s) {
    // One sender takes the even values and the other the odd ones, so together they send 0 to 3999
    // once each. Each thread owns its clone, which ends with the thread.
    senders.emplace_back([s, sender = tx.clone()]() mutable {
      for (int v = s; v < kValues; v += 2) ASSERT_TRUE(sender.send(v));
    });
  }
  // The original sender has to go as well. While it exists the channel stays open, and the
  // receivers would wait in recv() for good, so their join would never return.
  tx.drop();
  for (std::thread& t : senders) t.join();
  for (std::thread& t : receivers) t.join();
  std::vector<int> all;
  for (const std::vector<int>& g : got) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end());
  // With the size right and the sorted values equal to 0, 1, 2 and so on, no value was lost or
  // delivered twice. The size check comes first and stops the test, which keeps the index below in
  // range.
  ASSERT_EQ(all.size(), static_cast<size_t>(kValues));
  for (int v = 0; v < kValues; ++v) ASSERT_EQ(all[v], v);
}

}  // namespace
}  // namespace vostrel
