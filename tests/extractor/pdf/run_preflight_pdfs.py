#!/usr/bin/env python3
"""Runs `vostrel extract` on every PDF that preflight_pdfs.py writes and
checks the document's error: the refusal text for the bombs, and anything
but a preflight refusal for their passing neighbours (the PDF back-ends may
still fail on them).

    run_preflight_pdfs.py VOSTREL
"""

import json
import os
import shutil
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


# Seconds per file. The 100 MiB content case takes about 3 s in a release build
# and near two minutes in the sanitizer build, more on a loaded machine; ctest's
# own limit for the whole run still catches a hang.
PER_FILE_TIMEOUT = 400


# Encrypted copies of a LibreOffice export with object streams, made by qpdf:
# each must pass (the preflight decrypts with the empty password before it
# expands object streams), and one that needs a user password must not be
# refused as too large.
EXPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "extractor", "pdf",
                      "libreoffice_export.pdf")
ENCRYPTED_COPIES = [
    ("export_aes256_objstm", ["--encrypt", "", "owner", "256", "--"]),
    ("export_aes128_objstm", ["--encrypt", "", "owner", "128", "--use-aes=y", "--"]),
    ("export_rc4_128_objstm", ["--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--"]),
    ("export_rc4_40_objstm", ["--allow-weak-crypto", "--encrypt", "", "owner", "40", "--"]),
    ("export_user_password_objstm", ["--encrypt", "user", "owner", "256", "--"]),
]


def write_encrypted_copies(files, cases):
    qpdf = shutil.which("qpdf")
    if not qpdf:
        print("qpdf not found: encrypted copies skipped")
        return
    for name, args in ENCRYPTED_COPIES:
        out = os.path.join(files, name + ".pdf")
        subprocess.run([qpdf, "--object-streams=generate"] + args + [EXPORT, out], check=True)
        with open(out, "rb") as f:
            if b"/ObjStm" not in f.read():
                sys.exit("%s: qpdf wrote no object stream" % name)
        cases.append([name, "pass"])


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
        write_encrypted_copies(files, cases)
        for name, expected, *args in cases:
            os.makedirs(os.path.join(tmp, "out"), exist_ok=True)
            out = os.path.join(tmp, "out", name)
            run = subprocess.run([vostrel, "extract", "--input", os.path.join(files, name + ".pdf"), "--output", out] + args,
                                 capture_output=True, text=True, timeout=PER_FILE_TIMEOUT)
            try:
                with open(os.path.join(out, "manifest.json")) as f:
                    error = json.load(f).get("error")
            except OSError:
                # A passing file without any content is skipped by the driver
                # and writes nothing: not a refusal.
                if expected == "pass" and "skipped: empty_content" in run.stderr:
                    print("%-40s expected %-45s got empty_content skip" % (name, expected))
                    continue
                failures.append("%s: no manifest (exit %d): %s" % (name, run.returncode, run.stderr.strip()))
                continue
            if expected == "pass":
                ok = error not in REFUSALS and not (error or "").startswith(preflight_pdfs.LIMIT + ":")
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
