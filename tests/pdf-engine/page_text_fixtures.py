#!/usr/bin/env python3
"""Page text of real files through `pdfinspect text`.

Usage: page_text_fixtures.py PDFINSPECT   (run from the repository root)
The fixtures are in tests/fixtures/pdf-page-text (made by its
make_fixtures.py); files of ../shared/testdata/pdf are checked when present.
"""
import os
import re
import subprocess
import sys

FIX = "tests/fixtures/pdf-page-text"
SHARED = "../shared/testdata/pdf"
failures = []


def run(tool, *args, log=None):
    cmd = [tool] + ([f"--log={log}"] if log else []) + ["text"] + list(args)
    p = subprocess.run(cmd, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def check(name, ok, detail=""):
    if not ok:
        failures.append(f"{name}: {detail}")


def main():
    tool = sys.argv[1]
    fx = lambda n: os.path.join(FIX, n)
    rc, cols, _ = run(tool, fx("cols2.pdf"))

    order = re.findall(r"Alpha(\d\d)", cols)
    check("cols2 order", order == [f"{n:02d}" for n in range(1, 61)], " ".join(order))

    _, lines, _ = run(tool, fx("lines.pdf"))
    body = [l for l in lines.split("\n") if "Numbered body line" in l]
    check("lines body", len(body) == 40 and all(re.fullmatch(r"Numbered body line \d+ of the single column\.", l)
                                                for l in body), lines[:300])
    last_body = lines.rfind("Numbered body line 40")
    before = [l for l in lines[:last_body].split("\n") if l.strip()]
    check("lines body unbroken", all(l.startswith("Numbered body line") for l in before), lines[:300])
    check("lines numbers follow", re.search(r"\d", lines[last_body + len("Numbered body line 40"):]) is not None,
          lines[-200:])

    _, note, _ = run(tool, fx("footnote.pdf"))
    check("footnote marker", "footnote\u00b9" in note, note[:200])

    _, hyph, _ = run(tool, fx("hyphenated.pdf"))
    check("hyphen joins", not re.search(r"[a-z]-\n[a-z]", hyph), hyph[:300])
    check("no double space", "  " not in hyph)
    check("at most 3 LF", "\n\n\n\n" not in hyph)
    check("hyphenated words whole", "incomprehensibility" in hyph and "characterization" in hyph, hyph[:300])

    _, running, _ = run(tool, fx("running.pdf"))
    check("running header kept", running.count("Proceedings of the Example Society, Vol. 7") == 10, running[:200])
    _, bare, _ = run(tool, fx("running.pdf"), "--no-artifacts")
    # The header counts as running text from its second showing on, so only
    # the first page keeps it.
    check("running header dropped", bare.count("Proceedings of the Example Society, Vol. 7") == 1, bare[:200])
    check("running page numbers dropped", not re.search(r"(?m)^\s*\d+\s*$", bare), bare[-200:])
    _, excl, _ = run(tool, fx("running.pdf"), "--page", "0", "--exclude", "0,801,595,41")
    check("exclude header box", "Proceedings" not in excl and "Body paragraph number 1" in excl, excl[:200])
    # A box that only touches a span keeps it; the unit tests check that on
    # exact coordinates, which a converted file cannot promise.
    _, none, _ = run(tool, fx("running.pdf"), "--page", "0", "--exclude", "0,0,1,1", "--exclude-mode", "overlap=0")
    check("overlap 0 excludes all", none.strip() == "", none[:200])
    _, allr, _ = run(tool, fx("running.pdf"), "--page", "0", "--region", "0,0,1,1", "--region-mode", "overlap=0")
    check("overlap 0 region keeps all", "Proceedings" in allr and "Body paragraph" in allr, allr[:200])

    rc, forms, err = run(tool, fx("forms.pdf"), log="trace")
    check("forms values", "Alice Example" in forms and "[x]" in forms and "********" in forms, forms)
    check("forms mask exact", "*********" not in forms, forms)
    check("password never shown", "hunter2" not in forms and "hunter2" not in err)

    # Labels beside the middle of taller boxes: each value on its label's
    # line on the page-text, lines and words roads, a list's rows drawn
    # outside its box not read.
    centred = "tests/fixtures/pdf-form-values/centred_labels.pdf"
    want = ["Please fill in the form.", "Name: Ada", "Size: One", "Pick: s, d, f", "Many: m1, m2, m3", "City: Leeds",
            "Thank you."]
    _, ct, _ = run(tool, centred)
    check("centred labels text", [l.strip() for l in ct.split("\n") if l.strip()] == want, ct)
    ln = subprocess.run([tool, "lines", centred, "0"], capture_output=True, timeout=120).stdout.decode()
    got = [l.split("\t", 1)[1] for l in ln.split("\n") if "\t" in l]
    check("centred labels lines", got == want, ln)
    wd = subprocess.run([tool, "words", centred, "0"], capture_output=True, timeout=120).stdout.decode()
    words = [l.split("\t", 1)[1] for l in wd.split("\n") if "\t" in l]
    check("centred labels words", words == " ".join(want).split(" "), wd)

    rc, locked, err = run(tool, fx("locked.pdf"), log="warn")
    check("locked empty", rc == 0 and locked.strip() == "", locked[:200])
    check("locked warning", "PDF is encrypted and could not be decrypted; returning empty text" in err, err[:300])

    _, rot, err = run(tool, fx("rot.pdf"), log="debug")
    check("rot log", "page 0: dominant text rotation 90\u00b0 \u2014 assembling text in rotated frame" in err)
    check("rot lines", re.findall(r"Rotated line (\d\d)", rot) == [f"{i:02d}" for i in range(1, 11)], rot)

    _, scr, _ = run(tool, fx("scripts.pdf"))
    jp = [l for l in scr.split("\n") if "\u65e5\u672c\u8a9e\u306e" in l or "\u3057\u3067" in l]
    check("japanese without spaces", jp and all(" " not in l for l in jp), scr[:300])
    check("mixed run spacing", "\u65e5\u672c\u8a9e English" in scr, scr)
    with open(fx("hebrew.txt"), encoding="utf-8") as f:
        hebrew = f.read().strip()
    check("hebrew logical order", hebrew in scr.split("\n"), scr)

    if os.path.isdir(SHARED):
        _, lo, _ = run(tool, os.path.join(SHARED, "py-pdf/libreoffice-form.pdf"))
        check("libreoffice form", "Alice" in lo and "Bob" in lo, lo[:300])
        _, af, _ = run(tool, os.path.join(SHARED, "pdfminer/acroform__AcroForm_TEST.pdf"))
        # The list boxes show their entries (the stored values fff and mm11
        # are not on the page, nor the row m4 drawn below its box); the
        # dropdown the entry it draws, "1", not its export value 111; each
        # on its label's line.
        lines = [l.strip() for l in af.split("\n")]
        check("acroform", all(v in lines for v in ("LIST s, d, f", "COMBO LIST m1, m2, m3", "DROPDOWN 1")) and
              "111" not in af and "m4" not in af, af[:300])
        _, hb, _ = run(tool, os.path.join(SHARED, "py-pdf/habibi.pdf"))
        check("habibi", "\u062d\u064e\u0628\u064a\u0628\u064a" in hb, hb[:200])
        # Vertical writing: columns right to left, each top down.
        jo = os.path.join(SHARED, "pdfminer/jo.pdf")
        post = subprocess.run([tool, "spans", jo, "--post"], capture_output=True, timeout=120).stdout.decode()
        texts = [m.strip("\u3000") for m in re.findall(r'"(.*)"$', post, re.M)]
        check("jo first span", texts[:1] == ["\u5e8f"], " ".join(texts[:3]))
        first = [t for t in texts if t][:3]
        check("jo spans", first == ["\u5e8f", "\u308f\u305f\u304f\u3057\u3068\u3044\u3075\u73fe\u8c61\u306f",
                                    "\u5047\u5b9a\u3055\u308c\u305f\u6709\u6a5f\u4ea4\u6d41\u96fb\u71c8\u306e"],
              " ".join(first))
        _, jt, _ = run(tool, jo)
        lines = [l.strip(" \u3000") for l in jt.split("\n") if l.strip(" \u3000")]
        check("jo text", lines[:3] == first, " ".join(lines[:3]))
    else:
        print(f"note: {SHARED} is absent; its checks were skipped")

    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
