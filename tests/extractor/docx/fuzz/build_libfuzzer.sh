#!/usr/bin/env bash
# Builds the Word back-end fuzzers (office XML readers, DOCX, DOC) with
# clang's libFuzzer plus ASan and UBSan through CMake into build-word-fuzz/.
# Run one with, for example:
#   build-word-fuzz/doc_fuzzer -max_total_time=300 tests/fixtures/extractor/doc/fuzz
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
out=${1:-$root/build-word-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_FLAGS="$flags" -DVOSTREL_BUILD_BENCH=OFF -DVOSTREL_WERROR=OFF >/dev/null
cmake --build "$out" --target vostrel_ooxml vostrel_docx vostrel_doc
link=(-fsanitize=fuzzer,address,undefined)
libs=("$out"/src/extractor/docx/libvostrel_docx.a "$out"/src/extractor/doc/libvostrel_doc.a
  "$out"/src/extractor/ooxml/libvostrel_ooxml.a "$out"/src/engine/libvostrel_engine.a
  "$out"/src/document/libvostrel_document.a "$out"/src/container/libvostrel_zip.a
  "$out"/src/container/libvostrel_ole2.a "$out"/src/container/libvostrel_xml.a
  "$out"/src/platform/libvostrel_platform.a "$out"/src/util/libvostrel_util.a
  -licuuc -lz -lbz2 -llzma -lzstd -lcrypto -lspdlog -lfmt)
inc=(-I"$root/src" -I"$root/tests")
clang++ -std=c++20 $flags "${link[@]}" "${inc[@]}" "$root/tests/extractor/doc/fuzz/doc_fuzzer.cc" "${libs[@]}" \
  -o "$out/doc_fuzzer" &
clang++ -std=c++20 $flags "${link[@]}" "${inc[@]}" "$root/tests/extractor/docx/fuzz/docx_fuzzer.cc" "${libs[@]}" \
  -o "$out/docx_fuzzer" &
clang++ -std=c++20 $flags "${link[@]}" "${inc[@]}" "$root/tests/extractor/ooxml/fuzz/office_xml_fuzzer.cc" \
  "${libs[@]}" -o "$out/office_xml_fuzzer" &
wait
