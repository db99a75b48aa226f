/*
 * Checks the bounds and byte order of integer reads from a byte string. The first two tests fix
 * the checked reads, which return an optional; the last one then uses those as the reference for
 * the unchecked loads.
 */
#include "util/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {
namespace {

// The final 0xFF has its top bit set, so a read that widened it as a signed char would give a
// wrong value.
const std::string kBytes("\x01\x02\x03\x04\x05\x06\x07\x08\xFF", 9);

TEST(Bytes, CheckedReadsGiveNoneInsteadOfPassingTheEnd) {
  const std::string_view b(kBytes);
  struct Case {
    // An empty read is allowed at the end, offset 9, but not past it. UINT64_MAX - 1 plus 4 wraps
    // to 2, so a check that simply added offset and length would wrongly accept it.
    uint64_t off;
    unsigned n;
    bool present;
  };
  const Case cases[] = {
      {0, 0, true},           {9, 0, true},
      {10, 0, false},         {0, 8, true},
      {1, 8, true},           {2, 8, false},
      {8, 1, true},           {9, 1, false},
      {UINT64_MAX, 1, false}, {UINT64_MAX - 1, 4, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_bytes(b, c.off, c.n), c.present) << c.off << "+" << c.n;
    EXPECT_EQ(le_at(b, c.off, c.n).has_value(), c.present) << c.off << "+" << c.n;
    EXPECT_EQ(be_at(b, c.off, c.n).has_value(), c.present) << c.off << "+" << c.n;
  }
  EXPECT_EQ(le16(b, 8), std::nullopt);
  EXPECT_EQ(le32(b, 6), std::nullopt);
  EXPECT_EQ(le64(b, 2), std::nullopt);
  EXPECT_EQ(be16(b, 8), std::nullopt);
  EXPECT_EQ(be32(b, 6), std::nullopt);
  EXPECT_EQ(u8_at(b, 9), std::nullopt);
}

TEST(Bytes, ReadsAssembleBothByteOrders) {
  const std::string_view b(kBytes);
  EXPECT_EQ(u8_at(b, 8), 0xFFu);
  EXPECT_EQ(le16(b, 0), 0x0201u);
  EXPECT_EQ(be16(b, 0), 0x0102u);
  EXPECT_EQ(le32(b, 5), 0xFF080706u);
  EXPECT_EQ(be32(b, 5), 0x060708FFu);
  EXPECT_EQ(le64(b, 1), 0xFF08070605040302u);
  EXPECT_EQ(le_at(b, 6, 3), 0xFF0807u);
  EXPECT_EQ(be_at(b, 6, 3), 0x0708FFu);
}

TEST(Bytes, UncheckedLoadsMatchTheCheckedReads) {
  const std::string_view b(kBytes);
  const auto* u = reinterpret_cast<const uint8_t*>(kBytes.data());
  // The unchecked loads need 8 readable bytes for the widest read, which leaves offsets 0 and 1
  // here; the second also covers an odd offset.
  for (uint64_t off = 0; off + 8 <= b.size(); ++off) {
    EXPECT_EQ(load_le16(u + off), *le16(b, off));
    EXPECT_EQ(load_le32(u + off), *le32(b, off));
    EXPECT_EQ(load_le64(u + off), *le64(b, off));
    EXPECT_EQ(load_le32(kBytes.data() + off), *le32(b, off));
  }
}

}  // namespace
}  // namespace vostrel
