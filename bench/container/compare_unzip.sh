#!/usr/bin/env bash
# Times `unzip -p` on a 64 MiB deflate entry for comparison with
# ZipEntryDeflate (streamed) and ZipEntryDeflateWhole (read whole within a
# budget) of container_bench (same content generator is not needed: any
# 64 MiB text gives a comparable ratio). Usage: compare_unzip.sh [build-dir]
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 -c "
import random
r = random.Random(42)
w = ['alpha','beta','gamma','delta','sheet','cell','value','row','\n']
out = []
n = 0
while n < 64 << 20:
    s = r.choice(w) + ' '
    out.append(s); n += len(s)
open('$work/a.txt','w').write(''.join(out)[:64 << 20])"
(cd "$work" && zip -q -X a.zip a.txt)
start=$(date +%s.%N)
for i in 1 2 3; do unzip -p "$work/a.zip" > /dev/null; done
end=$(date +%s.%N)
python3 -c "t=($end-$start)/3; print(f'unzip -p: {t*1000:.1f} ms per run, {64/t:.0f} MiB/s')"
"$build/bench/container/container_bench" --benchmark_filter='ZipEntryDeflate'

