/*
 * Layers the settings file under the parsed arguments and turns the result into checked options.
 * The origin recorded in ArgMatches decides whether a file value may replace an argument. The
 * merge has to run before parse_targets, which reads the target text and sizes that merge_settings
 * may have filled in. OCR settings take their own path: resolve_ocr_options combines arguments,
 * file and environment itself. Problems that stop the run are returned as errors, while ignored
 * settings are reported through the warning sink.
 */
#include "cli/settings_merge.h"

#include <cstdio>
#include <cstdlib>

#include "cli/arg_values.h"
#include "platform/log.h"
#include "targets/validate.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace vostrel::cli {
namespace {

// An origin other than the default, be it command line or environment, outranks the settings file.
bool from_default(const ArgMatches& m, std::string_view id) { return m.origin(id) == Origin::kDefault; }

std::string config_name() { return kSettingsFileName; }

std::string hex2(unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  return {kHex[(v >> 4) & 15], kHex[v & 15]};
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

void print_warning_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Makes arbitrary bytes printable on one line for error messages. Well-formed characters outside
// the control ranges stay as they are, so Korean text remains readable.
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;
        default:
          if (b < 0x20 || b == 0x7F) {
            out += "\\u{" + hex2(b).substr(b < 0x10 ? 1 : 0) + "}";
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    // One well-formed character, or the first byte of an ill-formed sequence.
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // A stray continuation byte has length 1 and a sequence cut off by the end fails the bounds
    // test, so both fall to the hex escape below.
    if (len > 1 && i + len <= text.size() && utf8::is_valid(text.substr(i, len))) {
      size_t pos = i;
      const char32_t c = utf8::decode_at(text, pos);
      // U+0080 to U+009F are control characters encoded in two bytes; printed raw, they could act
      // on a terminal.
      if (c >= 0x80 && c <= 0x9F) {
        out += "\\u{" + hex2(static_cast<unsigned>(c)) + "}";
      } else {
        out += text.substr(i, len);
      }
      i += len;
      continue;
    }
    // Only one byte is consumed, so the rest of a broken sequence is examined afresh: byte 0xff
    // followed by the letter A gives \xffA.
    out += "\\x" + hex2(b);
    ++i;
  }
  out += '"';
  return out;
}

Result<void> merge_settings(CommonArgs& a, const FileConfig& c, const ArgMatches& m) {
  // Joined back into the comma form of the command line, so parse_targets splits and checks both
  // alike. An empty list gives empty text, which parse_targets refuses.
  if (c.targets && from_default(m, "targets")) a.targets.targets = join(*c.targets, ",");
  if (c.embedding_max_tokens && from_default(m, "embedding_max_tokens")) {
    a.targets.embedding_max_tokens = *c.embedding_max_tokens;
  }
  if (c.embedding_overlap_tokens && from_default(m, "embedding_overlap_tokens")) {
    a.targets.embedding_overlap_tokens = *c.embedding_overlap_tokens;
  }
  if (c.search_max_chars && from_default(m, "search_max_chars")) a.targets.search_max_chars = *c.search_max_chars;
  if (c.search_overlap_chars && from_default(m, "search_overlap_chars")) {
    a.targets.search_overlap_chars = *c.search_overlap_chars;
  }
  if (c.db_table && !a.output.db_table) a.output.db_table = *c.db_table;
  if (c.db_mode && from_default(m, "db_mode")) {
    const auto mode = parse_db_write_mode_ignore_case(*c.db_mode);
    if (!mode) {
      return make_error("config " + config_name() + ": invalid db_mode " + quote_text(*c.db_mode) +
                        " (append, upsert or replace)");
    }
    a.output.db_mode = *mode;
  }
  if (c.max_input_bytes && from_default(m, "max_input_bytes")) a.max_input_bytes = *c.max_input_bytes;
  if (c.max_output_bytes && from_default(m, "max_output_bytes")) a.max_output_bytes = *c.max_output_bytes;
  if (c.max_expanded_bytes && from_default(m, "max_expanded_bytes")) a.max_expanded_bytes = *c.max_expanded_bytes;
  return {};
}

Result<void> merge_batch_settings(BatchArgs& a, const FileConfig& c, const ArgMatches& m, const WarningSink& warn) {
  VOSTREL_TRY(merge_settings(a.common, c, m));
  if (c.workers && from_default(m, "workers")) a.workers = *c.workers;
  if (c.shard_size && from_default(m, "shard_size")) a.shard_size = *c.shard_size;
  if (c.log_level && from_default(m, "log_level")) {
    if (!log::parse_level(*c.log_level)) {
      return make_error("config " + config_name() + ": invalid log_level " + quote_text(*c.log_level) +
                        " (trace, debug, info, warn, error)");
    }
    // Lower case matters: effective_log_level compares with exactly "warn", so a configured WARN
    // must become warn.
    a.log_level = ascii_lower(*c.log_level);
  }
  if (c.format) {
    // The one value that matches what batch does draws just a warning; another value is refused,
    // as the run could not honour it.
    if (!ascii_iequals(*c.format, "jsonl")) {
      return make_error("config " + config_name() + ": format " + quote_text(*c.format) +
                        " is no longer available (batch writes target JSONL shards); remove the key");
    }
    warn("Warning: config format is ignored (batch always writes target JSONL shards); remove the key");
  }
  if (c.profile) {
    if (!ascii_iequals(*c.profile, "structured")) {
      return make_error("config " + config_name() + ": profile " + quote_text(*c.profile) +
                        " is no longer available (batch always uses the structured engine); remove the key");
    }
    warn("Warning: config profile is ignored (batch always uses the structured engine); remove the key");
  }
  if (c.no_markdown) warn("Warning: config no_markdown is ignored (choose outputs with targets); remove the key");
  if (c.db_batch_size && from_default(m, "db_batch_size")) a.db_batch_size = *c.db_batch_size;
  if (c.db_batch_bytes && from_default(m, "db_batch_bytes")) a.db_batch_bytes = *c.db_batch_bytes;
  if (c.max_failures && from_default(m, "max_failures")) a.max_failures = *c.max_failures;
  if (c.memory_budget_bytes && from_default(m, "memory_budget_bytes")) a.memory_budget_bytes = *c.memory_budget_bytes;
  if (c.cache_bytes || c.cache_entries) {
    warn(
        "Warning: config cache_bytes/cache_entries are ignored (batch uses the disk cache by default; --no-cache "
        "turns it off); remove the keys");
  }
  // The merge does not change origins, so a value taken from the settings file counts as not
  // given. A configured warn therefore still becomes info when logging to a file.
  a.shard_size_given = !from_default(m, "shard_size");
  a.log_level_given = !from_default(m, "log_level");
  return {};
}

Result<void> check_output_destination(OutputArgs& o, const ArgMatches& m, const WarningSink& warn) {
  const bool output_given = o.output.has_value() && m.from_command_line("output");
  if (output_given) {
    if (m.origin("output_db_url") == Origin::kEnvironment) {
      warn("Warning: VOSTREL_DB_URL is set but ignored because --output was given explicitly");
      // The URL is dropped so that later checks and the choice of target see the directory alone.
      o.output_db_url.reset();
    } else if (m.from_command_line("output_db_url")) {
      return make_error("--output and --output-db are mutually exclusive");
    }
  }
  if (!o.output && !o.output_db_url) return make_error("one of --output or --output-db is required");
  if (o.layout && !o.output) return make_error("--layout applies to --output only (not to --output-db)");
  return {};
}

Result<void> check_state_layout(const std::optional<OutputLayout>& layout, const std::optional<std::string>& state) {
  // An absent layout compares unequal, so --state without --layout passes here.
  if (state && layout == OutputLayout::kDocument) {
    return make_error("--state is not available with --layout document; use --layout jsonl or --output-db to resume");
  }
  return {};
}

Error targets_error(const DocumentError& error) { return Error("--targets: " + error.to_string()); }

Result<TargetOptions> parse_targets(const TargetArgs& a, const ArgMatches& m) {
  std::vector<std::string_view> entries;
  {
    const std::string_view text = a.targets;
    size_t start = 0;
    // The bound includes the end of the text, so empty text and a trailing comma each yield an
    // empty entry, refused below. With "agent,text" the comma is at 5, the second piece runs from
    // 6 to the end at 10, and start becomes 11, which ends the loop.
    while (start <= text.size()) {
      const size_t comma = std::min(text.find(',', start), text.size());
      entries.push_back(utf8::trim(text.substr(start, comma - start)));
      start = comma + 1;
    }
  }
  TargetOptions t;
  t.selected = {false, false, false, false};
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string_view e = entries[i];
    for (size_t j = 0; j < i; ++j) {
      if (entries[j] == e) {
        return unexpected(targets_error(DocumentError::other("targets에 중복된 이름이 있습니다: " + std::string(e))));
      }
    }
    if (e.empty()) return unexpected(targets_error(DocumentError::other("targets에 빈 항목이 있습니다")));
    if (e == "all") {
      if (entries.size() != 1) {
        return unexpected(targets_error(DocumentError::other("all은 다른 목적과 함께 쓸 수 없습니다")));
      }
      t.selected = {true, true, true, true};
      continue;
    }
    bool known = false;
    for (TargetKind k : kAllTargets) {
      if (e == target_name(k)) {
        t.select(k, true);
        known = true;
      }
    }
    if (!known) {
      return unexpected(targets_error(
          DocumentError::other("알 수 없는 목적: " + std::string(e) + " (agent·embedding·search·text·all)")));
    }
  }
  struct SizeOption {
    const char* id;
    const char* name;
    TargetKind purpose;
  };
  static constexpr SizeOption kSizes[] = {
      {"embedding_max_tokens", "--embedding-max-tokens", TargetKind::kEmbedding},
      {"embedding_overlap_tokens", "--embedding-overlap-tokens", TargetKind::kEmbedding},
      {"search_max_chars", "--search-max-chars", TargetKind::kSearch},
      {"search_overlap_chars", "--search-overlap-chars", TargetKind::kSearch},
  };
  for (const SizeOption& s : kSizes) {
    // Only a size typed on the command line demands its target; one from the environment or the
    // settings file may belong to a target this run leaves out.
    if (m.from_command_line(s.id) && !t.is_selected(s.purpose)) {
      return make_error(std::string(s.name) + " requires --targets to include " + std::string(target_name(s.purpose)));
    }
  }
  t.max_tokens = a.embedding_max_tokens;
  t.overlap_tokens = a.embedding_overlap_tokens;
  t.max_chars = a.search_max_chars;
  t.overlap_chars = a.search_overlap_chars;
  // An eighth of max_tokens is set aside and the overlap may take a quarter of the rest: 512
  // leaves 512 - 64 = 448, so at most 112. At the minimum of 16 the limit is (16 - 2) / 4 = 3.
  // This is checked even when embedding is not selected.
  if (t.max_tokens < 16 || t.overlap_tokens > (t.max_tokens - t.max_tokens / 8) / 4) {
    return make_error("embedding 옵션은 max_tokens >= 16, overlap_tokens <= (max_tokens - max_tokens/8) / 4 이어야 합니다");
  }
  if (t.max_chars == 0 || t.overlap_chars > t.max_chars / 4) {
    return make_error("search 옵션은 max_chars > 0, overlap_chars <= max_chars / 4 이어야 합니다");
  }
  if (auto valid = validate_target_options(t); !valid.ok()) return make_error(valid.error().to_string());
  return t;
}

