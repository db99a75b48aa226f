#!/usr/bin/env python3
"""Writes a page's full-route operations back as its content and checks that
poppler still extracts the same text and renders the same pixels.

    tools/pdfinspect/roundtrip.py PDFINSPECT FILE PAGE [PAGE...] [--keep DIR]
    tools/pdfinspect/roundtrip.py PDFINSPECT --corpus DIR [--images] [--sample N] [--exclude LIST] [--jobs J] [--keep DIR]

PAGE counts from 0 as pdfinspect does. For each page: qpdf copies the page
into a file of its own; `pdfinspect ops FILE --page PAGE --write` gives the
new content; qpdf's JSON update puts it in the first content stream of the
copy (emptying any others, as pdfinspect joins them); pdftotext and pdftoppm
(72 dpi, `compare -metric AE`) then compare the copy with the rewrite.
--corpus takes up to N pages (default 300) from the PDFs under DIR, chosen
by a hash of file name and page so that reruns see the same sample; LIST
names files (relative to DIR, one a line, quotes allowed) to leave out.
Prints one line per page (identical, different: what, skipped when the page
has no content stream, or error: why) and the counts. --images instead compares the images the image route paints
(inline ones and image XObjects, by width and height) with the rows of
`pdfimages -list`, skipping pages that paint a Form or have annotation
appearances. Exit status 0 when
every page is identical or skipped, 1 otherwise.
"""

import argparse
import base64
import concurrent.futures
import hashlib
import json
import pathlib
import re
import subprocess
import sys
import tempfile

# A tool still running after this long counts as a failure of the page, so
# that one slow file cannot stall a corpus run.
TIMEOUT_SECONDS = 120

# Pages of one file that --corpus ranks; a damaged /Count can claim billions.
MAX_RANKED_PAGES = 10000


def run(argv, **kw):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT_SECONDS, **kw)


def page_count(path):
    p = run(["qpdf", "--show-npages", str(path)])
    try:
        return int(p.stdout.strip())
    except ValueError:
        return 0


def render(pdf, stem):
    """Text and a PNG path of page 1 of pdf."""
    t = run(["pdftotext", "-q", "-f", "1", "-l", "1", str(pdf), "-"])
    png = pathlib.Path(str(stem) + ".png")
    run(["pdftoppm", "-q", "-r", "72", "-f", "1", "-l", "1", "-singlefile", "-png", str(pdf), str(stem)])
    return t.stdout, png


def roundtrip(pdfinspect, path, page, keep):
    with tempfile.TemporaryDirectory(prefix="roundtrip.") as tmp:
        tmp = pathlib.Path(tmp)
        single = tmp / "orig.pdf"
        p = run(["qpdf", str(path), "--pages", ".", str(page + 1), "--", str(single)])
        if p.returncode not in (0, 3):
            return "error", "qpdf could not copy the page"
        ops = run([pdfinspect, "ops", str(path), "--page", str(page), "--write"])
        if ops.returncode != 0:
            return "error", "pdfinspect: " + (ops.stdout + ops.stderr).decode(errors="replace").strip()[:200]
        info = run(["qpdf", "--json=2", "--json-key=pages", str(single)])
        try:
            contents = json.loads(info.stdout)["pages"][0]["contents"]
        except (ValueError, KeyError, IndexError):
            return "error", "qpdf gave no page contents"
        if not contents:
            return "skipped", "page has no content stream"
        objects = {}
        for i, ref in enumerate(contents):
            data = ops.stdout if i == 0 else b""
            objects["obj:" + ref] = {"stream": {"dict": {}, "data": base64.b64encode(data).decode()}}
        patch = tmp / "patch.json"
        patch.write_text(json.dumps({"qpdf": [{"jsonversion": 2}, objects]}))
        rewritten = tmp / "new.pdf"
        p = run(["qpdf", str(single), "--update-from-json=" + str(patch), str(rewritten)])
        if p.returncode not in (0, 3):
            return "error", "qpdf update: " + p.stderr.decode(errors="replace").strip()[:200]
        text_a, png_a = render(single, tmp / "a")
        text_b, png_b = render(rewritten, tmp / "b")
        what = []
        if text_a != text_b:
            what.append("text")
        if not png_a.exists() or not png_b.exists():
            what.append("no rendering")
        else:
            c = run(["compare", "-metric", "AE", str(png_a), str(png_b), "null:"])
            ae = c.stderr.decode(errors="replace").strip()
            if ae != "0":
                what.append("pixels AE=" + ae[:60])
        if what and keep:
            dest = pathlib.Path(keep) / (path.name + ".p" + str(page))
            dest.mkdir(parents=True, exist_ok=True)
            for f in (single, rewritten, png_a, png_b):
                if f.exists():
                    (dest / f.name).write_bytes(f.read_bytes())
            (dest / "a.txt").write_bytes(text_a)
            (dest / "b.txt").write_bytes(text_b)
        return ("different", ", ".join(what)) if what else ("identical", "")


def resolve(objects, v):
    """v, or the value of the object v refers to; {} for a missing one."""
    if isinstance(v, str) and v.endswith(" R"):
        o = objects.get("obj:" + v, {})
        return o.get("value", o.get("stream", {}).get("dict", {}))
    return v


