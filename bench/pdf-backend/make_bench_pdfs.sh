#!/bin/sh
# Writes the two benchmark PDFs into DIR: a 200-page Writer export (HTML
# paragraphs with a page break before every heading) and a Calc export of a
# 5,300-row sheet with every cell bordered (100 pages, a ruled table on each).
# Needs soffice (LibreOffice).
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
# Flat ODS rather than CSV: CSV cannot carry the cell borders.
with open(d + "/calc-100.fods", "w") as f:
    f.write('''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles><style:style style:name="ce1" style:family="table-cell">
<style:table-cell-properties fo:border="0.74pt solid #000000"/></style:style></office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="Sheet1">
<table:table-column table:number-columns-repeated="6" table:default-cell-style-name="ce1"/>
''')
    for r in range(5300):
        f.write("<table:table-row>" + "".join(
            '<table:table-cell table:style-name="ce1" office:value-type="string"><text:p>%s%d</text:p>'
            '</table:table-cell>' % (words[(r + c) % 12], r * 7 + c) for c in range(6)) + "</table:table-row>\n")
    f.write("</table:table></office:spreadsheet></office:body></office:document>\n")
PY
cd "$dir"
# A profile of its own, so a soffice already running elsewhere does not take the job.
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
soffice --headless -env:UserInstallation=file://"$profile" --convert-to pdf:writer_pdf_Export writer-200.html \
  > /dev/null 2>&1
soffice --headless -env:UserInstallation=file://"$profile" --convert-to pdf:calc_pdf_Export calc-100.fods \
  > /dev/null 2>&1
pdfinfo writer-200.pdf | grep Pages
pdfinfo calc-100.pdf | grep Pages
