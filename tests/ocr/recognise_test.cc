// Recognising one image: image preparation, outcome codes, token counts and
// session use, with the scripted backend.
#include "ocr/recognise.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fake_backend.h"
#include "ocr/image_decode.h"
#include "ocr/quiet_log.h"
#include "pdf_engine/png_encode.h"
#include "support/testdata.h"

namespace vostrel::ocr {
namespace {

using testing::FakeBackend;
using testing::FakeScript;

// A failed encoding gives an empty string, which the decoder refuses, so the calling test fails at
// its own check.
std::string png(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
  auto bytes = pdf::encode_png(rgba, w, h, pdf::PngColor::kRgba);
  return bytes.ok() ? *bytes : std::string();
}

// Builds opaque RGBA pixels whose colours vary from byte to byte: bytes 0 to 4 are 0, 37, 74, 255
// and 148. Full alpha means that flattening leaves the colours as they are, so they can be
// compared after preparation.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); ++i)
    px[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(i * 37 % 251);
  return px;
}

// The source size, then the size expected after scaling.
struct SizeCase {
  uint32_t w, h, tw, th;
};

class TargetSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Checks the size calculation and the real image path against the same numbers, so the two cannot
// drift apart. The prepared image has three bytes per pixel where the source had four, hence the
// strides of 3 and 4 in the comparison; one channel, green, is enough to show that nothing was
// resampled.
TEST_P(TargetSizeTest, LongSideBecomes1280) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(ocr_target_size(c.w, c.h), std::make_pair(c.tw, c.th));
  const std::vector<uint8_t> px = pattern(c.w, c.h);
  ExtractOptions options;
  std::optional<RgbImage> image = prepare_ocr_image(png(c.w, c.h, px), options);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, c.tw);
  EXPECT_EQ(image->height, c.th);
  ASSERT_EQ(image->pixels.size(), size_t{c.tw} * c.th * 3);
  if (std::max(c.w, c.h) == 1280) {  // kept as decoded, only made RGB
    for (size_t i = 0; i < size_t{c.w} * c.h; ++i)
      ASSERT_EQ(image->pixels[i * 3 + 1], px[i * 4 + 1]) << i;
  }
}

// Small images are enlarged as well as large ones reduced. For 3000 by 10 the short side is 10 *
// 1280 / 3000 = 4.27, giving 4. For 5000 by 1 it would be 0.256, and it is held at 1 so that the
// image does not vanish.
INSTANTIATE_TEST_SUITE_P(Sizes, TargetSizeTest,
                         ::testing::Values(SizeCase{1, 1, 1280, 1280}, SizeCase{3000, 10, 1280, 4},
                                           SizeCase{5000, 1, 1280, 1},
                                           SizeCase{1280, 720, 1280, 720},
                                           SizeCase{10, 3000, 4, 1280}));

struct AlphaCase {
  std::array<uint8_t, 4> in;
  std::array<uint8_t, 3> out;
};

class AlphaTest : public ::testing::TestWithParam<AlphaCase> {};

// The row is 1280 wide, so no scaling takes place and the first pixel is not mixed with its white
// neighbours.
TEST_P(AlphaTest, FlattenedOnWhite) {
  std::vector<uint8_t> px(1280 * 4, 255);
  std::copy(GetParam().in.begin(), GetParam().in.end(), px.begin());
  std::optional<RgbImage> image = prepare_ocr_image(png(1280, 1, px), ExtractOptions{});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels[0], GetParam().out[0]);
  EXPECT_EQ(image->pixels[1], GetParam().out[1]);
  EXPECT_EQ(image->pixels[2], GetParam().out[2]);
}

