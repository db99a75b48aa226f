#pragma once
// One document's result as one folder, all or nothing: "document.txt",
// "document.md", "text.json", "assets/" (the asset files, and an OCR text
// file beside each asset with an OCR result), "agent.md", "agent.json",
// "embedding.jsonl", "search.jsonl", and "manifest.json" last. Every file is
// written under a ".partial" name, forced to disk and published without
// replacing anything.

#include <filesystem>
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

}  // namespace vostrel::output
