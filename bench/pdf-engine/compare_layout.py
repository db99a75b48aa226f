#!/usr/bin/env python3
"""Layout beside pdftotext: `pdfinspect layout` over every page of a
300-page two-column LibreOffice export and of a 20,000-span page, each
against `pdftotext` on the same file (time ratio from one run), then time and
peak RSS of the crafted cases of pdf_layout_bench.

usage: compare_layout.py BUILD_DIR [WORKDIR]   (needs soffice and pdftotext)
"""
import os
import resource
import subprocess
import sys
import time

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"')
WORDS = ("the layout of a printed page follows columns and lines that a reader takes in order from "
         "the top of each column to its foot before moving on to the next one").split()


def two_column_fodt(path, paragraphs):
    paras = "".join(
        f'<text:p text:style-name="Body">Para{n:05d} ' +
        " ".join(WORDS[(n * 7 + k) % len(WORDS)] for k in range(45)) + ".</text:p>" for n in range(paragraphs))
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document {NS} office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
 <style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21.79cm" fo:page-height="29.7cm"
   fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="2cm" fo:margin-right="2cm"/></style:page-layout>
 <style:style style:name="Sect1" style:family="section"><style:section-properties>
   <style:columns fo:column-count="2" fo:column-gap="0.85cm"/></style:section-properties></style:style>
 <style:style style:name="Body" style:family="paragraph"><style:paragraph-properties fo:margin-bottom="0.25cm"
   fo:line-height="132%"/></style:style>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"/></office:master-styles>
<office:body><office:text><text:section text:style-name="Sect1" text:name="S1">{paras}</text:section></office:text></office:body></office:document>''')


def grid_pdf(path, lines=200, per_line=100):
    runs = "".join(f"BT /F1 3 Tf 1 0 0 1 {20 + 5.8 * k:.1f} {780 - 3.9 * l:.1f} Tm (w{k}) Tj ET\n"
                   for l in range(lines) for k in range(per_line)).encode("latin-1")
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
            4: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            5: b"<< /Length %d >>\nstream\n" % len(runs) + runs + b"endstream"}
    out, offs = bytearray(b"%PDF-1.7\n"), {}
    for k in sorted(objs):
        offs[k] = len(out)
        out += b"%d 0 obj\n" % k + objs[k] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 6\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % offs[k] for k in range(1, 6))
    out += b"trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
    with open(path, "wb") as f:
        f.write(out)


def timed(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, before


def main():
    build = sys.argv[1]
    work = sys.argv[2] if len(sys.argv) > 2 else "/dev/shm/layout-bench"
    os.makedirs(work, exist_ok=True)
    fodt = os.path.join(work, "twocol300.fodt")
    pdf = os.path.join(work, "twocol300.pdf")
    if not os.path.exists(pdf):
        two_column_fodt(fodt, 4400)
        subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{work}/profile", "--convert-to", "pdf",
                        "--outdir", work, fodt], check=True, capture_output=True)
    grid = os.path.join(work, "grid20k.pdf")
    grid_pdf(grid)
    pdfinspect = os.path.join(build, "tools/pdfinspect/pdfinspect")
    pages = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    print("two-column export:", [l for l in pages.splitlines() if l.startswith("Pages")])
    for f in (pdf, grid):
        t_layout, _, _ = timed([pdfinspect, "layout", f])
        t_ref, _, _ = timed(["pdftotext", f, os.devnull])
        print(f"{os.path.basename(f)}: layout {t_layout:.3f} s, pdftotext {t_ref:.3f} s, ratio {t_layout / t_ref:.2f}")
    bench = os.path.join(build, "bench/pdf-engine/pdf_layout_bench")
    for case in ("BM_Grid20k", "BM_TwoSpanRows/50000", "BM_Scattered/100000"):
        out = subprocess.run(["/usr/bin/time", "-f", "%M", bench, f"--benchmark_filter={case}$",
                              "--benchmark_format=csv"], capture_output=True, text=True)
        row = [l for l in out.stdout.splitlines() if l.startswith('"' + case)]
        rss_kb = out.stderr.strip().splitlines()[-1]
        fields = row[0].split(",") if row else ["", "", "?", "", "?"]
        print(f"{case}: {fields[2]} {fields[4]} a run, peak RSS {int(rss_kb) // 1024} MB")


if __name__ == "__main__":
    main()
