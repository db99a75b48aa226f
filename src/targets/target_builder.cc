/*
 * Builds the selected outputs of one document, plus a manifest that records how each went.
 * Builder::run first works out what the targets share (id, table of contents, page furniture,
 * title, date), then builds text, embedding, search and agent in that order. They draw on one byte
 * budget, so an earlier output leaves less for the later ones. A target that throws or exceeds the
 * budget becomes a TargetFailed with its message in errors_, the others still run, and
 * fill_manifest reads errors_ at the end. Given an OutputSpill, a target offers its content to it
 * and keeps only what is left.
 */
#include "targets/target_builder.h"

#include <functional>
#include <optional>
#include <utility>

#include "document/block_walk.h"
#include "document/output_assembly.h"
#include "platform/panic_hook.h"
#include "targets/agent.h"
#include "targets/chunk_records.h"
#include "targets/chunking.h"
#include "targets/created_date.h"
#include "targets/text_target.h"
#include "targets/title.h"
#include "targets/toc.h"
#include "targets/validate.h"
#include "util/checked_math.h"
#include "util/json_writer.h"

namespace vostrel {
namespace {

using targets::BlockIdSet;
using targets::ChunkLimits;
using targets::ChunkPiece;

// Runs `fn`; false when it threw. No exception leaves a target's build. The
// thread counts as inside a parser meanwhile, as in the extraction guard.
template <class Fn>
bool guarded(Fn&& fn) {
  try {
    platform::BackendCallScope scope;
    fn();
    return true;
  } catch (...) {
    return false;
  }
}

// guarded() drops the exception, so the message can name only the target, not the cause.
std::string panic_text(TargetKind kind) {
  return DocumentError::native_parser_error(std::string(target_name(kind)) + " panic").to_string();
}

std::string size_limit_text() {
  return DocumentError(DocumentError::Kind::kSizeLimitExceeded).to_string();
}

// Length of a JSON array: two brackets and n - 1 commas make 1 + n, to which `len` adds each item.
// Three items of 10 bytes give 4 + 30 = 34; an empty list is the 2 brackets.
template <class T, class LenFn>
uint64_t list_json_len(const std::vector<T>& list, LenFn&& len) {
  if (list.empty()) return 2;
  uint64_t total = saturating_add(1, list.size());
  for (const T& item : list) len(item, total);
  return total;
}

// Serves one run(), which takes the document apart and moves out_ away. It keeps references to the
// options and hooks and a bare pointer to the spill, so these must outlive it.
class Builder {
 public:
  Builder(Document doc, uint64_t file_size, const TargetOptions& options, uint64_t budget,
          const TargetBuildHooks& hooks, OutputSpill* spill)
      : doc_(std::move(doc)), file_size_(file_size), options_(options), remaining_(budget),
        hooks_(hooks), spill_(spill) {}

  TargetOutputs run() {
    release_unread();
    id_ = document_id(doc_.source_path, doc_.source_hash);
    const bool chunks_or_agent = options_.is_selected(TargetKind::kAgent) ||
                                 options_.is_selected(TargetKind::kEmbedding) ||
                                 options_.is_selected(TargetKind::kSearch);
    // A failure here only loses the table-of-contents filtering.
    if (chunks_or_agent &&
        !guarded([&] {
          // The hook is called inside the guard, here and in the other steps, so that a throw from
          // it takes the same path as a throw from the step itself.
          inject("toc");
          toc_ = targets::detect_toc_blocks(doc_);
        })) {
      // Drops whatever a failed detection may have left, so the later steps see an empty set.
      toc_.clear();
    }
    // The agent and both chunkings leave out the same page furniture. A
    // failure here leaves each of them to find it, and fail, on its own.
    if (chunks_or_agent && !guarded([&] { furniture_ = targets::find_page_furniture(doc_.units); })) {
      furniture_.reset();
    }
    std::optional<std::string> inferred;
    if (!guarded([&] {
          inject("title");
          // Uses toc_, so it has to follow the detection above.
          inferred = targets::infer_document_title(doc_, toc_);
        })) {
      inferred.reset();
    }

    Manifest& m = out_.manifest;
    if (doc_.metadata) {
      m.property_title = doc_.metadata->title;
      m.property_author = doc_.metadata->author;
      if (doc_.metadata->created) {
        m.property_created_raw = doc_.metadata->created;
        created_ = targets::normalize_created_date(*doc_.metadata->created);
        m.property_created = created_;
      }
    }
    m.inferred_title = inferred;
    // An inferred title wins over the one in the document's properties; with neither, title_ stays
    // empty and the chunk builders receive it so.
    title_ = inferred ? inferred : (doc_.metadata ? doc_.metadata->title : std::nullopt);

    // The order decides who gets the budget when it is short. The agent comes last, since it moves
    // the assets out of doc_.
    if (options_.is_selected(TargetKind::kText)) build_text();
    if (options_.is_selected(TargetKind::kEmbedding)) build_embedding();
    if (options_.is_selected(TargetKind::kSearch)) build_search();
    if (options_.is_selected(TargetKind::kAgent)) build_agent();

    // Must follow the builds, as it derives the states from errors_.
    fill_manifest();
    return std::move(out_);
  }

