#!/usr/bin/env python3
"""Writes the PDFs that cost the engine memory far beyond their size, into DIR:

  tj-array.pdf     one page holding one TJ array of ELEMENTS elements
                   (default 6,100,000: about 55 MB, under the 64 MiB input limit)
  oddities.pdf     about 9 MB of text set the awkward ways: a matrix per glyph,
                   rise, scaling, spacing, rotation, invisible and overprinted
                   text, long strings of spaces
  one-line.pdf     PAGES pages of one line each (default 100,000: about 19 MB)

    make_memory_pdfs.py DIR [ELEMENTS] [PAGES]

The files are made at bench or test time and never committed.
"""

import os
import sys

FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"


def write_pdf(path, pages):
    """`pages` yields content streams (bytes), one per page; every page shares
    one font. Objects: 1 catalog, 2 page tree, 3 font, then page and content
    pairs."""
    offsets = []
    kids = []
    with open(path, "wb") as f:
        pos = 0

        def put(data):
            nonlocal pos
            f.write(data)
            pos += len(data)

        put(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        body_offsets = {}
        number = 4
        # Pages are written first; the tree, whose /Kids needs every page, last.
        for content in pages:
            page_no, content_no = number, number + 1
            number += 2
            kids.append(page_no)
            body_offsets[page_no] = pos
            put(b"%d 0 obj\n<</Type/Page/Parent 2 0 R/Contents %d 0 R>>\nendobj\n" % (page_no, content_no))
            body_offsets[content_no] = pos
            put(b"%d 0 obj\n<</Length %d>>\nstream\n" % (content_no, len(content)))
            put(content)
            put(b"\nendstream\nendobj\n")
        body_offsets[1] = pos
        put(b"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n")
        body_offsets[2] = pos
        # Box and resources are inherited, keeping the many-page file small.
        put(b"2 0 obj\n<< /Type /Pages /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
            b"/Count %d /Kids [" % len(kids))
        for k in range(0, len(kids), 1000):
            put(b" ".join(b"%d 0 R" % n for n in kids[k:k + 1000]) + b"\n")
        put(b"] >>\nendobj\n")
        body_offsets[3] = pos
        put(b"3 0 obj\n" + FONT + b"\nendobj\n")
        xref = pos
        put(b"xref\n0 %d\n0000000000 65535 f \n" % number)
        for n in range(1, number):
            put(b"%010d 00000 n \n" % body_offsets[n])
        put(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (number, xref))


def tj_array(elements):
    # Strings and kerning adjustments alternate, as in typeset text; the
    # line runs off the page, as a generated one would.
    pair = b"(abcdefg ) -12.5 "
    yield b"BT /F1 10 Tf 72 700 Td [" + pair * (elements // 2) + b"] TJ ET"


def oddities(target_bytes):
    words = b"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda".split()
    size = 0
    page = 0
    while size < target_bytes:
        parts = [b"BT /F1 11 Tf"]
        y = 760
        for line in range(48):
            kind = (line + page) % 8
            w = words[(line * 7 + page) % len(words)]
            if kind == 0:  # a matrix per glyph
                for i, ch in enumerate(w * 4):
                    parts.append(b"1 0 0 1 %d %d Tm (%c) Tj" % (40 + i * 6, y, ch))
            elif kind == 1:  # rise and scaling changing every word
                parts.append(b"1 0 0 1 40 %d Tm" % y)
                for i in range(12):
                    parts.append(b"%d Ts %d Tz (%s ) Tj" % (i % 5 - 2, 80 + i * 3, w))
                parts.append(b"0 Ts 100 Tz")
            elif kind == 2:  # character and word spacing, kerned arrays
                parts.append(b"1 0 0 1 40 %d Tm 0.5 Tc 2 Tw" % y)
                parts.append(b"[" + b" ".join(b"(%c) -%d" % (c, 20 + c % 90) for c in w * 6) + b"] TJ 0 Tc 0 Tw")
            elif kind == 3:  # rotated text
                parts.append(b"0.7071 0.7071 -0.7071 0.7071 %d %d Tm (%s %s %s) Tj" % (300, y, w, w, w))
            elif kind == 4:  # invisible text over visible text
                parts.append(b"1 0 0 1 40 %d Tm 3 Tr (%s hidden layer) Tj 0 Tr" % (y, w))
                parts.append(b"1 0 0 1 40 %d Tm (%s visible layer) Tj" % (y, w))
            elif kind == 5:  # fake bold: the same line three times, shifted
                for dx in (0, 0.3, 0.6):
                    parts.append(b"1 0 0 1 %.1f %d Tm (%s bold %s) Tj" % (40 + dx, y, w, w))
            elif kind == 6:  # strings of spaces and one-glyph moves
                parts.append(b"1 0 0 1 40 %d Tm (%s%s%s) Tj" % (y, w, b" " * 60, w))
                for i in range(20):
                    parts.append(b"3 0 Td (%c) Tj" % w[i % len(w)])
            else:  # zero-size and mirrored glyphs
                parts.append(b"1 0 0 1 40 %d Tm 0 Tz (%s) Tj 100 Tz" % (y, w * 3))
                parts.append(b"-1 0 0 1 500 %d Tm (%s) Tj" % (y, w))
            y -= 15
        parts.append(b"ET")
        content = b"\n".join(parts)
        size += len(content) + 160
        page += 1
        yield content


def one_line(pages):
    for n in range(pages):
        yield b"BT /F1 12 Tf 72 700 Td (Line %d) Tj ET" % (n + 1)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    elements = int(sys.argv[2]) if len(sys.argv) > 2 else 6100000
    pages = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    os.makedirs(out, exist_ok=True)
    write_pdf(os.path.join(out, "tj-array.pdf"), tj_array(elements))
    write_pdf(os.path.join(out, "oddities.pdf"), oddities(9 * 1000 * 1000))
    write_pdf(os.path.join(out, "one-line.pdf"), one_line(pages))
    for name in ("tj-array.pdf", "oddities.pdf", "one-line.pdf"):
        print(name, os.path.getsize(os.path.join(out, name)))


if __name__ == "__main__":
    main()
