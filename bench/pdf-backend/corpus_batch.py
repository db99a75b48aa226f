#!/usr/bin/python3
"""Time and peak memory of one `vostrel batch` over a set of PDFs beside the tools a user would run
instead: one PyMuPDF process extracting every file, and pdftotext and mutool once per file (start-ups
included). The tools take turns within each round and the best round counts, so a busy machine slows
them alike; the ratios are vostrel's time over each peer's.

usage: corpus_batch.py VOSTREL DIR... [--repeat 3] [--workers 1] [--budget SIZE] [--baseline OLD]
(--baseline adds an older build, for before/after figures from one run; --budget passes
--memory-budget-bytes to batch. Debian's python3-fitz lives in the system interpreter, hence
/usr/bin/python3.)
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

PYMUPDF_LOOP = r"""
import sys, fitz
fitz.TOOLS.mupdf_display_errors(False)
for path in sys.argv[1:]:
    try:
        with fitz.open(path) as doc:
            for page in doc:
                page.get_text()
    except Exception:
        pass
"""


def timed(argv, **kw):
    """Wall seconds and peak resident KiB of one command, by /usr/bin/time."""
    with tempfile.NamedTemporaryFile("r") as report:
        t = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", report.name] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
        wall = time.perf_counter() - t
        lines = [l for l in report.read().splitlines() if l.strip().isdigit()]
        return wall, int(lines[-1]) if lines else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vostrel")
    ap.add_argument("dirs", nargs="+")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--workers", type=int, default=1)
    ap.add_argument("--budget")
    ap.add_argument("--baseline")
    args = ap.parse_args()

    pdfs = sorted(os.path.join(d, n) for d in args.dirs for n in os.listdir(d) if n.lower().endswith(".pdf"))
    work = tempfile.mkdtemp(prefix="corpus-batch-")
    try:
        # batch reads one folder; copies keep it from following links out of the input.
        inputs = os.path.join(work, "in")
        os.mkdir(inputs)
        for i, p in enumerate(pdfs):
            shutil.copyfile(p, os.path.join(inputs, f"{i:04d}-{os.path.basename(p)}"))

        def batch(binary):
            def run():
                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)
                argv = [binary, "batch", "--input", inputs, "--output", out, "--workers", str(args.workers)]
                if args.budget:
                    argv += ["--memory-budget-bytes", args.budget]
                return timed(argv)
            return run

        def per_file(make_argv):
            def run():
                wall, peak = 0.0, 0
                for p in pdfs:
                    w, m = timed(make_argv(p))
                    wall, peak = wall + w, max(peak, m)
                return wall, peak
            return run

        tools = {"vostrel": batch(args.vostrel)}
        if args.baseline:
            tools["baseline"] = batch(args.baseline)
        tools["pymupdf"] = lambda: timed(["/usr/bin/python3", "-c", PYMUPDF_LOOP] + pdfs)
        tools["pdftotext"] = per_file(lambda p: ["pdftotext", "-q", p, "/dev/null"])
        tools["mutool"] = per_file(lambda p: ["mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", p])

        best = {name: (float("inf"), 0) for name in tools}
        for _ in range(args.repeat):
            for name, run in tools.items():
                wall, peak = run()
                best[name] = (min(wall, best[name][0]), max(peak, best[name][1]))

        print(f"{len(pdfs)} PDFs, batch --workers {args.workers}" + (f" --memory-budget-bytes {args.budget}" if args.budget else ""))
        print(f"{'tool':<10} {'seconds':>9} {'peak MiB':>9} {'vostrel/tool':>13}")
        ours = best["vostrel"][0]
        for name, (wall, peak) in best.items():
            print(f"{name:<10} {wall:9.3f} {peak / 1024:9.1f} {ours / wall:13.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
