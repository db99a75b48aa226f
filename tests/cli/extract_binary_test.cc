// `vostrel extract` as a new user meets it: a hard-linked copy of the binary
// in a fresh directory, documents of the kinds the first slice reads, and
// the exact lines and exit codes of every outcome.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "cli/settings_file.h"
#include "platform/files.h"
#include "subprocess.h"
#include "support/testdata.h"
#include "util/blake3.h"

namespace vostrel::cli {
namespace {

namespace fs = std::filesystem;
using vostrel::testing::ProcessOptions;
using vostrel::testing::ProcessResult;

// Binary mode keeps the bytes exact, which the hash comparisons need. A file that cannot be opened
// gives an empty string and no error, so a missing output shows up as a failed comparison in the
// caller.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A 3 x 2 RGB picture.
std::string png() {
  // Frames one PNG chunk: length, type, data, checksum. The length counts the data alone, while
  // the checksum covers the type and the data, which is why those two are joined in body first.
  const auto chunk = [](std::string_view type, std::string data) {
    std::string out;
    const auto be32 = [&](uint32_t v) {
      // Takes the bytes from the highest to the lowest, as PNG wants them; the cast keeps the low
      // eight bits of each shift. A length of 13 becomes 00 00 00 0D.
      for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(v >> s);
    };
    be32(static_cast<uint32_t>(data.size()));
    std::string body = std::string(type) + data;
    out += body;
    be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    return out;
  };
  std::string raw;
  // Each row is a zero filter byte followed by nine bytes, three pixels of three channels, so the
  // two rows make 20 bytes before compression.
  for (int y = 0; y < 2; ++y) raw += std::string(1, '\0') + std::string(9, static_cast<char>(0x40 * (y + 1)));
  // size is first the capacity and, after compress, the number of bytes really written. Without
  // the resize below, the chunk would carry the unused rest of the buffer.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(size);
  // The explicit length is needed because the data starts with a zero byte; without it the string
  // would end there and be empty.
  const std::string ihdr("\0\0\0\x03\0\0\0\x02\x08\x02\0\0\0", 13);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", "");
}

class ExtractBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is canonicalized because tests compare messages that contain absolute paths, and a
    // temporary directory reached through a symlink could be printed differently.
    dir_ = platform::canonicalize(platform::make_unique_directory(fs::temp_directory_path(), "vostrel-x-").value())
               .value();
    exe_ = dir_ / "vostrel";
    std::error_code ec;
    // A hard link cannot cross file systems, so a failure falls back to a copy. Either way the
    // program has a directory of its own, which matters for the "models" directory looked up
    // beside the executable.
    fs::create_hard_link(VOSTREL_BINARY, exe_, ec);
    if (ec) fs::copy_file(VOSTREL_BINARY, exe_);
    std::ofstream(dir_ / ".vostrel.cnf", std::ios::binary) << settings_template();
    write("readme.md", "# Vostrel\n\nA *fast* extractor.\n\n## Usage\n\n```\nvostrel extract\n```\n\n- one\n- two\n");
    write("page.html",
          "<!doctype html><html><head><title>Page</title></head><body><h1>Hello</h1>"
          "<p>First <b>bold</b> paragraph.</p><ul><li>a</li><li>b</li></ul></body></html>");
    write("tool.py", "def main():\n    \"\"\"Entry.\"\"\"\n    return 0\n\n\nif __name__ == \"__main__\":\n    main()\n");
    write("pixel.png", png());
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, std::string_view bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // The child starts in dir_, so tests can use bare file names, and the error texts then show
  // those short names.
  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), exe_.string());
    return vostrel::testing::run_process(args, ProcessOptions{{"PATH=/usr/bin:/bin", "NO_COLOR=1"}, dir_.string(), {}});
  }
  std::vector<std::string> entries(const fs::path& d) {
    std::vector<std::string> out;
    // Directories are listed along with files, and the walk has no fixed order, hence the sort
    // before any comparison.
    for (const auto& e : fs::recursive_directory_iterator(d)) out.push_back(fs::relative(e.path(), d).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_, exe_;
};

TEST_F(ExtractBinaryTest, EachKindOfFileGivesACompleteFolder) {
  // The top-level members of the manifest in the order they must be written; the comparison below
  // checks the order too.
  const std::vector<std::string> members = {
      "schema", "document_id", "source_path", "source_hash", "options_hash", "engine_version",
      "format", "file_size", "status", "error", "targets", "property_title", "property_author",
      "property_created", "property_created_raw", "inferred_title", "diagnostics"};
  for (const std::string name : {"readme.md", "page.html", "tool.py", "pixel.png"}) {
    // Each input gets its own output directory, since this layout refuses one that already exists.
    const auto r = run({"extract", "--input", name, "--output", "out-" + name});
    ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    const fs::path out = dir_ / ("out-" + name);
    std::vector<std::string> expected = {"agent.json", "agent.md", "assets", "document.md", "document.txt",
                                         "embedding.jsonl", "manifest.json", "search.jsonl", "text.json"};
    const std::string hash = blake3_hex(slurp(dir_ / name));
    // The picture is its own asset, and assets are named by the hash of their content, so the name
    // repeats the hash of the source. The assets directory is expected for the other kinds as
    // well, without any file in it.
    if (name == "pixel.png") expected.push_back("assets/" + hash + ".png");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(out), expected) << name;

    const std::string manifest = slurp(out / "manifest.json");
    std::vector<std::string> keys;
    std::smatch m;
    std::string rest = manifest;
    // Exactly two spaces between the line break and the quote select the top-level members; nested
    // ones are indented further and do not match.
    const std::regex top_member("\n  \"([a-z_]+)\": ");
    while (std::regex_search(rest, m, top_member)) {
      // The match points into rest, so the key has to be copied before rest is replaced by what
      // follows the match.
      keys.push_back(m[1]);
      rest = m.suffix();
    }
    EXPECT_EQ(keys, members) << name;
    EXPECT_NE(manifest.find("\n  \"schema\": \"vostrel.output/1\",\n"), std::string::npos);
    EXPECT_NE(manifest.find("\n  \"source_hash\": \"" + hash + "\",\n"), std::string::npos) << manifest;
    // The document id is the first 32 hex digits of the hash over the name, a zero byte and the
    // source hash. The zero byte is built as a one-character string because appending the literal
    // "\0" would add nothing.
    const std::string id = blake3_hex(name + std::string(1, '\0') + hash).substr(0, 32);
    EXPECT_NE(manifest.find("\n  \"document_id\": \"" + id + "\",\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\n  \"status\": \"success\",\n"), std::string::npos) << manifest;
    // The manifest ends at its closing brace, without a final line break.
    EXPECT_EQ(manifest.back(), '}');

    // The expected hashes come from the project's own blake3_hex. Where b3sum is installed it
    // gives an independent answer, so an error in that function cannot go unnoticed on both sides.
    if (fs::exists("/usr/bin/b3sum")) {
      const auto b3 = vostrel::testing::run_process({"/usr/bin/b3sum", "--no-names", (dir_ / name).string()},
                                                    ProcessOptions{{"PATH=/usr/bin:/bin"}, "", {}});
      EXPECT_EQ(b3.out, hash + "\n") << "b3sum disagrees for " << name;
    }
  }
  EXPECT_EQ(slurp(dir_ / "out-pixel.png" / "agent.md").find("asset:"), std::string::npos);
}