// Each channel is blended with white by alpha. Black at 128 leaves 255 - 128 = 127 of the white;
// red at alpha 1 keeps red at 255 and lowers the other two channels by one to 254. Fully
// transparent pixels become white whatever colour they carry.
INSTANTIATE_TEST_SUITE_P(Alpha, AlphaTest,
                         ::testing::Values(AlphaCase{{0, 0, 0, 0}, {255, 255, 255}},
                                           AlphaCase{{0, 0, 0, 128}, {127, 127, 127}},
                                           AlphaCase{{200, 100, 50, 255}, {200, 100, 50}},
                                           AlphaCase{{255, 0, 0, 1}, {255, 254, 254}}));

// Refusal is an empty optional, not an exception. The second input is a bare PNG signature,
// recognisable as a PNG but without any image behind it.
TEST(PrepareImage, UndecodableOrOverLimitImagesAreRefused) {
  ExtractOptions options;
  EXPECT_FALSE(prepare_ocr_image("no image at all", options));
  EXPECT_FALSE(prepare_ocr_image(std::string("\x89PNG\r\n\x1a\n", 8), options));
  // The picture has 10 * 10 = 100 pixels, one more than allowed.
  options.limits.max_image_pixels = 99;
  EXPECT_FALSE(prepare_ocr_image(png(10, 10, pattern(10, 10)), options));
  // The scaled size counts too: 1 × 1 becomes 1280 × 1280.
  options.limits.max_image_pixels = 1280 * 1280 - 1;
  EXPECT_FALSE(prepare_ocr_image(png(1, 1, pattern(1, 1)), options));
  options.limits.max_image_pixels = 1280 * 1280;
  // The pixel limit now fits exactly, so the byte limit must be what refuses. It is charged at
  // four bytes per pixel, 6553600 in all, although the prepared image holds three.
  options.limits.max_expanded_bytes = 1280 * 1280 * 4 - 1;
  EXPECT_FALSE(prepare_ocr_image(png(1, 1, pattern(1, 1)), options));
}

// JPEG pictures (tests/fixtures/ocr/make-images.sh): RGB, grey and CMYK
// decode at their size; the CMYK one through the engine's ink conversion,
// a neutral dark grey as pdftoppm shows it (27, 27, 28).
TEST(PrepareImage, JpegPicturesAreDecoded) {
  // The sizes follow from the fixtures: 120 by 60 and 40 by 20 both scale to 1280 by 640, and 60
  // by 120 to 640 by 1280. Colours get a tolerance, since JPEG is lossy; the grey picture must
  // still have equal channels.
  const auto dir = vostrel::testing::fixtures_dir() / "ocr";
  ExtractOptions options;
  std::optional<RgbImage> page =
      prepare_ocr_image(vostrel::testing::read_file(dir / "page.jpg"), options);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->width, 1280u);
  EXPECT_EQ(page->height, 640u);
  EXPECT_GT(page->pixels[0], 240);  // the white corner stays white
  std::optional<RgbImage> grey =
      prepare_ocr_image(vostrel::testing::read_file(dir / "grey.jpg"), options);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->width, 640u);
  EXPECT_EQ(grey->height, 1280u);
  EXPECT_EQ(grey->pixels[0], grey->pixels[1]);
  std::optional<RgbImage> cmyk =
      prepare_ocr_image(vostrel::testing::read_file(dir / "cmyk.jpg"), options);
  ASSERT_TRUE(cmyk);
  EXPECT_EQ(cmyk->width, 1280u);
  EXPECT_EQ(cmyk->height, 640u);
  EXPECT_NEAR(cmyk->pixels[0], 27, 8);
  EXPECT_NEAR(cmyk->pixels[1], cmyk->pixels[0], 2);
  EXPECT_NEAR(cmyk->pixels[2], cmyk->pixels[0], 2);
}

