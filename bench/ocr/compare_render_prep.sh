#!/usr/bin/env bash
# One run of render-mode OCR preparation (1280-pixel render, image
# preparation, an instant recogniser) over a 50-page scan, beside
# pdftoppm -scale-to 1280 -png on the same file; prints ms per page and the
# ratio.
#   bench/ocr/compare_render_prep.sh BUILD_DIR [PDF]
# Without PDF, 50 A4 pages at 200 dpi are drawn with ImageMagick as grey
# JPEGs and wrapped by img2pdf.
set -euo pipefail
build=${1:?usage: compare_render_prep.sh BUILD_DIR [PDF]}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pdf=${2:-}
if [ -z "$pdf" ]; then
  pdf=$tmp/scan50.pdf
  for n in $(seq 1 50); do
    convert -size 1654x2339 xc:white +noise Gaussian -colorspace Gray -fill black -pointsize 40 \
      -annotate +150+300 "Scanned page $n: the quick brown fox jumps over the lazy dog" \
      -quality 75 "$tmp/p$(printf %02d "$n").jpg"
  done
  img2pdf --imgsize 200dpi -o "$pdf" "$tmp"/p*.jpg
fi
pages=$(pdfinfo "$pdf" | sed -n 's/^Pages: *//p')
ours=$(VOSTREL_OCR_BENCH_PDF="$pdf" "$build/bench/ocr/ocr_render_bench" --benchmark_format=json |
  python3 -c "import json,sys; b=json.load(sys.stdin)['benchmarks'][0]; print(f\"{b['real_time'] / $pages:.1f}\")")
t0=$(date +%s.%N); pdftoppm -png -scale-to 1280 "$pdf" "$tmp/r"; t1=$(date +%s.%N)
poppler=$(python3 -c "print(f'{($t1 - $t0) * 1000 / $pages:.1f}')")
echo "pages: $pages"
echo "ours (render + preparation): $ours ms/page"
echo "pdftoppm -scale-to 1280 -png: $poppler ms/page (ours/pdftoppm $(python3 -c "print(f'{$ours / $poppler:.2f}')"))"