TEST_F(ExtractBinaryTest, JsonlLayoutWritesOneSetOfCompactLines) {
  // Unlike the document layout, the jsonl layout accepts a directory that already exists.
  fs::create_directory(dir_ / "shards");
  const auto r = run({"extract", "--input", "pixel.png", "--output", "shards", "--layout", "jsonl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string hash = blake3_hex(slurp(dir_ / "pixel.png"));
  const std::string id = blake3_hex("pixel.png" + std::string(1, '\0') + hash).substr(0, 32);
  // Assets sit one level deeper than in the document layout, below the document's id, because the
  // shard files lie beside them in one common output directory.
  EXPECT_EQ(entries(dir_ / "shards"),
            (std::vector<std::string>{"agent_000000.jsonl", "assets", "assets/" + id, "assets/" + id + "/" + hash + ".png",
                                      "embedding_000000.jsonl", "manifest_000000.jsonl", "search_000000.jsonl",
                                      "text_000000.jsonl"}));
  EXPECT_NE(slurp(dir_ / "shards" / "agent_000000.jsonl").find("assets/" + id + "/" + hash + ".png"),
            std::string::npos);
  // The skip leaves the test at this point, but the checks above have already run and still count.
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 not installed: the re-serialisation check needs it";
  // Each line is parsed and written again with compact separators and without ASCII escapes, and
  // must give the same bytes. This catches stray spaces and needless escapes. Each file must also
  // be empty or end with a line break; the slice drops the empty piece after the last one.
  const char* check =
      "import json,sys,glob\n"
      "bad=0\n"
      "for f in sorted(glob.glob(sys.argv[1]+'/*.jsonl')):\n"
      "  data=open(f,'rb').read()\n"
      "  assert data.endswith(b'\\n') or not data, f\n"
      "  for line in data.split(b'\\n')[:-1]:\n"
      "    again=json.dumps(json.loads(line),ensure_ascii=False,separators=(',',':')).encode()\n"
      "    if again!=line: bad+=1; print(f, line[:120])\n"
      "print(bad)\n";
  const auto py = vostrel::testing::run_process({"/usr/bin/python3", "-c", check, (dir_ / "shards").string()},
                                                ProcessOptions{{"PATH=/usr/bin:/bin"}, "", {}});
  // Lines that differ are printed before the count, and a failed assertion prints no count, so
  // only a fully matching run gives exactly "0".
  EXPECT_EQ(py.out, "0\n") << py.err;
}

TEST_F(ExtractBinaryTest, ExitCodesAndExactLines) {
  write("empty.txt", "");
  write("movie.mp4", std::string(64, '\x01'));
  write("data.tar.gz", "x");
  write("file", "");
  fs::create_directory(dir_ / "docs");
  fs::create_directory(dir_ / "taken");
  fs::create_directory(dir_ / "with-shard");
  // The shard's number is 3, although a new run starts at 000000: any earlier shard blocks the
  // output, not just one whose name would collide.
  write("with-shard/text_000003.jsonl", "");
  // System messages are fetched through the platform function and not written out, so the expected
  // lines follow the text of the system the test runs on.
  const std::string enoent = platform::system_error_text(ENOENT);
  struct Case {
    std::vector<std::string> args;
    int status;
    // Empty means that the text is not compared, as for the usage error with status 2.
    std::string err;
  } cases[] = {
      {{"--input", "empty.txt", "--output", "o"}, 1,
       "Error: input empty.txt: empty_or_binary (skipped: empty; not a document, nothing was written)\n"},
      {{"--input", "movie.mp4", "--output", "o"}, 1,
       "Error: input movie.mp4: empty_or_binary (skipped: binary; not a document, nothing was written)\n"},
      {{"--input", "data.tar.gz", "--output", "o"}, 1,
       "Error: input data.tar.gz: unsupported_format (extract does not unpack archives; `vostrel batch --input "
       "\"data.tar.gz\" --output <DIR>` unpacks ZIP and TAR including .tar.gz/.tar.bz2, not single-file .gz/.bz2)\n"},
      {{"--input", "docs", "--output", "o"}, 1,
       "Error: input docs: is a directory (extract reads one document; `vostrel batch --input \"docs\" --output "
       "<DIR>` walks directories and archives)\n"},
      {{"--input", "missing.pdf", "--output", "o"}, 1, "Error: input missing.pdf: " + enoent + "\n"},
      {{"--input", "missing.pdf", "--output", "taken"}, 1,
       "Error: output taken: already exists; extract writes a new directory\n"},
      {{"--input", "readme.md", "--output", "with-shard", "--layout", "jsonl"}, 1,
       "Error: output shard already exists: with-shard/text_000003.jsonl; choose an empty output directory\n"},
      {{"--input", "readme.md", "--output", "file", "--layout", "jsonl"}, 1,
       "Error: output directory file: " + platform::system_error_text(EEXIST) + "\n"},
      {{"--input", "readme.md", "--output", "new/deeper"}, 1, "Error: output new/deeper: " + enoent + "\n"},
      {{"--input", "readme.md", "--output", "o", "--output-db", "sqlite:x.db"}, 2, ""},
  };
  // The cases also fix the order of the checks: with a missing input and an existing output
  // directory, the output is what gets reported.
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "extract");
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, c.status) << c.args[1];
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.args[1];
    }
    EXPECT_EQ(r.out, "");
  }
  // Refused runs must leave nothing behind. These checks have to stay before the runs below, which
  // create both "o" and "new".
  EXPECT_FALSE(fs::exists(dir_ / "o"));
  EXPECT_FALSE(fs::exists(dir_ / "new"));
  EXPECT_TRUE(fs::is_empty(dir_ / "taken"));

  // An oversize document is written as a failed record.
  const auto big = run({"extract", "--input", "readme.md", "--output", "o", "--max-input-bytes", "10"});
  // Status 3 tells a document that failed but was recorded apart from status 1, where nothing was
  // written.
  EXPECT_EQ(big.exit_code, 3);
  EXPECT_EQ(big.err, "Error: input readme.md: size_limit_exceeded\n");
  const std::string manifest = slurp(dir_ / "o" / "manifest.json");
  EXPECT_NE(manifest.find("\"status\": \"failed\""), std::string::npos);
  // The record of the oversize document carries an empty source hash.
  EXPECT_NE(manifest.find("\"source_hash\": \"\""), std::string::npos);

  // The jsonl layout creates missing parents.
  const auto deep = run({"extract", "--input", "readme.md", "--output", "new/deeper", "--layout", "jsonl"});
  EXPECT_EQ(deep.exit_code, 0) << deep.err;
  EXPECT_TRUE(fs::exists(dir_ / "new" / "deeper" / "manifest_000000.jsonl"));
}

