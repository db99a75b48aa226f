#!/usr/bin/env bash
# Builds the database URL fuzzer with clang's libFuzzer (plus ASan and UBSan)
# into build-db-fuzz/. Run it with, for example:
#   build-db-fuzz/url_fuzzer -max_total_time=300 tests/fixtures/output/db/fuzz/urls
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
out=${1:-$root/build-db-fuzz}
mkdir -p "$out"
sources=(output/db/db_url.cc output/db/url_label.cc output/db/write_mode.cc output/db/table_name.cc)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root/src" \
  "$root/tests/output/db/fuzz/url_fuzzer.cc" "${sources[@]/#/$root/src/}" -o "$out/url_fuzzer"