// TIFF and WebP with alpha: black at half opacity is flattened to mid grey.
TEST(PrepareImage, TiffAndWebpPicturesAreDecodedWithTheirAlpha) {
  const auto dir = vostrel::testing::fixtures_dir() / "ocr";
  struct Case {
    const char* file;
    uint32_t width, height;
  };
  for (const Case& c : {Case{"half.tif", 1280, 768}, Case{"half.webp", 1280, 1280}}) {
    std::optional<RgbImage> image =
        prepare_ocr_image(vostrel::testing::read_file(dir / c.file), ExtractOptions{});
    ASSERT_TRUE(image) << c.file;
    EXPECT_EQ(image->width, c.width) << c.file;
    EXPECT_EQ(image->height, c.height) << c.file;
    // The tolerance of 1 allows for half opacity being stored as 127 or 128, which blends to 128
    // or 127.
    EXPECT_NEAR(image->pixels[0], 127, 1) << c.file;
  }
}

// Damaged pictures (every fixture cut short at many lengths, and with a
// byte flipped) give a refusal or a whole image within the limits, never a
// crash or a short pixel buffer; a cut copy keeps the header's size.
TEST(PrepareImage, CutAndDamagedPicturesAreHandled) {
  const auto dir = vostrel::testing::fixtures_dir() / "ocr";
  std::vector<std::string> files;
  for (const char* name :
       {"page.jpg", "grey.jpg", "cmyk-bars.jpg", "palette.png", "half.tif", "half.webp"})
    files.push_back(vostrel::testing::read_file(dir / name));
  files.push_back(png(30, 20, pattern(30, 20)));
  // Roomy enough for every undamaged fixture, yet a real bound: a damaged header that claims a
  // huge size must be refused, not allocated.
  const ImageDecodeLimits limits{1u << 20, 1u << 24};
  // A refusal counts as sound. An image must have at least one pixel, stay within the limit and
  // carry exactly four bytes for each pixel, or later code would read past its buffer.
  const auto sound = [&](const std::optional<RgbaImage>& image) {
    if (!image) return true;
    const uint64_t count = uint64_t{image->width} * image->height;
    return count > 0 && count <= limits.max_pixels && image->pixels.size() == count * 4;
  };
  for (size_t f = 0; f < files.size(); ++f) {
    const std::string& bytes = files[f];
    const std::optional<RgbaImage> whole = decode_image(bytes, limits);
    ASSERT_TRUE(whole) << "file " << f;
    EXPECT_FALSE(decode_image(std::string_view(bytes).substr(0, 0), limits)) << "file " << f;
    size_t refused = 0;
    // Takes about 61 evenly spaced cuts per file. The step is at least 1, because for a file under
    // 61 bytes the division gives 0 and the loop would not end.
    for (size_t cut = 1; cut < bytes.size(); cut += std::max<size_t>(1, bytes.size() / 61)) {
      const std::optional<RgbaImage> part = decode_image(std::string_view(bytes).substr(0, cut), limits);
      EXPECT_TRUE(sound(part)) << "file " << f << " cut at " << cut;
      if (part) {
        EXPECT_EQ(part->width, whole->width) << "file " << f << " cut at " << cut;
        EXPECT_EQ(part->height, whole->height) << "file " << f << " cut at " << cut;
      }
      refused += !part;
      std::string flipped = bytes;
      // XOR with a nonzero value is sure to change the byte. `cut` is below the file's length, so
      // the index is valid. The flip may hit the header and change the stated size, which is why
      // only soundness is asked for and not the original width and height.
      flipped[cut] = static_cast<char>(flipped[cut] ^ 0x5a);
      EXPECT_TRUE(sound(decode_image(flipped, limits))) << "file " << f << " flipped at " << cut;
    }
    // A cut inside the header leaves nothing to decode.
    EXPECT_GT(refused, 0u) << "file " << f;
  }
}

// One recognition with its expected result. `script` and `options` are applied after the runtime
// has been prepared. Absent token counts differ from zero: absent means that the run failed before
// there was anything to count.
struct OutcomeCase {
  const char* name;
  void (*script)(FakeScript&);
  void (*options)(ExtractOptions&);
  OcrStatus status;
  const char* error;  // "" for none
  std::string text;
  std::optional<uint32_t> input_tokens;
  std::optional<uint32_t> output_tokens;
  uint64_t position = 0;
  bool bad_image = false;
};

