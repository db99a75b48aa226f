#!/usr/bin/env bash
# Spreadsheet-to-text throughput beside xlsx2csv (XLSX) and catdoc's xls2csv
# (XLS), measured in one run on the same files: the generated 100,000-row
# XLSX sheet and its 60,000-row XLS copy (make_large.py), plus the fixture
# workbooks. Usage: compare_sheet.sh BUILD_DIR [WORK_DIR]. Prints seconds per
# file for each tool (best of 3) and the ratios; ours is the whole back-end
# (preflight, reader, rendering) in process.
set -euo pipefail
build=${1:?build directory}
work=${2:-$(mktemp -d)}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
bench=$build/bench/extractor/sheet/sheet_bench
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
[ -f "$work/large.xlsx" ] || python3 "$here/make_large.py" "$work"
fixtures=$root/tests/fixtures/extractor/sheet
xlsx=("$work/large.xlsx" "$fixtures/lo_types.xlsx")
xls=("$fixtures/lo_types.xls")
[ -f "$work/large.xls" ] && xls=("$work/large.xls" "${xls[@]}")

ours() {  # seconds per extraction of each file, from the benchmark's JSON
  VOSTREL_SHEET_FILES=$(IFS=:; echo "$*") "$bench" --benchmark_filter=BM_SheetText --benchmark_min_time=1 \
    --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; [print(b["real_time"]/1000.0) for b in json.load(sys.stdin)["benchmarks"]]'
}
tool() {  # seconds for "$@" FILE, best of 3
  python3 - "$@" <<'PY'
import subprocess, sys, time
*cmd, path = sys.argv[1:]
best = None
for _ in range(3):
    t = time.perf_counter()
    subprocess.run(cmd + [path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    d = time.perf_counter() - t
    best = d if best is None else min(best, d)
print(best)
PY
}
report() {  # label, our seconds, their seconds, file
  python3 -c 'import sys; l, o, t, f = sys.argv[1:]; o, t = float(o), float(t); print(f"{f:<28} vostrel {o:8.4f} s   {l} {t:8.4f} s   -> {t / o:6.1f}x")' "$@"
}
mapfile -t ours_xlsx < <(ours "${xlsx[@]}")
for i in "${!xlsx[@]}"; do
  report xlsx2csv "${ours_xlsx[$i]}" "$(tool xlsx2csv -a "${xlsx[$i]}")" "$(basename "${xlsx[$i]}")"
done
mapfile -t ours_xls < <(ours "${xls[@]}")
for i in "${!xls[@]}"; do
  report xls2csv "${ours_xls[$i]}" "$(tool xls2csv "${xls[$i]}")" "$(basename "${xls[$i]}")"
done
