/*
 * Expands one ZIP archive into its members and, separately, tells whether a ZIP is an office
 * package. Expansion has a fixed order: depth test, end-record search, reservation of the open
 * cost, a bounded directory load, then the entries one by one, their contents passed on to the
 * member dispatch at the next depth. Two running figures tie this together: expanded_total, shared
 * by reference with nested expansions and held against options.max_size, and state.held_bytes,
 * which tells the budget what this walk already holds and is put back after a member's read and on
 * leaving. The office test opens the archive under the same read bound but reserves nothing.
 */
#include "vfs/zip_expansion.h"

#include <algorithm>
#include <array>

#include "container/zip/archive.h"
#include "container/zip/entry_reader.h"
#include "engine/zip_directory.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "util/ascii.h"
#include "util/bytes.h"
#include "util/checked_math.h"
#include "util/path_names.h"
#include "vfs/member_dispatch.h"
#include "vfs/member_names.h"
#include "vfs/member_reading.h"

namespace vostrel {
namespace {

// The comparison comes first because the subtraction is unsigned and would wrap: with a max_size
// of 100, a total of 70 leaves 30, while 100 and 120 both leave 0.
uint64_t room_left(const DiscoveryOptions& options, uint64_t expanded_total) {
  return expanded_total > options.max_size ? 0 : options.max_size - expanded_total;
}

// Lets the archive reader read at most `limit` bytes while it loads the
// directory; the bound is lifted once the archive is open.
class BoundedSource final : public zip::RandomAccessSource {
 public:
  BoundedSource(std::shared_ptr<zip::RandomAccessSource> inner, uint64_t limit)
      : inner_(std::move(inner)), remaining_(limit) {}
  uint64_t size() const override { return inner_->size(); }
  // A request larger than the allowance is shortened, not refused: with 10 bytes left, a read of
  // 64 asks the inner source for 10. The next non-empty read then fails and sets reached_, which
  // is how expand_zip tells an exhausted bound from a corrupt archive.
  zip::ZipResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
    if (lifted_) return inner_->read_at(offset, out);
    // Tested before the allowance, so an empty read after the last allowed byte neither fails nor
    // marks the bound as reached.
    if (out.empty()) return size_t{0};
    if (remaining_ == 0) {
      reached_ = true;
      return zip::zip_error(zip::ZipErrorKind::kIo, std::string(engine::kDirectoryBoundText));
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), remaining_));
    auto n = inner_->read_at(offset, out.first(want));
    // The charge is what the inner source delivered, not what was asked for; a failed read costs
    // nothing.
    if (n.ok()) remaining_ -= *n;
    return n;
  }
  bool reached() const { return reached_; }
  // Member data comes through this same source, so without lifting, reading the entries would use
  // up the allowance meant for the directory.
  void lift() { lifted_ = true; }

 private:
  std::shared_ptr<zip::RandomAccessSource> inner_;
  uint64_t remaining_;
  bool reached_ = false;
  bool lifted_ = false;
};

void emit(WalkState& state, const std::string& path, DocumentError error) {
  emit_input_entry(state, InputEntry::outcome(path, std::move(error)), {});
}

DocumentError size_limit() { return DocumentError(DocumentError::Kind::kSizeLimitExceeded); }

// `open_zip_entry`: the decompressed, decrypted reader, or the member's error.
Result<std::unique_ptr<zip::EntryReader>, DocumentError> open_zip_entry(const zip::Archive& archive, size_t i,
                                                                        const DiscoveryOptions& options) {
  std::optional<std::string_view> password;
  if (options.password) password = options.password->bytes();
  auto reader = archive.open_entry(i, password);
  if (reader.ok()) return std::move(*reader);
  const zip::ZipErrorKind kind = reader.error().kind();
  // A missing and a wrong password give the same outcome; every other failure keeps the archive
  // reader's message.
  if (kind == zip::ZipErrorKind::kPasswordRequired || kind == zip::ZipErrorKind::kWrongPassword) {
    return unexpected(DocumentError(DocumentError::Kind::kEncryptedArchive));
  }
  return unexpected(DocumentError::other("zip entry open: " + reader.error().message()));
}

struct OpenedArchive {
  zip::Archive archive;
  engine::ZipDirectoryEstimate estimate;
};

// The office test's own opening: any failure answers none.
std::optional<zip::Archive> open_for_probe(std::shared_ptr<zip::RandomAccessSource> source,
                                          const engine::ZipDirectorySearch& dir) {
  // The order matters: the search must have succeeded and found an end record before its estimate
  // may be read, and the cost is tested before any of the directory is loaded.
  if (!dir.ok() || !*dir || (*dir)->open_cost_bytes > kOfficeProbeOpenCostLimit) return std::nullopt;
  auto bounded = std::make_shared<BoundedSource>(std::move(source), (*dir)->directory_read_limit);
  zip::OpenOptions open_options;
  open_options.eocd_offset = (*dir)->eocd_offset;
  auto archive = zip::Archive::open(bounded, open_options);
  if (!archive.ok()) return std::nullopt;
  bounded->lift();
  return std::move(*archive);
}