 private:
  void inject(std::string_view step) const {
    if (hooks_.inject) hooks_.inject(step);
  }

  // No target reads the document's joined texts or the blocks' content
  // hashes (the units' texts and the blocks serve them all), and a long
  // document holds megabytes of each while its outputs are built.
  void release_unread() {
    // Swapping with a temporary gives the memory back at once; clear() would usually keep the
    // capacity.
    std::string().swap(doc_.plain_text);
    std::string().swap(doc_.markdown);
    struct DropHashes : BlockVisitor {
      void enter_block(Block& b, size_t) { std::string().swap(b.content_hash); }
    } drop;
    for (Unit& u : doc_.units) {
      walk_blocks(u.blocks, drop);
      walk_blocks(u.notes, drop);
    }
  }

  // Takes `len` bytes from the budget; false when they do not fit.
  bool charge(uint64_t len) {
    // A refused length is not deducted, so a target that is too large leaves the budget to the
    // next: with 100 left, 120 fails and a following 60 still fits.
    if (len > remaining_) return false;
    remaining_ -= len;
    return true;
  }

  void fail(TargetKind kind, std::string error) {
    // The target's numeric value is the index, so it has to stay below the size of errors_.
    errors_[static_cast<size_t>(kind)] = std::move(error);
  }

  // One text of the text output, handed to the spill's file as it is built
  // when the spill takes it; `escaped` then gets what it adds to the
  // emptied output's JSON (its escaped bytes, the quotes already counted).
  // False when building it threw.
  template <class Build>
  bool text_piece(bool (OutputSpill::*take)(const std::function<void(const OutputSpill::TextPieces&)>&),
                  const Build& build, std::optional<uint64_t>& escaped) {
    if (spill_ != nullptr) {
      bool produced = false;
      bool built = false;
      uint64_t bytes = 0;
      // A take that fails part way fails the folder's finish; its count stays.
      (void)(spill_->*take)([&](const OutputSpill::TextPieces& write) {
        // Set once the spill really asks for the text. If it declines without calling back, the
        // code below builds the text in memory instead.
        produced = true;
        const std::function<void(std::string_view)> counted = [&](std::string_view piece) {
          // escaped_string_length counts a pair of quotes for each piece, while the whole text has
          // only one pair, already counted in the emptied output. Hence the 2 taken off every
          // time.
          bytes = saturating_add(bytes, json::escaped_string_length(piece) - 2);
          write(piece);
        };
        built = guarded([&] { build(&counted); });
      });
      // From here on a failed build is final: part of the text may already be written, so it is
      // not tried again in memory.
      if (produced) {
        escaped = bytes;
        return built;
      }
    }
    return guarded([&] { build(nullptr); });
  }

  void build_text() {
    TextOutput text;
    std::optional<targets::TextOutputBuilder> texts;
    std::optional<uint64_t> taken_plain, taken_markdown;
    using Sink = const std::function<void(std::string_view)>*;
    // The steps run in order and stop at the first failure; `texts` must exist before the two
    // pieces use it.
    const bool built =
        guarded([&] {
          inject("text");
          texts.emplace(doc_, id_);
        }) &&
        text_piece(&OutputSpill::take_plain_text, [&](Sink sink) { texts->plain(sink); }, taken_plain) &&
        text_piece(&OutputSpill::take_markdown, [&](Sink sink) { texts->markdown(sink); }, taken_markdown);
    if (built) text = std::move(*texts).take();
    texts.reset();
    if (!built) {
      fail(TargetKind::kText, panic_text(TargetKind::kText));
      out_.text = TargetFailed{panic_text(TargetKind::kText)};
      return;
    }
    uint64_t len = 0;
    // Measures what is still held in memory. Texts already handed to the spill are empty here, and
    // their counted bytes are added next, so the budget is charged the same either way.
    text_output_json_len(text, len);
    if (taken_plain) len = saturating_add(len, *taken_plain);
    if (taken_markdown) len = saturating_add(len, *taken_markdown);
    if (!charge(len)) {
      fail(TargetKind::kText, size_limit_text());
      out_.text = TargetFailed{size_limit_text()};
      return;
    }
    if (spill_ != nullptr && spill_->take_text(text)) {
      std::string().swap(text.text);
      std::string().swap(text.markdown);
      uint64_t rest = 0;
      text_output_json_len(text, rest);
      // `len` includes the pieces streamed earlier, so the difference covers them as well as the
      // texts just taken: 1000 in total with 100 left over adds 900.
      out_.spilled_json_bytes = saturating_add(out_.spilled_json_bytes, len - rest);
    }
    out_.text = std::move(text);
  }

