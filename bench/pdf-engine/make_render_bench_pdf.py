#!/usr/bin/env python3
"""Writes the rendering benchmark's input: a 100-page LibreOffice export
with text and drawing shapes (dashed, transparent, round-joined) on every
page.

    make_render_bench_pdf.py OUT.pdf
"""

import os
import shutil
import subprocess
import sys
import tempfile

PAGES = 100

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:styles>
  <draw:stroke-dash draw:name="Dash1" draw:style="rect" draw:dots1="1" draw:dots1-length="0.3cm"
   draw:dots2="1" draw:dots2-length="0.1cm" draw:distance="0.15cm"/>
 </office:styles>
 <office:automatic-styles>
  <style:style style:name="P1" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
  <style:style style:name="gr1" style:family="graphic"><style:graphic-properties draw:fill="solid"
   draw:fill-color="#2a6fdb" draw:stroke="dash" draw:stroke-dash="Dash1" svg:stroke-width="0.1cm"
   svg:stroke-color="#111111" style:wrap="run-through"/></style:style>
  <style:style style:name="gr2" style:family="graphic"><style:graphic-properties draw:fill="solid"
   draw:fill-color="#e03c31" draw:opacity="50%" draw:stroke="none" style:wrap="run-through"/></style:style>
  <style:style style:name="gr3" style:family="graphic"><style:graphic-properties draw:fill="none"
   svg:stroke-width="0.3cm" svg:stroke-color="#1b8a3a" svg:stroke-linecap="round"
   draw:stroke-linejoin="round" style:wrap="run-through"/></style:style>
 </office:automatic-styles>
 <office:body><office:text>
"""

LINE = ("Rendering benchmark text that runs across the page so that the "
        "content stream carries real text operators beside the shapes. ")


def page(n):
    shapes = (
        f'<draw:rect draw:style-name="gr1" text:anchor-type="page" text:anchor-page-number="{n}" '
        f'svg:x="2cm" svg:y="12cm" svg:width="{4 + n % 5}cm" svg:height="4cm"/>'
        f'<draw:ellipse draw:style-name="gr2" text:anchor-type="page" text:anchor-page-number="{n}" '
        f'svg:x="6cm" svg:y="14cm" svg:width="8cm" svg:height="6cm"/>'
        f'<draw:polyline draw:style-name="gr3" text:anchor-type="page" text:anchor-page-number="{n}" '
        f'svg:x="3cm" svg:y="21cm" svg:width="14cm" svg:height="5cm" svg:viewBox="0 0 14000 5000" '
        f'draw:points="0,5000 3000,0 6000,4000 9000,500 14000,4500"/>')
    style = ' text:style-name="P1"' if n > 1 else ""
    body = "".join(f"<text:p>{LINE * 3}</text:p>" for _ in range(6))
    return f"<text:p{style}>{shapes}Page {n}</text:p>{body}\n"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = os.path.abspath(sys.argv[1])
    soffice = shutil.which("soffice")
    if soffice is None:
        sys.exit("make_render_bench_pdf: soffice not found")
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "render-bench.fodt")
        with open(src, "w") as f:
            f.write(HEAD + "".join(page(n) for n in range(1, PAGES + 1)) + "</office:text></office:body>\n</office:document>\n")
        subprocess.run([soffice, f"-env:UserInstallation=file://{tmp}/profile", "--headless", "--convert-to", "pdf",
                        "--outdir", tmp, src], check=True, capture_output=True, timeout=600)
        shutil.move(os.path.join(tmp, "render-bench.pdf"), out)


if __name__ == "__main__":
    main()
