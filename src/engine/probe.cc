/*
 * Decides whether a document may go on to extraction by running up to three checks over the same
 * bytes: compound file, PDF, then ZIP. Each check yields an optional error in which none means "go
 * on", and the first error found ends the probe. The checks do not exclude one another, so a
 * compound file that passes is still looked at for a PDF marker and a ZIP directory. Containers
 * that cannot be opened or recognised count as a pass. The compound and ZIP paths measure against
 * limits from the options, while the PDF path hands its limits to the registry's preflight.
 */
#include "engine/probe.h"

#include <string>
#include <vector>

#include "container/ole2/compound_file.h"
#include "engine/bytes.h"
#include "engine/guard.h"
#include "engine/hwp5_probe.h"
#include "engine/inflate.h"
#include "engine/word_pieces.h"
#include "engine/zip_directory.h"
#include "engine/zip_probe.h"
#include "util/ascii.h"
#include "util/bytes.h"
#include "util/checked_math.h"

namespace vostrel::engine {
namespace {

constexpr std::string_view kHwpSignature = "HWP Document File";
// Must stay above kHwpPropertyByte, since the size test against it is what makes reading that byte
// in hwp5_checks valid.
constexpr size_t kHwpFileHeaderMin = 40;
constexpr size_t kHwpPropertyByte = 36;
constexpr uint8_t kHwpCompressed = 0x01;
constexpr uint8_t kHwpDistribution = 0x04;
constexpr std::string_view kBodyPrefix = "/bodytext/";
// A Word character may take up to this many bytes once expanded.
constexpr uint64_t kWordBytesPerChar = 4;

// The probe's verdict so far: none means "go on".
using Stage = std::optional<DocumentError>;

Stage from(DocResult<void> r) {
  if (r.ok()) return std::nullopt;
  return std::move(r).error();
}

// Two layers of optional meet here: an empty outer one means the guarded call did not finish and
// becomes an error, while an empty inner one is an ordinary pass. Merging them would let a crashed
// stage count as a pass.
template <class F>
Stage run_guarded(F&& stage) {
  std::optional<Stage> out = guarded_call(stage);
  if (!out) return DocumentError::native_parser_error("parser panic");
  return std::move(*out);
}

// A record header of tag 28 (distribution document data) and 256 data bytes.
constexpr uint32_t kHwp5DistributionTag = 28;
// The low ten bits of the little-endian header hold the tag and the top twelve the size, so
// 0x1000001C matches: 0x1C is 28 and 0x100 is 256. The bits between are ignored. With its 4-byte
// header such a record fills the 260 bytes of kHwp5DistributionRecordBytes.
bool is_distribution_record(std::string_view r) {
  const auto word = le32(r, 0);
  return word && (*word & 0x3FF) == kHwp5DistributionTag && (*word >> 20) == 256;
}

bool is_stream(const ole2::CompoundFile& cf, std::string_view path) {
  const ole2::DirectoryEntry* e = cf.find(path);
  return e != nullptr && e->type == ole2::EntryType::kStream;
}

Stage hwp5_checks(const ole2::CompoundFile& cf, uint64_t budget) {
  auto header = cf.read_stream("/FileHeader");
  if (!header.ok() || header->size() < kHwpFileHeaderMin || !header->starts_with(kHwpSignature))
    return std::nullopt;
  const auto properties = static_cast<uint8_t>((*header)[kHwpPropertyByte]);
  const bool compressed = (properties & kHwpCompressed) != 0;
  const bool distribution = (properties & kHwpDistribution) != 0;

  std::optional<std::string> record;
  if (compressed && distribution) {
    if (auto docinfo = cf.read_stream("/DocInfo"); docinfo.ok()) {
      RawInflateReader inflater(*docinfo);
      std::string got;
      // A read may give fewer bytes than asked for, so each turn requests just the remainder:
      // after 100 bytes, the next asks for 160. If the data ends or fails early, `record` stays
      // empty and the loop over the streams skips decryption.
      while (got.size() < kHwp5DistributionRecordBytes) {
        char buf[kHwp5DistributionRecordBytes];
        auto n = inflater.read({buf, kHwp5DistributionRecordBytes - got.size()});
        if (!n.ok() || *n == 0) break;
        got.append(buf, *n);
      }
      if (got.size() == kHwp5DistributionRecordBytes) record = std::move(got);
    }
  }

  // Declared outside the loop because the budget covers the document as a whole, not each stream.
  uint64_t tally = 0;
  std::vector<std::string> paths;
  paths.reserve(cf.entries().size());
  for (const ole2::DirectoryEntry& e : cf.entries()) paths.push_back(e.path);
  for (const std::string& path : paths) {
    std::string lower(path);
    for (char& c : lower) c = ascii_lower(c);
    const bool body = lower.starts_with(kBodyPrefix);
    // Without compression only the body streams are walked for records; with it, every readable
    // stream is inflated, whatever its name.
    if (!compressed && !body) continue;
    auto stored = cf.read_stream(path);
    if (!stored.ok()) continue;
    if (!compressed) {
      if (Stage s = from(walk_hwp5_records(*stored, tally, budget))) return s;
      continue;
    }
    if (record && stored->size() >= kHwp5DistributionRecordBytes) {
      // Each encrypted stream begins with its own distribution record; the
      // first record of DocInfo is another record, whose key decrypts
      // nothing, so the stream's own one is used when it is there.
      const std::string_view own = std::string_view(*stored).substr(0, kHwp5DistributionRecordBytes);
      const std::string_view key_record = is_distribution_record(own) ? own : std::string_view(*record);
      auto plain = hwp5_decrypt_distribution(
          key_record, std::string_view(*stored).substr(kHwp5DistributionRecordBytes));
      if (plain.ok()) {
        RawInflateReader inflater(*plain);
        if (Stage s = from(read_bounded(inflater, tally, budget))) return s;
      }
    }
    // Reached after a decrypted pass too, so the stored bytes are also tried as they stand.
    RawInflateReader inflater(*stored);
    if (body) {
      // Body text is kept, not just measured, because its records can be walked only once
      // inflated.
      std::string section;
      if (Stage s = from(read_bounded_into(inflater, tally, budget, section))) return s;
      if (Stage s = from(walk_hwp5_records(section, tally, budget))) return s;
    } else {
      if (Stage s = from(read_bounded(inflater, tally, budget))) return s;
    }
  }
  return std::nullopt;
}

// With a budget of 1000, 250 characters pass (250 * 4 = 1000) and 251 are refused. A piece from 12
// to 10 counts as 4294967294. The saturating sums stay at the maximum on overflow, where wrapping
// could bring the total back under the budget.
Stage word_check(const ole2::CompoundFile& cf, uint64_t budget) {
  auto pieces = read_word_piece_table(cf);
  if (!pieces.ok()) return std::nullopt;
  uint64_t chars = 0;
  for (const WordPiece& p : *pieces) {
    // 32-bit on purpose: a piece that ends before it starts wraps to a huge
    // count and refuses the document.
    chars = saturating_add(chars, static_cast<uint32_t>(p.end - p.start));
  }
  if (saturating_mul(chars, kWordBytesPerChar) > budget)
    return DocumentError(DocumentError::Kind::kSizeLimitExceeded);
  return std::nullopt;
}

// The HWP test comes first, so a file holding both streams is never checked as Word.
Stage compound_stage(std::string_view bytes, uint64_t budget) {
  auto cf = ole2::CompoundFile::open(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!cf.ok()) return std::nullopt;
  if (is_stream(*cf, "/FileHeader")) return hwp5_checks(*cf, budget);
  if (is_stream(*cf, "/WordDocument")) return word_check(*cf, budget);
  return std::nullopt;
}

Stage pdf_stage(std::string_view bytes, std::string_view extension, const ExtractOptions& options,
                const ExtractorRegistry& registry) {
  // Outside ".pdf" names the whole marker must lie within the window, so it can start no later
  // than offset 1019.
  const std::string_view window =
      extension == "pdf" ? bytes : bytes.substr(0, std::min(bytes.size(), kPdfMarkerWindow));
  // The format test sends bytes that begin "%PDF" to the PDF back-ends even
  // without the dash, and the engine opens them: they are measured too.
  if (window.find("%PDF-") == std::string_view::npos && !bytes.starts_with("%PDF")) return std::nullopt;
  return from(registry.preflight_pdf(bytes, options.limits.max_expanded_bytes, options.limits.max_blocks));
}

// A local header at the start skips the directory search here and makes any probe error final.
// Otherwise a failed or empty search is a pass.
Stage zip_stage(std::string_view bytes, const ExtractOptions& options, ZipDirectoryMemo& zip) {
  const bool local_header = bytes.starts_with("PK\x03\x04");
  if (!local_header) {
    const ZipDirectorySearch& dir = zip.search();
    if (!dir.ok() || !*dir) return std::nullopt;
  }
  Stage verdict = from(probe_zip_package(zip, options));
  if (!verdict) return std::nullopt;
  if (verdict->kind() == DocumentError::Kind::kSizeLimitExceeded || local_header) return verdict;
  // A directory found only by searching (a ZIP appended to other data) may
  // refuse the input for its size, but not for its damage.
  return std::nullopt;
}

}  // namespace

DocResult<void> probe_document(std::string_view bytes, std::string_view extension,
                               const ExtractOptions& options, const ExtractorRegistry& registry) {
  ZipDirectoryMemo zip(bytes);
  return probe_document(bytes, extension, options, registry, zip);
}

DocResult<void> probe_document(std::string_view bytes, std::string_view extension,
                               const ExtractOptions& options, const ExtractorRegistry& registry,
                               ZipDirectoryMemo& zip) {
  const uint64_t budget = options.limits.max_expanded_bytes;
  auto finish = [](Stage s) -> DocResult<void> {
    if (s) return unexpected(std::move(*s));
    return {};
  };
  // Only four bytes are compared; opening the file in compound_stage settles whether it really is
  // a compound file.
  if (bytes.starts_with("\xD0\xCF\x11\xE0")) {
    if (Stage s = run_guarded([&] { return compound_stage(bytes, budget); })) return finish(std::move(s));
  }
  if (Stage s = run_guarded([&] { return pdf_stage(bytes, extension, options, registry); }))
    return finish(std::move(s));
  return finish(run_guarded([&] { return zip_stage(bytes, options, zip); }));
}

}  // namespace vostrel::engine