  // Hands a built list to the spill; what it takes leaves the record's
  // JSON with only the brackets.
  template <class T>
  void spill_list(std::vector<T>& list, bool (OutputSpill::*take)(const std::vector<T>&),
                  void (*len_fn)(const T&, uint64_t&)) {
    if (spill_ == nullptr || !(spill_->*take)(list)) return;
    // Has to be measured before the swap below empties the list.
    out_.spilled_json_bytes = saturating_add(out_.spilled_json_bytes, list_json_len(list, len_fn) - 2);
    std::vector<T>().swap(list);
  }

  // The pieces of one chunking run, or the failure text of the target.
  std::optional<std::vector<ChunkPiece>> chunk(TargetKind kind, const ChunkLimits& limits) {
    // The chunker is handed what is left of the budget, but nothing is deducted here; the finished
    // list is charged in finish_list.
    auto pieces = targets::chunk_document_for_testing(
        doc_, limits, "", remaining_, [&] { inject("chunk"); });
    if (!pieces.ok()) {
      // Recorded at once, so that finish_list finds this message and does not replace it with the
      // panic text.
      fail(kind, pieces.error().to_string());
      return std::nullopt;
    }
    return std::move(pieces).value();
  }

  template <class T>
  void finish_list(TargetKind kind, bool built, std::vector<T>& list,
                   TargetOutcome<std::vector<T>>& outcome,
                   void (*len_fn)(const T&, uint64_t&),
                   bool (OutputSpill::*take)(const std::vector<T>&)) {
    if (!built) {
      // A recorded error comes from the chunker and is kept. Without one the build threw, and the
      // panic text stands in.
      if (!errors_[static_cast<size_t>(kind)]) fail(kind, panic_text(kind));
      outcome = TargetFailed{*errors_[static_cast<size_t>(kind)]};
      return;
    }
    if (!charge(list_json_len(list, len_fn))) {
      fail(kind, size_limit_text());
      outcome = TargetFailed{size_limit_text()};
      return;
    }
    spill_list(list, take, len_fn);
    // If the spill took the records, this is an empty list, which still counts as success.
    outcome = std::move(list);
  }

  // Chunks the document straight into a spill that takes the records as
  // they come, each made from its piece as the chunker lets it go, so that
  // neither the pieces nor the records are ever held whole. The budget is
  // charged as for a built list once the length is known: a list over it
  // fails its target, and the written file goes with the record's output.
  // False when there is no such spill.
  template <class T, class Make>
  bool stream_list(TargetKind kind, std::string_view step, const ChunkLimits& limits, const Make& make,
                   TargetOutcome<std::vector<T>>& outcome, void (*len_fn)(const T&, uint64_t&),
                   bool (OutputSpill::*take)(const OutputSpill::Items<T>&)) {
    if (spill_ == nullptr) return false;
    bool produced = false;
    bool threw = false;
    std::optional<DocumentError> chunk_error;
    uint64_t made = 0;
    uint64_t items_len = 0;
    const bool taken = (spill_->*take)([&](const std::function<void(const T&)>& write) {
      produced = true;
      // The left side runs first, so the `threw` behind the || sees what the piece callback set
      // meanwhile. The callback swallows its own exceptions, and without that second operand they
      // would be overwritten by a normal return.
      threw = !guarded([&] {
        inject(step);
        DocResult<void> run = targets::chunk_document_to(
            doc_, limits, "", remaining_, [&] { inject("chunk"); }, [&](ChunkPiece&& piece) {
              // After a failure the chunker still runs on, but its further pieces are dropped
              // without being built or written.
              if (threw) return;
              // Catches here so that an exception from `make` or `write` does not unwind through
              // the chunker.
              try {
                const T item = make(std::move(piece));
                ++made;
                len_fn(item, items_len);
                write(item);
              } catch (...) {
                threw = true;
              }
            });
        if (!run.ok()) chunk_error = std::move(run).error();
      }) || threw;
    });
    // The spill never asked for records, so nothing is charged or failed yet and the caller can
    // still build the list in memory.
    if (!produced) return false;
    if (threw || chunk_error) {
      // An exception takes precedence over a chunker error when both occurred.
      std::string error = threw ? panic_text(kind) : chunk_error->to_string();
      fail(kind, error);
      outcome = TargetFailed{std::move(error)};
      return true;
    }
    // Same sum as list_json_len, from running totals because no list exists: two records of 10
    // bytes give 1 + 2 + 20 = 23.
    const uint64_t len = made == 0 ? 2 : saturating_add(saturating_add(1, made), items_len);
    if (!charge(len)) {
      fail(kind, size_limit_text());
      outcome = TargetFailed{size_limit_text()};
      return true;
    }
    // A take that failed part way fails the folder's finish; the list is gone.
    if (taken) out_.spilled_json_bytes = saturating_add(out_.spilled_json_bytes, len - 2);
    // An empty list marks success; the records themselves are with the spill.
    outcome = std::vector<T>{};
    return true;
  }

