// BLAKE3 throughput: one 256 MiB buffer per backend, and the streaming case
// of many small pieces (the JSON writer feeds a few bytes at a time).
//
// Compare with the reference tool on a file of the same size:
//   head -c 268435456 /dev/urandom > /tmp/big.bin
//   time b3sum --num-threads 1 /tmp/big.bin

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "util/blake3.h"

namespace {

const std::string& buffer(std::size_t size) {
  static std::string data;
  if (data.size() < size) {
    std::mt19937_64 rng(42);
    data.resize(size);
    for (auto& c : data) c = static_cast<char>(rng());
  }
  return data;
}

void BM_Blake3Buffer(benchmark::State& state, vostrel::Blake3Backend backend) {
  if (!vostrel::blake3_backend_available(backend)) {
    state.SkipWithError("backend not supported by this processor");
    return;
  }
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string_view data(buffer(size).data(), size);
  for (auto _ : state) {
    vostrel::Blake3Hasher h(backend);
    h.update(data);
    benchmark::DoNotOptimize(h.finalize());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

// Pieces of state.range(0) bytes into one hasher, 1 MiB per iteration.
void BM_Blake3SmallPieces(benchmark::State& state) {
  const auto piece = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kTotal = 1 << 20;
  const std::string& data = buffer(kTotal);
  for (auto _ : state) {
    vostrel::Blake3Hasher h;
    for (std::size_t pos = 0; pos + piece <= kTotal; pos += piece)
      h.update(data.data() + pos, piece);
    benchmark::DoNotOptimize(h.finalize());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTotal);
}

// Short whole messages, as in content hashes of single blocks.
void BM_Blake3ShortMessage(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string_view data(buffer(size).data(), size);
  for (auto _ : state) benchmark::DoNotOptimize(vostrel::blake3_hex(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

constexpr std::int64_t k256MiB = std::int64_t{256} << 20;

BENCHMARK_CAPTURE(BM_Blake3Buffer, automatic, vostrel::Blake3Backend::automatic)
    ->Arg(k256MiB)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Blake3Buffer, avx512, vostrel::Blake3Backend::avx512)
    ->Arg(k256MiB)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Blake3Buffer, avx2, vostrel::Blake3Backend::avx2)
    ->Arg(k256MiB)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Blake3Buffer, sse41, vostrel::Blake3Backend::sse41)
    ->Arg(k256MiB)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Blake3Buffer, portable, vostrel::Blake3Backend::portable)
    ->Arg(k256MiB)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blake3SmallPieces)->Arg(1)->Arg(8)->Arg(64)->Arg(1000);
BENCHMARK(BM_Blake3ShortMessage)->Arg(64)->Arg(133)->Arg(1024)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