def image_check(pdfinspect, path, page, keep):
    """Compares the sizes of the images the image route paints with the rows
    of `pdfimages -list` (masks aside), on a page that paints no Form."""
    with tempfile.TemporaryDirectory(prefix="roundtrip.") as tmp:
        single = pathlib.Path(tmp) / "orig.pdf"
        p = run(["qpdf", str(path), "--pages", ".", str(page + 1), "--", str(single)])
        if p.returncode not in (0, 3):
            return "error", "qpdf could not copy the page"
        ops = run([pdfinspect, "ops", str(path), "--page", str(page), "--route", "images"])
        if ops.returncode != 0:
            return "error", "pdfinspect: " + (ops.stdout + ops.stderr).decode(errors="replace").strip()[:200]
        try:
            doc = json.loads(run(["qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", str(single)]).stdout)
            objects = doc["qpdf"][1]
            pg = resolve(objects, doc["pages"][0]["object"])
        except (ValueError, KeyError, IndexError):
            return "error", "qpdf gave no page"
        # pdfimages also lists the images of annotation appearances, which
        # are Forms outside the page's content.
        for annot in resolve(objects, pg.get("/Annots", [])) or []:
            if "/AP" in resolve(objects, annot):
                return "skipped", "page has annotation appearances"
        xobjects = resolve(objects, resolve(objects, pg.get("/Resources", {})).get("/XObject", {}))
        # qpdf writes names with #xx escapes; pdfinspect prints them decoded.
        unescape = lambda n: re.sub(r"#([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), n)
        xobjects = {unescape(k): v for k, v in xobjects.items()}
        ours = []
        for line in ops.stdout.decode(errors="replace").splitlines():
            if line.startswith("InlineImage("):
                w = re.search(r'"(?:W|Width)": Integer\((\d+)\)', line)
                h = re.search(r'"(?:H|Height)": Integer\((\d+)\)', line)
                ours.append((int(w.group(1)) if w else 0, int(h.group(1)) if h else 0))
            elif line.startswith("PaintXObject("):
                # The name as describe_operator quotes it.
                name = "/" + re.sub(r"\\(.)", r"\1", line[len('PaintXObject("'):-2])
                d = resolve(objects, xobjects.get(name, {}))
                if d.get("/Subtype") == "/Form":
                    return "skipped", "page paints a Form"
                if d.get("/Subtype") == "/Image":
                    ours.append((resolve(objects, d.get("/Width", 0)), resolve(objects, d.get("/Height", 0))))
        listed = run(["pdfimages", "-list", "-f", "1", "-l", "1", str(single)]).stdout.decode(errors="replace")
        theirs = []
        for row in listed.splitlines()[2:]:
            f = row.split()
            if len(f) > 4 and f[2] in ("image", "stencil"):
                theirs.append((int(f[3]), int(f[4])))
        if sorted(ours) == sorted(theirs):
            return "identical", f"{len(ours)} images"
        return "different", f"ours {sorted(ours)} pdfimages {sorted(theirs)}"[:300]


def sample(root, count, exclude):
    """(file, page) pairs: those with the smallest hashes, at most three a file."""
    pairs = []
    for f in sorted(root.rglob("*.pdf")):
        rel = f.relative_to(root).as_posix()
        if rel in exclude:
            continue
        n = min(page_count(f), MAX_RANKED_PAGES)
        ranked = sorted(range(n), key=lambda i: hashlib.sha256(f"{rel}#{i}".encode()).digest())[:3]
        for i in ranked:
            pairs.append((hashlib.sha256(f"{rel}#{i}".encode()).digest(), f, i))
    pairs.sort()
    return [(f, i) for _, f, i in pairs[:count]]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pdfinspect")
    ap.add_argument("file", nargs="?")
    ap.add_argument("pages", nargs="*", type=int)
    ap.add_argument("--corpus")
    ap.add_argument("--sample", type=int, default=300)
    ap.add_argument("--exclude")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--keep")
    ap.add_argument("--images", action="store_true")
    a = ap.parse_intermixed_args()
    if a.corpus:
        exclude = set()
        if a.exclude:
            exclude = {l.strip().strip('"') for l in open(a.exclude) if l.strip()}
        work = sample(pathlib.Path(a.corpus), a.sample, exclude)
        root = pathlib.Path(a.corpus)
    elif a.file:
        work = [(pathlib.Path(a.file), p) for p in (a.pages or [0])]
        root = None
    else:
        ap.error("FILE or --corpus DIR is needed")
    counts = {"identical": 0, "different": 0, "skipped": 0, "error": 0}
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        futures = [pool.submit(image_check if a.images else roundtrip, a.pdfinspect, f, p, a.keep) for f, p in work]
        for (f, p), fut in zip(work, futures):
            try:
                verdict, why = fut.result()
            except subprocess.TimeoutExpired:
                verdict, why = "error", "timeout"
            counts[verdict] += 1
            name = f.relative_to(root).as_posix() if root else str(f)
            print(f"{name} page {p}: {verdict}" + (": " + why if why else ""), flush=True)
    print(f"pages {len(work)}: identical {counts['identical']}, different {counts['different']}, "
          f"skipped {counts['skipped']}, errors {counts['error']}")
    return 0 if counts["different"] + counts["error"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
