/*
 * Writes records as JSON lines into numbered shard sets, one manifest shard and one shard for each
 * chosen purpose. prepare_record turns a record into finished bytes, and write_prepared copies
 * them into the open set, first publishing the current set when it is full. With a state store the
 * shards are written under partial names, hashed, recorded, renamed and then marked published, in
 * that order. open_shard_writer relies on that order when it resumes: it compares the recorded
 * shards with the disk, completes or drops what an interrupted run left, and picks the next shard
 * number.
 */
#include "output/jsonl_sink.h"

#include <algorithm>
#include <set>

#include "document/record_json.h"
#include "output/asset_links.h"
#include "output/publish.h"
#include "output/shard_names.h"
#include "util/blake3.h"

namespace vostrel::output {
namespace {

namespace fs = std::filesystem;

constexpr size_t kHashReadBytes = 8192;

Unexpected<DocumentError> other(std::string message) { return unexpected(DocumentError::other(std::move(message))); }
Unexpected<DocumentError> other(const Error& error) { return unexpected(DocumentError::other(error)); }

Unexpected<DocumentError> remove_error(const fs::path& path, const SystemError& error) {
  return other("remove " + path.string() + ": " + error.text());
}

// Appends one line, its line feed last. A failure while the JSON reaches
// the file is told apart from one at the line feed, as the line's own
// writer would have met it.
DocResult<void> append_line(BufferedFile& file, std::string_view line) {
  // The line must not be empty and must end in its line feed, which is held back here and written
  // separately below.
  file.write(line.substr(0, line.size() - 1));
  if (const auto& e = file.error()) {
    if (is_storage_full(*e)) return unexpected(DocumentError(DocumentError::Kind::kDiskFull));
    return other("json write: " + e->text());
  }
  file.put('\n');
  if (const auto& e = file.error()) return unexpected(map_write_error(*e, "write newline"));
  return {};
}

// Anything there that is not a directory, links followed.
bool is_regular(FileSystem& fs, const fs::path& p) {
  auto st = fs.stat(p);
  return st.ok() && !S_ISDIR(st->st_mode);
}

bool exists(FileSystem& fs, const fs::path& p) { return fs.lstat(p).ok(); }

// A regular file whose content hashes to `hash`; a file that cannot be read is an error.
Result<bool> regular_with_hash(FileSystem& fs, const fs::path& p, std::string_view hash) {
  if (!is_regular(fs, p)) return false;
  // Read only after the check above, so a missing file or a directory gives false and not an open
  // error.
  VOSTREL_ASSIGN_OR_RETURN(std::string actual, hash_shard_file(p, fs));
  return actual == hash;
}

// A document id names a folder below "assets": it must be one plain name.
bool is_plain_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// One record's lines, each with its line feed, one after another in the
// order they are written, and what writing them needs besides.
struct JsonlRecord final : PreparedRecord {
  enum class Section : uint8_t { kAgent, kText, kEmbedding, kSearch, kManifest };
  struct Line {
    Section section;
    // The line's start is not kept: it is the previous line's end, or 0 for the first.
    size_t end;  // in `bytes`, after the line feed
  };
  std::string bytes;
  std::vector<Line> lines;
  // Which purposes' lines are written; the agent line after the assets.
  bool has_agent = false;
  // This flag and has_agent also need the record to carry that output. The next two depend on the
  // purpose alone, so they can be true with no lines to write.
  bool has_text = false;
  bool embedding_built = false;
  bool search_built = false;
  std::string document_id;
  std::vector<Asset> assets;
  // Handed to the state together with the manifest shard, not when the line is written.
  std::optional<DoneRecord> done;  // with a state store and a source hash
};

struct RecordedShard {
  ShardRecord record;
  ShardName name;
};

// Reopening a directory against the recorded shards.
class Reconciler {
 public:
  // Keeps references, so the directory, the state and the file system must outlive it.
  Reconciler(const fs::path& dir, StateStore& state, FileSystem& fs) : dir_(dir), state_(state), fs_(fs) {}

