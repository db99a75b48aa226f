/*
 * Loads a TOML settings file from the executable's directory into a FileConfig, writing it from a
 * built-in template when it is absent. load_settings_file reads the file back from disk in either
 * case and hands the text to parse_settings, which looks up each entry in the table from keys()
 * and runs that key's setter. A failed conversion carries its byte offset up to the final message.
 * Failure to create the file yields only a warning and an empty config, while failure to read or
 * parse it is an error.
 */
#include "cli/settings_file.h"

#include <sys/stat.h>

#include <functional>

#include "platform/files.h"
#include "util/utf8.h"

namespace vostrel::cli {

extern const char kSettingsTemplate[];
extern const std::size_t kSettingsTemplate_size;

std::string_view settings_template() { return {kSettingsTemplate, kSettingsTemplate_size}; }

namespace {

using toml::Kind;
using toml::ParseError;
using toml::Value;

// The template is 2987 bytes and the file has 30 keys; anything this large is
// not a settings file (it may be a link to a device that never ends).
constexpr uint64_t kMaxSettingsBytes = 1 << 20;

Unexpected<ParseError> refuse(uint64_t offset, std::string reason) { return {ParseError{offset, std::move(reason)}}; }

// The sign is held apart from the magnitude, so -5 arrives as magnitude 5 with negative set and
// must be refused before the magnitude is used.
Result<uint64_t, ParseError> to_unsigned(const Value& v) {
  if (v.kind != Kind::kInteger) return refuse(v.offset, "expected an integer");
  if (v.negative) return refuse(v.offset, "negative integer");
  return v.magnitude;
}

Result<std::string, ParseError> to_text(const Value& v) {
  if (v.kind != Kind::kString) return refuse(v.offset, "expected a string");
  return v.string;
}

Result<bool, ParseError> to_flag(const Value& v) {
  if (v.kind != Kind::kBoolean) return refuse(v.offset, "expected a boolean");
  return v.boolean;
}

// Stops at the first element that fails to convert and passes on its error, whose offset is that
// of the element and not of the array. An empty array gives an empty vector, which differs from an
// absent key.
template <class T>
Result<std::vector<T>, ParseError> to_list(const Value& v,
                                           const std::function<Result<T, ParseError>(const Value&)>& element) {
  if (v.kind != Kind::kArray) return refuse(v.offset, "expected an array");
  std::vector<T> out;
  for (const Value& e : v.array) {
    auto converted = element(e);
    if (!converted.ok()) return unexpected(std::move(converted).error());
    out.push_back(std::move(converted).value());
  }
  return out;
}

using Setter = std::function<Result<void, ParseError>(FileConfig&, const Value&)>;

// M is the member's own type, here an optional uint64_t, deduced from the pointer to member. The
// returned setter captures just that pointer, so one template serves many keys.
template <class M>
Setter count(M FileConfig::*member) {
  return [member](FileConfig& c, const Value& v) -> Result<void, ParseError> {
    VOSTREL_ASSIGN_OR_RETURN(c.*member, to_unsigned(v));
    return {};
  };
}
template <class M>
Setter text(M FileConfig::*member) {
  return [member](FileConfig& c, const Value& v) -> Result<void, ParseError> {
    VOSTREL_ASSIGN_OR_RETURN(c.*member, to_text(v));
    return {};
  };
}
template <class M>
Setter flag(M FileConfig::*member) {
  return [member](FileConfig& c, const Value& v) -> Result<void, ParseError> {
    VOSTREL_ASSIGN_OR_RETURN(c.*member, to_flag(v));
    return {};
  };
}

struct Key {
  std::string_view name;
  Setter set;
};

// Built on the first call and shared afterwards, so the Key pointers taken in parse_settings stay
// valid. Obsolete keys such as cache_bytes remain listed: without them parse_settings would refuse
// the file for an unknown key before merge_batch_settings could answer with its own message.
const std::vector<Key>& keys() {
  static const std::vector<Key> kKeys = {
      {"workers", count(&FileConfig::workers)},
      {"max_failures", count(&FileConfig::max_failures)},
      {"profile", text(&FileConfig::profile)},
      {"targets",
       [](FileConfig& c, const Value& v) -> Result<void, ParseError> {
         // The element type is spelled out because it can't be deduced from a plain function
         // converted to std::function.
         VOSTREL_ASSIGN_OR_RETURN(c.targets, to_list<std::string>(v, to_text));
         return {};
       }},
      {"embedding_max_tokens", count(&FileConfig::embedding_max_tokens)},
      {"embedding_overlap_tokens", count(&FileConfig::embedding_overlap_tokens)},
      {"search_max_chars", count(&FileConfig::search_max_chars)},
      {"search_overlap_chars", count(&FileConfig::search_overlap_chars)},
      {"memory_budget_bytes", count(&FileConfig::memory_budget_bytes)},
      {"max_input_bytes", count(&FileConfig::max_input_bytes)},
      {"max_output_bytes", count(&FileConfig::max_output_bytes)},
      {"max_expanded_bytes", count(&FileConfig::max_expanded_bytes)},
      {"cache_bytes", count(&FileConfig::cache_bytes)},
      {"cache_entries", count(&FileConfig::cache_entries)},
      {"format", text(&FileConfig::format)},
      {"shard_size", count(&FileConfig::shard_size)},
      {"log_level", text(&FileConfig::log_level)},
      {"ocr", flag(&FileConfig::ocr)},
      {"ocr_max_assets", count(&FileConfig::ocr_max_assets)},
      {"ocr_concurrency", count(&FileConfig::ocr_concurrency)},
      {"ocr_empty_units", flag(&FileConfig::ocr_empty_units)},
      {"ocr_unit_indices",
       [](FileConfig& c, const Value& v) -> Result<void, ParseError> {
         VOSTREL_ASSIGN_OR_RETURN(c.ocr_unit_indices, to_list<uint64_t>(v, to_unsigned));
         return {};
       }},
      {"ocr_include_notes", flag(&FileConfig::ocr_include_notes)},
      {"ocr_pdf_render", flag(&FileConfig::ocr_pdf_render)},
      {"ocr_models", text(&FileConfig::ocr_models)},
      {"no_markdown", flag(&FileConfig::no_markdown)},
      {"db_table", text(&FileConfig::db_table)},
      {"db_mode", text(&FileConfig::db_mode)},
      {"db_batch_size", count(&FileConfig::db_batch_size)},
      {"db_batch_bytes", count(&FileConfig::db_batch_bytes)},
  };
  return kKeys;
}

// Only the offset reaches the user; the reason held in ParseError is dropped.
std::string parse_failure(const std::filesystem::path& path, uint64_t offset) {
  return "failed to parse config " + path.string() + " at byte " + std::to_string(offset) + ": invalid configuration";
}

}  // namespace

Result<FileConfig, ParseError> parse_settings(std::string_view text) {
  auto document = toml::parse(text);
  if (!document.ok()) return unexpected(std::move(document).error());
  FileConfig config;
  // Entries are applied in file order and the first bad one ends the parse; the partly filled
  // config is discarded.
  for (const toml::Entry& entry : document->entries) {
    const Key* key = nullptr;
    for (const Key& k : keys()) {
      if (k.name == entry.key) key = &k;
    }
    if (key == nullptr) return refuse(entry.key_offset, "unknown key");
    VOSTREL_TRY(key->set(config, entry.value));
  }
  return config;
}

Result<LoadedSettings> load_settings_file(const platform::SysResult<std::filesystem::path>& executable) {
  LoadedSettings loaded;
  loaded.outcome = SettingsOutcome::kDefaulted;
  if (!executable.ok()) {
    loaded.warning = "cannot resolve executable directory: " + executable.error().text();
    return loaded;
  }
  const std::filesystem::path dir = executable->parent_path();
  // A bare program name has no parent; joining the file name to an empty directory would look in
  // the working directory instead.
  if (dir.empty()) {
    loaded.warning = "cannot resolve executable directory: executable has no parent directory";
    return loaded;
  }
  loaded.path = dir / kSettingsFileName;
  const std::string shown = loaded.path.string();

  // lstat examines the entry itself, so a dangling link counts as present: nothing is created
  // through it and the later open reports the error.
  if (auto entry = platform::lstat_entry(loaded.path); !entry.ok()) {
    if (!entry.error().not_found()) {
      return make_error("failed to access config " + shown + ": " + entry.error().text());
    }
    // Exclusive creation fails if the file appeared since the check, so another process's settings
    // are not overwritten.
    auto file = platform::create_exclusive(loaded.path);
    if (!file.ok()) {
      loaded.warning = "cannot create " + shown + ": " + file.error().text();
      return loaded;
    }
    if (auto written = platform::write_all(file->get(), settings_template()); !written.ok()) {
      (void)platform::remove_file(loaded.path);
      (void)file->close();
      loaded.warning = "cannot create " + shown + ": " + written.error().message();
      return loaded;
    }
    // A delayed write error may surface only on close, so the file counts as created only after
    // this succeeds.
    if (auto closed = file->close(); !closed.ok()) {
      (void)platform::remove_file(loaded.path);
      loaded.warning = "cannot create " + shown + ": " + closed.error().text();
      return loaded;
    }
    loaded.outcome = SettingsOutcome::kCreated;
  } else {
    loaded.outcome = SettingsOutcome::kExisting;
  }

  auto file = platform::open_read(loaded.path);
  if (!file.ok()) return make_error("failed to read config " + shown + ": " + file.error().text());
  // One byte beyond the limit is requested so that an oversize file can be told from one that just
  // fits: 1048576 bytes pass, 1048577 are refused.
  auto text = platform::read_up_to(file->get(), kMaxSettingsBytes + 1);
  if (!text.ok()) return make_error("failed to read config " + shown + ": " + text.error().text());
  if (text->size() > kMaxSettingsBytes) {
    return make_error("failed to read config " + shown + ": file is larger than " +
                      std::to_string(kMaxSettingsBytes) + " bytes");
  }
  if (!utf8::is_valid(*text)) return make_error("failed to read config " + shown + ": stream did not contain valid UTF-8");
  auto config = parse_settings(*text);
  if (!config.ok()) return make_error(parse_failure(loaded.path, config.error().offset));
  loaded.config = std::move(config).value();
  return loaded;
}

}  // namespace vostrel::cli
