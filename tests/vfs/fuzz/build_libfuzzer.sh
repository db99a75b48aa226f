#!/usr/bin/env bash
# Builds the discovery fuzzers with clang's libFuzzer (plus ASan and UBSan)
# into build-vfs-fuzz/. Run one with, for example:
#   build-vfs-fuzz/sniff_fuzzer -max_total_time=300 tests/fixtures/vfs/fuzz/sniff tests/fixtures/vfs/sniff
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-vfs-fuzz}
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root/src")
clang++ "${flags[@]}" "$root/tests/vfs/fuzz/sniff_fuzzer.cc" "$root/src/vfs/input_kinds.cc" \
  "$root/src/vfs/compressed_peek.cc" -lz -lbz2 -o "$out/sniff_fuzzer"
# The TAR reader with its streams and member names.
clang++ "${flags[@]}" "$root/tests/vfs/fuzz/tar_fuzzer.cc" "$root/src/vfs/tar_reader.cc" \
  "$root/src/vfs/byte_streams.cc" "$root/src/vfs/member_names.cc" "$root/src/util/utf8.cc" \
  "$root/src/platform/system_error.cc" "$root/src/platform/files.cc" -lz -lbz2 -licuuc -o "$out/tar_fuzzer"
