#!/bin/sh
# Time and peak resident memory of `extract` on the PDFs that cost memory
# far beyond their size (make_memory_pdfs.py), for each binary given, the
# binaries alternating file by file so that both meet the same machine.
#   bench/pdf-backend/compare_memory.sh BINARY...
# MEMORY_LIMIT_KB (default 8000000) caps each run's address space: an
# unbounded run of the TJ page once took 19 GB before it was killed.
set -eu
[ $# -ge 1 ] || { echo "usage: compare_memory.sh BINARY..." >&2; exit 2; }
here=$(dirname "$0")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$here/make_memory_pdfs.py" "$dir/in" > /dev/null
limit=${MEMORY_LIMIT_KB:-8000000}
printf '%-14s %-40s %6s %10s %12s %s\n' file binary exit wall max_rss_kb status
for f in tj-array oddities one-line; do
  for bin in "$@"; do
    out="$dir/out"
    rm -rf "$out"
    set +e
    (ulimit -v "$limit"; /usr/bin/time -v "$bin" extract --input "$dir/in/$f.pdf" --output "$out") \
      > "$dir/log" 2>&1
    rc=$?
    set -e
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/log")
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/log")
    status=$(sed -n 's/^  "status": "\([a-z]*\)",$/\1/p' "$out/manifest.json" 2>/dev/null | head -1)
    printf '%-14s %-40s %6s %10s %12s %s\n' "$f" "$bin" "$rc" "$wall" "$rss" "${status:--}"
  done
done