// An unset variable gives an empty optional, while a variable set to nothing gives empty text.
Result<std::optional<std::string>> read_env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::optional<std::string>();
  if (!utf8::is_valid(value)) {
    return make_error(std::string(name) + ": environment variable was not valid unicode: " + quote_text(value));
  }
  return std::optional<std::string>(value);
}

Result<void> resolve_ocr_options(const OcrArgs& a, const FileConfig& c, ExtractOptions& options,
                                 const WarningSink& warn) {
  OcrOptions& o = options.ocr;
  // The argument beats the settings file, which beats the built-in value; the other switches below
  // follow the same order.
  o.ocr = a.enabled.value_or(c.ocr.value_or(false));
  if (!o.ocr) {
    // These are optionals, so a switch set to false counts as given too. Sub-options from the
    // settings file draw no warning.
    if (a.models || a.max_assets || a.concurrency || a.empty_units || a.unit_indices || a.include_notes ||
        a.pdf_render) {
      warn("경고: OCR=false이므로 OCR 부옵션을 사용하지 않습니다.");
    }
    return {};
  }
  if (a.models) {
    o.ocr_models = *a.models;
  } else if (c.ocr_models) {
    o.ocr_models = *c.ocr_models;
  } else {
    // Here the environment comes last, below the settings file, unlike in merge_settings, where an
    // environment origin beats the file.
    VOSTREL_ASSIGN_OR_RETURN(o.ocr_models, read_env_text("VOSTREL_OCR_MODELS"));
  }
  if (a.max_assets) {
    o.ocr_max_assets = *a.max_assets;
  } else if (c.ocr_max_assets) {
    o.ocr_max_assets = *c.ocr_max_assets;
  } else {
    VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> env, read_env_text("VOSTREL_OCR_MAX_ASSETS"));
    o.ocr_max_assets = 0;
    if (env) {
      auto parsed = parse_unsigned(*env);
      if (!parsed.ok()) return make_error("VOSTREL_OCR_MAX_ASSETS는 음이 아닌 정수여야 합니다");
      o.ocr_max_assets = *parsed;
    }
  }
  o.ocr_concurrency = a.concurrency.value_or(c.ocr_concurrency.value_or(1));
  o.ocr_empty_units = a.empty_units.value_or(c.ocr_empty_units.value_or(false));
  if (a.unit_indices) {
    o.ocr_unit_indices = *a.unit_indices;
  } else if (c.ocr_unit_indices) {
    o.ocr_unit_indices = *c.ocr_unit_indices;
  } else {
    o.ocr_unit_indices.reset();
  }
  o.ocr_include_notes = a.include_notes.value_or(c.ocr_include_notes.value_or(true));
  o.ocr_pdf_render = a.pdf_render.value_or(c.ocr_pdf_render.value_or(false));
  // Checked after the sources are combined, so a zero from either the argument or the settings
  // file is caught; with OCR off this is not reached.
  if (o.ocr_concurrency == 0) return make_error("OCR concurrency must be >= 1");
  return {};
}

}  // namespace vostrel::cli
