#!/usr/bin/env python3
"""Writes a one-page PDF of nested Form XObjects: each of DEPTH levels draws
the next one twice, the innermost a small square, every Form with the page
as its box (the renderer's form-run cap ends the exponential fan-out).

    make_nested_forms_pdf.py OUT.pdf [DEPTH]
"""

import sys


def main():
    out_path = sys.argv[1]
    depth = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /F 4 0 R >> >> "
        b"/Contents 5 0 R >>",
    ]
    form_numbers = [4] + [6 + k for k in range(depth - 1)]
    page = b"q /F Do Q"
    forms = {}
    for level, number in enumerate(form_numbers):
        if level + 1 < len(form_numbers):
            body = b"q /F Do Q q 0.5 0 0 0.5 3 2 cm /F Do Q"
            res = b"<< /XObject << /F %d 0 R >> >>" % form_numbers[level + 1]
        else:
            body = b"0 0 1 rg 10 10 20 20 re f"
            res = b"<< >>"
        forms[number] = b"<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources %s /Length %d >>\nstream\n%s\nendstream" % (res, len(body), body)
    table = {1: objects[0], 2: objects[1], 3: objects[2],
             5: b"<< /Length %d >>\nstream\n%s\nendstream" % (len(page), page)}
    table.update(forms)
    out = b"%PDF-1.7\n"
    offsets = {}
    for n in sorted(table):
        offsets[n] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (n, table[n])
    size = max(table) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += b"%010d 00000 n \n" % offsets[n] if n in offsets else b"0000000000 00000 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    with open(out_path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
