#!/usr/bin/env python3
"""Whether the table pages of a corpus read the same after `qpdf --rotate`.

    rotation_check.py PDFINSPECT PATH... [--vostrel VOSTREL] [--max-pages 20] [--pages-per-file 3]
                      [--jobs 3]

For every PDF under PATH (at most --max-pages pages), the pages where `pdfinspect tables` finds a
table are read with `pdfinspect text`, `words`, `lines` and `tables`, then read again from copies
turned by `qpdf --rotate=+90`, `+180` and `+270` (which only set /Rotate). Prints one line per page
and turn that differs, tab separated: the roads that differ, the turn, the page (from 0) and the
path; then the count of pages checked and of pages that differ per road. With --vostrel the
document.md of `vostrel extract` is compared too (road "markdown", page -1: the whole file). /Rotate turns only the
display, so every road should read a turned page as the page before.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROADS = ("text", "words", "lines", "tables", "markdown")


def run(args, timeout=120):
    try:
        p = subprocess.run(args, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return p.stdout if p.returncode == 0 else None


def page_count(path):
    out = run(["qpdf", "--show-npages", path], timeout=30)
    try:
        return int(out) if out else 0
    except ValueError:
        return 0


def table_pages(pdfinspect, path):
    out = run([pdfinspect, "tables", path]) or b""
    pages, page = [], None
    for line in out.decode("utf-8", "replace").splitlines():
        m = re.match(r"page (\d+)$", line)
        if m:
            page = int(m.group(1))
        m = re.match(r"tables: (\d+)", line)
        if m and page is not None and int(m.group(1)) > 0:
            pages.append(page)
    return pages


def readings(pdfinspect, path, page):
    return {
        "text": run([pdfinspect, "text", path, "--page", str(page)]),
        "words": run([pdfinspect, "words", path, str(page)]),
        "lines": run([pdfinspect, "lines", path, str(page)]),
        "tables": run([pdfinspect, "tables", path, str(page)]),
    }


def markdown(vostrel, path, work):
    out = os.path.join(work, "out-" + os.path.basename(path))
    if run([vostrel, "extract", "--input", path, "--output", out], timeout=300) is None:
        return None
    try:
        with open(os.path.join(out, "document.md"), "rb") as f:
            return f.read()
    except OSError:
        return None
    finally:
        shutil.rmtree(out, ignore_errors=True)


def check(pdfinspect, vostrel, path, max_pages, per_file):
    n = page_count(path)
    if n == 0 or n > max_pages:
        return path, 0, []
    pages = table_pages(pdfinspect, path)[:per_file]
    if not pages:
        return path, 0, []
    before = {p: readings(pdfinspect, path, p) for p in pages}
    found = []
    with tempfile.TemporaryDirectory() as work:
        md = markdown(vostrel, path, work) if vostrel else None
        for turn in (90, 180, 270):
            turned = os.path.join(work, "turned-%d.pdf" % turn)
            r = subprocess.run(["qpdf", path, "--rotate=+%d" % turn, turned], capture_output=True)
            if r.returncode not in (0, 3) or not os.path.exists(turned):
                continue
            for p in pages:
                after = readings(pdfinspect, turned, p)
                differ = [road for road in after if after[road] != before[p][road]]
                if differ:
                    found.append((",".join(differ), turn, p))
            if vostrel and markdown(vostrel, turned, work) != md:
                found.append(("markdown", turn, -1))
    return path, len(pages), found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pdfinspect")
    ap.add_argument("paths", nargs="+")
    ap.add_argument("--vostrel")
    ap.add_argument("--max-pages", type=int, default=20)
    ap.add_argument("--pages-per-file", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=3)
    a = ap.parse_args()
    files = []
    for root in a.paths:
        if os.path.isfile(root):
            files.append(root)
            continue
        for d, _, names in os.walk(root):
            files += [os.path.join(d, f) for f in names if f.lower().endswith(".pdf")]
    files.sort()
    checked, per_road = 0, {road: set() for road in ROADS}
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for path, n, found in pool.map(
                lambda f: check(a.pdfinspect, a.vostrel, f, a.max_pages, a.pages_per_file), files):
            checked += n
            for roads, turn, page in found:
                print("%s\t%d\t%d\t%s" % (roads, turn, page, path), flush=True)
                for road in roads.split(","):
                    per_road[road].add((path, page))
    print("pages checked: %d" % checked)
    for road in ROADS:
        print("%s differs on %d pages" % (road, len(per_road[road])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
