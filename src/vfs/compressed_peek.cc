/*
 * Decompresses just enough of an in-memory gzip or bzip2 stream to fill a requested prefix. Both
 * functions share one shape: the outer loop opens a fresh decoder per member, the inner loop steps
 * it, and the two running offsets carry over from member to member. A prefix that cannot be filled
 * completely gives none, never a shorter string.
 */
#include "vfs/compressed_peek.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>

#include "container/inflate/inflater.h"

namespace vostrel {
namespace {

// bzip2 takes its counts as unsigned int.
unsigned int clamp_uint(size_t n) { return static_cast<unsigned int>(std::min<size_t>(n, UINT_MAX)); }

}  // namespace

std::optional<std::string> peek_gzip(std::string_view compressed, size_t count) {
  std::string out(count, '\0');
  size_t produced = 0;
  size_t consumed = 0;
  // With count 262 and a first member of 100 bytes, the second member writes from offset 100 with
  // room for 162. A count of 0 returns an empty string without looking at the input.
  while (produced < count) {
    Inflater member(DeflateWrapper::kGzip);
    if (!member.ready()) return std::nullopt;
    bool member_done = false;
    while (produced < count) {
      const Inflater::Step step = member.step(
          compressed.substr(consumed), std::span<char>(out.data() + produced, count - produced));
      consumed += step.consumed;
      produced += step.produced;
      if (step.status == Inflater::Status::kEnd) {
        member_done = true;
        break;
      }
      // A step that moves neither offset means the input ran out inside the member; repeating it
      // would never finish.
      if (step.status != Inflater::Status::kProgress ||
          (step.consumed == 0 && step.produced == 0)) {
        return std::nullopt;
      }
    }
    if (produced < count && (!member_done || consumed >= compressed.size())) return std::nullopt;
  }
  return out;
}

std::optional<std::string> peek_bzip2(std::string_view compressed, size_t count) {
  std::string out(count, '\0');
  size_t produced = 0;
  size_t consumed = 0;
  while (produced < count) {
    bz_stream b{};
    if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return std::nullopt;
    bool member_done = false;
    while (produced < count) {
      // The library's input pointer is not const, but it only reads through it.
      b.next_in = const_cast<char*>(compressed.data() + consumed);
      // Input beyond the clamp is offered in a later round, as consumed advances by what was
      // really taken.
      b.avail_in = clamp_uint(compressed.size() - consumed);
      b.next_out = out.data() + produced;
      b.avail_out = clamp_uint(count - produced);
      const unsigned int in_before = b.avail_in;
      const unsigned int out_before = b.avail_out;
      const int rc = BZ2_bzDecompress(&b);
      consumed += in_before - b.avail_in;
      produced += out_before - b.avail_out;
      if (rc == BZ_STREAM_END) {
        member_done = true;
        break;
      }
      if (rc != BZ_OK || (in_before == b.avail_in && out_before == b.avail_out)) {
        BZ2_bzDecompressEnd(&b);
        return std::nullopt;
      }
    }
    // Reached both at a member's end and when the prefix is full midway; either way the decoder's
    // memory must go before b leaves scope.
    BZ2_bzDecompressEnd(&b);
    if (produced < count && (!member_done || consumed >= compressed.size())) return std::nullopt;
  }
  return out;
}

}  // namespace vostrel
