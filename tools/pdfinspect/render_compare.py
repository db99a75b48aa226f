#!/usr/bin/env python3
"""Compares `pdfinspect render` with pdftoppm on pages of PDF files.

    tools/pdfinspect/render_compare.py PDFINSPECT FILE[:PAGE] ... [--long-side N]
        [--max-mean M] [--max-share S] [--rotated] [--overprint] [--keep DIR]

PAGE is zero-based (default 0). Each page is rendered by pdfinspect
(--format rgba) and by `pdftoppm -scale-to N` (PNM output, so no imaging
library is needed) and compared: the sizes must agree within 1 pixel, the
mean absolute channel difference over the common area must be at most M
(default 6), the share of pixels with a channel off by more than 32 of 255
at most S (default 0.05), and our page must not be blank where the
reference is not. --overprint renders the reference with `pdftoppm
-overprint`. --rotated first makes a `qpdf --rotate=+90:1` copy of
each file and compares that. Prints one line per page; exit status 1 when
any page fails, 2 when a tool is missing.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

OFF_THRESHOLD = 32


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    magic, width, height = fields[0], int(fields[1]), int(fields[2])
    pixels = data[pos + 1:]
    if magic == b"P6":
        return width, height, pixels, 3
    if magic == b"P5":
        return width, height, pixels, 1
    raise ValueError(f"unexpected PNM type {magic!r}")


def compare(ours, theirs):
    (w1, h1, p1, c1), (w2, h2, p2, c2) = ours, theirs
    w, h = min(w1, w2), min(h1, h2)
    total = 0
    off = 0
    ours_ink = theirs_ink = 0
    for y in range(h):
        r1 = p1[y * w1 * c1:(y * w1 + w) * c1]
        r2 = p2[y * w2 * c2:(y * w2 + w) * c2]
        for x in range(w):
            a = r1[x * c1:x * c1 + 3] if c1 >= 3 else r1[x * c1:x * c1 + 1] * 3
            b = r2[x * c2:x * c2 + 3] if c2 >= 3 else r2[x * c2:x * c2 + 1] * 3
            d = [abs(a[i] - b[i]) for i in range(3)]
            total += sum(d)
            if max(d) > OFF_THRESHOLD:
                off += 1
            if min(a) < 250:
                ours_ink += 1
            if min(b) < 250:
                theirs_ink += 1
    n = max(1, w * h)
    return total / (3 * n), off / n, ours_ink, theirs_ink


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pdfinspect")
    ap.add_argument("files", nargs="+")
    ap.add_argument("--long-side", type=int, default=1280)
    ap.add_argument("--max-mean", type=float, default=6.0)
    ap.add_argument("--max-share", type=float, default=0.05)
    ap.add_argument("--rotated", action="store_true")
    ap.add_argument("--overprint", action="store_true")
    ap.add_argument("--keep")
    args = ap.parse_args()
    for tool in ["pdftoppm"] + (["qpdf"] if args.rotated else []) + (["convert"] if args.overprint else []):
        if shutil.which(tool) is None:
            print(f"render_compare: {tool} not found; skipped", file=sys.stderr)
            return 2
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        for spec in args.files:
            path, _, page = spec.rpartition(":") if ":" in spec and spec.rsplit(":", 1)[1].isdigit() else (spec, "", "0")
            page = int(page)
            if args.rotated:
                rotated = os.path.join(tmp, "rotated.pdf")
                subprocess.run(["qpdf", "--rotate=+90:1", path, rotated], check=False, capture_output=True)
                path = rotated
            raw = os.path.join(tmp, "ours.rgba")
            run = subprocess.run([args.pdfinspect, "render", path, str(page), raw, "--long-side", str(args.long_side),
                                  "--format", "rgba"], capture_output=True, text=True, timeout=120)
            if run.returncode != 0:
                print(f"FAIL {spec}: pdfinspect: {run.stderr.strip()}")
                failed = True
                continue
            size = dict(kv.split("=") for kv in run.stdout.split())
            w, h = int(size["width"]), int(size["height"])
            with open(raw, "rb") as f:
                rgba = f.read()
            ours = (w, h, rgba, 4)
            prefix = os.path.join(tmp, "ref")
            # Overprint needs pdftoppm's CMYK bitmap, which it writes only as
            # PNG; ImageMagick turns that into PNM.
            subprocess.run(["pdftoppm", "-scale-to", str(args.long_side), "-f", str(page + 1), "-l", str(page + 1),
                            "-singlefile"] + (["-overprint", "-png"] if args.overprint else []) + [path, prefix],
                           check=True, capture_output=True, timeout=120)
            if args.overprint:
                ppm = subprocess.run(["convert", prefix + ".png", "ppm:-"], check=True, capture_output=True,
                                     timeout=120)
                with open(prefix + ".ppm", "wb") as f:
                    f.write(ppm.stdout)
            ref = prefix + ".ppm" if os.path.exists(prefix + ".ppm") else prefix + ".pgm"
            theirs = read_pnm(ref)
            mean, share, ours_ink, theirs_ink = compare(ours, theirs)
            size_ok = abs(w - theirs[0]) <= 1 and abs(h - theirs[1]) <= 1
            blank = ours_ink == 0 and theirs_ink > 0
            ok = size_ok and mean <= args.max_mean and share <= args.max_share and not blank
            failed = failed or not ok
            print(f"{'ok  ' if ok else 'FAIL'} {spec}: ours {w}x{h} theirs {theirs[0]}x{theirs[1]} "
                  f"mean {mean:.2f} off {share * 100:.2f}%{' blank' if blank else ''}")
            if args.keep and not ok:
                os.makedirs(args.keep, exist_ok=True)
                base = os.path.join(args.keep, os.path.basename(spec).replace(":", "_"))
                with open(base + ".ours.pam", "wb") as f:
                    f.write(f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n".encode())
                    f.write(rgba)
                shutil.copy(ref, base + ".theirs" + os.path.splitext(ref)[1])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