void no_change(ExtractOptions&) {}

class OutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

// The runtime is prepared with a faultless script, and the fault is set through the live script
// afterwards. Set earlier, a fault such as `decoder_fails` would stop preparation at the probe and
// recognition would not be reached. The fake clock moves only when the script moves it, so
// timeouts need no waiting.
TEST_P(OutcomeTest, CodesTextAndTokenCounts) {
  const OutcomeCase& c = GetParam();
  testing::ScratchDir dir;
  testing::FakeClock clock;
  FakeBackend backend(FakeScript{});
  ExtractOptions options;
  options.ocr.ocr_max_assets = 2;
  auto runtime = testing::fake_runtime(backend, options, dir);
  ASSERT_NE(runtime, nullptr);
  backend.script().clock = &clock;
  c.script(backend.script());
  c.options(options);
  const std::string image = c.bad_image ? std::string("GIF89a") : png(8, 8, pattern(8, 8));
  OcrResult r = ocr_image(*runtime, image, c.position, options, [&] { return clock.now(); });
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.error.value_or(""), c.error);
  EXPECT_EQ(r.text, c.text);
  EXPECT_EQ(r.input_tokens, c.input_tokens);
  EXPECT_EQ(r.output_tokens, c.output_tokens);
  EXPECT_FALSE(get_thread_log_quiet());
}

// The endless script gives one "x" per token, so the 4096 token cap yields exactly this text.
const std::string kLong(4096, 'x');

