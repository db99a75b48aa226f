#!/usr/bin/env python3
"""Runs `vostrel extract` on every PDF that preflight_pdfs.py writes and
checks the document's error: the refusal text for the bombs, and anything
but a preflight refusal for their passing neighbours (the PDF back-ends may
still fail on them).

    run_preflight_pdfs.py VOSTREL
"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import preflight_pdfs  # noqa: E402

REFUSALS = {
    preflight_pdfs.LIMIT,
    preflight_pdfs.PAGE_CYCLE,
    preflight_pdfs.FORM_CYCLE,
    "native_parser_error: pdf_unmeasurable",
}


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    vostrel = argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="vostrel-preflight-") as tmp:
        files = os.path.join(tmp, "in")
        preflight_pdfs.main(["", files, "--big"])
        with open(os.path.join(files, "cases.tsv")) as listing:
            cases = [line.rstrip("\n").split("\t") for line in listing if line.strip()]
        for name, expected, *args in cases:
            os.makedirs(os.path.join(tmp, "out"), exist_ok=True)
            out = os.path.join(tmp, "out", name)
            run = subprocess.run([vostrel, "extract", "--input", os.path.join(files, name + ".pdf"), "--output", out] + args,
                                 capture_output=True, text=True, timeout=120)
            try:
                with open(os.path.join(out, "manifest.json")) as f:
                    error = json.load(f).get("error")
            except OSError:
                failures.append("%s: no manifest (exit %d): %s" % (name, run.returncode, run.stderr.strip()))
                continue
            if expected == "pass":
                ok = error not in REFUSALS
            else:
                ok = error == expected
            print("%-40s expected %-45s got %s" % (name, expected, error))
            if not ok:
                failures.append("%s: expected %s, got %s" % (name, expected, error))
    if failures:
        print("\n".join(failures), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main(sys.argv)
