// The command-line surface: conversions, relations, origins, help and the
// records read from a parse.
#include <gtest/gtest.h>

#include <regex>

#include "cli/arg_values.h"
#include "cli/definition.h"
#include "cli/removed_options.h"

namespace vostrel::cli {
namespace {

using Args = std::vector<std::string>;

// Each call builds a new program, so no parse sees the state of another. env_url plays the part of
// the environment's database URL: nullopt is a variable that is not set, and an empty string is
// one that is set but empty, which the relation tests treat differently.
ParseOutcome parse(const Args& args, const std::optional<std::string>& env_url = std::nullopt) {
  return parse_arguments(build_program(env_url), args);
}

// The matches of a parse that must succeed.
ArgMatches matches_of(const Args& args, const std::optional<std::string>& env_url = std::nullopt) {
  ParseOutcome outcome = parse(args, env_url);
  // ADD_FAILURE records a failure without leaving the function. The ASSERT macros cannot be used
  // here because they expand to a bare return, which a function with a result does not allow.
  if (auto* exit = std::get_if<ParseExit>(&outcome)) {
    ADD_FAILURE() << "parse failed: " << exit->text;
    // The test goes on with empty matches, so later lookups in the same test may fail as a
    // consequence of this one.
    return {};
  }
  // Moving the variant into std::get gives an rvalue, so the matches are moved out of the local
  // outcome and not copied.
  return std::get<ArgMatches>(std::move(outcome));
}

// The mirror image of matches_of. A ParseExit is not always an error: help and version texts
// arrive here as well, with status 0 and to_stdout set, so callers check those fields themselves.
ParseExit exit_of(const Args& args, const std::optional<std::string>& env_url = std::nullopt) {
  ParseOutcome outcome = parse(args, env_url);
  if (!std::holds_alternative<ParseExit>(outcome)) {
    ADD_FAILURE() << "parse succeeded";
    return {};
  }
  return std::get<ParseExit>(std::move(outcome));
}

// Supplies the required --input, so that a refusal can be put down to the extra arguments. Tests
// about a missing --input write their whole argument list instead.
Args batch(Args extra) {
  Args a = {"batch", "--input", "in"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}
// The same prefix for extract, which also requires --input.
Args extract(Args extra) {
  Args a = {"extract", "--input", "in"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Only for matches of the batch command: std::get throws std::bad_variant_access when the
// arguments read belong to another command, and the test then fails through the exception.
BatchArgs batch_args(const ArgMatches& m) {
  auto args = read_command_args(m);
  EXPECT_TRUE(args.ok());
  return std::get<BatchArgs>(std::move(args).value());
}

// Covers the conversion alone, away from any option. A single leading plus and leading zeros are
// accepted, while spaces, signs after the plus, fractions, exponents, hex and unit suffixes are
// refused. The two rows around UINT64_MAX fix the exact overflow limit: 18446744073709551615
// passes and the next number does not.
TEST(UnsignedConversion, Cases) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", true, 0},
      {"+7", true, 7},
      {"007", true, 7},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"99999999999999999999999", false, 0},
      {"-1", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"++7", false, 0},
      {" 7", false, 0},
      {"7 ", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
      {"64k", false, 0},
  };
  for (const Case& c : cases) {
    auto v = parse_unsigned(c.text);
    EXPECT_EQ(v.ok(), c.ok) << c.text;
    // Refused rows carry a 0 in the value column that means nothing, so the value is read only
    // after a successful conversion.
    if (v.ok()) {
      EXPECT_EQ(*v, c.value) << c.text;
    }
  }
  // Three causes keep three messages. A minus sign counts as an invalid digit and not as a range
  // error, so "-1" and "1e3" fail for the same reason, whereas a number of valid digits that is
  // too long reports its size.
  EXPECT_EQ(parse_unsigned("").error().message(), "cannot parse integer from empty string");
  EXPECT_EQ(parse_unsigned("-1").error().message(), "invalid digit found in string");
  EXPECT_EQ(parse_unsigned("18446744073709551616").error().message(), "number too large to fit in target type");
}

TEST(OptionValues, AcceptedAndRefusedOnTheCommandLine) {
  struct Case {
    Args args;
    // The key under which the parse stores the option, which can differ from the flag: --ocr is
    // found as "enabled" and --output-db as "output_db_url". Rows that must fail leave it empty,
    // since it is not looked up for them.
    const char* id;
    Value value;  // monostate: the parse must fail
  } cases[] = {
      {batch({"--max-input-bytes", "+5"}), "max_input_bytes", uint64_t{5}},
      {batch({"--max-input-bytes=67108864"}), "max_input_bytes", uint64_t{67108864}},
      {batch({"--max-input-bytes", "1e3"}), "", {}},
      {batch({"--workers", "+3"}), "workers", uint64_t{3}},
      {batch({"--workers", "18446744073709551616"}), "", {}},
      {batch({"--max-depth", "64"}), "max_depth", uint64_t{64}},
      {batch({"--max-depth", "+7"}), "max_depth", uint64_t{7}},
      {batch({"--max-depth", "65"}), "", {}},
      {batch({"--max-depth=-1"}), "", {}},
      {batch({"--max-depth="}), "", {}},
      {batch({"--layout", "jsonl"}), "layout", std::string("jsonl")},
      {batch({"--layout", "JSONL"}), "", {}},
      {batch({"--layout", "shards"}), "", {}},
      {batch({"--db-mode", "upsert", "--output-db", "x"}), "db_mode", std::string("upsert")},
      {batch({"--db-mode", "Append", "--output-db", "x"}), "", {}},
      {batch({"--log-level", "DEBUG"}), "log_level", std::string("DEBUG")},
      {batch({"--log-level", "verbose"}), "", {}},
      {batch({"--ocr", "false"}), "enabled", false},
      {batch({"--ocr", "true"}), "enabled", true},
      {batch({"--ocr", "True"}), "", {}},
      {batch({"--ocr", "1"}), "", {}},
      {batch({"--ocr"}), "", {}},
      {batch({"--ocr", "--workers", "1"}), "", {}},
      {batch({"--ocr-unit-indices", "1,3", "--ocr-unit-indices", "5"}), "unit_indices", std::vector<uint64_t>{1, 3, 5}},
      {batch({"--ocr-unit-indices", "0"}), "unit_indices", std::vector<uint64_t>{0}},
      {batch({"--ocr-unit-indices", "1,,2"}), "", {}},
      {batch({"--ocr-unit-indices", "1,"}), "", {}},
      {batch({"--output", ""}), "", {}},
      {batch({"--output-db="}), "output_db_url", std::string()},
      {batch({"--targets", ""}), "targets", std::string()},
      {batch({"--db-table", "9bad", "--output-db", "x"}), "db_table", std::string("9bad")},
      {batch({"--input", "again"}), "", {}},
      {batch({"--no-cache=true"}), "", {}},
      {batch({"positional"}), "", {}},
      {batch({"--", "x"}), "", {}},
      {extract({"--format", "csv"}), "", {}},
      {extract({"--workers", "2"}), "", {}},
  };
  for (const Case& c : cases) {
    // The lambda is called on the spot to join the arguments, so a failure message shows which row
    // of the table it belongs to.
    const std::string shown = [&] {
      std::string s;
      for (const auto& a : c.args) s += a + " ";
      return s;
    }();
    ParseOutcome outcome = parse(c.args);
    if (std::holds_alternative<std::monostate>(c.value)) {
      // This has to be an ASSERT: the two std::get calls below would throw if the outcome held
      // matches.
      ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome)) << shown;
      // Status 2 with the text kept off standard output marks a usage error, as opposed to a
      // requested help or version text.
      EXPECT_EQ(std::get<ParseExit>(outcome).status, 2) << shown;
      EXPECT_FALSE(std::get<ParseExit>(outcome).to_stdout) << shown;
      continue;
    }
    // The std::get in the message is evaluated only when the assertion fails, because the macro
    // streams its message in the failing branch. In a passing row the outcome holds ArgMatches and
    // the call would throw.
    ASSERT_TRUE(std::holds_alternative<ArgMatches>(outcome)) << shown << std::get<ParseExit>(outcome).text;
    const OptionMatch* m = std::get<ArgMatches>(outcome).find(c.id);
    ASSERT_NE(m, nullptr) << shown;
    // Compares the variant's alternative as well as its content, so the text "5" would not equal
    // uint64_t{5}. It also shows that --log-level keeps the spelling that was typed: DEBUG is
    // accepted and stays DEBUG, while JSONL and Append are refused for their options. Repeated
    // --ocr-unit-indices add up in order, giving 1, 3, 5.
    EXPECT_EQ(m->value, c.value) << shown;
    EXPECT_EQ(m->origin, Origin::kCommandLine) << shown;
  }
}

TEST(OptionValues, RefusalsNameTheOptionAndThePossibleValues) {
  // 65 is the first value past the limit; the table above accepts 64. The message has to carry the
  // option with its value name, the refused text and the bound.
  const std::string depth = exit_of(batch({"--max-depth", "65"})).text;
  EXPECT_NE(depth.find("invalid value '65' for '--max-depth <MAX_DEPTH>': must be at most 64"), std::string::npos)
      << depth;
  // The capital letter is enough for a refusal, and the list of values then shows the accepted
  // spelling.
  const std::string layout = exit_of(batch({"--layout", "Jsonl"})).text;
  EXPECT_NE(layout.find("[possible values: document, jsonl]"), std::string::npos) << layout;
  const std::string mode = exit_of(batch({"--output-db", "x", "--db-mode", "Append"})).text;
  EXPECT_NE(mode.find("[possible values: replace, append, upsert]"), std::string::npos) << mode;
  const std::string level = exit_of(batch({"--log-level", "loud"})).text;
  EXPECT_NE(level.find("[possible values: trace, debug, info, warn, error]"), std::string::npos) << level;
  const std::string ocr = exit_of(batch({"--ocr", "yes"})).text;
  EXPECT_NE(ocr.find("[possible values: true, false]"), std::string::npos) << ocr;
  // Here the option itself is unknown, so its value is never judged. The batch command does still
  // parse --format, in order to explain its removal.
  const std::string format = exit_of(extract({"--format", "csv"})).text;
  EXPECT_NE(format.find("unexpected argument '--format' found"), std::string::npos) << format;
}

// Each case puts the same password into a URL and sends it down a different path to a message,
// then searches the text for it. The second check of each pair proves that the expected message
// was produced, since an empty text would pass the first one too.
TEST(OptionValues, DatabaseUrlsAreNeverEchoed) {
  // The trailing byte is not valid UTF-8. It forces a refusal of a value that would otherwise be
  // accepted, and the message must then leave the value out altogether.
  const std::string bad_utf8 = exit_of(batch({"--output-db", "postgres://u:hunter2@h/\xff"})).text;
  EXPECT_EQ(bad_utf8.find("hunter2"), std::string::npos) << bad_utf8;
  EXPECT_NE(bad_utf8.find("invalid value for '--output-db <OUTPUT_DB_URL>'"), std::string::npos) << bad_utf8;
  // No option is typed, yet the value from the environment is checked as well, and the message
  // names the variable as its source.
  const std::string from_env = exit_of(batch({}), std::string("mysql://u:hunter2@h/\xff")).text;
  EXPECT_EQ(from_env.find("hunter2"), std::string::npos) << from_env;
  EXPECT_NE(from_env.find("(from VOSTREL_DB_URL)"), std::string::npos) << from_env;
  // extract takes no positional argument, so this URL is a stray word. Such words are repeated in
  // the error, but with the password replaced by asterisks.
  const std::string stray = exit_of(extract({"postgres://u:hunter2@h/db"})).text;
  EXPECT_EQ(stray.find("hunter2"), std::string::npos) << stray;
  EXPECT_NE(stray.find("postgres://u:****@h/db"), std::string::npos) << stray;
  // Help names the variable an option can come from but must not show its present value.
  const std::string help = exit_of({"help", "batch"}, std::string("postgres://u:hunter2@h/db")).text;
  EXPECT_EQ(help.find("hunter2"), std::string::npos);
  EXPECT_NE(help.find("[env: VOSTREL_DB_URL]"), std::string::npos);
}

// An option that requires another is satisfied by a value from the command line or the
// environment, and only a typed option raises the requirement. So `batch` alone passes although
// db-mode has a default, while typing `--db-mode append`, the same value, asks for --output-db. A
// database URL that is set but empty still counts as given.
TEST(Relations, RequiresCountsCommandLineAndEnvironmentButNotDefaults) {
  struct Case {
    Args args;
    std::optional<std::string> env;
    bool ok;
    // For the --no-cache with --cache-dir row this is the text of the conflict, not of a missing
    // option.
    const char* missing;  // named in the error
  } cases[] = {
      {batch({}), std::nullopt, true, ""},  // the defaults of db-mode, db-batch-* and max-spool-bytes stay silent
      {batch({"--db-table", "t"}), std::nullopt, false, "--output-db <OUTPUT_DB_URL>"},
      {batch({"--db-table", "t"}), std::string("sqlite:x.db"), true, ""},
      {batch({"--db-mode", "append"}), std::nullopt, false, "--output-db <OUTPUT_DB_URL>"},
      {batch({"--confirm-replace"}), std::nullopt, false, "--output-db <OUTPUT_DB_URL>"},
      {batch({"--db-batch-size", "5"}), std::nullopt, false, "--output-db <OUTPUT_DB_URL>"},
      {batch({"--db-batch-size", "5"}), std::string(""), true, ""},
      {batch({"--db-batch-bytes", "5", "--output-db", "x"}), std::nullopt, true, ""},
      {batch({"--resume"}), std::nullopt, false, "--state <FILE>"},
      {batch({"--resume", "--state", "s.db"}), std::nullopt, true, ""},
      {batch({"--max-spool-bytes", "9"}), std::nullopt, false, "--spool-dir <DIR>"},
      {batch({"--no-cache", "--cache-dir", "c"}), std::nullopt, false, "cannot be used with '--cache-dir <DIR>'"},
      {batch({"--no-cache", "--max-cache-bytes", "1"}), std::nullopt, true, ""},
      {{"batch"}, std::nullopt, false, "--input <INPUT>"},
      {{"extract", "--output", "o"}, std::nullopt, false, "--input <INPUT>"},
  };
  for (const Case& c : cases) {
    ParseOutcome outcome = parse(c.args, c.env);
    EXPECT_EQ(std::holds_alternative<ArgMatches>(outcome), c.ok) << c.args.back();
    // EXPECT_EQ above does not stop the test, so the alternative is checked again before std::get;
    // a row that wrongly passes then gives one failure and no exception.
    if (!c.ok && std::holds_alternative<ParseExit>(outcome)) {
      const ParseExit& e = std::get<ParseExit>(outcome);
      EXPECT_EQ(e.status, 2);
      EXPECT_NE(e.text.find(c.missing), std::string::npos) << e.text;
    }
  }
}

TEST(Origins, DefaultEnvironmentAndCommandLine) {
  const ArgMatches none = matches_of(extract({}));
  // Options with a default, and the plain flag confirm_replace, have an origin even when nobody
  // typed them.
  EXPECT_EQ(none.origin("db_mode"), Origin::kDefault);
  EXPECT_EQ(none.text("db_mode"), "append");
  EXPECT_EQ(none.origin("targets"), Origin::kDefault);
  EXPECT_EQ(none.origin("confirm_replace"), Origin::kDefault);
  // An option with neither a default nor a given value has no origin at all, which is distinct
  // from kDefault.
  EXPECT_EQ(none.origin("output"), std::nullopt);
  EXPECT_EQ(none.origin("enabled"), std::nullopt);
  EXPECT_EQ(none.origin("output_db_url"), std::nullopt);

  // A typed value equal to the default still comes from the command line.
  const ArgMatches typed = matches_of(extract({"--max-input-bytes", "67108864"}));
  // The distinction matters to the relations: a default stays silent, but the same value typed by
  // the user can require another option.
  EXPECT_EQ(typed.origin("max_input_bytes"), Origin::kCommandLine);

  const ArgMatches env = matches_of(extract({}), std::string("sqlite:env.db"));
  EXPECT_EQ(env.origin("output_db_url"), Origin::kEnvironment);
  EXPECT_EQ(env.text("output_db_url"), "sqlite:env.db");
  // With both sources present the command line wins, and value and origin must change together.
  const ArgMatches both = matches_of(extract({"--output-db", "sqlite:cli.db"}), std::string("sqlite:env.db"));
  EXPECT_EQ(both.origin("output_db_url"), Origin::kCommandLine);
  EXPECT_EQ(both.text("output_db_url"), "sqlite:cli.db");
}

TEST(ReadArgs, DefaultsOfTheSharedOptions) {
  auto args = read_command_args(matches_of(extract({})));
  ASSERT_TRUE(args.ok());
  // e and c refer into args, so args has to stay alive for the rest of the test.
  const ExtractArgs& e = std::get<ExtractArgs>(*args);
  EXPECT_EQ(e.input, "in");
  const CommonArgs& c = e.common;
  EXPECT_EQ(c.output.db_mode, DbWriteMode::kAppend);
  EXPECT_FALSE(c.output.confirm_replace);
  EXPECT_FALSE(c.output.output || c.output.layout || c.output.output_db_url || c.output.db_table);
  // The byte limits are powers of two: 67108864 is 64 MiB (64 * 1048576) and 268435456 is 256 MiB.
  EXPECT_EQ(c.max_input_bytes, 67108864u);
  EXPECT_EQ(c.max_output_bytes, 268435456u);
  EXPECT_EQ(c.max_expanded_bytes, 268435456u);
  EXPECT_EQ(c.targets.targets, "all");
  EXPECT_EQ(c.targets.embedding_max_tokens, 512u);
  EXPECT_EQ(c.targets.embedding_overlap_tokens, 64u);
  EXPECT_EQ(c.targets.search_max_chars, 1500u);
  EXPECT_EQ(c.targets.search_overlap_chars, 0u);
  EXPECT_FALSE(c.ocr.enabled || c.ocr.models || c.ocr.max_assets || c.ocr.concurrency || c.ocr.empty_units ||
               c.ocr.unit_indices || c.ocr.include_notes || c.ocr.pdf_render);
}

TEST(ReadArgs, BatchDefaultsAndTheThreeStatesOfLog) {
  // These are the options that only batch has; the shared ones are covered by the extract test
  // above.
  const BatchArgs b = batch_args(matches_of(batch({})));
  EXPECT_EQ(b.db_batch_size, 1000u);
  EXPECT_EQ(b.db_batch_bytes, 67108864u);
  EXPECT_EQ(b.shard_size, 100000u);
  EXPECT_EQ(b.workers, 0u);
  EXPECT_EQ(b.memory_budget_bytes, 1073741824u);
  // 4294967296 is 2^32, one more than 32 unsigned bits can hold, so a narrower field would turn
  // this default into 0.
  EXPECT_EQ(b.max_cache_bytes, 4294967296u);
  EXPECT_EQ(b.max_failures, 0u);
  EXPECT_EQ(b.max_depth, 0u);
  EXPECT_EQ(b.max_size, 0u);
  EXPECT_EQ(b.max_spool_bytes, 4294967296u);
  EXPECT_EQ(b.log_level, "warn");
  // The first of three states: --log is absent. The second is --log without a value, an outer
  // value that holds an empty inner one, and the third is --log with a file name.
  EXPECT_FALSE(b.log.has_value());

  EXPECT_EQ(batch_args(matches_of(batch({"--log"}))).log, LogArg(std::optional<std::string>()));
  // The value of --log is optional, so a following word that starts an option is not taken as the
  // file name. --ocr, whose value is required, is refused in the same position.
  EXPECT_EQ(batch_args(matches_of(batch({"--log", "--workers", "2"}))).log, LogArg(std::optional<std::string>()));
  EXPECT_EQ(batch_args(matches_of(batch({"--log", "run.log"}))).log, LogArg(std::string("run.log")));
  EXPECT_EQ(batch_args(matches_of(batch({"--log=x.log"}))).log, LogArg(std::string("x.log")));

  // Removed options must still parse, so that the later check can explain them and the user does
  // not get a plain "unexpected argument".
  const BatchArgs removed = batch_args(matches_of(batch({"--chunk-overlap-chars", "", "--no-markdown"})));
  // An empty value is kept as a value. The check for removed options depends on this, because
  // `--chunk-overlap-chars ""` must be reported too.
  EXPECT_EQ(removed.removed.chunk.chunk_overlap_chars, std::string());
  EXPECT_TRUE(removed.removed.no_markdown);
}

// A command line with several removed options gets one message, chosen by a fixed priority:
// format, profile, no-markdown, the cache options, then the chunk options. The order in which they
// were typed plays no part: `--profile fast --format csv` reports --format.
TEST(RemovedOptions, OneMessageByPriority) {
  const std::string m1 = "--format was removed: batch writes target JSONL shards (CSV output is no longer available)";
  const std::string m2 = "--profile was removed: batch always uses the structured engine (same as extract)";
  const std::string m3 = "--no-markdown was replaced by --targets (omit agent/text to skip their Markdown)";
  const std::string m4 =
      "--cache-bytes and --cache-entries were removed: batch uses a disk cache by default (--cache-dir DIR, "
      "--max-cache-bytes N, --no-cache)";
  const std::string m5 =
      "--chunks, --chunk-max-chars and --chunk-overlap-chars were replaced by --targets embedding,search with "
      "--embedding-max-tokens/--embedding-overlap-tokens and --search-max-chars/--search-overlap-chars";
  struct Case {
    Args extra;
    std::string message;  // empty: passes
  } cases[] = {
      {{}, ""},
      {{"--format", "jsonl"}, m1},
      {{"--profile", "fast", "--format", "csv"}, m1},
      {{"--profile", ""}, m2},
      {{"--no-markdown", "--chunks"}, m3},
      {{"--cache-entries", "10"}, m4},
      {{"--cache-bytes", "1", "--chunks"}, m4},
      {{"--chunk-overlap-chars", ""}, m5},
      {{"--chunk-max-chars", "9"}, m5},
      {{"--chunks"}, m5},
  };
  for (const Case& c : cases) {
    // Parsing and reading both succeed here even with removed options; the refusal comes from the
    // separate check that follows.
    const BatchArgs b = batch_args(matches_of(batch(c.extra)));
    auto checked = check_removed_batch_args(b.removed);
    // Success is turned into an empty string, so one comparison covers the passing row and the
    // refused ones.
    EXPECT_EQ(checked.ok() ? std::string() : checked.error().message(), c.message);
  }
  // extract knows only the chunk options among the removed ones, and shares their message with
  // batch word for word.
  auto args = read_command_args(matches_of(extract({"--chunks"})));
  auto checked = check_removed_chunk_args(std::get<ExtractArgs>(*args).removed);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), m5);
}

