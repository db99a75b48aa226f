#!/usr/bin/env python3
"""Reading order of `vostrel extract` beside `pdftotext FILE -` for every PDF under the given paths.

For each file whose pdftotext text has at least two words, the word-bigram recall is the share
of pdftotext's pairs of neighbouring words (a multiset, after NFKC, split at white space) that
also stand next to each other in vostrel's document.txt: it falls when words go missing and when
the order of words changes, where a plain word count does not. One line per file, tab separated:
bigram recall, word recall, character recall, pdftotext's bigram count, the cause class and the
path; then the files below the threshold with their class, and a summary.

Cause classes of a file below the threshold (a first sorting; a file still wants looking at):
  no-text      vostrel wrote no document.txt or an empty one (error, OCR-only, time-out)
  missing      under 0.8 of pdftotext's words are there and under 0.9 of its characters
  spacing      the characters are there (0.9 or more) but not its words: split or glued words
  order        the words are there (0.8 or more) but not their neighbours: reading order
A crash or a time-out makes the exit status 1.

usage: bigram_recall.py VOSTREL PATH... [--threshold 0.8] [--jobs 3]
"""
import argparse
import collections
import concurrent.futures
import os
import subprocess
import sys
import tempfile

from corpus import pdf_files, word_list as words

TIMEOUT = 120  # seconds per tool and file


def recall(ref, ours):
    """The share of the multiset `ref` that `ours` holds; None when `ref` is empty."""
    total = sum(ref.values())
    if total == 0:
        return None
    return sum(min(n, ours[k]) for k, n in ref.items()) / total


def bigrams(ws):
    return collections.Counter(zip(ws, ws[1:]))


def cause(word, char, ours_empty):
    if ours_empty:
        return "no-text"
    if word >= 0.8:
        return "order"
    return "spacing" if char >= 0.9 else "missing"


def check(vostrel, path):
    """(path, outcome, bigram recall, word recall, char recall, reference bigrams, ours empty)."""
    try:
        ref = subprocess.run(["pdftotext", path, "-"], capture_output=True, timeout=TIMEOUT)
        ref_text = ref.stdout.decode("utf-8", "replace") if ref.returncode == 0 else ""
    except subprocess.TimeoutExpired:
        ref_text = ""
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None) as out:
        try:
            run = subprocess.run([vostrel, "extract", "--input", path, "--output", os.path.join(out, "o")],
                                 capture_output=True, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return path, "timeout", None, None, None, 0, True
        # A failed document exits with 3; a signal or an abort is a crash.
        if run.returncode < 0 or run.returncode >= 128:
            return path, "crash %d" % run.returncode, None, None, None, 0, True
        txt = os.path.join(out, "o", "document.txt")
        ours_text = open(txt, encoding="utf-8", errors="replace").read() if os.path.exists(txt) else ""
    ref_words, our_words = words(ref_text), words(ours_text)
    ref_pairs = bigrams(ref_words)
    n = sum(ref_pairs.values())
    if n == 0:
        return path, "ok", None, None, None, 0, not our_words
    b = recall(ref_pairs, bigrams(our_words))
    w = recall(collections.Counter(ref_words), collections.Counter(our_words))
    c = recall(collections.Counter("".join(ref_words)), collections.Counter("".join(our_words)))
    return path, "ok", b, w, c, n, not our_words


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("vostrel")
    ap.add_argument("paths", nargs="+")
    ap.add_argument("--threshold", type=float, default=0.8)
    ap.add_argument("--jobs", type=int, default=3)
    args = ap.parse_args()
    files = list(pdf_files(args.paths))
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda f: check(args.vostrel, f), files))
    failures, below, scored = [], [], []
    for path, outcome, b, w, c, n, empty in results:
        if outcome != "ok":
            failures.append((path, outcome))
            print("-\t-\t-\t0\t%s\t%s" % (outcome, path))
            continue
        if b is None:
            continue
        scored.append(b)
        klass = cause(w, c, empty) if b < args.threshold else "-"
        print("%.3f\t%.3f\t%.3f\t%d\t%s\t%s" % (b, w, c, n, klass, path))
        if b < args.threshold:
            below.append((b, klass, path))
    print()
    print("below %.2f (%d):" % (args.threshold, len(below)))
    for b, klass, path in sorted(below):
        print("  %.3f  %-8s %s" % (b, klass, path))
    by_class = collections.Counter(k for _, k, _ in below)
    mean = sum(scored) / len(scored) if scored else 0.0
    print("files %d, scored %d, mean bigram recall %.3f, below %d (%s), failures %d"
          % (len(files), len(scored), mean, len(below),
             ", ".join("%s %d" % kv for kv in sorted(by_class.items())) or "none", len(failures)))
    for path, outcome in failures:
        print("  FAILED %s: %s" % (outcome, path))
    return 1 if any(o == "timeout" or o.startswith("crash") for _, o in failures) else 0


if __name__ == "__main__":
    sys.exit(main())
