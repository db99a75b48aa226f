/*
 * Settles where a batch run may keep its cache and spool data and builds the identity of its
 * state. Both location checks bring the candidate and the run's own paths to an absolute form
 * without links and then compare them through is_within; normalize_path serves paths that may
 * still be missing, platform::canonicalize those that must exist. The cache choice is written into
 * the BatchArgs fields, whereas the spool subdirectory is created at once and handed back.
 */
#include "cli/setup_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "pipeline/disk_cache.h"
#include "platform/files.h"

namespace vostrel::cli {
namespace fs = std::filesystem;

namespace {

// Links followed in the missing part of a path before giving up, as the kernel does.
constexpr int kMaxLinkHops = 40;

// The target of the link at `link`, relative targets taken from its directory.
platform::SysResult<fs::path> read_link_at(const fs::path& link) {
  auto text = platform::read_link(link);
  if (!text.ok()) return unexpected(text.error());
  fs::path target(*text);
  return target.is_absolute() ? target : link.parent_path() / target;
}

}  // namespace

// Takes components off the end until the rest exists, then puts them back on the canonical part.
// If only /data exists, /data/new/../x/y collects y, x, .., new; replayed in reverse this gives
// /data/new, /data again, then /data/x/y.
platform::SysResult<fs::path> normalize_path(const fs::path& input) {
  fs::path current = input;
  std::vector<fs::path> tail;  // missing components, last one first
  int hops = 0;
  for (;;) {
    auto canonical = platform::canonicalize(current);
    if (canonical.ok()) {
      fs::path result = std::move(canonical).value();
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
        if (it->empty() || *it == ".") continue;
        if (*it == "..") {
          result = result.parent_path();
        } else {
          result /= *it;
        }
      }
      return result;
    }
    // Only "not found" may be peeled away. A permission error, for example, must stop here, or the
    // containment checks would run on a path that was never resolved.
    if (!canonical.error().not_found()) return canonical;
    // A dangling link: its target is where a write would land.
    if (auto entry = platform::lstat_entry(current); entry.ok() && S_ISLNK(entry->st_mode)) {
      if (++hops > kMaxLinkHops) return platform::system_error(ELOOP);
      auto target = read_link_at(current);
      if (!target.ok()) return target;
      // The tail is kept: the components already taken off lie below the link and are later
      // appended to its target.
      current = std::move(target).value();
      continue;
    }
    const fs::path name = current.filename();
    fs::path parent = current.parent_path();
    // A lone relative name has an empty parent; "." lets the next round resolve the working
    // directory.
    if (parent.empty()) parent = ".";
    // Nothing left to take off: a bare root, or "." in a vanished directory.
    if (!current.has_relative_path() || parent == current) return canonical;
    tail.push_back(name);
    current = std::move(parent);
  }
}

// Comparing components keeps /data/input2 from counting as inside /data/input, which a plain
// string prefix would accept. The size test comes first because std::equal reads as many elements
// of p as r has.
bool is_within(const fs::path& path, const fs::path& root, bool root_is_directory) {
  // Components without the empty one that a trailing separator leaves.
  auto components = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const fs::path& c : p) {
      if (!c.empty()) out.push_back(c);
    }
    return out;
  };
  const std::vector<fs::path> p = components(path);
  const std::vector<fs::path> r = components(root);
  if (p.size() < r.size() || !std::equal(r.begin(), r.end(), p.begin())) return false;
  return p.size() == r.size() || root_is_directory;
}

Result<void> resolve_cache_root(BatchArgs& a, const WarningSink& warn) {
  // Cleared first so that each early return, with or without an error, leaves the run without a
  // cache root.
  a.cache_root.reset();
  a.cache_root_is_default = false;
  if (a.no_cache) return {};
  const bool is_default = !a.cache_dir.has_value();
  fs::path root;
  if (is_default) {
    auto cwd = platform::current_directory();
    if (!cwd.ok()) return unexpected(cwd.error().to_error().context("current directory"));
    root = *cwd / ".vostrel-cache";
  } else {
    root = *a.cache_dir;
  }
  auto normalized = normalize_path(root);
  if (!normalized.ok()) return unexpected(normalized.error().to_error().context("cache " + root.string()));

  // Empty means no conflict. A root inside both trees is reported under the output directory,
  // since the second check overwrites the first.
  std::string_view place;
  if (auto input = platform::canonicalize(a.input); input.ok()) {
    std::error_code ec;
    const bool input_is_dir = fs::is_directory(*input, ec);
    if (is_within(*normalized, *input, input_is_dir)) place = "the input tree";
  }
  if (a.common.output.output) {
    if (auto output = normalize_path(*a.common.output.output); output.ok() && is_within(*normalized, *output, true)) {
      place = "the output directory";
    }
  }
  if (!place.empty()) {
    if (is_default) {
      warn("Warning: default cache directory " + root.string() + " is inside " + std::string(place) +
           "; running without the disk cache (use --cache-dir DIR)");
      return {};
    }
    return make_error("--cache-dir " + *a.cache_dir + " must be outside " + std::string(place));
  }
  if (auto checked = check_cache_root(root); !checked.ok()) {
    return make_error("disk cache: " + checked.error().message() + (is_default ? "; use --cache-dir DIR" : ""));
  }
  a.cache_root = root.string();
  a.cache_root_is_default = is_default;
  return {};
}

// The directory is created only after all the checks, so a refused call leaves nothing on disk.
Result<std::shared_ptr<SpoolDir>> open_spool_dir(const std::string& input, uint64_t limit,
                                                 const std::string& spool_path) {
  auto spool = platform::canonicalize(spool_path);
  if (!spool.ok()) return make_error("--spool-dir " + spool_path + ": " + spool.error().text());
  auto canonical_input = platform::canonicalize(input);
  if (!canonical_input.ok()) return make_error("cannot access input " + input + ": " + canonical_input.error().text());
  if (is_within(*spool, *canonical_input, true)) {
    return make_error("--spool-dir " + spool_path + " must be outside the input tree " + canonical_input->string());
  }
  if (limit == 0) return make_error("spool size limit must be at least 1 byte");
  auto st = platform::stat_entry(*spool);
  if (!st.ok()) return make_error("spool directory " + spool->string() + ": " + st.error().text());
  if (!S_ISDIR(st->st_mode)) return make_error("spool directory " + spool->string() + " is not a directory");
  auto dir = platform::make_unique_directory(*spool, ".vostrel-spool-");
  if (!dir.ok()) return make_error("create spool directory in " + spool->string() + ": " + dir.error().text());
  return std::make_shared<SpoolDir>(limit, std::move(dir).value());
}

// The path as written takes part too, so in and ./in give different identities though both lead to
// the same directory. Changing a label or the order makes identities built earlier stop matching.
std::string state_identity(std::string_view canonical_input, std::string_view input_as_written,
                           std::string_view output_label, std::string_view fingerprint) {
  std::string out = "vostrel-state-v1|input=";
  out += canonical_input;
  out += "|notation=";
  out += input_as_written;
  out += "|output=";
  out += output_label;
  out += "|settings=";
  out += fingerprint;
  return out;
}

// The input is resolved before the callback runs, so an unreachable input fails without computing
// the fingerprint.
Result<std::string> state_key(const std::string& input, std::string_view output_label,
                              const std::function<Result<std::string>()>& fingerprint) {
  auto canonical = platform::canonicalize(input);
  if (!canonical.ok()) return unexpected(canonical.error().to_error());
  VOSTREL_ASSIGN_OR_RETURN(const std::string settings, fingerprint());
  return state_identity(canonical->string(), input, output_label, settings);
}

}  // namespace vostrel::cli
