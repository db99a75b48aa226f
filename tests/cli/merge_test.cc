// The settings merge and the option checks before a command: precedence,
// obsolete keys, the output choice, --targets and the OCR options.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/definition.h"
#include "cli/run_options.h"
#include "cli/settings_merge.h"

namespace vostrel::cli {
namespace {

using Args = std::vector<std::string>;

// The matches travel with the arguments because the merges and checks below ask them which options
// were typed; the values alone cannot tell.
struct Parsed {
  ArgMatches matches;
  CommandArgs args;
};

// env_url plays the part of the database URL from the environment, so tests need not set the
// variable. If parsing ends in an exit, the failure is recorded and an empty Parsed comes back.
Parsed parse(Args args, const std::optional<std::string>& env_url = std::nullopt) {
  ParseOutcome outcome = parse_arguments(build_program(env_url), args);
  if (auto* e = std::get_if<ParseExit>(&outcome)) {
    ADD_FAILURE() << e->text;
    return {};
  }
  // RunArgs only fills the place until the next line. The matches are moved out of the outcome
  // here, so the arguments have to be read from p.matches and not from the outcome.
  Parsed p{std::get<ArgMatches>(std::move(outcome)), RunArgs{}};
  p.args = read_command_args(p.matches).value();
  return p;
}

// Always names an output directory. A case may add --output-db to it, since the merge does not
// judge the combination; check_output_destination does.
Args batch(Args extra) {
  Args a = {"batch", "--input", "in", "--output", "out"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

struct Collected {
  std::vector<std::string> lines;
  // The returned function holds a pointer to this object, so the object must stay in place for as
  // long as the sink is used. Each line is copied into a string of its own.
  WarningSink sink() {
    return [this](std::string_view l) { lines.emplace_back(l); };
  }
};

TEST(MergeSettings, CommandLineThenFileThenDefault) {
  // File values differ from the built-in ones, so a result shows where it came from: 16 workers
  // against 0, 1000 input bytes against 67108864, 256 tokens against 512.
  FileConfig file;
  file.workers = 16;
  file.max_input_bytes = 1000;
  file.embedding_max_tokens = 256;
  file.db_table = "docs";
  file.max_failures = 7;
  file.memory_budget_bytes = 1 << 28;
  file.shard_size = 5;
  file.db_batch_size = 10;
  file.db_batch_bytes = 20;
  // Each row changes only the options it types; the other columns must keep the file's values.
  // Typing --workers 4, for instance, leaves the shard size at 5.
  struct Case {
    Args extra;
    uint64_t workers, max_input, max_tokens, max_failures, shard_size;
    std::string table;
  } cases[] = {
      {{}, 16, 1000, 256, 7, 5, "docs"},
      {{"--workers", "4"}, 4, 1000, 256, 7, 5, "docs"},
      {{"--max-input-bytes", "67108864"}, 16, 67108864, 256, 7, 5, "docs"},  // typed default value still wins
      {{"--embedding-max-tokens", "512", "--max-failures", "0", "--shard-size", "100000"}, 16, 1000, 512, 0, 100000, "docs"},
      {{"--output-db", "x", "--db-table", "cli"}, 16, 1000, 256, 7, 5, "cli"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(batch(c.extra));
    BatchArgs& b = std::get<BatchArgs>(p.args);
    Collected warnings;
    ASSERT_TRUE(merge_batch_settings(b, file, p.matches, warnings.sink()).ok());
    EXPECT_EQ(b.workers, c.workers);
    EXPECT_EQ(b.common.max_input_bytes, c.max_input);
    EXPECT_EQ(b.common.targets.embedding_max_tokens, c.max_tokens);
    EXPECT_EQ(b.max_failures, c.max_failures);
    EXPECT_EQ(b.shard_size, c.shard_size);
    EXPECT_EQ(b.common.output.db_table, c.table);
    // No case types these three options, so the file's values must come through in every row.
    EXPECT_EQ(b.memory_budget_bytes, uint64_t{1} << 28);
    EXPECT_EQ(b.db_batch_size, 10u);
    EXPECT_EQ(b.db_batch_bytes, 20u);
    EXPECT_TRUE(warnings.lines.empty());
  }
  Parsed none = parse(batch({}));
  BatchArgs& b = std::get<BatchArgs>(none.args);
  // With an empty settings file the built-in values remain, and neither "given" flag may be set.
  ASSERT_TRUE(merge_batch_settings(b, FileConfig{}, none.matches).ok());
  EXPECT_EQ(b.workers, 0u);
  EXPECT_FALSE(b.shard_size_given);
  EXPECT_FALSE(b.log_level_given);
}

// A value from the file takes effect but does not count as given, so later code can still tell a
// typed level or shard size from a configured one. The file's level is put in lower case, while a
// typed one is kept as written.
TEST(MergeSettings, GivenFlagsComeFromTheCommandLineOnly) {
  FileConfig file;
  file.shard_size = 9;
  file.log_level = "Debug";
  Parsed from_file = parse(batch({}));
  BatchArgs& a = std::get<BatchArgs>(from_file.args);
  ASSERT_TRUE(merge_batch_settings(a, file, from_file.matches).ok());
  EXPECT_EQ(a.log_level, "debug");
  EXPECT_FALSE(a.log_level_given);
  EXPECT_FALSE(a.shard_size_given);
  Parsed typed = parse(batch({"--shard-size", "100000", "--log-level", "WARN"}));
  BatchArgs& b = std::get<BatchArgs>(typed.args);
  ASSERT_TRUE(merge_batch_settings(b, file, typed.matches).ok());
  EXPECT_EQ(b.log_level, "WARN");
  EXPECT_TRUE(b.log_level_given);
  EXPECT_TRUE(b.shard_size_given);
}

TEST(MergeSettings, DbModeAndTargetsFromTheFile) {
  // The file's db_mode is accepted in any letter case, and a bad one is an error only if it would
  // be used: a typed --db-mode hides "delete". The target list is joined with commas, so "text"
  // and " agent" become "text, agent", and an empty list becomes empty text instead of "all".
  struct Case {
    Args extra;
    std::optional<std::string> db_mode;
    std::optional<std::vector<std::string>> targets;
    std::string error;
    DbWriteMode mode;
    std::string targets_text;
  } cases[] = {
      {{}, "REPLACE", std::nullopt, "", DbWriteMode::kReplace, "all"},
      {{}, "delete", std::nullopt, "config .vostrel.cnf: invalid db_mode \"delete\" (append, upsert or replace)",
       DbWriteMode::kAppend, "all"},
      {{"--output-db", "x", "--db-mode", "append"}, "delete", std::nullopt, "", DbWriteMode::kAppend, "all"},
      {{}, "say \"hi\"\n", std::nullopt, "config .vostrel.cnf: invalid db_mode \"say \\\"hi\\\"\\n\" (append, upsert or replace)",
       DbWriteMode::kAppend, "all"},
      {{}, std::nullopt, std::vector<std::string>{"text", " agent"}, "", DbWriteMode::kAppend, "text, agent"},
      {{}, std::nullopt, std::vector<std::string>{}, "", DbWriteMode::kAppend, ""},
      {{"--targets", "search"}, std::nullopt, std::vector<std::string>{"text"}, "", DbWriteMode::kAppend, "search"},
  };
  for (const Case& c : cases) {
    FileConfig file;
    file.db_mode = c.db_mode;
    file.targets = c.targets;
    Parsed p = parse(batch(c.extra));
    auto merged = merge_settings(std::get<BatchArgs>(p.args).common, file, p.matches);
    EXPECT_EQ(merged.ok() ? std::string() : merged.error().message(), c.error);
    // Mode and targets are compared only after a successful merge; in the failing rows those two
    // columns play no part.
    if (merged.ok()) {
      EXPECT_EQ(std::get<BatchArgs>(p.args).common.output.db_mode, c.mode);
      EXPECT_EQ(std::get<BatchArgs>(p.args).common.targets.targets, c.targets_text);
    }
  }
}

TEST(MergeBatchSettings, ObsoleteKeys) {
  // Keys that ask for what batch does anyway (jsonl, structured) only draw a warning, while other
  // values stop the run. For no_markdown its mere presence counts, as the row with false shows.
  // The two cache keys share one warning.
  struct Case {
    std::optional<std::string> log_level, format, profile;
    std::optional<bool> no_markdown;
    std::optional<uint64_t> cache_bytes, cache_entries;
    std::string error;
    std::vector<std::string> warnings;
  } cases[] = {
      {"LOUD", "csv", {}, {}, {}, {}, "config .vostrel.cnf: invalid log_level \"LOUD\" (trace, debug, info, warn, error)", {}},
      {"Debug", "JSONL", {}, {}, {}, {},
       "",
       {"Warning: config format is ignored (batch always writes target JSONL shards); remove the key"}},
      {{}, "csv", {}, {}, {}, {},
       "config .vostrel.cnf: format \"csv\" is no longer available (batch writes target JSONL shards); remove the key", {}},
      {{}, {}, "fast", {}, {}, {},
       "config .vostrel.cnf: profile \"fast\" is no longer available (batch always uses the structured engine); remove "
       "the key",
       {}},
      {{}, {}, "Structured", false, 1, 2, "",
       {"Warning: config profile is ignored (batch always uses the structured engine); remove the key",
        "Warning: config no_markdown is ignored (choose outputs with targets); remove the key",
        "Warning: config cache_bytes/cache_entries are ignored (batch uses the disk cache by default; --no-cache turns "
        "it off); remove the keys"}},
  };
  for (const Case& c : cases) {
    FileConfig file;
    file.log_level = c.log_level;
    file.format = c.format;
    file.profile = c.profile;
    file.no_markdown = c.no_markdown;
    file.cache_bytes = c.cache_bytes;
    file.cache_entries = c.cache_entries;
    Parsed p = parse(batch({}));
    Collected warnings;
    auto merged = merge_batch_settings(std::get<BatchArgs>(p.args), file, p.matches, warnings.sink());
    EXPECT_EQ(merged.ok() ? std::string() : merged.error().message(), c.error);
    // Checked for refused merges too: in those rows the error must come without any warning. The
    // first row also shows that a bad level is reported ahead of a bad format.
    EXPECT_EQ(warnings.lines, c.warnings);
  }
  // A format key on the command line's side: the key is still judged (it has no option).
  FileConfig file;
  // The bad level in the file is covered by the typed one and so is not judged.
  file.log_level = "LOUD";
  Parsed p = parse(batch({"--log-level", "error"}));
  EXPECT_TRUE(merge_batch_settings(std::get<BatchArgs>(p.args), file, p.matches).ok());
  // extract ignores the batch-only and obsolete keys without a word.
  file.format = "csv";
  file.profile = "fast";
  file.workers = 3;
  // merge_settings handles the options extract shares with batch, so values that would stop a
  // batch run do not matter here.
  Parsed e = parse({"extract", "--input", "in", "--output", "o"});
  EXPECT_TRUE(merge_settings(std::get<ExtractArgs>(e.args).common, file, e.matches).ok());
}

TEST(CheckOutputDestination, Cases) {
  // The env column acts as a default for --output-db. It supplies the destination when nothing is
  // typed, gives way with a warning to a typed --output, and does not excuse typing both options.
  struct Case {
    Args args;
    std::optional<std::string> env;
    std::string error;
    bool warned;
    bool database;
  } cases[] = {
      {{"--output", "o"}, std::nullopt, "", false, false},
      {{"--output", "o"}, std::string("sqlite:env.db"), "", true, false},
      {{"--output", "o", "--output-db", "sqlite:x"}, std::nullopt, "--output and --output-db are mutually exclusive", false, false},
      {{"--output", "o", "--output-db", "sqlite:x"}, std::string("sqlite:env.db"), "--output and --output-db are mutually exclusive", false, false},
      {{}, std::string("sqlite:env.db"), "", false, true},
      {{"--output-db", "sqlite:x"}, std::nullopt, "", false, true},
      {{}, std::nullopt, "one of --output or --output-db is required", false, false},
      {{"--layout", "jsonl"}, std::string("sqlite:env.db"), "--layout applies to --output only (not to --output-db)", false, false},
      {{"--layout", "jsonl", "--output", "o"}, std::nullopt, "", false, false},
  };
  for (const Case& c : cases) {
    Args args = {"extract", "--input", "in"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Parsed p = parse(args, c.env);
    OutputArgs& out = std::get<ExtractArgs>(p.args).common.output;
    Collected warnings;
    auto checked = check_output_destination(out, p.matches, warnings.sink());
    EXPECT_EQ(checked.ok() ? std::string() : checked.error().message(), c.error) << args.back();
    EXPECT_EQ(warnings.lines.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(warnings.lines[0], "Warning: VOSTREL_DB_URL is set but ignored because --output was given explicitly");
      // The ignored URL has to be cleared as well, or resolve_output_target below could still see
      // a database destination.
      EXPECT_FALSE(out.output_db_url.has_value());
    }
    if (checked.ok()) {
      // The target is resolved only for combinations that passed the check.
      EXPECT_EQ(std::holds_alternative<DatabaseTarget>(resolve_output_target(out, OutputLayout::kDocument)), c.database);
    }
  }
}

// Refusal needs both an explicit document layout and a state file. Without a layout, or without a
// state file, the check passes.
TEST(CheckStateLayout, OnlyDocumentLayoutIsRefused) {
  EXPECT_EQ(check_state_layout(OutputLayout::kDocument, "s.db").error().message(),
            "--state is not available with --layout document; use --layout jsonl or --output-db to resume");
  EXPECT_TRUE(check_state_layout(OutputLayout::kJsonl, "s.db").ok());
  EXPECT_TRUE(check_state_layout(std::nullopt, "s.db").ok());
  EXPECT_TRUE(check_state_layout(OutputLayout::kDocument, std::nullopt).ok());
}

TEST(OutputTarget, LayoutDefaultsPerCommandAndDatabaseChecks) {
  OutputArgs dir;
  dir.output = "o";
  // No layout is set in these arguments, so the second parameter, each command's own default,
  // decides.
  EXPECT_EQ(std::get<DirectoryTarget>(resolve_output_target(dir, OutputLayout::kJsonl)).layout, OutputLayout::kJsonl);
  EXPECT_EQ(std::get<DirectoryTarget>(resolve_output_target(dir, OutputLayout::kDocument)).layout,
            OutputLayout::kDocument);
  OutputArgs db;
  db.output_db_url = "sqlite:x";
  db.db_mode = DbWriteMode::kReplace;
  // The checks report one problem at a time. Replace without confirmation comes first; once that
  // is confirmed the missing table shows, and with a table name the options pass.
  EXPECT_EQ(check_database_options(db).error().message(),
            "--db-mode replace drops the existing table; add --confirm-replace, or write to a new table with append");
  db.confirm_replace = true;
  EXPECT_EQ(check_database_options(db).error().message(), "--db-table is required with --output-db");
  db.db_table = "t";
  EXPECT_TRUE(check_database_options(db).ok());
}

TEST(ParseTargets, Cases) {
  const std::string dup = "--targets: targets에 중복된 이름이 있습니다: text";
  const std::string empty = "--targets: targets에 빈 항목이 있습니다";
  const std::string all = "--targets: all은 다른 목적과 함께 쓸 수 없습니다";
  // The division is on whole numbers. For 16 tokens, 16 - 2 = 14 and 14 / 4 = 3, so an overlap of
  // 3 passes and 4 does not. For the default of 512, 512 - 64 = 448 and 448 / 4 = 112, which is
  // the last accepted overlap.
  const std::string emb = "embedding 옵션은 max_tokens >= 16, overlap_tokens <= (max_tokens - max_tokens/8) / 4 이어야 합니다";
  // The default of 1500 characters allows an overlap of 1500 / 4 = 375. With 3 characters the
  // quotient is 0, so even an overlap of 1 is refused.
  const std::string search = "search 옵션은 max_chars > 0, overlap_chars <= max_chars / 4 이어야 합니다";
  // Names are trimmed but must match in letter case, and "all" has to stand alone. A typed size
  // for a purpose that is not selected is refused before its range is looked at, so 15 tokens with
  // only text selected gives the "requires" message.
  struct Case {
    Args extra;
    std::string error;
    std::array<bool, 4> selected;  // agent, embedding, search, text
  } cases[] = {
      {{}, "", {true, true, true, true}},
      {{"--targets", "all"}, "", {true, true, true, true}},
      {{"--targets", "text, agent"}, "", {true, false, false, true}},
      {{"--targets", "\xE3\x80\x80search\t"}, "", {false, false, true, false}},  // Unicode white space trimmed
      {{"--targets", "text, text"}, dup, {}},
      {{"--targets", "all,text"}, all, {}},
      {{"--targets", "text,all"}, all, {}},
      {{"--targets", "all,all"}, all, {}},
      {{"--targets", "Text"}, "--targets: 알 수 없는 목적: Text (agent·embedding·search·text·all)", {}},
      {{"--targets", "text,"}, empty, {}},
      {{"--targets", ""}, empty, {}},
      {{"--targets", ",,"}, empty, {}},
      {{"--targets", "text", "--search-max-chars", "900"}, "--search-max-chars requires --targets to include search", {}},
      {{"--targets", "text", "--embedding-overlap-tokens", "64"},
       "--embedding-overlap-tokens requires --targets to include embedding", {}},
      {{"--targets", "text", "--embedding-max-tokens", "15"},
       "--embedding-max-tokens requires --targets to include embedding", {}},
      {{"--embedding-max-tokens", "15"}, emb, {}},
      {{"--embedding-max-tokens", "16", "--embedding-overlap-tokens", "3"}, "", {true, true, true, true}},
      {{"--embedding-max-tokens", "16", "--embedding-overlap-tokens", "4"}, emb, {}},
      {{"--embedding-overlap-tokens", "112"}, "", {true, true, true, true}},
      {{"--embedding-overlap-tokens", "113"}, emb, {}},
      {{"--search-max-chars", "3", "--search-overlap-chars", "1"}, search, {}},
      {{"--search-max-chars", "0"}, search, {}},
      {{"--search-overlap-chars", "375"}, "", {true, true, true, true}},
      {{"--search-overlap-chars", "376"}, search, {}},
  };
  for (const Case& c : cases) {
    Parsed p = parse(batch(c.extra));
    auto t = parse_targets(std::get<BatchArgs>(p.args).common.targets, p.matches);
    EXPECT_EQ(t.ok() ? std::string() : t.error().message(), c.error) << (c.extra.empty() ? "" : c.extra.back());
    if (t.ok()) {
      EXPECT_EQ(t->selected, c.selected);
    }
  }
}

// The rule that a size needs its purpose applies to typed options only, because a settings file
// serves many runs. The range of the size is still checked, even for a purpose that is not
// selected.
TEST(ParseTargets, SizesFromTheFileAreCheckedButNeverRefusedForTheirPurpose) {
  FileConfig file;
  file.search_max_chars = 900;
  // One list entry may itself hold several names: the entry goes through the merge as text and
  // parse_targets splits it at the comma.
  file.targets = std::vector<std::string>{"text,agent"};
  Parsed p = parse(batch({}));
  CommonArgs& c = std::get<BatchArgs>(p.args).common;
  ASSERT_TRUE(merge_settings(c, file, p.matches).ok());
  auto t = parse_targets(c.targets, p.matches);
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->max_chars, 900u);
  EXPECT_EQ(t->selected, (std::array<bool, 4>{true, false, false, true}));
  file.search_max_chars = 0;
  // The merge has already copied the file's values, so the zero must be set on the merged
  // arguments to have an effect. Search is not selected here and the value is still refused.
  c.targets.search_max_chars = 0;
  EXPECT_FALSE(parse_targets(c.targets, p.matches).ok());
  // An empty list turns into empty text, which is reported as an empty item and not read as "all".
  file.targets = std::vector<std::string>{};
  Parsed q = parse(batch({}));
  CommonArgs& d = std::get<BatchArgs>(q.args).common;
  ASSERT_TRUE(merge_settings(d, file, q.matches).ok());
  EXPECT_EQ(parse_targets(d.targets, q.matches).error().message(), "--targets: targets에 빈 항목이 있습니다");
}

// The environment is shared by the whole process, so both variables are cleared before and after
// each test. Otherwise the shell's settings or an earlier test could change the results.
class OcrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VOSTREL_OCR_MODELS");
    ::unsetenv("VOSTREL_OCR_MAX_ASSETS");
  }
  void TearDown() override { SetUp(); }
};

TEST_F(OcrTest, OffKeepsTheInitialValuesAndWarnsOnlyForCommandLineSubOptions) {
  struct Case {
    Args extra;
    FileConfig file;
    bool warned;
  };
  // These keys stay silent while OCR is off: a file may keep them for other runs. The concurrency
  // of 0, an error when OCR is on, is not judged at all here.
  FileConfig file_keys;
  file_keys.ocr_max_assets = 5;
  file_keys.ocr_concurrency = 0;
  const Case cases[] = {
      {{}, {}, false},
      {{"--ocr-max-assets", "5"}, {}, true},
      {{"--ocr", "false", "--ocr-concurrency", "0"}, {}, true},
      {{}, file_keys, false},
  };
  for (const Case& c : cases) {
    Parsed p = parse(batch(c.extra));
    ExtractOptions options;
    Collected warnings;
    ASSERT_TRUE(resolve_ocr_options(std::get<BatchArgs>(p.args).common.ocr, c.file, options, warnings.sink()).ok());
    // Comparing with freshly made options shows that none of the sub-options was stored.
    EXPECT_TRUE(options == ExtractOptions{});
    ASSERT_EQ(warnings.lines.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(warnings.lines[0], "경고: OCR=false이므로 OCR 부옵션을 사용하지 않습니다.");
    }
  }
}

TEST_F(OcrTest, OnResolvesCommandLineThenFileThenEnvironmentThenBuiltIn) {
  FileConfig file;
  // Only the switch is set, so the checks below show the built-in values, such as a concurrency of
  // 1 and notes included.
  file.ocr = true;
  Parsed p = parse(batch({}));
  ExtractOptions options;
  ASSERT_TRUE(resolve_ocr_options(std::get<BatchArgs>(p.args).common.ocr, file, options).ok());
  EXPECT_TRUE(options.ocr.ocr);
  EXPECT_EQ(options.ocr.ocr_models, std::nullopt);
  EXPECT_EQ(options.ocr.ocr_max_assets, 0u);
  EXPECT_EQ(options.ocr.ocr_concurrency, 1u);
  EXPECT_FALSE(options.ocr.ocr_empty_units);
  EXPECT_EQ(options.ocr.ocr_unit_indices, std::nullopt);
  EXPECT_TRUE(options.ocr.ocr_include_notes);
  EXPECT_FALSE(options.ocr.ocr_pdf_render);

  ::setenv("VOSTREL_OCR_MODELS", "/env/models", 1);
  ::setenv("VOSTREL_OCR_MAX_ASSETS", "9", 1);
  // Each setting now has several sources. The typed indices 1 and 3 beat the file's 2, the typed
  // limit 4 beats the variable's 9, and the file's model path beats the one in the environment.
  file.ocr_unit_indices = std::vector<uint64_t>{2};
  file.ocr_include_notes = false;
  file.ocr_models = "file-models";
  Parsed q = parse(batch({"--ocr-max-assets", "4", "--ocr-concurrency", "3", "--ocr-unit-indices", "1,3",
                          "--ocr-pdf-render", "true"}));
  ExtractOptions o2;
  ASSERT_TRUE(resolve_ocr_options(std::get<BatchArgs>(q.args).common.ocr, file, o2).ok());
  EXPECT_EQ(o2.ocr.ocr_models, "file-models");
  EXPECT_EQ(o2.ocr.ocr_max_assets, 4u);
  EXPECT_EQ(o2.ocr.ocr_concurrency, 3u);
  EXPECT_EQ(o2.ocr.ocr_unit_indices, (std::vector<uint64_t>{1, 3}));
  EXPECT_FALSE(o2.ocr.ocr_include_notes);
  EXPECT_TRUE(o2.ocr.ocr_pdf_render);

  // With the key gone and nothing typed, the variable is next in line and supplies the path.
  file.ocr_models.reset();
  Parsed r = parse(batch({}));
  ExtractOptions o3;
  ASSERT_TRUE(resolve_ocr_options(std::get<BatchArgs>(r.args).common.ocr, file, o3).ok());
  EXPECT_EQ(o3.ocr.ocr_models, "/env/models");
  EXPECT_EQ(o3.ocr.ocr_max_assets, 9u);
  EXPECT_EQ(o3.ocr.ocr_unit_indices, (std::vector<uint64_t>{2}));
  file.ocr_max_assets = 1;  // the key wins over the variable
  ExtractOptions o4;
  ASSERT_TRUE(resolve_ocr_options(std::get<BatchArgs>(r.args).common.ocr, file, o4).ok());
  EXPECT_EQ(o4.ocr.ocr_max_assets, 1u);
}

TEST_F(OcrTest, AssetLimitVariableAndConcurrencyChecks) {
  // A plus sign and leading zeros are accepted; blanks and minus signs are not. A variable that is
  // set but empty is an error, unlike one that is unset. The long number is 2^64, one more than
  // uint64_t can hold. A byte that is not UTF-8 gets a message of its own.
  struct Case {
    const char* value;  // nullptr: unset
    std::string error;
    uint64_t limit;
  } cases[] = {
      {nullptr, "", 0},
      {"+7", "", 7},
      {"007", "", 7},
      {"", "VOSTREL_OCR_MAX_ASSETS는 음이 아닌 정수여야 합니다", 0},
      {" 7", "VOSTREL_OCR_MAX_ASSETS는 음이 아닌 정수여야 합니다", 0},
      {"-1", "VOSTREL_OCR_MAX_ASSETS는 음이 아닌 정수여야 합니다", 0},
      {"18446744073709551616", "VOSTREL_OCR_MAX_ASSETS는 음이 아닌 정수여야 합니다", 0},
      {"\xff", "VOSTREL_OCR_MAX_ASSETS: environment variable was not valid unicode: \"\\xff\"", 0},
  };
  Parsed p = parse(batch({"--ocr", "true"}));
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv("VOSTREL_OCR_MAX_ASSETS", c.value, 1);
    } else {
      ::unsetenv("VOSTREL_OCR_MAX_ASSETS");
    }
    ExtractOptions o;
    auto r = resolve_ocr_options(std::get<BatchArgs>(p.args).common.ocr, FileConfig{}, o);
    EXPECT_EQ(r.ok() ? std::string() : r.error().message(), c.error) << (c.value ? c.value : "unset");
    // The limit column has meaning only for accepted values.
    if (r.ok()) {
      EXPECT_EQ(o.ocr.ocr_max_assets, c.limit);
    }
  }
  ::unsetenv("VOSTREL_OCR_MAX_ASSETS");
  ::setenv("VOSTREL_OCR_MODELS", "\xc3(", 1);
  // The first byte opens a two-byte UTF-8 sequence that the parenthesis does not continue, so the
  // message escapes that byte and keeps the parenthesis as it is.
  ExtractOptions bad;
  EXPECT_EQ(resolve_ocr_options(std::get<BatchArgs>(p.args).common.ocr, FileConfig{}, bad).error().message(),
            "VOSTREL_OCR_MODELS: environment variable was not valid unicode: \"\\xc3(\"");
  ::unsetenv("VOSTREL_OCR_MODELS");
  // The same value passed unnoticed with OCR off; switched on, it is refused.
  Parsed zero = parse(batch({"--ocr", "true", "--ocr-concurrency", "0"}));
  ExtractOptions z;
  EXPECT_EQ(resolve_ocr_options(std::get<BatchArgs>(zero.args).common.ocr, FileConfig{}, z).error().message(),
            "OCR concurrency must be >= 1");
}

TEST(RunOptions, InitialExtractOptionsJson) {
  Parsed p = parse({"extract", "--input", "in", "--output", "o"});
  // The options are filled in two steps on one object: the limits come from the common arguments
  // first, then resolve_ocr_options adds the OCR part.
  ExtractOptions options = extract_options_from(std::get<ExtractArgs>(p.args).common);
  ASSERT_TRUE(resolve_ocr_options(std::get<ExtractArgs>(p.args).common.ocr, FileConfig{}, options).ok());
  // The whole text is compared, so renaming a field, changing its order or altering a default
  // fails here. Unset optional fields appear as null and are not left out.
  EXPECT_EQ(extract_options_json(options).value(),
            "{\"ocr\":false,\"ocr_models\":null,\"ocr_max_assets\":0,\"ocr_concurrency\":1,\"ocr_empty_units\":false,"
            "\"ocr_unit_indices\":null,\"ocr_include_notes\":true,\"ocr_pdf_render\":false,\"max_input_bytes\":67108864,"
            "\"max_expanded_bytes\":268435456,\"max_blocks\":100000,\"max_assets\":2000,\"max_asset_bytes\":67108864,"
            "\"max_image_pixels\":50000000,\"max_output_bytes\":268435456}");
  Parsed small = parse({"extract", "--input", "in", "--output", "o", "--max-input-bytes", "1000"});
  ExtractOptions limited = extract_options_from(std::get<ExtractArgs>(small.args).common);
  EXPECT_EQ(limited.limits.max_input_bytes, 1000u);
  EXPECT_EQ(limited.limits.max_blocks, 100000u);
  Parsed text_only = parse({"extract", "--input", "in", "--output", "o", "--targets", "text"});
  // Sizes are filled in with their defaults even for purposes that are not selected.
  auto t = parse_targets(std::get<ExtractArgs>(text_only.args).common.targets, text_only.matches);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->max_tokens, 512u);
  EXPECT_EQ(t->overlap_tokens, 64u);
  EXPECT_EQ(t->max_chars, 1500u);
  EXPECT_EQ(t->overlap_chars, 0u);
}

TEST(QuoteText, EscapesLikeADebugString) {
  EXPECT_EQ(quote_text("plain"), "\"plain\"");
  EXPECT_EQ(quote_text("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote_text("tab\tnl\ncr\r\x1b\x7f"), "\"tab\\tnl\\ncr\\r\\u{1b}\\u{7f}\"");
  EXPECT_EQ(quote_text("\xED\x95\x9C\xff"), "\"\xED\x95\x9C\\xff\"");
  EXPECT_EQ(quote_text("\xC2\x85"), "\"\\u{85}\"");
}

}  // namespace
}  // namespace vostrel::cli
