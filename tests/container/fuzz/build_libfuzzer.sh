#!/usr/bin/env bash
# Builds the container fuzzers with clang's libFuzzer (plus ASan and UBSan)
# into build-container-fuzz/. Run one with, for example:
#   build-container-fuzz/xml_fuzzer -max_total_time=300 tests/fixtures/container/fuzz/xml
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-container-fuzz}
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root/src")
zip_sources=("$root"/src/container/zip/*.cc "$root/src/util/utf8.cc")
libs=(-lz -lbz2 -llzma -lzstd -lcrypto)
clang++ "${flags[@]}" "$root/tests/container/fuzz/zip_fuzzer.cc" "${zip_sources[@]}" "${libs[@]}" -o "$out/zip_fuzzer" &
clang++ "${flags[@]}" "$root/tests/container/fuzz/zip_lenient_fuzzer.cc" "${zip_sources[@]}" "${libs[@]}" -o "$out/zip_lenient_fuzzer" &
clang++ "${flags[@]}" "$root/tests/container/fuzz/ole2_fuzzer.cc" "$root/src/container/ole2/compound_file.cc" -o "$out/ole2_fuzzer" &
clang++ "${flags[@]}" "$root/tests/container/fuzz/xml_fuzzer.cc" "$root"/src/container/xml/*.cc -o "$out/xml_fuzzer" &
wait
