/*
 * Builds the command-line definition that the parser works from, and turns the parser's matches
 * back into typed argument structs. The two halves are joined only by option ids: an id in an
 * OptionDef must be spelled the same where it is read. build_program_from_environment fetches the
 * database URL and passes it down to the batch and extract definitions. After parsing,
 * read_command_args picks the struct by command name and fills it through Reader, which remembers
 * a missing required value and fails at the end, so no half-filled struct is returned.
 */
#include "cli/definition.h"

#include <cstdlib>

#include "cli/arg_values.h"
#include "cli/version.h"
#include "output/db/url_label.h"
#include "util/gcc_diagnostics.h"

namespace vostrel::cli {

// The names must stay equal to the texts that parse_output_layout accepts and read_common compares
// with.
std::string_view output_layout_name(OutputLayout layout) {
  return layout == OutputLayout::kJsonl ? "jsonl" : "document";
}

namespace {

// The base for options that carry a value: arity stays kOne, and there is no default and no
// relation to other options. Callers adjust the returned copy before they push it.
OptionDef option(std::string id, std::string long_name, std::string value_name, Converter convert,
                 std::string help) {
  OptionDef o;
  o.id = std::move(id);
  o.long_name = std::move(long_name);
  o.value_name = std::move(value_name);
  o.convert = std::move(convert);
  o.help = std::move(help);
  return o;
}

// With a default, the member can be read through Reader::number, which expects a value. With
// nullopt it has to be read through opt_number, as the two OCR limits are.
OptionDef unsigned_option(std::string id, std::string long_name, std::string value_name,
                          std::optional<std::string> default_text, std::string help) {
  OptionDef o = option(std::move(id), std::move(long_name), std::move(value_name), convert_unsigned, std::move(help));
  o.default_text = std::move(default_text);
  return o;
}

OptionDef bool_option(std::string id, std::string long_name, std::string value_name, std::string help) {
  OptionDef o = option(std::move(id), std::move(long_name), std::move(value_name), convert_bool, std::move(help));
  // convert_bool refuses with an empty reason, so this list is what tells the user which texts are
  // valid.
  o.possible_values = {{"true", ""}, {"false", ""}};
  return o;
}

// Has no converter and no value name. The parser supplies false when a flag is not given, which is
// why Reader::flag can treat a missing one as an error.
OptionDef flag(std::string id, std::string long_name, std::string help) {
  OptionDef o;
  o.id = std::move(id);
  o.long_name = std::move(long_name);
  o.arity = Arity::kFlag;
  o.help = std::move(help);
  return o;
}

// Uses convert_text even where the name suggests a number. `--chunk-max-chars abc` is thus stored
// and reaches the refusal with its hint, rather than failing here over its digits.
OptionDef hidden_text(std::string id, std::string long_name, std::string value_name) {
  OptionDef o = option(std::move(id), std::move(long_name), std::move(value_name), convert_text, "");
  o.hidden = true;
  return o;
}

// Built from kDbWriteModes, as is the list of possible values for --db-mode, so a new mode appears
// in both. Matching is case-sensitive: "append" passes and "Append" does not.
Converter db_mode_converter() {
  std::vector<std::string> names;
  for (DbWriteMode m : kDbWriteModes) names.emplace_back(db_write_mode_name(m));
  return one_of(std::move(names), false);
}

}  // namespace

Result<Value> parse_output_layout(std::string_view raw) {
  if (raw == "document" || raw == "jsonl") return Value(std::string(raw));
  return make_error("");
}

// Shared by batch and extract. A new option here also needs a line in read_common, or its value is
// parsed and then dropped.
void add_common_options(std::vector<OptionDef>& options, const std::optional<std::string>& db_url_env) {
  options.push_back(option(
      "output", "output", "OUTPUT", convert_path,
      "Output directory. Give either `--output` or `--output-db`; `--output` wins over a database URL taken "
      "from `VOSTREL_DB_URL`"));

  OptionDef layout = option("layout", "layout", "LAYOUT", parse_output_layout,
                            "`--output` 디렉터리의 구성: document(문서마다 manifest.json과 목적별 파일) 또는 "
                            "jsonl(목적별 JSONL 샤드). 기본은 extract가 document, batch가 jsonl이다");
  layout.possible_values = {{"document", "문서마다 `manifest.json`과 목적별 파일(extract 기본)"},
                            {"jsonl", "목적별 JSONL 샤드(batch 기본)"}};
  options.push_back(std::move(layout));

  OptionDef db_url = option("output_db_url", "output-db", "OUTPUT_DB_URL", convert_text,
                            "Database URL to write the results to, instead of `--output`. Also read from the "
                            "`VOSTREL_DB_URL` environment variable (the command line wins)");
  // Built from `help`, so the short text has to be final before this line.
  db_url.long_help = db_url.help +
                     ".\n\nSchemes: `sqlite:` / `sqlite://` / `file:`, `postgres://` / `postgresql://`, "
                     "`mysql://` / `mariadb://`.";
  db_url.env_name = kDbUrlVariable;
  db_url.env_value = db_url_env;
  // The URL may carry a password, whether it was typed or came in through `env_value`, so messages
  // must not quote it.
  db_url.secret = true;
  options.push_back(std::move(db_url));

  OptionDef table = option("db_table", "db-table", "DB_TABLE", convert_text,
                           "Table to write to with `--output-db` (required): a letter or `_`, then letters, digits "
                           "and `_`, at most 40 characters");
  table.required_ids = {"output_db_url"};
  options.push_back(std::move(table));

  OptionDef mode = option("db_mode", "db-mode", "DB_MODE", db_mode_converter(),
                          "Write mode for `--output-db`. `append` creates the table only if absent (validating the "
                          "existing schema) and keeps existing rows of the same path; `upsert` updates them without "
                          "letting a new failure overwrite a success; `replace` drops and recreates the table and "
                          "needs `--confirm-replace`. Defaults to `append`");
  for (DbWriteMode m : kDbWriteModes) mode.possible_values.push_back({std::string(db_write_mode_name(m)), ""});
  // The default stands beside a required id, so it must not count as giving the option; otherwise
  // a run with only --output would be refused for lack of a database URL.
  mode.default_text = "append";
  mode.required_ids = {"output_db_url"};
  options.push_back(std::move(mode));

  OptionDef confirm = flag("confirm_replace", "confirm-replace",
                           "`--db-mode replace`가 기존 테이블을 삭제하는 것을 확인한다. 설정 파일로는 줄 수 없다");
  confirm.required_ids = {"output_db_url"};
  options.push_back(std::move(confirm));

  // 67108864 is 64 MiB, the same as the `64ull << 20` in CommonArgs. After parsing, this text
  // decides, because read_common overwrites the member; change both together. The two limits of
  // 268435456 below pair with `256ull << 20` in the same way.
  options.push_back(unsigned_option("max_input_bytes", "max-input-bytes", "MAX_INPUT_BYTES", "67108864",
                                    "문서 하나의 최대 원문 바이트(batch는 버퍼로 푸는 아카이브 엔트리 포함)"));
  options.push_back(unsigned_option(
      "max_output_bytes", "max-output-bytes", "MAX_OUTPUT_BYTES", "268435456",
      "문서 하나의 결과(목적별 산출물·이미지) 최대 보유 바이트. 목적 산출물 예산은 여기서 이미지 바이트와 manifest "
      "몫을 뺀 값이다. batch는 처리 전에 이만큼 예약한다"));
  options.push_back(unsigned_option("max_expanded_bytes", "max-expanded-bytes", "MAX_EXPANDED_BYTES", "268435456",
                                    "문서 ZIP(DOCX·PPTX·XLSX·HWPX 등)·HWP/DOC 스트림·PDF 사전검사의 실제 해제 한도"));

  // The converter checks only for valid UTF-8. Splitting the list and recognising its names is
  // left to the code that builds the target options.
  OptionDef targets = option("targets", "targets", "TARGETS", convert_text,
                             "출력할 추출 목적: agent·embedding·search·text의 쉼표 목록 또는 all");
  targets.default_text = "all";
  options.push_back(std::move(targets));
  options.push_back(unsigned_option("embedding_max_tokens", "embedding-max-tokens", "EMBEDDING_MAX_TOKENS", "512",
                                    "embedding 청크의 추정 토큰 상한(제목 경로 접두 포함). 16 이상"));
  // convert_unsigned does not enforce the relation in the help text. By that rule the default
  // maximum of 512 leaves a body limit of 512 - 512/8 = 448, a quarter of which is 112, so the
  // default overlap of 64 fits.
  options.push_back(unsigned_option(
      "embedding_overlap_tokens", "embedding-overlap-tokens", "EMBEDDING_OVERLAP_TOKENS", "64",
      "한 블록을 나눌 때 다음 조각이 다시 가져오는 추정 토큰 수. 본문 상한(상한-상한/8)의 1/4 이하"));
  options.push_back(unsigned_option("search_max_chars", "search-max-chars", "SEARCH_MAX_CHARS", "1500",
                                    "search 문서의 최대 문자 수(Unicode 문자 기준)"));
  // By the rule in the help text, the default maximum of 1500 allows an overlap of up to 375.
  options.push_back(unsigned_option("search_overlap_chars", "search-overlap-chars", "SEARCH_OVERLAP_CHARS", "0",
                                    "한 블록을 나눌 때 다음 조각이 다시 가져오는 문자 수. 상한의 1/4 이하"));

  // The OCR options name their defaults only in the help text and set no `default_text`. Their
  // members stay absent when not given, which lets resolve_ocr_options, which also receives the
  // settings file, tell "not given" from "false". Their ids carry no "ocr" prefix, and ids share
  // one map per command, so another option must not reuse "enabled" or "models".
  options.push_back(bool_option("enabled", "ocr", "ENABLED", "모든 포맷의 이미지 자산 OCR. false(기본) 또는 true만 허용한다"));
  options.push_back(option("models", "ocr-models", "DIR", convert_path,
                           "별도 설치한 PaddleOCR-VL 1.6 Q8 GGUF 두 파일의 디렉토리"));
  options.push_back(unsigned_option("max_assets", "ocr-max-assets", "N", std::nullopt,
                                    "문서별 OCR 자산(렌더 모드는 선택 쪽) 한도. 0(기본)은 무제한. 초과 자산은 실패로 기록한다"));
  options.push_back(unsigned_option("concurrency", "ocr-concurrency", "N", std::nullopt,
                                    "동시에 인식할 이미지 수(기본 1). 늘리면 모델 메모리 사용량이 증가한다"));
  options.push_back(bool_option("empty_units", "ocr-empty-units", "EMPTY_UNITS", "본문 평문이 빈 단위만 OCR한다(기본 false)"));
  OptionDef indices = option("unit_indices", "ocr-unit-indices", "UNIT_INDICES", convert_unsigned_list,
                             "OCR할 단위 번호(1부터 시작), 쉼표로 구분한다");
  // Repeated use appends: `--ocr-unit-indices 1,2 --ocr-unit-indices 5` gives 1, 2, 5. Without
  // this flag a list could only be given in a single argument.
  indices.accumulate = true;
  options.push_back(std::move(indices));
  options.push_back(bool_option("include_notes", "ocr-include-notes", "INCLUDE_NOTES",
                                "노트도 OCR한다(기본 true). false는 본문 참조 자산만 인식한다"));
  options.push_back(bool_option("pdf_render", "ocr-pdf-render", "PDF_RENDER", "PDF의 선택한 쪽을 렌더하여 OCR한다(기본 false)"));
}

// Defined for both commands: extract adds these directly, batch through add_removed_batch_options.
void add_removed_chunk_options(std::vector<OptionDef>& options) {
  OptionDef chunks = flag("chunks", "chunks", "");
  chunks.hidden = true;
  options.push_back(std::move(chunks));
  options.push_back(hidden_text("chunk_max_chars", "chunk-max-chars", "CHUNK_MAX_CHARS"));
  options.push_back(hidden_text("chunk_overlap_chars", "chunk-overlap-chars", "CHUNK_OVERLAP_CHARS"));
}

// Ends by adding the removed chunk options too, so batch_command_def must not add them a second
// time.
void add_removed_batch_options(std::vector<OptionDef>& options) {
  options.push_back(hidden_text("format", "format", "FORMAT"));
  options.push_back(hidden_text("profile", "profile", "PROFILE"));
  OptionDef no_markdown = flag("no_markdown", "no-markdown", "");
  no_markdown.hidden = true;
  options.push_back(std::move(no_markdown));
  options.push_back(hidden_text("cache_bytes", "cache-bytes", "CACHE_BYTES"));
  options.push_back(hidden_text("cache_entries", "cache-entries", "CACHE_ENTRIES"));
  add_removed_chunk_options(options);
}

namespace {

CommandDef batch_command_def(const std::optional<std::string>& db_url_env) {
  CommandDef c;
  c.name = "batch";
  c.about = "파일·디렉터리·압축 파일 안의 문서를 병렬로 추출해 목적별 샤드나 DB에 쓴다";
  OptionDef input = option("input", "input", "INPUT", convert_path, "Input path (file or directory)");
  // The parser is to enforce this. Reader checks the same member again when it is read.
  input.required = true;
  c.options.push_back(std::move(input));
  add_common_options(c.options, db_url_env);
  // Another name for the same vector that add_common_options has just filled, not a copy.
  auto& o = c.options;

  OptionDef batch_size = unsigned_option("db_batch_size", "db-batch-size", "DB_BATCH_SIZE", "1000",
                                         "Documents written to the database per transaction (large batches may be "
                                         "sent in several statements)");
  // As with --db-mode, the default of 1000 must not count as given, or a batch that writes to
  // files would need a database URL.
  batch_size.required_ids = {"output_db_url"};
  o.push_back(std::move(batch_size));
  OptionDef batch_bytes = unsigned_option("db_batch_bytes", "db-batch-bytes", "DB_BATCH_BYTES", "67108864",
                                          "DB에 쓰기 전에 모아 두는 레코드의 최대 바이트(데이터베이스 클라이언트 "
                                          "자체의 메모리는 세지 않는다)");
  batch_bytes.required_ids = {"output_db_url"};
  o.push_back(std::move(batch_bytes));
  o.push_back(unsigned_option("shard_size", "shard-size", "SHARD_SIZE", "100000",
                              "목적별 샤드 하나에 넣는 문서 수(manifest 줄 수, 기본 100,000)"));
  o.push_back(unsigned_option("workers", "workers", "WORKERS", "0",
                              "Worker threads (0: one per logical CPU); the memory budget may allow fewer"));
  o.push_back(unsigned_option("memory_budget_bytes", "memory-budget-bytes", "MEMORY_BUDGET_BYTES", "1073741824",
                              "원문·활성 처리·결과·writer의 관리 메모리 예산. 총 RSS 상한은 아니다"));
  // No `default_text`, although the help names a default root. An absent value is what lets the
  // later step mark the root as the default one, and batch_command treats a failure to open that
  // root as a warning instead of an error.
  o.push_back(option("cache_dir", "cache-dir", "DIR", convert_path,
                     "같은 내용의 파일을 다시 추출하지 않는 디스크 캐시의 루트. 주지 않으면 현재 작업 디렉터리의 "
                     "`.vostrel-cache`. 실행마다 전용 하위 디렉터리를 쓰고 끝나면 지운다. 입력 트리와 출력 디렉터리 "
                     "밖이어야 하고, 이미 있으면 비었거나 Vostrel 표식(`VOSTREL_CACHE`)이 있어야 한다"));
  o.push_back(unsigned_option("max_cache_bytes", "max-cache-bytes", "MAX_CACHE_BYTES", "4294967296",
                              "디스크 캐시에 이 실행이 저장하는 최대 바이트. 넘으면 새 결과를 저장하지 않는다"));
  OptionDef no_cache = flag("no_cache", "no-cache",
                            "디스크 캐시를 쓰지 않는다(디렉터리를 만들지 않는다). 중복이 없는 입력에서 캐시 쓰기를 줄인다");
  // Giving both is contradictory: one asks for no cache directory at all, the other names one.
  no_cache.conflicts = {"cache_dir"};
  o.push_back(std::move(no_cache));
  add_removed_batch_options(o);
  o.push_back(unsigned_option("max_failures", "max-failures", "MAX_FAILURES", "0",
                              "종료 코드 0을 허용하는 문서 실패 수. 실패 문서·no_text_layer·부분 추출(손실 진단 또는 "
                              "목적 일부 실패)·저장하지 못한 긴 경로·처리하지 못한 발견 항목·미확정 문서를 센다. 넘으면 "
                              "종료 코드 3"));
  o.push_back(option("state", "state", "FILE", convert_path,
                     "작업 상태 파일(SQLite). 확정된 출력만 완료로 기록한다. 기존 기록이 있으면 `--resume`이 필요하다"));
  OptionDef resume = flag("resume", "resume",
                          "`--state`의 성공 기록과 같은 경로·원본 바이트는 추출·기록을 생략하고 이어서 처리한다");
  // Without a state file there are no success records to continue from.
  resume.required_ids = {"state"};
  o.push_back(std::move(resume));
  // The bound applies to the number as typed: 64 passes, 65 fails with "must be at most 64". The
  // default of 0 passes as well and stands for the built-in depth named in the help.
  OptionDef depth = option("max_depth", "max-depth", "MAX_DEPTH", unsigned_at_most(64),
                           "Max archive nesting depth (0 = default 16, at most 64)");
  depth.default_text = "0";
  o.push_back(std::move(depth));
  o.push_back(unsigned_option("max_size", "max-size", "MAX_SIZE", "0",
                              "Max cumulative decompressed bytes (0 = default 4 GiB)"));
  o.push_back(option("archive_password_file", "archive-password-file", "FILE", convert_path,
                     "Read one ZIP password from FILE and reuse it for nested encrypted ZIPs. The file must be "
                     "outside the input tree and owner-only on Unix"));
  o.push_back(option("spool_dir", "spool-dir", "DIR", convert_path,
                     "`--max-input-bytes`보다 큰 중첩 ZIP/TAR 엔트리를 DIR 아래 런타임 전용 하위 디렉터리의 이름 없는 "
                     "임시 파일로 풀어 탐색한다. 없으면 그런 엔트리는 size_limit_exceeded. DIR은 입력 트리 밖의 기존 "
                     "디렉터리여야 한다"));
  OptionDef spool_bytes = unsigned_option("max_spool_bytes", "max-spool-bytes", "MAX_SPOOL_BYTES", "4294967296",
                                          "`--spool-dir`에 동시에 둘 수 있는 스풀 파일 합계 바이트");
  spool_bytes.required_ids = {"spool_dir"};
  o.push_back(std::move(spool_bytes));
  // One list serves the converter and the possible values. The converter takes a copy, as the loop
  // below still needs the names. Case is ignored but the text is kept as written, so "WARN" is
  // stored as "WARN" and later comparisons must ignore case too.
  const std::vector<std::string> levels = {"trace", "debug", "info", "warn", "error"};
  OptionDef log_level = option("log_level", "log-level", "LOG_LEVEL", one_of(levels, true),
                               "Log level: trace, debug, info, warn, error");
  for (const std::string& l : levels) log_level.possible_values.push_back({l, ""});
  log_level.default_text = "warn";
  o.push_back(std::move(log_level));
  OptionDef log = option("log", "log", "FILE", convert_path,
                         "Append the log to FILE instead of standard error. The file gets INFO level unless "
                         "`--log-level` is given, and one OK/ERR/SKIP line per file");
  // Lets `--log` stand alone; the match then holds monostate, which read_command_args turns into a
  // LogArg with an empty inner value.
  log.arity = Arity::kOptionalValue;
  log.long_help = log.help +
                  ".\n\n`--log` without a value writes `vostrel_YYYYMMDD.log` (today's date) in the current "
                  "working directory.";
  o.push_back(std::move(log));
  return c;
}

// Has the common and the removed chunk options but none of the other removed batch options, so
// `--format`, for instance, is not defined for extract.
CommandDef extract_command_def(const std::optional<std::string>& db_url_env) {
  CommandDef c;
  c.name = "extract";
  c.about = "문서 하나를 추출 목적(agent·embedding·search·text)별 파일로 새 디렉터리에 쓴다";
  OptionDef input = option("input", "input", "INPUT", convert_path, "문서 파일 하나. 디렉터리·압축 파일은 `batch`가 연다");
  input.required = true;
  c.options.push_back(std::move(input));
  add_common_options(c.options, db_url_env);
  add_removed_chunk_options(c.options);
  return c;
}

// Defines no options: whatever follows the command name ends up in `trailing()`.
CommandDef run_command_def() {
  CommandDef c;
  c.name = "run";
  c.hidden = true;
  c.takes_all_arguments = true;
  c.trailing_value_name = "ARGS";
  return c;
}

}  // namespace

// Both document commands get the same environment value. The command names set here are the ones
// that read_command_args compares with, so renaming one means changing both places.
ProgramDef build_program(const std::optional<std::string>& db_url_env) {
  ProgramDef p;
  p.name = "vostrel";
  p.version = std::string(kVersion);
  p.long_version = long_version_text();
  p.about = "Vostrel — high-performance document text extractor";
  p.long_about = "A native command-line tool for document text extraction and database export.";
  p.commands = {batch_command_def(db_url_env), extract_command_def(db_url_env), run_command_def()};
  // Masks the password of a URL in quoted arguments, which covers a database URL typed where
  // another argument was expected; `secret` protects only the option's own value.
  p.redact = [](std::string_view text) { return mask_url_password(text); };
  return p;
}

ProgramDef build_program_from_environment() {
  const char* url = std::getenv(kDbUrlVariable);
  // A variable that is set but empty is passed on as an empty string, not as none. The text is
  // copied into the definition, so later changes to the environment do not affect it.
  return build_program(url != nullptr ? std::optional<std::string>(url) : std::nullopt);
}

namespace {

// Reads members off the matches; the first missing required one is remembered.
class Reader {
 public:
  // Keeps a reference, so the matches must outlive the reader.
  explicit Reader(const ArgMatches& m) : m_(m) {}

