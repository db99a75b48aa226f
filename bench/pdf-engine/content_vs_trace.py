#!/usr/bin/env python3
"""Content-stream throughput by route next to `mutool trace` on the same files,
in one run: a 500-page pdflatex book and a one-page 20 MB path-heavy PDF.

    bench/pdf-engine/content_vs_trace.py BENCH [--workdir DIR] [--pages N] [--rounds R]

BENCH is build/bench/pdf-engine/pdf_content_bench. The script writes the two
PDFs (pdflatex makes the book; the path page is written directly, its content
stream uncompressed), decodes every page's content with qpdf into one file a
page, and runs BENCH --content-dir on them. mutool reads an uncompressed copy
of each PDF (qpdf --stream-data=uncompress) so that it too spends no time on
inflating; its figure is content bytes over the best wall time of R runs of
`mutool trace FILE`, which also interprets and prints what it reads, so the
ratio is an upper bound on how much faster the routes read. mutool serves only
as a yardstick here.
"""

import argparse
import base64
import json
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import time

WORDS = ("the of and to in is that for it as was with be by on not he this are or his from at which but have an "
         "they you were her she there been one all we their has would when if so no what up out who them some "
         "could into time only new other than then more these two may first any like now my such over also "
         "down our made after way many before must through back years where much your well should because each "
         "just those people how too little state good very make world still own see men work long get here "
         "between both life being under never day same another know while last might us great old year off "
         "come since against go came right used take three").split()


def book_tex(pages):
    rnd = random.Random(20)
    # The default Type 1 Computer Modern fonts, as most pdflatex output has.
    out = [r"\documentclass[11pt]{book}", r"\begin{document}"]
    # About 540 of these short words fill a page of 11pt book text.
    words_left = pages * 540
    chapter = 0
    while words_left > 0:
        if rnd.random() < 0.08:
            chapter += 1
            out.append(r"\section{Section %d: %s %s}" % (chapter, rnd.choice(WORDS), rnd.choice(WORDS)))
        n = rnd.randint(60, 160)
        para = []
        for i in range(n):
            w = rnd.choice(WORDS)
            r = rnd.random()
            if r < 0.03:
                w = r"\emph{%s}" % w
            elif r < 0.05:
                w = r"\textbf{%s}" % w
            elif r < 0.06:
                w = r"$x_{%d}^2 + \alpha = %d$" % (rnd.randint(1, 9), rnd.randint(10, 99))
            para.append(w)
        out.append(" ".join(para).capitalize() + ".\n")
        words_left -= n
    out.append(r"\end{document}")
    return "\n".join(out) + "\n"


def path_content(size=20 * 1024 * 1024):
    # The same page as the bench binary's generated path page.
    parts = ["q 0.5 0 0 0.5 10 10 cm 0.2 0.4 0.6 rg 1.5 w\n"]
    n = len(parts[0])
    i = 0
    while n < size:
        s = "%d.25 %d.5 m %d %d l 10.5 20.25 30 40.75 50 60.125 c h f\n" % (i % 600, i % 800, i % 600 + 3, i % 800 + 4)
        if i % 500 == 0:
            s += "BT /F1 9 Tf 72 %d Td (Label) Tj ET\n" % (i % 700)
        parts.append(s)
        n += len(s)
        i += 1
    parts.append("Q")
    return "".join(parts).encode()


def one_page_pdf(content):
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            b"/Resources << /Font << /F1 5 0 R >> >> >>",
            b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return bytes(out)


def write_page_contents(pdf, outdir):
    """Each page's decoded content (a /Contents array joined by line feeds), one file a page."""
    j = json.loads(subprocess.run(["qpdf", "--json=2", "--json-stream-data=inline", "--decode-level=generalized",
                                   str(pdf)], capture_output=True, check=True).stdout)
    objects = j["qpdf"][1]
    outdir.mkdir(parents=True, exist_ok=True)
    total = 0
    for n, page in enumerate(j["pages"]):
        parts = [base64.b64decode(objects["obj:" + ref]["stream"]["data"]) for ref in page["contents"]]
        data = b"\n".join(parts)
        (outdir / ("%06d" % n)).write_bytes(data)
        total += len(data)
    return total, len(j["pages"])


def mutool_seconds(pdf, rounds):
    best = None
    for _ in range(rounds):
        t = time.perf_counter()
        subprocess.run(["mutool", "trace", str(pdf)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    return best


def main():
    ap = argparse.ArgumentParser(description="Content routes next to mutool trace.")
    ap.add_argument("bench")
    ap.add_argument("--workdir")
    ap.add_argument("--pages", type=int, default=500)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    for tool in ("pdflatex", "qpdf", "mutool"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed")
    work = pathlib.Path(a.workdir or tempfile.mkdtemp(prefix="content_vs_trace."))
    work.mkdir(parents=True, exist_ok=True)

    book = work / "book.pdf"
    if not book.exists():
        (work / "book.tex").write_text(book_tex(a.pages))
        subprocess.run(["pdflatex", "-interaction=batchmode", "-halt-on-error", "book.tex"], cwd=work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    paths = work / "paths.pdf"
    if not paths.exists():
        paths.write_bytes(one_page_pdf(path_content()))

    files = {}
    for name, pdf in (("book", book), ("paths", paths)):
        flat = work / (name + "-flat.pdf")
        subprocess.run(["qpdf", "--stream-data=uncompress", "--object-streams=disable", str(pdf), str(flat)],
                       check=True)
        size, pages = write_page_contents(pdf, work / name)
        files[name] = (flat, size, pages)

    argv = [a.bench, "--benchmark_filter=^Content/", "--benchmark_format=json",
            "--benchmark_repetitions=%d" % a.rounds, "--benchmark_report_aggregates_only=true"]
    argv += ["--content-dir=" + str(work / name) for name in files]
    runs = json.loads(subprocess.run(argv, capture_output=True, check=True, text=True).stdout)["benchmarks"]
    ours = {b["run_name"]: b["bytes_per_second"] / 1e6 for b in runs if b.get("aggregate_name") == "median"}

    print("%-6s %6s %9s  %-7s %9s %9s %7s" % ("file", "pages", "MB", "route", "ours MB/s", "mutool", "ratio"))
    for name, (flat, size, pages) in files.items():
        trace = size / 1e6 / mutool_seconds(flat, a.rounds)
        for route in ("full", "text", "paths", "images", "plan"):
            mbs = ours["Content/%s/%s" % (name, route)]
            print("%-6s %6d %9.2f  %-7s %9.1f %9.1f %6.1fx" % (name, pages, size / 1e6, route, mbs, trace, mbs / trace))
    print("work files in", work)


if __name__ == "__main__":
    main()
