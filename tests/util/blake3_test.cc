/*
 * Checks the BLAKE3 hasher and its processor-specific kernels against known digests, against the
 * portable backend and, where installed, against the b3sum tool. The parameterized tests run once
 * per backend and rely on the portable one as reference, which the known digests check in turn.
 * Further tests call the kernels directly for chunk numbers that ordinary input does not reach,
 * and cover piece sizes, repeated finalizing and the fallback for an unavailable backend.
 */
#include "util/blake3.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "util/blake3_internal.h"

namespace vostrel {
namespace {

// Input n of the published BLAKE3 test vectors: byte i is i % 251.
std::string vector_input(std::size_t n) {
  // The period of 251 does not divide the 1024-byte chunk, so neighbouring chunks differ: byte
  // 1024 is 1024 % 251 = 20, where byte 0 is 0.
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

std::string random_bytes(std::size_t n, std::uint32_t seed) {
  // The standard fixes the output of mt19937 for a given seed, so a failure can be repeated with
  // the same bytes. The cast keeps the low eight bits of each number.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string hash_with(Blake3Backend backend, std::string_view bytes) {
  Blake3Hasher h(backend);
  h.update(bytes);
  return h.finalize_hex();
}

// An input length for vector_input and its digest in hex. Later tests pick rows by index, 0 for
// the empty input and 24 for 8193 bytes, so a row inserted before those would break them.
struct Vector {
  std::size_t length;
  const char* hex;
};

// Expected digests from the b3sum tool, made with:
//   for n in 0 1 63 ...; do python3 -c "import sys; sys.stdout.buffer.write(
//     bytes(i % 251 for i in range($n)))" | b3sum --no-names; done
constexpr Vector kVectors[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {63, "e9bc37a594daad83be9470df7f7b3798297c3d834ce80ba85d6e207627b7db7b"},
    {64, "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98"},
    {65, "de1e5fa0be70df6d2be8fffd0e99ceaa8eb6e8c93a63f2d8d1c30ecb6b263dee"},
    {127, "d81293fda863f008c09e92fc382a81f5a0b4a1251cba1634016a0f86a6bd640d"},
    {128, "f17e570564b26578c33bb7f44643f539624b05df1a76c81f30acd548c44b45ef"},
    {129, "683aaae9f3c5ba37eaaf072aed0f9e30bac0865137bae68b1fde4ca2aebdcb12"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
    {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
    {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
    {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
    {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
    {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
    {5120, "9cadc15fed8b5d854562b26a9536d9707cadeda9b143978f319ab34230535833"},
    {5121, "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff"},
    {6144, "3e2e5b74e048f3add6d21faab3f83aa44d3b2278afb83b80b3c35164ebeca205"},
    {6145, "f1323a8631446cc50536a9f705ee5cb619424d46887f3c376c695b70e0f0507f"},
    {7168, "61da957ec2499a95d6b8023e2b0e604ec7f6b50e80a9678b89d2628e99ada77a"},
    {7169, "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e7817"},
    {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
    {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
    {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
    {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
    {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
};

// Runs each test below once per backend and skips those the processor lacks. Without the skip the
// hasher would fall back to portable code, and the comparisons would only set portable against
// itself.
class Blake3BackendTest : public ::testing::TestWithParam<Blake3Backend> {
 protected:
  void SetUp() override {
    if (!blake3_backend_available(GetParam())) {
      GTEST_SKIP() << blake3_backend_name(GetParam()) << " is not supported by this processor";
    }
  }
};

TEST_P(Blake3BackendTest, MatchesPublishedVectorInputs) {
  for (const Vector& v : kVectors) {
    const std::string input = vector_input(v.length);
    Blake3Hasher h(GetParam());
    h.update(input);
    EXPECT_EQ(h.finalize_hex(), v.hex) << "length " << v.length;
    // The raw digest is the same value, high nibble first in the hex form.
    const auto raw = h.finalize();
    // Two hex digits and the closing NUL; for the empty input the first byte 0xaf gives "af".
    char first[3];
    std::snprintf(first, sizeof first, "%02x", raw[0]);
    EXPECT_EQ(std::string(first), std::string(v.hex, 2)) << "length " << v.length;
  }
}

// Random piece sizes, from empty and tiny pieces to ones spanning whole
// subtrees that start at chunk numbers of every alignment.
TEST_P(Blake3BackendTest, PieceSizesDoNotChangeTheDigest) {
  // 700 whole chunks and a last one of 77 bytes, so the end of the input is not on a chunk or
  // block boundary.
  const std::string input = random_bytes(700 * 1024 + 77, 7);
  const std::string expected = hash_with(Blake3Backend::portable, input);
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    Blake3Hasher h(GetParam());
    std::size_t pos = 0;
    while (pos < input.size()) {
      std::size_t piece = 0;
      // The four ranges cover empty pieces and parts of a block, pieces of up to about two 64-byte
      // blocks, pieces of nearly three chunks, and pieces of up to about 292 chunks.
      switch (rng() % 4) {
        case 0:
          piece = rng() % 8;
          break;
        case 1:
          piece = rng() % 130;
          break;
        case 2:
          piece = rng() % 3000;
          break;
        default:
          piece = rng() % 300000;
          break;
      }
      // Clamps the last piece to what is left. A piece of 0 does not advance pos, but the loop
      // still ends because later draws do.
      piece = std::min(piece, input.size() - pos);
      h.update(input.data() + pos, piece);
      pos += piece;
    }
    EXPECT_EQ(h.finalize_hex(), expected) << "seed " << seed;
  }
  // Vector inputs byte by byte and in chunk-sized steps.
  for (std::size_t length : {1025u, 8193u, 31744u}) {
    const std::string v = vector_input(length);
    Blake3Hasher bytewise(GetParam());
    for (char c : v) bytewise.update(&c, 1);
    Blake3Hasher chunkwise(GetParam());
    // substr shortens the last step: 1025 bytes go in as 1024 and 1. Each piece is a temporary
    // string that is gone after the call.
    for (std::size_t p = 0; p < v.size(); p += 1024) chunkwise.update(v.substr(p, 1024));
    const std::string want = hash_with(Blake3Backend::portable, v);
    EXPECT_EQ(bytewise.finalize_hex(), want) << "length " << length;
    EXPECT_EQ(chunkwise.finalize_hex(), want) << "length " << length;
  }
}

// Sizes around the subtree and kernel-width boundaries, where the widest
// kernel hands its remainder to the narrower ones.
TEST_P(Blake3BackendTest, AgreesWithPortableAroundBatchBoundaries) {
  // The largest size below is 1024 * 1024 + 1023 bytes, which this buffer covers.
  const std::string input = random_bytes(1024 * 1024 + 2048, 11);
  for (std::size_t chunks :
       {2u, 3u, 4u, 5u, 8u, 9u, 12u, 16u, 17u, 31u, 127u, 128u, 129u, 255u, 256u, 257u, 1024u}) {
    // Ends on a whole chunk, on a chunk with a single byte, and on one that is a byte short of
    // full.
    for (std::size_t extra : {0u, 1u, 1023u}) {
      const std::size_t n = chunks * 1024 + extra;
      const std::string_view s(input.data(), n);
      EXPECT_EQ(hash_with(GetParam(), s), hash_with(Blake3Backend::portable, s))
          << chunks << " chunks + " << extra;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, Blake3BackendTest,
                         ::testing::Values(Blake3Backend::portable, Blake3Backend::sse41,
                                           Blake3Backend::avx2, Blake3Backend::avx512),
                         [](const auto& info) {
                           // The name becomes part of the test's name, where GoogleTest accepts
                           // only letters, digits and underscores and needs each one to be unique.
                           return std::string(blake3_backend_name(info.param));
                         });

// The counter's high word only matters beyond 4 TiB of input; drive the
// kernels directly with chunk numbers that cross 2^32 between lanes.
TEST(Blake3Kernels, CounterHighWordIsPerLane) {
  using namespace blake3_internal;
  const std::string input = random_bytes(19 * kChunkLen, 3);
  // Hashes 19 chunks lying back to back, numbered upwards from counter. 19 is not a multiple of 4,
  // 8 or 16, the number of 32-bit lanes in the SSE, AVX2 and AVX-512 registers, so a remainder is
  // left at each width.
  const auto run = [&](void (*fn)(const HashManyArgs&), std::uint64_t counter) {
    std::vector<std::uint8_t> out(19 * kOutLen);
    fn(HashManyArgs{reinterpret_cast<const std::uint8_t*>(input.data()), kChunkLen, 19,
                    kBlocksPerChunk, kIv, counter, true, 0, kChunkStart, kChunkEnd, out.data()});
    return out;
  };
  const std::pair<Blake3Backend, void (*)(const HashManyArgs&)> kernels[] = {
#if defined(__x86_64__)
    {Blake3Backend::sse41, hash_many_sse41},
    {Blake3Backend::avx2, hash_many_avx2},
    {Blake3Backend::avx512, hash_many_avx512},
#endif
    {Blake3Backend::portable, hash_many_portable},
  };
  // The high word reaches the digest at all.
  EXPECT_NE(run(hash_many_portable, 0x1234567800000000u), run(hash_many_portable, 0));
  // 0xFFFFFFFB is 2^32 - 5: chunks 0 to 4 have a high word of 0, and chunk 5 is the first with 1,
  // which falls inside a group of 4, 8 or 16 lanes. The second value gives every lane the same
  // large high word.
  for (std::uint64_t counter : {std::uint64_t{0xFFFFFFFBu}, std::uint64_t{0x1234567800000000u}}) {
    const auto want = run(hash_many_portable, counter);
    for (const auto& [backend, fn] : kernels) {
      // A kernel called directly has no fallback, so running one the processor lacks would stop
      // the test with an illegal instruction.
      if (!blake3_backend_available(backend)) continue;
      EXPECT_EQ(run(fn, counter), want) << blake3_backend_name(backend) << " at " << counter;
    }
  }
}

TEST(Blake3Hasher, FinalizeLeavesTheStateAsItWas) {
  const std::string input = random_bytes(5000, 5);
  Blake3Hasher h;
  // 3000 bytes end inside the third chunk, so finalizing here has to handle a partial chunk
  // without closing it for the update that follows.
  h.update(std::string_view(input).substr(0, 3000));
  const std::string midway = h.finalize_hex();
  EXPECT_EQ(midway, h.finalize_hex());
  EXPECT_EQ(midway, blake3_hex(std::string_view(input).substr(0, 3000)));
  h.update(std::string_view(input).substr(3000));
  EXPECT_EQ(h.finalize_hex(), blake3_hex(input));
}

// Every small piece size at every position in the block buffer.
TEST(Blake3Hasher, EveryPieceSizeUpToTwoBlocks) {
  const std::string input = random_bytes(3001, 9);
  const std::string expected = blake3_hex(input);
  // 129 is two 64-byte blocks and one byte, so pieces fall short of, fill and run past the block
  // buffer.
  for (std::size_t piece = 1; piece <= 129; ++piece) {
    Blake3Hasher h;
    for (std::size_t pos = 0; pos < input.size(); pos += piece) {
      h.update(input.data() + pos, std::min(piece, input.size() - pos));
    }
    EXPECT_EQ(h.finalize_hex(), expected) << "pieces of " << piece;
  }
}

TEST(Blake3Hasher, EmptyPiecesAndNullData) {
  Blake3Hasher h;
  // A null pointer is allowed when the length is 0; the default string_view on the next line
  // passes the same pair.
  h.update(nullptr, 0);
  h.update(std::string_view());
  EXPECT_EQ(h.finalize_hex(), kVectors[0].hex);
  EXPECT_EQ(blake3_hex(""), kVectors[0].hex);
}

TEST(Blake3Hasher, UnavailableBackendFallsBackToPortable) {
  for (Blake3Backend b : {Blake3Backend::sse41, Blake3Backend::avx2, Blake3Backend::avx512}) {
    // This holds on any processor: a supported backend runs its own kernel, an unsupported one the
    // portable code, and the digest is the same.
    EXPECT_EQ(hash_with(b, vector_input(8193)), kVectors[24].hex) << blake3_backend_name(b);
  }
  EXPECT_NE(blake3_best_backend(), Blake3Backend::automatic);
  EXPECT_TRUE(blake3_backend_available(blake3_best_backend()));
}

// Returns the first executable match in PATH order, or an empty path when PATH is unset or nothing
// matches. Empty PATH entries are skipped.
std::filesystem::path find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    // Must come before the removal below: npos + 1 wraps to 0, so the last entry would never be
    // removed and the loop would not end.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

// Single-quotes a path for /bin/sh.
std::string shell_quote(const std::string& s) {
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: a'b becomes 'a'\''b'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TEST(Blake3Oracle, MatchesB3sumOnFiles) {
  const std::filesystem::path b3sum = find_on_path("b3sum");
  if (b3sum.empty()) GTEST_SKIP() << "b3sum not found on PATH (Debian package b3sum); skipped";
  // The process id keeps test runs going on at the same time out of each other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("vostrel-blake3-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (std::size_t size : {0u, 1u, 1024u, 1048577u}) {
    const std::string bytes = random_bytes(size, static_cast<std::uint32_t>(size) + 1);
    const std::filesystem::path file = dir / ("input-" + std::to_string(size));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before b3sum opens it.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    const std::string command =
        shell_quote(b3sum.string()) + " --no-names " + shell_quote(file.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << command;
    // Room for the 64 hex digits, the newline and the closing NUL.
    char line[128] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    // The pipe is closed before the result is asserted, so a failed assertion does not leave it
    // open.
    const int status = ::pclose(pipe);
    ASSERT_TRUE(got && status == 0) << command;
    EXPECT_EQ(std::string(line, 64), blake3_hex(bytes)) << size << " bytes";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vostrel
