#!/usr/bin/env bash
# Post-processed spans and page characters over every page of 300- and
# 3,000-page LibreOffice exports (running header, page-number footer, prose),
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
  python3 - "$work/doc$pages.fodt" "$pages" <<'PY'
import sys
path, pages = sys.argv[1], int(sys.argv[2])
paras = []
for p in range(pages):
    brk = ' text:style-name="PB"' if p > 0 else ''
    paras.append(f'<text:p{brk}>Opening words of the page, with ordinary running text.</text:p>')
    paras += ['<text:p>Another plain sentence about the topic, written as prose for the body of the page.</text:p>'] * 40
NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"')
open(path, "w").write(f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document {NS} office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
 <style:style style:name="PB" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
 <style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm"
   fo:margin-top="1cm" fo:margin-bottom="1cm" fo:margin-left="2cm" fo:margin-right="2cm"/>
  <style:header-style><style:header-footer-properties fo:min-height="0.5cm"/></style:header-style>
  <style:footer-style><style:header-footer-properties fo:min-height="0.5cm"/></style:footer-style></style:page-layout>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1">
  <style:header><text:p>Proceedings of the Example Society, Vol. 7</text:p></style:header>
  <style:footer><text:p><text:page-number text:select-page="current">1</text:page-number></text:p></style:footer>
</style:master-page></office:master-styles>
<office:body><office:text>{"".join(paras)}</office:text></office:body></office:document>''')
PY
  (cd "$work" && soffice --headless --convert-to pdf "doc$pages.fodt" > /dev/null 2>&1)
  pdf="$work/doc$pages.pdf"
  echo "== $pages pages"
  start=$(date +%s.%N)
  mutool draw -F stext -o /dev/null "$pdf" 2> /dev/null
  end=$(date +%s.%N)
  echo "mutool draw -F stext: $(python3 -c "print(round(($end - $start) * 1000, 1))") ms"
  VOSTREL_PAGE_BENCH_PDF="$pdf" "$build/bench/pdf-engine/pdf_page_bench" --benchmark_min_time=0.01 \
    --benchmark_repetitions=1 2>&1 | grep -E "BM_"
done
