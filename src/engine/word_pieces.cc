/*
 * Follows a chain of offsets: flags in the document stream pick the table stream, and the counted
 * arrays lead to an offset and length that cut the CLX out of it. Property modifiers are stepped
 * over until the piece table, whose character positions become the pieces.
 */
#include "engine/word_pieces.h"

#include <string>

#include "util/bytes.h"

namespace vostrel::engine {
namespace {

constexpr uint16_t kFibIdent = 0xA5EC;
constexpr uint16_t kFlagEncrypted = 0x0100;
constexpr uint16_t kFlagWhichTable = 0x0200;
// fcClx is pair 33 of FibRgFcLcb97 (offset 0x1A2 in a Word 97 FIB).
constexpr uint64_t kClxPairIndex = 33;
constexpr uint8_t kClxPrc = 0x01;
constexpr uint8_t kClxPcdt = 0x02;
constexpr uint64_t kPcdBytes = 8;

Unexpected<Error> fail(std::string what, uint64_t offset) {
  return make_error(what + " at byte " + std::to_string(offset));
}

}  // namespace

Result<std::vector<WordPiece>> read_word_piece_table(const ole2::CompoundFile& cf) {
  VOSTREL_ASSIGN_OR_RETURN(const std::string fib, cf.read_stream("/WordDocument"));
  // An empty result also compares unequal to kFibIdent, so a stream too short for the signature
  // fails here.
  if (le16(fib, 0) != kFibIdent) return fail("not a Word 97 file information block", 0);
  const auto flags = le16(fib, 10);
  if (!flags) return fail("file information block too short", 10);
  if (*flags & kFlagEncrypted) return fail("encrypted document", 10);
  // FibBase (32 bytes), then three counted arrays: 16-bit, 32-bit, 64-bit pairs.
  uint64_t pos = 32;
  const auto csw = le16(fib, pos);
  if (!csw) return fail("file information block too short", pos);
  pos += 2 + uint64_t{*csw} * 2;
  const auto cslw = le16(fib, pos);
  if (!cslw) return fail("file information block too short", pos);
  pos += 2 + uint64_t{*cslw} * 4;
  const auto pairs = le16(fib, pos);
  if (!pairs || *pairs <= kClxPairIndex) return fail("file information block has no CLX", pos);
  // Skips the count and pairs 0 to 32, 2 + 33 * 8 = 266 bytes, to land on pair 33.
  pos += 2 + kClxPairIndex * 8;
  const auto fc = le32(fib, pos), lcb = le32(fib, pos + 4);
  if (!fc || !lcb) return fail("file information block too short", pos);

  const char* table_name = (*flags & kFlagWhichTable) ? "/1Table" : "/0Table";
  VOSTREL_ASSIGN_OR_RETURN(const std::string table, cf.read_stream(table_name));
  if (!has_bytes(table, *fc, *lcb)) return fail("CLX outside the table stream", *fc);
  const std::string_view clx = std::string_view(table).substr(*fc, *lcb);

  uint64_t p = 0;
  while (u8_at(clx, p) == kClxPrc) {
    const auto cb = le16(clx, p + 1);
    if (!cb || static_cast<int16_t>(*cb) < 0) return fail("bad property modifier in the CLX", *fc + p);
    // The 3 covers the tag byte and the two length bytes: a modifier with cb = 10 puts the next
    // tag at p + 13.
    p += 3 + uint64_t{*cb};
  }
  if (u8_at(clx, p) != kClxPcdt) return fail("no piece table in the CLX", *fc + p);
  const auto plc_len = le32(clx, p + 1);
  if (!plc_len || !has_bytes(clx, p + 5, *plc_len)) return fail("piece table outside the CLX", *fc + p);
  // n pieces store n + 1 positions of 4 bytes and n descriptors of 8, so the length must be 4 +
  // 12n: 28 gives two pieces, and 4 gives none.
  if (*plc_len < 4 || (*plc_len - 4) % (4 + kPcdBytes) != 0)
    return fail("piece table of a bad length", *fc + p);
  const uint64_t n = (*plc_len - 4) / (4 + kPcdBytes);
  const std::string_view plc = clx.substr(p + 5, *plc_len);
  std::vector<WordPiece> pieces;
  pieces.reserve(n);
  // Neighbours share a position, the end of piece i being the start of piece i + 1. The length
  // check above keeps both dereferences valid.
  for (uint64_t i = 0; i < n; ++i) pieces.push_back({*le32(plc, i * 4), *le32(plc, (i + 1) * 4)});
  return pieces;
}

}  // namespace vostrel::engine
