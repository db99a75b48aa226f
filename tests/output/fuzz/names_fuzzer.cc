// Untrusted names and paths → shard names, folder names, document folders
// and asset links. Must never crash; every folder name must be one plain
// name within NAME_MAX, and parsing a shard name must be its exact inverse.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/asset_links.h"
#include "output/document_layout.h"
#include "output/shard_names.h"
#include "util/utf8.h"

namespace {

// Answers every look-up "not there" and every creation "done", so the
// mapping runs without touching the disk.
class NothingFileSystem final : public vostrel::output::FileSystem {
  using P = std::filesystem::path;
  using Sys = vostrel::platform::SystemError;
  // Turns ENOENT into whichever result type the calling override returns, so one helper serves the
  // file look-ups and both stat calls.
  template <class T>
  static vostrel::output::SysResult<T> missing() {
    return vostrel::platform::system_error(ENOENT);
  }

 public:
  // Creating a file fails like a look-up; it is make_directory, hard_link and the renames that
  // report success.
  vostrel::output::SysResult<int> create_new(const P&) override { return missing<int>(); }
  vostrel::output::SysResult<int> open_read(const P&) override { return missing<int>(); }
  vostrel::output::SysResult<void> write_all(int, std::string_view) override { return {}; }
  // Zero bytes read means end of file, so a read loop would stop at once.
  vostrel::output::SysResult<size_t> read(int, char*, size_t) override { return size_t{0}; }
  vostrel::output::SysResult<void> sync(int) override { return {}; }
  vostrel::output::SysResult<void> close(int) override { return {}; }
  vostrel::output::SysResult<void> sync_directory(const P&) override { return {}; }
  vostrel::output::SysResult<void> sync_file_system(const P&) override { return {}; }
  vostrel::output::SysResult<void> make_directory(const P&) override { return {}; }
  vostrel::output::SysResult<void> remove_file(const P&) override { return {}; }
  vostrel::output::SysResult<void> remove_directory(const P&) override { return {}; }
  vostrel::output::SysResult<void> hard_link(const P&, const P&) override { return {}; }
  vostrel::output::SysResult<void> rename_replace(const P&, const P&) override { return {}; }
  vostrel::output::SysResult<void> rename_no_replace(const P&, const P&) override { return {}; }
  // Just "/out" exists, as a directory. Any other path gives ENOENT, so a candidate document
  // folder looks free on disk.
  vostrel::output::SysResult<struct stat> stat(const P& p) override {
    if (p == "/out") {
      struct stat st {};
      st.st_mode = S_IFDIR;
      return st;
    }
    return missing<struct stat>();
  }
  vostrel::output::SysResult<struct stat> lstat(const P& p) override { return stat(p); }
  vostrel::Result<std::vector<std::string>, vostrel::output::ListError> list_directory(const P&) override {
    return std::vector<std::string>{};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vostrel::output;
  // The input has no terminating zero and may contain zero bytes, so the view carries its length.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Runs before the UTF-8 check so that arbitrary bytes reach the parser. Rejecting a name is
  // fine; an accepted one must format back to the same bytes. Accepting "text_0.jsonl" would trap,
  // since the formatter writes "text_000000.jsonl".
  if (auto parsed = parse_shard_file_name(text)) {
    if (shard_file_name(parsed->kind, parsed->number) != text) __builtin_trap();
  }
  if (!vostrel::utf8::is_valid(text)) return 0;  // source paths and names are text
  for (bool archive : {false, true}) {
    const std::string name = sanitize_path_segment(text, archive);
    if (name.size() > kMaxSegmentBytes || name.find('/') != std::string::npos || name == "." || name == "..")
      __builtin_trap();
    // The same input and flag must give the same name on a second call.
    if (name != sanitize_path_segment(text, archive)) __builtin_trap();
  }
  static NothingFileSystem nothing;
  // A new sink for each input, so nothing it remembers about folders can affect the next one and a
  // crash can be reproduced from its input alone.
  DocumentDirSink sink("/out", "/in", nothing);
  // The first bytes choose archive boundaries inside the path.
  std::vector<uint64_t> boundaries;
  // The modulus size + 1 allows offsets from 0 up to and including size: with size 4, byte 9 gives
  // 9 % 5 = 4. Offsets may repeat or be out of order.
  for (size_t i = 0; i < size && i < 3; ++i) boundaries.push_back(data[i] % (size + 1));
  const std::string source = "/in/" + std::string(text);
  auto folder = sink.document_output_dir(source, boundaries);
  if (folder.ok() && *folder) {
    const std::string f = (*folder)->string();
    // Searching backwards from position 0 can match only at the start, so the first test is a
    // prefix check.
    if (f.rfind("/out/", 0) != 0 || f.find("/../") != std::string::npos || f.size() >= kMaxFolderPathBytes)
      __builtin_trap();
  }
  std::vector<vostrel::Asset> assets(1);
  // One asset with a well-formed 64-character id is enough to build a link map. The rewritten text
  // is dropped, because this step looks only for crashes.
  assets[0].id = std::string(64, 'a');
  assets[0].filename = assets[0].id + ".png";
  (void)rewrite_asset_links(text, asset_link_map(assets), "assets/");
  return 0;
}
