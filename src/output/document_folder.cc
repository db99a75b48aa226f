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

// The file protocol, for a whole folder: each file created new under its
// ".partial" name, written and closed; then one flush of the file system for
// all of them; then each published without replacing and its temporary name
// removed, the manifest last. A published name therefore always refers to
// complete content on disk, at the cost of one flush per folder instead of
// one per file.
class FolderWriter {
 public:
  FolderWriter(FileSystem& fs, const fs::path& folder) : fs_(fs), folder_(folder), guard_(fs, folder) {}

  template <class Content>
  DocResult<void> file(const fs::path& final_path, Content content) {
    const fs::path temporary = partial_file_name(final_path);
    auto fd = fs_.create_new(temporary);
    if (!fd.ok()) return fail(fd.error());
    guard_.add(temporary);
    BufferedFile file(fs_, OpenFile(fs_, *fd));
    content(file);
    if (auto c = file.close(); !c.ok()) return fail(c.error());
    staged_.push_back({temporary, final_path});
    return {};
  }

  DocResult<void> bytes(const fs::path& path, std::string_view bytes) {
    return file(path, [&](BufferedFile& f) { f.write(bytes); });
  }

  template <class T, class Write>
  DocResult<void> lines(const fs::path& path, const std::vector<T>& items, Write write_one) {
    return file(path, [&](BufferedFile& f) {
      json::Writer<BufferedFile> w(f);
      for (const T& item : items) {
        write_one(w, item);
        f.put('\n');
      }
    });
  }

  // The same lines, each item written as `produce` hands it over.
  template <class T, class Write>
  DocResult<void> produced_lines(const fs::path& path, const OutputSpill::Items<T>& produce, Write write_one) {
    return file(path, [&](BufferedFile& f) {
      json::Writer<BufferedFile> w(f);
      produce([&](const T& item) {
        write_one(w, item);
        f.put('\n');
      });
    });
  }

  // Removes a file staged under `final_path`, which is then not published.
  DocResult<void> discard(const fs::path& final_path) {
    const auto it = std::find_if(staged_.begin(), staged_.end(),
                                 [&](const Staged& f) { return f.final_path == final_path; });
    if (it == staged_.end()) return {};
    if (auto r = fs_.remove_file(it->temporary); !r.ok()) return fail(r.error());
    guard_.drop(it->temporary);
    staged_.erase(it);
    return {};
  }

  DocResult<void> commit() {
    if (auto s = fs_.sync_file_system(folder_); !s.ok()) return fail(s.error());
    for (const Staged& f : staged_) {
      auto linked = publish_no_replace(f.temporary, f.final_path, fs_);
      if (!linked.ok()) return fail(linked.error());
      guard_.add(f.final_path);
      if (*linked) {
        if (auto r = fs_.remove_file(f.temporary); !r.ok()) return fail(r.error());
      }
      guard_.drop(f.temporary);
    }
    guard_.commit();
    return {};
  }

 private:
  struct Staged {
    fs::path temporary;
    fs::path final_path;
  };
  FileSystem& fs_;
  fs::path folder_;
  FolderGuard guard_;
  std::vector<Staged> staged_;
};

}  // namespace

DocumentFolderView folder_view_of(const TargetRecord& record) {
  DocumentFolderView view{record};
  if (record.text) view.text = &*record.text;
  if (record.agent) view.agent = &*record.agent;
  if (purpose_succeeded(record.manifest, "embedding")) view.embedding = &record.embedding;
  if (purpose_succeeded(record.manifest, "search")) view.search = &record.search;
  return view;
}

struct StagedDocumentFolder::State {
  State(fs::path f, FileSystem& system) : fs(system), folder(std::move(f)) {}

  // The writer, with the folder made on first use.
  DocResult<FolderWriter*> writer() {
    if (!out) {
      if (auto made = fs.make_directory(folder); !made.ok()) return fail(made.error());
      out.emplace(fs, folder);
    }
    return &*out;
  }

  template <class Write>
  bool take(bool& taken, Write write) {
    if (failure) return false;
    DocResult<FolderWriter*> w = writer();
    DocResult<void> written = w.ok() ? write(**w) : DocResult<void>(unexpected(w.error()));
    if (!written.ok()) {
      failure = written.error();
      return false;
    }
    taken = true;
    return true;
  }

  FileSystem& fs;
  fs::path folder;
  std::optional<FolderWriter> out;
  std::optional<DocumentError> failure;
  bool text = false;
  // document.txt and document.md, each taken ahead of the rest of the text
  // files.
  bool plain_text = false;
  bool markdown = false;
  bool embedding = false;
  bool search = false;
};

StagedDocumentFolder::StagedDocumentFolder(fs::path folder, FileSystem& fs)
    : state_(std::make_unique<State>(std::move(folder), fs)) {}

StagedDocumentFolder::~StagedDocumentFolder() = default;

namespace {

DocResult<void> write_text_files(FolderWriter& out, const fs::path& folder, const TextOutput& text,
                                 bool plain_written = false, bool markdown_written = false) {
  if (!plain_written) VOSTREL_TRY(out.bytes(folder / "document.txt", text.text));
  if (!markdown_written) VOSTREL_TRY(out.bytes(folder / "document.md", text.markdown));
  return out.file(folder / "text.json", [&](BufferedFile& f) { write_pretty_text_json(f, text); });
}

DocResult<void> write_embedding_file(FolderWriter& out, const fs::path& folder,
                                     const std::vector<EmbeddingChunk>& chunks) {
  return out.lines(folder / "embedding.jsonl", chunks,
                   [](auto& w, const EmbeddingChunk& c) { recjson::write_embedding_chunk(w, c); });
}

DocResult<void> write_search_file(FolderWriter& out, const fs::path& folder, const std::vector<SearchDoc>& docs) {
  return out.lines(folder / "search.jsonl", docs, [](auto& w, const SearchDoc& s) { recjson::write_search_doc(w, s); });
}

}  // namespace

