#!/usr/bin/env python3
"""Words of `vostrel extract` beside `pdftotext FILE -` for every PDF under the given paths.

For each file with a text layer (pdftotext gives at least one word) the share of pdftotext's
words (multisets after NFKC, split at white space) that vostrel's plain text also holds is
printed when it is below the threshold, then a summary: files, outcomes, the mean share and
the files under the threshold. Every file must get an outcome (output or a clean error);
a crash or a time-out is listed and makes the exit status 1.

usage: word_overlap.py VOSTREL PATH... [--threshold 0.95] [--jobs 4]
"""
import argparse
import collections
import concurrent.futures
import os
import subprocess
import sys
import tempfile

from corpus import pdf_files, word_counts as words

TIMEOUT = 120  # seconds per tool and file


def check(vostrel, path):
    try:
        ref = subprocess.run(["pdftotext", path, "-"], capture_output=True, timeout=TIMEOUT)
        ref_words = words(ref.stdout.decode("utf-8", "replace")) if ref.returncode == 0 else collections.Counter()
    except subprocess.TimeoutExpired:
        ref_words = collections.Counter()
    with tempfile.TemporaryDirectory(dir="/dev/shm") as out:
        try:
            run = subprocess.run([vostrel, "extract", "--input", path, "--output", os.path.join(out, "o")],
                                 capture_output=True, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return path, "timeout", None, ""
        # A failed document exits with 3; a signal or an abort is a crash.
        if run.returncode < 0 or run.returncode >= 128:
            return path, "crash %d" % run.returncode, None, run.stderr.decode("utf-8", "replace")[-300:]
        txt = os.path.join(out, "o", "document.txt")
        ours = words(open(txt, encoding="utf-8").read()) if os.path.exists(txt) else collections.Counter()
        err = run.stderr.decode("utf-8", "replace").strip().splitlines()
        outcome = "ok" if os.path.exists(txt) else (err[-1] if err else "error")
    total = sum(ref_words.values())
    if total == 0:
        return path, outcome, None, ""
    common = sum((ref_words & ours).values())
    return path, outcome, common / total, ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vostrel")
    ap.add_argument("paths", nargs="+")
    ap.add_argument("--threshold", type=float, default=0.95)
    ap.add_argument("--jobs", type=int, default=4)
    a = ap.parse_args()
    files = list(pdf_files(a.paths))
    outcomes = collections.Counter()
    shares, low, broken = [], [], []
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for path, outcome, share, detail in pool.map(lambda f: check(a.vostrel, f), files):
            key = outcome if outcome in ("ok", "timeout") or outcome.startswith("crash") else "error"
            outcomes[key] += 1
            if outcome == "timeout" or outcome.startswith("crash"):
                broken.append((path, outcome, detail))
            if share is not None:
                shares.append(share)
                if share < a.threshold:
                    low.append((share, path, outcome))
    for share, path, outcome in sorted(low):
        print("%.3f %s (%s)" % (share, path, outcome))
    for path, outcome, detail in broken:
        print("BROKEN %s %s %s" % (outcome, path, detail))
    mean = sum(shares) / len(shares) if shares else 0
    print("files %d, outcomes %s; with text layer %d, mean share %.4f, below %.2f: %d"
          % (len(files), dict(outcomes), len(shares), mean, a.threshold, len(low)))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
