#pragma once
// Shared pieces of the output tests: a scratch directory, sample records,
// small-file helpers and a small tmpfs for disk-full tests.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "document/records.h"
#include "output/file_system.h"
#include "output/publish.h"
#include "platform/files.h"
#include "util/blake3.h"

namespace vostrel::output::testing {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it (links not followed) when dropped.
class ScratchDir {
 public:
  ScratchDir() {
    auto dir = platform::make_unique_directory(fs::temp_directory_path(), "vostrel-out-");
    path_ = platform::canonicalize(dir.value()).value();
  }
  ~ScratchDir() { (void)remove_tree(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Every entry below `dir`, relative, sorted ("a", "a/b"); directories end with "/".
inline std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline Asset make_asset(std::string bytes) {
  Asset a;
  a.id = blake3_hex(bytes);
  a.hash = a.id;
  a.filename = asset_file_name(bytes, a.id);
  a.mime_type = "image/png";
  a.size = bytes.size();
  a.bytes = std::move(bytes);
  return a;
}

inline std::string png_bytes(char fill = 'x') { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, fill); }

// A record with every purpose successful: a text, an agent output with one
// PNG asset linked from its Markdown, two chunks and one search document.
inline TargetRecord sample_record(std::string source_path = "docs/a.md", std::string document_id =
                                                                             "0123456789abcdef0123456789abcdef") {
  TargetRecord r;
  Manifest& m = r.manifest;
  m.document_id = document_id;
  m.source_path = source_path;
  m.source_hash = std::string(64, 'a');
  m.options_hash = std::string(64, 'b');
  m.format = "md";
  m.file_size = 12;
  m.status = "success";
  for (const char* t : {"agent", "embedding", "search", "text"}) m.targets[t] = TargetState{"success", std::nullopt};
  m.inferred_title = "A";

  TextOutput t;
  t.document_id = document_id;
  t.source_path = source_path;
  t.text = "A\n\ttab \"q\" \x1f end";
  t.markdown = "# A\n![p](asset:x)";
  t.text_blake3 = blake3_hex(t.text);
  t.char_count = 17;
  t.word_count = 4;
  r.text = t;

  AgentOutput a;
  a.document_id = document_id;
  a.source_path = source_path;
  Asset asset = make_asset(png_bytes());
  a.markdown = "# A\n![p](asset:" + asset.id + ")\n";
  a.agent.document_id = document_id;
  a.agent.source_path = source_path;
  a.agent.format = "md";
  a.agent.units.push_back(UnitInfo{0, "document", 1, "# A", "A", std::nullopt});
  AssetInfo info;
  info.id = asset.id;
  info.filename = asset.filename;
  info.mime_type = asset.mime_type;
  info.size = asset.size;
  a.agent.assets.push_back(info);
  a.assets.push_back(std::move(asset));
  r.agent = a;

  for (uint64_t i = 0; i < 2; ++i) {
    EmbeddingChunk c;
    c.id = document_id + "-e" + std::to_string(i);
    c.document_id = document_id;
    c.source_path = source_path;
    c.format = "md";
    c.ordinal = i;
    c.text = "chunk " + std::to_string(i);
    c.embed_text = c.text;
    r.embedding.push_back(c);
  }
  SearchDoc s;
  s.id = document_id + "-s0";
  s.document_id = document_id;
  s.source_path = source_path;
  s.file_name = "a.md";
  s.format = "md";
  s.text = "A";
  s.created_ts = -5;
  r.search.push_back(s);
  return r;
}

// A failed document: a manifest and nothing else.
inline TargetRecord failed_record(std::string source_path, std::string document_id) {
  TargetRecord r;
  r.manifest.document_id = std::move(document_id);
  r.manifest.source_path = std::move(source_path);
  r.manifest.status = "failed";
  r.manifest.error = "native_parser_error: broken";
  r.manifest.targets["text"] = TargetState{"failed", "native_parser_error: broken"};
  return r;
}

// Runs `body` in a child process that has a tmpfs of `bytes` mounted at
// `dir` (in its own mount namespace, so nothing shows outside). Returns the
// child's exit status, or none when this machine does not allow mounting.
inline std::optional<int> run_on_small_tmpfs(const fs::path& dir, size_t bytes, const std::function<int()>& body) {
  constexpr int kCannotMount = 77;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(kCannotMount);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kCannotMount);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) ::_exit(kCannotMount);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WEXITSTATUS(status) == kCannotMount) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace vostrel::output::testing
