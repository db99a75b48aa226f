#!/usr/bin/env bash
# Raw text spans of every page (pdfinspect spans --raw) of a 500-page
# pdflatex book and a 300-page LibreOffice document, beside pdftotext -raw
# (poppler-utils) on the same files; one run each. The files are made by
# compare_font_load.sh's recipes under /dev/shm when they are not there.
#   bench/pdf-engine/compare_spans.sh [build-dir]
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
cjk=/dev/shm/vostrel-cjk300/cjk300.pdf
book=/dev/shm/vostrel-book500/book.pdf
if [ ! -f "$cjk" ] || [ ! -f "$book" ]; then
  "$here/compare_font_load.sh" "$build" >/dev/null
fi
command -v pdftotext >/dev/null || { echo "pdftotext (poppler-utils) not installed"; exit 1; }
ms() { echo $(( ($2 - $1) / 1000000 )); }
for pdf in "$book" "$cjk"; do
  echo "file: $pdf ($(pdfinfo "$pdf" 2>/dev/null | awk '/^Pages:/ {print $2}') pages)"
  start=$(date +%s%N)
  spans=$("$build/tools/pdfinspect/pdfinspect" spans "$pdf" --raw | wc -l)
  mid=$(date +%s%N)
  pdftotext -raw "$pdf" - >/dev/null
  end=$(date +%s%N)
  a=$(ms "$start" "$mid")
  b=$(ms "$mid" "$end")
  echo "pdfinspect spans --raw: $a ms ($spans spans); pdftotext -raw: $b ms; ratio $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
done
