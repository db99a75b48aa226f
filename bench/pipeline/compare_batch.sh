#!/usr/bin/env bash
# The batch run measured as a user sees it, in one run:
#  1. documents per second of `vostrel batch` with 1, 2, 4 and 8 workers over
#     the same tree (default: a copy of /usr/share/doc), JSONL output, no disk
#     cache, a budget that lets 8 workers run; beside it pandoc converting the
#     tree's Markdown and HTML files to plain text with 1 and 8 parallel
#     processes (xargs -P) as a reference;
#  2. the disk cache against the same run without it, on trees that hold
#     every document twice (the second copy all hits): the first tree twice
#     (cheap documents, where the cache's own writes show) and four of the
#     generated 16 MiB Markdown documents twice with 2 workers (expensive
#     documents, where the hits save the extraction);
#  3. peak resident memory (from /usr/bin/time -v) against
#     --memory-budget-bytes on generated 16 MiB Markdown documents, for
#     budgets of 1, 2 and 4 GiB with the default per-document limits.
# Usage: compare_batch.sh BUILD_DIR [TREE]   (PANDOC=0 leaves the reference out;
# OUT_BASE=/dev/shm writes the outputs and the cache there, so that the final shard fsyncs
# of a busy disk, a fixed cost per run, do not hide how the workers scale)
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
tree=${2:-}
work=$(mktemp -d)
out=$(mktemp -d -p "${OUT_BASE:-$work}")/out
cache=$(dirname "$out")/cache
trap 'rm -rf "$work" "$(dirname "$out")"' EXIT
if [ -z "$tree" ]; then
  cp -a /usr/share/doc "$work/doc"
  tree=$work/doc
fi
exe=$work/vostrel
ln "$build/vostrel" "$exe" 2>/dev/null || cp "$build/vostrel" "$exe"
wide=8589934592
echo "tree: $tree ($(find "$tree" -type f | wc -l) files), $(nproc) processors, load: $(cut -d' ' -f1-3 /proc/loadavg)"

# run LABEL ARGS...: one batch under /usr/bin/time; sets secs, rss_kib, docs.
run() {
  local label=$1
  shift
  rm -rf "$out"
  /usr/bin/time -v -o "$work/time.txt" "$exe" batch --output "$out" "$@" 2>"$work/err.txt" || true
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$work/time.txt")
  rss_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  docs=$(sed -n 's/^   Files discovered: //p' "$work/err.txt")
  [ -n "$docs" ] || { echo "$label: no summary"; cat "$work/err.txt"; exit 1; }
}

echo "== documents per second by worker count"
one=""
for w in 1 2 4 8; do
  run "workers=$w" --input "$tree" --no-cache --workers "$w" --memory-budget-bytes "$wide"
  rate=$(python3 -c "print(f'{$docs/$secs:.1f}')")
  [ -z "$one" ] && one=$rate
  speedup=$(python3 -c "print(f'{$rate/$one:.2f}')")
  echo "vostrel workers=$w: $docs documents in ${secs}s = $rate docs/s (x$speedup), peak RSS ${rss_kib} KiB"
done
mapfile -t pages < <(find "$tree" -type f \( -name '*.md' -o -name '*.html' \))
for p in 1 8; do
  [ "${PANDOC:-1}" != 0 ] || break
  start=$(date +%s.%N)
  printf '%s\0' "${pages[@]}" | xargs -0 -n 16 -P "$p" sh -c 'for f; do pandoc -t plain "$f" >/dev/null 2>&1; done' _ || true
  end=$(date +%s.%N)
  python3 -c "s=$end-$start; print(f'pandoc -P $p: ${#pages[@]} Markdown/HTML files in {s:.2f}s = {${#pages[@]}/s:.1f} docs/s')"
done

mkdir "$work/big"
python3 - "$work/big" <<'PY'
import sys
words = " ".join(f"word{i % 97} text{i % 13}" for i in range(60))
for f in range(16):
    para = f"Document {f}: {words}.\n\n"
    with open(f"{sys.argv[1]}/doc{f:02}.md", "w") as out:
        n = s = 0
        while n < 16 << 20:
            chunk = f"## Section {s}\n\n" + para * 20
            out.write(chunk)
            n += len(chunk)
            s += 1
PY

# cache_pair LABEL TREE ARGS...: the same run without and with a disk cache.
cache_pair() {
  local label=$1 input=$2
  shift 2
  run nocache --input "$input" --no-cache "$@"
  local plain=$secs
  echo "$label without cache: $docs documents in ${secs}s"
  rm -rf "$cache"
  run cache --input "$input" --cache-dir "$cache" "$@"
  echo "$label with cache:    $docs documents in ${secs}s ($(sed -n 's/^   Cache         : //p' "$work/err.txt")), x$(python3 -c "print(f'{$plain/$secs:.2f}')")"
}
echo "== disk cache: every document twice"
mkdir "$work/twice" "$work/big-twice" "$work/big-twice/a"
cp -al "$tree" "$work/twice/a" 2>/dev/null || cp -a "$tree" "$work/twice/a"
cp -al "$tree" "$work/twice/b" 2>/dev/null || cp -a "$tree" "$work/twice/b"
cp "$work"/big/doc0[0-3].md "$work/big-twice/a/"
cp -a "$work/big-twice/a" "$work/big-twice/b"
cache_pair "tree twice, 8 workers:" "$work/twice" --workers 8 --memory-budget-bytes "$wide"
cache_pair "4 x 16 MiB twice, 2 workers:" "$work/big-twice" --workers 2

echo "== peak resident memory against the budget (16 different 16 MiB Markdown documents, --workers 8)"
for budget in 1073741824 2147483648 4294967296; do
  run "budget=$budget" --input "$work/big" --no-cache --workers 8 --memory-budget-bytes "$budget"
  workers=$(sed -n 's/^  Workers: \([0-9]*\)\/.*/\1/p' "$work/err.txt")
  peak=$(sed -n 's/^  Reserved peak: //p' "$work/err.txt")
  python3 -c "b=$budget; r=$rss_kib*1024; print(f'budget {b/2**30:.0f} GiB, workers {\"$workers\" or 8}: peak RSS {r/2**20:.0f} MiB = {100*r/b:.0f}% of the budget; reserved peak $peak; {$docs} documents in ${secs}s')"
done
