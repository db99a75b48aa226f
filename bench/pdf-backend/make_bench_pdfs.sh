#!/bin/sh
# Writes the two benchmark PDFs into DIR: a 200-page Writer export (HTML
# paragraphs with a page break before every heading) and a Calc export of a
# 5,300-row sheet (about 100 pages). Needs soffice (LibreOffice).
set -eu
dir=${1:?usage: make_bench_pdfs.sh DIR}
mkdir -p "$dir"
python3 - "$dir" <<'PY'
import sys
d = sys.argv[1]
words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu".split()
with open(d + "/writer-200.html", "w") as f:
    f.write("<html><body>")
    for p in range(200):
        f.write('<h1 style="page-break-before: always">Chapter %d</h1>' % (p + 1))
        for q in range(6):
            f.write("<p>%s</p>" % " ".join(words[(p + q + i) % 12] + str(i) for i in range(60)))
    f.write("</body></html>")
with open(d + "/calc-100.csv", "w") as f:
    for r in range(5300):
        f.write(",".join("%s%d" % (words[(r + c) % 12], r * 7 + c) for c in range(6)) + "\n")
PY
cd "$dir"
soffice --headless --convert-to pdf:writer_pdf_Export writer-200.html > /dev/null 2>&1
soffice --headless --convert-to pdf:calc_pdf_Export calc-100.csv > /dev/null 2>&1
pdfinfo writer-200.pdf | grep Pages
pdfinfo calc-100.pdf | grep Pages