bool is_entry_skipped_silently(const zip::Entry& entry) {
  const std::string_view name = entry.name;
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
  // Both bits of 0xA000 must be set, which is the file type of a symbolic link. A regular file
  // (0x8000) has one of them and a directory (0x4000) neither, so those are not caught here.
  return (entry.unix_mode() & 0xA000) == 0xA000;
}

// Rounds up to a multiple of 16: 4096 stays, 4097 becomes 4112. Values within 15 of the maximum
// saturate, since adding 15 would wrap to a small number.
uint64_t round_up16(uint64_t v) { return v > UINT64_MAX - 15 ? UINT64_MAX : (v + 15) / 16 * 16; }

}  // namespace

// A failed seek leaves the size at 0, so reads then report the end at once instead of an error.
// Moving the file offset does not disturb read_at, which passes its own offset.
FdSource::FdSource(int fd) : fd_(fd) {
  auto end = platform::seek_to_end(fd_);
  size_ = end.ok() ? *end : 0;
}

// The delegated constructor takes the descriptor number while `owned` still holds it; ownership
// moves in afterwards, and fd_ keeps the same number.
FdSource::FdSource(platform::UniqueFd owned) : FdSource(owned.get()) { owned_ = std::move(owned); }

zip::ZipResult<size_t> FdSource::read_at(uint64_t offset, std::span<uint8_t> out) {
  if (out.empty() || offset >= size_) return size_t{0};
  auto n = platform::read_some_at(fd_, reinterpret_cast<char*>(out.data()), out.size(), offset);
  if (!n.ok()) return zip::zip_error(zip::ZipErrorKind::kIo, n.error().text());
  return *n;
}

// The limit itself is refused: with a max_depth of 3, below the cap, depths 0, 1 and 2 pass and 3
// does not. A max_depth of 0 refuses even the outermost archive.
bool depth_allowed(uint64_t depth, const DiscoveryOptions& options) {
  return depth < std::min(options.max_depth, kMaxDepthCap);
}

bool is_office_package(std::shared_ptr<zip::RandomAccessSource> source, const engine::ZipDirectorySearch& dir) {
  std::optional<zip::Archive> archive = open_for_probe(std::move(source), dir);
  if (!archive) return false;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kPrefixes = {
      {{"word/", "docx"}, {"ppt/", "pptx"}, {"xl/", "xlsx"}, {"contents/", "hwpx"}}};
  std::string_view format;
  for (const zip::Entry& entry : archive->entries()) {
    // Compared in lower case, so an entry such as "Word/document.xml" also fixes the format.
    const std::string lower = ascii_lower(entry.name);
    for (const auto& [prefix, name] : kPrefixes) {
      if (lower.starts_with(prefix)) {
        format = name;
        break;
      }
    }
    if (!format.empty()) break;
  }
  if (format.empty()) return false;
  if (format == "xlsx" && archive->find("xl/workbook.bin")) format = "xlsb";
  // The folder prefix alone proves little: an ordinary ZIP with a folder named "word" gets this
  // far and is turned down for want of the marker entry.
  const std::string_view marker = format == "hwpx" ? "mimetype" : "[Content_Types].xml";
  return archive->find(marker).has_value();
}

bool is_office_package(std::shared_ptr<zip::RandomAccessSource> source) {
  // The search is a statement of its own because the next line moves `source` away.
  const engine::ZipDirectorySearch dir = engine::read_zip_directory(*source);
  return is_office_package(std::move(source), dir);
}

bool is_office_package_fd(int fd) { return is_office_package(std::make_shared<FdSource>(fd)); }

