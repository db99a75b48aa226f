/*
 * Turns one input path into a document outcome: skipped, failed with a record, or whatever
 * process_document makes of the bytes. extract_single_document bundles the registry, the OCR
 * engine and an output builder into services and hands them to extract_single_document_with, which
 * opens, measures, reads and hashes the file before processing it. Operating system failures leave
 * as error results instead of outcomes. The size limit is applied to the reported size first and
 * bounds the read as well, because the reported size need not match what is read.
 */
#include "cli/extract_single.h"

#include <cerrno>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "engine/driver.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/process.h"
#include "targets/target_builder.h"
#include "targets/validate.h"
#include "util/blake3.h"
#include "util/checked_math.h"
#include "util/path_names.h"
#include "util/utf8.h"
#include "vfs/archive_names.h"

namespace vostrel::cli {
namespace {

// Reads in pieces of this size, so a file that grows while it is read costs
// at most one piece beyond the limit's buffer.
constexpr size_t kReadPieceBytes = 64 * 1024;

DocumentError system_failure(int code) { return DocumentError::other(platform::system_error_text(code)); }

// Opens without blocking (a FIFO without a writer would otherwise wait for
// ever), then reads blocking again, so a pipe with a writer is read to its end.
DocResult<platform::UniqueFd> open_input(const std::string& path) {
  auto file = platform::open_file(path, {.non_blocking = true});
  if (!file.ok()) return unexpected(system_failure(file.error().code));
  if (auto blocking = platform::set_blocking(file->get()); !blocking.ok()) {
    return unexpected(system_failure(blocking.error().code));
  }
  return std::move(*file);
}

// At most `limit` bytes into a buffer of `capacity`.
DocResult<std::string> read_bounded(int fd, uint64_t capacity, uint64_t limit) {
  std::string bytes;
  try {
    // Room for the final empty read too, so a file of the expected size is
    // never copied into a buffer twice its size.
    bytes.reserve(static_cast<size_t>(std::min<uint64_t>(saturating_add(capacity, kReadPieceBytes), limit)));
    while (bytes.size() < limit) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadPieceBytes, limit - bytes.size()));
      const size_t old = bytes.size();
      // The string grows by the wanted amount and is then cut back to what arrived, so short reads
      // are harmless. Since want never exceeds limit minus the current size, the result cannot
      // pass the limit; a read of 0 bytes marks the end.
      bytes.resize(old + want);
      auto n = platform::read_some(fd, bytes.data() + old, want);
      if (!n.ok()) return unexpected(system_failure(n.error().code));
      bytes.resize(old + *n);
      if (*n == 0) break;
    }
  } catch (const std::bad_alloc&) {
    return unexpected(system_failure(ENOMEM));
  } catch (const std::length_error&) {
    return unexpected(system_failure(ENOMEM));
  }
  return bytes;
}

}  // namespace

DocResult<DocumentOutcome> extract_single_document_with(const OutputServices& services,
                                                        const ExtractOptions& options,
                                                        std::optional<std::string_view> ocr_identity,
                                                        std::string_view input_path, const TargetOptions& targets) {
  // Targets and path encoding are checked before the file is opened, so a bad request has no
  // effect on the input.
  VOSTREL_TRY(validate_target_options(targets));
  if (!utf8::is_valid(input_path)) return unexpected(DocumentError::other("invalid_path_encoding"));

  const std::string path(input_path);
  VOSTREL_ASSIGN_OR_RETURN(platform::UniqueFd file, open_input(path));
  auto st = platform::stat_fd(file.get());
  if (!st.ok()) return unexpected(system_failure(st.error().code));
  const uint64_t size = st->st_size < 0 ? 0 : static_cast<uint64_t>(st->st_size);
  const uint64_t max_input = options.limits.max_input_bytes;

  // An oversized file is judged by name and size alone, without reading it, which is why the
  // failure manifest gets no hash. Binary media and archives other than zip become skips; the
  // rest, zip included, become a recorded size failure.
  if (size > max_input) {
    (void)file.close();
    if (is_binary_media_path(input_path)) return DocumentOutcome(DocumentSkipped{SkipReason::kBinary});
    const std::string extension = lowercase_extension(input_path);
    if (extension != "zip" && is_archive_extension(extension))
      return DocumentOutcome(DocumentSkipped{SkipReason::kUnsupportedFormat});
    TargetOutputs failed = failure_manifest(input_path, extension, size, std::nullopt, options, ocr_identity,
                                            targets, "size_limit_exceeded");
    return DocumentOutcome(DocumentFailed{to_target_record(std::move(failed)),
                                          DocumentError(DocumentError::Kind::kSizeLimitExceeded)});
  }

  // One byte above the maximum is allowed in, so input longer than reported can be told from input
  // of exactly the maximum: with a maximum of 10, up to 11 bytes are read. At the largest uint64
  // value the addition would wrap to 0 and nothing would be read, hence the exception.
  const uint64_t limit = max_input == std::numeric_limits<uint64_t>::max() ? max_input : max_input + 1;
  VOSTREL_ASSIGN_OR_RETURN(std::string bytes, read_bounded(file.get(), std::min(size, limit), limit));
  (void)file.close();

  const std::string source_hash = blake3_hex(bytes);
  // Emptiness is decided after reading, since a pipe can report size 0 and still deliver data.
  if (bytes.empty()) return DocumentOutcome(DocumentSkipped{SkipReason::kEmpty});
  const AssemblyContext ctx{source_hash, services, options, ocr_identity, targets};
  const log::Span span(log::kDocumentSpan, {{"path", escape_control_chars(input_path)}});
  return process_document(ctx, input_path, bytes);
}

DocResult<DocumentOutcome> extract_single_document(const ExtractContext& ctx, std::string_view input_path,
                                                   const TargetOptions& targets) {
  const engine::EngineOutputServices services(
      ctx.registry, ctx.ocr_engine,
      [spill = ctx.spill](Document doc, uint64_t file_size, const TargetOptions& options, uint64_t budget) {
        // Free memory is given back just before the outputs are built, the point where the
        // finished document is turned into further data.
        platform::return_free_memory();
        return build_target_outputs(std::move(doc), file_size, options, budget, spill);
      });
  std::optional<std::string> identity;
  // The identity stays unset without an engine. The string lives in this frame because the callee
  // receives only a view of it.
  if (ctx.ocr_engine) identity = ctx.ocr_engine->identity();
  return extract_single_document_with(services, ctx.options, identity, input_path, targets);
}

}  // namespace vostrel::cli
