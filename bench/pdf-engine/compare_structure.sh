#!/usr/bin/env bash
# One run each, with ratios: the structure tree (pdfinspect struct) and the
# page text on the structure road (pdfinspect text) of a 1,000-page tagged
# Writer export beside pdftotext, and the words and lines of every page of a
# 300-page two-column export (pdfinspect words, lines) beside PyMuPDF
# get_text("words") (python3-fitz). The inputs are made under /dev/shm by
# make_structure_bench_pdfs.py when missing.
#   bench/pdf-engine/compare_structure.sh [build-dir]
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
dir=${VOSTREL_STRUCTURE_BENCH_DIR:-/dev/shm/vostrel-structure-bench}
inspect="$build/tools/pdfinspect/pdfinspect"
[ -f "$dir/tagged1000.pdf" ] && [ -f "$dir/twocol300.pdf" ] || python3 "$here/make_structure_bench_pdfs.py" "$dir"
command -v pdftotext >/dev/null || { echo "pdftotext (poppler-utils) not installed"; exit 1; }
py=${FITZ_PYTHON:-/usr/bin/python3}  # the Debian interpreter that python3-fitz installs into
"$py" -c "import fitz" 2>/dev/null || { echo "python3-fitz not installed"; exit 1; }
ms() { echo $(( ($2 - $1) / 1000000 )); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
timed() {  # prints "<ms> <output bytes>"
  local s e n
  s=$(date +%s%N); n=$("$@" | wc -c); e=$(date +%s%N)
  echo "$(ms "$s" "$e") $n"
}
tagged="$dir/tagged1000.pdf"
read -r ref ref_b < <(timed pdftotext "$tagged" -)
read -r tree tree_b < <(timed "$inspect" struct "$tagged")
read -r text text_b < <(timed "$inspect" text "$tagged")
echo "tagged: $(pdfinfo "$tagged" | awk '/^Pages:/ {print $2}') pages; pdftotext $ref ms ($ref_b bytes)"
echo "  struct: $tree ms ($tree_b bytes), ratio $(ratio "$tree" "$ref")"
echo "  text (structure road): $text ms ($text_b bytes), ratio $(ratio "$text" "$ref")"
twocol="$dir/twocol300.pdf"
read -r fz fz_b < <(timed "$py" -c 'import sys, fitz
d = fitz.open(sys.argv[1])
for p in d:
    for w in p.get_text("words"): print(w[4])' "$twocol")
read -r words words_b < <(timed "$inspect" words "$twocol")
read -r lines lines_b < <(timed "$inspect" lines "$twocol")
echo "two columns: $(pdfinfo "$twocol" | awk '/^Pages:/ {print $2}') pages; PyMuPDF words $fz ms ($fz_b bytes)"
echo "  words: $words ms ($words_b bytes), ratio $(ratio "$words" "$fz")"
echo "  lines: $lines ms ($lines_b bytes), ratio $(ratio "$lines" "$fz")"
