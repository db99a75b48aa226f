#!/usr/bin/env bash
# Whole batches over a tree (default /usr/share/doc, copied without its links)
# and over the same tree as one ZIP, side by side: wall time of `vostrel batch` into JSONL, RUNS times
# each (default 3), and the zip/tree ratio of the best runs.
#   bench/vfs/compare_zip_tree.sh [build-dir] [tree]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
tree=${2:-/usr/share/doc}
runs=${RUNS:-3}
bin=$build/vostrel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy without symbolic links, so the walk and zip see the same files
# (zip would follow links the walk does not).
cp -a "$tree" "$work/tree"
find "$work/tree" -type l -delete
tree=$work/tree
(cd "$work" && zip -qr "$work/tree.zip" tree)
best() {
  local input=$1 b=
  for i in $(seq "$runs"); do
    rm -rf "$work/out"
    local s=$(date +%s.%N)
    "$bin" batch --input "$input" --output "$work/out" --max-failures 1000000000 >/dev/null 2>&1 || true
    local t=$(echo "$(date +%s.%N) - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
t_tree=$(best "$tree")
t_zip=$(best "$work/tree.zip")
printf 'tree %s: %.2f s\nzip  %s: %.2f s (%s bytes)\nratio zip/tree: %.2f\n' "$tree" "$t_tree" "tree.zip" "$t_zip" \
  "$(stat -c %s "$work/tree.zip")" "$(echo "$t_zip / $t_tree" | bc -l)"
