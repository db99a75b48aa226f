#!/usr/bin/env bash
# Times pdf_images_bench's 50-page scan-like PDF (every image to pixels)
# beside `pdfimages -png` on the same file (which also writes PNG files), one
# run each, with peak RSS. Usage: compare_pdfimages.sh [build-dir]
set -euo pipefail
build=${1:-build}
command -v pdfimages > /dev/null || { echo "pdfimages is not installed; skipping"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PDF_IMAGES_BENCH_WRITE="$work/scan.pdf" "$build/bench/pdf-engine/pdf_images_bench" \
  --benchmark_min_time=0.01 --benchmark_repetitions=1
/usr/bin/time -f "pdfimages -png: %e s, peak RSS %M KiB" pdfimages -png "$work/scan.pdf" "$work/img"