  ChunkLimits embedding_limits() const {
    ChunkLimits limits;
    // Leaves an eighth of the token limit free: 512 gives 448. Integer division makes this nothing
    // below 8, so 7 stays 7. The chunk builders still receive the full max_tokens.
    limits.ceiling = options_.max_tokens - options_.max_tokens / 8;
    limits.overlap = options_.overlap_tokens;
    limits.token_mode = true;
    // Points into this Builder, as page_furniture does, so the limits must not outlive it.
    limits.toc_block_ids = &toc_;
    limits.page_furniture = furniture_ ? &*furniture_ : nullptr;
    return limits;
  }

  ChunkLimits search_limits() const {
    ChunkLimits limits;
    limits.ceiling = options_.max_chars;
    limits.overlap = options_.overlap_chars;
    limits.token_mode = false;
    limits.toc_block_ids = &toc_;
    limits.page_furniture = furniture_ ? &*furniture_ : nullptr;
    return limits;
  }

  void build_embedding() {
    const auto make = [&](ChunkPiece&& p) {
      return targets::embedding_chunk_of(std::move(p), id_, title_, options_.max_tokens);
    };
    // True also means a target that failed while streaming, so the list path below runs only if
    // nothing was asked for.
    if (stream_list<EmbeddingChunk>(TargetKind::kEmbedding, "embedding", embedding_limits(), make,
                                    out_.embedding, &embedding_chunk_json_len,
                                    &OutputSpill::take_embedding_items)) {
      return;
    }
    std::vector<EmbeddingChunk> chunks;
    bool chunked = true;
    const bool built = guarded([&] {
      inject("embedding");
      auto pieces = chunk(TargetKind::kEmbedding, embedding_limits());
      if (!pieces) {
        // The lambda returns normally after a chunker error, so guarded() reports success; this
        // flag carries the failure to finish_list.
        chunked = false;
        return;
      }
      chunks = targets::build_embedding_chunks(std::move(*pieces), id_, title_, options_.max_tokens);
    });
    finish_list(TargetKind::kEmbedding, built && chunked, chunks, out_.embedding,
                &embedding_chunk_json_len, &OutputSpill::take_embedding);
  }

  void build_search() {
    std::optional<targets::SearchDocMaker> make;
    // A throw while the maker is set up does not fail the target yet. It skips streaming, and the
    // list path below makes its own attempt.
    if (guarded([&] { make.emplace(id_, title_, doc_, created_, file_size_); }) &&
        stream_list<SearchDoc>(TargetKind::kSearch, "search", search_limits(), *make, out_.search,
                               &search_doc_json_len, &OutputSpill::take_search_items)) {
      return;
    }
    std::vector<SearchDoc> docs;
    bool chunked = true;
    const bool built = guarded([&] {
      inject("search");
      auto pieces = chunk(TargetKind::kSearch, search_limits());
      if (!pieces) {
        chunked = false;
        return;
      }
      docs = targets::build_search_docs(std::move(*pieces), id_, title_, doc_, created_, file_size_);
    });
    finish_list(TargetKind::kSearch, built && chunked, docs, out_.search, &search_doc_json_len,
                &OutputSpill::take_search);
  }

