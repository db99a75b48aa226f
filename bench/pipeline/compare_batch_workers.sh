#!/usr/bin/env bash
# How `vostrel batch` scales from one worker to eight on many small documents,
# measured as a user runs it, in one run:
#  - the tree: the shared test data's office, HWP and HWPX files plus the
#    HTML, Markdown and text files of /usr/share/doc of at most 512 KiB each
#    (small documents, so that no single file bounds the eight-worker run);
#  - `vostrel batch --layout jsonl --no-cache --memory-budget-bytes 8589934592`
#    with 1 and 8 workers, input and output both on tmpfs (/dev/shm) and both
#    on disk (DISK_BASE, default /var/tmp), REPEAT times each (default 3),
#    the runs of one place interleaved; the median wall time, user and system
#    time, and the highest peak RSS (from /usr/bin/time);
#  - with a second binary (BASELINE=path), the same runs side by side.
# The records are checked as well: with 1 worker every output file of every
# binary equals the first binary's byte for byte; with 8 workers (records
# arrive in the order workers finish) each shard kind's lines, joined and
# sorted, equal the 1-worker run's, and the asset folders are equal.
# Usage: compare_batch_workers.sh BUILD_DIR   (KEEP=1 keeps the trees)
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
testdata=$(cd "$here/../../../shared/testdata" 2>/dev/null && pwd) || {
  echo "no ../shared/testdata beside the repository" >&2
  exit 2
}
repeat=${REPEAT:-3}
budget=8589934592
shm=$(mktemp -d /dev/shm/vostrel-workers.XXXXXX)
disk=$(mktemp -d "${DISK_BASE:-/var/tmp}/vostrel-workers.XXXXXX")
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$shm" "$disk"' EXIT

# Own copies: each binary writes its default settings file beside itself.
binaries=(new)
mkdir -p "$shm/bin/new"
cp "$build/vostrel" "$shm/bin/new/vostrel"
if [ -n "${BASELINE:-}" ]; then
  binaries=(baseline new)
  mkdir -p "$shm/bin/baseline"
  cp "$BASELINE" "$shm/bin/baseline/vostrel"
fi

make_tree() {
  local to=$1
  mkdir -p "$to/doc"
  cp -a "$testdata/office" "$testdata/hwp" "$testdata/hwpx" "$to/"
  (cd /usr/share/doc && find . -type f \( -name '*.html' -o -name '*.md' -o -name '*.txt' \) -size -513k -print0 |
    tar --null -T - -cf -) | tar -C "$to/doc" -xf -
}
make_tree "$shm/tree"
cp -a "$shm/tree" "$disk/tree"
files=$(find "$shm/tree" -type f | wc -l)
bytes=$(du -sb "$shm/tree" | cut -f1)
echo "tree: $files files, $((bytes / 1048576)) MiB; $(nproc) processors; load at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# run BINARY PLACE WORKERS REP: one batch under /usr/bin/time.
run() {
  local bin=$1 place=$2 workers=$3 rep=$4 out
  out="$place/out-$bin-$workers"
  rm -rf "$out"
  /usr/bin/time -f '%e %U %S %M' -o "$place/time.txt" "$shm/bin/$bin/vostrel" batch --input "$place/tree" \
    --output "$out" --layout jsonl --no-cache --memory-budget-bytes "$budget" --workers "$workers" \
    >/dev/null 2>"$place/err-$bin-$workers.txt" || true
  # Some of the test documents are damaged on purpose: a run that fails them
  # exits non-zero but still writes its summary.
  grep -q '^   Files discovered: ' "$place/err-$bin-$workers.txt" || {
    echo "$bin, $workers workers in $place ended without a summary:" >&2
    tail -5 "$place/err-$bin-$workers.txt" >&2
    exit 1
  }
  echo "$bin $workers $rep $(tail -1 "$place/time.txt")" >>"$place/times.txt"
}

# same_records PLACE: the checks described above.
same_records() {
  local place=$1 first=${binaries[0]} bin kind
  for bin in "${binaries[@]}"; do
    if [ "$bin" != "$first" ]; then
      diff -r -q "$place/out-$first-1" "$place/out-$bin-1" >/dev/null ||
        { echo "  RECORDS DIFFER: $bin against $first, 1 worker"; return 1; }
    fi
    for kind in manifest agent text embedding search; do
      cmp -s <(cat "$place/out-$bin-1/${kind}"_*.jsonl 2>/dev/null | LC_ALL=C sort -T "$shm") \
        <(cat "$place/out-$bin-8/${kind}"_*.jsonl 2>/dev/null | LC_ALL=C sort -T "$shm") ||
        { echo "  RECORDS DIFFER: $bin $kind lines, 8 workers against 1"; return 1; }
    done
    if [ -d "$place/out-$bin-1/assets" ]; then
      diff -r -q "$place/out-$bin-1/assets" "$place/out-$bin-8/assets" >/dev/null ||
        { echo "  RECORDS DIFFER: $bin assets, 8 workers against 1"; return 1; }
    fi
  done
  echo "  records: the same in every run"
}

for place in "$shm" "$disk"; do
  [ "$place" = "$shm" ] && name="tmpfs (/dev/shm)" || name="disk ($(dirname "$disk"))"
  : >"$place/times.txt"
  for rep in $(seq "$repeat"); do
    for bin in "${binaries[@]}"; do
      for workers in 1 8; do run "$bin" "$place" "$workers" "$rep"; done
    done
  done
  echo "== $name, $repeat runs each, load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 - "$place/times.txt" "$files" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
files = int(sys.argv[2])
by = {}
for bin, workers, rep, wall, user, sys_, rss in rows:
    by.setdefault((bin, int(workers)), []).append((float(wall), float(user), float(sys_), int(rss)))
for bin in dict.fromkeys(b for b, _ in by):
    med = {}
    for w in (1, 8):
        runs = by[(bin, w)]
        wall = statistics.median(r[0] for r in runs)
        med[w] = wall
        print(f"  {bin:8} {w} worker{'s' if w > 1 else ' '}: {wall:6.2f} s ({files / wall:6.0f} files/s), "
              f"user {statistics.median(r[1] for r in runs):5.2f} s, sys {statistics.median(r[2] for r in runs):4.2f} s, "
              f"peak RSS {max(r[3] for r in runs) / 1024:6.1f} MiB; walls {' '.join(f'{r[0]:.2f}' for r in runs)}")
    print(f"  {bin:8} eight workers: x{med[1] / med[8]:.2f} the throughput of one")
PY
  same_records "$place"
  rm -rf "$place"/out-*
done
