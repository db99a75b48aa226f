#!/usr/bin/env python3
"""Writes a one-page PDF with a CMYK output intent and 3,000 DeviceCMYK
fills of changing colours, the case where every fill converts through the
intent's profile.

    make_output_intent_pdf.py OUT.pdf [PROFILE.icc]

PROFILE defaults to the FOGRA39 profile that TeX Live installs; any CMYK
profile will do.
"""

import sys
import zlib

DEFAULT_PROFILE = "/usr/share/texlive/texmf-dist/tex/generic/colorprofiles/FOGRA39L_coated.icc"


def main():
    out_path = sys.argv[1]
    try:
        with open(sys.argv[2] if len(sys.argv) > 2 else DEFAULT_PROFILE, "rb") as f:
            profile = f.read()
    except OSError as e:
        sys.exit(f"make_output_intent_pdf: no CMYK profile: {e}")
    fills = []
    for i in range(3000):
        x, y = (i % 60) * 10, (i // 60) * 15
        fills.append(f"{(i % 7) / 7:.3f} {(i % 11) / 11:.3f} {(i % 13) / 13:.3f} {(i % 5) / 5:.3f} k "
                     f"{x} {y} 9 14 re f")
    content = "\n".join(fills).encode()
    packed = zlib.compress(profile)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX "
        b"/OutputConditionIdentifier (CMYK) /DestOutputProfile 4 0 R >>] >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>",
        b"<< /N 4 /Filter /FlateDecode /Length %d >>\nstream\n%s\nendstream" % (len(packed), packed),
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
    ]
    out = b"%PDF-1.6\n"
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (n, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(out_path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
