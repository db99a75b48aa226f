#!/usr/bin/env python3
"""Writes the inputs of compare_tables.sh into OUTDIR with soffice --headless:

  calc-borders-100p.pdf      a Calc sheet of 100 pages, each 60 rows by 12
                             columns of cells with all four borders
  borderless-report-100p.pdf a 100-page Writer report: per page a heading, a
                             paragraph and a borderless table of 12 rows by
                             5 columns of words and figures

    make_table_bench_pdfs.py OUTDIR [--pages N]
"""
import argparse
import os
import random
import subprocess
import tempfile

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"')

ROWS, COLS = 60, 12


def calc(pages):
    # Rows of 0.46 cm on an A4 page with 1 cm margins and no header or
    # footer hold 60 rows; 12 columns of 1.5 cm fit its width.
    rows = []
    for r in range(pages * ROWS):
        cells = ''.join('<table:table-cell table:style-name="ce1" office:value-type="float" '
                        f'office:value="{(r * 7 + c * 13) % 1000}"><text:p>{(r * 7 + c * 13) % 1000}</text:p>'
                        '</table:table-cell>' for c in range(COLS))
        rows.append(f'<table:table-row table:style-name="ro1">{cells}</table:table-row>')
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<office:document {NS} office:version="1.2" '
            'office:mimetype="application/vnd.oasis.opendocument.spreadsheet">'
            '<office:automatic-styles>'
            '<style:style style:name="co1" style:family="table-column">'
            '<style:table-column-properties style:column-width="1.5cm"/></style:style>'
            '<style:style style:name="ro1" style:family="table-row">'
            '<style:table-row-properties style:row-height="0.46cm" style:use-optimal-row-height="false"/></style:style>'
            '<style:style style:name="ce1" style:family="table-cell">'
            '<style:table-cell-properties fo:border="0.06pt solid #000000"/>'
            '<style:text-properties fo:font-size="8pt"/></style:style>'
            '<style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" '
            'fo:page-height="29.7cm" fo:margin-top="1cm" fo:margin-bottom="1cm" fo:margin-left="1cm" '
            'fo:margin-right="1cm"/><style:header-style/><style:footer-style/></style:page-layout>'
            '</office:automatic-styles>'
            '<office:master-styles><style:master-page style:name="Default" style:page-layout-name="pm1">'
            '<style:header style:display="false"/><style:footer style:display="false"/></style:master-page>'
            '</office:master-styles>'
            '<office:body><office:spreadsheet><table:table table:name="Sheet1">'
            f'<table:table-column table:style-name="co1" table:number-columns-repeated="{COLS}"/>' + ''.join(rows) +
            '</table:table></office:spreadsheet></office:body></office:document>\n')


WORDS = ('north south east west harbour museum park station market bridge river school '
         'library garden tower square').split()


def report(pages):
    rng = random.Random(100)
    parts = []
    for p in range(pages):
        brk = ' style="page-break-before: always"' if p else ''
        parts.append(f'<h2{brk}>Section {p + 1}: regional figures</h2>')
        parts.append('<p>' + ' '.join(rng.choice(WORDS) for _ in range(60)).capitalize() + '.</p>')
        rows = ['<tr><td>Site</td><td>Visitors</td><td>Share</td><td>Change</td><td>Staff</td></tr>']
        for _ in range(12):
            rows.append('<tr><td>%s %s</td><td>%d</td><td>%.1f%%</td><td>%+d</td><td>%d</td></tr>' % (
                rng.choice(WORDS).capitalize(), rng.choice(WORDS), rng.randint(100, 99999),
                rng.uniform(0, 40), rng.randint(-500, 500), rng.randint(1, 90)))
        parts.append('<table border="0" cellpadding="3">' + ''.join(rows) + '</table>')
    return '<html><head><meta charset="utf-8"></head><body>' + '\n'.join(parts) + '</body></html>\n'


def convert(text, name, out, filt):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, name)
        with open(src, 'w', encoding='utf-8') as f:
            f.write(text)
        subprocess.run(['soffice', '--headless', '-env:UserInstallation=file://' + tmp + '/profile',
                        '--convert-to', filt, '--outdir', out, src], check=True, capture_output=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('out')
    ap.add_argument('--pages', type=int, default=100)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    convert(calc(a.pages), f'calc-borders-{a.pages}p.fods', a.out, 'pdf:calc_pdf_Export')
    convert(report(a.pages), f'borderless-report-{a.pages}p.html', a.out, 'pdf:writer_pdf_Export')


if __name__ == '__main__':
    main()
