// The `extract` command: one document file in, one new output out.
#include "cli/extract_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "cli/commands.h"
#include "cli/extract_single.h"
#include "cli/settings_merge.h"
#include "extractor/registry.h"
#include "ocr/prepare.h"
#include "output/db/db_sink.h"
#include "output/document_folder.h"
#include "output/file_system.h"
#include "output/jsonl_sink.h"
#include "output/shard_names.h"
#include "platform/files.h"
#include "util/ascii.h"
#include "util/utf8.h"
#include "vfs/archive_names.h"

namespace vostrel::cli {
namespace {

// The line break is joined on first, so text and newline go out in one fwrite; the length is
// passed explicitly, so a NUL byte inside the text does not cut the line short.
void write_stderr_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// skip_message's own extension rule: the text after the last "." of the last
// component, none for "..", a name without "." or with its only "." first.
std::string skip_extension(std::string_view path) {
  // Worked cases: "a/b.tar.GZ" gives "gz", since only the last dot counts; "a/.zip" gives nothing
  // because its dot is at position 0; "a.zip/" gives nothing because the name after the last slash
  // is empty. An extension that is not valid UTF-8 also counts as none, which keeps the lookup in
  // skip_message to well-formed text.
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  if (!utf8::is_valid(ext)) return {};
  ascii_lower_in_place(ext);
  return ext;
}

Error document_error(const DocumentError& e) { return Error(e.to_string()); }

output::PurposeFlags purpose_flags(const TargetOptions& targets) {
  output::PurposeFlags flags{};
  // Flag i belongs to kAllTargets[i], so the order of that array decides which purpose each
  // position stands for.
  for (size_t i = 0; i < kAllTargets.size(); ++i) flags[i] = targets.is_selected(kAllTargets[i]);
  return flags;
}

// Step 1: nothing at the destination may stand in the way.
Result<void> check_destination(const OutputTarget& target, const OutputArgs& output) {
  // A database target has to return here, because the std::get below throws
  // std::bad_variant_access for anything but a DirectoryTarget.
  if (std::holds_alternative<DatabaseTarget>(target)) return check_database_options(output);
  const DirectoryTarget& dir = std::get<DirectoryTarget>(target);
  auto st = platform::stat_entry(dir.path);
  // The two layouts differ: shards may go into a directory that already exists as long as
  // check_no_existing_shards accepts it, while a document folder refuses any existing entry, even
  // an empty directory. A failed stat lets the check pass in both cases.
  if (dir.layout == OutputLayout::kJsonl) {
    if (st.ok() && S_ISDIR(st->st_mode)) return output::check_no_existing_shards(dir.path);
    return {};
  }
  if (st.ok()) return make_error("output " + dir.path + ": already exists; extract writes a new directory");
  return {};
}

}  // namespace

std::string skip_message(std::string_view input_path, SkipReason reason) {
  const bool unsupported = reason == SkipReason::kUnsupportedFormat;
  const std::string code = DocumentError(unsupported ? DocumentError::Kind::kUnsupportedFormat
                                                     : DocumentError::Kind::kEmptyOrBinary)
                               .to_string();
  // The hint needs both conditions: an archive extension skipped for another reason, such as being
  // empty, falls through to the plain label below.
  if (unsupported && is_archive_extension(skip_extension(input_path))) {
    return code + " (extract does not unpack archives; `vostrel batch --input \"" + std::string(input_path) +
           "\" --output <DIR>` unpacks ZIP and TAR including .tar.gz/.tar.bz2, not single-file .gz/.bz2)";
  }
  return code + " (skipped: " + std::string(skip_reason_label(reason)) + "; not a document, nothing was written)";
}

std::vector<std::string> collect_error_lines(const TargetRecord& record, const DocumentError* error) {
  const Manifest& m = record.manifest;
  // A failed document yields this single line, and errors stored on its individual targets are not
  // listed.
  if (error) return {"input " + m.source_path + ": " + error->to_string()};
  std::vector<std::string> lines;
  for (const auto& [name, state] : m.targets) {
    if (state.error) lines.push_back("target " + name + ": " + *state.error);
  }
  // Reached with no lines only when no target carried an error, so the partial line never
  // accompanies target lines. The set removes repeats and sorts: diagnostics with codes "b", "a",
  // "b" print as "a, b". Without diagnostics the parentheses stay empty.
  if (lines.empty() && m.status == "partial") {
    std::set<std::string> codes;
    for (const Diagnostic& d : m.diagnostics) codes.insert(d.code);
    std::string joined;
    for (const std::string& c : codes) {
      if (!joined.empty()) joined += ", ";
      joined += c;
    }
    lines.push_back("input " + m.source_path + ": partial extraction (" + joined + ")");
  }
  return lines;
}

Result<bool> write_extract_result(const OutputTarget& target, TargetRecord record, const TargetOptions& targets,
                                  const ExtractArgs& args, output::StagedDocumentFolder* stage) {
  if (const auto* db = std::get_if<DatabaseTarget>(&target)) {
    const OutputArgs& out = args.common.output;
    // One document a batch, and replace really replaces: extract never resumes.
    VOSTREL_ASSIGN_OR_RETURN(std::unique_ptr<output::DbSink> sink,
                             output::open_db_sink(db->url, out.db_table.value_or(""), out.db_mode, 1, out.db_mode));
    // The record is moved away here, so nothing after this may read it. A failed write or flush
    // returns before the report is fetched, so the counts are printed only when both went through.
    if (auto w = sink->write_record(std::move(record), std::nullopt); !w.ok())
      return unexpected(document_error(w.error()));
    if (auto f = sink->flush(); !f.ok()) return unexpected(document_error(f.error()));
    const std::optional<DestinationReport> report = sink->destination_report();
    // A sink without a report counts as stored, because there is no skip count to say otherwise.
    if (!report) return true;
    write_stderr_line("  Destination: " + report->label + " \xC2\xB7 inserted=" + std::to_string(report->inserted) +
                      " updated=" + std::to_string(report->updated) + " kept=" + std::to_string(report->kept) +
                      " oversize-skip=" + std::to_string(report->oversize_skipped));
    // Only an oversize skip means the record was not stored; a record counted as kept still gives
    // true. With oversize-skip=1 the result is false, and extract_command then returns 3 even for
    // a successful document.
    return report->oversize_skipped == 0;
  }
  const DirectoryTarget& dir = std::get<DirectoryTarget>(target);
  if (dir.layout == OutputLayout::kDocument) {
    // With a stage, finish completes the folder that took outputs during extraction; without one
    // the whole folder is written in one go. The record is not moved on this path, so the view
    // taken from it has a live source during the call.
    auto written = stage ? stage->finish(output::folder_view_of(record))
                         : output::write_document_folder(dir.path, output::folder_view_of(record));
    if (!written.ok()) return unexpected(document_error(written.error()).context("output " + dir.path));
    return true;
  }
  if (auto made = output::create_directories(output::real_file_system(), dir.path); !made.ok())
    return unexpected(made.error().to_error().context("output directory " + dir.path));
  // check_destination looked for shards before the extraction started; looking again catches any
  // that appeared in the directory while the document was being processed.
  VOSTREL_TRY(output::check_no_existing_shards(dir.path));
  auto sink = output::open_shard_writer(dir.path, 1, purpose_flags(targets), nullptr);
  if (!sink.ok()) return unexpected(document_error(sink.error()));
  // The writer needs both steps in this order: the record is handed over first, then
  // publish_shards is called, and true is returned only once publishing has succeeded.
  if (auto w = (*sink)->write_record(std::move(record), std::nullopt); !w.ok())
    return unexpected(document_error(w.error()));
  if (auto p = (*sink)->publish_shards(); !p.ok()) return unexpected(document_error(p.error()));
  return true;
}

// Returns 0 when the manifest says "success" and the record was stored, 1 for a directory or a
// skipped document, and 3 when the writing step completed but the document was failed or partial,
// or the record was not stored. Everything else comes back as an error Result.
Result<int> extract_command(const ExtractArgs& args, const TargetOptions& targets, const FileConfig& config) {
  const OutputTarget target = resolve_output_target(args.common.output, OutputLayout::kDocument);
  // The destination is checked before the input is touched or OCR is prepared, so an occupied
  // output path is reported without the cost of an extraction.
  VOSTREL_TRY(check_destination(target, args.common.output));

  auto input = platform::stat_entry(args.input);
  if (!input.ok()) return unexpected(input.error().to_error().context("input " + args.input));
  if (S_ISDIR(input->st_mode)) {
    write_stderr_line("Error: input " + args.input +
                      ": is a directory (extract reads one document; `vostrel batch --input \"" + args.input +
                      "\" --output <DIR>` walks directories and archives)");
    return 1;
  }

  ExtractOptions options = extract_options_from(args.common);
  VOSTREL_TRY(resolve_ocr_options(args.common.ocr, config, options));
  const engine::ExtractorRegistry registry = extractor::build_extractor_registry();
  // The shared pointer must stay in scope until the extraction ends, since the context below
  // carries only the raw pointer. That pointer may be null, and extract_single_document tests for
  // it.
  VOSTREL_ASSIGN_OR_RETURN(const std::shared_ptr<engine::OcrEngine> ocr_runtime,
                           ocr::prepare_ocr_engine(options, print_warning_line));
  engine::OcrEngine* ocr_engine = ocr_runtime.get();

  // A folder takes each output as it is built, so a long document's outputs
  // are not all held until the end.
  std::optional<output::StagedDocumentFolder> stage;
  // The stage stays empty for database and JSONL targets. It is declared ahead of the context
  // because the context stores its address, and the same object is later passed to
  // write_extract_result to be finished.
  if (const auto* dir = std::get_if<DirectoryTarget>(&target); dir && dir->layout == OutputLayout::kDocument)
    stage.emplace(dir->path);
  const ExtractContext ctx{registry, options, ocr_engine, stage ? &*stage : nullptr};
  auto outcome = extract_single_document(ctx, args.input, targets);
  if (!outcome.ok()) return unexpected(document_error(outcome.error()).context("input " + args.input));

  // A skipped document returns before write_extract_result, so no record of it reaches the
  // destination.
  if (const auto* skipped = std::get_if<DocumentSkipped>(&*outcome)) {
    write_stderr_line("Error: input " + args.input + ": " + skip_message(args.input, skipped->reason));
    return 1;
  }
  TargetRecord record;
  std::vector<std::string> lines;
  if (auto* done = std::get_if<DocumentDone>(&*outcome)) {
    record = std::move(done->record);
    lines = collect_error_lines(record, nullptr);
  } else {
    // A failed document still carries a record, which is written like any other so that the
    // destination shows the failure.
    auto& failed = std::get<DocumentFailed>(*outcome);
    record = std::move(failed.record);
    lines = collect_error_lines(record, &failed.error);
  }
  // Status and error lines are both taken before the record is moved into the write call. If that
  // call fails, its error is returned and the collected lines are not printed.
  const bool success = record.manifest.status == "success";
  VOSTREL_ASSIGN_OR_RETURN(const bool stored, write_extract_result(target, std::move(record), targets, args,
                                                                       stage ? &*stage : nullptr));
  for (const std::string& line : lines) write_stderr_line("Error: " + line);
  return success && stored ? 0 : 3;
}

}  // namespace vostrel::cli
