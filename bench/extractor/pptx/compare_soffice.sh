#!/usr/bin/env bash
# PPTX extraction time beside LibreOffice on the same decks: the generated
# 500-slide deck and the LibreOffice fixture. Usage: compare_soffice.sh BUILD_DIR [deck.pptx ...]
# LibreOffice Impress has no plain-text export filter ("--convert-to txt"
# refuses presentations), so its nearest text-bearing export, HTML, is timed
# as well. Prints seconds per deck for each tool (best of RUNS runs, 3 by
# default, LibreOffice's start-up included, as a user running it would see)
# and the ratios.
set -euo pipefail
build=${1:?build directory}
shift
root=$(cd "$(dirname "$0")/../../.." && pwd)
bench=$build/bench/extractor/pptx/extractor_pptx_bench
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --write-deck "$work/generated500.pptx"
decks=("$work/generated500.pptx" "$root/tests/fixtures/extractor/pptx/libreoffice-deck.pptx")
for d in "$@"; do decks+=("$(realpath "$d")"); done

ours=$(VOSTREL_PPTX_DECKS=$(IFS=:; echo "${decks[*]}") "$bench" --benchmark_filter=/ \
  --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    kind, name = b["name"].split("/", 1)
    print(kind, name, b["real_time"] / 1e9, b.get("slides", 0))')

for deck in "${decks[@]}"; do
  name=$(basename "$deck")
  for target in txt html; do
    best=""
    for _ in $(seq "${RUNS:-3}"); do
      t0=$(date +%s.%N)
      if soffice --headless -env:UserInstallation="file://$work/profile" --convert-to "$target" \
          --outdir "$work/out" "$deck" >"$work/log" 2>&1 && [ -s "$work/out/${name%.pptx}.$target" ]; then
        t=$(python3 -c "print($(date +%s.%N) - $t0)")
        best=$(python3 -c "print(min(float('$t'), float('${best:-1e9}')))")
      else
        best="refused"
        break
      fi
      rm -rf "$work/out"
    done
    echo "soffice $target $deck $best"
  done
done >"$work/soffice"

python3 - "$work/soffice" <<PY
import sys
ours = {}
for line in """$ours""".splitlines():
    kind, name, secs, slides = line.split()
    ours[(kind, name)] = (float(secs), float(slides))
for line in open(sys.argv[1]):
    _, target, deck, best = line.split()
    s, rate = ours[("BM_StructuredDeck", deck)]
    p, _ = ours[("BM_PlainDeck", deck)]
    label = deck.rsplit("/", 1)[-1]
    if target == "txt":
        print(f"{label}: vostrel structured {s:.4f} s ({rate:.0f} slides/s), plain {p:.4f} s (in-process)")
    if best == "refused":
        print(f"  soffice --convert-to {target}: refused (no export filter)")
    else:
        b = float(best)
        print(f"  soffice --convert-to {target}: {b:.2f} s -> vostrel structured is {b / s:.0f}x faster")
PY
