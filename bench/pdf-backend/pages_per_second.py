#!/usr/bin/python3
"""Pages per second of `vostrel extract`, `pdftotext` and PyMuPDF's get_text on the same PDFs,
in one run, with vostrel's ratio to each. Best of REPEAT runs per tool and file; the tools take
turns within each round, so a busy machine slows them alike.

usage: pages_per_second.py VOSTREL PDF... [--repeat 3] [--baseline OLD_VOSTREL]
(--baseline adds an older build as "baseline", for before/after figures from one run.)
(Debian's python3-fitz lives in the system interpreter, hence /usr/bin/python3.)
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def page_count(path):
    out = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
    return int(next(l.split()[1] for l in out.splitlines() if l.startswith("Pages:")))


def best_of(fns, repeat):
    """The best time of each named function over `repeat` rounds of turns."""
    times = {name: [] for name in fns}
    for _ in range(repeat):
        for name, fn in fns.items():
            t = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - t)
    return {name: min(ts) for name, ts in times.items()}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vostrel")
    ap.add_argument("pdfs", nargs="+")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--baseline")
    a = ap.parse_args()
    try:
        import fitz
    except ImportError:
        fitz = None
    for pdf in a.pdfs:
        pages = page_count(pdf)
        tmp = tempfile.mkdtemp(dir="/dev/shm")

        def vostrel_run(binary):
            def run():
                out = os.path.join(tmp, "o")
                shutil.rmtree(out, ignore_errors=True)
                subprocess.run([binary, "extract", "--input", pdf, "--output", out], check=True,
                               capture_output=True)
            return run

        def run_pdftotext():
            subprocess.run(["pdftotext", pdf, os.path.join(tmp, "t.txt")], check=True)

        def run_fitz():
            with fitz.open(pdf) as doc:
                "".join(page.get_text() for page in doc)

        fns = {"vostrel": vostrel_run(a.vostrel)}
        if a.baseline:
            fns["baseline"] = vostrel_run(a.baseline)
        fns["pdftotext"] = run_pdftotext
        if fitz is not None:
            fns["pymupdf"] = run_fitz
        rates = {k: pages / t for k, t in best_of(fns, a.repeat).items()}
        shutil.rmtree(tmp, ignore_errors=True)
        line = "%s: %d pages; " % (os.path.basename(pdf), pages)
        line += ", ".join("%s %.0f pages/s" % (k, v) for k, v in rates.items())
        line += "; vostrel/" + ", vostrel/".join("%s %.2f" % (k, rates["vostrel"] / v) for k, v in rates.items()
                                                   if k != "vostrel")
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
