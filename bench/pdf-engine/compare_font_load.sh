#!/usr/bin/env bash
# Every page's fonts of a 300-page LibreOffice CJK document and a 500-page
# pdflatex book through pdf_font_load_bench (1 and 8 threads), beside
# pdffonts (poppler-utils) on the same files. Makes the files under /dev/shm
# when they are not there yet (the CJK one with compare_fonts.sh's recipe).
#   bench/pdf-engine/compare_font_load.sh [build-dir]
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
cjk=/dev/shm/vostrel-cjk300/cjk300.pdf
book=/dev/shm/vostrel-book500/book.pdf
if [ ! -f "$cjk" ]; then
  "$here/compare_fonts.sh" "$build" "$cjk" >/dev/null
fi
if [ ! -f "$book" ]; then
  command -v pdflatex >/dev/null || { echo "pdflatex not installed"; exit 1; }
  dir=$(dirname "$book")
  mkdir -p "$dir"
  python3 - "$dir/book.tex" <<'PY'
import sys
out = [r'\documentclass{book}', r'\begin{document}']
for ch in range(63):
    out.append(r'\chapter{Chapter %d}' % ch)
    for s in range(10):
        out.append(r'\section{Section %d.%d}' % (ch, s))
        for p in range(3):
            out.append(r'Some \textbf{bold}, \emph{italic} and \texttt{typewriter} text with $a-b=\sum_i x_i^2$ '
                       r'and office efficient fluffy ligatures. ' * 6)
            out.append('')
out.append(r'\end{document}')
open(sys.argv[1], 'w').write('\n'.join(out))
PY
  (cd "$dir" && pdflatex -interaction=nonstopmode book.tex >/dev/null)
fi
command -v pdffonts >/dev/null || { echo "pdffonts (poppler-utils) not installed"; exit 1; }
for pdf in "$cjk" "$book"; do
  echo "file: $pdf ($(pdfinfo "$pdf" 2>/dev/null | awk '/^Pages:/ {print $2}') pages)"
  VOSTREL_BENCH_FONTS_PDF="$pdf" "$build/bench/pdf-engine/pdf_font_load_bench" --benchmark_format=console 2>&1 |
    grep BM_
  start=$(date +%s%N)
  pdffonts "$pdf" >/dev/null
  end=$(date +%s%N)
  echo "pdffonts: $(( (end - start) / 1000000 )) ms"
done
