#include "output/document_folder.h"

#include <algorithm>

#include "document/record_json.h"
#include "output/asset_links.h"
#include "output/buffered_file.h"
#include "output/folder_json.h"
#include "output/publish.h"

namespace vostrel::output {
namespace {

namespace fs = std::filesystem;

Unexpected<DocumentError> fail(const SystemError& error) { return unexpected(DocumentError::other(error.text())); }

bool purpose_succeeded(const Manifest& m, std::string_view purpose) {
  const auto it = m.targets.find(purpose);
  return it != m.targets.end() && it->second.status == "success";
}

// What one call has created, removed again unless the folder is committed.
class FolderGuard {
 public:
  FolderGuard(FileSystem& fs, fs::path folder) : fs_(fs), folder_(std::move(folder)) {}
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  ~FolderGuard() {
    if (committed_) return;
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) (void)fs_.remove_file(*it);
    (void)fs_.remove_directory(folder_ / "assets");
    (void)fs_.remove_directory(folder_);
  }

  void add(const fs::path& p) { created_.push_back(p); }
  void drop(const fs::path& p) { std::erase(created_, p); }
  void commit() { committed_ = true; }

 private:
  FileSystem& fs_;
  fs::path folder_;
  std::vector<fs::path> created_;
  bool committed_ = false;
};

// The file protocol: create-new under the ".partial" name, the content, forced
// to disk, closed, published without replacing, the temporary name removed.
template <class Content>
DocResult<void> write_file(FileSystem& fs, FolderGuard& guard, const fs::path& final_path, Content content) {
  const fs::path temporary = partial_file_name(final_path);
  auto fd = fs.create_new(temporary);
  if (!fd.ok()) return fail(fd.error());
  guard.add(temporary);
  BufferedFile file(fs, OpenFile(fs, *fd));
  content(file);
  if (auto s = file.sync(); !s.ok()) return fail(s.error());
  if (auto c = file.close(); !c.ok()) return fail(c.error());
  auto linked = publish_no_replace(temporary, final_path, fs);
  if (!linked.ok()) return fail(linked.error());
  guard.add(final_path);
  if (*linked) {
    if (auto r = fs.remove_file(temporary); !r.ok()) return fail(r.error());
  }
  guard.drop(temporary);
  return {};
}

DocResult<void> write_bytes(FileSystem& fs, FolderGuard& guard, const fs::path& path, std::string_view bytes) {
  return write_file(fs, guard, path, [&](BufferedFile& f) { f.write(bytes); });
}

template <class T, class Write>
DocResult<void> write_lines(FileSystem& fs, FolderGuard& guard, const fs::path& path, const std::vector<T>& items,
                            Write write_one) {
  return write_file(fs, guard, path, [&](BufferedFile& f) {
    json::Writer<BufferedFile> w(f);
    for (const T& item : items) {
      write_one(w, item);
      f.put('\n');
    }
  });
}

}  // namespace

DocumentFolderView folder_view_of(const TargetRecord& record) {
  DocumentFolderView view{record};
  if (record.text) view.text = &*record.text;
  if (record.agent) view.agent = &*record.agent;
  if (purpose_succeeded(record.manifest, "embedding")) view.embedding = &record.embedding;
  if (purpose_succeeded(record.manifest, "search")) view.search = &record.search;
  return view;
}

DocResult<void> write_document_folder(const fs::path& folder, const DocumentFolderView& view, FileSystem& fs) {
  if (view.agent) {
    for (const Asset& asset : view.agent->assets) VOSTREL_TRY(check_asset_contract(asset));
  }
  if (auto made = fs.make_directory(folder); !made.ok()) return fail(made.error());
  FolderGuard guard(fs, folder);

  if (const TextOutput* text = view.text) {
    VOSTREL_TRY(write_bytes(fs, guard, folder / "document.txt", text->text));
    VOSTREL_TRY(write_bytes(fs, guard, folder / "document.md", text->markdown));
    VOSTREL_TRY(write_file(fs, guard, folder / "text.json",
                           [&](BufferedFile& f) { write_pretty_text_json(f, *text); }));
  }
  if (const AgentOutput* agent = view.agent) {
    const fs::path assets = folder / "assets";
    if (auto made = fs.make_directory(assets); !made.ok()) return fail(made.error());
    for (const Asset& asset : agent->assets) {
      VOSTREL_TRY(write_bytes(fs, guard, assets / asset.filename, asset.bytes));
      if (asset.ocr) VOSTREL_TRY(write_bytes(fs, guard, assets / ocr_text_file_name(asset.filename), asset.ocr->text));
    }
    const AssetLinkMap links = asset_link_map(agent->assets);
    VOSTREL_TRY(write_file(fs, guard, folder / "agent.md", [&](BufferedFile& f) {
      rewrite_asset_links(agent->markdown, links, "assets/", [&](std::string_view piece) { f.write(piece); });
    }));
    VOSTREL_TRY(write_file(fs, guard, folder / "agent.json",
                           [&](BufferedFile& f) { write_pretty_agent_json(f, agent->agent); }));
  }
  if (view.embedding) {
    VOSTREL_TRY(write_lines(fs, guard, folder / "embedding.jsonl", *view.embedding,
                            [](auto& w, const EmbeddingChunk& c) { recjson::write_embedding_chunk(w, c); }));
  }
  if (view.search) {
    VOSTREL_TRY(write_lines(fs, guard, folder / "search.jsonl", *view.search,
                            [](auto& w, const SearchDoc& s) { recjson::write_search_doc(w, s); }));
  }
  VOSTREL_TRY(write_file(fs, guard, folder / "manifest.json",
                         [&](BufferedFile& f) { write_pretty_manifest(f, view.record.manifest); }));
  guard.commit();
  return {};
}

}  // namespace vostrel::output
