#!/usr/bin/env bash
# extract_text_spans per page (pdf_spans_bench) of a 500-page pdflatex book,
# a 300-page LibreOffice document and one page of 20,000 numbers, beside
# PyMuPDF (python3-fitz, page.get_text("rawdict")) on the same files, as a
# ratio in one run; then merging alone on 20,000 number spans. The book and
# the LibreOffice document come from compare_font_load.sh's recipes under
# /dev/shm; the numbers page is written here.
#   bench/pdf-engine/compare_spans_fitz.sh [build-dir]
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
cjk=/dev/shm/vostrel-cjk300/cjk300.pdf
book=/dev/shm/vostrel-book500/book.pdf
numbers=/dev/shm/vostrel-numbers/numbers.pdf
if [ ! -f "$cjk" ] || [ ! -f "$book" ]; then
  "$here/compare_font_load.sh" "$build" >/dev/null
fi
# python3-fitz installs for the system interpreter, which another python3 on
# PATH may hide.
py=python3
"$py" -c "import fitz" 2>/dev/null || py=/usr/bin/python3
"$py" -c "import fitz" 2>/dev/null || { echo "python3-fitz not installed"; exit 1; }
if [ ! -f "$numbers" ]; then
  mkdir -p "$(dirname "$numbers")"
  python3 - "$numbers" <<'PY'
import sys
ops = ["BT /F1 2 Tf"]
for row in range(400):
    for col in range(50):
        ops.append("1 0 0 1 %.1f %.1f Tm (%d) Tj" % (10 + 11.5 * col, 820 - 2 * row, row * 50 + col))
ops.append("ET")
content = "\n".join(ops).encode()
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
out = bytearray(b"%PDF-1.4\n")
offsets = []
for i, o in enumerate(objs, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
for off in offsets:
    out += b"%010d 00000 n \n" % off
out += b"trailer << /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(out)
PY
fi
for pdf in "$book" "$cjk" "$numbers"; do
  pages=$(pdfinfo "$pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
  ours=$(VOSTREL_BENCH_SPANS_PDF="$pdf" "$build/bench/pdf-engine/pdf_spans_bench" \
           --benchmark_filter=BM_ExtractTextSpansPerPage --benchmark_format=csv 2>/dev/null |
         awk -F, '/BM_ExtractTextSpansPerPage/ {print $3}')
  theirs=$("$py" - "$pdf" <<'PY'
import sys, time, fitz
doc = fitz.open(sys.argv[1])
pages = [doc[i] for i in range(doc.page_count)]
start = time.perf_counter()
for p in pages:
    p.get_text("rawdict")
print("%.3f" % ((time.perf_counter() - start) * 1000))
PY
)
  awk -v f="$pdf" -v n="$pages" -v a="$ours" -v b="$theirs" 'BEGIN {
    printf "%s (%d pages): extract_text_spans %.3f ms/page, PyMuPDF rawdict %.3f ms/page, ratio %.2f\n",
           f, n, a / n, b / n, (b > 0 ? a / b : 0) }'
done
"$build/bench/pdf-engine/pdf_spans_bench" --benchmark_filter=BM_MergeNumberSpans 2>&1 | grep BM_
