#pragma once
// The `jsonl` layout: per shard set one JSON Lines file per purpose built
// ("agent", "embedding", "search", "text") and a manifest shard, at most
// `shard_size` documents a set, image assets under "assets/{document_id}/".
// With a state store every file is written under its ".partial" name, forced
// to disk, recorded in the state, published under its final name, the
// directory forced to disk, and then marked published; a reopened directory
// is reconciled with what the state recorded, so an interrupted batch can
// resume. Without one the files are written under their final names.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "output/buffered_file.h"
#include "output/file_system.h"
#include "output/output_sink.h"
#include "run_interfaces/state_store.h"

namespace vostrel::output {

// The purposes a run builds, in slot order: agent, embedding, search, text.
using PurposeFlags = std::array<bool, 4>;

class JsonlShardSink final : public OutputSink {
 public:
  // Use open_shard_writer.
  JsonlShardSink(std::filesystem::path output_dir, uint64_t shard_size, PurposeFlags purposes,
                 std::shared_ptr<StateStore> state, uint64_t next_shard, FileSystem& fs);
  // Without finish: what is buffered reaches the open files, which are closed;
  // nothing is forced to disk, recorded or published.
  ~JsonlShardSink() override;

  // Appends the record's lines (assets, agent, text, embedding, search, then
  // the manifest) to the open shard set, first publishing a full set. The
  // boundaries are ignored. prepare_record, then write_prepared.
  DocResult<void> write_record_with_payload(TargetRecord record, const std::optional<std::string>& state_source_hash,
                                            std::span<const uint64_t> archive_boundaries) override;
  // The record's lines as compact JSON, its assets and its state row; reads
  // only what the constructor set.
  std::unique_ptr<PreparedRecord> prepare_record(TargetRecord record, std::optional<std::string> state_source_hash,
                                                 std::vector<uint64_t> archive_boundaries) const override;
  // Writes a prepared record as write_record_with_payload describes.
  DocResult<void> write_prepared(std::unique_ptr<PreparedRecord> prepared) override;
  // Hands the buffered lines to the files; nothing is forced to disk.
  DocResult<void> flush() override;
  // publish_shards.
  DocResult<void> finish() override { return publish_shards(); }
  std::optional<DestinationReport> destination_report() const override { return std::nullopt; }

  // Closes the open shard set: forced to disk, and with a state store
  // recorded, published, the directory synced and marked published. Nothing
  // happens when no set is open.
  DocResult<void> publish_shards();

  // The number of the open shard set, or of the next one.
  uint64_t next_shard() const { return next_shard_; }

 private:
  struct Slot {
    std::string_view purpose;
    std::optional<BufferedFile> file;
  };

  DocResult<void> open_shard_set();
  DocResult<void> write_assets(const std::string& document_id, const std::vector<Asset>& assets);
  std::filesystem::path shard_path(std::string_view kind) const;
  BufferedFile* slot_file(std::string_view purpose);

  std::filesystem::path output_dir_;
  std::vector<DoneRecord> pending_done_;
  std::vector<Slot> slots_;
  std::optional<BufferedFile> manifest_;
  uint64_t next_shard_;
  const PurposeFlags purposes_;
  std::shared_ptr<StateStore> state_;
  std::filesystem::path assets_dir_;
  uint64_t shard_size_;
  uint64_t docs_in_shard_ = 0;
  FileSystem* fs_;
};

// The sink over `output_dir`, which the caller has created. A shard size of
// 0 is taken as 1. Without a state store nothing on disk is read or changed.
// With one, the directory is first reconciled with the recorded shards:
// sets recorded but not fully published are completed, sets never recorded
// are deleted, and any disagreement between the state and the files ends the
// opening with the refusal that names it ("...; refusing to resume").
DocResult<std::unique_ptr<JsonlShardSink>> open_shard_writer(const std::filesystem::path& output_dir,
                                                             uint64_t shard_size, PurposeFlags purposes,
                                                             std::shared_ptr<StateStore> state,
                                                             FileSystem& fs = real_file_system());

// BLAKE3 hex of the file's content, read in pieces of 8192 bytes. Errors:
// "open {path}: {error}", "read {path}: {error}".
Result<std::string> hash_shard_file(const std::filesystem::path& path, FileSystem& fs = real_file_system());

}  // namespace vostrel::output
