#!/usr/bin/env bash
# Builds the HWP fuzzers (HWP 5 record streams, HWPX section parts) with
# clang's libFuzzer plus ASan and UBSan through CMake into build-hwp-fuzz/.
# Run one with, for example:
#   build-hwp-fuzz/hwp5_records_fuzzer -max_total_time=300 tests/fixtures/extractor/hwp/fuzz/hwp5_records
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
out=${1:-$root/build-hwp-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_FLAGS="$flags" -DVOSTREL_BUILD_BENCH=OFF -DVOSTREL_WERROR=OFF >/dev/null
cmake --build "$out" --target vostrel_hwp
link=(-fsanitize=fuzzer,address,undefined)
libs=("$out"/src/extractor/hwp/libvostrel_hwp.a "$out"/src/extractor/ooxml/libvostrel_ooxml.a
  "$out"/src/engine/libvostrel_engine.a "$out"/src/document/libvostrel_document.a
  "$out"/src/container/libvostrel_zip.a "$out"/src/container/libvostrel_ole2.a
  "$out"/src/container/libvostrel_xml.a "$out"/src/platform/libvostrel_platform.a
  "$out"/src/util/libvostrel_util.a -lz -lbz2 -llzma -lzstd -lcrypto -lspdlog -lfmt)
for name in hwp5_records_fuzzer hwpx_section_fuzzer; do
  clang++ -std=c++20 $flags "${link[@]}" -I"$root/src" "$root/tests/extractor/hwp/fuzz/$name.cc" \
    -Wl,--start-group "${libs[@]}" -Wl,--end-group -o "$out/$name" &
done
wait