// Failures keep the text and counts gathered so far. Tokenizing and decoder failures have no
// counts, while a failed evaluation already reports 300 in and 0 out. With `ocr_max_assets` at 2,
// positions 0 and 1 are recognised and position 2 is refused. The pixel limit of 63 is one short
// of the 8 by 8 image.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"success",
                    [](FakeScript& s) {
                      // Outer white space is trimmed and the space between the pieces kept. The
                      // count is 2: the end token is not included.
                      s.pieces = {"  hello", " world\n"};
                    },
                    no_change, OcrStatus::kSuccess, "", "hello world", 300, 2},
        OutcomeCase{"blank",
                    [](FakeScript& s) {
                      // U+3000, the ideographic space, counts as blank too. The result is "no
                      // text", not a failure, and the two tokens are still reported.
                      s.pieces = {" \n", "\u3000"};
                    },
                    no_change, OcrStatus::kNoText, "", "", 300, 2},
        OutcomeCase{"nul_removed", [](FakeScript& s) { s.pieces = {std::string("a\0b", 3)}; },
                    no_change, OcrStatus::kSuccess, "", "ab", 300, 1},
        OutcomeCase{"output_bytes",
                    [](FakeScript& s) {
                      // The first two pieces fill the 10 bytes exactly, which is allowed. The
                      // third would pass the limit, so its token is counted but its text is left
                      // out.
                      s.pieces = {"12345", "67890", "x"};
                    },
                    [](ExtractOptions& o) { o.limits.max_output_bytes = 10; }, OcrStatus::kFailed,
                    "ocr_output_limit_exceeded", "1234567890", 300, 3},
        OutcomeCase{"endless", [](FakeScript& s) { s.endless = true; }, no_change,
                    OcrStatus::kFailed, "ocr_output_limit_exceeded", kLong, 300, 4096},
        OutcomeCase{"cut_character",
                    [](FakeScript& s) {
                      // These are the first two bytes of a three-byte UTF-8 character. The answer
                      // ends before the third arrives, so the fragment is dropped, "ab" is kept
                      // and the encoding error is reported.
                      s.pieces = {"ab", "\xEA\xB0"};
                    },
                    no_change, OcrStatus::kFailed, "ocr_invalid_text_encoding", "ab", 300, 2},
        OutcomeCase{"timeout_keeps_its_code",
                    [](FakeScript& s) {
                      // The second piece leaves a character incomplete at the moment time runs
                      // out. The fragment is dropped, but the result must still say timeout and
                      // not invalid encoding, since the cut is only a consequence of stopping.
                      s.pieces = {"a", "\xEA\xB0", "c"};
                      // Two tokens move the clock by 120000 ms, and the run ends there with "c"
                      // left out.
                      s.ms_per_step = 60000;
                    },
                    no_change, OcrStatus::kFailed, "ocr_timeout", "a", 300, 2},
        OutcomeCase{"prompt_too_long", [](FakeScript& s) { s.positions = 8191; }, no_change,
                    OcrStatus::kFailed, "ocr_context_limit_exceeded", "", 300, 0},
        OutcomeCase{"answer_reaches_the_context",
                    [](FakeScript& s) {
                      // Starting at position 8190, two tokens are produced before the context is
                      // full. The case above starts one position later and gets none. The reported
                      // input count stays 300, as it comes from the tokens and not from the
                      // positions.
                      s.positions = 8190;
                      s.pieces = {"a", "b", "c"};
                    },
                    no_change, OcrStatus::kFailed, "ocr_context_limit_exceeded", "ab", 300, 2},
        OutcomeCase{"tokenize", [](FakeScript& s) { s.tokenize_fails = true; }, no_change,
                    OcrStatus::kFailed, "ocr_processing_failed", "", std::nullopt, std::nullopt},
        OutcomeCase{"decoder", [](FakeScript& s) { s.decoder_fails = true; }, no_change,
                    OcrStatus::kFailed, "ocr_processing_failed", "", std::nullopt, std::nullopt},
        OutcomeCase{"evaluate", [](FakeScript& s) { s.evaluate_fails = true; }, no_change,
                    OcrStatus::kFailed, "ocr_processing_failed", "", 300, 0},
        OutcomeCase{"piece",
                    [](FakeScript& s) {
                      s.pieces = {"one ", "two"};
                      // Steps count from 0, so the second piece fails. Its token was already
                      // generated and is counted, giving 2, while the text holds only the first
                      // piece, trimmed.
                      s.piece_fails_at = 1;
                    },
                    no_change, OcrStatus::kFailed, "ocr_processing_failed", "one", 300, 2},
        OutcomeCase{"decode",
                    [](FakeScript& s) {
                      s.pieces = {"one ", "two"};
                      // The decode after the first token fails. Its piece is in the text by then,
                      // so "one" and a count of 1 survive: a piece is stored before its token is
                      // fed back.
                      s.decode_fails_at = 0;
                    },
                    no_change, OcrStatus::kFailed, "ocr_processing_failed", "one", 300, 1},
        OutcomeCase{"bad_image", [](FakeScript&) {}, no_change, OcrStatus::kFailed,
                    "ocr_image_decode_failed", "", std::nullopt, std::nullopt, 0, true},
        OutcomeCase{"image_over_pixel_limit", [](FakeScript&) {},
                    [](ExtractOptions& o) { o.limits.max_image_pixels = 63; }, OcrStatus::kFailed,
                    "ocr_image_decode_failed", "", std::nullopt, std::nullopt},
        OutcomeCase{"position_1_recognised", [](FakeScript&) {}, no_change, OcrStatus::kSuccess, "",
                    "hello", 300, 1, 1},
        OutcomeCase{"position_2_beyond_max_assets", [](FakeScript&) {}, no_change,
                    OcrStatus::kFailed, "ocr_asset_limit_exceeded", "", std::nullopt, std::nullopt,
                    2}),
    [](const auto& info) { return std::string(info.param.name); });