  void build_agent() {
    AgentOutput agent;
    if (!guarded([&] {
          inject("agent");
          agent = targets::build_agent_output(doc_, id_, toc_, furniture_ ? &*furniture_ : nullptr);
        })) {
      fail(TargetKind::kAgent, panic_text(TargetKind::kAgent));
      out_.agent = TargetFailed{panic_text(TargetKind::kAgent)};
      return;
    }
    uint64_t len = 0;
    agent_output_json_len(agent, len);
    // Charged before the assets are attached, and a refusal leaves them in doc_.
    if (!charge(len)) {
      fail(TargetKind::kAgent, size_limit_text());
      out_.agent = TargetFailed{size_limit_text()};
      return;
    }
    agent.assets = std::move(doc_.assets);
    // A moved-from vector has no specified content; clearing it makes it definitely empty.
    doc_.assets.clear();
    out_.agent = std::move(agent);
  }

  void fill_manifest() {
    Manifest& m = out_.manifest;
    size_t requested = 0, failed = 0;
    for (TargetKind k : kAllTargets) {
      // Targets that were not selected get no entry and do not influence the status.
      if (!options_.is_selected(k)) continue;
      ++requested;
      const auto& error = errors_[static_cast<size_t>(k)];
      if (error) ++failed;
      // The view into errors_ is enough, as insert_target_state copies the text.
      insert_target_state(m.targets, target_name(k),
                          error ? std::optional<std::string_view>(*error) : std::nullopt);
    }
    // Nothing selected counts as failed. With three targets selected, three errors give "failed"
    // and one gives "partial"; content loss in the diagnostics gives "partial" even without an
    // error.
    if (requested == 0 || failed == requested) {
      m.status = "failed";
    } else if (failed > 0 || has_content_loss(doc_.diagnostics)) {
      m.status = "partial";
    } else {
      m.status = "success";
    }
    m.document_id = id_;
    m.source_path = doc_.source_path;
    m.source_hash = doc_.source_hash;
    m.options_hash = target_options_hash(doc_.options_hash, options_);
    m.engine_version = doc_.engine_version;
    m.format = doc_.format;
    m.file_size = file_size_;
    m.diagnostics = doc_.diagnostics;
  }

  Document doc_;
  uint64_t file_size_;
  const TargetOptions& options_;
  // Bytes of JSON still free for the outputs; only charge() lowers it.
  uint64_t remaining_;
  const TargetBuildHooks& hooks_;
  OutputSpill* spill_;
  std::string id_;
  BlockIdSet toc_;
  // Empty when the search was not run or threw; the targets then get a null pointer in its place.
  std::optional<std::set<std::string>> furniture_;
  std::optional<std::string> title_;
  std::optional<std::string> created_;
  // One slot per target; an empty one means no failure, which for a selected target is reported as
  // success.
  std::array<std::optional<std::string>, 4> errors_;
  TargetOutputs out_;
};

}  // namespace

void insert_target_state(std::map<std::string, TargetState, std::less<>>& targets,
                         std::string_view name, std::optional<std::string_view> error) {
  TargetState state;
  if (error) {
    state.status = "failed";
    state.error = std::string(*error);
  } else {
    state.status = "success";
  }
  // Replaces an entry that already exists under this name.
  targets.insert_or_assign(std::string(name), std::move(state));
}

DocResult<TargetOutputs> build_target_outputs_for_testing(Document document, uint64_t file_size,
                                                          const TargetOptions& options,
                                                          uint64_t output_budget,
                                                          const TargetBuildHooks& hooks,
                                                          OutputSpill* spill) {
  // Invalid options are the only error returned from here; failures of single targets are reported
  // inside the outputs.
  DocResult<void> valid = validate_target_options(options);
  if (!valid.ok()) return unexpected(std::move(valid).error());
  Builder builder(std::move(document), file_size, options, output_budget, hooks, spill);
  return builder.run();
}

DocResult<TargetOutputs> build_target_outputs(Document document, uint64_t file_size,
                                              const TargetOptions& options, uint64_t output_budget,
                                              OutputSpill* spill) {
  // Static because Builder keeps a reference to the hooks; it is shared between calls and never
  // changed.
  static const TargetBuildHooks kNoHooks;
  return build_target_outputs_for_testing(std::move(document), file_size, options, output_budget,
                                          kNoHooks, spill);
}

}  // namespace vostrel
