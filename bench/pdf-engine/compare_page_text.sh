#!/usr/bin/env bash
# Text of every page (pdfinspect text) of a 300-page LibreOffice export and
# of py-pdf/GeoTopo-komprimiert.pdf, beside pdftotext (poppler-utils) on the
# same files; one run each. The LibreOffice file is made by
# compare_fonts.sh's recipe under /dev/shm when it is not there.
#   bench/pdf-engine/compare_page_text.sh [build-dir]
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
lo=/dev/shm/vostrel-cjk300/cjk300.pdf
geo="$root/../shared/testdata/pdf/py-pdf/GeoTopo-komprimiert.pdf"
if [ ! -f "$lo" ]; then
  "$here/compare_fonts.sh" "$build" "$lo" >/dev/null
fi
command -v pdftotext >/dev/null || { echo "pdftotext (poppler-utils) not installed"; exit 1; }
ms() { echo $(( ($2 - $1) / 1000000 )); }
for pdf in "$lo" "$geo"; do
  [ -f "$pdf" ] || { echo "missing $pdf"; continue; }
  echo "file: $pdf ($(pdfinfo "$pdf" 2>/dev/null | awk '/^Pages:/ {print $2}') pages)"
  start=$(date +%s%N)
  bytes=$("$build/tools/pdfinspect/pdfinspect" text "$pdf" | wc -c)
  mid=$(date +%s%N)
  ref=$(pdftotext "$pdf" - | wc -c)
  end=$(date +%s%N)
  a=$(ms "$start" "$mid")
  b=$(ms "$mid" "$end")
  echo "pdfinspect text: $a ms ($bytes bytes); pdftotext: $b ms ($ref bytes); ratio $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
done
