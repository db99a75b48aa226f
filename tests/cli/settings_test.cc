// The settings file: the template, the TOML reader and the key mapping with
// byte offsets, and loading beside the executable.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "cli/settings_file.h"
#include "cli/toml.h"
#include "platform/files.h"

namespace vostrel::cli {
namespace {

namespace fs = std::filesystem;

// Pins the template byte for byte because a first start writes this text to disk unchanged. The
// size counts UTF-8 bytes, not characters, so the Korean comments weigh more than they look. An
// edit to the template has to update the size and newline count here as well.
TEST(SettingsTemplate, ExactBytes) {
  const std::string_view t = settings_template();
  EXPECT_EQ(t.size(), 2987u);
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 72);
  EXPECT_EQ(t.find('\r'), std::string_view::npos);
  EXPECT_FALSE(t.starts_with("\xEF\xBB\xBF"));
  EXPECT_TRUE(t.starts_with("# Vostrel 설정 파일 (.vostrel.cnf)\n# 위치: 실행파일과 동일한 디렉토리\n"));
  EXPECT_TRUE(t.ends_with("# db_batch_bytes = 67108864\n"));
  EXPECT_NE(t.find("\n# 예: `--workers 16` 을 주면 아래 workers 값은 무시된다.\n"), std::string_view::npos);
  // Its active lines set exactly the built-in values.
  auto config = parse_settings(t);
  ASSERT_TRUE(config.ok());
  // Starts from a default FileConfig and compares the whole struct at the end, so a key the
  // template leaves commented out, such as db_batch_bytes, must keep its default. Uncommenting one
  // with another value fails the comparison.
  FileConfig expected;
  expected.workers = 0;
  expected.max_failures = 0;
  expected.memory_budget_bytes = 1073741824;
  expected.max_input_bytes = 67108864;
  expected.max_output_bytes = 268435456;
  expected.max_expanded_bytes = 268435456;
  expected.shard_size = 100000;
  expected.log_level = "warn";
  EXPECT_TRUE(*config == expected);
}

// Offsets are zero-based bytes from the start of the text. In "workers = -1" the key takes bytes 0
// to 6 and the value starts at byte 10.
struct MappingCase {
  std::string text;
  int64_t offset;  // -1: accepted
};

// Feeds the text straight to parse_settings, with no file involved. A fatal assertion here leaves
// only this helper, so the calling loop still runs its remaining cases.
void expect_mapping(const MappingCase& c) {
  auto config = parse_settings(c.text);
  if (c.offset < 0) {
    EXPECT_TRUE(config.ok()) << c.text << " failed at " << (config.ok() ? 0 : config.error().offset) << ": "
                             << (config.ok() ? "" : config.error().reason);
    return;
  }
  ASSERT_FALSE(config.ok()) << c.text;
  EXPECT_EQ(config.error().offset, static_cast<uint64_t>(c.offset)) << c.text << " (" << config.error().reason << ")";
}

// A value of the wrong kind or range is reported where the value starts, but a bad array element
// is reported at the element: in `targets = ["text", 1]` the bracket is byte 10 and the offending
// 1 is byte 19. Integers must fit an unsigned 64-bit value, so 2^64-1 passes and 2^64 fails; -0
// passes because it is still zero. Strings are checked for kind only at this stage, which is why
// log_level accepts 'literal'.
TEST(SettingsMapping, ValueKindsAndRanges) {
  const MappingCase cases[] = {
      {"workers = 16\n", -1},
      {"workers = -1\n", 10},
      {"workers = -0\n", -1},
      {"workers = 1.5\n", 10},
      {"workers = \"4\"\n", 10},
      {"workers = true\n", 10},
      {"workers = inf\n", 10},
      {"workers = nan\n", 10},
      {"workers = [1]\n", 10},
      {"workers = {a = 1}\n", 10},
      {"workers = 1979-05-27\n", 10},
      {"workers = 07:32:00\n", 10},
      {"workers = 1979-05-27T07:32:00Z\n", 10},
      {"max_input_bytes = 18446744073709551615\n", -1},
      {"max_input_bytes = 18446744073709551616\n", 18},
      {"shard_size = 0x10\n", -1},
      {"shard_size = 0o17\n", -1},
      {"shard_size = 0b101\n", -1},
      {"shard_size = 1_000_000\n", -1},
      {"shard_size = 0xFFFF_FFFF_FFFF_FFFF\n", -1},
      {"log_level = 'literal'\n", -1},
      {"log_level = \"\"\"multi\nline\"\"\"\n", -1},
      {"log_level = 3\n", 12},
      {"ocr = true\n", -1},
      {"ocr = 1\n", 6},
      {"ocr = \"true\"\n", 6},
      {"targets = []\n", -1},
      {"targets = [\"text\", \"agent\"]\n", -1},
      {"targets = \"text\"\n", 10},
      {"targets = [\"text\", 1]\n", 19},
      {"ocr_unit_indices = [0, 1, 3]\n", -1},
      {"ocr_unit_indices = [1, -3]\n", 23},
      {"ocr_unit_indices = [1, \"2\"]\n", 23},
      {"db_mode = 1979-05-27\n", 10},
      {"profile = \"anything\"\n", -1},
      {"", -1},
      {"# only a comment\n\n   \t\n", -1},
  };
  for (const MappingCase& c : cases) expect_mapping(c);
}

// A refused key is reported where its name starts, after any brackets: "max_failures = 0" and its
// newline fill bytes 0 to 16, the bracket is 17, and batch is 18. A repeated key is reported at
// its second appearance, so shard_size fails at 15 + 12 = 27. The last two cases swap a bad key
// and a bad value to show that neither kind takes precedence over the other.
TEST(SettingsMapping, KeysOutsideTheListAndRepeatedKeys) {
  const MappingCase cases[] = {
      {"workers = 1\nWorkers = 2\n", 12},          // another letter case
      {"db_url = \"postgres://x\"\n", 0},          // no key for the URL
      {"max_failures = 0\n[batch]\nworkers = 1\n", 18},  // a section's name
      {"[[jobs]]\n", 2},
      {"workers.x = 1\n", 0},                      // a dotted key
      {"\"workers\" = 1\n", -1},                   // a quoted spelling of a listed key
      {"workers = 1\n\"workers\" = 2\n", 12},      // repeated, whatever the spelling
      {"shard_size = 1\nworkers = 2\nshard_size = 3\n", 27},
      {"bogus = 1\nworkers = \"x\"\n", 0},         // the first fault in document order
      {"workers = \"x\"\nbogus = 1\n", 10},
  };
  for (const MappingCase& c : cases) expect_mapping(c);
}

// These go through parse_settings, so they also show that syntax errors win over mapping faults:
// "[a]" twice fails at 5, the second name, although a lone unlisted section would fail at 1. An
// unterminated string points to its opening quote, a bad escape to its backslash. "[a.b]" only
// implies a, so one later "[a]" may define it and the next one is the duplicate, at 11. An inline
// table is complete once written, so no header may reopen it.
TEST(TomlReader, SyntaxErrorsAtTheirPosition) {
  const MappingCase cases[] = {
      {"workers = \n", 10},
      {"workers 1\n", 8},
      {"workers = 1 2\n", 12},
      {"workers = 01\n", 10},
      {"workers = 1__0\n", 12},
      {"workers = 1_\n", 11},
      {"workers = +0x10\n", 12},
      {"log_level = \"open\n", 12},
      {"log_level = \"bad \\q escape\"\n", 17},
      {"log_level = \"\\uD800\"\n", 13},
      {"log_level = \"tab\tok but bell \x07\"\n", 29},
      {"# comment with bell \x07\n", 20},
      {"workers = 1\r\n", -1},
      {"workers = 1\rmax_failures = 2\n", 11},
      {"targets = [\"a\",,]\n", 15},
      {"targets = [\"a\", # comment\n  \"b\", # trailing comma\n]\n", -1},
      {"workers = 1979-02-29\n", 10},
      {"workers = 24:00:00\n", 10},
      {"[a]\n[a]\n", 5},
      {"[a.b]\n[a]\n[a]\n", 11},
      {"a = {x = 1}\n[a]\n", 13},
  };
  for (const MappingCase& c : cases) expect_mapping(c);
}

// The string endings are the delicate part. In ml the newline after the opening quotes is dropped,
// the trailing backslash swallows the line break and indentation, and the first of four closing
// quotes belongs to the value. In mll two of the five closing quotes are content. "[table]" after
// "[table.sub]" is legal because the earlier header only implied it.
TEST(TomlReader, ReadsTheWholeSyntax) {
  const std::string doc =
      "\xEF\xBB\xBF# TOML 1.1 features\n"
      "title = \"esc \\e \\x41 \\u00e9 \\U0001F600\"\n"
      "lit = 'C:\\path'\n"
      "ml = \"\"\"\nline one \\\n    continued\"\"\"\"\n"
      "mll = '''\nraw ''quotes'''''\n"
      "ints = [+1, -2, 0xdead_beef, 0o755, 0b11]\n"
      "floats = [1.0, -0.5e-3, 6.02E23, inf, -nan, 1e5]\n"
      "dates = [1979-05-27T07:32:00Z, 1979-05-27 07:32:00.999-07:00, 1979-05-27T07:32, 1979-05-27, 07:32, 00:00:60]\n"
      "inline = { a = 1, b.c = 2,\n  d = [ { e = 'x' } ], }\n"
      "\"quoted key\" = true\n"
      "site.\"google.com\" = false\n"
      "[table.sub]\n"
      "k = 1\n"
      "[[array]]\n"
      "n = 1\n"
      "[[array]]\n"
      "n = 2\n"
      "[table]\n"
      "other = 3\n";
  auto parsed = toml::parse(doc);
  ASSERT_TRUE(parsed.ok()) << parsed.error().offset << ": " << parsed.error().reason;
  const toml::Table& root = *parsed;
  EXPECT_EQ(root.find("title")->value.string, "esc \x1b A \xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(root.find("lit")->value.string, "C:\\path");
  EXPECT_EQ(root.find("ml")->value.string, "line one continued\"");
  EXPECT_EQ(root.find("mll")->value.string, "raw ''quotes''");
  const auto& ints = root.find("ints")->value.array;
  ASSERT_EQ(ints.size(), 5u);
  // The sign is stored apart from the magnitude, so checking the magnitude alone would not tell -2
  // from 2.
  EXPECT_TRUE(ints[1].negative);
  EXPECT_EQ(ints[2].magnitude, 0xdeadbeefu);
  EXPECT_EQ(ints[3].magnitude, 0755u);
  EXPECT_EQ(root.find("dates")->value.array.size(), 6u);
  // Each "[[array]]" header appends an element instead of redefining the key.
  EXPECT_EQ(root.find("array")->value.array.size(), 2u);
  EXPECT_EQ(root.find("table")->value.table->find("other")->value.magnitude, 3u);
  // The dotted key b.c inside the inline table creates an intermediate table b holding c.
  EXPECT_EQ(root.find("inline")->value.table->find("b")->value.table->find("c")->value.magnitude, 2u);
  EXPECT_EQ(root.find("title")->key_offset, 3u + 20u);  // after the byte-order mark and the comment line
}

TEST(TomlReader, MultiLineStringBodies) {
  struct Case {
    std::string doc;
    std::optional<std::string> value;  // none: refused as a control character
  };
  // Tabs and CRLF pairs are kept as written, while a carriage return without a newline counts as a
  // control character. The literals split after \x01 because a hex escape would otherwise take the
  // following b as another digit.
  const Case cases[] = {
      {"v = \"\"\"a\nb\"\"\"\n", "a\nb"},
      {"v = '''a\nb'''\n", "a\nb"},
      {"v = \"\"\"a\r\nb\tc\"\"\"\n", "a\r\nb\tc"},
      {"v = '''a\r\nb\tc'''\n", "a\r\nb\tc"},
      {"v = \"\"\"a\x01" "b\"\"\"\n", std::nullopt},
      {"v = '''a\x01" "b'''\n", std::nullopt},
      {"v = \"\"\"a\rb\"\"\"\n", std::nullopt},
      {"v = '''a\x7f'''\n", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = toml::parse(c.doc);
    if (c.value) {
      ASSERT_TRUE(parsed.ok()) << c.doc << ": " << parsed.error().reason;
      EXPECT_EQ(parsed->find("v")->value.string, *c.value) << c.doc;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.doc;
      EXPECT_EQ(parsed.error().reason, "control character in string") << c.doc;
    }
  }
}

TEST(TomlReader, NestingIsCapped) {
  // The first bracket is byte 10, so the expected offset is that of the first bracket beyond
  // kMaxNesting levels. The depths 200 and 100 only work while the cap lies between them.
  std::string deep = "targets = " + std::string(200, '[') + std::string(200, ']') + "\n";
  auto parsed = toml::parse(deep);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().offset, 10u + toml::kMaxNesting);
  std::string ok = "a = " + std::string(100, '[') + std::string(100, ']') + "\n";
  EXPECT_TRUE(toml::parse(ok).ok());
}

// Gives each test its own temporary directory. No executable is created at exe_; the loader only
// needs the path to find the directory the settings file belongs in.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::make_unique_directory(fs::temp_directory_path(), "settings-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
    exe_ = dir_ / "vostrel";
    config_ = dir_ / ".vostrel.cnf";
  }
  void TearDown() override {
    // A test may have removed the write permission, without which an ordinary user could not
    // delete the directory's entries.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  // Replaces earlier content, so successive cases do not mix. Binary mode keeps the bytes exact,
  // and the stream closes on return, before the loader opens the file.
  void write(const std::string& bytes) {
    std::ofstream out(config_, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string read() {
    std::ifstream in(config_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_, exe_, config_;
};

TEST_F(SettingsFileTest, FirstStartCreatesTheTemplateThenReadsItAgain) {
  auto first = load_settings_file(platform::SysResult<fs::path>(exe_));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->outcome, SettingsOutcome::kCreated);
  EXPECT_EQ(first->path, config_);
  EXPECT_EQ(read(), settings_template());
  EXPECT_EQ(first->config.workers, 0u);
  // Depends on the file left by the first call. Equal configs show that the values returned on
  // creation match those read back from the template.
  auto second = load_settings_file(platform::SysResult<fs::path>(exe_));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->outcome, SettingsOutcome::kExisting);
  EXPECT_TRUE(second->config == first->config);
}

TEST_F(SettingsFileTest, UnknownExecutableDirectoryFallsBackToDefaults) {
  // Two ways to have no directory: the lookup itself failed, or the path is a bare file name with
  // an empty parent. Both still load successfully, with defaults and a warning.
  auto unknown = load_settings_file(platform::SysResult<fs::path>(platform::system_error(ENOENT)));
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown->outcome, SettingsOutcome::kDefaulted);
  EXPECT_EQ(unknown->warning, "cannot resolve executable directory: No such file or directory");
  auto no_parent = load_settings_file(platform::SysResult<fs::path>(fs::path("vostrel")));
  ASSERT_TRUE(no_parent.ok());
  EXPECT_EQ(no_parent->warning, "cannot resolve executable directory: executable has no parent directory");
  EXPECT_TRUE(no_parent->config == FileConfig{});
}

// Runs `check` (empty text: passed) as an unprivileged user: in a child
// process that drops root first, since root is never refused access.
void expect_as_unprivileged_user(const std::function<std::string()>& check) {
  if (::geteuid() != 0) {
    EXPECT_EQ(check(), "");
    return;
  }
  // The identity change must stay in the forked child, as it cannot be undone. The group is
  // dropped first, because after setuid the process may no longer change it. A failed check prints
  // its text and exits with 1, so both the exit code and the empty-stderr pattern catch it.
  EXPECT_EXIT(
      {
        constexpr uid_t kNobody = 65534;
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) std::exit(2);
        const std::string failure = check();
        std::fprintf(stderr, "%s", failure.c_str());
        std::exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST_F(SettingsFileTest, ReadOnlyDirectoryWarnsAndLeavesNothing) {
  // Write permission is missing for owner and others alike, since the check may run as the owner
  // or, under root, as another user. Read and search stay, so the loader can still see that the
  // file is absent.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  expect_as_unprivileged_user([&]() -> std::string {
    auto loaded = load_settings_file(platform::SysResult<fs::path>(exe_));
    if (!loaded.ok()) return "load failed: " + loaded.error().message();
    if (loaded->outcome != SettingsOutcome::kDefaulted) return "not defaulted";
    const std::string expected = "cannot create " + config_.string() + ": Permission denied";
    if (loaded->warning != expected) return "warning: " + loaded->warning;
    if (!(loaded->config == FileConfig{})) return "members set";
    return fs::exists(config_) ? "file left behind" : "";
  });
}

TEST_F(SettingsFileTest, LoadFailures) {
  // An empty message means the load succeeds. In the parse failure the first line takes 17 bytes
  // and the value starts 10 bytes into the second, giving 27. Invalid UTF-8 fails the read even
  // inside a comment.
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"workers = 16\n", ""},
      {"", ""},
      {"max_failures = 0\nworkers = -1\n", "failed to parse config " + config_.string() + " at byte 27: invalid configuration"},
      {"# \xC7\xD1\xB1\xDB\nworkers = 1\n", "failed to read config " + config_.string() + ": stream did not contain valid UTF-8"},
      {"\xFF\xFEw\0o\0", "failed to read config " + config_.string() + ": stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    write(c.bytes);
    auto loaded = load_settings_file(platform::SysResult<fs::path>(exe_));
    EXPECT_EQ(loaded.ok() ? std::string() : loaded.error().message(), c.message);
  }
  fs::remove(config_);
  fs::create_directory(config_);
  auto directory = load_settings_file(platform::SysResult<fs::path>(exe_));
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message(), "failed to read config " + config_.string() + ": Is a directory");
  fs::remove(config_);
  // /dev/zero never reaches an end, so the loader has to stop by itself once it passes the 1 MiB
  // limit.
  fs::create_symlink("/dev/zero", config_);
  auto endless = load_settings_file(platform::SysResult<fs::path>(exe_));
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().message(), "failed to read config " + config_.string() + ": file is larger than 1048576 bytes");
}

// Unlike a read-only directory, a directory that cannot be searched hides whether a settings file
// exists, so the load fails instead of falling back to defaults.
TEST_F(SettingsFileTest, InaccessibleEntryFailsTheStart) {
  // Lets the unprivileged user pass through the outer directory, so that the refusal comes from
  // "locked" alone.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(dir_ / "locked");
  fs::permissions(dir_ / "locked", fs::perms::none);
  const fs::path exe = dir_ / "locked" / "vostrel";
  expect_as_unprivileged_user([&]() -> std::string {
    auto loaded = load_settings_file(platform::SysResult<fs::path>(exe));
    if (loaded.ok()) return "loaded";
    const std::string expected = "failed to access config " + (dir_ / "locked" / ".vostrel.cnf").string() +
                                 ": Permission denied";
    return loaded.error().message() == expected ? "" : loaded.error().message();
  });
  // TearDown restores only dir_ itself, and remove_all has to open this subdirectory to delete it.
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace vostrel::cli
