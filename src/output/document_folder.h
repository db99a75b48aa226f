#pragma once
// One document's result as one folder, all or nothing: "document.txt",
// "document.md", "text.json", "assets/" (the asset files, and an OCR text
// file beside each asset with an OCR result), "agent.md", "agent.json",
// "embedding.jsonl", "search.jsonl", and "manifest.json" last. Every file is
// written under a ".partial" name, forced to disk and published without
// replacing anything.

#include <filesystem>
#include <memory>
#include <vector>

#include "document/document.h"
#include "document/records.h"
#include "output/file_system.h"

namespace vostrel::output {

// What to write; borrowed, nothing is copied. A null list is not written, an
// empty one gives an empty file.
struct DocumentFolderView {
  const TargetRecord& record;
  const TextOutput* text = nullptr;
  const AgentOutput* agent = nullptr;
  const std::vector<EmbeddingChunk>* embedding = nullptr;
  const std::vector<SearchDoc>* search = nullptr;
};

// The outputs of `record` that it holds: its text and agent outputs when
// present, and each list only when the manifest records that purpose with
// status "success" (a partial or failed purpose gets no file).
DocumentFolderView folder_view_of(const TargetRecord& record);

// Writes the folder `folder`, whose parent must exist and which must not.
// Checks every asset's contract first ("자산 계약 불일치" before anything is
// created). On any later failure everything this call created is removed
// again (the folder too, unless someone else put files into it meanwhile).
// The only error is Other with that text or the failed operation's system
// error text, without a path; a full disk included.
DocResult<void> write_document_folder(const std::filesystem::path& folder, const DocumentFolderView& view,
                                      FileSystem& fs = real_file_system());

// The same folder with the text, embedding and search files written as the
// builder makes those outputs (under their ".partial" names, the folder
// created with the first), so that a long document's outputs are not all
// held at once. finish(view) then writes the rest as write_document_folder
// does: a file taken earlier stands for the view's emptied output, and one
// whose output the view no longer holds (a record turned into a failure) is
// removed unpublished. Without a successful finish, everything the stage
// created is removed when it goes. A take that fails keeps the output in the
// record, and finish reports that failure.
class StagedDocumentFolder final : public OutputSpill {
 public:
  explicit StagedDocumentFolder(std::filesystem::path folder, FileSystem& fs = real_file_system());
  ~StagedDocumentFolder() override;
  StagedDocumentFolder(const StagedDocumentFolder&) = delete;
  StagedDocumentFolder& operator=(const StagedDocumentFolder&) = delete;

  bool take_plain_text(const std::function<void(const TextPieces&)>& produce) override;
  bool take_markdown(const std::function<void(const TextPieces&)>& produce) override;
  bool take_text(const TextOutput& text) override;
  bool take_embedding(const std::vector<EmbeddingChunk>& chunks) override;
  bool take_search(const std::vector<SearchDoc>& docs) override;
  bool take_embedding_items(const Items<EmbeddingChunk>& produce) override;
  bool take_search_items(const Items<SearchDoc>& produce) override;

  DocResult<void> finish(const DocumentFolderView& view);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vostrel::output
