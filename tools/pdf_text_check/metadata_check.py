#!/usr/bin/env python3
"""Title, author and raw creation date of `vostrel extract` beside `pdfinfo` for every PDF under the paths.

Compares the manifest's `property_title` and `property_author` with pdfinfo's Title and Author, and
`property_created_raw` with `pdfinfo -rawdates`' CreationDate. Files that pdfinfo cannot open, or that
vostrel refuses with an error, are counted, not compared. Differences are printed one per line; the exit
status is 1 when there is any.

usage: metadata_check.py VOSTREL PATH... [--jobs 4]
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

TIMEOUT = 60  # seconds per tool and file
FIELDS = (("property_title", "Title", False), ("property_author", "Author", False),
          ("property_created_raw", "CreationDate", True))


def pdf_files(paths):
    for p in paths:
        if os.path.isfile(p):
            yield p
        for root, _, names in os.walk(p):
            for n in sorted(names):
                if n.lower().endswith(".pdf"):
                    yield os.path.join(root, n)


def pdfinfo(path, raw):
    try:
        run = subprocess.run(["pdfinfo"] + (["-rawdates"] if raw else []) + [path], capture_output=True,
                             timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    if run.returncode != 0:
        return None
    fields = {}
    for line in run.stdout.decode("utf-8", "replace").splitlines():
        key, sep, value = line.partition(":")
        if sep and key not in fields:
            fields[key] = value.strip()
    return fields


def check(vostrel, path):
    info, raw = pdfinfo(path, False), pdfinfo(path, True)
    if info is None or raw is None:
        return path, "unreadable", []
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out")
        try:
            subprocess.run([vostrel, "extract", "--input", path, "--output", out], capture_output=True,
                           timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return path, "timeout", []
        try:
            with open(os.path.join(out, "manifest.json"), encoding="utf-8") as f:
                manifest = json.load(f)
        except (OSError, ValueError):
            return path, "no manifest", []
    diffs = []
    for key, name, is_raw in FIELDS:
        ours = (manifest.get(key) or "").strip()
        theirs = (raw if is_raw else info).get(name, "")
        if ours != theirs:
            diffs.append(f"{key}: ours {ours!r} pdfinfo {theirs!r}")
    return path, "compared", diffs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vostrel")
    ap.add_argument("paths", nargs="+")
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()
    counts, differing = {}, 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for path, outcome, diffs in pool.map(lambda p: check(args.vostrel, p), pdf_files(args.paths)):
            counts[outcome] = counts.get(outcome, 0) + 1
            for d in diffs:
                print(f"{path}: {d}")
            differing += bool(diffs)
    print("files: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())) + f"; differing {differing}")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
