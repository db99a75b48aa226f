#!/usr/bin/env bash
# Builds the targets fuzzer with clang's libFuzzer (plus ASan and UBSan) into
# build-targets-fuzz/ (clang: scripts/install-fuzz-deps). Run it with, for example:
#   build-targets-fuzz/targets_fuzzer -max_total_time=300 -max_len=20000 tests/fixtures/targets/fuzz_corpus
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-targets-fuzz}
mkdir -p "$out/obj"
flags=(-std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -I"$root/src")
# Each BLAKE3 kernel gets only its own instruction set, as in the CMake build.
clang++ "${flags[@]}" -msse4.1 -c "$root/src/util/blake3_sse41.cc" -o "$out/obj/blake3_sse41.o" &
clang++ "${flags[@]}" -mavx2 -c "$root/src/util/blake3_avx2.cc" -o "$out/obj/blake3_avx2.o" &
clang++ "${flags[@]}" -mavx512f -c "$root/src/util/blake3_avx512.cc" -o "$out/obj/blake3_avx512.o" &
wait
sources=("$root"/src/targets/*.cc "$root"/src/document/*.cc)
for f in "$root"/src/util/*.cc; do
  case "$f" in *blake3_sse41.cc|*blake3_avx2.cc|*blake3_avx512.cc) ;; *) sources+=("$f") ;; esac
done
clang++ "${flags[@]}" -fsanitize=fuzzer "$root/tests/targets/fuzz/targets_fuzzer.cc" "${sources[@]}" \
  "$out"/obj/*.o $(pkg-config --libs icu-uc) -o "$out/targets_fuzzer"
