#pragma once
// The first bytes of a gzip or bzip2 stream held in memory, decompressed
// only as far as needed. The zlib and bzip2 glue of discovery lives here.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

// Exactly the first `count` decompressed bytes (following concatenated
// members); none on a decoder error or when the stream holds fewer.
std::optional<std::string> peek_gzip(std::string_view compressed, size_t count);
std::optional<std::string> peek_bzip2(std::string_view compressed, size_t count);

}  // namespace vostrel
