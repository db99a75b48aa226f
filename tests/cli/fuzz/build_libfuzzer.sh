#!/usr/bin/env bash
# Builds the command-line fuzzers with clang's libFuzzer (plus ASan and UBSan)
# into build-cli-fuzz/. Run one with, for example:
#   build-cli-fuzz/toml_fuzzer -max_total_time=300 tests/fixtures/cli/fuzz/toml
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-cli-fuzz}
mkdir -p "$out/generated/cli"
cmake -DINPUT="$root/src/cli/default_settings.cnf" -DINPUT_NAME=default_settings.cnf -DNAME=kSettingsTemplate \
  -DOUTPUT="$out/generated/settings_template.cc" -P "$root/src/cli/embed_file.cmake"
cmake -DSOURCE_DIR="$root" -DOUTPUT="$out/generated/cli/build_info.h" -DCOMPILER_LINE="clang (fuzzing)" \
  -P "$root/src/cli/source_digest.cmake"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -I"$root/src" -I"$out/generated")
common=("$root/src/util/utf8.cc" "$root/src/platform/files.cc" "$root/src/platform/system_error.cc")
clang++ "${flags[@]}" "$root/tests/cli/fuzz/toml_fuzzer.cc" "$root/src/cli/toml.cc" "$root/src/cli/settings_file.cc" \
  "$out/generated/settings_template.cc" "${common[@]}" -o "$out/toml_fuzzer" &
clang++ "${flags[@]}" "$root/tests/cli/fuzz/args_fuzzer.cc" "$root/src/cli/arg_parser.cc" "$root/src/cli/arg_values.cc" \
  "$root/src/cli/definition.cc" "$root/src/cli/version.cc" "$root/src/output/db/url_label.cc" \
  "$root/src/output/db/write_mode.cc" "${common[@]}" -o "$out/args_fuzzer" &
wait
