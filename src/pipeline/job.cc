/*
 * Takes one input from its bytes to a record sent to the results channel. process_job reserves
 * output budget, skips inputs the state store knows as done, gets the record from the cache or
 * builds it, checks its size, counts and logs it, and sends it. The reservation links these steps:
 * it starts as an estimate, can grow with the engine's memory during the build, shrinks to the
 * finished record and travels with it to the receiver. The helpers make the cache key, adapt
 * cached records to another path, measure outputs and format the panel line.
 */
#include "pipeline/job.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "document/document.h"
#include "pdf_engine/memory_meter.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/process.h"
#include "run_interfaces/state_store.h"
#include "util/ascii.h"
#include "util/blake3.h"
#include "util/checked_math.h"
#include "util/gcc_diagnostics.h"
#include "util/json_writer.h"
#include "util/path_names.h"
#include "util/utf8.h"

namespace vostrel {
namespace {

constexpr std::string_view kLogTarget = "vostrel::pipeline";
// The explicit length keeps the final NUL in the tag: 14 characters and the NUL make 15. Built
// from the bare literal, the view would end before it, and the keys would differ.
constexpr std::string_view kJobKeyTag{"vostrel-job-v2\0", 15};
// A record's reservation covers its JSON, its assets and a little more for
// the reservation's own bookkeeping.
constexpr uint64_t kRecordSlackBytes = 16;
// A document of this many bytes in or out hands its memory back when done.
constexpr uint64_t kReturnMemoryAfterBytes = 256 << 10;
// Room kept beside a re-identified record's outputs: a sixteenth of a small
// limit, else 64 KiB.
constexpr uint64_t kSmallOutputLimit = 1 << 20;
constexpr uint64_t kLargeHeadroom = 65536;
// The panel's name and location are cut to these many characters.
constexpr size_t kPanelNameChars = 70;
constexpr size_t kPanelLocationChars = 30;
// These minimums win over the terminal width, so on a very narrow terminal the line may run past
// the edge.
constexpr size_t kPanelMinNameChars = 10;
constexpr size_t kPanelMinLocationChars = 5;

void append_le64(Blake3Hasher& h, uint64_t v) {
  std::array<unsigned char, 8> b;
  // Lowest byte first on every machine, so a length hashes alike everywhere: 258 becomes 02 01 and
  // six zero bytes.
  for (size_t i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  h.update(b.data(), b.size());
}

uint64_t carried_asset_bytes(const TargetRecord& record) {
  uint64_t total = 0;
  if (record.agent) {
    for (const Asset& a : record.agent->assets) total = saturating_add(total, a.bytes.size());
  }
  return total;
}

// The size of the regular file at `path`; 0 for anything else, such as the
// virtual path of an archive member.
uint64_t regular_file_size(const std::string& path) {
  auto st = platform::stat_entry(path);
  if (!st.ok() || !S_ISREG(st->st_mode) || st->st_size < 0) return 0;
  return static_cast<uint64_t>(st->st_size);
}

std::string display_path_of(std::string_view source_path, std::string_view input_root) {
  // The root is cut off as plain text, not by path components: with root "/in/" the path
  // "/in/a.txt" shows as "a.txt". An empty root removes nothing. The result goes to the log and
  // the terminal, hence the escaping.
  if (source_path.substr(0, input_root.size()) == input_root) source_path.remove_prefix(input_root.size());
  return escape_control_chars(source_path);
}

std::string label_or_none(std::string_view label) { return label.empty() ? "(none)" : std::string(label); }

size_t char_count(std::string_view s) { return static_cast<size_t>(utf8::count_scalars(s)); }

// Byte offsets of the first `n` characters' end, from the front.
size_t byte_offset_of_char(std::string_view s, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < s.size(); ++i) {
    const size_t before = pos;
    utf8::decode_at(s, pos);
    // Steps over one byte when decoding did not advance, so that each round moves forward. If the
    // text has fewer than n characters, the result is its full length.
    if (pos == before) ++pos;
  }
  return pos;
}

void send_error(const JobContext& ctx, Sender<JobResult>& results, DocumentError error) {
  // A failed send raises the shared stop flag, which process_job tests on entry, so that later
  // jobs end before doing any work.
  if (!results.send(JobResult(std::move(error)))) ctx.stop->store(true);
}

void count_and_log(const JobContext& ctx, const Manifest& m, uint64_t file_size, const std::string& display_path) {
  // Partial is counted on top of one of the three counters below, not instead of it.
  if (m.status == "partial") ctx.counters.partial.fetch_add(1);
  // Tested before the status, so a failed record with this error counts as no_text and not as an
  // error. process_job chooses the record's outcome in the same order.
  if (m.error && *m.error == "no_text_layer") {
    ctx.counters.no_text.fetch_add(1);
  } else if (m.status == "failed") {
    ctx.counters.errors.fetch_add(1);
  } else {
    ctx.counters.extracted_ok.fetch_add(1);
  }
  // Placed after the counters, which must move even when info logging is off.
  if (!log::enabled(log::Level::kInfo, kLogTarget)) return;
  const std::string_view word = m.status == "failed" ? "ERR" : "OK";
  const std::string* error = m.error ? &*m.error : nullptr;
  if (!error) {
    // Without a document error, the first target that has one supplies the text; later target
    // errors are not logged.
    for (const auto& [name, state] : m.targets) {
      if (state.error) {
        error = &*state.error;
        break;
      }
    }
  }
  std::string line = "[vren] | " + std::string(word) + " | " + label_or_none(m.format) + " | " +
                     std::to_string(file_size) + " | " + display_path;
  // Error texts can carry names from inside archives: no line breaks or
  // terminal escapes may reach the log through them.
  if (error) line += " | error=" + escape_control_chars(*error);
  log::emit(log::Level::kInfo, kLogTarget, line);
}

}  // namespace

// The path is not part of the key, so identical content under two paths shares one entry if
// extension and fingerprint agree; process_job then calls reidentify_record.
CacheKey job_key(std::string_view source_hash, std::string_view extension, std::string_view fingerprint) {
  Blake3Hasher h;
  h.update(kJobKeyTag);
  for (std::string_view part : {source_hash, extension, fingerprint}) {
    // The length before each part keeps the borders apart: "ab" followed by "c" hashes differently
    // from "a" followed by "bc".
    append_le64(h, part.size());
    h.update(part);
  }
  const auto digest = h.finalize();
  CacheKey key;
  std::copy(digest.begin(), digest.end(), key.begin());
  return key;
}

// Gives a record made for another path the identity of this one. The content hash stays, as the
// content is the same, and the new document id comes from the path and that hash. Chunk and search
// ids are rebuilt from the document id and their ordinal, such as "{id}-e0" and "{id}-s0".
void reidentify_record(TargetRecord& record, std::string_view source_path, uint64_t file_size) {
  Manifest& m = record.manifest;
  const std::string id = document_id(source_path, m.source_hash);
  const std::string path(source_path);
  const std::string file_name(last_path_component(source_path));
  m.source_path = path;
  m.document_id = id;
  if (record.text) {
    record.text->source_path = path;
    record.text->document_id = id;
  }
  if (record.agent) {
    record.agent->source_path = path;
    record.agent->document_id = id;
    record.agent->agent.source_path = path;
    record.agent->agent.document_id = id;
  }
  for (EmbeddingChunk& c : record.embedding) {
    c.id = id + "-e" + std::to_string(c.ordinal);
    c.document_id = id;
    c.source_path = path;
  }
  for (SearchDoc& s : record.search) {
    s.id = id + "-s" + std::to_string(s.ordinal);
    s.document_id = id;
    s.source_path = path;
    s.file_name = file_name;
    s.file_size = file_size;
  }
}

// Measures the outputs' JSON without writing it. It follows the manifest's targets, so an output
// that was not asked for adds nothing, while a text or agent output that was asked for but is
// absent counts 4 bytes, the length of "null".
uint64_t purpose_outputs_json_len(const TargetRecord& record) {
  uint64_t total = 0;
  for (const auto& [name, state] : record.manifest.targets) {
    (void)state;
    if (name == "text") {
      if (record.text) {
        text_output_json_len(*record.text, total);
      } else {
        total = saturating_add(total, 4);
      }
    } else if (name == "agent") {
      if (record.agent) {
        agent_output_json_len(*record.agent, total);
      } else {
        total = saturating_add(total, 4);
      }
    } else if (name == "search") {
      // Brackets and commas only: n elements need 2 brackets and n - 1 commas, so 1 + n, which is
      // 4 for three documents. An empty list is "[]", 2 bytes, which that formula would miss.
      total = saturating_add(total, record.search.empty() ? 2 : 1 + record.search.size());
      for (const SearchDoc& s : record.search) search_doc_json_len(s, total);
    } else if (name == "embedding") {
      total = saturating_add(total, record.embedding.empty() ? 2 : 1 + record.embedding.size());
      for (const EmbeddingChunk& c : record.embedding) embedding_chunk_json_len(c, total);
    }
  }
  return total;
}

// Cuts the middle out, counting characters and not bytes so that no UTF-8 sequence is split. With
// max 10, "abcdefghijkl" keeps 7 characters, 4 in front and 3 behind: "abcd...jkl". An odd
// character goes to the front. The dots need a max of at least 3; classify_input_path passes 5 or
// more.
std::string shorten_display_name(std::string_view text, size_t max) {
  const size_t chars = char_count(text);
  if (chars <= max) return std::string(text);
  const size_t keep = max >= 3 ? max - 3 : 0;
  const size_t tail = keep / 2;
  const size_t head = keep - tail;
  const size_t head_end = byte_offset_of_char(text, head);
  const size_t tail_start = byte_offset_of_char(text, chars - tail);
  return std::string(text.substr(0, head_end)) + "..." + std::string(text.substr(tail_start));
}

void classify_input_path(RecentFilesPanel& panel, std::string_view display_path, uint64_t file_size, bool error) {
  if (panel.display_hidden) return;
  static constexpr std::array<std::string_view, 7> kSuffixes = {".zip/", ".tar/",  ".tar.gz/", ".tar.bz2/",
                                                                ".tgz/", ".gz/",   ".bz2/"};
  // Lowering ASCII letters keeps the length, so offsets found in this copy also hold in
  // display_path.
  const std::string lower = ascii_lower(display_path);
  size_t best_slash = std::string::npos;
  std::string_view kind;
  for (std::string_view suffix : kSuffixes) {
    const size_t at = lower.find(suffix);
    if (at == std::string::npos) continue;
    const size_t slash = at + suffix.size() - 1;
    // The earliest slash wins, which splits at the outermost archive: "x.zip/y.tar/z" gives
    // location "x.zip" and name "y.tar/z". On a tie the earlier table entry stays. In "a.tar.gz/b"
    // both ".tar.gz/" and ".gz/" end at offset 8, so ".tar.gz/" must come before ".gz/" in the
    // table for the kind to be "tar.gz".
    if (slash < best_slash) {
      best_slash = slash;
      kind = suffix.substr(1, suffix.size() - 2);
    }
  }
  std::string location;
  std::string name;
  if (best_slash != std::string::npos) {
    location = std::string(display_path.substr(0, best_slash));
    name = std::string(display_path.substr(best_slash + 1));
  } else if (const size_t slash = display_path.rfind('/'); slash != std::string_view::npos) {
    location = std::string(display_path.substr(0, slash));
    name = std::string(display_path.substr(slash + 1));
  } else {
    name = std::string(display_path);
  }
  VOSTREL_GCC12_FALSE_WARNING_BEGIN("-Wrestrict")
  const std::string info =
      "(" + ascii_upper(lowercase_extension(display_path)) + ", " + format_bytes(file_size) + ")";
  VOSTREL_GCC12_FALSE_WARNING_END

  name = shorten_display_name(name, kPanelNameChars);
  if (!location.empty()) location = shorten_display_name(location, kPanelLocationChars);

  // Columns that cannot shrink: 4 spaces, the mark, 1 space and the 2 before the info make 8. A
  // kind adds two brackets and a space, hence 11 plus its length, and a location adds 3 for its
  // separator. Colour codes take no columns and are left out. A change to the line's layout below
  // must be matched here.
  const int64_t fixed = (kind.empty() ? 8 : 11 + static_cast<int64_t>(kind.size())) + (location.empty() ? 0 : 3) +
                        static_cast<int64_t>(char_count(info));
  const int64_t width = panel.terminal_width;
  const int64_t name_chars = static_cast<int64_t>(char_count(name));
  const int64_t location_chars = static_cast<int64_t>(char_count(location));
  if (width < fixed + name_chars + location_chars) {
    // Signed arithmetic lets a width below fixed become 0 instead of wrapping. With width 80 and
    // fixed 30 the room is 50: the name gets 33 and the location 17. A part that already fits its
    // share is left alone.
    const int64_t room = std::max<int64_t>(width - fixed, 0);
    const int64_t name_room = std::max<int64_t>(room * 2 / 3, kPanelMinNameChars);
    const int64_t location_room = std::max<int64_t>(room - name_room, 0);
    if (name_chars > name_room) name = shorten_display_name(name, static_cast<size_t>(name_room));
    const int64_t location_limit = std::max<int64_t>(location_room, kPanelMinLocationChars);
    if (location_chars > location_limit) location = shorten_display_name(location, static_cast<size_t>(location_limit));
  }

  const std::string mark = error ? "\x1b[31mx\x1b[0m" : "\x1b[32m+\x1b[0m";
  const std::string grey_info = "\x1b[90m" + info + "\x1b[0m";
  const std::string kind_tag = kind.empty() ? std::string() : "\x1b[36m[" + std::string(kind) + "]\x1b[0m ";
  std::string line;
  if (!location.empty()) {
    line = "    " + mark + " " + kind_tag + "\x1b[90m" + location + "\x1b[0m \u203a " + name + "  " + grey_info;
  } else {
    line = "    " + mark + " " + kind_tag + name + "  " + grey_info;
  }

  // Taken only once the line is finished, so workers format side by side and hold the lock just
  // for the list and the display.
  std::lock_guard lock(panel.mutex);
  panel.recent_lines.push_front(std::move(line));
  while (panel.recent_lines.size() > RecentFilesPanel::kKeptLines) panel.recent_lines.pop_back();
  if (panel.display) {
    // Every slot is set again, because a new line in front moves the others down; slots without a
    // line are cleared.
    for (size_t i = 0; i < RecentFilesPanel::kKeptLines; ++i) {
      panel.display->set_message(i, i < panel.recent_lines.size() ? panel.recent_lines[i] : std::string());
    }
  }
}

namespace {
// The reservation a document's engine meter grows, until the document is built.
struct EngineCharge {
  std::mutex mutex;
  // Points into process_job's local reservation while the document is built, and is null
  // afterwards; read and write it only under the mutex.
  ByteReservation* reservation = nullptr;
};
}  // namespace

// An unknown resident size counts as too much. With a budget of 1000 bytes, 500 resident returns
// false and 501 true.
bool should_return_free_memory(std::optional<uint64_t> resident_bytes, uint64_t memory_budget) {
  return !resident_bytes || *resident_bytes > memory_budget / 2;
}

// Estimates the working memory from the input size, capped at the ceiling but never below
// max_output, so that a record within the limit needs no later growth. With max_output 64 and
// ceiling 200, an estimate of 500 charges 200 and one of 10 charges 64.
uint64_t admission_charge(uint64_t input_bytes, uint64_t max_output, uint64_t ceiling) {
  const uint64_t working = std::min(saturating_mul(input_bytes, kWorkingBytesPerInputByte), ceiling);
  return std::max(max_output, working);
}

// A job ends in a sent result, in a counted skip without a result, or in neither when the run is
// stopping or no reservation is given. Early returns need no cleanup, as the local reservation
// gives its bytes back when it is destroyed.
void process_job(const JobContext& ctx, Job job, Sender<JobResult>& results) {
  if (ctx.stop->load()) return;
  const uint64_t max_output = ctx.config.max_output_bytes;
  InputEntry& entry = job.entry;
  const uint64_t capacity = ctx.output_budget->capacity();
  // One document may use the whole budget except the flush reserve. The test keeps the unsigned
  // difference from wrapping when the reserve is the larger.
  const uint64_t ceiling = capacity > ctx.flush_reserve ? capacity - ctx.flush_reserve : 0;
  // An outcome entry carries an error instead of content, so it needs room for its failure record
  // only.
  const uint64_t charge = entry.kind == InputEntry::Kind::kOutcome
                              ? max_output
                              : admission_charge(entry.bytes.size(), max_output, ceiling);
  std::optional<ByteReservation> reservation = reserve_bytes(*ctx.output_budget, charge, 0);
  if (!reservation) return;

  const std::string extension = lowercase_extension(entry.source_path);
  std::optional<TargetRecord> record;
  // Set only when a state store is in use and the content was hashed; otherwise the sink receives
  // no hash for the record.
  std::optional<std::string> state_source_hash;
  std::optional<std::string> source_hash;
  uint64_t record_file_size = 0;
  // Stays 0 for an outcome entry in the log and the panel, although its record carries the size
  // found on disk.
  uint64_t logged_size = 0;
  const std::string display_path = display_path_of(entry.source_path, ctx.input_root);

  if (entry.kind == InputEntry::Kind::kOutcome) {
    record_file_size = regular_file_size(entry.source_path);
    record = failed_target_record(entry.source_path, extension, record_file_size, std::nullopt, ctx.extract_options,
                                  ctx.ocr_identity, ctx.config.targets, entry.error.to_string());
  } else {
    record_file_size = entry.file_size;
    logged_size = entry.file_size;
    source_hash = blake3_hex(entry.bytes);
    if (ctx.config.state) {
      // Asked before any extraction, so a finished document costs only its hash. A store error is
      // sent as this job's result and is not read as "not done".
      Result<bool> done = ctx.config.state->is_done(entry.source_path, *source_hash);
      if (!done.ok()) return send_error(ctx, results, DocumentError::other(done.error()));
      if (*done) {
        ctx.counters.resumed_skips.fetch_add(1);
        ctx.progress.advance();
        return;
      }
      state_source_hash = *source_hash;
    }
    const std::optional<std::string_view> ocr =
        ctx.ocr_identity ? std::optional<std::string_view>(*ctx.ocr_identity) : std::nullopt;
    const AssemblyContext assembly{*source_hash, ctx.services, ctx.extract_options, ocr, ctx.config.targets};
    // What the engine holds for the document is charged to its reservation
    // as it grows, so further documents wait for it, up to the most one
    // document may reserve; a page that would pass that is not read.
    auto charged = std::make_shared<EngineCharge>();
    charged->reservation = &*reservation;
    // The callback shares ownership of the holder, so a meter that lives longer than this call
    // still finds valid memory, with a null pointer in it once stop_charging has run.
    auto meter = std::make_shared<pdf::MemoryMeter>(ceiling, [charged, ceiling](uint64_t peak) {
      std::lock_guard lock(charged->mutex);
      if (charged->reservation) charged->reservation->grow_held(std::min(ceiling, peak));
    });
    auto compute = [&] {
      // Opened inside the lambda so that it covers the build alone, and afresh for each build; a
      // cache hit opens none.
      const pdf::MemoryMeterScope scope(meter);
      return build_document_outputs(assembly, entry.source_path, entry.bytes);
    };
    const auto stop_charging = [&] {
      // The lock waits for a callback that is just growing the reservation. After this no callback
      // touches it, which must hold before it is shrunk and moved away below.
      std::lock_guard lock(charged->mutex);
      charged->reservation = nullptr;
    };
    // Warnings raised while the document is read (or cached) say which document it is.
    const log::Span span(log::kDocumentSpan, {{"path", display_path}});
    if (ctx.cache) {
      record = ctx.cache->get_or_compute(job_key(*source_hash, extension, ctx.fingerprint), compute);
      if (record && record->manifest.source_path != entry.source_path) {
        reidentify_record(*record, entry.source_path, entry.file_size);
        // The two rules meet at 1 MiB, a sixteenth of which is 65536. A limit of 512 KiB keeps 32
        // KiB.
        const uint64_t headroom = max_output < kSmallOutputLimit ? max_output / 16 : kLargeHeadroom;
        const uint64_t taken = saturating_add(carried_asset_bytes(*record), headroom);
        const uint64_t room = max_output > taken ? max_output - taken : 0;
        // The path is repeated in the outputs, so a record that fitted under a short path may not
        // fit under a longer one. It is then built anew for its own path, past the cache, and the
        // usual size rules decide.
        if (room < purpose_outputs_json_len(*record)) record = compute();
      }
    } else {
      record = compute();
    }
    stop_charging();
    // Swapping with an empty string frees the buffer, which clear() need not do. It must follow
    // the last possible compute() and come before the input reservation is released, or the budget
    // would count bytes as free that are still held.
    std::string().swap(entry.bytes);
  }
  job.input_reservation.reset();  // the input budget gets the bytes back now

  if (!record) {
    ctx.counters.skipped_empty.fetch_add(1);
    VOSTREL_LOG(log::Level::kInfo, kLogTarget,
                "[vren] | SKIP | " + label_or_none(extension) + " | " + std::to_string(logged_size) + " | " +
                    display_path + " | reason=empty");
    classify_input_path(ctx.panel, display_path, logged_size, false);
    ctx.progress.advance();
    return;
  }

  uint64_t size = record_held_bytes(*record);
  if (size > max_output) {
    // The replacement keeps the error the record already had, if any. Its size is taken again, as
    // the steps below depend on it.
    std::string error = record->manifest.error.value_or("size_limit_exceeded");
    const std::optional<std::string_view> hash =
        source_hash ? std::optional<std::string_view>(*source_hash) : std::nullopt;
    record = failed_target_record(entry.source_path, extension, record_file_size, hash, ctx.extract_options,
                                  ctx.ocr_identity, ctx.config.targets, std::move(error));
    size = record_held_bytes(*record);
  }
  const uint64_t needed = saturating_add(size, kRecordSlackBytes);
  // Up to max_output the first reservation suffices. Beyond it, the excess must fit the flush
  // reserve before growth is tried: with max_output 1000 and size 990, needed is 1006, so a
  // reserve of at least 6 and a successful grow are required.
  if (needed > max_output && (needed - max_output > ctx.flush_reserve || !reservation->grow(needed))) {
    // While the run is stopping, a reservation that could not grow is not reported as the
    // document's error.
    if (!ctx.stop->load()) {
      log::emit(log::Level::kError, kLogTarget,
                "[vren] | ERR | result record of " + std::to_string(needed) +
                    " bytes exceeds --max-output-bytes plus flush headroom | " + display_path);
      send_error(ctx, results, DocumentError(DocumentError::Kind::kSizeLimitExceeded));
    }
    return;
  }

  count_and_log(ctx, record->manifest, logged_size, display_path);
  classify_input_path(ctx.panel, display_path, logged_size, record->manifest.status == "failed");

  JobRecord out;
  // Refers into the record, so the label, the outcome and the counts must be read before the
  // record is moved below.
  const Manifest& m = record->manifest;
  out.label = label_or_none(m.format);
  if (m.error && *m.error == "no_text_layer") {
    out.outcome = RecordOutcome::kNoTextLayer;
  } else if (m.status == "failed") {
    out.outcome = RecordOutcome::kFailed;
  }
  out.embedding_chunks = record->embedding.size();
  out.search_docs = record->search.size();
  // The record's pieces are freed here, on the thread that allocated them,
  // and while the whole per-document reservation is still held, as the
  // record and its prepared form exist side by side until then.
  if (ctx.sink) {
    out.record = ctx.sink->prepare_record(std::move(*record), std::move(state_source_hash),
                                          std::move(job.archive_boundaries));
  } else {
    out.record = std::make_unique<output::WholeRecord>(std::move(*record), std::move(state_source_hash),
                                                       std::move(job.archive_boundaries));
  }
  record.reset();
  // The document's working memory is gone, but the worker's allocator pool
  // keeps its pages: with eight workers that held hundreds of MiB beyond the
  // budget. Handing them back costs more than a small document's own work,
  // so only documents large enough to have grown the pool do it.
  if (std::max(record_file_size, size) >= kReturnMemoryAfterBytes &&
      should_return_free_memory(platform::resident_bytes(), ctx.config.memory_budget_bytes)) {
    platform::return_free_memory();
  }
  // Returns what the estimate took too much: a record of 10000 bytes keeps 10016 reserved. It
  // comes after the record was converted, since both forms were held until then.
  if (needed < reservation->amount()) reservation->shrink(needed);
  // Read before the move on the next line, after which the local reservation no longer owns the
  // bytes. The receiver then decides how long they stay reserved.
  out.reserved_bytes = reservation->amount();
  out.reservation = std::move(*reservation);
  if (!results.send(JobResult(std::move(out)))) ctx.stop->store(true);
  ctx.progress.advance();
}

}  // namespace vostrel
