#!/usr/bin/env bash
# Builds the PPTX fuzzers with clang's libFuzzer (plus ASan and UBSan)
# through CMake into build-pptx-fuzz/. Run one with, for example:
#   build-pptx-fuzz/pptx_part_fuzzer -max_total_time=300 tests/fixtures/extractor/pptx/fuzz/part
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
out=${1:-$root/build-pptx-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_FLAGS="$flags" -DVOSTREL_BUILD_BENCH=OFF -DVOSTREL_WERROR=OFF >/dev/null
cmake --build "$out" --target vostrel_pptx
link=(-fsanitize=fuzzer,address,undefined)
libs=("$out"/src/extractor/pptx/libvostrel_pptx.a "$out"/src/extractor/ooxml/libvostrel_ooxml.a
  "$out"/src/engine/libvostrel_engine.a "$out"/src/document/libvostrel_document.a
  "$out"/src/container/libvostrel_zip.a "$out"/src/container/libvostrel_ole2.a
  "$out"/src/container/libvostrel_xml.a "$out"/src/platform/libvostrel_platform.a
  "$out"/src/util/libvostrel_util.a -licuuc -licudata -lz -lbz2 -llzma -lzstd -lcrypto -lspdlog -lfmt)
for f in part package; do
  clang++ -std=c++20 $flags "${link[@]}" -I"$root/src" "$root/tests/extractor/pptx/fuzz/${f}_fuzzer.cc" \
    -Wl,--start-group "${libs[@]}" -Wl,--end-group -o "$out/pptx_${f}_fuzzer" &
done
wait
