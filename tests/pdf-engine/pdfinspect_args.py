#!/usr/bin/env python3
"""pdfinspect refuses a number argument that is not a number with a message and status 2.

    pdfinspect_args.py PDFINSPECT

Before, such an argument ended the process with an uncaught exception (abort, status 134).
"""
import os
import subprocess
import sys
import tempfile

PAGE = (b"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        b"2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
        b"3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >> endobj\n"
        b"trailer << /Root 1 0 R >>\n%%EOF\n")

CASES = [
    # (arguments after the file, bad text)
    (["render", "{pdf}", "x", "{out}"], "x"),
    (["render", "{pdf}", "0", "{out}", "--dpi", "72dpi"], "72dpi"),
    (["render", "{pdf}", "0", "{out}", "--long-side", "-5"], "-5"),
    (["render", "{pdf}", "0", "{out}", "--dpi", "99999999999"], "99999999999"),
    (["obj", "{pdf}", "one"], "one"),
    (["text", "{pdf}", "--page", ""], ""),
    (["paths", "{pdf}", "1e3"], "1e3"),
    (["geometry", "{pdf}", "--page", "18446744073709551616"], "18446744073709551616"),
]


def main():
    tool = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        pdf = os.path.join(tmp, "p.pdf")
        with open(pdf, "wb") as f:
            f.write(PAGE)
        out = os.path.join(tmp, "out.png")
        ok = subprocess.run([tool, "render", pdf, "0", out], capture_output=True)
        if ok.returncode != 0:
            print("a good render failed:", ok.stderr.decode(errors="replace"))
            return 1
        for args, bad in CASES:
            argv = [tool] + [a.format(pdf=pdf, out=out) for a in args]
            r = subprocess.run(argv, capture_output=True, timeout=60)
            err = r.stderr.decode(errors="replace")
            if r.returncode != 2 or f"'{bad}' is not" not in err:
                print(f"FAIL {args}: status {r.returncode}, stderr {err.strip()!r}")
                failures += 1
    print(f"{len(CASES) - failures} of {len(CASES)} bad arguments refused")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