  // The opt_ readers pass an absent value on as none and do not affect status(). Use them for
  // options without a default.
  std::optional<std::string> opt_text(const char* id) { return m_.text(id); }
  std::optional<uint64_t> opt_number(const char* id) { return m_.number(id); }
  std::optional<bool> opt_bool(const char* id) { return m_.boolean(id); }

  // These three expect a value, typed or from a default. If there is none, or it is of another
  // kind, the id is noted and a placeholder returned so that reading can go on. Only status()
  // tells a placeholder from a real value.
  std::string text(const char* id) { return required(m_.text(id), id, std::string()); }
  uint64_t number(const char* id) { return required(m_.number(id), id, uint64_t{0}); }
  bool flag(const char* id) { return required(m_.boolean(id), id, false); }

  // Call it after the last read and before the struct is handed out; a value found missing later
  // would go unreported.
  Result<void> status() const {
    if (missing_.empty()) return {};
    return make_error("the following required argument was not provided: " + missing_);
  }

 private:
  template <class T>
  T required(std::optional<T> v, const char* id, T fallback) {
    if (v) return *std::move(v);
    // Only the first id is kept: if "input" and then "targets" were missing, the error would name
    // "input".
    if (missing_.empty()) missing_ = id;
    return fallback;
  }
  const ArgMatches& m_;
  std::string missing_;
};

// Leaves `unit_indices` unset, because Reader has no list accessor; each caller fills it from the
// matches.
CommonArgs read_common(Reader& r) {
  CommonArgs c;
  c.output.output = r.opt_text("output");
  // The converter lets only two texts through, so anything other than "jsonl" is "document". When
  // the option is not given the layout stays none, and each command applies its own default.
  if (auto layout = r.opt_text("layout")) c.output.layout = *layout == "jsonl" ? OutputLayout::kJsonl : OutputLayout::kDocument;
  c.output.output_db_url = r.opt_text("output_db_url");
  c.output.db_table = r.opt_text("db_table");
  // The converter accepts only known mode names, so the fallback is for the empty placeholder of a
  // missing value, and then status() fails anyway.
  c.output.db_mode = parse_db_write_mode(r.text("db_mode")).value_or(DbWriteMode::kAppend);
  c.output.confirm_replace = r.flag("confirm_replace");
  c.max_input_bytes = r.number("max_input_bytes");
  c.max_output_bytes = r.number("max_output_bytes");
  c.max_expanded_bytes = r.number("max_expanded_bytes");
  c.targets.targets = r.text("targets");
  c.targets.embedding_max_tokens = r.number("embedding_max_tokens");
  c.targets.embedding_overlap_tokens = r.number("embedding_overlap_tokens");
  c.targets.search_max_chars = r.number("search_max_chars");
  c.targets.search_overlap_chars = r.number("search_overlap_chars");
  c.ocr.enabled = r.opt_bool("enabled");
  c.ocr.models = r.opt_text("models");
  c.ocr.max_assets = r.opt_number("max_assets");
  c.ocr.concurrency = r.opt_number("concurrency");
  c.ocr.empty_units = r.opt_bool("empty_units");
  c.ocr.include_notes = r.opt_bool("include_notes");
  c.ocr.pdf_render = r.opt_bool("pdf_render");
  return c;
}

// Works for both commands because each defines these ids. For a command without them, `chunks`
// would be noted as missing and the whole read would fail.
RemovedChunkArgs read_removed_chunk(Reader& r) {
  RemovedChunkArgs c;
  c.chunks = r.flag("chunks");
  c.chunk_max_chars = r.opt_text("chunk_max_chars");
  c.chunk_overlap_chars = r.opt_text("chunk_overlap_chars");
  return c;
}

}  // namespace

Result<CommandArgs> read_command_args(const ArgMatches& m) {
  Reader r(m);
  // Returns before anything is read through the reader: this command defines no options, so
  // required members would be reported as missing.
  if (m.command() == "run") return CommandArgs(RunArgs{m.trailing()});
  if (m.command() == "extract") {
    ExtractArgs a;
    a.input = r.text("input");
    a.common = read_common(r);
    a.common.ocr.unit_indices = m.numbers("unit_indices");
    a.removed = read_removed_chunk(r);
    // Has to follow the last read above, since it reports what those reads noted.
    VOSTREL_TRY(r.status());
    return CommandArgs(std::move(a));
  }
  // Any command other than the two above is read as batch, so a new command needs its own branch
  // before this point. The members for the cache root and the two "given" markers keep their
  // initial values here and are settled by later steps.
  BatchArgs a;
  a.input = r.text("input");
  a.common = read_common(r);
  a.common.ocr.unit_indices = m.numbers("unit_indices");
  a.db_batch_size = r.number("db_batch_size");
  a.db_batch_bytes = r.number("db_batch_bytes");
  a.shard_size = r.number("shard_size");
  a.workers = r.number("workers");
  a.memory_budget_bytes = r.number("memory_budget_bytes");
  a.cache_dir = r.opt_text("cache_dir");
  a.max_cache_bytes = r.number("max_cache_bytes");
  a.no_cache = r.flag("no_cache");
  a.removed.format = r.opt_text("format");
  a.removed.profile = r.opt_text("profile");
  a.removed.no_markdown = r.flag("no_markdown");
  a.removed.cache_bytes = r.opt_text("cache_bytes");
  a.removed.cache_entries = r.opt_text("cache_entries");
  a.removed.chunk = read_removed_chunk(r);
  a.max_failures = r.number("max_failures");
  a.state = r.opt_text("state");
  a.resume = r.flag("resume");
  a.max_depth = r.number("max_depth");
  a.max_size = r.number("max_size");
  a.archive_password_file = r.opt_text("archive_password_file");
  a.spool_dir = r.opt_text("spool_dir");
  a.max_spool_bytes = r.number("max_spool_bytes");
  a.log_level = r.text("log_level");
  // Three cases: no match leaves `log` absent, `--log` alone gives an outer value with nothing
  // inside, and `--log run.txt` gives the path. The explicitly typed empty optional matters:
  // assigning std::nullopt would clear the outer level and make `--log` alone look as if it had
  // not been given.
  if (const OptionMatch* log = m.find("log")) {
    a.log = std::holds_alternative<std::string>(log->value)
                ? std::optional<std::string>(std::get<std::string>(log->value))
                : std::optional<std::string>();
  }
  VOSTREL_TRY(r.status());
  // The pair of macros around the return only silences a compiler warning about the move; the
  // returned value is the same without it.
  VOSTREL_GCC12_FALSE_WARNING_BEGIN("-Wmaybe-uninitialized")
  return CommandArgs(std::move(a));
  VOSTREL_GCC12_FALSE_WARNING_END
}

}  // namespace vostrel::cli
