#!/usr/bin/env python3
"""Compares the word sequence of `pdfinspect spans FILE --page N` (final
reading order) with that of `pdftotext -raw` for every page of every PDF
under a directory, and lists the pages that differ most.

    tools/pdfinspect/spans_words.py PDFINSPECT [--root DIR] [--pages N] [--jobs N] [--below RATIO]

DIR defaults to ../shared/testdata/pdf beside the repository; N pages per
file (default 3). Prints, per page below RATIO (default 0.9), the
agreement ratio of the two word sequences (difflib), then the mean ratio
over all compared pages. pdftotext is an oracle here only; without it the
script says so and exits 2.
"""

import argparse
import concurrent.futures
import difflib
import pathlib
import shutil
import subprocess
import sys

TIMEOUT_SECONDS = 60


def span_words(binary, path, page):
    out = subprocess.run([binary, "spans", str(path), "--page", str(page)], capture_output=True,
                         timeout=TIMEOUT_SECONDS).stdout.decode("utf-8", "replace")
    words = []
    for line in out.splitlines():
        start = line.find('"')
        if start >= 0 and line.endswith('"'):
            words.extend(line[start + 1:-1].split())
    return words


def oracle_words(path, page):
    out = subprocess.run(["pdftotext", "-raw", "-f", str(page + 1), "-l", str(page + 1), str(path), "-"],
                         capture_output=True, timeout=TIMEOUT_SECONDS).stdout.decode("utf-8", "replace")
    return out.split()


def page_count(binary, path):
    out = subprocess.run([binary, "pages", str(path)], capture_output=True, timeout=TIMEOUT_SECONDS)
    for line in out.stdout.decode("utf-8", "replace").splitlines():
        if line.startswith("pages="):
            return int(line.split("=", 1)[1].split()[0])
    return 1


def compare(binary, path, pages):
    rows = []
    try:
        for page in range(min(page_count(binary, path), pages)):
            a, b = span_words(binary, path, page), oracle_words(path, page)
            if not a and not b:
                continue
            rows.append((difflib.SequenceMatcher(None, a, b, autojunk=False).ratio(), path, page, len(a), len(b)))
    except (subprocess.TimeoutExpired, ValueError) as e:
        rows.append((0.0, path, -1, 0, 0))
        print(f"{path}: {e}", file=sys.stderr)
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pdfinspect")
    ap.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parents[2].parent / "shared/testdata/pdf"))
    ap.add_argument("--pages", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--below", type=float, default=0.9)
    args = ap.parse_args()
    if shutil.which("pdftotext") is None:
        print("pdftotext not found (poppler-utils); nothing compared", file=sys.stderr)
        return 2
    files = sorted(pathlib.Path(args.root).rglob("*.pdf"))
    rows = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for r in pool.map(lambda p: compare(args.pdfinspect, p, args.pages), files):
            rows.extend(r)
    rows.sort(key=lambda r: r[0])
    for ratio, path, page, n_spans, n_oracle in rows:
        if ratio < args.below:
            print(f"{ratio:.3f} {path} page {page}: {n_spans} words, pdftotext {n_oracle}")
    if rows:
        print(f"pages compared: {len(rows)}, mean agreement {sum(r[0] for r in rows) / len(rows):.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
