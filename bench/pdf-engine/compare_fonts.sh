#!/usr/bin/env bash
# All font data of a 300-page LibreOffice CJK export, read once by
# pdf_font_data_bench and once by pdffonts (poppler-utils). Makes the file under
# /dev/shm with soffice when it is not there yet.
#   bench/pdf-engine/compare_fonts.sh [build-dir] [pdf]
set -euo pipefail
build=${1:-build}
pdf=${2:-/dev/shm/vostrel-cjk300/cjk300.pdf}
if [ ! -f "$pdf" ]; then
  command -v soffice >/dev/null || { echo "soffice not installed; pass a PDF"; exit 1; }
  dir=$(dirname "$pdf")
  mkdir -p "$dir"
  python3 - "$dir/cjk300.txt" <<'PY'
import random, sys
random.seed(7)
kana = [chr(c) for c in range(0x3042, 0x3094)]
han = [chr(c) for c in range(0x4E00, 0x4E00 + 3000)]
hangul = [chr(c) for c in range(0xAC00, 0xAC00 + 400)]
lines = []
for p in range(300):
    for l in range(38):
        s = ''.join(random.choice(han if random.random() < 0.6 else kana) for _ in range(36))
        if l % 9 == 0:
            s += ' ' + ''.join(random.choice(hangul) for _ in range(8))
        lines.append(s)
    lines.append('\f')
open(sys.argv[1], 'w').write('\n'.join(lines))
PY
  soffice --headless --convert-to pdf --outdir "$dir" "$dir/cjk300.txt" >/dev/null
fi
command -v pdffonts >/dev/null || { echo "pdffonts (poppler-utils) not installed"; exit 1; }
echo "file: $pdf ($(pdfinfo "$pdf" 2>/dev/null | awk '/^Pages:/ {print $2}') pages)"
VOSTREL_BENCH_FONTS_PDF="$pdf" "$build/bench/pdf-engine/pdf_font_data_bench" --benchmark_format=console
start=$(date +%s%N)
pdffonts "$pdf" >/dev/null
end=$(date +%s%N)
echo "pdffonts: $(( (end - start) / 1000000 )) ms"