// Shows that the scaled image, not the original, reaches the backend: 640 by 100 is doubled to
// 1280 by 200.
TEST(Recognition, AnImageGoesToTheModelAt1280) {
  testing::ScratchDir dir;
  FakeBackend backend(FakeScript{});
  ExtractOptions options;
  auto runtime = testing::fake_runtime(backend, options, dir);
  ASSERT_NE(runtime, nullptr);
  OcrResult r = ocr_image(*runtime, png(640, 100, pattern(640, 100)), 0, options);
  EXPECT_EQ(r.status, OcrStatus::kSuccess);
  EXPECT_EQ(backend.last_width, 1280u);
  EXPECT_EQ(backend.last_height, 200u);
}

// An exception from the model must come back as an ordinary failed result. It may leave the
// session in an unknown state, so the session is marked and not used again.
TEST(Recognition, ACrashPoisonsItsSessionForTheRun) {
  testing::ScratchDir dir;
  FakeBackend backend(FakeScript{});
  ExtractOptions options;
  auto runtime = testing::fake_runtime(backend, options, dir);
  ASSERT_NE(runtime, nullptr);
  const std::string image = png(4, 4, pattern(4, 4));
  backend.script().evaluate_throws = true;
  OcrResult first = ocr_image(*runtime, image, 0, options);
  EXPECT_EQ(first.error, "ocr_processing_failed");
  EXPECT_EQ(first.input_tokens, std::nullopt);
  EXPECT_TRUE(runtime->engine().session(0).poisoned());
  // The model works again from here on. The default concurrency of 1 means a single session, so
  // the second call meets the poisoned one, and its failure can only come from that mark.
  backend.script().evaluate_throws = false;
  OcrResult second = ocr_image(*runtime, image, 0, options);
  EXPECT_EQ(second.error, "ocr_processing_failed");
  EXPECT_EQ(second.output_tokens, std::nullopt);
}

TEST(Recognition, ThreeWorkersShareTwoSessionsRoundRobin) {
  testing::ScratchDir dir;
  FakeBackend backend(FakeScript{});
  ExtractOptions options;
  options.ocr.ocr_concurrency = 2;
  auto runtime = testing::fake_runtime(backend, options, dir);
  ASSERT_NE(runtime, nullptr);
  // Both arrays are indexed by the projector's number, which stands for the session. They are
  // atomic because the workers' callbacks update them from different threads.
  std::array<std::atomic<int>, 2> active{};
  std::array<std::atomic<int>, 2> uses{};
  std::atomic<int> overlap{0};
  std::atomic<int> arrived{0};
  // Installed after preparation, so only the three recognitions are counted. It captures local
  // variables by reference, which is sound because the workers are joined before the test ends.
  backend.script().on_evaluate = [&](int session) {
    // The old value is tested: anything but 0 means that another recognition is still inside this
    // session.
    if (active[session]++ != 0) ++overlap;
    ++uses[session];
    // Announced before the wait, so the first two recognitions release each other. The wait is
    // bounded at 200 rounds, so the test cannot hang if the second one does not arrive.
    ++arrived;
    // Hold the session until a second recognition has reached the model or
    // a generous wait has passed, so that the third one must queue.
    for (int i = 0; i < 200 && arrived < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --active[session];
  };
  const std::string image = png(4, 4, pattern(4, 4));
  // Sized in advance so that each worker writes its own element: no reallocation and no lock are
  // needed. The results are read only after all workers have been joined.
  std::vector<OcrResult> results(3);
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&, i] { results[i] = ocr_image(*runtime, image, 0, options); });
  for (auto& w : workers) w.join();
  for (const OcrResult& r : results) EXPECT_EQ(r.status, OcrStatus::kSuccess);
  EXPECT_EQ(overlap, 0);  // never two recognitions in one session
  EXPECT_EQ(uses[0], 2);  // the counter gives 0, 1, 0
  EXPECT_EQ(uses[1], 1);
}

}  // namespace
}  // namespace vostrel::ocr
