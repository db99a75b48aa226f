#pragma once
// Forward-only byte streams that archive expansion reads TAR data through: a
// file, bytes in memory, and gzip and bzip2 decoders over another stream.
// The bzip2 glue of the streaming path lives in byte_streams.cc; gzip goes
// through the shared inflater.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "platform/files.h"
#include "util/byte_stream.h"
#include "util/result.h"
#include "vfs/input_kinds.h"

namespace vostrel {

// Input buffer of the gzip decoder.
inline constexpr size_t kGzipInputBuffer = 32768;
// Input buffer of the bzip2 decoder.
inline constexpr size_t kBzip2InputBuffer = 8192;

// Reads the open file from its current position; owns and closes it.
std::unique_ptr<ByteStream> make_fd_stream(platform::UniqueFd file);
// Reads borrowed bytes; they must outlive the stream.
std::unique_ptr<ByteStream> make_memory_stream(std::string_view bytes);
// Decodes gzip data, one member after another as one stream. Bytes after a
// member that do not start another member end the stream (trailing data).
// Damaged data or a stream cut inside a member fails.
std::unique_ptr<ByteStream> make_gzip_stream(std::unique_ptr<ByteStream> inner);
// The gzip data in `bytes` decoded at once, when it is one member and
// nothing follows it, whose trailer gives a decoded size of 1 to `max_size`
// bytes (the caller has that much to hand); none otherwise, when the stream
// above then gives the same bytes or the error.
inline constexpr size_t kGzipTrailerBytes = 8;
uint64_t gzip_stated_size(std::string_view bytes);
std::optional<std::string> decode_gzip_whole(std::string_view bytes, uint64_t max_size);
// Decodes bzip2 data across concatenated streams, as gzip above.
std::unique_ptr<ByteStream> make_bzip2_stream(std::unique_ptr<ByteStream> inner);
// The TAR byte stream for `kind` over `inner`: itself for a plain TAR, a
// decoder for the compressed kinds. `kind` must not be kZip.
std::unique_ptr<ByteStream> make_tar_stream(ContainerKind kind, std::unique_ptr<ByteStream> inner);

}  // namespace vostrel