namespace {

DocResult<void> write_pieces(FolderWriter& out, const fs::path& path,
                             const std::function<void(const OutputSpill::TextPieces&)>& produce) {
  return out.file(path, [&](BufferedFile& f) {
    const OutputSpill::TextPieces write = [&](std::string_view piece) { f.write(piece); };
    produce(write);
  });
}

}  // namespace

// Each marks the text files taken: a record that loses its text output then
// has what was written removed with the rest.
bool StagedDocumentFolder::take_plain_text(const std::function<void(const TextPieces&)>& produce) {
  State& s = *state_;
  return s.take(s.text, [&](FolderWriter& out) -> DocResult<void> {
    VOSTREL_TRY(write_pieces(out, s.folder / "document.txt", produce));
    s.plain_text = true;
    return {};
  });
}

bool StagedDocumentFolder::take_markdown(const std::function<void(const TextPieces&)>& produce) {
  State& s = *state_;
  return s.take(s.text, [&](FolderWriter& out) -> DocResult<void> {
    VOSTREL_TRY(write_pieces(out, s.folder / "document.md", produce));
    s.markdown = true;
    return {};
  });
}

bool StagedDocumentFolder::take_text(const TextOutput& text) {
  State& s = *state_;
  return s.take(s.text, [&](FolderWriter& out) {
    return write_text_files(out, s.folder, text, s.plain_text, s.markdown);
  });
}

bool StagedDocumentFolder::take_embedding(const std::vector<EmbeddingChunk>& chunks) {
  State& s = *state_;
  return s.take(s.embedding, [&](FolderWriter& out) { return write_embedding_file(out, s.folder, chunks); });
}

bool StagedDocumentFolder::take_search(const std::vector<SearchDoc>& docs) {
  State& s = *state_;
  return s.take(s.search, [&](FolderWriter& out) { return write_search_file(out, s.folder, docs); });
}

bool StagedDocumentFolder::take_embedding_items(const Items<EmbeddingChunk>& produce) {
  State& s = *state_;
  return s.take(s.embedding, [&](FolderWriter& out) {
    return out.produced_lines(s.folder / "embedding.jsonl", produce,
                            [](auto& w, const EmbeddingChunk& c) { recjson::write_embedding_chunk(w, c); });
  });
}

bool StagedDocumentFolder::take_search_items(const Items<SearchDoc>& produce) {
  State& s = *state_;
  return s.take(s.search, [&](FolderWriter& out) {
    return out.produced_lines(s.folder / "search.jsonl", produce,
                            [](auto& w, const SearchDoc& d) { recjson::write_search_doc(w, d); });
  });
}

DocResult<void> StagedDocumentFolder::finish(const DocumentFolderView& view) {
  State& s = *state_;
  const fs::path& folder = s.folder;
  if (view.agent) {
    for (const Asset& asset : view.agent->assets) VOSTREL_TRY(check_asset_contract(asset));
  }
  if (s.failure) return unexpected(*s.failure);
  VOSTREL_ASSIGN_OR_RETURN(FolderWriter* writer, s.writer());
  FolderWriter& out = *writer;

  if (s.text && !view.text) {
    for (const char* name : {"document.txt", "document.md", "text.json"}) VOSTREL_TRY(out.discard(folder / name));
  }
  if (s.embedding && !view.embedding) VOSTREL_TRY(out.discard(folder / "embedding.jsonl"));
  if (s.search && !view.search) VOSTREL_TRY(out.discard(folder / "search.jsonl"));

  if (view.text && !s.text) VOSTREL_TRY(write_text_files(out, folder, *view.text));
  if (const AgentOutput* agent = view.agent) {
    const fs::path assets = folder / "assets";
    if (auto made = s.fs.make_directory(assets); !made.ok()) return fail(made.error());
    for (const Asset& asset : agent->assets) {
      VOSTREL_TRY(out.bytes(assets / asset.filename, asset.bytes));
      if (asset.ocr) VOSTREL_TRY(out.bytes(assets / ocr_text_file_name(asset.filename), asset.ocr->text));
    }
    const AssetLinkMap links = asset_link_map(agent->assets);
    VOSTREL_TRY(out.file(folder / "agent.md", [&](BufferedFile& f) {
      rewrite_asset_links(agent->markdown, links, "assets/", [&](std::string_view piece) { f.write(piece); });
    }));
    VOSTREL_TRY(
        out.file(folder / "agent.json", [&](BufferedFile& f) { write_pretty_agent_json(f, agent->agent); }));
  }
  if (view.embedding && !s.embedding) VOSTREL_TRY(write_embedding_file(out, folder, *view.embedding));
  if (view.search && !s.search) VOSTREL_TRY(write_search_file(out, folder, *view.search));
  VOSTREL_TRY(out.file(folder / "manifest.json",
                       [&](BufferedFile& f) { write_pretty_manifest(f, view.record.manifest); }));
  return out.commit();
}

DocResult<void> write_document_folder(const fs::path& folder, const DocumentFolderView& view, FileSystem& fs) {
  StagedDocumentFolder stage(folder, fs);
  return stage.finish(view);
}

}  // namespace vostrel::output
