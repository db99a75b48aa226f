#!/usr/bin/env python3
"""Runs `vostrel extract` on the Writer exports of make_writer_fixtures.sh
(and py-pdf/pdflatex-outline.pdf of the shared test documents) and checks
the document folder: page units and heading levels, image assets against
pdfimages, the form field's value in the body, "ocr_not_run" for an
image-only file, and errors for qpdf copies that need a password or whose
handler is damaged.

    run_writer_pdfs.py VOSTREL
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "fixtures", "extractor", "pdf")
SHARED = os.path.join(HERE, "..", "..", "..", "..", "shared", "testdata", "pdf")

failures = []


def check(name, ok, detail):
    print("%-8s %s" % ("ok" if ok else "FAILED", name))
    if not ok:
        failures.append("%s: %s" % (name, detail))


def extract(vostrel, pdf, out):
    run = subprocess.run([vostrel, "extract", "--input", pdf, "--output", out], capture_output=True, text=True,
                         timeout=120)
    with open(os.path.join(out, "manifest.json")) as f:
        manifest = json.load(f)
    agent = None  # a failed document has a manifest only
    if os.path.exists(os.path.join(out, "agent.json")):
        with open(os.path.join(out, "agent.json")) as f:
            agent = json.load(f)
    return run, manifest, agent


def headings(agent):
    """(unit index, level, text) of every heading line of the units."""
    found = []
    for unit in agent["units"]:
        for block in unit["body_markdown"].split("\n\n"):
            marks = len(block) - len(block.lstrip("#"))
            if marks and block[marks:marks + 1] == " ":
                found.append((unit["index"], marks, block[marks + 1:]))
    return found


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def pdfimages_list(pdf):
    """(width, height, enc) per image, from `pdfimages -list`."""
    out = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True, check=True).stdout
    rows = []
    for line in out.splitlines()[2:]:
        cols = line.split()
        rows.append((int(cols[3]), int(cols[4]), cols[8]))
    return rows


def check_headings(vostrel, tmp):
    _, manifest, agent = extract(vostrel, os.path.join(FIXTURES, "writer_headings.pdf"), os.path.join(tmp, "h"))
    check("headings: two page units", [u["index"] for u in agent["units"]] == [1, 2] and
          all(u["kind"] == "page" for u in agent["units"]), agent["units"])
    want = [(1, 1, "1 Introduction"), (1, 2, "1.1 Scope of the work"), (2, 1, "2 Results")]
    check("headings: outline levels on their pages", headings(agent) == want, headings(agent))
    check("headings: status success", manifest["status"] == "success", manifest["status"])

    outline = os.path.join(SHARED, "py-pdf", "pdflatex-outline.pdf")
    if not os.path.exists(outline):
        print("skipped  pdflatex-outline.pdf: ../shared/testdata absent")
        return
    _, _, agent = extract(vostrel, outline, os.path.join(tmp, "outline"))
    # Nine sections, one per outline entry; "Foo" is the title of two of
    # them on page 2 and both are headings.
    want = [(2, 1, "1 Foo"), (2, 1, "2 Bar"), (2, 1, "3 Baz"), (2, 1, "4 Foo"), (3, 1, "5 Bar"), (3, 1, "6 Baz"),
            (3, 1, "7 Foo"), (4, 1, "8 Bar"), (4, 1, "9 Baz")]
    check("pdflatex outline: headings", headings(agent) == want, headings(agent))
    check("pdflatex outline: four page units", len(agent["units"]) == 4, len(agent["units"]))


def check_images(vostrel, tmp):
    pdf = os.path.join(FIXTURES, "writer_images.pdf")
    out = os.path.join(tmp, "img")
    _, manifest, agent = extract(vostrel, pdf, out)
    check("images: status success", manifest["status"] == "success", manifest)
    assets = agent["assets"]
    check("images: two assets", len(assets) == 2, assets)
    if len(assets) != 2:
        return
    jpeg, png = assets
    body = agent["units"][0]["body_markdown"].split("\n\n")
    check("images: image blocks last", body == ["Two pictures follow.", "![](asset:%s)" % jpeg["id"],
                                               "![](asset:%s)" % png["id"]], body)
    check("images: JPEG stored as is", jpeg["mime_type"] == "image/jpeg" and jpeg["derived"] is False, jpeg)
    check("images: PNG re-encoded", png["mime_type"] == "image/png" and png["derived"] is True, png)
    png_file = os.path.join(out, "assets", png["filename"])
    if not shutil.which("pdfimages"):
        print("skipped  pdfimages comparisons: pdfimages (poppler-utils) not found")
        return
    listed = pdfimages_list(pdf)
    check("images: pdfimages sees a JPEG and a raw image", [r[2] for r in listed] == ["jpeg", "image"], listed)
    check("images: PNG at the pdfimages size", png_size(png_file) == listed[1][:2] and
          (png["width"], png["height"]) == listed[1][:2], (png_size(png_file), listed))
    subprocess.run(["pdfimages", "-j", "-f", "1", "-l", "1", pdf, os.path.join(tmp, "oracle")], check=True)
    with open(os.path.join(tmp, "oracle-000.jpg"), "rb") as f:
        oracle = f.read()
    with open(os.path.join(out, "assets", jpeg["filename"]), "rb") as f:
        ours = f.read()
    check("images: JPEG bytes equal pdfimages -j", ours == oracle, "%d bytes against %d" % (len(ours), len(oracle)))


def check_form(vostrel, tmp):
    _, manifest, agent = extract(vostrel, os.path.join(FIXTURES, "writer_form.pdf"), os.path.join(tmp, "form"))
    # The field shows its value under the question: it is read there, as
    # the page shows it, and not repeated as a "city: Seoul" note.
    body = agent["units"][0]["body_text"].split("\n\n")
    check("form: field value in the body", body == ["Where do you live?", "Seoul"], body)
    check("form: no field note", agent["notes"] == [], agent["notes"])
    check("form: status success", manifest["status"] == "success", manifest["status"])


def check_image_only(vostrel, tmp):
    _, manifest, _ = extract(vostrel, os.path.join(FIXTURES, "writer_image_only.pdf"), os.path.join(tmp, "scan"))
    hint = {"code": "ocr_not_run", "location": None}
    check("image only: ocr_not_run", hint in manifest["diagnostics"] and manifest["status"] == "partial", manifest)


NEEDS_PASSWORD = "native_parser_error: pdf_velto: PDF is encrypted and needs a password, which this program does not take"
# qpdf copies of the headings export, without object streams so that the
# page tree stays readable without the key.
ENCRYPTED_COPIES = [
    ("aes256_user_password", ["--encrypt", "user", "owner", "256", "--"]),
    ("rc4_128_user_password", ["--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--use-aes=n", "--"]),
    ("aes256_empty_password", ["--encrypt", "", "owner", "256", "--"]),
]


def check_encrypted(vostrel, tmp):
    qpdf = shutil.which("qpdf")
    if not qpdf:
        print("skipped  encrypted copies: qpdf not found")
        return
    plain = os.path.join(FIXTURES, "writer_headings.pdf")
    files = os.path.join(tmp, "encrypted")
    os.makedirs(files)
    for name, args in ENCRYPTED_COPIES:
        subprocess.run([qpdf, "--object-streams=disable"] + args + [plain, os.path.join(files, name + ".pdf")],
                       check=True)
    # A damaged handler: an encryption version that does not exist.
    with open(os.path.join(files, "aes256_empty_password.pdf"), "rb") as f:
        damaged = f.read().replace(b"/V 5", b"/V 7", 1)
    with open(os.path.join(files, "damaged_handler.pdf"), "wb") as f:
        f.write(damaged)

    for name in ("aes256_user_password", "rc4_128_user_password"):
        run, manifest, _ = extract(vostrel, os.path.join(files, name + ".pdf"), os.path.join(tmp, name))
        check(name + ": error, not a partial document", manifest["status"] == "failed" and
              manifest["error"] == NEEDS_PASSWORD and manifest["diagnostics"] == [] and run.returncode != 0,
              (manifest["status"], manifest["error"], manifest["diagnostics"], run.returncode))
    run, manifest, _ = extract(vostrel, os.path.join(files, "damaged_handler.pdf"), os.path.join(tmp, "damaged"))
    check("damaged handler: error", manifest["status"] == "failed" and
          (manifest["error"] or "").startswith("native_parser_error: pdf_velto: ") and run.returncode != 0,
          (manifest["status"], manifest["error"], manifest["diagnostics"]))
    _, manifest, _ = extract(vostrel, os.path.join(files, "aes256_empty_password.pdf"), os.path.join(tmp, "empty"))
    with open(os.path.join(tmp, "h", "document.txt")) as f:
        want = f.read()
    with open(os.path.join(tmp, "empty", "document.txt")) as f:
        got = f.read()
    check("empty password: reads like the plain file", manifest["status"] == "success" and got == want,
          (manifest["status"], got[:200]))

    # The batch counts the locked and damaged files as errors.
    os.remove(os.path.join(files, "aes256_empty_password.pdf"))
    out = os.path.join(tmp, "batch")
    run = subprocess.run([vostrel, "batch", "--input", files, "--output", out, "--layout", "jsonl", "--no-cache"],
                         capture_output=True, text=True, timeout=300)
    with open(os.path.join(out, "manifest_000000.jsonl")) as f:
        statuses = sorted(json.loads(line)["status"] for line in f if line.strip())
    check("batch: three errors", statuses == ["failed"] * 3, statuses)


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(prefix="vostrel-writer-") as tmp:
        for step in (check_headings, check_images, check_form, check_image_only, check_encrypted):
            step(argv[1], tmp)
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main(sys.argv)
