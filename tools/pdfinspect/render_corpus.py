#!/usr/bin/env python3
"""Renders every page of every PDF under a directory with `pdfinspect render`
and reports crashes, hangs and memory beyond the limits.

    tools/pdfinspect/render_corpus.py PDFINSPECT [--root DIR] [--jobs N]
        [--long-side N] [--timeout S] [--max-mb M] [--sample K] [--twice]

DIR defaults to ../shared/testdata/pdf beside the repository. A page counts
as failed when the process dies of a signal, runs longer than S seconds
(default 10) or uses more than M MB (default 300, through ulimit -v on the
child); a clean error exit (a refused or broken page) is fine. --sample K
renders only every K-th file (for sanitizer builds). --twice renders each
page twice and compares the PNG bytes. Exit status 1 when a page failed.
"""

import argparse
import concurrent.futures
import os
import pathlib
import resource
import subprocess
import sys
import tempfile


def page_count(binary, path):
    run = subprocess.run([binary, "pages", str(path)], capture_output=True, text=True, timeout=60)
    for line in run.stdout.splitlines():
        if line.startswith("pages="):
            return int(line.split("=", 1)[1])
    return 0


def limit(max_mb):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (max_mb << 20, max_mb << 20))
    return apply


def render(binary, path, page, out, args):
    cmd = [binary, "render", str(path), str(page), out, "--long-side", str(args.long_side)]
    try:
        run = subprocess.run(cmd, capture_output=True, timeout=args.timeout,
                             preexec_fn=limit(args.max_mb) if args.max_mb else None)
    except subprocess.TimeoutExpired:
        return "timeout"
    if run.returncode < 0:
        return f"signal {-run.returncode}"
    if b"AddressSanitizer" in run.stderr or b"runtime error" in run.stderr:
        return "sanitizer: " + run.stderr.decode(errors="replace").splitlines()[0]
    if b"std::bad_alloc" in run.stderr:
        return "out of memory"
    return None


def check_file(binary, path, args):
    failures = []
    try:
        pages = page_count(binary, path)
    except subprocess.TimeoutExpired:
        return path, 0, ["page count: timeout"]
    with tempfile.TemporaryDirectory() as tmp:
        for page in range(pages):
            a = os.path.join(tmp, "a.png")
            why = render(binary, path, page, a, args)
            if why is None and args.twice and os.path.exists(a):
                b = os.path.join(tmp, "b.png")
                why = render(binary, path, page, b, args)
                if why is None and os.path.exists(b) and open(a, "rb").read() != open(b, "rb").read():
                    why = "PNG bytes differ between runs"
            if why:
                failures.append(f"page {page}: {why}")
    return path, pages, failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pdfinspect")
    here = pathlib.Path(__file__).resolve().parents[2]
    ap.add_argument("--root", default=str(here.parent / "shared" / "testdata" / "pdf"))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--long-side", type=int, default=1280)
    ap.add_argument("--timeout", type=float, default=10)
    ap.add_argument("--max-mb", type=int, default=300)
    ap.add_argument("--sample", type=int, default=1)
    ap.add_argument("--twice", action="store_true")
    args = ap.parse_args()
    root = pathlib.Path(args.root)
    if not root.is_dir():
        print(f"render_corpus: {root} not found; skipped", file=sys.stderr)
        return 0
    files = sorted(p for p in root.rglob("*") if p.is_file() and p.suffix.lower() == ".pdf")[::args.sample]
    total_pages = 0
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for path, pages, failures in pool.map(lambda p: check_file(args.pdfinspect, p, args), files):
            total_pages += pages
            for f in failures:
                failed += 1
                print(f"FAIL {path.relative_to(root)} {f}", flush=True)
    print(f"{len(files)} files, {total_pages} pages, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