// The disk fills while the result is written: the document folder reports
// the system's text and leaves nothing, the shard writer reports disk_full.
// OCR asked for where no model files are installed: the exact warning names
// the working directory's and the executable's "models", and the run is the
// one without OCR.
TEST_F(ExtractBinaryTest, OcrWithoutModelFilesWarnsAndRunsWithoutOcr) {
  // The working directory is kept apart from the executable's, so the warning has to name two
  // different "models" directories and their order can be checked.
  const fs::path work = dir_ / "work";
  fs::create_directory(work);
  fs::copy_file(vostrel::testing::fixtures_dir() / "ocr/pic.docx", work / "pic.docx");
  auto run_in_work = [&](std::vector<std::string> args) {
    args.insert(args.begin(), exe_.string());
    return vostrel::testing::run_process(args, ProcessOptions{{"PATH=/usr/bin:/bin", "NO_COLOR=1"}, work.string(), {}});
  };
  const std::string names = " (누락: PaddleOCR-VL-1.6-Q8_0.gguf, PaddleOCR-VL-1.6-mmproj-Q8_0.gguf)";
  ProcessResult on = run_in_work({"extract", "--input", "pic.docx", "--output", "o1", "--ocr", "true"});
  EXPECT_EQ(on.exit_code, 0) << on.err;
  EXPECT_EQ(on.err, "경고: OCR 모델 파일을 다음 디렉토리에서 찾지 못했습니다: " + (work / "models").string() + names + "; " +
                        (dir_ / "models").string() + names +
                        ". OCR=false로 전환하여 추출을 계속합니다. 모델을 별도로 설치한 뒤 "
                        "ocr_models/--ocr-models로 디렉토리를 지정하세요.\n");
  ProcessResult off = run_in_work({"extract", "--input", "pic.docx", "--output", "o0"});
  EXPECT_EQ(off.exit_code, 0) << off.err;
  const std::string with = vostrel::testing::read_file(work / "o1/manifest.json");
  const std::string without = vostrel::testing::read_file(work / "o0/manifest.json");
  // Input name and contents are the same in both runs, so OCR is the only difference that could
  // show in the manifest, and the fallback must remove it.
  EXPECT_EQ(with, without);  // the same options hash, no diagnostic
  EXPECT_EQ(vostrel::testing::read_file(work / "o1/agent.json").find("\"ocr\""), std::string::npos);

  // The parser accepts a repeated number, so this fails later with status 1 and not with the usage
  // status 2. It is refused even though no model is installed, and before the output directory is
  // made.
  ProcessResult twice = run_in_work({"extract", "--input", "pic.docx", "--output", "o2", "--ocr", "true",
                                     "--ocr-unit-indices", "2,2"});
  EXPECT_EQ(twice.exit_code, 1);
  EXPECT_EQ(twice.err, "Error: OCR 단위 번호는 1 이상이며 중복할 수 없습니다\n");
  EXPECT_FALSE(fs::exists(work / "o2"));

  // A batch warns once, before its first document.
  fs::create_directory(work / "in");
  // Two documents are needed here: a warning given for each document would be counted twice.
  fs::copy_file(work / "pic.docx", work / "in" / "a.docx");
  fs::copy_file(work / "pic.docx", work / "in" / "b.docx");
  ProcessResult batch = run_in_work({"batch", "--input", "in", "--output", "ob", "--ocr", "true"});
  EXPECT_EQ(batch.exit_code, 0) << batch.err;
  size_t warnings = 0;
  for (size_t at = batch.err.find("경고: OCR 모델 파일"); at != std::string::npos; at = batch.err.find("경고: OCR 모델 파일", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << batch.err;

  // A directory named like a model file is no model file.
  fs::create_directories(work / "m" / "PaddleOCR-VL-1.6-Q8_0.gguf");
  // The second model name is a regular file, so only the first, a directory, may be listed as
  // missing.
  std::ofstream(work / "m" / "PaddleOCR-VL-1.6-mmproj-Q8_0.gguf") << "x";
  ProcessResult dir_model = run_in_work({"extract", "--input", "pic.docx", "--output", "o3", "--ocr", "true",
                                         "--ocr-models", "m"});
  EXPECT_EQ(dir_model.exit_code, 0) << dir_model.err;
  // rfind with position 0 can match only at the start, so this is a test for a prefix. The full
  // stop after the first directory also shows that, with --ocr-models given, no other directory is
  // searched.
  EXPECT_EQ(dir_model.err.rfind("경고: OCR 모델 파일을 다음 디렉토리에서 찾지 못했습니다: m (누락: PaddleOCR-VL-1.6-Q8_0.gguf). ", 0),
            0u)
      << dir_model.err;
}

TEST_F(ExtractBinaryTest, AFullDiskGivesTheDiskFullError) {
  // The text grows to at least 400 KiB, about three times the 128 KiB of the small disk, so
  // writing the result cannot fit.
  std::string big = "# Big\n\n";
  while (big.size() < 400 * 1024) big += "A line of text that fills the small disk quickly enough.\n";
  write("big.md", big);
  fs::create_directory(dir_ / "mnt");
  const fs::path mnt = dir_ / "mnt";
  // The report lies outside the mount point, because the parent process does not see the child's
  // small disk and could not read it there.
  const fs::path report = dir_ / "report.txt";
  // The mount is made in a child process with its own mount namespace. It disappears when the
  // child ends, so the test process and the cleanup of the directory are not affected.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The order matters: first a separate namespace, then private propagation for the whole tree
    // so that the new mount does not spread to the host, and only then the mount. If a step is not
    // permitted, exit status 77 tells the parent to skip.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=131072") != 0) {
      ::_exit(77);
    }
    std::ofstream out(report, std::ios::binary);
    for (const auto& layout : {std::string("document"), std::string("jsonl")}) {
      const auto r = run({"extract", "--input", "big.md", "--output", (mnt / layout).string(), "--layout", layout});
      // Whether the output remains has to be checked here in the child, the only test process that
      // sees the mounted disk.
      out << r.exit_code << "|" << r.err << "|" << (fs::exists(mnt / layout) ? "left" : "gone") << "\n";
    }
    // Closing writes out the buffered report; _exit runs no destructors, so the text would
    // otherwise be lost. _exit also keeps the child from running the test framework's own
    // shutdown.
    out.close();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit status has a meaning only if the child ended normally and was not killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "mounting a tmpfs is not allowed here; the output tests inject ENOSPC";
  const std::string enospc = platform::system_error_text(ENOSPC);
  // Each error text ends with its own line break, so every record spans two lines. The document
  // layout removes its folder, while the jsonl layout leaves its directory in place.
  EXPECT_EQ(slurp(report), "1|Error: output " + (mnt / "document").string() + ": " + enospc + "\n|gone\n" +
                               "1|Error: disk_full\n|left\n");
}

}  // namespace
}  // namespace vostrel::cli
