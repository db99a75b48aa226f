#!/usr/bin/python3
"""Pages per second of `vostrel extract`, `pdftotext` and PyMuPDF's get_text on the same PDFs,
in one run, with vostrel's ratio to each. Best of REPEAT runs per tool and file.

usage: pages_per_second.py VOSTREL PDF... [--repeat 3]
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


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vostrel")
    ap.add_argument("pdfs", nargs="+")
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    try:
        import fitz
    except ImportError:
        fitz = None
    for pdf in a.pdfs:
        pages = page_count(pdf)
        tmp = tempfile.mkdtemp(dir="/dev/shm")

        def run_vostrel():
            out = os.path.join(tmp, "o")
            shutil.rmtree(out, ignore_errors=True)
            subprocess.run([a.vostrel, "extract", "--input", pdf, "--output", out], check=True,
                           capture_output=True)

        def run_pdftotext():
            subprocess.run(["pdftotext", pdf, os.path.join(tmp, "t.txt")], check=True)

        def run_fitz():
            with fitz.open(pdf) as doc:
                "".join(page.get_text() for page in doc)

        rates = {"vostrel": pages / best(run_vostrel, a.repeat), "pdftotext": pages / best(run_pdftotext, a.repeat)}
        if fitz is not None:
            rates["pymupdf"] = pages / best(run_fitz, a.repeat)
        shutil.rmtree(tmp, ignore_errors=True)
        line = "%s: %d pages; " % (os.path.basename(pdf), pages)
        line += ", ".join("%s %.0f pages/s" % (k, v) for k, v in rates.items())
        line += "; vostrel/" + ", vostrel/".join("%s %.2f" % (k, rates["vostrel"] / v) for k, v in rates.items()
                                                   if k != "vostrel")
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
