#!/usr/bin/env bash
# Builds the engine and extractor fuzzers with clang's libFuzzer (plus ASan
# and UBSan) through CMake into build-engine-fuzz/, linking the fuzz entry
# points against the project libraries. Run one with, for example:
#   build-engine-fuzz/engine_detect_fuzzer -max_total_time=300 tests/fixtures/engine/fuzz/detect
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-engine-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_FLAGS="$flags" -DVOSTREL_BUILD_BENCH=OFF -DVOSTREL_WERROR=OFF
cmake --build "$out" --target vostrel_engine vostrel_extractor
link=(-fsanitize=fuzzer,address,undefined)
libs=("$out"/src/extractor/libvostrel_extractor.a "$out"/src/engine/libvostrel_engine.a
  "$out"/src/document/libvostrel_document.a "$out"/src/container/libvostrel_zip.a
  "$out"/src/container/libvostrel_ole2.a "$out"/src/container/libvostrel_xml.a
  "$out"/src/platform/libvostrel_platform.a "$out"/src/util/libvostrel_util.a
  -lgumbo -licuuc -lz -lbz2 -llzma -lzstd -lcrypto -lspdlog -lfmt)
for f in detect image; do
  clang++ -std=c++20 $flags "${link[@]}" -I"$root/src" "$root/tests/engine/fuzz/${f}_fuzzer.cc" "${libs[@]}" \
    -o "$out/engine_${f}_fuzzer" &
done
clang++ -std=c++20 $flags "${link[@]}" -I"$root/src" "$root/tests/extractor/fuzz/text_fuzzer.cc" "${libs[@]}" \
  -o "$out/extractor_text_fuzzer" &
wait
