#!/usr/bin/env bash
# Post-processed spans and page characters over every page of 300- and
# 3,000-page LibreOffice exports (tests/fixtures/pdf-engine/page/make_running.py:
# running header, page-number footer, prose),
# 1 and 8 threads, beside `mutool draw -F stext -o /dev/null` on the same
# files (one thread; the ratio is engine time over mutool time).
# Usage: bench/pdf-engine/page_bench.sh [build-dir]
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in soffice mutool python3; do
  command -v "$tool" > /dev/null || { echo "$tool is not installed; skipping"; exit 0; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for pages in 300 3000; do
  mkdir -p "$work/$pages"
  python3 "$root/tests/fixtures/pdf-engine/page/make_running.py" "$pages" "$work/$pages"
  pdf="$work/$pages/running.pdf"
  echo "== $pages pages"
  start=$(date +%s.%N)
  mutool draw -F stext -o /dev/null "$pdf" 2> /dev/null
  end=$(date +%s.%N)
  echo "mutool draw -F stext: $(python3 -c "print(round(($end - $start) * 1000, 1))") ms"
  VOSTREL_PAGE_BENCH_PDF="$pdf" "$build/bench/pdf-engine/pdf_page_bench" --benchmark_min_time=0.01 \
    --benchmark_repetitions=1 2>&1 | grep -E "BM_"
done