  // Kept, or the shard is gone from the state (and its files from the disk).
  DocResult<bool> reconcile(const ShardRecord& shard) {
    const fs::path final_path = dir_ / shard.name;
    const fs::path temporary = partial_file_name(final_path);
    // A published shard has to stand under its final name with its recorded hash. It is not
    // repaired: any difference stops the resume.
    if (shard.published) {
      VOSTREL_ASSIGN_OR_RETURN(bool intact, hashed(final_path, shard.file_hash));
      if (intact) return true;
      return other("output shard " + final_path.string() +
                   " is missing or was modified after it was recorded; refusing to resume");
    }
    // The rename happened but the run stopped before the state learned of it, so only the mark is
    // missing.
    VOSTREL_ASSIGN_OR_RETURN(bool final_intact, hashed(final_path, shard.file_hash));
    if (final_intact) {
      VOSTREL_TRY(mark_published(shard.name));
      return true;
    }
    // The shard was recorded but not yet renamed. An intact partial file is enough to finish the
    // job; a file already under the final name is not replaced.
    if (!exists(fs_, final_path)) {
      VOSTREL_ASSIGN_OR_RETURN(bool temporary_intact, hashed(temporary, shard.file_hash));
      if (temporary_intact) {
        VOSTREL_TRY(publish_file(temporary, final_path, fs_));
        VOSTREL_TRY(mark_published(shard.name));
        return true;
      }
    }
    // Reached when neither name holds the recorded content. The partial file is useless by now;
    // with nothing under the final name the shard is forgotten, and anything else there stops the
    // resume.
    VOSTREL_TRY(remove_if_present(temporary));
    if (!exists(fs_, final_path)) {
      VOSTREL_TRY(forget(shard.name));
      return false;
    }
    return other("output shard " + final_path.string() + " differs from the state record; refusing to resume");
  }

  DocResult<bool> hashed(const fs::path& p, std::string_view hash) {
    auto r = regular_with_hash(fs_, p, hash);
    if (!r.ok()) return other(r.error());
    return *r;
  }
  DocResult<void> mark_published(std::string_view name) {
    if (auto r = state_.publish_shard(name); !r.ok()) return other(r.error());
    return {};
  }
  DocResult<void> forget(std::string_view name) {
    if (auto r = state_.forget_shard(name); !r.ok()) return other(r.error());
    return {};
  }
  DocResult<void> remove_if_present(const fs::path& p) {
    if (!exists(fs_, p)) return {};
    if (auto r = fs_.remove_file(p); !r.ok()) return remove_error(p, r.error());
    return {};
  }

