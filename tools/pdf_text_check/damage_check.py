#!/usr/bin/env python3
"""Whether `vostrel extract` says so when a damaged PDF loses text.

Two sets of cases:
- truncations: each PDF given with --truncate is cut to 10, 25, 50 and 75% of its bytes;
- damaged files: each PDF given with --damaged that `qpdf --check` finds damaged (errors or
  warnings; files that need a password are left out).

A truncation has lost text when vostrel's words of it hold less of pdftotext's words of the
whole (uncut) file than vostrel's words of the whole file do, by more than --tolerance (shares of
multisets after NFKC, split at white space). A damaged file has lost text when vostrel's text
holds less than 90% of the characters (NFKC, white space left out) of pdftotext's text of it, and
of mutool's: the tools space words differently, so characters and not words are compared there,
and a peer's text is taken only for its characters that are text (control, format, private-use and
unassigned characters and U+FFFD are what a peer writes for codes it could not map). A file whose
peers give no such character is left out. Every case that lost text must end with status
"partial" or "failed" and at least one diagnostic or error; one that ends "success" is a miss.
Prints each miss, then the counts per set. Exit status 1 when anything was missed.

usage: damage_check.py VOSTREL [--truncate PATH...] [--damaged PATH...] [--tolerance 0.01]
                       [--jobs 3]
"""
import argparse
import collections
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
import unicodedata

from corpus import pdf_files, word_counts as words

TIMEOUT = 120  # seconds per tool and file
FRACTIONS = (10, 25, 50, 75)


def share(ref, ours):
    total = sum(ref.values())
    if total == 0:
        return None
    return sum(min(n, ours[w]) for w, n in ref.items()) / total


def pdftotext(path):
    try:
        run = subprocess.run(["pdftotext", path, "-"], capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return collections.Counter(), True
    text = run.stdout.decode("utf-8", "replace") if run.returncode == 0 else ""
    return words(text), bool(run.stderr.strip()) or run.returncode != 0


def extract(vostrel, path):
    """(status, diagnostics or error, words) of one extract run."""
    with tempfile.TemporaryDirectory(dir="/dev/shm") as out:
        try:
            run = subprocess.run([vostrel, "extract", "--input", path, "--output", os.path.join(out, "o")],
                                 capture_output=True, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return "timeout", [], collections.Counter()
        if run.returncode < 0 or run.returncode >= 128:
            return "crash %d" % run.returncode, [], collections.Counter()
        manifest = os.path.join(out, "o", "manifest.json")
        if not os.path.exists(manifest):
            return "no manifest", [], collections.Counter()
        m = json.load(open(manifest, encoding="utf-8"))
        said = ["%s@%s" % (d["code"], d.get("location")) for d in m.get("diagnostics", [])]
        if m.get("error"):
            said.append(m["error"])
        txt = os.path.join(out, "o", "document.txt")
        ours = words(open(txt, encoding="utf-8").read()) if os.path.exists(txt) else collections.Counter()
        return m.get("status"), said, ours


def truncation_cases(vostrel, path, tolerance):
    ref, _ = pdftotext(path)
    if not ref:
        return []
    whole = share(ref, extract(vostrel, path)[2])
    data = open(path, "rb").read()
    out = []
    for pct in FRACTIONS:
        with tempfile.NamedTemporaryFile(dir="/dev/shm", suffix=".pdf") as cut:
            cut.write(data[: len(data) * pct // 100])
            cut.flush()
            status, said, ours = extract(vostrel, cut.name)
        got = share(ref, ours)
        out.append(("%s@%d%%" % (path, pct), got < whole - tolerance, status, said, got, whole))
    return out


def chars(counter):
    out = collections.Counter()
    for w, n in counter.items():
        for c in w:
            out[c] += n
    return out


def qpdf_damaged(path):
    try:
        run = subprocess.run(["qpdf", "--check", path], capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return False
    text = (run.stdout + run.stderr).decode("utf-8", "replace")
    return run.returncode in (2, 3) and "invalid password" not in text


def mutool(path):
    try:
        run = subprocess.run(["mutool", "draw", "-F", "txt", "-o", "-", path], capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return collections.Counter()
    return words(run.stdout.decode("utf-8", "replace")) if run.returncode == 0 else collections.Counter()


NOT_TEXT = ("Cc", "Cf", "Co", "Cs", "Cn")


def text_chars(counter):
    out = chars(counter)
    for c in [c for c in out if c == "\ufffd" or unicodedata.category(c) in NOT_TEXT]:
        del out[c]
    return out


def damaged_cases(vostrel, path, tolerance):
    ref, _ = pdftotext(path)
    if not ref or not qpdf_damaged(path):
        return []
    refs = [r for r in (text_chars(ref), text_chars(mutool(path))) if r]
    if not refs:
        return []
    status, said, ours = extract(vostrel, path)
    got = max(share(r, chars(ours)) for r in refs)
    return [(path, got < 0.9, status, said, got, 1.0)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vostrel")
    ap.add_argument("--truncate", nargs="*", default=[])
    ap.add_argument("--damaged", nargs="*", default=[])
    ap.add_argument("--tolerance", type=float, default=0.01)
    ap.add_argument("--jobs", type=int, default=3)
    args = ap.parse_args()
    vostrel = os.path.abspath(args.vostrel)
    failed = False
    for name, paths, cases in (("truncations", args.truncate, truncation_cases),
                               ("damaged files", args.damaged, damaged_cases)):
        files = list(pdf_files(paths))
        if not files:
            continue
        counts = collections.Counter()
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for result in pool.map(lambda p: cases(vostrel, p, args.tolerance), files):
                for case, lost, status, said, got, whole in result:
                    counts["cases"] += 1
                    flagged = status != "success" and bool(said)
                    if status is None or status.startswith(("crash", "timeout", "no manifest")):
                        counts["crashed or timed out"] += 1
                        failed = True
                        print("BROKEN %s: %s" % (case, status))
                        continue
                    counts["status " + status] += 1
                    if lost:
                        counts["lost text"] += 1
                        counts["lost text, said so" if flagged else "lost text, MISSED"] += 1
                        if not flagged:
                            failed = True
                            print("MISSED %s: %s, share %.3f of whole-file %.3f" % (case, status, got, whole))
                    elif flagged:
                        counts["kept text, still flagged"] += 1
        print("%s: %s" % (name, ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
