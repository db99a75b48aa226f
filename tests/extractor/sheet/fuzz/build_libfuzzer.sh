#!/usr/bin/env bash
# Builds the spreadsheet fuzzers (XLS, XLSB, XLSX/ODS packages) with clang's
# libFuzzer plus ASan and UBSan through CMake into build-sheet-fuzz/. Run one
# with, for example:
#   build-sheet-fuzz/xls_fuzzer -max_total_time=300 tests/fixtures/extractor/sheet/fuzz/xls
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
out=${1:-$root/build-sheet-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_FLAGS="$flags" -DVOSTREL_BUILD_BENCH=OFF -DVOSTREL_WERROR=OFF >/dev/null
cmake --build "$out" --target vostrel_sheet
link=(-fsanitize=fuzzer,address,undefined)
libs=("$out"/src/extractor/sheet/libvostrel_sheet.a "$out"/src/extractor/ooxml/libvostrel_ooxml.a
  "$out"/src/engine/libvostrel_engine.a "$out"/src/document/libvostrel_document.a
  "$out"/src/container/libvostrel_zip.a "$out"/src/container/libvostrel_ole2.a
  "$out"/src/container/libvostrel_xml.a "$out"/src/platform/libvostrel_platform.a
  "$out"/src/util/libvostrel_util.a -licuuc -lz -lbz2 -llzma -lzstd -lcrypto -lspdlog -lfmt)
inc=(-I"$root/src" -I"$root/tests")
for fuzzer in xls xlsb package; do
  clang++ -std=c++20 $flags "${link[@]}" "${inc[@]}" "$root/tests/extractor/sheet/fuzz/${fuzzer}_fuzzer.cc" \
    "${libs[@]}" -o "$out/${fuzzer}_fuzzer" &
done
wait
