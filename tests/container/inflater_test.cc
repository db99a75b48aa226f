/*
 * Drives Inflater one step at a time through run(), which varies how much input and output space
 * each step gets, and checks that the result does not depend on the split. Cut, damaged and
 * wrongly wrapped streams are told apart by the last status and message. The running CRC-32 is
 * checked on its own at the end.
 */
#include "container/inflate/inflater.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zip_builder.h"

namespace vostrel {
namespace {

struct Outcome {
  std::string out;
  Inflater::Status last = Inflater::Status::kProgress;
  std::string message;
};

// Feeds `in` in pieces of `piece` bytes into an output buffer of `room` bytes
// at a time until the stream ends, fails, or neither side moves.
Outcome run(DeflateWrapper wrapper, const std::string& in, size_t piece, size_t room) {
  Inflater inflater(wrapper);
  EXPECT_TRUE(inflater.ready());
  Outcome o;
  std::vector<char> buf(room);
  size_t at = 0;
  for (;;) {
    // Once the input is used up n is 0, and further steps only drain output that did not fit
    // before.
    const size_t n = std::min(piece, in.size() - at);
    const Inflater::Step step =
        inflater.step(std::span<const char>(in.data() + at, n), std::span<char>(buf));
    at += step.consumed;
    o.out.append(buf.data(), step.produced);
    o.last = step.status;
    if (step.status == Inflater::Status::kEnd || step.status == Inflater::Status::kError) break;
    // Neither side moved, so another step would do the same. A cut stream leaves the loop here,
    // with a status that is neither kEnd nor kError.
    if (step.consumed == 0 && step.produced == 0) break;
  }
  if (inflater.message() != nullptr) o.message = inflater.message();
  return o;
}

TEST(Inflater, DecodesRawAndGzipStreamsInAnyPieces) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  struct Case {
    DeflateWrapper wrapper;
    std::string in;
  };
  const Case cases[] = {{DeflateWrapper::kRaw, testing::deflate_raw(text)},
                        {DeflateWrapper::kGzip, testing::gzip_member(text)},
                        {DeflateWrapper::kRaw, testing::deflate_raw("")}};
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      for (size_t room : {size_t{1}, size_t{100}, size_t{1} << 20}) {
        const Outcome o = run(c.wrapper, c.in, piece, room);
        EXPECT_EQ(o.last, Inflater::Status::kEnd) << piece << "/" << room;
        // The row with the empty stream is recognised by its bytes, as the table has no field for
        // the expected text.
        EXPECT_EQ(o.out, c.in == testing::deflate_raw("") ? "" : text) << piece << "/" << room;
      }
    }
  }
}

TEST(Inflater, CutStreamsStallAndDamagedOnesFailWithTheDecodersText) {
  const std::string text(10000, 'q');
  const std::string raw = testing::deflate_raw(text);
  const Outcome cut = run(DeflateWrapper::kRaw, raw.substr(0, raw.size() / 2), 64, 4096);
  EXPECT_NE(cut.last, Inflater::Status::kEnd);
  EXPECT_NE(cut.last, Inflater::Status::kError);

  std::string gz = testing::gzip_member(text);
  // A gzip member ends in 4 CRC bytes and 4 length bytes, so size - 5 is the last CRC byte.
  gz[gz.size() - 5] ^= 0x55;  // the CRC trailer
  const Outcome bad_crc = run(DeflateWrapper::kGzip, gz, 64, 4096);
  EXPECT_EQ(bad_crc.last, Inflater::Status::kError);
  EXPECT_EQ(bad_crc.message, "incorrect data check");

  // The first three bits are all ones, which selects the reserved block type.
  const Outcome not_deflate =
      run(DeflateWrapper::kRaw, std::string("\xFF\xFF\xFF\xFF", 4), 64, 4096);
  EXPECT_EQ(not_deflate.last, Inflater::Status::kError);
  EXPECT_FALSE(not_deflate.message.empty());

  // Raw deflate data lacks the gzip magic bytes.
  const Outcome raw_as_gzip = run(DeflateWrapper::kGzip, raw, 64, 4096);
  EXPECT_EQ(raw_as_gzip.last, Inflater::Status::kError);
  EXPECT_EQ(raw_as_gzip.message, "incorrect header check");
}

TEST(Inflater, Crc32ContinuesAcrossPieces) {
  const std::string check = "123456789";
  const auto* b = reinterpret_cast<const uint8_t*>(check.data());
  // The standard CRC-32 check value for these nine digits; the 4 + 5 split must reach it too.
  EXPECT_EQ(crc32_update(0, {b, check.size()}), 0xCBF43926u);
  EXPECT_EQ(crc32_update(crc32_update(0, {b, 4}), {b + 4, 5}), 0xCBF43926u);
  EXPECT_EQ(crc32_update(0, {}), 0u);
}

}  // namespace
}  // namespace vostrel
