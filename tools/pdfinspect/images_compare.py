#!/usr/bin/env python3
"""Compares the images pdfinspect decodes with those of `pdfimages -png`.

usage: images_compare.py [--pdfinspect PATH] [--work DIR] [--verbose] PDF|DIR...

For every PDF, the images each page draws (pdfimages -list types image and
stencil, in drawing order) are matched by position with the records of
`pdfinspect images --dump` and compared with ImageMagick's
`compare -metric PAE`: the largest channel difference, in 8-bit levels.
Exact images must differ by 0 levels; JPEG images by at most 1; CMYK images,
whose conversion is a matter of colour management, by at most 8. 16-bit
references are reduced with `-depth 8` first and may differ by 1 level, since
ImageMagick's reduction rounds otherwise than the engine's (v × 255 + 32767) /
65535 (pdfimages also writes 16-bit values at or near 65535 as 0). pdfimages writes stencil masks
with either polarity, so a stencil also counts as equal when its negation is;
ICC and Lab images, which pdfimages passes through its colour management, are
counted apart. Prints one line per image that
is not equal and a count of each outcome; exits 1 when any image differs
beyond its tolerance or fails to decode.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

JPEG_LEVELS = 1
CMYK_LEVELS = 8


def pdf_files(paths):
    for p in paths:
        if os.path.isdir(p):
            for root, _, names in os.walk(p):
                for n in sorted(names):
                    if n.lower().endswith(".pdf"):
                        yield os.path.join(root, n)
        else:
            yield p


def reference_list(pdf):
    """[(page0, num, type, color, bpc, enc, source)] of pdfimages -list; source
    is "N G" for an XObject, "inline" for an inline image."""
    out = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True, timeout=120).stdout
    rows = []
    for line in out.splitlines()[2:]:
        f = line.split()
        if len(f) < 10:
            continue
        source = "inline" if f[10] == "[inline]" else f"{f[10]} {f[11]}"
        rows.append((int(f[0]) - 1, int(f[1]), f[2], f[5], int(f[7]), f[8], source))
    return rows


def peak_levels(a, b, negate=False):
    if negate:
        negated = a[:-4] + "-negated.png"
        subprocess.run(["convert", a, "-negate", negated], capture_output=True, timeout=120)
        a = negated
    r = subprocess.run(["compare", "-metric", "PAE", a, b, "null:"], capture_output=True, text=True, timeout=120)
    m = re.search(r"\(([0-9.eE+-]+)\)", r.stderr)
    if not m:
        return None, r.stderr.strip()
    return round(float(m.group(1)) * 255, 2), ""


def compare_pdf(pdf, tool, work, counts, verbose):
    ref_dir = os.path.join(work, "ref")
    our_dir = os.path.join(work, "ours")
    for d in (ref_dir, our_dir):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    try:
        refs = reference_list(pdf)
    except subprocess.TimeoutExpired:
        counts["reference failed"] += 1
        return
    subprocess.run(["pdfimages", "-png", pdf, os.path.join(ref_dir, "r")], capture_output=True, timeout=300)
    r = subprocess.run([tool, "images", pdf, "--dump", our_dir], capture_output=True, text=True, timeout=300)
    # Records by page and source: XObjects match by object, inline images by
    # their order on the page (pdfimages also lists the images drawn by Type 3
    # glyphs, which discovery does not walk).
    ours = {}
    for line in r.stdout.splitlines():
        m = re.match(r"page=(\d+) index=(\d+) source=(inline|\d+ \d+) ", line)
        if m:
            ours.setdefault((int(m.group(1)), m.group(3)), []).append((int(m.group(2)), line))
    for page, num, kind, color, bpc, enc, source in refs:
        if kind not in ("image", "stencil"):
            continue
        name = f"{pdf} page {page} image {num} ({enc} {color} {bpc}-bit {kind}, {source})"
        queue = ours.get((page, source), [])
        if not queue:
            counts["not found"] += 1
            print(f"not found: {name}")
            continue
        index, line = queue.pop(0)
        if " error=" in line:
            counts["failed"] += 1
            print(f"failed: {name}: {line.split(' error=', 1)[1]}")
            continue
        ref = os.path.join(ref_dir, f"r-{num:03d}.png")
        got = os.path.join(our_dir, f"p{page}-{index}.pgm")
        if not os.path.exists(got):
            got = os.path.join(our_dir, f"p{page}-{index}.ppm")
        if not os.path.exists(ref):
            counts["reference failed"] += 1
            continue
        if bpc == 16:
            ref8 = os.path.join(ref_dir, f"r-{num:03d}-8.png")
            subprocess.run(["convert", ref, "-depth", "8", ref8], capture_output=True, timeout=120)
            ref = ref8
        levels, err = peak_levels(ref, got)
        if levels is None:
            counts["failed"] += 1
            print(f"failed: {name}: compare: {err}")
            continue
        if levels and kind == "stencil" and peak_levels(ref, got, negate=True)[0] == 0:
            counts["equal as negated stencil"] += 1
            continue
        tolerance = CMYK_LEVELS if color == "cmyk" else JPEG_LEVELS if enc == "jpeg" or bpc == 16 else 0
        if levels and (color == "icc" or (color == "index" and "base=Lab" in line) or color == "lab"):
            # pdfimages converts through the profile (or from Lab with its
            # own colour management); the engine hands such samples on as
            # stored or through the fixed Lab formula.
            counts["colour-managed"] += 1
            print(f"colour-managed, {levels} levels: {name}")
            continue
        if levels == 0:
            counts["equal"] += 1
            if verbose:
                print(f"equal: {name}")
        elif levels <= tolerance:
            counts["within tolerance"] += 1
            if verbose:
                print(f"within {levels} levels: {name}")
        else:
            counts["differ"] += 1
            print(f"differ by {levels} levels: {name}")
    for queue in ours.values():
        for _, extra in queue:
            counts["extra"] += 1
            if verbose:
                print(f"extra: {pdf}: {extra}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pdfinspect", default="build/tools/pdfinspect/pdfinspect")
    ap.add_argument("--work")
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("paths", nargs="+")
    args = ap.parse_args()
    for tool in ("pdfimages", "compare"):
        if not shutil.which(tool):
            print(f"images_compare: {tool} is not installed; skipping")
            return 0
    work = args.work or tempfile.mkdtemp(prefix="images-compare-")
    counts = {k: 0 for k in ("equal", "within tolerance", "equal as negated stencil", "colour-managed", "differ",
                             "failed", "not found", "extra", "reference failed")}
    for pdf in pdf_files(args.paths):
        try:
            compare_pdf(pdf, args.pdfinspect, work, counts, args.verbose)
        except subprocess.TimeoutExpired:
            counts["failed"] += 1
            print(f"timeout: {pdf}")
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    print(", ".join(f"{k}: {v}" for k, v in counts.items()))
    return 1 if counts["differ"] or counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
