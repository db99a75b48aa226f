/*
 * Builds shard file names, reads them back, and refuses an output directory that already holds
 * one. The parser takes a name apart from its end and then runs the result through the builder
 * again, so both agree on a single spelling per shard. The directory check relies on that parser.
 */
#include "output/shard_names.h"

#include <array>
#include <charconv>

#include "output/file_system.h"
#include "util/utf8.h"

namespace vostrel::output {
namespace {

constexpr std::string_view kSuffix = ".jsonl";
constexpr std::array<std::string_view, 5> kKinds = {"text", "agent", "search", "manifest", "embedding"};

}  // namespace

std::string shard_file_name(std::string_view kind, uint64_t number) {
  std::string digits = std::to_string(number);
  std::string name(kind);
  name += '_';
  // 42 has two digits and gets four zeros, "000042". The test also keeps 6 - size from wrapping
  // for numbers of seven or more digits.
  if (digits.size() < 6) name.append(6 - digits.size(), '0');
  name += digits;
  name += kSuffix;
  return name;
}

std::optional<ShardName> parse_shard_file_name(std::string_view name) {
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  const size_t cut = stem.rfind('_');
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view kind = stem.substr(0, cut);
  const std::string_view digits = stem.substr(cut + 1);
  bool known = false;
  for (std::string_view k : kKinds) known = known || k == kind;
  if (!known || digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The loop above has ruled out signs and letters, so what fails here is a number too large for
  // 64 bits, such as twenty nines.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (shard_file_name(kind, number) != name) return std::nullopt;
  return ShardName{std::string(kind), number};
}

Result<void> check_no_existing_shards(const std::filesystem::path& dir) {
  auto names = real_file_system().list_directory(dir);
  if (!names.ok()) {
    if (names.error().reading_entry)
      return make_error("read output directory entry: " + names.error().error.text());
    return make_error("read output directory " + dir.string() + ": " + names.error().error.text());
  }
  for (const std::string& raw : *names) {
    // The repaired text serves only the comparison; the message joins the raw name to the
    // directory.
    const std::string name = utf8::repair(raw);
    if (name == "assets" || parse_shard_file_name(name)) {
      return make_error("output shard already exists: " + (dir / raw).string() +
                        "; choose an empty output directory");
    }
  }
  return {};
}

}  // namespace vostrel::output