 private:
  const fs::path& dir_;
  StateStore& state_;
  FileSystem& fs_;
};

// Brings state and directory into agreement and returns the first free shard number. Manifest
// shards are settled first because they decide the rest: a purpose shard is kept if the manifest
// shard of its number was kept, and is removed otherwise.
DocResult<uint64_t> reconcile_directory(const fs::path& dir, const PurposeFlags& purposes, StateStore& state,
                                        FileSystem& fs) {
  auto listed = state.list_shards();
  if (!listed.ok()) return other(listed.error());
  std::vector<RecordedShard> rows;
  for (ShardRecord& r : *listed) {
    // Recorded names that do not parse as shard names take no part in the comparison.
    if (auto name = parse_shard_file_name(r.name)) rows.push_back({std::move(r), std::move(*name)});
  }
  const auto built = [&](std::string_view kind) {
    for (size_t i = 0; i < kAllTargets.size(); ++i)
      if (purposes[i] && target_name(kAllTargets[i]) == kind) return true;
    return false;
  };

  // Checked before anything is changed on disk, so resuming with the wrong targets leaves the
  // directory as it was.
  for (const RecordedShard& r : rows) {
    if (r.name.kind != kManifestShardKind && !built(r.name.kind))
      return other("the state records " + r.name.kind + " shards; resume with the same --targets");
  }

  Reconciler reconciler(dir, state, fs);
  std::set<std::string> kept_names;
  std::set<uint64_t> kept_numbers;
  // Points into `rows`, which must not grow or be reordered from here on.
  std::vector<const RecordedShard*> kept_manifests;
  uint64_t next = 0;
  for (const RecordedShard& r : rows) {
    if (r.name.kind != kManifestShardKind) continue;
    VOSTREL_ASSIGN_OR_RETURN(bool kept, reconciler.reconcile(r.record));
    if (!kept) continue;
    kept_names.insert(r.record.name);
    kept_numbers.insert(r.name.number);
    kept_manifests.push_back(&r);
    // One past the highest kept number, gaps included: with 0 and 2 kept the next is 3.
    next = std::max(next, r.name.number + 1);
  }

  // The opposite mismatch to the one above: a purpose chosen now but absent from an earlier set
  // would leave that set incomplete.
  for (const RecordedShard* m : kept_manifests) {
    for (size_t i = 0; i < kAllTargets.size(); ++i) {
      if (!purposes[i]) continue;
      const std::string_view purpose = target_name(kAllTargets[i]);
      const bool recorded = std::any_of(rows.begin(), rows.end(), [&](const RecordedShard& r) {
        return r.name.kind == purpose && r.name.number == m->name.number;
      });
      if (!recorded) {
        return other("output shard " + m->record.name + " has no " + std::string(purpose) +
                     " shard in the state; refusing to resume");
      }
    }
  }

  for (const RecordedShard& r : rows) {
    if (r.name.kind == kManifestShardKind) continue;
    const fs::path final_path = dir / r.record.name;
    const fs::path temporary = partial_file_name(final_path);
    if (kept_numbers.count(r.name.number) != 0) {
      VOSTREL_ASSIGN_OR_RETURN(bool recoverable, reconciler.hashed(final_path, r.record.file_hash));
      // An unpublished shard may still be under its partial name, as long as nothing stands under
      // the final one. Both are hashed before reconcile runs, because reconcile would forget a
      // lost shard, while here its loss must stop the resume.
      if (!recoverable && !r.record.published && !exists(fs, final_path)) {
        VOSTREL_ASSIGN_OR_RETURN(recoverable, reconciler.hashed(temporary, r.record.file_hash));
      }
      if (!recoverable) {
        return other("output shard " + r.record.name +
                     " is missing or modified for a recorded manifest shard; refusing to resume");
      }
      VOSTREL_TRY(reconciler.reconcile(r.record));
      kept_names.insert(r.record.name);
      continue;
    }
    // No manifest shard of this number was kept, so the set was never completed. Its documents
    // were not recorded as done either, since that happens along with the manifest shard.
    VOSTREL_TRY(reconciler.remove_if_present(temporary));
    if (!exists(fs, final_path)) {
      VOSTREL_TRY(reconciler.forget(r.record.name));
      continue;
    }
    // A final file is deleted only if it still has the recorded hash; a file with other content is
    // left alone and reported.
    VOSTREL_ASSIGN_OR_RETURN(bool ours, reconciler.hashed(final_path, r.record.file_hash));
    if (!ours) {
      return other("output shard " + final_path.string() + " differs from the state record; refusing to resume");
    }
    // File first, state second: if the run stops in between, the next resume still finds the
    // record, sees no file and forgets it.
    if (auto removed = fs.remove_file(final_path); !removed.ok()) return remove_error(final_path, removed.error());
    VOSTREL_TRY(reconciler.forget(r.record.name));
  }

  auto entries = fs.list_directory(dir);
  if (!entries.ok()) return other("read directory " + dir.string() + ": " + entries.error().error.text());
  for (const std::string& entry : *entries) {
    if (auto name = parse_shard_file_name(entry)) {
      // A file with a shard's name that the state does not know could hold lines nobody accounts
      // for, so it is neither overwritten nor deleted.
      if (kept_names.count(entry) == 0) {
        return other("output shard " + (dir / entry).string() + " is not recorded in the state; refusing to resume");
      }
      next = std::max(next, name->number + 1);
      continue;
    }
    constexpr std::string_view kPartial = ".partial";
    const std::string_view e(entry);
    // Partial shards still here belong to a set that was open when the run stopped. Other names
    // ending in ".partial" are not touched.
    if (e.ends_with(kPartial) && parse_shard_file_name(e.substr(0, e.size() - kPartial.size()))) {
      if (auto removed = fs.remove_file(dir / entry); !removed.ok()) return remove_error(dir / entry, removed.error());
    }
  }
  return next;
}

}  // namespace

Result<std::string> hash_shard_file(const fs::path& path, FileSystem& fs) {
  auto fd = fs.open_read(path);
  if (!fd.ok()) return make_error("open " + path.string() + ": " + fd.error().text());
  OpenFile file(fs, *fd);
  Blake3Hasher hasher;
  // Read in pieces, so memory use does not grow with the shard.
  char buffer[kHashReadBytes];
  for (;;) {
    auto n = fs.read(file.fd(), buffer, sizeof buffer);
    if (!n.ok()) return make_error("read " + path.string() + ": " + n.error().text());
    if (*n == 0) break;
    hasher.update(buffer, *n);
  }
  return hasher.finalize_hex();
}

JsonlShardSink::JsonlShardSink(fs::path output_dir, uint64_t shard_size, PurposeFlags purposes,
                               std::shared_ptr<StateStore> state, uint64_t next_shard, FileSystem& fs)
    : output_dir_(std::move(output_dir)),
      next_shard_(next_shard),
      purposes_(purposes),
      state_(std::move(state)),
      assets_dir_(output_dir_ / "assets"),
      shard_size_(shard_size == 0 ? 1 : shard_size),
      fs_(&fs) {
  // Slots follow the order of kAllTargets, and publish_shards takes them in the same order.
  for (size_t i = 0; i < kAllTargets.size(); ++i) {
    if (purposes[i]) slots_.push_back(Slot{target_name(kAllTargets[i]), std::nullopt});
  }
}

JsonlShardSink::~JsonlShardSink() = default;

fs::path JsonlShardSink::shard_path(std::string_view kind) const {
  const fs::path final_path = output_dir_ / shard_file_name(kind, next_shard_);
  // With a state store the final name appears only through publish_shards or a resume. Without one
  // there is nothing to recover from, so the file gets its final name at once.
  return state_ ? partial_file_name(final_path) : final_path;
}

BufferedFile* JsonlShardSink::slot_file(std::string_view purpose) {
  for (Slot& s : slots_) {
    if (s.purpose == purpose) return s.file ? &*s.file : nullptr;
  }
  return nullptr;
}

DocResult<void> JsonlShardSink::open_shard_set() {
  const auto open = [&](std::string_view kind, std::optional<BufferedFile>& into) -> DocResult<void> {
    const fs::path path = shard_path(kind);
    // create_new refuses an existing name, so a shard from an earlier run is not overwritten.
    auto fd = fs_->create_new(path);
    if (!fd.ok()) return unexpected(classify_open_error(fd.error(), path));
    into.emplace(*fs_, OpenFile(*fs_, *fd));
    return {};
  };
  VOSTREL_TRY(open(kManifestShardKind, manifest_));
  for (Slot& s : slots_) VOSTREL_TRY(open(s.purpose, s.file));
  return {};
}

DocResult<void> JsonlShardSink::write_assets(const std::string& document_id, const std::vector<Asset>& assets) {
  if (assets.empty()) return {};
  // The id becomes part of a path: ".." or a "/" in it would lead out of the assets folder.
  if (!is_plain_folder_name(document_id)) return other("document id is not a folder name: " + document_id);
  const fs::path dir = assets_dir_ / document_id;
  if (auto made = create_directories(*fs_, dir); !made.ok()) return unexpected(path_io_error(made.error(), dir));
  for (const Asset& asset : assets) {
    // Comes before the file name is joined to the folder.
    VOSTREL_TRY(check_asset_id_and_name(asset));
    VOSTREL_TRY(write_file_atomic(dir / asset.filename, asset.bytes, /*replace=*/false, *fs_));
    if (!asset.ocr) continue;
    const fs::path text_path = dir / ocr_text_file_name(asset.filename);
    const std::string& text = asset.ocr->text;
    bool same = false;
    // The recognized text is rewritten only if it differs. A file that cannot be opened, such as a
    // missing one, counts as different.
    if (auto fd = fs_->open_read(text_path); fd.ok()) {
      OpenFile file(*fs_, *fd);
      // One byte more than the text tells a longer file apart without reading all of it.
      std::string existing(text.size() + 1, '\0');
      size_t got = 0;
      for (;;) {
        auto n = fs_->read(file.fd(), existing.data() + got, existing.size() - got);
        if (!n.ok() || *n == 0) break;
        got += *n;
        if (got == existing.size()) break;
      }
      // For a text of 5 bytes the buffer holds 6: a longer file fills it and gives 6, a shorter
      // one stops below 5, and both fail the length test.
      same = got == text.size() && std::string_view(existing.data(), got) == text;
    }
    if (!same) VOSTREL_TRY(write_file_atomic(text_path, text, /*replace=*/true, *fs_));
  }
  return {};
}

DocResult<void> JsonlShardSink::write_record_with_payload(TargetRecord record,
                                                          const std::optional<std::string>& state_source_hash,
                                                          std::span<const uint64_t>) {
  return write_prepared(prepare_record(std::move(record), state_source_hash, {}));
}

// Does all the JSON work without touching the open shards, so write_prepared is left with copying
// bytes. The record is taken by value because its parts are freed along the way.
std::unique_ptr<PreparedRecord> JsonlShardSink::prepare_record(TargetRecord record,
                                                               std::optional<std::string> state_source_hash,
                                                               std::vector<uint64_t>) const {
  using Section = JsonlRecord::Section;
  const auto built = [&](TargetKind kind) {
    for (size_t i = 0; i < kAllTargets.size(); ++i)
      if (purposes_[i] && kAllTargets[i] == kind) return true;
    return false;
  };
  auto out = std::make_unique<JsonlRecord>();
  out->has_agent = built(TargetKind::kAgent) && record.agent.has_value();
  out->has_text = built(TargetKind::kText) && record.text.has_value();
  out->embedding_built = built(TargetKind::kEmbedding);
  out->search_built = built(TargetKind::kSearch);
  std::string rewritten;  // the agent Markdown with its links into the assets folder, when it has assets
  if (out->has_agent) {
    out->document_id = record.manifest.document_id;
    if (!record.agent->assets.empty()) {
      rewritten = rewrite_asset_links(record.agent->markdown, asset_link_map(record.agent->assets),
                                      "assets/" + record.manifest.document_id + "/");
    }
  }
  const bool with_state = state_ && state_source_hash;
  // Copied now, since the second walk frees the text output before the done record is built.
  std::string text_blake3 = with_state && record.text ? record.text->text_blake3 : std::string();

  // Writes the lines in order, calling `end_line` after each. With `consume`
  // every part of the record is freed once its lines are written, so that
  // the record and its lines are not both held whole.
  const auto walk = [&](auto& w, auto&& end_line, bool consume) {
    if (out->has_agent) {
      const AgentOutput& agent = *record.agent;
      json::Object o(w);
      o.key("document_id").string(record.manifest.document_id);
      o.key("source_path").string(agent.source_path);
      // A record without assets has no rewritten text, so its own Markdown is used directly.
      o.key("markdown").string(agent.assets.empty() ? std::string_view(agent.markdown) : rewritten);
      recjson::write_agent_json(o.key("agent"), agent.agent);
      o.end();
      end_line(Section::kAgent);
      if (consume) {
        // The assets outlive the agent output because write_prepared still has to store them. They
        // are moved only after the line is written, as the line lists them too.
        out->assets = std::move(record.agent->assets);
        record.agent.reset();
        std::string().swap(rewritten);
      }
    }
    if (out->has_text) {
      recjson::write_text_output(w, *record.text);
      end_line(Section::kText);
      if (consume) record.text.reset();
    }
    if (out->embedding_built) {
      for (const EmbeddingChunk& c : record.embedding) {
        recjson::write_embedding_chunk(w, c);
        end_line(Section::kEmbedding);
      }
      if (consume) std::vector<EmbeddingChunk>().swap(record.embedding);
    }
    if (out->search_built) {
      for (const SearchDoc& d : record.search) {
        recjson::write_search_doc(w, d);
        end_line(Section::kSearch);
      }
      if (consume) std::vector<SearchDoc>().swap(record.search);
    }
    recjson::write_manifest(w, record.manifest);
    end_line(Section::kManifest);
  };

  // Counted first, so that the lines take one allocation of their exact size.
  uint64_t total = 0;
  size_t line_count = 0;
  json::CountSink counter{total};
  json::Writer<json::CountSink> count_writer(counter);
  walk(
      count_writer,
      [&](Section) {
        // Stands for the line feed that the second walk appends, which keeps the count exact.
        counter.put('\n');
        ++line_count;
      },
      false);
  out->bytes.reserve(static_cast<size_t>(total));
  out->lines.reserve(line_count);
  json::StringSink sink{out->bytes};
  json::Writer<json::StringSink> writer(sink);
  walk(
      writer,
      [&](Section section) {
        out->bytes.push_back('\n');
        out->lines.push_back({section, out->bytes.size()});
      },
      true);

  // Built last because it moves the source path out of the manifest, whose line had to be written
  // before.
  if (with_state) {
    Manifest& m = record.manifest;
    const bool target_error =
        std::any_of(m.targets.begin(), m.targets.end(), [](const auto& t) { return t.second.error.has_value(); });
    // One failed target is enough to make the document not ok, even if its overall status is not
    // "failed".
    const bool ok = m.status != "failed" && !target_error;
    out->done = DoneRecord{std::move(m.source_path), std::move(*state_source_hash), std::move(text_blake3), ok};
  }
  return out;
}

DocResult<void> JsonlShardSink::write_prepared(std::unique_ptr<PreparedRecord> prepared) {
  auto* record = dynamic_cast<JsonlRecord*>(prepared.get());
  // A null pointer ends up here as well, since the cast then gives null.
  if (record == nullptr) return other("prepared record of another sink");
  // The limit is tested before a write, so a full set stays open until the next record comes. With
  // a shard size of 2 the third record publishes the first set. On the first record there is no
  // set yet and publish_shards returns at once.
  if (!manifest_ || docs_in_shard_ >= shard_size_) {
    VOSTREL_TRY(publish_shards());
    docs_in_shard_ = 0;
    VOSTREL_TRY(open_shard_set());
  }
  const auto shard = [&](std::string_view purpose) -> DocResult<BufferedFile*> {
    BufferedFile* f = slot_file(purpose);
    if (f == nullptr) return other(std::string(purpose) + " shard is not open");
    return f;
  };

  using Section = JsonlRecord::Section;
  // Both cursors are shared by all the calls below. With line ends 40 and 100 the first line is
  // bytes 0 to 40 and the second 40 to 100.
  size_t next = 0;
  size_t start = 0;
  const auto write_lines = [&](BufferedFile& file, Section section) -> DocResult<void> {
    // Stops at the first line of another section, so a section without lines writes nothing and
    // moves no cursor.
    for (; next < record->lines.size() && record->lines[next].section == section; ++next) {
      const size_t end = record->lines[next].end;
      VOSTREL_TRY(append_line(file, std::string_view(record->bytes).substr(start, end - start)));
      start = end;
    }
    return {};
  };
  if (record->has_agent) {
    // Assets go to disk before the line whose links point to them.
    VOSTREL_TRY(write_assets(record->document_id, record->assets));
    VOSTREL_ASSIGN_OR_RETURN(BufferedFile * f, shard("agent"));
    VOSTREL_TRY(write_lines(*f, Section::kAgent));
  }
  if (record->has_text) {
    VOSTREL_ASSIGN_OR_RETURN(BufferedFile * f, shard("text"));
    VOSTREL_TRY(write_lines(*f, Section::kText));
  }
  if (record->embedding_built) {
    VOSTREL_ASSIGN_OR_RETURN(BufferedFile * f, shard("embedding"));
    VOSTREL_TRY(write_lines(*f, Section::kEmbedding));
  }
  if (record->search_built) {
    VOSTREL_ASSIGN_OR_RETURN(BufferedFile * f, shard("search"));
    VOSTREL_TRY(write_lines(*f, Section::kSearch));
  }
  if (!manifest_) return other("manifest shard is not open");
  VOSTREL_TRY(write_lines(*manifest_, Section::kManifest));

  // Held back until the shards holding these lines are recorded; marking the document done sooner
  // could lose it if the run stopped.
  if (record->done) pending_done_.push_back(std::move(*record->done));
  // Counts documents, not lines: a document with many embedding chunks still adds 1.
  ++docs_in_shard_;
  return {};
}

// Empties the buffers into the files but does not force them to disk; publish_shards does that.
DocResult<void> JsonlShardSink::flush() {
  if (manifest_) {
    if (auto f = manifest_->flush(); !f.ok()) return unexpected(map_write_error(f.error(), "flush"));
  }
  for (Slot& s : slots_) {
    if (!s.file) continue;
    if (auto f = s.file->flush(); !f.ok()) return unexpected(map_write_error(f.error(), "flush"));
  }
  return {};
}

// Closes the current set and makes it final. With a state store the steps are ordered so that a
// run stopped at any of them can be resumed: contents synced, shards recorded, files renamed,
// directory synced, shards marked published.
DocResult<void> JsonlShardSink::publish_shards() {
  if (!manifest_) return {};
  struct Taken {
    std::string name;
    BufferedFile file;
  };
  std::vector<Taken> taken;  // the manifest first, then the slots in slot order
  // Moved out of the sink and reset, so that write_prepared sees no open set afterwards.
  taken.push_back({shard_file_name(kManifestShardKind, next_shard_), std::move(*manifest_)});
  manifest_.reset();
  for (Slot& s : slots_) {
    if (!s.file) continue;
    taken.push_back({shard_file_name(s.purpose, next_shard_), std::move(*s.file)});
    s.file.reset();
  }
  for (Taken& t : taken) {
    if (auto f = t.file.flush(); !f.ok()) return unexpected(map_write_error(f.error(), "flush"));
  }
  // The contents must be on disk before the state records a hash for them.
  for (Taken& t : taken) {
    if (auto s = t.file.sync(); !s.ok()) return unexpected(map_write_error(s.error(), t.name));
  }
  if (!state_) {
    for (Taken& t : taken) {
      if (auto c = t.file.close(); !c.ok()) return unexpected(map_write_error(c.error(), t.name));
    }
    ++next_shard_;
    return {};
  }

  // Slots first, the manifest last: a recorded manifest shard implies its purpose shards.
  std::rotate(taken.begin(), taken.begin() + 1, taken.end());
  for (Taken& t : taken) {
    if (auto c = t.file.close(); !c.ok()) return unexpected(map_write_error(c.error(), t.name));
    const fs::path temporary = partial_file_name(output_dir_ / t.name);
    // The hash comes from the closed file as read back, the same way a resume will check it.
    auto hash = hash_shard_file(temporary, *fs_);
    if (!hash.ok()) return other(hash.error());
    const bool is_manifest = &t == &taken.back();
    // The done records go in the same call as the manifest shard, which comes last, so by then the
    // set's purpose shards are already recorded.
    auto recorded = state_->record_shard(t.name, *hash, is_manifest ? pending_done_ : std::vector<DoneRecord>{});
    if (!recorded.ok()) return other(recorded.error());
  }
  // Renaming starts once the whole set is recorded. If the run stops halfway, reconcile finds each
  // shard under one name or the other.
  for (Taken& t : taken) {
    const fs::path final_path = output_dir_ / t.name;
    VOSTREL_TRY(publish_file(partial_file_name(final_path), final_path, *fs_));
  }
  // The new names must survive a power loss before the state calls them published.
  if (auto synced = fs_->sync_directory(output_dir_); !synced.ok())
    return unexpected(path_io_error(synced.error(), output_dir_));
  for (Taken& t : taken) {
    if (auto p = state_->publish_shard(t.name); !p.ok()) return other(p.error());
  }
  // Cleared only now that the whole set is published, so the next set starts with none.
  pending_done_.clear();
  ++next_shard_;
  return {};
}

DocResult<std::unique_ptr<JsonlShardSink>> open_shard_writer(const fs::path& output_dir, uint64_t shard_size,
                                                             PurposeFlags purposes, std::shared_ptr<StateStore> state,
                                                             FileSystem& fs) {
  uint64_t next = 0;
  if (state) {
    // Runs before the sink exists, so no new shard can be open while leftovers are removed.
    // Without a state store numbering starts at 0, and an existing shard of that name makes the
    // first open fail.
    VOSTREL_ASSIGN_OR_RETURN(next, reconcile_directory(output_dir, purposes, *state, fs));
  }
  return std::make_unique<JsonlShardSink>(output_dir, shard_size, purposes, std::move(state), next, fs);
}

}  // namespace vostrel::output