bool is_office_package_bytes(std::string_view bytes) {
  return is_office_package(std::make_shared<zip::MemorySource>(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
}

std::optional<uint64_t> decoder_memory_estimate(const zip::Archive& archive, size_t index) {
  const zip::Entry& entry = archive.entry(index);
  // The two empty-looking answers differ for the caller: 0 means that nothing needs reserving,
  // while no value means that the need is unknown, which expand_zip reports as a size limit.
  if (entry.method != zip::kLzma && entry.method != zip::kXz && entry.method != zip::kPpmd) return 0;
  if (entry.method == zip::kXz || entry.encrypted()) return std::nullopt;
  auto raw = archive.open_raw(index);
  if (!raw.ok()) return std::nullopt;
  const size_t want = entry.method == zip::kPpmd ? 2 : 9;
  std::array<uint8_t, 9> head{};
  size_t got = 0;
  // A read may return fewer bytes than asked, so the header is gathered piece by piece; an end
  // before it is complete gives no estimate.
  while (got < want) {
    auto n = (*raw)->read(std::span<uint8_t>(head.data() + got, want - got));
    if (!n.ok() || *n == 0) return std::nullopt;
    got += *n;
  }
  if (entry.method == zip::kPpmd) {
    const uint16_t h = load_le16(head.data());
    if ((h & 0xF) == 0) return 0;
    // Bits 4 to 11 hold the memory size in MiB less one. For h = 0x01F7 they are 0x1F, or 31, so
    // the result is 32 MiB.
    return (static_cast<uint64_t>((h >> 4) & 0xFF) + 1) << 20;
  }
  const uint16_t props_size = load_le16(head.data() + 2);
  const uint8_t p = head[4];
  const uint32_t z = load_le32(head.data() + 5);
  // 224 is the largest valid packed property byte: (4 * 5 + 4) * 9 + 8. A header that fails this
  // test is answered with 0, so nothing is reserved for it.
  if (props_size != 5 || p > 224 || z > 0xFFFFFFF0u) return 0;
  uint64_t d = round_up16(std::max<uint64_t>(z, 4096));
  // The dictionary need not exceed the unpacked data: a declared 8 MiB dictionary for a member of
  // 10001 bytes counts as 10016.
  if (entry.uncompressed_size < d) d = round_up16(std::max<uint64_t>(entry.uncompressed_size, 4096));
  // The literal tables double with each step of lc + lp. For p = 93, lc is 3 and lp is 0, giving
  // 1536 << 3 = 12288; with d = 10016 the total is 87840.
  const unsigned lc = p % 9, lp = (p / 9) % 5;
  return d + (uint64_t{1536} << (lc + lp)) + 65536;
}

void expand_zip(std::shared_ptr<zip::RandomAccessSource> source, const std::string& path, uint64_t depth,
                const DiscoveryOptions& options, uint64_t& expanded_total, WalkState& state, LabelCounts& skips,
                const engine::ZipDirectorySearch* known) {
  if (!depth_allowed(depth, options)) return emit(state, path, DocumentError(DocumentError::Kind::kDepthLimitExceeded));
  const engine::ZipDirectorySearch dir = known ? *known : engine::read_zip_directory(*source);
  if (!dir.ok()) return emit(state, path, DocumentError::other("corrupt zip " + path + ": " + dir.error().message()));
  if (!*dir) return emit(state, path, DocumentError::other("corrupt zip " + path + ": end of central directory not found"));
  const engine::ZipDirectoryEstimate estimate = **dir;

  // The walk's own held bytes go along with the request, so one that could fit only after this
  // walk gave memory back fails at once instead of waiting for itself.
  std::optional<ByteReservation> open_cost =
      reserve_bytes(*state.budget, estimate.open_cost_bytes, walk_held_bytes(state));
  if (!open_cost) return emit(state, path, size_limit());
  const uint64_t held_before = state.held_bytes;
  state.held_bytes = saturating_add(state.held_bytes, open_cost->amount());
  // A destructor puts the figure back, so the early returns below need no care. It is declared
  // after open_cost and therefore runs first: the held figure drops before the reserved bytes are
  // released.
  struct HeldRestore {
    WalkState& s;
    uint64_t v;
    ~HeldRestore() { s.held_bytes = v; }
  } restore{state, held_before};

  auto bounded = std::make_shared<BoundedSource>(std::move(source), estimate.directory_read_limit);
  zip::OpenOptions open_options;
  open_options.eocd_offset = estimate.eocd_offset;
  auto opened = zip::Archive::open(bounded, open_options);
  if (!opened.ok()) {
    // A refused read surfaces as an ordinary open failure, so the bound must be asked first or a
    // costly directory would be called corrupt.
    if (bounded->reached()) return emit(state, path, size_limit());
    return emit(state, path, DocumentError::other("corrupt zip " + path + ": " + opened.error().message()));
  }
  bounded->lift();
  const zip::Archive& archive = *opened;
  // With 5 entries recorded and 4 kept, one name was repeated. The comparison needs end records
  // that agree with each other, and the members are still expanded after this outcome.
  if (estimate.consistent && archive.size() < estimate.total_entries) {
    emit(state, path, DocumentError::other("duplicate_source_path"));
  }

  for (size_t i = 0; i < archive.size(); ++i) {
    if (state.stopping()) break;
    const MemberName name = decode_zip_member_name(archive, i);
    std::string member_path = path + "/" + name.text;
    if (name.invalid) {
      emit(state, member_path, DocumentError::other("invalid_path_encoding"));
      continue;
    }
    const zip::Entry& entry = archive.entry(i);
    // Opened before the silent-skip test, so a folder or link entry that cannot be opened still
    // gets an error outcome.
    auto reader = open_zip_entry(archive, i, options);
    if (!reader.ok()) {
      emit(state, member_path, std::move(reader).error());
      continue;
    }
    if (is_entry_skipped_silently(entry)) continue;

    // LZMA and PPMd decoders take memory by their headers; it is paid first.
    std::optional<ByteReservation> decoder_reservation;
    // Taken before anything is added for the decoder. The `continue` paths below leave before
    // state.held_bytes is raised, so only the path that reads the member has to restore it.
    const uint64_t held_for_member = state.held_bytes;
    if (entry.method == zip::kLzma || entry.method == zip::kXz || entry.method == zip::kPpmd) {
      const std::optional<uint64_t> need = decoder_memory_estimate(archive, i);
      if (!need || *need > state.input_limit) {
        emit(state, member_path, size_limit());
        continue;
      }
      reader = open_zip_entry(archive, i, options);
      if (!reader.ok()) {
        emit(state, member_path, std::move(reader).error());
        continue;
      }
      if (*need > 0) {
        decoder_reservation = reserve_bytes(*state.budget, *need, walk_held_bytes(state));
        if (!decoder_reservation) {
          emit(state, member_path, size_limit());
          continue;
        }
        state.held_bytes = saturating_add(state.held_bytes, *need);
      }
    }

    // Owned here, after the reservation, so the decoder goes before what pays for it.
    const std::unique_ptr<zip::EntryReader> entry_reader = std::move(*reader);
    zip::EntryInput data(*entry_reader);
    const uint64_t room = room_left(options, expanded_total);
    const std::string extension = lowercase_extension(member_path);
    MemberRead read;
    // The name decides first: a media member goes to neither the spool nor memory, whatever its
    // size.
    if (is_binary_media_path(member_path)) {
      read = drain_member(data, room, state);
    } else if (auto kind = spool_kind(entry.uncompressed_size, extension, member_path, options, state)) {
      read = spool_member(data, entry.uncompressed_size, *kind, room, options, state);
    } else {
      // Plain deflate members may be decoded at once; that read copies
      // their stored bytes first.
      const bool at_once = entry.method == zip::kDeflate && !entry.encrypted();
      read = read_member_to_memory(data, entry.uncompressed_size, member_path, room, state,
                                   at_once ? entry_reader.get() : nullptr, entry.compressed_size);
    }
    state.held_bytes = held_for_member;
    decoder_reservation.reset();
    // Bytes count whatever became of the member, so failed and skipped ones use up the allowance
    // too. A total equal to max_size passes; one above it reports this member and ends the
    // archive, leaving later entries without an outcome.
    expanded_total = saturating_add(expanded_total, read.bytes_read);
    if (expanded_total > options.max_size) {
      emit(state, member_path, size_limit());
      break;
    }
    MemberContent& content = read.content;
    switch (content.kind) {
      case MemberContent::Kind::kOutcome:
        // In an encrypted member a general read error is reported as encryption, since a wrong
        // password may show only once the data is decoded. More specific errors, such as a size
        // limit, are kept.
        if (entry.encrypted() && content.error.kind() == DocumentError::Kind::kOther) {
          content.error = DocumentError(DocumentError::Kind::kEncryptedArchive);
        }
        emit(state, member_path, std::move(content.error));
        break;
      case MemberContent::Kind::kSkipped:
        count_by_label(skips, extension);
        break;
      case MemberContent::Kind::kBytes:
        // Bytes and the reservation that pays for them are handed over together, so content of
        // this kind must carry a reservation.
        dispatch_member(extension, std::move(content.bytes), std::move(*content.reservation), std::move(member_path),
                        depth + 1, options, expanded_total, state, skips);
        break;
      case MemberContent::Kind::kSpooled:
        dispatch_spooled_member(std::move(*content.spool), content.container, member_path, depth + 1, options,
                                expanded_total, state, skips);
        break;
    }
  }
}

void expand_spool_zip(SpoolFile spool, const std::string& path, uint64_t depth, const DiscoveryOptions& options,
                      uint64_t& expanded_total, WalkState& state, LabelCounts& skips) {
  if (!depth_allowed(depth, options)) return emit(state, path, DocumentError(DocumentError::Kind::kDepthLimitExceeded));
  // The source borrows the descriptor; `spool` outlives the expansion.
  expand_zip(std::make_shared<FdSource>(spool.fd()), path, depth, options, expanded_total, state, skips);
}

}  // namespace vostrel
