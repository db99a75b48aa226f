#!/usr/bin/env python3
"""Renders a fixed set of hard pages beside pdftoppm and mutool and counts
the warnings each page prints at the default log level.

    tools/pdfinspect/render_items.py PDFINSPECT [--testdata DIR] [--dpi N]
        [--jobs N] [--keep DIR]

The set: shared corpus files whose images, colour spaces, patterns,
shadings and fonts once came out wrong or missing (every page of files up
to 12 pages), a generated output-intent page and a generated page of
nested Forms (from bench/pdf-engine), and every page of the rendering
fixtures under tests/fixtures. One pattern file is rendered at 300 dpi too
(tile seams show only there). Annotation appearances are painted, as both
peers paint them. Prints file, page, ours and mutool's mean
difference against pdftoppm (from render_peers.py), a verdict and the
number of warning lines. The verdict is "ok" when ours is within twice
mutool's difference or within 2 of it, "peers differ" when mutool itself is
past 2, otherwise "worse". Corpus files that are absent are listed as
skipped.
"""

import argparse
import glob
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

CORPUS_FILES = [
    "qpdf/qtest__qpdf__png-filters-1-column.pdf",
    "qpdf/qtest__qpdf__png-filters-no-columns-decoded.pdf",
    "pdfminer/contrib__issue-1057-tiff-predictor.pdf",
    "pdfjs/pdfs__issue18956.pdf",
    "pdfjs/pdfs__colorspace_cos.pdf",
    "pdfjs/pdfs__colorspace_atan.pdf",
    "pdfjs/pdfs__issue16038.pdf",
    "pdfjs/pdfs__issue7847_radial.pdf",
    "pdfjs/pdfs__issue8092.pdf",
    "pdfjs/pdfs__pattern_text_embedded_font.pdf",
    "pdfjs/pdfs__issue13561_reduced.pdf",
    "pdfjs/pdfs__issue15716.pdf",
    "pdfjs/pdfs__issue6605.pdf",
    "pdfjs/pdfs__issue14999_reduced.pdf",
    "pdfjs/pdfs__bug920426.pdf",
    "pdfjs/pdfs__operator_list_cycle.pdf",
    "pdfjs/pdfs__PDFBOX-4352-0.pdf",
    "qpdf/qtest__qpdf__fuzz-16214.pdf",
    "pdfjs/pdfs__issue7439.pdf",
]
HIGH_DPI_FILES = ["pdfjs/pdfs__issue16038.pdf"]
FIXTURE_GLOBS = ["tests/fixtures/pdf-render*/*.pdf", "tests/fixtures/pdf-engine/rendering/*.pdf"]
MAX_ALL_PAGES = 12


def page_count(path):
    run = subprocess.run(["pdfinfo", path], capture_output=True, text=True, errors="replace")
    for line in run.stdout.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 1


def pages_of(path):
    n = page_count(path)
    return list(range(n if n <= MAX_ALL_PAGES else 1))


def generated_inputs(tmp):
    made = []
    intent = os.path.join(tmp, "output-intent.pdf")
    if subprocess.run([sys.executable, os.path.join(REPO, "bench/pdf-engine/make_output_intent_pdf.py"), intent],
                      capture_output=True).returncode == 0:
        made.append(intent)
    forms = os.path.join(tmp, "nested-forms-14.pdf")
    if subprocess.run([sys.executable, os.path.join(REPO, "bench/pdf-engine/make_nested_forms_pdf.py"), forms, "14"],
                      capture_output=True).returncode == 0:
        made.append(forms)
    return made


def warning_lines(pdfinspect, path, page, dpi, tmp):
    out = os.path.join(tmp, "warn.rgba")
    run = subprocess.run([pdfinspect, "render", path, str(page), out, "--dpi", str(dpi), "--format", "rgba",
                          "--annotations"],
                         capture_output=True, text=True, errors="replace", timeout=300)
    lines = [line for line in run.stderr.splitlines() if line.strip()]
    first = lines[0][:70] if lines else ""
    return len(lines), first, run.returncode


def peers(pdfinspect, specs, dpi, jobs, keep):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("\n".join(specs) + "\n")
        listing = f.name
    cmd = [sys.executable, os.path.join(HERE, "render_peers.py"), pdfinspect, "--list", listing, "--dpi", str(dpi),
           "--jobs", str(jobs), "--annotations"] + (["--keep", keep] if keep else [])
    run = subprocess.run(cmd, capture_output=True, text=True, errors="replace")
    os.remove(listing)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        sys.exit(run.returncode)
    rows = {}
    for line in run.stdout.splitlines()[1:]:
        cells = line.split("\t")
        if len(cells) >= 6 and ":" in cells[5]:
            rows[cells[5]] = (cells[0], cells[1])
    return rows


def verdict(ours, mutool):
    if ours == "-":
        return "failed"
    if mutool == "-":
        return "no peer"
    o, m = float(ours), float(mutool)
    if o <= 2 * m or o - m <= 2:
        return "ok"
    return "peers differ" if m > 2 else "worse"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pdfinspect")
    ap.add_argument("--testdata", default=os.path.join(REPO, "..", "shared", "testdata", "pdf"))
    ap.add_argument("--dpi", type=int, default=72)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--keep")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for name in CORPUS_FILES:
            path = os.path.join(args.testdata, name)
            if os.path.exists(path):
                files.append(path)
            else:
                print(f"skipped (absent): {name}")
        files += generated_inputs(tmp)
        for pattern in FIXTURE_GLOBS:
            files += sorted(glob.glob(os.path.join(REPO, pattern)))
        runs = [(args.dpi, [f"{path}:{p}" for path in files for p in pages_of(path)])]
        high = [os.path.join(args.testdata, n) for n in HIGH_DPI_FILES]
        runs.append((300, [f"{p}:0" for p in high if os.path.exists(p)]))
        print("file\tpage\tdpi\tours\tmutool\tverdict\twarnings\tfirst warning")
        for dpi, specs in runs:
            rows = peers(args.pdfinspect, specs, dpi, args.jobs, args.keep)
            for spec in specs:
                path, page = spec.rsplit(":", 1)
                ours, mutool = rows.get(spec, ("-", "-"))
                count, first, _ = warning_lines(args.pdfinspect, path, int(page), dpi, tmp)
                name = os.path.relpath(path, args.testdata) if path.startswith(args.testdata) else os.path.basename(path)
                print(f"{name}\t{page}\t{dpi}\t{ours}\t{mutool}\t{verdict(ours, mutool)}\t{count}\t{first}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
