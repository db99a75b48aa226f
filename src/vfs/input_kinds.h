#pragma once
// What a file is, by its name and by its first bytes: the archive kinds
// that discovery expands and the extensions always taken as documents.

#include <optional>
#include <string_view>

namespace vostrel {

enum class ContainerKind { kZip, kTar, kTarGzip, kTarBzip2 };

// By name: "zip", "tar", "tgz", "tbz"/"tbz2"; "gz" and "bz2" only when the
// name ends in ".tar.gz" / ".tar.bz2" (ASCII case ignored). None otherwise.
std::optional<ContainerKind> container_kind_by_name(std::string_view extension, std::string_view name);

// The lower-case extensions always taken as documents without looking at
// their bytes (text, source, office, PDF and image files).
bool is_document_extension(std::string_view extension);

// By content, only for files without extension or named .gz or .bz2: a ZIP
// signature, a TAR header ("ustar" at 257), or a gzip or bzip2 stream whose
// first 262 decompressed bytes hold a TAR header. None for every other
// extension, for short or damaged data and for decoder errors.
std::optional<ContainerKind> sniff_container(std::string_view extension, std::string_view bytes);

}  // namespace vostrel
