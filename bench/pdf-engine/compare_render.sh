#!/usr/bin/env bash
# One run of page rendering at a 1280-pixel long side over one PDF: our
# renderer (pdf_render_bench), pdftoppm -scale-to 1280 and
# mutool draw -w 1280 -h 1280, each writing PNG; prints ms per page and the
# ratios.
#   bench/pdf-engine/compare_render.sh BUILD_DIR [PDF]
# Without PDF, make_render_bench_pdf.py writes the 100-page LibreOffice export.
set -euo pipefail
build=${1:?usage: compare_render.sh BUILD_DIR [PDF]}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pdf=${2:-$tmp/render-bench.pdf}
[ -f "$pdf" ] || python3 "$here/make_render_bench_pdf.py" "$pdf"
pages=$("$build/tools/pdfinspect/pdfinspect" pages "$pdf" | sed -n 's/^pages=//p')
ms() { python3 -c "import sys; print(f'{(float(sys.argv[2]) - float(sys.argv[1])) * 1000 / float(sys.argv[3]):.1f}')" "$@"; }
ours=$(VOSTREL_RENDER_BENCH_PDF="$pdf" "$build/bench/pdf-engine/pdf_render_bench" --benchmark_format=json |
  python3 -c "import json,sys; b=json.load(sys.stdin)['benchmarks'][0]; print(f\"{b['real_time'] / $pages:.1f}\")")
t0=$(date +%s.%N); pdftoppm -png -scale-to 1280 "$pdf" "$tmp/p"; t1=$(date +%s.%N)
poppler=$(ms "$t0" "$t1" "$pages")
mupdf=n/a
if command -v mutool >/dev/null; then
  t0=$(date +%s.%N); mutool draw -q -w 1280 -h 1280 -o "$tmp/m%d.png" "$pdf" >/dev/null 2>&1; t1=$(date +%s.%N)
  mupdf=$(ms "$t0" "$t1" "$pages")
fi
echo "pages: $pages"
echo "ours:     $ours ms/page"
echo "pdftoppm: $poppler ms/page (ours/pdftoppm $(python3 -c "print(f'{$ours / $poppler:.2f}')"))"
[ "$mupdf" = n/a ] || echo "mutool:   $mupdf ms/page (ours/mutool $(python3 -c "print(f'{$ours / $mupdf:.2f}')"))"
