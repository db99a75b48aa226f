#!/usr/bin/env bash
# Builds the output names fuzzer with clang's libFuzzer (plus ASan and UBSan)
# into build-output-fuzz/. Run it with, for example:
#   build-output-fuzz/names_fuzzer -max_total_time=300 tests/fixtures/output/fuzz/names
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-output-fuzz}
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root/src")
sources=(
  output/shard_names.cc output/document_layout.cc output/document_folder.cc output/file_system.cc
  output/publish.cc output/buffered_file.cc document/document.cc platform/files.cc platform/system_error.cc
  platform/log.cc platform/log_spdlog.cc platform/local_time.cc util/utf8.cc util/json_writer.cc util/blake3.cc)
# Each BLAKE3 kernel gets only its own instruction set.
for k in sse41:-msse4.1 avx2:-mavx2 avx512:-mavx512f; do
  clang++ "${flags[@]/-fsanitize=fuzzer,/-fsanitize=}" "${k#*:}" -c "$root/src/util/blake3_${k%%:*}.cc" \
    -o "$out/blake3_${k%%:*}.o"
done
clang++ "${flags[@]}" -DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL "$root/tests/output/fuzz/names_fuzzer.cc" \
  "$root/tests/output/fuzz/image_table_stub.cc" "${sources[@]/#/$root/src/}" "$out"/blake3_*.o \
  $(pkg-config --libs spdlog fmt) -lpthread -o "$out/names_fuzzer"
