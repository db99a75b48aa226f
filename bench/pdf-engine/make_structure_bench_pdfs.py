#!/usr/bin/env python3
"""Writes the inputs of compare_structure.sh into OUTDIR: tagged1000.pdf (a
1,000-page tagged Writer export: a heading, three paragraphs and a list per
page) and twocol300.pdf (a 300-page two-column Writer export).

    make_structure_bench_pdfs.py OUTDIR
"""
import os
import subprocess
import sys

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:styles>
  <style:style style:name="Heading_20_1" style:display-name="Heading 1" style:family="paragraph"
   style:default-outline-level="1"><style:text-properties fo:font-size="16pt" fo:font-weight="bold"/></style:style>
  <style:style style:name="Break" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/>
   <style:text-properties fo:font-size="16pt" fo:font-weight="bold"/></style:style>
 </office:styles>
 <office:automatic-styles>
  <style:style style:name="Cols" style:family="section"><style:section-properties>
   <style:columns fo:column-count="2" fo:column-gap="0.6cm"/></style:section-properties></style:style>
 </office:automatic-styles>
 <office:body><office:text>
"""
TAIL = " </office:text></office:body>\n</office:document>\n"
SENTENCE = "The reading order of a tagged page follows its structure tree, element by element. "


def tagged(pages):
    parts = []
    for p in range(pages):
        style = "Break" if p else "Heading_20_1"
        parts.append(f'<text:h text:style-name="{style}" text:outline-level="1">Chapter {p + 1}</text:h>')
        for k in range(3):
            parts.append(f"<text:p>Paragraph {k + 1} of page {p + 1}. " + SENTENCE * 4 + "</text:p>")
        parts.append("<text:list><text:list-item><text:p>First point</text:p></text:list-item>"
                     "<text:list-item><text:p>Second point</text:p></text:list-item></text:list>")
    return HEAD + "\n".join(parts) + TAIL


def twocol(pages):
    # About 60 lines per column of 10 pt text: 9 paragraphs of 13 lines per page.
    paras = "\n".join(f"<text:p>Para{i:05d} " + SENTENCE * 9 + "</text:p>" for i in range(pages * 9))
    return HEAD + f'<text:section text:style-name="Cols" text:name="S">{paras}</text:section>' + TAIL


def export(outdir, name, body, tagged_pdf):
    src = os.path.join(outdir, name + ".fodt")
    with open(src, "w", encoding="utf-8") as f:
        f.write(body)
    filt = 'pdf:writer_pdf_Export:{"UseTaggedPDF":{"type":"boolean","value":"true"}}' if tagged_pdf else "pdf"
    subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{outdir}/profile", "--convert-to", filt,
                    "--outdir", outdir, src], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    export(out, "tagged1000", tagged(1000), True)
    export(out, "twocol300", twocol(300), False)
