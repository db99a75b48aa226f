/*
 * Puts finished files under their final names without exposing half-written ones, and derives and
 * checks the names of image assets. Two routes lead to a final name: write_file_atomic writes,
 * syncs and renames a whole buffer itself, while publish_file takes a temporary that already
 * exists and refuses to overwrite. Failures on both routes pass through the error mappers, which
 * keep a full disk apart from other errors. No state is held between calls.
 */
#include "output/publish.h"

#include <cerrno>

#include "engine/image.h"
#include "util/blake3.h"

namespace vostrel::output {
namespace {

namespace fs = std::filesystem;

// A full disk yields the bare kDiskFull kind and the message is dropped, so callers can test for
// it whatever step failed.
DocumentError disk_full_or(const SystemError& error, std::string message) {
  if (is_storage_full(error)) return DocumentError(DocumentError::Kind::kDiskFull);
  return DocumentError::other(std::move(message));
}

// Errors of a hard link that mean the file system does not do them here.
bool link_refused(int code) {
  // EEXIST is absent on purpose of the result: a taken final name must surface as an error, not
  // lead to the fallback moves.
  return code == EPERM || code == EACCES || code == EOPNOTSUPP || code == ENOSYS;
}

// Errors of renameat2 that mean the kernel or file system lacks RENAME_NOREPLACE.
bool no_replace_unsupported(int code) { return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP; }

}  // namespace

DocumentError map_write_error(const SystemError& error, std::string_view context) {
  return disk_full_or(error, std::string(context) + ": " + error.text());
}

DocumentError classify_open_error(const SystemError& error, const fs::path& path) {
  return disk_full_or(error, "open " + path.string() + ": " + error.text());
}

DocumentError path_io_error(const SystemError& error, const fs::path& path) {
  return disk_full_or(error, path.string() + ": " + error.text());
}

DocumentError publish_error(const fs::path& final_path, const SystemError& error) {
  return disk_full_or(error, "publish " + final_path.string() + ": " + error.text());
}

fs::path partial_file_name(const fs::path& path) {
  fs::path out = path;
  out += ".partial";
  return out;
}

// With `replace` false, an existing non-directory at `path` counts as success and its content is
// not compared with `bytes`.
DocResult<void> write_file_atomic(const fs::path& path, std::string_view bytes, bool replace, FileSystem& fs) {
  if (!replace) {
    auto st = fs.stat(path);
    if (st.ok() && !S_ISDIR(st->st_mode)) return {};
  }
  const fs::path temporary = partial_file_name(path);
  // A leftover from an interrupted write would block create_new, so it goes first.
  if (fs.lstat(temporary).ok()) {
    if (auto removed = fs.remove_file(temporary); !removed.ok())
      return unexpected(path_io_error(removed.error(), temporary));
  }
  auto fd = fs.create_new(temporary);
  if (!fd.ok()) return unexpected(classify_open_error(fd.error(), temporary));
  OpenFile file(fs, *fd);
  if (auto w = fs.write_all(file.fd(), bytes); !w.ok()) return unexpected(path_io_error(w.error(), temporary));
  // The sync precedes the rename so that the final name does not come to stand for data not yet on
  // disk.
  if (auto s = fs.sync(file.fd()); !s.ok()) return unexpected(path_io_error(s.error(), temporary));
  if (auto c = file.close(); !c.ok()) return unexpected(path_io_error(c.error(), temporary));
  if (auto r = fs.rename_replace(temporary, path); !r.ok()) return unexpected(path_io_error(r.error(), path));
  return {};
}

// True means hard-linked, so the temporary name still exists and the caller must remove it; false
// means moved, with nothing left to remove.
SysResult<bool> publish_no_replace(const fs::path& temporary, const fs::path& final_path, FileSystem& fs) {
  auto linked = fs.hard_link(temporary, final_path);
  if (linked.ok()) return true;
  if (!link_refused(linked.error().code)) return unexpected(linked.error());
  auto moved = fs.rename_no_replace(temporary, final_path);
  if (moved.ok()) return false;
  if (!no_replace_unsupported(moved.error().code)) return unexpected(moved.error());
  // No atomic way left: check, then move. Another writer may slip in between.
  if (fs.lstat(final_path).ok()) return platform::system_error(EEXIST);
  if (auto r = fs.rename_replace(temporary, final_path); !r.ok()) return unexpected(r.error());
  return false;
}

DocResult<void> publish_file(const fs::path& temporary, const fs::path& final_path, FileSystem& fs) {
  auto linked = publish_no_replace(temporary, final_path, fs);
  if (!linked.ok()) return unexpected(publish_error(final_path, linked.error()));
  if (*linked) {
    if (auto removed = fs.remove_file(temporary); !removed.ok()) {
      return unexpected(
          disk_full_or(removed.error(), "remove " + temporary.string() + ": " + removed.error().text()));
    }
  }
  return {};
}

std::string_view asset_extension(std::string_view bytes) {
  if (auto format = engine::match_image_signature(bytes)) return engine::image_format_name(*format);
  return "bin";
}

// The extension comes from the leading signature, not from any given name: id "ab12" with
// unrecognised bytes gives "ab12.bin".
std::string asset_file_name(std::string_view bytes, std::string_view id) {
  std::string name(id);
  name += '.';
  name += asset_extension(bytes);
  return name;
}

DocResult<void> check_asset_id_and_name(const Asset& asset) {
  const std::string digest = blake3_hex(asset.bytes);
  if (asset.id != digest || asset.filename != asset_file_name(asset.bytes, digest))
    return unexpected(DocumentError::other(std::string(kAssetContractMismatch)));
  return {};
}

DocResult<void> check_asset_contract(const Asset& asset) {
  // The size is compared only once id and name match; either mismatch gives the same message.
  VOSTREL_TRY(check_asset_id_and_name(asset));
  if (asset.size != asset.bytes.size())
    return unexpected(DocumentError::other(std::string(kAssetContractMismatch)));
  return {};
}

std::string ocr_text_file_name(std::string_view filename) {
  // Only the last dot counts: "a.b.png" becomes "a.b.txt". Without a dot, npos keeps the whole
  // name, so "scan" becomes "scan.txt".
  const size_t dot = filename.rfind('.');
  std::string name(filename.substr(0, dot));
  name += ".txt";
  return name;
}

}  // namespace vostrel::output
