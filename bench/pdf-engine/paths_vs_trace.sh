#!/bin/sh
# Pages per second of extract_page_paths beside `mutool trace` on the same
# file (one run each). Usage: paths_vs_trace.sh FILE [BUILD_DIR]
set -eu
file=$1
build=${2:-build}
pages=$(mutool info "$file" | sed -n 's/^Pages: //p')
start=$(date +%s.%N)
mutool trace "$file" > /dev/null
end=$(date +%s.%N)
trace_pps=$(echo "$pages / ($end - $start)" | bc -l)
ours=$(PDF_PATHS_BENCH_FILE=$file "$build/bench/pdf-engine/pdf_paths_bench" 2>/dev/null |
  sed -n 's/.*pages_per_s=\([0-9.]*\)\([kM]\)\{0,1\}\/s.*/\1 \2/p')
value=${ours% *}
unit=${ours#* }
case $unit in k) value=$(echo "$value * 1000" | bc -l) ;; M) value=$(echo "$value * 1000000" | bc -l) ;; esac
printf 'pages: %s\nextract_page_paths: %.0f pages/s\nmutool trace: %.0f pages/s\nratio: %.1fx\n' \
  "$pages" "$value" "$trace_pps" "$(echo "$value / $trace_pps" | bc -l)"