TEST(TopLevel, HelpVersionAndRun) {
  // Running the program without arguments prints a usage text, but as an error: status 2 and not
  // on standard output, unlike a help text that was asked for.
  const ParseExit none = exit_of({});
  EXPECT_EQ(none.status, 2);
  EXPECT_FALSE(none.to_stdout);
  EXPECT_NE(none.text.find("Vostrel — high-performance document text extractor"), std::string::npos);
  EXPECT_NE(none.text.find("Usage: vostrel <COMMAND>"), std::string::npos);

  const ParseExit v = exit_of({"-V"});
  EXPECT_EQ(v.text, "vostrel 0.1.1\n");
  EXPECT_TRUE(v.to_stdout);
  EXPECT_EQ(v.status, 0);
  const ParseExit lv = exit_of({"--version"});
  // regex_match must cover the whole text, so an extra line would fail. VOSTREL_TEST_OCR_FEATURE
  // has to be a string literal, because the compiler joins it with its neighbours to form the
  // expected feature list.
  EXPECT_TRUE(std::regex_match(lv.text, std::regex("vostrel 0\\.1\\.1\nsource-sha256: [0-9a-f]{64}\n"
                                                   "features: database,default," VOSTREL_TEST_OCR_FEATURE
                                                   "state\ncompiler: [^\n]+\n")))
      << lv.text;

  for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"help"}}) {
    const ParseExit h = exit_of(args);
    EXPECT_EQ(h.status, 0);
    EXPECT_TRUE(h.to_stdout);
    // The two leading spaces aim at an entry in the list of commands, so the word "run" inside a
    // sentence does not count.
    EXPECT_EQ(h.text.find("  run"), std::string::npos) << "run is hidden";
    EXPECT_LT(h.text.find("  batch "), h.text.find("  extract "));
  }
  EXPECT_NE(exit_of({"--help"}).text.find("A native command-line tool for document text extraction"), std::string::npos);
  EXPECT_EQ(exit_of({"help", "nope"}).status, 2);
  EXPECT_EQ(exit_of({"nope"}).status, 2);
  EXPECT_EQ(exit_of({"--bogus"}).status, 2);

  // run takes everything after its name as it stands. Even --help is passed on and does not print
  // a help text, and no option is checked here.
  for (const Args& args : {Args{"run"}, Args{"run", "--help"}, Args{"run", "--input", "a.pdf", "--output", "out"}}) {
    const ArgMatches m = matches_of(args);
    EXPECT_EQ(m.command(), "run");
    // For the bare command the range is empty, so no trailing arguments are expected.
    EXPECT_EQ(m.trailing(), Args(args.begin() + 1, args.end()));
  }
}

