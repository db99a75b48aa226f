#pragma once
// Private to the filters library: how decode_flate reports its size limit,
// and its one-call decode.

#include <libdeflate.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_engine/error.h"

namespace vostrel::pdf::internal {

// Whether `e` is the error decode_flate(…, limit) gives for output that
// reached `limit`, as opposed to damaged data.
bool is_flate_size_limit(const PdfError& e, std::uint64_t limit);

// A zlib stream decoded at once by libdeflate, when it decodes cleanly to
// fewer than `limit` bytes within a few tries of output room; none otherwise.
std::optional<std::string> inflate_whole(std::string_view data, std::uint64_t limit);

// The calling thread's libdeflate decompressor, none when it could not be
// made. Setting one up allocates and clears tens of KiB, which pages of
// many small streams would otherwise pay per stream; it keeps no state
// between calls, so what it decodes stays the same.
libdeflate_decompressor* thread_decompressor();

}  // namespace vostrel::pdf::internal