// The options of a help text in the order they appear.
std::vector<std::string> listed_options(const std::string& help) {
  std::vector<std::string> out;
  // Only a name that comes first on its line is captured, so options mentioned in the middle of a
  // description are left out, and so would be a line that begins with a short form such as `-h,
  // --help`. The name ends at the first character that is not a lowercase letter or a hyphen.
  const std::regex line(R"(\n\s+--([a-z-]+))");
  // A default-constructed iterator marks the end. The iterator refers to both the text and the
  // regex, which is why the regex is a named object that outlives the loop.
  for (auto it = std::sregex_iterator(help.begin(), help.end(), line); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

TEST(Help, BatchListsTheOptionsInOrderWithoutTheRemovedOnes) {
  const std::vector<std::string> expected = {
      "input", "output", "layout", "output-db", "db-table", "db-mode", "confirm-replace", "max-input-bytes",
      "max-output-bytes", "max-expanded-bytes", "targets", "embedding-max-tokens", "embedding-overlap-tokens",
      "search-max-chars", "search-overlap-chars", "ocr", "ocr-models", "ocr-max-assets", "ocr-concurrency",
      "ocr-empty-units", "ocr-unit-indices", "ocr-include-notes", "ocr-pdf-render", "db-batch-size",
      "db-batch-bytes", "shard-size", "workers", "memory-budget-bytes", "cache-dir", "max-cache-bytes", "no-cache",
      "max-failures", "state", "resume", "max-depth", "max-size", "archive-password-file", "spool-dir",
      "max-spool-bytes", "log-level", "log"};
  // Three ways to ask for the same help; the short form must list the same options as the long
  // one.
  for (const Args& args : {Args{"help", "batch"}, Args{"batch", "--help"}, Args{"batch", "-h"}}) {
    const ParseExit h = exit_of(args);
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(listed_options(h.text), expected) << h.text;
  }
  const std::string extract_help = exit_of({"help", "extract"}).text;
  // The first 23 names, from input to ocr-pdf-render, are the options shared with extract. Adding
  // or removing a shared option means changing this number as well as the list.
  const std::vector<std::string> extract_expected(expected.begin(), expected.begin() + 23);
  EXPECT_EQ(listed_options(extract_help), extract_expected);
  EXPECT_NE(extract_help.find("문서 파일 하나. 디렉터리·압축 파일은 `batch`가 연다"), std::string::npos);
}

TEST(Help, LongTextsDefaultsAndValueDescriptions) {
  const std::string h = exit_of({"help", "batch"}).text;
  for (const char* needle : {
           "--log [<FILE>]",
           "`--log` without a value writes `vostrel_YYYYMMDD.log` (today's date) in the current working directory.",
           "Schemes: `sqlite:` / `sqlite://` / `file:`, `postgres://` / `postgresql://`, `mysql://` / `mariadb://`.",
           "- document: 문서마다 `manifest.json`과 목적별 파일(extract 기본)",
           "[default: 4294967296]",
           "[possible values: trace, debug, info, warn, error]",
       }) {
    EXPECT_NE(h.find(needle), std::string::npos) << needle;
  }
  // Searches the whole text and not just the option list, so a removed option may not be mentioned
  // in a description either.
  EXPECT_EQ(h.find("--format"), std::string::npos);
  EXPECT_EQ(h.find("--chunks"), std::string::npos);
  // Help is for users: no implementation notes, no scheme the program does not open.
  for (const char* wording : {"Mapping:", "Some(", "None", "enforced at runtime", "oracle", "logical_cpus", "dialect",
                              "driver"}) {
    EXPECT_EQ(h.find(wording), std::string::npos) << wording;
  }
  // The short help drops the long explanations but keeps the default and the possible values, side
  // by side on one line.
  const std::string short_help = exit_of({"batch", "-h"}).text;
  EXPECT_EQ(short_help.find("vostrel_YYYYMMDD.log"), std::string::npos);
  EXPECT_NE(short_help.find("[default: append] [possible values: replace, append, upsert]"), std::string::npos);
}

}  // namespace
}  // namespace vostrel::cli
